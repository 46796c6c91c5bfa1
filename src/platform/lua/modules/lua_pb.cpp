// The "pb" module: the public interface of the widely used lua-protobuf module, on libprotobuf
// descriptors. Only pb.load and pb.loadfile report failure through their results; the rest
// raise Lua errors.
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "platform/lua/modules/pb_buffer.h"
#include "platform/lua/modules/pb_module.h"

namespace quen::lua::pb {

namespace {

using FD = gpb::FieldDescriptor;

constexpr const char* kStateType = "pb.State";
// Registry slot of the current state.
const char kCurrentStateKey = 0;

// kShapes holds the metatables for decoded lists and maps under "*array" and "*map".
enum UserValue { kNames = 1, kDefaults = 2, kHooks = 3, kEncHooks = 4, kShapes = 5, kUserValueCount = 5 };

int StateGc(lua_State* L) {
  auto* st = static_cast<State*>(luaL_checkudata(L, 1, kStateType));
  st->~State();
  return 0;
}

int StateToString(lua_State* L) {
  lua_pushfstring(L, "pb.State: %p", lua_topointer(L, 1));
  return 1;
}

State* ToState(lua_State* L, int index) { return static_cast<State*>(luaL_testudata(L, index, kStateType)); }

// Pushes the current state userdata, making one when there is none.
State* PushCurrent(lua_State* L) {
  // Only pb.state, which checks its argument, ever stores here.
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kCurrentStateKey) == LUA_TUSERDATA) return static_cast<State*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  State* st = NewState(L);
  lua_pushvalue(L, -1);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kCurrentStateKey);
  return st;
}

void NewUserTable(lua_State* L, int state_index, int slot) {
  lua_newtable(L);
  lua_setiuservalue(L, state_index, slot);
}

void ResetDefaults(lua_State* L, State* st, int si) {
  NewUserTable(L, si, kDefaults);
  st->scripted_defaults.clear();
}

// What a call needs beyond the name table.
enum Need { kNeedDefaults = 1, kNeedHooks = 2 };

// Pushes the user tables of the state at `si` that the call can reach, and says where they
// are. Drops the cached defaults when the schema has changed since they were made.
Context MakeContext(lua_State* L, State* st, int si, int need = 0) {
  si = lua_absindex(L, si);
  if (st->defaults_generation != st->schema.generation) {
    ResetDefaults(L, st, si);
    st->defaults_generation = st->schema.generation;
  }
  Context ctx{L, &st->schema, &st->options, 0, 0, 0, 0, &st->scripted_defaults};
  auto push = [&](int slot, int* index) {
    lua_getiuservalue(L, si, slot);
    *index = lua_gettop(L);
  };
  push(kNames, &ctx.names);
  // The other tables only when this call can reach them.
  if (need & kNeedDefaults || !st->scripted_defaults.empty() || st->options.defaults == DefaultsMode::Metatable) {
    push(kDefaults, &ctx.defaults);
  }
  if (st->has_shape_metas) {
    lua_getiuservalue(L, si, kShapes);
    int shapes = lua_gettop(L);
    if (lua_getfield(L, shapes, "*array") == LUA_TTABLE) ctx.array_meta = lua_gettop(L);
    if (lua_getfield(L, shapes, "*map") == LUA_TTABLE) ctx.map_meta = lua_gettop(L);
  }
  if (need & kNeedHooks || st->options.decode_hooks) push(kHooks, &ctx.hooks);
  if (need & kNeedHooks || st->options.encode_hooks) push(kEncHooks, &ctx.enc_hooks);
  return ctx;
}

std::string_view ArgString(lua_State* L, int index) {
  size_t len;
  const char* s = luaL_checklstring(L, index, &len);
  return {s, len};
}

const MessageInfo& CheckMessage(Schema& schema, std::string_view type, const char* fn) {
  const MessageInfo* mi = schema.FindMessage(type);
  if (!mi) throw CodecError(std::string(fn) + ": type '" + std::string(type) + "' does not exist");
  return *mi;
}

LoadResult LoadInto(State* st, std::string_view data) {
  CheckNotBusy(st, "pb.load");
  return st->schema.Load(data);
}

int PushLoadResult(lua_State* L, const LoadResult& r) {
  lua_pushboolean(L, r.ok);
  lua_pushinteger(L, static_cast<lua_Integer>(r.offset));
  if (r.ok) return 2;
  lua_pushlstring(L, r.error.data(), r.error.size());
  return 3;
}

// A data argument: a string, a pb.Buffer or a pb.Slice.
std::string_view ArgData(lua_State* L, int index) {
  std::string_view data;
  if (!ToData(L, index, &data)) luaL_typeerror(L, index, "string, buffer or slice");
  return data;
}

int Load(lua_State* L) {
  std::string_view data = ArgData(L, 1);
  State* st = PushCurrent(L);
  return Guarded(L, [&] { return PushLoadResult(L, LoadInto(st, data)); });
}

// A file that cannot be read gives nil, a message naming it and the error number, as Lua's own
// io functions do.
int LoadFile(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  State* st = PushCurrent(L);
  std::FILE* opened = std::fopen(path, "rb");
  if (!opened) return luaL_fileresult(L, 0, path);
  return Guarded(L, [&] {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(opened, std::fclose);
    std::string data;
    char chunk[1 << 14];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) data.append(chunk, n);
    if (std::ferror(file.get())) return PushLoadResult(L, LoadResult{false, 0, std::string("cannot read ") + path});
    file.reset();
    return PushLoadResult(L, LoadInto(st, data));
  });
}

// Marks a buffer as written to for as long as an encode appends to it.
struct Writing {
  explicit Writing(Buffer* b) : b(b) {
    if (b) ++b->writers;
  }
  ~Writing() {
    if (b) --b->writers;
  }
  Writing(const Writing&) = delete;
  Writing& operator=(const Writing&) = delete;
  Buffer* b;
};

struct BusyFlag {
  explicit BusyFlag(bool& flag) : flag(flag), owns(!flag) { flag = true; }
  ~BusyFlag() {
    if (owns) flag = false;
  }
  bool& flag;
  bool owns;
};

// pb.encode(type, table[, buffer]): the bytes, or the buffer with the bytes appended.
int Encode(lua_State* L) {
  std::string_view type = ArgString(L, 1);
  luaL_checkany(L, 2);
  Buffer* buffer = nullptr;
  if (!lua_isnoneornil(L, 3) && !(buffer = ToBuffer(L, 3))) return luaL_typeerror(L, 3, "pb.Buffer");
  State* st = PushCurrent(L);
  int si = lua_gettop(L);
  return Guarded(L, [&] {
    const MessageInfo& mi = CheckMessage(st->schema, type, "pb.encode");
    if (buffer && buffer->writers) throw CodecError("pb.encode: the buffer is being written by another pb.encode (from a hook)");
    BusyState working(st);
    Writing writing(buffer);
    WireWriter* target = buffer ? &buffer->out : nullptr;
    Context ctx = MakeContext(L, st, si);
    // The state's buffer is reused unless a hook is encoding from inside this call. A buffer
    // the script gave is written to in place; a failed encode leaves it as it was.
    WireWriter local;
    BusyFlag busy(st->scratch_busy);
    WireWriter* out = target ? target : busy.owns ? &st->scratch : &local;
    size_t before = target ? target->Size() : 0;
    if (!target) out->Clear();
    try {
      pb::Encode(ctx, mi, 2, out);
    } catch (const CodecError& e) {
      out->Truncate(before);
      throw CodecError(std::string("pb.encode: ") + e.what());
    }
    if (target) lua_pushvalue(L, 3);
    else lua_pushlstring(L, out->Data(), out->Size());
    return 1;
  });
}

void DecodeWith(lua_State* L, State* st, int si, const MessageInfo& mi, std::string_view data, int target) {
  BusyState working(st);
  Context ctx = MakeContext(L, st, si);
  if (target) lua_pushvalue(L, target);
  else lua_createtable(L, 0, static_cast<int>(mi.fields.size()));
  pb::Decode(ctx, mi, data, target == 0);
}

int Decode(lua_State* L) {
  std::string_view type = ArgString(L, 1);
  int target = 0;
  if (!lua_isnoneornil(L, 3)) {
    luaL_checktype(L, 3, LUA_TTABLE);
    target = 3;
  }
  // Hooks run scripts while the bytes are read: a buffer or slice could change under them.
  std::string_view data;
  if (!lua_isnoneornil(L, 2) && !AnchorData(L, 2, &data)) return luaL_typeerror(L, 2, "string, buffer or slice");
  State* st = PushCurrent(L);
  int si = lua_gettop(L);
  return Guarded(L, [&] {
    const MessageInfo& mi = CheckMessage(st->schema, type, "pb.decode");
    try {
      DecodeWith(L, st, si, mi, data, target);
    } catch (const CodecError& e) {
      throw CodecError(std::string("pb.decode: ") + e.what());
    }
    return 1;
  });
}

// pb.clear(): everything; pb.clear(type): that type; pb.clear(type, field): that field.
int Clear(lua_State* L) {
  lua_settop(L, 2);
  bool everything = lua_isnil(L, 1);
  State* st = PushCurrent(L);
  int si = lua_gettop(L);
  if (everything) {
    if (st->busy) return luaL_error(L, "pb.clear: not while an encode or decode is under way (from a hook)");
    // Everything goes: types, defaults, hooks. Options stay, as they are the state's settings.
    Options options = st->options;
    st->~State();
    new (st) State();
    st->options = options;
    for (int slot = 1; slot <= kUserValueCount; ++slot) NewUserTable(L, si, slot);
    return 0;
  }
  std::string_view type = ArgString(L, 1);
  std::string_view field = lua_isnoneornil(L, 2) ? std::string_view() : ArgString(L, 2);
  return Guarded(L, [&] {
    CheckNotBusy(st, "pb.clear");
    LoadResult r = st->schema.Clear(type, field);
    if (!r.ok) throw CodecError(r.error);
    return 0;
  });
}

std::string_view BaseName(const std::string& full) {
  size_t dot = full.rfind('.');
  return dot == std::string::npos ? std::string_view(full) : std::string_view(full).substr(dot + 1);
}

void PushStdString(lua_State* L, std::string_view s) { lua_pushlstring(L, s.data(), s.size()); }

void PushTypeTriple(lua_State* L, const std::string& full, const char* kind) {
  PushStdString(L, "." + full);
  PushStdString(L, BaseName(full));
  lua_pushstring(L, kind);
}

int TypeInfo(lua_State* L) {
  std::string_view name = ArgString(L, 1);
  State* st = PushCurrent(L);
  return Guarded(L, [&] {
    if (const MessageInfo* mi = st->schema.FindMessage(name)) {
      PushTypeTriple(L, mi->full_name, mi->map_entry ? "map" : "message");
      return 3;
    }
    if (const EnumInfo* e = st->schema.FindEnum(name)) {
      PushTypeTriple(L, e->descriptor->full_name(), "enum");
      return 3;
    }
    return 0;
  });
}

void AppendTriple(lua_State* L, int list, const std::string& full, const char* kind) {
  lua_createtable(L, 3, 0);
  PushStdString(L, "." + full);
  lua_rawseti(L, -2, 1);
  PushStdString(L, BaseName(full));
  lua_rawseti(L, -2, 2);
  lua_pushstring(L, kind);
  lua_rawseti(L, -2, 3);
  lua_rawseti(L, list, static_cast<lua_Integer>(lua_rawlen(L, list)) + 1);
}

void CollectEnum(lua_State* L, Schema& schema, const gpb::EnumDescriptor* e, int list) {
  if (schema.FindEnum(e->full_name())) AppendTriple(L, list, e->full_name(), "enum");
}

void CollectTypes(lua_State* L, Schema& schema, const gpb::Descriptor* d, int list) {
  if (schema.FindMessage(d->full_name())) AppendTriple(L, list, d->full_name(), d->options().map_entry() ? "map" : "message");
  for (int i = 0; i < d->nested_type_count(); ++i) CollectTypes(L, schema, d->nested_type(i), list);
  for (int i = 0; i < d->enum_type_count(); ++i) CollectEnum(L, schema, d->enum_type(i), list);
}

// Iterator over a list of rows such as {name, basename, kind} (upvalue 1), keeping no state of
// its own, like `next`: given the first value of a row (the for loop's control variable) it
// gives the row after it, given nil the first row; a name that is not in the list ends the walk.
// Upvalue 2 maps first values to their row numbers.
int NextRow(lua_State* L) {
  lua_Integer next = 1;
  if (!lua_isnoneornil(L, 2)) {
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(2)) != LUA_TNUMBER) return 0;
    next = lua_tointeger(L, -1) + 1;
  }
  if (lua_rawgeti(L, lua_upvalueindex(1), next) != LUA_TTABLE) return 0;
  int row = lua_gettop(L);
  int n = static_cast<int>(lua_rawlen(L, row));
  luaL_checkstack(L, n, "pb: iterator row");
  for (int k = 1; k <= n; ++k) lua_rawgeti(L, row, k);
  return n;
}

void PushIterator(lua_State* L, int list) {
  lua_pushvalue(L, list);
  auto n = static_cast<lua_Integer>(lua_rawlen(L, list));
  lua_createtable(L, 0, static_cast<int>(n));
  for (lua_Integer i = 1; i <= n; ++i) {
    lua_rawgeti(L, list, i);
    lua_rawgeti(L, -1, 1);
    lua_pushinteger(L, i);
    lua_rawset(L, -4);
    lua_pop(L, 1);
  }
  lua_pushcclosure(L, NextRow, 2);
}

int Types(lua_State* L) {
  State* st = PushCurrent(L);
  return Guarded(L, [&] {
    lua_newtable(L);
    int list = lua_gettop(L);
    for (const std::string& name : st->schema.FileOrder()) {
      if (!st->schema.IsRegistered(name)) continue;
      const gpb::FileDescriptor* file = st->schema.Pool().FindFileByName(name);
      if (!file) continue;
      for (int i = 0; i < file->message_type_count(); ++i) CollectTypes(L, st->schema, file->message_type(i), list);
      for (int i = 0; i < file->enum_type_count(); ++i) CollectEnum(L, st->schema, file->enum_type(i), list);
    }
    PushIterator(L, list);
    return 1;
  });
}

void PushFieldDefault(lua_State* L, const FD* fd, const Options& o) {
  if (!fd->has_default_value()) {
    lua_pushnil(L);
    return;
  }
  switch (fd->cpp_type()) {
    case FD::CPPTYPE_INT32: lua_pushinteger(L, fd->default_value_int32()); break;
    case FD::CPPTYPE_UINT32: lua_pushinteger(L, fd->default_value_uint32()); break;
    case FD::CPPTYPE_INT64: PushInt64(L, static_cast<uint64_t>(fd->default_value_int64()), true, o.int64); break;
    case FD::CPPTYPE_UINT64: PushInt64(L, fd->default_value_uint64(), false, o.int64); break;
    case FD::CPPTYPE_DOUBLE: lua_pushnumber(L, fd->default_value_double()); break;
    case FD::CPPTYPE_FLOAT: lua_pushnumber(L, fd->default_value_float()); break;
    case FD::CPPTYPE_BOOL: lua_pushboolean(L, fd->default_value_bool()); break;
    case FD::CPPTYPE_STRING: PushStdString(L, fd->default_value_string()); break;
    case FD::CPPTYPE_ENUM:
      if (o.enum_as_value) lua_pushinteger(L, fd->default_value_enum()->number());
      else PushStdString(L, fd->default_value_enum()->name());
      break;
    default: lua_pushnil(L); break;
  }
}

// name, number, type, default, label[, oneof name, oneof index]
int PushFieldInfo(lua_State* L, const FD* fd, const Options& o) {
  PushStdString(L, fd->name());
  lua_pushinteger(L, fd->number());
  if (fd->message_type()) PushStdString(L, "." + fd->message_type()->full_name());
  else if (fd->enum_type()) PushStdString(L, "." + fd->enum_type()->full_name());
  else lua_pushstring(L, fd->type_name());
  PushFieldDefault(L, fd, o);
  lua_pushstring(L, fd->is_repeated() ? (fd->is_packed() ? "packed" : "repeated") : "optional");
  if (const gpb::OneofDescriptor* oneof = fd->real_containing_oneof()) {
    PushStdString(L, oneof->name());
    lua_pushinteger(L, oneof->index());
    return 7;
  }
  return 5;
}

int Fields(lua_State* L) {
  std::string_view type = ArgString(L, 1);
  State* st = PushCurrent(L);
  return Guarded(L, [&] {
    lua_newtable(L);
    int list = lua_gettop(L);
    if (const MessageInfo* mi = st->schema.FindMessage(type)) {
      for (int i = 0; i < mi->descriptor->field_count(); ++i) {
        lua_newtable(L);
        int row = lua_gettop(L);
        int n = PushFieldInfo(L, mi->descriptor->field(i), st->options);
        for (int k = n; k >= 1; --k) lua_rawseti(L, row, k);
        lua_rawseti(L, list, i + 1);
      }
    } else if (const EnumInfo* e = st->schema.FindEnum(type)) {
      for (int i = 0; i < e->descriptor->value_count(); ++i) {
        lua_createtable(L, 2, 0);
        PushStdString(L, e->descriptor->value(i)->name());
        lua_rawseti(L, -2, 1);
        lua_pushinteger(L, e->descriptor->value(i)->number());
        lua_rawseti(L, -2, 2);
        lua_rawseti(L, list, i + 1);
      }
    }
    PushIterator(L, list);
    return 1;
  });
}

int Field(lua_State* L) {
  std::string_view type = ArgString(L, 1);
  std::string_view name = ArgString(L, 2);
  State* st = PushCurrent(L);
  return Guarded(L, [&] {
    if (const MessageInfo* mi = st->schema.FindMessage(type)) {
      const FieldInfo* f = mi->FindByName(name);
      return f ? PushFieldInfo(L, f->descriptor, st->options) : 0;
    }
    if (const EnumInfo* e = st->schema.FindEnum(type)) {
      auto it = e->by_name.find(name);
      if (it == e->by_name.end()) return 0;
      PushStdString(L, name);
      lua_pushinteger(L, it->second);
      return 2;
    }
    return 0;
  });
}

int Enum(lua_State* L) {
  std::string_view type = ArgString(L, 1);
  luaL_checkany(L, 2);
  State* st = PushCurrent(L);
  return Guarded(L, [&] {
    const EnumInfo* e = st->schema.FindEnum(type);
    if (!e) return 0;
    size_t len = 0;
    const char* s = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &len) : nullptr;
    if (s && (len == 0 || s[0] != '#')) {
      auto it = e->by_name.find(std::string_view(s, len));
      if (it == e->by_name.end()) return 0;
      lua_pushinteger(L, it->second);
      return 1;
    }
    int64_t number;
    uint64_t bits;
    int isnum = 0;
    if (s) {
      if (!ParseHashInteger({s, len}, &bits)) return 0;
      number = static_cast<int64_t>(bits);
    } else {
      number = lua_tointegerx(L, 2, &isnum);
      if (!isnum) throw CodecError("pb.enum: name or number expected for enum '" + e->descriptor->full_name() + "'");
    }
    if (number < INT32_MIN || number > INT32_MAX) return 0;
    const gpb::EnumValueDescriptor* v = e->descriptor->FindValueByNumber(static_cast<int>(number));
    if (!v) return 0;
    PushStdString(L, v->name());
    return 1;
  });
}

// Get, set or remove (explicit nil) an entry of a per-type table; returns the old entry.
// pb.defaults("*array" | "*map"[, table|nil]): the metatable given to decoded lists or maps.
int ShapeMeta(lua_State* L, State* st, int si, const char* key, bool setting) {
  lua_getiuservalue(L, si, kShapes);
  lua_getfield(L, -1, key);
  if (setting) {
    lua_pushvalue(L, 2);
    lua_setfield(L, -3, key);
    lua_getfield(L, -2, "*array");
    lua_getfield(L, -3, "*map");
    st->has_shape_metas = !lua_isnil(L, -1) || !lua_isnil(L, -2);
    lua_pop(L, 2);
  }
  return 1;
}

int TypeSlot(lua_State* L, const char* fn, UserValue slot, bool enums_too) {
  std::string_view type = ArgString(L, 1);
  bool setting = lua_gettop(L) >= 2;
  if (setting && !lua_isnil(L, 2)) luaL_checktype(L, 2, slot == kDefaults ? LUA_TTABLE : LUA_TFUNCTION);
  State* st = PushCurrent(L);
  int si = lua_gettop(L);
  if (slot == kDefaults && (type == "*array" || type == "*map")) {
    return ShapeMeta(L, st, si, type == "*array" ? "*array" : "*map", setting);
  }
  return Guarded(L, [&] {
    int ref = 0;
    const MessageInfo* mi = st->schema.FindMessage(type);
    if (mi) ref = mi->name_ref;
    else if (const EnumInfo* e = enums_too ? st->schema.FindEnum(type) : nullptr) ref = e->name_ref;
    if (!ref) throw CodecError(std::string(fn) + ": type '" + std::string(type) + "' does not exist");
    Context ctx = MakeContext(L, st, si, kNeedDefaults | kNeedHooks);
    int table = slot == kDefaults ? ctx.defaults : slot == kHooks ? ctx.hooks : ctx.enc_hooks;
    if (slot == kDefaults) {
      ctx.PushDefaults(*mi);
      st->scripted_defaults.insert(ref);
    } else {
      lua_rawgeti(L, table, ref);
    }
    if (setting) {
      lua_pushvalue(L, 2);
      lua_rawseti(L, table, ref);
    }
    return 1;
  });
}

int Defaults(lua_State* L) { return TypeSlot(L, "pb.defaults", kDefaults, false); }
int Hook(lua_State* L) { return TypeSlot(L, "pb.hook", kHooks, true); }
int EncodeHook(lua_State* L) { return TypeSlot(L, "pb.encode_hook", kEncHooks, true); }

int Option(lua_State* L) {
  std::string_view name = ArgString(L, 1);
  State* st = PushCurrent(L);
  int si = lua_gettop(L);
  Options before = st->options;
  if (!SetOption(&st->options, name)) {
    return luaL_error(L, "pb.option: unknown option '%s'", std::string(name).c_str());
  }
  // Cached defaults hold enum names or numbers and 64-bit values in the old form.
  if (before.enum_as_value != st->options.enum_as_value || before.int64 != st->options.int64) {
    ResetDefaults(L, st, si);
  }
  return 0;
}

int StateFn(lua_State* L) {
  if (lua_gettop(L) == 0) {
    PushCurrent(L);
    return 1;
  }
  if (!lua_isnil(L, 1) && !ToState(L, 1)) return luaL_typeerror(L, 1, kStateType);
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kCurrentStateKey);
  lua_pushvalue(L, 1);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kCurrentStateKey);
  return 1;
}

// A string as spaced hex pairs ("08 96 01"); an integer as a "#0x" string.
int ToHex(lua_State* L) {
  if (lua_type(L, 1) == LUA_TNUMBER) {
    int isnum = 0;
    lua_Integer i = lua_tointegerx(L, 1, &isnum);
    if (!isnum) return luaL_argerror(L, 1, "number has no integer representation");
    char text[24];
    std::snprintf(text, sizeof text, "#0x%llX", static_cast<unsigned long long>(i));
    lua_pushstring(L, text);
    return 1;
  }
  PushHex(L, ArgData(L, 1));
  return 1;
}

// The inverse of tohex for strings: hex digit pairs, whitespace between them ignored.
int FromHex(lua_State* L) {
  std::string_view s = ArgString(L, 1);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  int high = -1;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    else return luaL_error(L, "pb.fromhex: bad hex digit at offset %d", static_cast<int>(i));
    if (high < 0) {
      high = d;
    } else {
      luaL_addchar(&b, static_cast<char>(high * 16 + d));
      high = -1;
    }
  }
  if (high >= 0) return luaL_error(L, "pb.fromhex: odd number of hex digits");
  luaL_pushresult(&b);
  return 1;
}

}  // namespace

void CheckNotBusy(const State* st, const char* fn) {
  if (st->busy) throw CodecError(std::string(fn) + ": not while an encode or decode is under way (from a hook)");
}

State* NewState(lua_State* L) {
  void* memory = lua_newuserdatauv(L, sizeof(State), kUserValueCount);
  auto* st = new (memory) State();
  if (luaL_newmetatable(L, kStateType)) {
    lua_pushcfunction(L, StateGc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, StateToString);
    lua_setfield(L, -2, "__tostring");
  }
  lua_setmetatable(L, -2);
  int si = lua_gettop(L);
  for (int slot = 1; slot <= kUserValueCount; ++slot) NewUserTable(L, si, slot);
  return st;
}

State* CurrentState(lua_State* L) {
  State* st = PushCurrent(L);
  lua_pop(L, 1);  // the registry keeps it alive
  return st;
}

void DecodeToTable(lua_State* L, int state_index, std::string_view type, std::string_view data) {
  state_index = lua_absindex(L, state_index);
  State* st = ToState(L, state_index);
  const MessageInfo& mi = CheckMessage(st->schema, type, "decode");
  int top = lua_gettop(L);
  DecodeWith(L, st, state_index, mi, data, 0);
  lua_replace(L, top + 1);
  lua_settop(L, top + 1);
}

std::string EncodeTable(lua_State* L, int state_index, std::string_view type, int index) {
  state_index = lua_absindex(L, state_index);
  index = lua_absindex(L, index);
  State* st = ToState(L, state_index);
  const MessageInfo& mi = CheckMessage(st->schema, type, "encode");
  int top = lua_gettop(L);
  BusyState working(st);
  Context ctx = MakeContext(L, st, state_index);
  WireWriter out;
  pb::Encode(ctx, mi, index, &out);
  lua_settop(L, top);
  return std::string(out.View());
}

int OpenPb(lua_State* L) {
  static const luaL_Reg kFunctions[] = {
      {"load", Load},
      {"loadfile", LoadFile},
      {"encode", Encode},
      {"decode", Decode},
      {"clear", Clear},
      {"types", Types},
      {"type", TypeInfo},
      {"fields", Fields},
      {"field", Field},
      {"enum", Enum},
      {"defaults", Defaults},
      {"hook", Hook},
      {"decode_hook", Hook},
      {"encode_hook", EncodeHook},
      {"option", Option},
      {"state", StateFn},
      {"tohex", ToHex},
      {"fromhex", FromHex},
      {"pack", Pack},
      {"unpack", Unpack},
      {"typefmt", TypeFmt},
      {nullptr, nullptr},
  };
  luaL_newlib(L, kFunctions);
  if (luaL_loadstring(L, "return {...}") != LUA_OK) return lua_error(L);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kListMakerKey);
  return 1;
}

}  // namespace quen::lua::pb
