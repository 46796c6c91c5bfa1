#include "lua/lua_behaviour.h"

#include "lua/lua_module.h"
#include "platform/base/log.h"

namespace quen::Vornkit {

void LuaScriptedBehaviour::Reload() {
  _cacheTable = {};
  lua::LuaValue table = LuaModule::Instance()->CallScript(LuaPath);
  Assert(table.isTable(), LuaPath + " Script Must Return Lua Table with functions!");
  TakeTable(std::move(table));
}

void LuaScriptedBehaviour::Awake() {
  if (!LuaPath.empty()) CreationStep();
}

void LuaScriptedBehaviour::CreationStep() {
  if (created_) return;
  created_ = true;
  Init();
  CallMoment("Awake");
}

bool LuaScriptedBehaviour::PrepareCall() {
  if (LuaPath.empty()) return false;
  if (ReloadsWithoutCache() && !LuaModule::CacheMode) Reload();
  return true;
}

// Runs every frame for every LuaBehaviour, mostly finding no function: the lookup touches only the
// stack, and the error handler is pushed only once there is something to call.
template <class PushArgs>
lua::OptionalResults LuaScriptedBehaviour::Invoke(const char* function, PushArgs&& push) {
  if (!PrepareCall()) return std::nullopt;
  lua_State* L = lua::LuaEnv::Get().L();
  const int top = lua_gettop(L);
  _cacheTable.Push(L);
  if (lua_type(L, -1) != LUA_TTABLE) {
    lua_settop(L, top);
    throw std::runtime_error(LuaPath + ": cannot get table!");
  }
  int kind = lua_getfield(L, -1, function);
  if (kind != LUA_TFUNCTION) {
    lua_settop(L, top);
    if (kind == LUA_TNIL) return std::nullopt;
    throw std::runtime_error(LuaPath + ": " + function + " must be function!");
  }
  lua_remove(L, -2);  // the table; the function is at top + 1
  lua::detail::BeginCall(L);
  lua_insert(L, top + 1);  // the handler goes below the function
  int nargs = push(L);
  return lua::detail::FinishCall(L, top + 1, nargs);
}

lua::OptionalResults LuaScriptedBehaviour::CallLuaFunction(const std::string& function, const LuaArgs& args) {
  return Invoke(function.c_str(), [&args](lua_State* L) {
    for (const auto& a : args) a.Push(L);
    return static_cast<int>(args.size());
  });
}

void LuaScriptedBehaviour::CallMoment(const char* function) {
  Invoke(function, [this](lua_State* L) {
    _cacheTable.Push(L);
    lua::PushObject(L, this);
    return 2;
  });
}

void LuaScriptedBehaviour::CallBare(const char* function) {
  Invoke(function, [](lua_State*) { return 0; });
}

namespace {

// The object's component of type T bound to `luaPath`, or a new one bound by its creation step.
template <class T>
T* CreateBound(engine::GameObject* attach, const std::string& luaPath) {
  Assert(attach != nullptr, "Create " + T::StaticType().Name() + ": the scene object is null");
  for (const auto& c : attach->components()) {
    auto* existing = dynamic_cast<T*>(c.get());
    if (existing && !existing->IsDestroyed() && existing->LuaPath == luaPath) return existing;
  }
  T* added = attach->AddComponent<T>();
  added->LuaPath = luaPath;
  added->CreationStep();
  return added;
}

}  // namespace

LuaBehaviour* LuaBehaviour::Create(engine::GameObject* attach, const std::string& luaPath) {
  return CreateBound<LuaBehaviour>(attach, luaPath);
}

LuaUIViewBehaviour* LuaUIViewBehaviour::Create(engine::GameObject* attach, const std::string& luaPath) {
  return CreateBound<LuaUIViewBehaviour>(attach, luaPath);
}

void LuaUIViewBehaviour::TakeTable(lua::LuaRef table) {
  _cacheTable = std::move(table);
  Vornic::UI::FillOutlets(_cacheTable, OutletInfos);
}

}  // namespace quen::Vornkit

namespace quen {

Vornkit::LuaBehaviour* LuaBehaivourExtensions::AddLuaComponent(engine::GameObject* gameObj, const std::string& luaPath) {
  return Vornkit::LuaBehaviour::Create(gameObj, luaPath);
}

lua::OptionalResults LuaBehaivourExtensions::CallFunc(const lua::LuaRef& luaTable, const std::string& funcName,
                                                      const Vornkit::LuaArgs& args) {
  lua::LuaRef fn = lua::GetField(luaTable, funcName);
  if (!fn.isFunction()) return std::nullopt;
  return lua::CallFunctionWithList(fn, args);
}

}  // namespace quen
