#include "platform/lua/callback.h"

#include "platform/lua/common/stack_guard.h"

namespace quen::lua {

void LuaFunction::Call(engine::FunctionRef<int(engine::ScriptStack&)> push,
                       engine::FunctionRef<void(engine::ScriptStack&, int first, int count)> take) {
  lua_State* L = CallState(fn_);
  QUEN_LUA_BALANCE(L, 0);
  LuaStack s(L);
  int handler = detail::BeginCall(L);
  fn_.Push(L);
  int nargs = push(s);
  int status = lua_pcall(L, nargs, LUA_MULTRET, handler);
  if (status != LUA_OK) {
    lua_replace(L, handler);
    lua_settop(L, handler);
    LuaEnv::ThrowCallError(L, status);
  }
  int count = lua_gettop(L) - handler;
  // The results are read before they are dropped, even when reading them fails.
  struct Drop {
    lua_State* L;
    int top;
    ~Drop() { lua_settop(L, top); }
  } drop{L, handler - 1};
  take(s, handler + 1, count);
}

bool LuaFunction::SameAs(const engine::ScriptFunction& other) const {
  auto* o = dynamic_cast<const LuaFunction*>(&other);
  return o && o->fn_ == fn_;
}

int EventOperation(lua_State* L, Event& event, int index) {
  LuaStack s(L);
  engine::ScriptEventOperation(s, event, index);
  return 0;
}

namespace {

struct NativeFn {
  std::function<int(lua_State*)> body;
};

int NativeFnGc(lua_State* L) {
  static_cast<NativeFn*>(lua_touserdata(L, 1))->~NativeFn();
  return 0;
}

int NativeFnBody(lua_State* L) {
  auto* f = static_cast<NativeFn*>(lua_touserdata(L, lua_upvalueindex(1)));
  int results = -1;
  try {
    results = f->body(L);
  } catch (...) {
    PushCurrentException(L);
  }
  if (results >= 0) return results;
  return lua_error(L);
}

}  // namespace

void PushNativeFunction(lua_State* L, std::function<int(lua_State*)> body) {
  void* mem = lua_newuserdatauv(L, sizeof(NativeFn), 0);
  new (mem) NativeFn{std::move(body)};
  if (luaL_newmetatable(L, "quen.nativefn")) {
    lua_pushcfunction(L, NativeFnGc);
    lua_setfield(L, -2, "__gc");
  }
  lua_setmetatable(L, -2);
  lua_pushcclosure(L, &NativeFnBody, 1);
}

}  // namespace quen::lua
