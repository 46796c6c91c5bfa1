#include "lua/lua_behaviour.h"
#include "platform/lua/class_builder.h"

namespace quen {
namespace Vornkit {
namespace {

LuaArgs ArgsFrom(lua_State* L, int first) {
  LuaArgs args;
  for (int i = first; i <= lua_gettop(L); ++i) args.push_back(lua::LuaRef::FromStack(L, i));
  return args;
}

// No results (an absent function, or one that returned nothing) reach the script as one nil.
int PushResults(lua_State* L, const lua::OptionalResults& results) {
  if (!results) {
    lua_pushnil(L);
    return 1;
  }
  for (const auto& r : *results) r.Push(L);
  return static_cast<int>(results->size());
}

// comp:CallLuaFunction(name, ...): the arguments after the name go to the function unchanged.
int CallLuaFunctionBody(lua_State* L) {
  auto* self = lua::CheckObject<LuaScriptedBehaviour>(L, 1, false);
  std::string name = lua::Stack<std::string>::Check(L, 2);
  return PushResults(L, self->CallLuaFunction(name, ArgsFrom(L, 3)));
}

LuaBehaviour* CreateLua(engine::GameObject* go, std::string path) { return LuaBehaviour::Create(go, path); }
LuaUIViewBehaviour* CreateView(engine::GameObject* go, std::string path) { return LuaUIViewBehaviour::Create(go, path); }
void InitOf(LuaScriptedBehaviour* b) { b->Init(); }
void ReloadOf(LuaScriptedBehaviour* b) { b->Reload(); }

}  // namespace

QUEN_DEFINE_TYPE(LuaScriptedBehaviour, "Vornkit.LuaScriptedBehaviour", engine::Behaviour) {
  type.Field<&LuaScriptedBehaviour::LuaPath>("LuaPath");
  type.Method<&InitOf>("Init");
  type.Method<&ReloadOf>("Reload");
  lua::AddNativeMethod(type.info(), "CallLuaFunction", &lua::Protected<&CallLuaFunctionBody>);
}

QUEN_DEFINE_TYPE(LuaBehaviour, "Vornkit.LuaBehaviour", LuaScriptedBehaviour) {
  type.StaticMethod<&CreateLua>("Create");
}

QUEN_DEFINE_TYPE(LuaUIViewBehaviour, "Vornkit.LuaUIViewBehaviour", LuaScriptedBehaviour) {
  type.StaticMethod<&CreateView>("Create");
  type.Field<&LuaUIViewBehaviour::FillByObjectName>("FillByObjectName");
  type.SceneField<&LuaUIViewBehaviour::OutletInfos>("OutletInfos");
  type.ReadOnlyField<&LuaUIViewBehaviour::OutletInfos>("OutletInfos");
  type.Method<&LuaUIViewBehaviour::GetLuaTable>("GetLuaTable");
}

QUEN_DEFINE_TYPE(CocosStateBehaviour, "Vornkit.CocosStateBehaviour", LuaScriptedBehaviour) {
  type.Method<&CocosStateBehaviour::getLuaCocosStateBehaviour>("getLuaCocosStateBehaviour");
}


}  // namespace Vornkit

namespace {

int CallFuncBody(lua_State* L) {
  lua::LuaRef table = lua::LuaRef::FromStack(L, 1);
  std::string name = lua::Stack<std::string>::Check(L, 2);
  return Vornkit::PushResults(L, LuaBehaivourExtensions::CallFunc(table, name, Vornkit::ArgsFrom(L, 3)));
}

Vornkit::LuaBehaviour* AddLua(engine::GameObject* go, std::string path) {
  return LuaBehaivourExtensions::AddLuaComponent(go, path);
}

}  // namespace

QUEN_DEFINE_TAG_TYPE(LuaBehaivourExtensions, "LuaBehaivourExtensions") {
  type.StaticClass();
  type.StaticMethod<&AddLua>("AddLuaComponent");
  lua::AddNativeStatic(type.info(), "CallFunc", &lua::Protected<&CallFuncBody>);
}

}  // namespace quen
