#include "ui/lua_ui_controller.h"

#include "lua/asset_mapper.h"
#include "lua/lua_module.h"
#include "platform/base/log.h"
#include "platform/lua/call.h"
#include "lua/ui_lua_outlet.h"

namespace quen::Vornkit {
namespace {

bool IsSceneObjectTypeName(std::string_view typeName) {
  const engine::TypeInfo& go = engine::GameObject::StaticType();
  return typeName == go.Name() || typeName == go.FullName();
}

}  // namespace

std::string LuaUIController::UILuaPath() const { return fmt::format("UI/{0}/{0}", UITemplateName); }

bool LuaUIController::IsCachedLuaTable() const { return LuaModule::CacheMode; }

void LuaUIController::OnInit() {
  UIController::OnInit();
  CheckInitScript(true);
}

void LuaUIController::OnOpen(const UIArgs& args) {
  LastOnOpenArgs = args;
  if (!CheckInitScript(false)) return;
  lua::LuaRef fn = lua::GetField(_luaTable, "OnOpen");
  if (!fn.isFunction()) {
    log::Errorf("Not Exists `OnOpen` in lua: {}", UITemplateName);
    return;
  }
  UIArgs call;
  call.reserve(args.size() + 1);
  call.push_back(_luaTable);
  call.insert(call.end(), args.begin(), args.end());
  lua::CallFunctionWithList(fn, call);
}

void LuaUIController::OnClose() {
  if (!CheckInitScript(false)) return;
  lua::CallTableFunction(_luaTable, "OnClose", _luaTable);
}

bool LuaUIController::CheckInitScript(bool showWarn) {
  if (!IsCachedLuaTable()) ClearLuaTableCache();
  const std::string path = UILuaPath();
  lua::LuaValue module;
  if (!LuaModule::Instance()->TryImport(path, module)) {
    if (showWarn) log::Warningf("Import UI Lua Script failed: {}", path);
    return false;
  }
  Assert(module.isTable(), UITemplateName + " Script Must Return Lua Table with functions!");
  _luaTable = module;
  lua::LuaRef make = lua::GetField(_luaTable, "new");
  if (make.isFunction()) {
    lua::OptionalResults made = lua::CallFunction(make, this);
    if (!made || made->empty() || !made->front().isTable()) {
      _luaTable = {};
      throw std::runtime_error(path + ": \"new\" must return a table");
    }
    _luaTable = made->front();
  }
  SetOutlet(_luaTable);
  Assert(lua::GetField(_luaTable, "OnInit").isFunction(), "Must have OnInit function - " + UIName);
  _luaTable.Set("Controller", static_cast<UIController*>(this));
  lua::CallTableFunction(_luaTable, "OnInit", _luaTable, this);
  return true;
}

void LuaUIController::ClearLuaTableCache() {
  _luaTable = {};
  const std::string path = UILuaPath();
  // The import caches under the mapped name (TryImport); an Import by dotted name under the path
  // itself. Both go, so the next bind runs the script again.
  LuaModule::Instance()->ClearCache(AssetMapper::getFilePath(path));
  LuaModule::Instance()->ClearCache(path);
  log::Warningf("Reload Lua: {}", path);
}

void LuaUIController::SetOutlet(const lua::LuaRef& table) {
  if (!table.isTable()) return;
  engine::GameObject* go = gameObject();
  if (!go) return;
  if (auto* collection = go->GetComponent<Vornic::UI::UILuaOutletCollection>()) {
    for (Vornic::UI::UILuaOutlet* outlet : collection->UILuaOutlets)
      if (outlet && !outlet->IsDestroyed()) Vornic::UI::FillOutlets(table, outlet->OutletInfos);
  } else if (auto* outlet = go->GetComponent<Vornic::UI::UILuaOutlet>()) {
    Vornic::UI::FillOutlets(table, outlet->OutletInfos);
  }
}

void LuaUIController::SetOutlet_Slua(const lua::LuaRef& table) {
  if (!table.isTable() || !gameObject()) return;
  if (auto* outlet = gameObject()->GetComponent<Vornic::UI::UILuaOutlet>())
    Vornic::UI::FillOutletsSlua(table, outlet->OutletInfos);
}

engine::Object* LuaUIController::GetControl(const std::string& typeName, const std::string& uri,
                                            engine::Transform* findTrans, bool isLog) {
  engine::Transform* start = LookupStart(findTrans);
  engine::Transform* found = start ? start->Find(uri) : nullptr;
  if (!found) {
    if (isLog) log::Warning(fmt::format("Get UI<{}> Control Error: ", Describe()) + uri);
    return nullptr;
  }
  if (IsSceneObjectTypeName(typeName)) return found->gameObject();
  return found->gameObject()->GetComponent(std::string_view(typeName));
}

}  // namespace quen::Vornkit
