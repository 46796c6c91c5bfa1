#include "platform/lua/common/stack_guard.h"
#include "platform/lua/modules/pb_codec.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace quen::lua::pb {

const char kListMakerKey = 0;

namespace {

using FD = gpb::FieldDescriptor;

std::string FieldName(const FieldInfo& f) { return "'" + f.descriptor->full_name() + "'"; }

[[noreturn]] void Fail(const FieldInfo& f, const std::string& what) {
  throw CodecError(what + " for field " + FieldName(f));
}

// The public module's wording: "string expected for field 'key', got number".
[[noreturn]] void BadType(lua_State* L, const FieldInfo& f, int index, const char* expected) {
  throw CodecError(std::string(expected) + " expected for field '" + f.descriptor->name() + "', got " + luaL_typename(L, index));
}

const char* WireName(int wire) {
  switch (wire) {
    case kWireVarint: return "varint";
    case kWireFixed64: return "fixed64";
    case kWireLength: return "bytes";
    case kWireStartGroup: return "group start";
    case kWireEndGroup: return "group end";
    case kWireFixed32: return "fixed32";
    default: return "an invalid wire type";
  }
}

[[noreturn]] void Mismatch(const FieldInfo& f, int wire, size_t at) {
  throw CodecError("type mismatch for field '" + f.descriptor->full_name() + "' at offset " + std::to_string(at) + ": " +
                   WireName(f.wire_type) + " expected for type " + f.descriptor->type_name() + ", got " + WireName(wire));
}

bool Is64(FD::Type t) {
  switch (t) {
    case FD::TYPE_INT64: case FD::TYPE_UINT64: case FD::TYPE_SINT64: case FD::TYPE_FIXED64:
    case FD::TYPE_SFIXED64: return true;
    default: return false;
  }
}

}  // namespace

bool ToBits(lua_State* L, int index, uint64_t* out) {
  QUEN_LUA_BALANCE(L, 0);
  // Integers, integral floats and numeric strings all convert here: the common case, one call.
  int isnum = 0;
  lua_Integer direct = lua_tointegerx(L, index, &isnum);
  if (isnum) {
    *out = static_cast<uint64_t>(direct);
    return true;
  }
  if (lua_type(L, index) == LUA_TNUMBER) {
    // Floats past the signed range but inside the unsigned one still fit a uint64.
    double d = lua_tonumber(L, index);
    if (d >= 0 && d < 18446744073709551616.0 && std::floor(d) == d) {
      *out = static_cast<uint64_t>(d);
      return true;
    }
    return false;
  }
  if (lua_type(L, index) != LUA_TSTRING) return false;
  size_t len;
  const char* s = lua_tolstring(L, index, &len);
  if (len > 0 && s[0] == '#') return ParseHashInteger({s, len}, out);
  lua_Integer i;
  if (lua_stringtonumber(L, s) == len + 1) {
    i = lua_tointegerx(L, -1, &isnum);
    lua_pop(L, 1);
    if (isnum) {
      *out = static_cast<uint64_t>(i);
      return true;
    }
  }
  return false;
}

namespace {

uint64_t CheckInteger(lua_State* L, const FieldInfo& f, int index, FD::Type type) {
  uint64_t bits;
  if (!ToBits(L, index, &bits)) BadType(L, f, index, "integer");
  if (!Is64(type)) {
    // 32-bit fields take either reading of 32 bits: -1 and 0xFFFFFFFF are the same value.
    int64_t v = static_cast<int64_t>(bits);
    if (v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX)) Fail(f, "integer " + std::to_string(v) + " out of 32-bit range");
  }
  return bits;
}

double CheckNumber(lua_State* L, const FieldInfo& f, int index) {
  int isnum = 0;
  double d = lua_tonumberx(L, index, &isnum);
  if (!isnum) BadType(L, f, index, "number");
  return d;
}

bool CheckBool(lua_State* L, const FieldInfo& f, int index) {
  switch (lua_type(L, index)) {
    case LUA_TBOOLEAN: return lua_toboolean(L, index);
    case LUA_TNUMBER: return lua_tonumber(L, index) != 0;
    default: BadType(L, f, index, "boolean");
  }
}

std::string_view CheckString(lua_State* L, const FieldInfo& f, int index) {
  int t = lua_type(L, index);
  if (t != LUA_TSTRING && t != LUA_TNUMBER) BadType(L, f, index, "string");
  size_t len;
  const char* s = lua_tolstring(L, index, &len);
  std::string_view v(s, len);
  if (f.check_utf8 && !IsValidUtf8(v)) Fail(f, "invalid UTF-8 in string");
  return v;
}

int32_t CheckEnum(lua_State* L, const FieldInfo& f, int index) {
  const EnumInfo& e = *f.enum_info;
  if (lua_type(L, index) == LUA_TSTRING) {
    size_t len;
    const char* s = lua_tolstring(L, index, &len);
    if (len == 0 || s[0] != '#') {
      auto it = e.by_name.find(std::string_view(s, len));
      if (it != e.by_name.end()) return it->second;
      int isnum = 0;
      lua_Integer n = lua_tointegerx(L, index, &isnum);
      if (!isnum) Fail(f, "unknown name \"" + std::string(s, len).substr(0, 64) + "\" of enum '" + e.descriptor->full_name() + "'");
      return static_cast<int32_t>(n);
    }
  }
  uint64_t bits;
  if (!ToBits(L, index, &bits)) BadType(L, f, index, "enum name or number");
  int64_t v = static_cast<int64_t>(bits);
  if (v < INT32_MIN || v > INT32_MAX) Fail(f, "enum value " + std::to_string(v) + " out of range");
  return static_cast<int32_t>(v);
}

class Encoder {
 public:
  Encoder(const Context& ctx, WireWriter* out) : ctx_(ctx), L(ctx.L), out_(out) {}

  void Message(const MessageInfo& mi, int t, int depth) {
    if (depth > kMaxMessageDepth) throw CodecError("message nesting deeper than " + std::to_string(kMaxMessageDepth) + " in '" + mi.full_name + "'");
    if (!lua_checkstack(L, 8)) throw CodecError("Lua stack exhausted encoding '" + mi.full_name + "'");
    bool hooked = ctx_.options->encode_hooks && CallEncodeHook(mi.name_ref, t);
    if (hooked) t = lua_gettop(L);
    if (lua_type(L, t) != LUA_TTABLE) throw CodecError("table expected for message '" + mi.full_name + "', got " + luaL_typename(L, t));
    // The field's value always lands just above what is on the stack now.
    int v = lua_gettop(L) + 1;
    bool skip_defaults = !ctx_.options->encode_default_values;
    for (const FieldInfo& f : mi.fields) {
      ctx_.PushName(f.name_ref);
      int vt = lua_rawget(L, t);
      bool skip_default = f.implicit_presence && skip_defaults && f.oneof_ref == 0;
      if (vt == LUA_TNUMBER && f.plain_integer) {
        // The usual field: an integer that goes on the wire as it is.
        int isnum = 0;
        lua_Integer x = lua_tointegerx(L, v, &isnum);
        if (isnum && (f.wide || (x >= INT32_MIN && x <= INT32_MAX))) {
          if (x != 0 || !skip_default) {
            out_->Tag(f.number, kWireVarint);
            out_->Varint(static_cast<uint64_t>(x));
          }
        } else {
          Value(f, f.type, v, depth, skip_default, f.number);
        }
      } else if (vt != LUA_TNIL) {
        if (f.is_map) Map(f, v, depth);
        else if (f.repeated) Repeated(f, v, depth);
        else Value(f, f.type, v, depth, skip_default, f.number);
      }
      lua_pop(L, 1);
    }
    if (hooked) lua_pop(L, 1);
  }

 private:
  // Calls the type's encode hook with the value at `t`; a non-nil result is left on the stack
  // and replaces the value. False when there is no hook or it returned nothing.
  bool CallEncodeHook(int name_ref, int t) {
    if (lua_rawgeti(L, ctx_.enc_hooks, name_ref) != LUA_TFUNCTION) {
      lua_pop(L, 1);
      return false;
    }
    lua_pushvalue(L, t);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
      std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "error object is not a string";
      lua_pop(L, 1);
      throw CodecError("encode hook failed: " + message);
    }
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      return false;
    }
    return true;
  }

  // A scalar as it goes on the wire: its bits and the wire type that carries them.
  struct WireScalar {
    uint64_t bits;
    int wire;
  };

  WireScalar Scalar(const FieldInfo& f, FD::Type type, int v) {
    auto fixed32 = [](uint32_t b) { return WireScalar{b, kWireFixed32}; };
    switch (type) {
      case FD::TYPE_INT32:
        return {static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(CheckInteger(L, f, v, type)))), kWireVarint};
      case FD::TYPE_UINT32: return {CheckInteger(L, f, v, type) & 0xFFFFFFFFu, kWireVarint};
      case FD::TYPE_INT64: case FD::TYPE_UINT64: return {CheckInteger(L, f, v, type), kWireVarint};
      case FD::TYPE_SINT32: return {ZigZag(static_cast<int32_t>(CheckInteger(L, f, v, type))), kWireVarint};
      case FD::TYPE_SINT64: return {ZigZag(static_cast<int64_t>(CheckInteger(L, f, v, type))), kWireVarint};
      case FD::TYPE_FIXED32: case FD::TYPE_SFIXED32: return fixed32(static_cast<uint32_t>(CheckInteger(L, f, v, type)));
      case FD::TYPE_FIXED64: case FD::TYPE_SFIXED64: return {CheckInteger(L, f, v, type), kWireFixed64};
      case FD::TYPE_DOUBLE: {
        double d = CheckNumber(L, f, v);
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        return {bits, kWireFixed64};
      }
      case FD::TYPE_FLOAT: {
        float x = static_cast<float>(CheckNumber(L, f, v));
        uint32_t bits;
        std::memcpy(&bits, &x, 4);
        return fixed32(bits);
      }
      case FD::TYPE_BOOL: return {CheckBool(L, f, v) ? 1u : 0u, kWireVarint};
      case FD::TYPE_ENUM: return {static_cast<uint64_t>(static_cast<int64_t>(CheckEnum(L, f, v))), kWireVarint};
      default: Fail(f, "not a scalar type");
    }
  }

  void Write(const WireScalar& s) {
    if (s.wire == kWireVarint) out_->Varint(s.bits);
    else if (s.wire == kWireFixed32) out_->Fixed32(static_cast<uint32_t>(s.bits));
    else out_->Fixed64(s.bits);
  }

  // Writes one value of `type` at stack index `v` under field number `number`. With
  // `skip_default`, a value equal to the type's default (all bits zero) writes nothing.
  void Value(const FieldInfo& f, FD::Type type, int v, int depth, bool skip_default, uint32_t number) {
    switch (type) {
      case FD::TYPE_STRING: case FD::TYPE_BYTES: {
        std::string_view s = CheckString(L, f, v);
        if (skip_default && s.empty()) return;
        out_->Tag(number, kWireLength);
        out_->Bytes(s);
        return;
      }
      case FD::TYPE_MESSAGE: {
        const MessageInfo& sub = ctx_.schema->Message(f.descriptor->message_type());
        if (lua_type(L, v) != LUA_TTABLE && !ctx_.options->encode_hooks) BadType(L, f, v, "table");
        out_->Tag(number, kWireLength);
        size_t mark = out_->BeginLength();
        Message(sub, v, depth + 1);
        out_->EndLength(mark);
        return;
      }
      case FD::TYPE_GROUP: Fail(f, "groups are not supported");
      default: break;
    }
    bool hooked = type == FD::TYPE_ENUM && ctx_.options->encode_hooks && CallEncodeHook(f.enum_info->name_ref, v);
    WireScalar scalar = Scalar(f, type, hooked ? lua_gettop(L) : v);
    if (hooked) lua_pop(L, 1);
    if (skip_default && scalar.bits == 0) return;
    out_->Tag(number, scalar.wire);
    Write(scalar);
  }

  // Packed when the field is; each element otherwise, default values included.
  void Repeated(const FieldInfo& f, int v, int depth) {
    if (lua_type(L, v) != LUA_TTABLE) BadType(L, f, v, "table");
    lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, v));
    if (n == 0) return;
    if (f.packed) {
      out_->Tag(f.number, kWireLength);
      size_t mark = out_->BeginLength();
      // Elements are fetched in batches so that one settop clears a whole batch.
      constexpr int kBatch = 16;
      if (!lua_checkstack(L, kBatch)) throw CodecError("Lua stack exhausted encoding " + FieldName(f));
      int base = lua_gettop(L);
      bool plain_varint = f.type == FD::TYPE_INT64 || f.type == FD::TYPE_UINT64;
      for (lua_Integer first = 1; first <= n; first += kBatch) {
        int count = static_cast<int>(std::min<lua_Integer>(kBatch, n - first + 1));
        for (int k = 0; k < count; ++k) lua_rawgeti(L, v, first + k);
        if (plain_varint) out_->Reserve(10 * kBatch);
        for (int k = 1; k <= count; ++k) {
          int isnum = 0;
          lua_Integer x = plain_varint ? lua_tointegerx(L, base + k, &isnum) : 0;
          if (isnum) {
            out_->VarintReserved(static_cast<uint64_t>(x));
          } else {
            Write(Scalar(f, f.type, base + k));
            if (plain_varint) out_->Reserve(10 * kBatch);
          }
        }
        lua_settop(L, base);
      }
      out_->EndLength(mark);
      return;
    }
    for (lua_Integer i = 1; i <= n; ++i) {
      if (lua_rawgeti(L, v, i) != LUA_TNIL) Value(f, f.type, lua_gettop(L), depth, false, f.number);
      lua_pop(L, 1);
    }
  }

  // Each pair as an entry message {1: key, 2: value}; both are always written.
  void Map(const FieldInfo& f, int v, int depth) {
    if (lua_type(L, v) != LUA_TTABLE) BadType(L, f, v, "table");
    const MessageInfo& entry = ctx_.schema->Message(f.message_type);
    const FieldInfo& key = entry.fields[0];
    const FieldInfo& value = entry.fields[1];
    lua_pushnil(L);
    while (lua_next(L, v)) {
      // Copies, so that converting a number key to a string leaves lua_next's key alone.
      lua_pushvalue(L, -2);
      lua_pushvalue(L, -2);
      int k = lua_gettop(L) - 1;
      // Keys are not converted: a number where a string key belongs is an error.
      if ((key.type == FD::TYPE_STRING || key.type == FD::TYPE_BYTES) && lua_type(L, k) != LUA_TSTRING) BadType(L, key, k, "string");
      out_->Tag(f.number, kWireLength);
      size_t mark = out_->BeginLength();
      Value(key, key.type, k, depth, false, 1);
      Value(value, value.type, k + 1, depth, false, 2);
      out_->EndLength(mark);
      lua_pop(L, 3);
    }
  }

  const Context& ctx_;
  lua_State* L;
  WireWriter* out_;
};

}  // namespace

void PushDefaultValue(const Context& ctx, const FieldInfo& f, bool proto3);

namespace {

class Decoder {
 public:
  explicit Decoder(const Context& ctx) : ctx_(ctx), L(ctx.L) {}

  // Decodes into the table at the top of the stack; leaves the result there.
  void Message(const MessageInfo& mi, WireReader in, int depth, bool fresh) {
    if (depth > kMaxMessageDepth) throw CodecError("message nesting deeper than " + std::to_string(kMaxMessageDepth) + " in '" + mi.full_name + "'");
    if (!lua_checkstack(L, 10)) throw CodecError("Lua stack exhausted decoding '" + mi.full_name + "'");
    int t = lua_gettop(L);
    path_[depth] = &mi;
    // Defaults written straight from the descriptors need to know which fields came in.
    bool direct = DirectDefaults(mi);
    uint64_t seen = 0;  // bit i: fields[i] came in
    bool plain_int64 = ctx_.options->int64 == Int64Mode::Number;
    if (!direct) ApplyDefaults(mi, t, fresh);
    while (!in.AtEnd()) {
      size_t at = in.Offset();
      uint64_t tag;
      if (!in.Varint(&tag) || tag > UINT32_MAX) throw CodecError("truncated or overlong tag in '" + mi.full_name + "' at offset " + std::to_string(at));
      uint32_t number = static_cast<uint32_t>(tag >> 3);
      int wire = static_cast<int>(tag & 7);
      if (number == 0) throw CodecError("invalid field number 0 in '" + mi.full_name + "' at offset " + std::to_string(at));
      const FieldInfo* f = mi.Find(number);
      if (f && f->plain_integer && wire == kWireVarint && f->oneof_ref == 0 && (!f->wide || plain_int64)) {
        // The usual field, inline: a varint that becomes a Lua integer as it stands.
        uint64_t x;
        if (!in.Varint(&x)) Fail(*f, "truncated or overlong varint");
        ctx_.PushName(f->name_ref);
        lua_pushinteger(L, f->wide ? static_cast<lua_Integer>(x) : static_cast<int32_t>(x));
        lua_rawset(L, t);
        seen |= uint64_t{1} << (f->index & 63);
      } else if (!f || f->type == FD::TYPE_GROUP) {
        // Unknown fields are skipped, and so are groups, long deprecated, of either kind.
        if (f && wire != kWireStartGroup) Mismatch(*f, wire, at);
        if (!in.Skip(static_cast<uint32_t>(tag))) {
          throw CodecError("malformed unknown field " + std::to_string(number) + " in '" + mi.full_name + "' at offset " + std::to_string(at));
        }
      } else {
        if (f->is_map && wire == kWireLength) {
          MapEntry(*f, in, t, depth);
        } else if (f->packable && wire == kWireLength) {
          Packed(*f, in, t);
        } else if (wire != f->wire_type) {
          Mismatch(*f, wire, at);
        } else if (f->repeated) {
          RepeatedElement(*f, in, t, depth);
        } else {
          Singular(mi, *f, in, t, depth);
        }
        seen |= uint64_t{1} << (f->index & 63);
      }
    }
    if (direct) FillDefaults(mi, t, fresh, seen);
    FillEmpty(mi, t, depth, fresh, seen);
    // The table is on top again: the hook's result takes its place.
    if (ctx_.options->decode_hooks) HookValue(mi.full_name, mi.name_ref);
  }

  // A message with no bytes: its defaults, its default arrays and messages, its hook.
  void Empty(const MessageInfo& mi, int depth) {
    lua_newtable(L);
    Message(mi, WireReader(std::string_view()), depth, true);
  }

 private:
  bool WantsDefaults(const MessageInfo& mi) const {
    switch (ctx_.options->defaults) {
      case DefaultsMode::Auto: return mi.proto3;
      case DefaultsMode::None: return false;
      default: return true;
    }
  }

  // The common case: defaults as the descriptors give them, copied into the fields that did not
  // come in, with no Lua table to walk. Which fields came in is kept in 64 bits, so messages
  // with more fields take the table path.
  bool DirectDefaults(const MessageInfo& mi) const {
    if (mi.map_entry || !WantsDefaults(mi) || ctx_.options->defaults == DefaultsMode::Metatable) return false;
    if (mi.fields.size() > 64) return false;
    return !ctx_.scripted_defaults || ctx_.scripted_defaults->empty() || !ctx_.scripted_defaults->count(mi.name_ref);
  }

  void FillDefaults(const MessageInfo& mi, int t, bool fresh, uint64_t seen) {
    for (int i : mi.defaultable) {
      if ((seen >> i) & 1) continue;
      const FieldInfo& f = mi.fields[static_cast<size_t>(i)];
      ctx_.PushName(f.name_ref);
      if (!fresh) {
        lua_pushvalue(L, -1);
        if (lua_rawget(L, t) != LUA_TNIL) {
          lua_pop(L, 2);
          continue;
        }
        lua_pop(L, 1);
      }
      PushDefaultValue(ctx_, f, mi.proto3);
      lua_rawset(L, t);
    }
  }

  // Defaults go in first and decoded fields overwrite them; in a table that already holds
  // values (a merge, or a table the caller gave) they only fill what is missing.
  void ApplyDefaults(const MessageInfo& mi, int t, bool fresh) {
    if (mi.map_entry || !WantsDefaults(mi)) return;
    ctx_.PushDefaults(mi);
    int d = lua_gettop(L);
    if (ctx_.options->defaults == DefaultsMode::Metatable) {
      // The defaults table itself is the metatable, reading missing fields through itself
      // (unless a table a script put in its place says otherwise).
      lua_pushliteral(L, "__index");
      if (lua_rawget(L, d) == LUA_TNIL) {
        lua_pushliteral(L, "__index");
        lua_pushvalue(L, d);
        lua_rawset(L, d);
      }
      lua_pop(L, 1);
      lua_setmetatable(L, t);
      return;
    }
    lua_pushnil(L);
    while (lua_next(L, d)) {  // key, value
      // The table's own __index (left by use_default_metatable) is no field.
      if (lua_rawequal(L, -1, d)) {
        lua_pop(L, 1);
        continue;
      }
      if (!fresh) {
        lua_pushvalue(L, -2);
        bool present = lua_rawget(L, t) != LUA_TNIL;
        lua_pop(L, 1);
        if (present) {
          lua_pop(L, 1);
          continue;
        }
      }
      lua_pushvalue(L, -2);
      lua_insert(L, -2);
      lua_rawset(L, t);
    }
    lua_pop(L, 1);
  }

  // Empty tables for absent lists and maps (decode_default_array, or wherever default values
  // are given) and for absent messages (decode_default_message).
  void FillEmpty(const MessageInfo& mi, int t, int depth, bool fresh, uint64_t seen) {
    bool arrays = !mi.lists.empty() && (ctx_.options->decode_default_array || (!mi.map_entry && WantsDefaults(mi)));
    bool messages = !mi.messages.empty() && ctx_.options->decode_default_message;
    // With 64 fields or fewer, `seen` says what came in; past that, the table is asked.
    bool known = fresh && mi.fields.size() <= 64;
    auto absent = [&](const FieldInfo& f) {
      if (known) return ((seen >> f.index) & 1) == 0;
      ctx_.PushName(f.name_ref);
      bool missing = lua_rawget(L, t) == LUA_TNIL;
      lua_pop(L, 1);
      return missing;
    };
    if (arrays) {
      for (int i : mi.lists) {
        const FieldInfo& f = mi.fields[static_cast<size_t>(i)];
        if (!absent(f)) continue;
        ctx_.PushName(f.name_ref);
        NewList(f, 0);
        lua_rawset(L, t);
      }
    }
    if (messages) {
      for (int i : mi.messages) {
        const FieldInfo& f = mi.fields[static_cast<size_t>(i)];
        const MessageInfo& sub = ctx_.schema->Message(f.message_type);
        // A type that contains itself would have no end of empty messages: none is made for a
        // type already being decoded further up.
        if (OnPath(&sub, depth) || !absent(f)) continue;
        ctx_.PushName(f.name_ref);
        Empty(sub, depth + 1);
        lua_rawset(L, t);
      }
    }
  }

  bool OnPath(const MessageInfo* mi, int depth) const {
    for (int i = 0; i <= depth; ++i) {
      if (path_[i] == mi) return true;
    }
    return false;
  }


  void Singular(const MessageInfo& mi, const FieldInfo& f, WireReader& in, int t, int depth) {
    ctx_.PushName(f.name_ref);
    if (f.type == FD::TYPE_MESSAGE) {
      // A message field seen twice merges into the table already there.
      lua_pushvalue(L, -1);
      bool fresh = lua_rawget(L, t) != LUA_TTABLE;
      if (fresh) {
        lua_pop(L, 1);
        lua_newtable(L);
      }
      SubMessage(f, in, depth, fresh);
    } else {
      PushValue(f, f.type, in);
    }
    lua_rawset(L, t);
    if (f.oneof_ref) {
      for (int i : mi.oneof_members[f.oneof_index]) {
        if (mi.fields[i].number == f.number) continue;
        ctx_.PushName(mi.fields[i].name_ref);
        lua_pushnil(L);
        lua_rawset(L, t);
      }
      ctx_.PushName(f.oneof_ref);
      ctx_.PushName(f.name_ref);
      lua_rawset(L, t);
    }
  }

  void SubMessage(const FieldInfo& f, WireReader& in, int depth, bool fresh) {
    std::string_view bytes;
    if (!in.Bytes(&bytes)) Fail(f, "truncated message");
    Message(ctx_.schema->Message(f.message_type), WireReader(bytes), depth + 1, fresh);
  }

  // Pushes the list table of a repeated field, making it when absent.
  // A new table for a repeated field or a map, with the metatable scripts set for those
  // (pb.defaults("*array") and pb.defaults("*map")).
  void NewList(const FieldInfo& f, int presize) {
    lua_createtable(L, f.is_map ? 0 : presize, 0);
    int meta = f.is_map ? ctx_.map_meta : ctx_.array_meta;
    if (meta) {
      lua_pushvalue(L, meta);
      lua_setmetatable(L, -2);
    }
  }

  int List(const FieldInfo& f, int t, lua_Integer* next, int presize) {
    ctx_.PushName(f.name_ref);
    if (lua_rawget(L, t) != LUA_TTABLE) {
      lua_pop(L, 1);
      NewList(f, presize);
      ctx_.PushName(f.name_ref);
      lua_pushvalue(L, -2);
      lua_rawset(L, t);
      *next = 1;
    } else {
      *next = static_cast<lua_Integer>(lua_rawlen(L, -1)) + 1;
    }
    return lua_gettop(L);
  }

  void RepeatedElement(const FieldInfo& f, WireReader& in, int t, int depth) {
    lua_Integer next;
    int list = List(f, t, &next, 0);
    if (f.type == FD::TYPE_MESSAGE) {
      lua_newtable(L);
      SubMessage(f, in, depth, true);
    } else {
      PushValue(f, f.type, in);
    }
    lua_rawseti(L, list, next);
    lua_pop(L, 1);
  }

  void Packed(const FieldInfo& f, WireReader& in, int t) {
    std::string_view bytes;
    if (!in.Bytes(&bytes)) Fail(f, "truncated packed run");
    int count = 0;
    if (f.wire_type == kWireVarint) {
      count = static_cast<int>(CountVarints(bytes));
    } else {
      count = static_cast<int>(bytes.size() / (f.wire_type == kWireFixed32 ? 4 : 8));
    }
    WireReader run(bytes);
    bool plain = (f.type == FD::TYPE_INT64 || f.type == FD::TYPE_UINT64) && ctx_.options->int64 == Int64Mode::Number;
    if ((plain || f.type == FD::TYPE_INT32) && BulkIntegers(f, run, t, count, plain)) return;
    lua_Integer next;
    int list = List(f, t, &next, count);
    if (plain || f.type == FD::TYPE_INT32) {
      // Integers that need no conversion beyond the varint: the packed lists of the wire messages.
      while (!run.AtEnd()) {
        uint64_t v;
        if (!run.Varint(&v)) Fail(f, "truncated or overlong varint");
        lua_pushinteger(L, plain ? static_cast<lua_Integer>(v) : static_cast<int32_t>(v));
        lua_rawseti(L, list, next++);
      }
    } else {
      while (!run.AtEnd()) {
        PushValue(f, f.type, run);
        lua_rawseti(L, list, next++);
      }
    }
    lua_pop(L, 1);
  }

  // A new list of plain integers is made by Lua's own table constructor (`{...}`, see
  // kListMakerKey): the values go on the stack and the constructor takes them in one sweep,
  // where setting them one by one through the API costs twice as much. False when the field
  // already has a list to append to, or the run is too long for the stack; nothing is done then.
  bool BulkIntegers(const FieldInfo& f, WireReader& run, int t, int count, bool plain) {
    constexpr int kMaxBulk = 8192;
    if (count > kMaxBulk) return false;
    ctx_.PushName(f.name_ref);
    bool present = lua_rawget(L, t) != LUA_TNIL;
    lua_pop(L, 1);
    if (present || !lua_checkstack(L, count + 4)) return false;
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kListMakerKey) != LUA_TFUNCTION) {
      lua_pop(L, 1);
      return false;
    }
    for (int i = 0; i < count; ++i) {
      uint64_t v;
      if (!run.Varint(&v)) Fail(f, "truncated or overlong varint");
      lua_pushinteger(L, plain ? static_cast<lua_Integer>(v) : static_cast<int32_t>(v));
    }
    if (!run.AtEnd()) Fail(f, "truncated or overlong varint");
    lua_call(L, count, 1);
    if (ctx_.array_meta) {
      lua_pushvalue(L, ctx_.array_meta);
      lua_setmetatable(L, -2);
    }
    ctx_.PushName(f.name_ref);
    lua_insert(L, -2);
    lua_rawset(L, t);
    return true;
  }

  void MapEntry(const FieldInfo& f, WireReader& in, int t, int depth) {
    std::string_view bytes;
    if (!in.Bytes(&bytes)) Fail(f, "truncated map entry");
    const MessageInfo& entry = ctx_.schema->Message(f.message_type);
    const FieldInfo& kf = entry.fields[0];
    const FieldInfo& vf = entry.fields[1];
    lua_Integer unused;
    int map = List(f, t, &unused, 0);
    int top = lua_gettop(L);
    bool have_key = false, have_value = false;
    lua_pushnil(L);  // key slot
    lua_pushnil(L);  // value slot
    WireReader e(bytes);
    while (!e.AtEnd()) {
      uint64_t tag;
      if (!e.Varint(&tag) || tag > UINT32_MAX) Fail(f, "truncated map entry tag");
      uint32_t number = static_cast<uint32_t>(tag >> 3);
      int wire = static_cast<int>(tag & 7);
      if (number == 1 && wire == kf.wire_type) {
        PushValue(kf, kf.type, e);
        lua_replace(L, top + 1);
        have_key = true;
      } else if (number == 2 && wire == vf.wire_type) {
        if (vf.type == FD::TYPE_MESSAGE) {
          bool fresh = !have_value || !lua_istable(L, top + 2);
          if (fresh) lua_newtable(L);
          else lua_pushvalue(L, top + 2);
          SubMessage(vf, e, depth, fresh);
        } else {
          PushValue(vf, vf.type, e);
        }
        lua_replace(L, top + 2);
        have_value = true;
      } else if (number == 0 || !e.Skip(static_cast<uint32_t>(tag))) {
        Fail(f, "malformed map entry");
      }
    }
    if (!have_key) {
      PushZero(kf);
      lua_replace(L, top + 1);
    }
    if (!have_value) {
      if (vf.type == FD::TYPE_MESSAGE) Empty(ctx_.schema->Message(vf.message_type), depth + 1);
      else PushZero(vf);
      lua_replace(L, top + 2);
    }
    lua_rawset(L, map);
    lua_pop(L, 1);
  }

  void PushZero(const FieldInfo& f) {
    switch (f.descriptor->cpp_type()) {
      case FD::CPPTYPE_STRING: lua_pushliteral(L, ""); break;
      case FD::CPPTYPE_BOOL: lua_pushboolean(L, 0); break;
      case FD::CPPTYPE_FLOAT: case FD::CPPTYPE_DOUBLE: lua_pushnumber(L, 0); break;
      case FD::CPPTYPE_ENUM: PushEnum(f, 0); break;
      default: lua_pushinteger(L, 0); break;
    }
  }

  void PushEnum(const FieldInfo& f, int32_t value) {
    bool named = false;
    if (!ctx_.options->enum_as_value) {
      auto it = f.enum_info->name_ref_by_value.find(value);
      if (it != f.enum_info->name_ref_by_value.end()) {
        ctx_.PushName(it->second);
        named = true;
      }
    }
    if (!named) lua_pushinteger(L, value);
    if (ctx_.options->decode_hooks) HookValue(f.enum_info->descriptor->full_name(), f.enum_info->name_ref);
  }

  // Replaces the value on top of the stack with what the decode hook of the type makes of it.
  void HookValue(const std::string& type, int name_ref) {
    if (lua_rawgeti(L, ctx_.hooks, name_ref) != LUA_TFUNCTION) {
      lua_pop(L, 1);
      return;
    }
    lua_pushvalue(L, -2);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
      std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "error object is not a string";
      lua_pop(L, 1);
      throw CodecError("decode hook of '" + type + "' failed: " + message);
    }
    if (lua_isnil(L, -1)) lua_pop(L, 1);
    else lua_replace(L, -2);
  }

  void PushValue(const FieldInfo& f, FD::Type type, WireReader& in) {
    uint64_t v;
    uint32_t v32;
    switch (type) {
      case FD::TYPE_INT32:
        if (!in.Varint(&v)) Fail(f, "truncated or overlong varint");
        lua_pushinteger(L, static_cast<int32_t>(v));
        return;
      case FD::TYPE_UINT32:
        if (!in.Varint(&v)) Fail(f, "truncated or overlong varint");
        lua_pushinteger(L, static_cast<uint32_t>(v));
        return;
      case FD::TYPE_SINT32:
        if (!in.Varint(&v)) Fail(f, "truncated or overlong varint");
        lua_pushinteger(L, static_cast<int32_t>(UnZigZag(static_cast<uint32_t>(v))));
        return;
      case FD::TYPE_INT64: case FD::TYPE_UINT64:
        if (!in.Varint(&v)) Fail(f, "truncated or overlong varint");
        PushInt64(L, v, type == FD::TYPE_INT64, ctx_.options->int64);
        return;
      case FD::TYPE_SINT64:
        if (!in.Varint(&v)) Fail(f, "truncated or overlong varint");
        PushInt64(L, static_cast<uint64_t>(UnZigZag(v)), true, ctx_.options->int64);
        return;
      case FD::TYPE_BOOL:
        if (!in.Varint(&v)) Fail(f, "truncated or overlong varint");
        lua_pushboolean(L, v != 0);
        return;
      case FD::TYPE_ENUM:
        if (!in.Varint(&v)) Fail(f, "truncated or overlong varint");
        PushEnum(f, static_cast<int32_t>(v));
        return;
      case FD::TYPE_FIXED32:
        if (!in.Fixed32(&v32)) Fail(f, "truncated fixed32");
        lua_pushinteger(L, v32);
        return;
      case FD::TYPE_SFIXED32:
        if (!in.Fixed32(&v32)) Fail(f, "truncated fixed32");
        lua_pushinteger(L, static_cast<int32_t>(v32));
        return;
      case FD::TYPE_FLOAT: {
        if (!in.Fixed32(&v32)) Fail(f, "truncated float");
        float x;
        std::memcpy(&x, &v32, 4);
        lua_pushnumber(L, x);
        return;
      }
      case FD::TYPE_FIXED64: case FD::TYPE_SFIXED64:
        if (!in.Fixed64(&v)) Fail(f, "truncated fixed64");
        PushInt64(L, v, type == FD::TYPE_SFIXED64, ctx_.options->int64);
        return;
      case FD::TYPE_DOUBLE: {
        if (!in.Fixed64(&v)) Fail(f, "truncated double");
        double d;
        std::memcpy(&d, &v, 8);
        lua_pushnumber(L, d);
        return;
      }
      case FD::TYPE_STRING: case FD::TYPE_BYTES: {
        std::string_view s;
        if (!in.Bytes(&s)) Fail(f, "truncated string");
        if (f.check_utf8 && !IsValidUtf8(s)) Fail(f, "invalid UTF-8 in string");
        lua_pushlstring(L, s.data(), s.size());
        return;
      }
      default: Fail(f, "unsupported type");
    }
  }

  const Context& ctx_;
  lua_State* L;
  // The message types from the top message down to the one being decoded; entry i is at depth i.
  std::array<const MessageInfo*, kMaxMessageDepth + 2> path_;  // filled as the decoder descends
};

}  // namespace

void PushDefaultValue(const Context& ctx, const FieldInfo& f, bool proto3) {
  lua_State* L = ctx.L;
  const FD* fd = f.descriptor;
  switch (fd->cpp_type()) {
    case FD::CPPTYPE_INT32: lua_pushinteger(L, proto3 ? 0 : fd->default_value_int32()); break;
    case FD::CPPTYPE_UINT32: lua_pushinteger(L, proto3 ? 0 : fd->default_value_uint32()); break;
    case FD::CPPTYPE_INT64: PushInt64(L, proto3 ? 0 : static_cast<uint64_t>(fd->default_value_int64()), true, ctx.options->int64); break;
    case FD::CPPTYPE_UINT64: PushInt64(L, proto3 ? 0 : fd->default_value_uint64(), false, ctx.options->int64); break;
    case FD::CPPTYPE_DOUBLE: lua_pushnumber(L, proto3 ? 0 : fd->default_value_double()); break;
    case FD::CPPTYPE_FLOAT: lua_pushnumber(L, proto3 ? 0 : fd->default_value_float()); break;
    case FD::CPPTYPE_BOOL: lua_pushboolean(L, proto3 ? 0 : fd->default_value_bool()); break;
    case FD::CPPTYPE_STRING: {
      const std::string& s = proto3 ? std::string() : fd->default_value_string();
      lua_pushlstring(L, s.data(), s.size());
      break;
    }
    case FD::CPPTYPE_ENUM: {
      const gpb::EnumValueDescriptor* v = fd->default_value_enum();
      if (ctx.options->enum_as_value || !v) lua_pushinteger(L, v ? v->number() : 0);
      else lua_pushlstring(L, v->name().data(), v->name().size());
      break;
    }
    default: lua_pushnil(L); break;
  }
}

bool ParseHashInteger(std::string_view s, uint64_t* out) {
  if (s.empty() || s[0] != '#') return false;
  s.remove_prefix(1);
  bool negative = !s.empty() && s[0] == '-';
  if (negative || (!s.empty() && s[0] == '+')) s.remove_prefix(1);
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  *out = negative ? 0 - v : v;
  return true;
}

void PushInt64(lua_State* L, uint64_t bits, bool is_signed, Int64Mode mode) {
  QUEN_LUA_BALANCE(L, 1);
  int64_t s = static_cast<int64_t>(bits);
  // Values that fit 32 bits stay numbers in every mode.
  bool small = is_signed ? (s >= INT32_MIN && s <= static_cast<int64_t>(UINT32_MAX)) : bits <= UINT32_MAX;
  if (mode == Int64Mode::Number || small) {
    lua_pushinteger(L, static_cast<lua_Integer>(bits));
    return;
  }
  char text[32];
  bool negative = is_signed && s < 0;
  uint64_t magnitude = negative ? 0 - bits : bits;
  if (mode == Int64Mode::String) std::snprintf(text, sizeof text, "#%s%" PRIu64, negative ? "-" : "", magnitude);
  else std::snprintf(text, sizeof text, "#%s0x%" PRIX64, negative ? "-" : "", magnitude);
  lua_pushstring(L, text);
}

bool SetOption(Options* o, std::string_view name) {
  if (name == "enum_as_name") o->enum_as_value = false;
  else if (name == "enum_as_value") o->enum_as_value = true;
  else if (name == "int64_as_number") o->int64 = Int64Mode::Number;
  else if (name == "int64_as_string") o->int64 = Int64Mode::String;
  else if (name == "int64_as_hexstring") o->int64 = Int64Mode::HexString;
  else if (name == "auto_default_values") o->defaults = DefaultsMode::Auto;
  else if (name == "no_default_values") o->defaults = DefaultsMode::None;
  else if (name == "use_default_values") o->defaults = DefaultsMode::Copy;
  else if (name == "use_default_metatable") o->defaults = DefaultsMode::Metatable;
  else if (name == "enable_hooks") o->decode_hooks = true;
  else if (name == "disable_hooks") o->decode_hooks = false;
  else if (name == "enable_enchooks") o->encode_hooks = true;
  else if (name == "disable_enchooks") o->encode_hooks = false;
  else if (name == "encode_default_values") o->encode_default_values = true;
  else if (name == "no_encode_default_values") o->encode_default_values = false;
  else if (name == "decode_default_array") o->decode_default_array = true;
  else if (name == "no_decode_default_array") o->decode_default_array = false;
  else if (name == "decode_default_message") o->decode_default_message = true;
  else if (name == "no_decode_default_message") o->decode_default_message = false;
  else if (name == "encode_order") o->encode_order = true;
  else if (name == "no_encode_order") o->encode_order = false;
  else return false;
  return true;
}

void Context::SyncNames() const {
  const auto& all = schema->Names();
  for (size_t i = schema->names_pushed; i < all.size(); ++i) {
    lua_pushlstring(L, all[i].data(), all[i].size());
    lua_rawseti(L, names, static_cast<lua_Integer>(i + 1));
  }
  schema->names_pushed = all.size();
}

void Context::PushDefaults(const MessageInfo& mi) const {
  QUEN_LUA_BALANCE(L, 1);
  if (lua_rawgeti(L, defaults, mi.name_ref) == LUA_TTABLE) return;
  lua_pop(L, 1);
  lua_createtable(L, 0, static_cast<int>(mi.fields.size()));
  int t = lua_gettop(L);
  for (int i : mi.defaultable) {
    const FieldInfo& f = mi.fields[static_cast<size_t>(i)];
    PushName(f.name_ref);
    PushDefaultValue(*this, f, mi.proto3);
    lua_rawset(L, t);
  }
  lua_pushvalue(L, t);
  lua_rawseti(L, defaults, mi.name_ref);
}

void Encode(const Context& ctx, const MessageInfo& mi, int index, WireWriter* out) {
  QUEN_LUA_BALANCE(ctx.L, 0);
  Encoder(ctx, out).Message(mi, lua_absindex(ctx.L, index), 0);
}

void Decode(const Context& ctx, const MessageInfo& mi, std::string_view data, bool fresh) {
  Decoder(ctx).Message(mi, WireReader(data), 0, fresh);
}

size_t InvalidUtf8At(std::string_view s) {
  const auto* begin = reinterpret_cast<const uint8_t*>(s.data());
  const auto* p = begin;
  const auto* end = p + s.size();
  while (p < end) {
    // Eight ASCII bytes at a time: the usual content of names and messages.
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p >= end) break;
    uint8_t c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int n;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07;
    else return static_cast<size_t>(p - begin);
    if (end - p <= n) return static_cast<size_t>(p - begin);
    for (int i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return static_cast<size_t>(p - begin);
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return static_cast<size_t>(p - begin);
    p += n + 1;
  }
  return std::string_view::npos;
}

}  // namespace quen::lua::pb
