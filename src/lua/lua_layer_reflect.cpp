#include "lua/asset_mapper.h"
#include "lua/load_lua_files.h"
#include "lua/lua_module.h"
#include "platform/core/world.h"
#include "platform/lua/class_builder.h"

namespace quen {

QUEN_DEFINE_TYPE(AssetMapper, "AssetMapper", engine::Behaviour) {
  type.SceneField<&AssetMapper::srcAsset>("srcAsset");
  type.SceneField<&AssetMapper::dstAsset>("dstAsset");
  type.StaticField<&AssetMapper::SECRET>("SECRET");
  type.StaticField<&AssetMapper::IS_REMAME>("IS_REMAME");
  type.StaticMethod<&AssetMapper::getFilePath>("getFilePath");
  type.StaticMethod<&AssetMapper::decrptLua>("decrptLua");
  type.StaticMethod<&AssetMapper::decrptLuaByte>("decrptLuaByte");
  type.StaticMethod<&AssetMapper::decrptLuaTxt>("decrptLuaTxt");
  type.StaticMethod<&AssetMapper::decrptLocalLua>("decrptLocalLua");
  type.StaticMethod<&AssetMapper::Decrypt>("Decrypt");
  type.StaticMethod<&AssetMapper::Encrypt>("Encrypt");
}

namespace {
// The Lua module's environment, as the module's ENV gives it.
lua::LuaRef LoadLuaFilesEnv() { return Vornkit::LuaModule::Instance()->ENV(); }
}  // namespace

QUEN_DEFINE_TAG_TYPE(LoadLuaFiles_quen, "LoadLuaFiles_quen") {
  type.StaticClass();
  type.StaticMethod<&LoadLuaFiles_quen::load>("load");
  type.StaticProperty<&LoadLuaFilesEnv>("luaEnv");
}

namespace Vornkit {
namespace {

void SetInstance(std::shared_ptr<LuaModule> module) { LuaModule::SetInstance(std::move(module)); }
void StartInit(LuaModule* module) { engine::World::Get().tasks().Start(module->Init()); }

}  // namespace

QUEN_DEFINE_TYPE(LuaModule, "Vornkit.LuaModule", engine::Reflected) {
  type.StaticProperty<&LuaModule::Instance, &SetInstance>("Instance");
  type.StaticField<&LuaModule::CacheMode>("CacheMode");
  type.Property<&LuaModule::ENV>("ENV");
  type.Property<&LuaModule::IsInited>("IsInited");
  type.Property<&LuaModule::InitProgress>("InitProgress");
  type.Method<&LuaModule::CallScript>("CallScript");
  type.Method<&LuaModule::Import>("Import");
  type.Method<&LuaModule::TryImport>("TryImport");
  type.Method<&LuaModule::DoImportScript>("DoImportScript");
  type.Method<&LuaModule::HasScript>("HasScript");
  type.Method<static_cast<bool (LuaModule::*)(const std::string&, lua::LuaValue&, const std::string&)>(
      &LuaModule::ExecuteScript)>("ExecuteScript");
  type.Method<static_cast<lua::LuaValue (LuaModule::*)(const std::string&, const std::string&)>(
      &LuaModule::ExecuteScript)>("ExecuteScript");
  type.Method<&LuaModule::ClearCache>("ClearCache");
  type.Method<&LuaModule::ClearAllCache>("ClearAllCache");
  type.Method<&StartInit>("Init");
}


}  // namespace Vornkit
}  // namespace quen
