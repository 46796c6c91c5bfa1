// The script root: CS.<namespace>.<class> tables, proxies for native objects (one per object, kept
// in a weak table so identity holds), their metatables built from the type declarations, and the
// small value types.
#include <array>
#include <cmath>
#include <utility>
#include <cstring>
#include <map>
#include <string>

#include <fmt/format.h>

#include "platform/core/object.h"
#include "platform/core/type_info.h"
#include "platform/lua/class_builder.h"
#include "platform/lua/callback.h"
#include "platform/lua/lua_types.h"
#include "platform/lua/stack.h"
#include "platform/lua/common/stack_guard.h"

namespace quen::lua {
namespace {

// Registry keys (addresses of these statics).
char kProxyCache;
char kMetatables;
char kClassTables;

constexpr uint64_t kValueMagic = 0x51554e56414c5545ull;  // "QUNVALUE"

struct ValueBox {
  uint64_t magic;
  const engine::TypeInfo* type;
  alignas(8) float data[4];
};

// The registry sub-table under `key`, made on first use; pushed.
void PushRegistryTable(lua_State* L, void* key, const char* mode) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, key) == LUA_TTABLE) return;
  lua_pop(L, 1);
  lua_newtable(L);
  if (mode) {
    lua_createtable(L, 0, 1);
    lua_pushstring(L, mode);
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
  }
  lua_pushvalue(L, -1);
  lua_rawsetp(L, LUA_REGISTRYINDEX, key);
}

std::string FunctionName(lua_State* L, bool* is_method) {
  lua_Debug ar;
  *is_method = false;
  if (!lua_getstack(L, 0, &ar)) return "?";
  lua_getinfo(L, "n", &ar);
  if (ar.namewhat && std::strcmp(ar.namewhat, "method") == 0) *is_method = true;
  return ar.name ? ar.name : "?";
}

std::string TypeNameOf(lua_State* L, int index) {
  if (Proxy* p = ToProxy(L, index)) return p->type->FullName();
  if (lua_type(L, index) == LUA_TUSERDATA && lua_rawlen(L, index) == sizeof(ValueBox)) {
    auto* b = static_cast<ValueBox*>(lua_touserdata(L, index));
    if (b->magic == kValueMagic) return b->type->FullName();
  }
  return luaL_typename(L, index);
}

// "bad argument #2 to 'f'" for the argument at `index`, as Lua counts it for the caller.
std::string ArgWhere(lua_State* L, int index) {
  bool method;
  std::string fname = FunctionName(L, &method);
  if (method) {
    if (index == 1) return fmt::format("calling '{}' on bad self", fname);
    return fmt::format("bad argument #{} to '{}'", index - 1, fname);
  }
  return fmt::format("bad argument #{} to '{}'", index, fname);
}

std::string ArgMessage(lua_State* L, int index, const std::string& expected) {
  return fmt::format("{} ({} expected, got {})", ArgWhere(L, index), expected, TypeNameOf(L, index));
}

// ---- proxies

int ProxyGc(lua_State* L) {
  if (Proxy* p = ToProxy(L, 1)) p->~Proxy();
  return 0;
}

int ProxyToString(lua_State* L) {
  Proxy* p = ToProxy(L, 1);
  if (!p) return 0;
  std::string name;
  if (auto* c = dynamic_cast<engine::Component*>(p->ptr))
    name = c->name();
  else if (auto* o = dynamic_cast<engine::Object*>(p->ptr))
    name = o->name();
  if (p->ptr->IsDestroyed())
    lua_pushfstring(L, "%s (destroyed)", p->type->FullName().c_str());
  else if (!name.empty())
    lua_pushfstring(L, "%s (%s)", name.c_str(), p->type->FullName().c_str());
  else
    lua_pushfstring(L, "%s: %p", p->type->FullName().c_str(), static_cast<void*>(p->ptr));
  return 1;
}

int ProxyEq(lua_State* L) {
  Proxy* a = ToProxy(L, 1);
  Proxy* b = ToProxy(L, 2);
  lua_pushboolean(L, a && b && a->ptr == b->ptr);
  return 1;
}

// Runs a declared member's thunk on the Lua stack. `self_type` null: a static member.
inline int RunThunk(lua_State* L, engine::ScriptThunk call, const engine::TypeInfo* self_type) {
  int results = -1;
  try {
    LuaStack s(L);
    engine::Reflected* self = self_type ? CheckReflected(L, 1, *self_type, false) : nullptr;
    results = call(self, s);
  } catch (...) {
    PushCurrentException(L);
  }
  if (results >= 0) [[likely]]
    return results;
  return lua_error(L);
}

// A member with one overload: upvalue 1 is the overload.
int OverloadTrampoline(lua_State* L) {
  auto* o = static_cast<const engine::ScriptOverload*>(lua_touserdata(L, lua_upvalueindex(1)));
  return RunThunk(L, o->call, o->self_type);
}

// Several overloads: by argument count, then by argument types. Upvalue 1 is the overload list;
// upvalue 2 where the arguments start (2 for methods and constructors, 1 for static functions).
const engine::ScriptOverload* PickOverload(lua_State* L, const std::vector<engine::ScriptOverload>& overloads, int first) {
  int nargs = lua_gettop(L) - first + 1;
  LuaStack s(L);
  for (const auto& o : overloads) {
    if (o.arity != -1 && o.arity != nargs) continue;
    if (!o.fits || o.fits(s, first)) return &o;
  }
  // One overload of the right count whose types do not fit: let it report the bad argument.
  for (const auto& o : overloads)
    if (o.arity == nargs || o.arity == -1) return &o;
  return nullptr;
}

int DispatchTrampoline(lua_State* L) {
  auto* overloads = static_cast<const std::vector<engine::ScriptOverload>*>(lua_touserdata(L, lua_upvalueindex(1)));
  int first = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2)));
  const engine::ScriptOverload* pick = PickOverload(L, *overloads, first);
  if (!pick) {
    bool method;
    std::string fname = FunctionName(L, &method);
    int nargs = lua_gettop(L) - first + 1;
    return luaL_error(L, "no overload of '%s' takes %d argument%s", fname.c_str(), nargs, nargs == 1 ? "" : "s");
  }
  return RunThunk(L, pick->call, pick->self_type);
}

// Members with one overload are the hot path of every script: each gets a plain C function of
// its own from this pool, which finds its overload by a constant index instead of reading an
// upvalue. Past the pool's size, members fall back to a closure.
constexpr size_t kTrampolinePool = 4096;
const engine::ScriptOverload* g_pooled[kTrampolinePool];
size_t g_pool_used = 0;

template <size_t N>
int PooledTrampoline(lua_State* L) {
  const engine::ScriptOverload* o = g_pooled[N];
  return RunThunk(L, o->call, o->self_type);
}

template <size_t... N>
constexpr std::array<lua_CFunction, sizeof...(N)> MakePool(std::index_sequence<N...>) {
  return {&PooledTrampoline<N>...};
}
constexpr auto kPool = MakePool(std::make_index_sequence<kTrampolinePool>{});

// The pooled function of an overload; the same one every time it is asked for (declarations are
// immutable, so the overload's address identifies it for the whole run).
lua_CFunction PooledFunction(const engine::ScriptOverload* o) {
  static std::map<const engine::ScriptOverload*, lua_CFunction> assigned;
  auto it = assigned.find(o);
  if (it != assigned.end()) return it->second;
  if (g_pool_used == kTrampolinePool) return nullptr;
  g_pooled[g_pool_used] = o;
  lua_CFunction f = kPool[g_pool_used++];
  assigned.emplace(o, f);
  return f;
}

void PushOverloads(lua_State* L, const std::vector<engine::ScriptOverload>& overloads, int first) {
  if (overloads.size() == 1) {
    if (lua_CFunction f = PooledFunction(&overloads[0])) {
      lua_pushcfunction(L, f);
      return;
    }
    lua_pushlightuserdata(L, const_cast<engine::ScriptOverload*>(&overloads[0]));
    lua_pushcclosure(L, OverloadTrampoline, 1);
    return;
  }
  lua_pushlightuserdata(L, const_cast<std::vector<engine::ScriptOverload>*>(&overloads));
  lua_pushinteger(L, first);
  lua_pushcclosure(L, DispatchTrampoline, 2);
}

// Accessor tables hold the member (light userdata); its thunks run with self checked.
int CallGetter(lua_State* L, const engine::ScriptMember& m) { return RunThunk(L, m.getter, m.self_type); }
int CallSetter(lua_State* L, const engine::ScriptMember& m) { return RunThunk(L, m.setter, m.self_type); }

// __index: methods and events first (a table lookup), then field and property getters.
int InstanceIndex(lua_State* L) {
  lua_pushvalue(L, 2);
  if (lua_rawget(L, lua_upvalueindex(1)) != LUA_TNIL) return 1;
  lua_pop(L, 1);
  lua_pushvalue(L, 2);
  if (lua_rawget(L, lua_upvalueindex(2)) == LUA_TLIGHTUSERDATA) {
    auto* m = static_cast<const engine::ScriptMember*>(lua_touserdata(L, -1));
    lua_settop(L, 2);
    return CallGetter(L, *m);
  }
  return 0;  // an unknown member reads as nil
}

int InstanceNewIndex(lua_State* L) {
  lua_pushvalue(L, 2);
  if (lua_rawget(L, lua_upvalueindex(1)) == LUA_TLIGHTUSERDATA) {
    auto* m = static_cast<const engine::ScriptMember*>(lua_touserdata(L, -1));
    lua_settop(L, 3);
    return CallSetter(L, *m);
  }
  Proxy* p = ToProxy(L, 1);
  return luaL_error(L, "cannot set '%s' on %s: no such field or property, or it is read-only", lua_tostring(L, 2),
                    p ? p->type->FullName().c_str() : "object");
}

// Records a member's getter and setter, as light userdata, in the two accessor tables.
void AddAccessors(lua_State* L, const std::string& name, const engine::ScriptMember& m, int getters, int setters) {
  auto* ptr = const_cast<engine::ScriptMember*>(&m);
  if (m.getter) {
    lua_pushlightuserdata(L, ptr);
    lua_setfield(L, getters, name.c_str());
  }
  if (m.setter) {
    lua_pushlightuserdata(L, ptr);
    lua_setfield(L, setters, name.c_str());
  }
}

std::map<const engine::TypeInfo*, NativeMembers>& NativeRegistry() {
  static std::map<const engine::TypeInfo*, NativeMembers> registry;
  return registry;
}

// The classes from the root of the hierarchy down to `type`, so that derived members win.
std::vector<const engine::TypeInfo*> BaseChain(const engine::TypeInfo& type) {
  std::vector<const engine::TypeInfo*> chain;
  for (const engine::TypeInfo* t = &type; t; t = t->Base()) chain.insert(chain.begin(), t);
  return chain;
}

void PushMetatable(lua_State* L, const engine::TypeInfo& type) {
  QUEN_LUA_BALANCE(L, 1);
  PushRegistryTable(L, &kMetatables, nullptr);
  if (lua_rawgetp(L, -1, &type) == LUA_TTABLE) {
    lua_remove(L, -2);
    return;
  }
  lua_pop(L, 1);

  std::vector<const engine::TypeInfo*> chain = BaseChain(type);

  lua_createtable(L, 0, 8);  // metatable
  int mt = lua_gettop(L);
  lua_pushstring(L, type.FullName().c_str());
  lua_setfield(L, mt, "__name");
  lua_pushcfunction(L, ProxyGc);
  lua_setfield(L, mt, "__gc");
  lua_pushcfunction(L, ProxyToString);
  lua_setfield(L, mt, "__tostring");
  lua_pushcfunction(L, ProxyEq);
  lua_setfield(L, mt, "__eq");

  lua_newtable(L);  // methods
  int methods = lua_gettop(L);
  lua_newtable(L);  // getters
  int getters = lua_gettop(L);
  lua_newtable(L);  // setters
  int setters = lua_gettop(L);
  for (const engine::TypeInfo* t : chain) {
    for (const auto& [name, m] : t->instance_members) {
      if (!m.overloads.empty()) {
        PushOverloads(L, m.overloads, 2);
        lua_setfield(L, methods, name.c_str());
      } else {
        // A derived field hides a base method of the same name.
        lua_pushnil(L);
        lua_setfield(L, methods, name.c_str());
      }
      AddAccessors(L, name, m, getters, setters);
    }
    if (const NativeMembers* native = FindNativeMembers(*t))
      for (const auto& [name, m] : native->instance) {
        lua_pushcfunction(L, m.fn);
        lua_setfield(L, methods, name.c_str());
      }
  }
  // Types without fields or properties look their methods up in a plain table, which Lua does
  // without calling out; the others need a function that sees the object.
  lua_pushnil(L);
  bool has_getters = lua_next(L, getters) != 0;
  if (has_getters) lua_pop(L, 2);
  if (has_getters) {
    lua_pushvalue(L, methods);
    lua_pushvalue(L, getters);
    lua_pushcclosure(L, InstanceIndex, 2);
  } else {
    lua_pushvalue(L, methods);
  }
  lua_setfield(L, mt, "__index");
  lua_pushvalue(L, setters);
  lua_pushcclosure(L, InstanceNewIndex, 1);
  lua_setfield(L, mt, "__newindex");
  lua_settop(L, mt);

  lua_pushvalue(L, -1);
  lua_rawsetp(L, -3, &type);
  lua_remove(L, -2);
}

// ---- class tables

int StaticIndex(lua_State* L) {
  lua_pushvalue(L, 2);
  if (lua_rawget(L, lua_upvalueindex(1)) == LUA_TLIGHTUSERDATA) {
    auto* m = static_cast<const engine::ScriptMember*>(lua_touserdata(L, -1));
    lua_settop(L, 2);
    return CallGetter(L, *m);
  }
  return 0;
}

int StaticNewIndex(lua_State* L) {
  lua_pushvalue(L, 2);
  if (lua_rawget(L, lua_upvalueindex(1)) == LUA_TLIGHTUSERDATA) {
    auto* m = static_cast<const engine::ScriptMember*>(lua_touserdata(L, -1));
    lua_settop(L, 3);
    return CallSetter(L, *m);
  }
  lua_pop(L, 1);
  lua_rawset(L, 1);  // scripts may add their own fields to a class table
  return 0;
}

int NoConstructor(lua_State* L) {
  lua_getfield(L, 1, "__typename");
  return luaL_error(L, "%s cannot be constructed from scripts", lua_tostring(L, -1));
}

void PushClassTable(lua_State* L, const engine::TypeInfo& type) {
  QUEN_LUA_BALANCE(L, 1);
  PushRegistryTable(L, &kClassTables, nullptr);
  if (lua_rawgetp(L, -1, &type) == LUA_TTABLE) {
    lua_remove(L, -2);
    return;
  }
  lua_pop(L, 1);

  lua_newtable(L);
  int cls = lua_gettop(L);
  lua_pushstring(L, type.FullName().c_str());
  lua_setfield(L, cls, "__typename");
  for (const auto& [name, value] : type.enum_values) {
    lua_pushinteger(L, value);
    lua_setfield(L, cls, name.c_str());
  }
  lua_newtable(L);  // getters
  int getters = lua_gettop(L);
  lua_newtable(L);  // setters
  int setters = lua_gettop(L);
  // Static members of base classes are reachable through the derived class, as in the source
  // language of these APIs.
  for (const engine::TypeInfo* t : BaseChain(type)) {
    for (const auto& [name, m] : t->static_members) {
      if (!m.overloads.empty()) {
        PushOverloads(L, m.overloads, 1);
        lua_setfield(L, cls, name.c_str());
      }
      AddAccessors(L, name, m, getters, setters);
    }
    if (const NativeMembers* native = FindNativeMembers(*t))
      for (const auto& [name, m] : native->statics) {
        lua_pushcfunction(L, m.fn);
        lua_setfield(L, cls, name.c_str());
      }
  }
  lua_createtable(L, 0, 3);  // the class table's metatable
  lua_pushvalue(L, getters);
  lua_pushcclosure(L, StaticIndex, 1);
  lua_setfield(L, -2, "__index");
  lua_pushvalue(L, setters);
  lua_pushcclosure(L, StaticNewIndex, 1);
  lua_setfield(L, -2, "__newindex");
  const NativeMembers* native = FindNativeMembers(type);
  if (native && native->constructor)
    lua_pushcfunction(L, native->constructor);
  else if (!type.constructors.empty())
    PushOverloads(L, type.constructors, 2);
  else
    lua_pushcfunction(L, NoConstructor);
  lua_setfield(L, -2, "__call");
  lua_setmetatable(L, cls);
  lua_settop(L, cls);

  lua_pushvalue(L, -1);
  lua_rawsetp(L, -3, &type);
  lua_remove(L, -2);
}

bool IsNamespacePrefix(const std::string& prefix) {
  std::string p = prefix + ".";
  for (const engine::TypeInfo* t : engine::TypeRegistry::Global().All())
    if (t->script_visible && t->FullName().compare(0, p.size(), p) == 0) return true;
  return false;
}

void PushNamespace(lua_State* L, const std::string& prefix);

// CS.<name> and CS.A.<name>: a class, or a further namespace; resolved on first use and cached.
int NamespaceIndex(lua_State* L) {
  if (lua_type(L, 2) != LUA_TSTRING) return 0;
  std::string prefix = lua_tostring(L, lua_upvalueindex(1));
  size_t len = 0;
  const char* name = lua_tolstring(L, 2, &len);
  std::string full = prefix.empty() ? std::string(name, len) : prefix + "." + std::string(name, len);
  const engine::TypeInfo* t = engine::TypeRegistry::Global().FindByFullName(full);
  if (t && t->script_visible) {
    PushClassTable(L, *t);
  } else if (IsNamespacePrefix(full)) {
    PushNamespace(L, full);
  } else {
    return 0;
  }
  lua_pushvalue(L, 2);
  lua_pushvalue(L, -2);
  lua_rawset(L, 1);
  return 1;
}

void PushNamespace(lua_State* L, const std::string& prefix) {
  lua_newtable(L);
  lua_createtable(L, 0, 1);
  lua_pushstring(L, prefix.c_str());
  lua_pushcclosure(L, NamespaceIndex, 1);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
}

// ---- value types

int FieldIndexOf(const engine::TypeInfo& t, const char* key) {
  for (size_t i = 0; i < t.value_fields.size(); ++i)
    if (t.value_fields[i] == key) return static_cast<int>(i);
  return -1;
}

ValueBox* ToBox(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA || lua_rawlen(L, index) != sizeof(ValueBox)) return nullptr;
  auto* b = static_cast<ValueBox*>(lua_touserdata(L, index));
  return b->magic == kValueMagic ? b : nullptr;
}

// A key with a NUL byte inside names no field (the field names are C strings).
const char* FieldKey(lua_State* L, int index) {
  size_t len = 0;
  const char* key = lua_tolstring(L, index, &len);
  return key && std::strlen(key) == len ? key : nullptr;
}

int ValueIndex(lua_State* L) {
  ValueBox* b = ToBox(L, 1);
  const char* key = FieldKey(L, 2);
  if (!b || !key) return 0;
  int i = FieldIndexOf(*b->type, key);
  if (i >= 0) {
    lua_pushnumber(L, b->data[i]);
    return 1;
  }
  size_t n = b->type->value_fields.size();
  if (std::strcmp(key, "magnitude") == 0 && (n == 2 || n == 3)) {
    double s = 0;
    for (size_t k = 0; k < n; ++k) s += double(b->data[k]) * b->data[k];
    lua_pushnumber(L, std::sqrt(s));
    return 1;
  }
  return 0;
}

int ValueNewIndex(lua_State* L) {
  ValueBox* b = ToBox(L, 1);
  const char* key = FieldKey(L, 2);
  int i = b && key ? FieldIndexOf(*b->type, key) : -1;
  if (i < 0) return luaL_error(L, "no field '%s' on %s", key ? key : "?", b ? b->type->FullName().c_str() : "value");
  b->data[i] = static_cast<float>(luaL_checknumber(L, 3));
  return 0;
}

int ValueToString(lua_State* L) {
  ValueBox* b = ToBox(L, 1);
  if (!b) return 0;
  std::string s = b->type->Name() + "(";
  for (size_t i = 0; i < b->type->value_fields.size(); ++i) s += fmt::format("{}{:.2f}", i ? ", " : "", b->data[i]);
  s += ")";
  lua_pushstring(L, s.c_str());
  return 1;
}

int ValueEq(lua_State* L) {
  ValueBox* a = ToBox(L, 1);
  ValueBox* b = ToBox(L, 2);
  lua_pushboolean(L, a && b && a->type == b->type && std::memcmp(a->data, b->data, sizeof a->data) == 0);
  return 1;
}

template <int Op>
int ValueArith(lua_State* L) {
  ValueBox* a = ToBox(L, 1);
  ValueBox* b = ToBox(L, 2);
  ValueBox* shape = a ? a : b;
  if (!shape) return luaL_error(L, "bad arithmetic on values");
  ValueBox out = *shape;
  size_t n = shape->type->value_fields.size();
  for (size_t i = 0; i < n; ++i) {
    float x = a ? a->data[i] : static_cast<float>(luaL_checknumber(L, 1));
    float y = b ? b->data[i] : static_cast<float>(luaL_checknumber(L, 2));
    out.data[i] = Op == 0 ? x + y : Op == 1 ? x - y : Op == 2 ? x * y : x / y;
  }
  PushValueType(L, *shape->type, out.data, n * sizeof(float));
  return 1;
}

int ValueConstruct(lua_State* L) {
  // Argument 1 is the class table.
  lua_getfield(L, 1, "__valuetype");
  auto* type = static_cast<const engine::TypeInfo*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  float data[4] = {0, 0, 0, 0};
  size_t n = type->value_fields.size();
  if (type->Name() == "Color") data[3] = 1;
  if (type->Name() == "Quaternion") data[3] = 1;
  for (size_t i = 0; i < n; ++i)
    if (!lua_isnoneornil(L, static_cast<int>(i) + 2)) data[i] = static_cast<float>(luaL_checknumber(L, static_cast<int>(i) + 2));
  PushValueType(L, *type, data, n * sizeof(float));
  return 1;
}

}  // namespace

void InstallCoroutineMembers();  // coroutine.cpp
void InstallObjectMembers();     // object_members.cpp

ArgError::ArgError(lua_State* L, int index, const char* expected)
    : std::runtime_error(ArgMessage(L, index, expected)) {}

std::string ArgErrorText(lua_State* L, int index, std::string_view expected) {
  return ArgMessage(L, index, std::string(expected));
}

std::string CallbackRefusedText(lua_State* L, int index, std::string_view callback_type) {
  return fmt::format("{} ({}{})", ArgWhere(L, index), callback_type, engine::ScriptStack::kCallbackRefused);
}

void AddNativeMethod(const engine::TypeInfo& type, const char* name, LuaCFunction fn, std::string doc) {
  NativeRegistry()[&type].instance[name] = {fn, std::move(doc)};
}

void AddNativeStatic(const engine::TypeInfo& type, const char* name, LuaCFunction fn, std::string doc) {
  NativeRegistry()[&type].statics[name] = {fn, std::move(doc)};
}

void SetNativeConstructor(const engine::TypeInfo& type, LuaCFunction fn) { NativeRegistry()[&type].constructor = fn; }

const NativeMembers* FindNativeMembers(const engine::TypeInfo& type) {
  auto& registry = NativeRegistry();
  if (registry.empty()) return nullptr;
  auto it = registry.find(&type);
  return it == registry.end() ? nullptr : &it->second;
}

ScriptReach FindScriptMember(const engine::TypeInfo& type, std::string_view name) {
  for (const std::string& field : type.value_fields)
    if (field == name) return ScriptReach::Instance;
  bool on_class = false;
  for (const engine::TypeInfo* t : BaseChain(type)) {
    if (t->instance_members.count(name)) return ScriptReach::Instance;
    const NativeMembers* native = FindNativeMembers(*t);
    if (native && native->instance.count(name)) return ScriptReach::Instance;
    on_class = on_class || t->static_members.count(name) || (native && native->statics.count(name));
  }
  if (!on_class)
    for (const auto& [value, number] : type.enum_values) on_class = on_class || value == name;
  return on_class ? ScriptReach::Static : ScriptReach::None;
}

// ---- LuaStack

engine::ScriptKind LuaStack::KindAt(int index) {
  using K = engine::ScriptKind;
  switch (lua_type(L_, index)) {
    case LUA_TNONE: return K::None;
    case LUA_TNIL: return K::Nil;
    case LUA_TBOOLEAN: return K::Boolean;
    case LUA_TNUMBER: return lua_isinteger(L_, index) ? K::Integer : K::Float;
    case LUA_TSTRING: return K::String;
    case LUA_TTABLE: return K::Table;
    case LUA_TFUNCTION: return K::Function;
    case LUA_TUSERDATA:
      if (ToProxy(L_, index)) return K::Object;
      if (ToBox(L_, index)) return K::Value;
      return K::Other;
    default: return K::Other;
  }
}

engine::ScriptKind LuaStack::ReadBoolean(int index, bool& out) {
  int t = lua_type(L_, index);
  if (t == LUA_TBOOLEAN) {
    out = lua_toboolean(L_, index);
    return engine::ScriptKind::Boolean;
  }
  return t == LUA_TNIL ? engine::ScriptKind::Nil : t == LUA_TNONE ? engine::ScriptKind::None : engine::ScriptKind::Other;
}

engine::ScriptKind LuaStack::ReadString(int index, std::string_view& out) {
  int t = lua_type(L_, index);
  if (t == LUA_TSTRING) {
    size_t n;
    const char* p = lua_tolstring(L_, index, &n);
    out = std::string_view(p, n);
    return engine::ScriptKind::String;
  }
  return t == LUA_TNIL ? engine::ScriptKind::Nil : t == LUA_TNONE ? engine::ScriptKind::None : engine::ScriptKind::Other;
}

engine::Reflected* LuaStack::ReadObject(int index, const engine::TypeInfo& expected, bool allow_nil,
                                        std::shared_ptr<engine::Reflected>* hold) {
  engine::Reflected* r = CheckReflected(L_, index, expected, allow_nil);
  if (r && hold) *hold = ToProxy(L_, index)->hold;
  return r;
}

bool LuaStack::ReadValue(int index, const engine::TypeInfo& value_type, float* out) {
  if (void* p = ToValueType(L_, index, value_type)) {
    std::memcpy(out, p, value_type.value_fields.size() * sizeof(float));
    return true;
  }
  if (lua_type(L_, index) == LUA_TTABLE) {
    ReadValueTable(L_, index, value_type, out);
    return true;
  }
  return lua_isnoneornil(L_, index);
}

std::shared_ptr<engine::ScriptFunction> LuaStack::ReadFunction(int index) {
  if (lua_type(L_, index) != LUA_TFUNCTION) return nullptr;
  return std::make_shared<LuaFunction>(LuaRef::FromStack(L_, index));
}

bool LuaStack::IsObjectOf(int index, const engine::TypeInfo& expected) {
  Proxy* p = ToProxy(L_, index);
  return p && p->type->IsA(expected);
}

void LuaStack::SetField(int table, std::string_view key) {
  int t = lua_absindex(L_, table);
  lua_pushlstring(L_, key.data(), key.size());
  lua_insert(L_, -2);
  lua_rawset(L_, t);
}

void LuaStack::PushNativeFunction(std::function<int(engine::ScriptStack&)> body) {
  ::quen::lua::PushNativeFunction(L_, [body = std::move(body)](lua_State* L) {
    LuaStack s(L);
    return body(s);
  });
}

void LuaStack::PushFunction(const engine::ScriptFunction& fn) {
  if (auto* f = dynamic_cast<const LuaFunction*>(&fn))
    f->ref().Push(L_);
  else
    lua_pushnil(L_);
}

void ThrowDestroyed(lua_State* L, int index, const engine::TypeInfo& type) {
  throw std::runtime_error(fmt::format("the {} object has been destroyed but is still being accessed", type.FullName()));
}

void ThrowWrongObject(lua_State* L, int index, const engine::TypeInfo& expected) {
  throw ArgError(L, index, expected.FullName().c_str());
}

void PushObject(lua_State* L, engine::Reflected* object) {
  QUEN_LUA_BALANCE(L, 1);
  if (!object) {
    lua_pushnil(L);
    return;
  }
  PushRegistryTable(L, &kProxyCache, "v");
  if (lua_rawgetp(L, -1, object) == LUA_TUSERDATA) {
    lua_remove(L, -2);
    return;
  }
  lua_pop(L, 1);
  void* mem = lua_newuserdatauv(L, sizeof(Proxy), 0);
  new (mem) Proxy{kProxyMagic, object, &object->GetType(), object->weak_from_this().lock()};
  PushMetatable(L, object->GetType());
  lua_setmetatable(L, -2);
  lua_pushvalue(L, -1);
  lua_rawsetp(L, -3, object);
  lua_remove(L, -2);
}

void PushValueType(lua_State* L, const engine::TypeInfo& type, const void* value, size_t size) {
  QUEN_LUA_BALANCE(L, 1);
  auto* b = static_cast<ValueBox*>(lua_newuserdatauv(L, sizeof(ValueBox), 0));
  b->magic = kValueMagic;
  b->type = &type;
  std::memset(b->data, 0, sizeof b->data);
  std::memcpy(b->data, value, std::min(size, sizeof b->data));
  if (luaL_newmetatable(L, "quen.value")) {
    lua_pushcfunction(L, ValueIndex);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, ValueNewIndex);
    lua_setfield(L, -2, "__newindex");
    lua_pushcfunction(L, ValueToString);
    lua_setfield(L, -2, "__tostring");
    lua_pushcfunction(L, ValueEq);
    lua_setfield(L, -2, "__eq");
    lua_pushcfunction(L, ValueArith<0>);
    lua_setfield(L, -2, "__add");
    lua_pushcfunction(L, ValueArith<1>);
    lua_setfield(L, -2, "__sub");
    lua_pushcfunction(L, ValueArith<2>);
    lua_setfield(L, -2, "__mul");
    lua_pushcfunction(L, ValueArith<3>);
    lua_setfield(L, -2, "__div");
  }
  lua_setmetatable(L, -2);
}

void* ToValueType(lua_State* L, int index, const engine::TypeInfo& type) {
  ValueBox* b = ToBox(L, index);
  return b && b->type == &type ? b->data : nullptr;
}

void ReadValueTable(lua_State* L, int index, const engine::TypeInfo& type, float* out) {
  QUEN_LUA_BALANCE(L, 0);
  int abs = lua_absindex(L, index);
  for (size_t i = 0; i < type.value_fields.size(); ++i) {
    lua_getfield(L, abs, type.value_fields[i].c_str());
    if (lua_type(L, -1) == LUA_TNUMBER) out[i] = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
  }
}


// The Lua-only members join the declared ones before any metatable is built: at the first Lua
// environment, or when a run declares the binding's types (the script reference reads them).
void InstallLuaMembers() {
  static const bool installed = [] {
    InstallCoroutineMembers();
    InstallObjectMembers();
    return true;
  }();
  (void)installed;
}

void InstallScriptRoot(lua_State* L) {
  QUEN_LUA_BALANCE(L, 0);
  InstallLuaMembers();
  // The value types' class tables carry their record, for the constructor.
  for (const engine::TypeInfo* t : {&engine::ValueTypeOf<engine::Vector2>(), &engine::ValueTypeOf<engine::Vector3>(), &engine::ValueTypeOf<engine::Vector4>(),
                                    &engine::ValueTypeOf<engine::Color>(), &engine::ValueTypeOf<engine::Quaternion>(),
                                    &engine::ValueTypeOf<engine::Rect>()}) {
    SetNativeConstructor(*t, &ValueConstruct);
    PushClassTable(L, *t);
    lua_pushlightuserdata(L, const_cast<engine::TypeInfo*>(t));
    lua_setfield(L, -2, "__valuetype");
    lua_pop(L, 1);
  }
  PushNamespace(L, "");
  lua_setglobal(L, "CS");
}

}  // namespace quen::lua
