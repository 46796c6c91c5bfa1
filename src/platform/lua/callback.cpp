#include "platform/lua/callback.h"
#include "platform/lua/class_builder.h"

#include <cstring>

namespace quen::lua {

int Event::Add(std::function<void()> fn) {
  listeners_.push_back({next_id_, {}, std::move(fn)});
  return next_id_++;
}

void Event::Add(const LuaRef& fn) {
  if (fn.valid()) listeners_.push_back({next_id_++, fn, {}});
}

void Event::Remove(int id) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.id == id; });
}

void Event::Remove(const LuaRef& fn) {
  // Like a delegate: removes the last matching subscription.
  for (auto it = listeners_.rbegin(); it != listeners_.rend(); ++it)
    if (it->lua.valid() && it->lua == fn) {
      listeners_.erase(std::next(it).base());
      return;
    }
}

void Event::Invoke() {
  auto snapshot = listeners_;
  for (auto& l : snapshot) {
    if (l.native)
      l.native();
    else
      CallFunction(l.lua);
  }
}

int EventOperation(lua_State* L, Event& event, int index) {
  const char* op = lua_tostring(L, index);
  if (!op || (std::strcmp(op, "+") != 0 && std::strcmp(op, "-") != 0))
    throw ArgError(L, index, "\"+\" or \"-\"");
  if (lua_type(L, index + 1) != LUA_TFUNCTION) throw ArgError(L, index + 1, "function");
  LuaRef fn = LuaRef::FromStack(L, index + 1);
  if (op[0] == '+')
    event.Add(fn);
  else
    event.Remove(fn);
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
  return f->body(L);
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
  lua_pushcclosure(L, &Protected<&NativeFnBody>, 1);
}

}  // namespace quen::lua
