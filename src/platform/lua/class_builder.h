// Declarations for libraries that stand on the Lua binding: the engine's TypeBuilder, plus members
// that only Lua can express (a lua_CFunction of our own), kept in the binding's member tables
// keyed by type. Libraries below the binding use platform/core/type_builder.h alone.
#pragma once

#include "platform/core/type_builder.h"
#include "platform/lua/callback.h"
#include "platform/lua/stack.h"

namespace quen::lua {

using LuaCFunction = lua_CFunction;

// Runs a Lua-facing body; a C++ exception becomes a Lua error once no C++ frame with destructors
// is left on the way (Lua unwinds with longjmp).
template <LuaCFunction Body>
int Protected(lua_State* L) {
  int results = -1;
  try {
    results = Body(L);
  } catch (...) {
    PushCurrentException(L);
  }
  if (results >= 0) return results;
  return lua_error(L);
}

// A member written against Lua's C API. It replaces a declared member of the same name. `doc`
// is its signature for the script reference, in the annotation form ("fun(name: string): integer").
struct NativeMember {
  LuaCFunction fn = nullptr;
  std::string doc;
};
struct NativeMembers {
  std::map<std::string, NativeMember, std::less<>> instance;
  std::map<std::string, NativeMember, std::less<>> statics;
  LuaCFunction constructor = nullptr;
};

// Members are added while types are declared, before any script sees the type.
void AddNativeMethod(const engine::TypeInfo& type, const char* name, LuaCFunction fn, std::string doc = {});
void AddNativeStatic(const engine::TypeInfo& type, const char* name, LuaCFunction fn, std::string doc = {});
void SetNativeConstructor(const engine::TypeInfo& type, LuaCFunction fn);
// The native members of a type, or null.
const NativeMembers* FindNativeMembers(const engine::TypeInfo& type);

// Where scripts find a member of a class: on its instances (obj.name, obj:name()), on its class
// table (CS.<type>.name), or nowhere. The binding's own lookup: declared and native members of the
// class and of every class it derives from, and a value type's fields.
enum class ScriptReach { None, Instance, Static };
ScriptReach FindScriptMember(const engine::TypeInfo& type, std::string_view name);

}  // namespace quen::lua
