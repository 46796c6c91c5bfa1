// The "rapidjson" module: the public interface of the widely used lua-rapidjson module, on
// RapidJSON's SAX reader and writers.
//
// Tables become arrays when their metatable says __jsontype = "array", or when every key is a
// positive integer; otherwise objects, whose non-string keys are left out. Decoded arrays and
// objects carry the module's metatables, so they encode back to what they were.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/lua/modules/builtin_modules_internal.h"
#include "platform/lua/modules/pb_wire.h"

namespace quen::lua::json {

namespace {

// Nesting limit in both directions. Encoding a table that contains itself stops here too.
constexpr int kMaxDepth = 1000;

const char kObjectMetaKey = 0;
const char kArrayMetaKey = 0;

struct EncodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The null placeholder is this function; light C functions compare equal by address.
int Null(lua_State* L) {
  lua_pushcfunction(L, Null);
  return 1;
}

bool IsNull(lua_State* L, int index) { return lua_tocfunction(L, index) == Null; }

struct EncodeOptions {
  bool pretty = false;
  bool sort_keys = false;
  bool empty_table_as_array = false;
};

EncodeOptions ReadOptions(lua_State* L, int index) {
  EncodeOptions o;
  if (lua_isnoneornil(L, index)) return o;
  luaL_checktype(L, index, LUA_TTABLE);
  lua_getfield(L, index, "pretty");
  o.pretty = lua_toboolean(L, -1);
  lua_getfield(L, index, "sort_keys");
  o.sort_keys = lua_toboolean(L, -1);
  lua_getfield(L, index, "empty_table_as_array");
  o.empty_table_as_array = lua_toboolean(L, -1);
  lua_pop(L, 3);
  return o;
}

enum class TableKind { Array, Object };

// The meta field __jsontype, when the table has one that names a kind.
bool MetaKind(lua_State* L, int index, TableKind* kind) {
  if (luaL_getmetafield(L, index, "__jsontype") == LUA_TNIL) return false;
  const char* s = lua_tostring(L, -1);
  bool known = s && (std::string_view(s) == "array" || std::string_view(s) == "object");
  if (known) *kind = std::string_view(s) == "array" ? TableKind::Array : TableKind::Object;
  lua_pop(L, 1);
  return known;
}

// Whether every key is a positive integer; `length` gets the largest. Empty tables count as
// arrays only when asked.
bool LooksLikeArray(lua_State* L, int index, bool empty_is_array, lua_Integer* length, lua_Integer* count) {
  *length = 0;
  *count = 0;
  lua_pushnil(L);
  while (lua_next(L, index)) {
    lua_pop(L, 1);
    int isint = 0;
    lua_Integer k = lua_type(L, -1) == LUA_TNUMBER ? lua_tointegerx(L, -1, &isint) : 0;
    if (!isint || k < 1) {
      lua_pop(L, 1);
      return false;
    }
    *length = std::max(*length, k);
    ++*count;
  }
  return *count > 0 || empty_is_array;
}

TableKind KindOf(lua_State* L, int index, bool empty_is_array, lua_Integer* length) {
  TableKind kind;
  lua_Integer count = 0;
  if (MetaKind(L, index, &kind)) {
    *length = kind == TableKind::Array ? static_cast<lua_Integer>(lua_rawlen(L, index)) : 0;
    return kind;
  }
  return LooksLikeArray(L, index, empty_is_array, length, &count) ? TableKind::Array : TableKind::Object;
}

template <class Writer>
class Encoder {
 public:
  Encoder(lua_State* L, Writer& w, const EncodeOptions& o) : L(L), w_(w), o_(o) {}

  void Value(int index, int depth) {
    switch (lua_type(L, index)) {
      case LUA_TNIL: w_.Null(); return;
      case LUA_TBOOLEAN: w_.Bool(lua_toboolean(L, index)); return;
      case LUA_TNUMBER:
        if (lua_isinteger(L, index)) {
          w_.Int64(lua_tointeger(L, index));
        } else {
          double d = lua_tonumber(L, index);
          if (!std::isfinite(d)) throw EncodeError("cannot encode NaN or infinity");
          w_.Double(d);
        }
        return;
      case LUA_TSTRING: {
        size_t len;
        const char* s = lua_tolstring(L, index, &len);
        if (!pb::IsValidUtf8({s, len})) throw EncodeError("invalid UTF-8 in string");
        w_.String(s, static_cast<rapidjson::SizeType>(len));
        return;
      }
      case LUA_TFUNCTION:
        if (IsNull(L, index)) {
          w_.Null();
          return;
        }
        break;
      case LUA_TTABLE: Table(index, depth); return;
      default: break;
    }
    throw EncodeError(std::string("cannot encode a value of type ") + luaL_typename(L, index));
  }

 private:
  void Table(int index, int depth) {
    if (depth >= kMaxDepth) throw EncodeError("nesting deeper than " + std::to_string(kMaxDepth) + " (or a table that contains itself)");
    if (!lua_checkstack(L, 6)) throw EncodeError("Lua stack exhausted");
    index = lua_absindex(L, index);
    lua_Integer length;
    if (KindOf(L, index, o_.empty_table_as_array, &length) == TableKind::Array) {
      // Holes become nulls; a table with a few far-apart keys is not an array to pad.
      if (length > 1024 && length / 4 > static_cast<lua_Integer>(lua_rawlen(L, index)) + 1) {
        lua_Integer count = 0;
        lua_pushnil(L);
        while (lua_next(L, index)) {
          lua_pop(L, 1);
          ++count;
        }
        if (length / 4 > count) throw EncodeError("array too sparse to encode (largest index " + std::to_string(length) + ")");
      }
      w_.StartArray();
      for (lua_Integer i = 1; i <= length; ++i) {
        lua_rawgeti(L, index, i);
        Value(-1, depth + 1);
        lua_pop(L, 1);
      }
      w_.EndArray();
      return;
    }
    w_.StartObject();
    if (o_.sort_keys) {
      std::vector<std::string_view> keys;
      lua_pushnil(L);
      while (lua_next(L, index)) {
        lua_pop(L, 1);
        if (lua_type(L, -1) == LUA_TSTRING) {
          size_t len;
          const char* s = lua_tolstring(L, -1, &len);
          keys.emplace_back(s, len);  // the table keeps the string alive
        }
      }
      std::sort(keys.begin(), keys.end());
      for (std::string_view k : keys) {
        lua_pushlstring(L, k.data(), k.size());
        lua_rawget(L, index);
        Member(k, depth);
        lua_pop(L, 1);
      }
    } else {
      lua_pushnil(L);
      while (lua_next(L, index)) {
        if (lua_type(L, -2) == LUA_TSTRING) {
          size_t len;
          const char* s = lua_tolstring(L, -2, &len);
          Member({s, len}, depth);
        }
        lua_pop(L, 1);
      }
    }
    w_.EndObject();
  }

  void Member(std::string_view key, int depth) {
    if (!pb::IsValidUtf8(key)) throw EncodeError("invalid UTF-8 in key");
    w_.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
    Value(-1, depth + 1);
  }

  lua_State* L;
  Writer& w_;
  const EncodeOptions& o_;
};

// Strings are checked for UTF-8 here rather than by the writers' validation flag, which this
// RapidJSON's PrettyWriter does not pass on to its base.
using StrictWriter = rapidjson::Writer<rapidjson::StringBuffer>;
using StrictPrettyWriter = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// Encodes the value at `index` into `out`; throws EncodeError.
void EncodeTo(lua_State* L, int index, const EncodeOptions& o, rapidjson::StringBuffer& out) {
  index = lua_absindex(L, index);
  if (o.pretty) {
    StrictPrettyWriter w(out);
    Encoder<StrictPrettyWriter>(L, w, o).Value(index, 0);
  } else {
    StrictWriter w(out);
    Encoder<StrictWriter>(L, w, o).Value(index, 0);
  }
}

// Builds Lua values straight from the reader's events. The Lua stack holds the open containers
// (and an object's pending key); `frames_` says which is which.
class Builder {
 public:
  explicit Builder(lua_State* L) : L(L) {}

  bool Null() { return Add([this] { lua_pushcfunction(L, json::Null); }); }
  bool Bool(bool b) { return Add([&] { lua_pushboolean(L, b); }); }
  bool Int(int i) { return Add([&] { lua_pushinteger(L, i); }); }
  bool Uint(unsigned u) { return Add([&] { lua_pushinteger(L, u); }); }
  bool Int64(int64_t i) { return Add([&] { lua_pushinteger(L, i); }); }
  bool Uint64(uint64_t u) {
    return Add([&] {
      if (u <= static_cast<uint64_t>(INT64_MAX)) lua_pushinteger(L, static_cast<lua_Integer>(u));
      else lua_pushnumber(L, static_cast<double>(u));
    });
  }
  bool Double(double d) { return Add([&] { lua_pushnumber(L, d); }); }
  // Numbers come as their text and are converted here with the standard library's correctly
  // rounded conversions (RapidJSON's full-precision path has undefined behaviour on some
  // inputs, such as 0e40). Integers that fit 64 bits stay integers.
  bool RawNumber(const char* s, rapidjson::SizeType len, bool) {
    const char* end = s + len;
    bool integral = std::find_if(s, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end;
    if (integral) {
      int64_t i;
      auto [p, ec] = std::from_chars(s, end, i);
      if (ec == std::errc() && p == end) return Add([&] { lua_pushinteger(L, i); });
    }
    double d;
    auto [p, ec] = std::from_chars(s, end, d);
    if (ec == std::errc::result_out_of_range) {
      // Past the smallest double the value is zero; past the largest it cannot be held.
      bool tiny = std::search(s, end, "e-", "e-" + 2) != end || std::search(s, end, "E-", "E-" + 2) != end;
      if (!tiny) {
        number_too_big_ = true;
        return false;
      }
      d = s[0] == '-' ? -0.0 : 0.0;
    } else if (ec != std::errc() || p != end) {
      return false;
    }
    return Add([&] { lua_pushnumber(L, d); });
  }
  // The text was checked before parsing, but escapes can still spell a lone surrogate, which
  // this RapidJSON lets through; such a string would be no UTF-8 at all.
  bool String(const char* s, rapidjson::SizeType len, bool) {
    if (!Checked(s, len)) return false;
    return Add([&] { lua_pushlstring(L, s, len); });
  }
  bool Key(const char* s, rapidjson::SizeType len, bool) {
    if (!Checked(s, len)) return false;
    lua_pushlstring(L, s, len);
    return true;
  }
  bool StartObject() { return Open(false); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(true); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  bool TooDeep() const { return too_deep_; }
  bool BadEscape() const { return bad_escape_; }
  bool NumberTooBig() const { return number_too_big_; }

 private:
  struct Frame {
    bool array;
    lua_Integer next;
  };

  template <class Push>
  bool Add(Push push) {
    if (!lua_checkstack(L, 3)) return false;
    push();
    return Placed();
  }

  // Moves the value on top into its container (or leaves it as the result).
  bool Placed() {
    if (frames_.empty()) return true;
    Frame& f = frames_.back();
    if (f.array) lua_rawseti(L, -2, f.next++);
    else lua_rawset(L, -3);
    return true;
  }

  bool Open(bool array) {
    if (frames_.size() >= static_cast<size_t>(kMaxDepth)) {
      too_deep_ = true;
      return false;
    }
    if (!lua_checkstack(L, 4)) return false;
    lua_newtable(L);
    lua_rawgetp(L, LUA_REGISTRYINDEX, array ? &kArrayMetaKey : &kObjectMetaKey);
    lua_setmetatable(L, -2);
    frames_.push_back({array, 1});
    return true;
  }

  bool Close() {
    frames_.pop_back();
    return Placed();
  }

  bool Checked(const char* s, size_t len) {
    if (pb::IsValidUtf8({s, len})) return true;
    bad_escape_ = true;
    return false;
  }

  lua_State* L;
  std::vector<Frame> frames_;
  bool too_deep_ = false;
  bool bad_escape_ = false;
  bool number_too_big_ = false;
};

// Decodes `text`; pushes the value, or nil and a message.
int DecodeText(lua_State* L, std::string_view text) {
  int top = lua_gettop(L);
  std::string error;
  // The encoding is checked up front rather than by the reader's validation flag: this RapidJSON
  // does pointer arithmetic on an empty stack when that check fails inside a string.
  if (size_t bad = pb::InvalidUtf8At(text); bad != std::string_view::npos) {
    error = "Invalid UTF-8 encoding. (at offset " + std::to_string(bad) + ")";
  } else {
    Builder builder(L);
    rapidjson::Reader reader;
    rapidjson::MemoryStream in(text.data(), text.size());
    constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
    rapidjson::ParseResult r = reader.Parse<kFlags>(in, builder);
    if (!r) {
      if (builder.TooDeep()) error = "nesting deeper than " + std::to_string(kMaxDepth);
      else if (builder.BadEscape()) error = "Invalid \\u escape: a lone surrogate.";
      else if (builder.NumberTooBig()) error = rapidjson::GetParseError_En(rapidjson::kParseErrorNumberTooBig);
      else error = rapidjson::GetParseError_En(r.Code());
      error += " (at offset " + std::to_string(r.Offset()) + ")";
    }
  }
  if (!error.empty()) {
    lua_settop(L, top);
    lua_pushnil(L);
    lua_pushlstring(L, error.data(), error.size());
    return 2;
  }
  return 1;
}

bool ReadWholeFile(const char* path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Runs `body`; a C++ exception becomes nil (or false) plus its message, the way the module
// reports encoding failures.
template <class F>
int Reported(lua_State* L, bool as_false, F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    if (as_false) lua_pushboolean(L, 0);
    else lua_pushnil(L);
    lua_pushstring(L, e.what());
  }
  return 2;
}

int Encode(lua_State* L) {
  luaL_checkany(L, 1);
  EncodeOptions o = ReadOptions(L, 2);
  lua_settop(L, 1);
  return Reported(L, false, [&] {
    rapidjson::StringBuffer out;
    EncodeTo(L, 1, o, out);
    lua_pushlstring(L, out.GetString(), out.GetSize());
    return 1;
  });
}

int Decode(lua_State* L) {
  size_t len;
  const char* s = luaL_checklstring(L, 1, &len);
  return Reported(L, false, [&] { return DecodeText(L, {s, len}); });
}

int Load(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  return Reported(L, false, [&] {
    std::string text;
    if (!ReadWholeFile(path, &text)) throw std::runtime_error(std::string("cannot read ") + path);
    return DecodeText(L, text);
  });
}

int Dump(lua_State* L) {
  luaL_checkany(L, 1);
  const char* path = luaL_checkstring(L, 2);
  EncodeOptions o = ReadOptions(L, 3);
  lua_settop(L, 1);
  return Reported(L, true, [&] {
    rapidjson::StringBuffer out;
    EncodeTo(L, 1, o, out);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) throw std::runtime_error(std::string("cannot open ") + path + " for writing");
    file.write(out.GetString(), static_cast<std::streamsize>(out.GetSize()));
    file.close();
    if (!file) throw std::runtime_error(std::string("cannot write ") + path);
    lua_pushboolean(L, 1);
    return 1;
  });
}

// object([t]) / array([t]): marks a table (a new one when none is given) with the kind.
int Mark(lua_State* L, const char* kind, const void* meta_key) {
  if (lua_isnoneornil(L, 1)) {
    lua_settop(L, 0);
    lua_newtable(L);
  } else {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 1);
  }
  if (lua_getmetatable(L, 1)) {
    lua_pushstring(L, kind);
    lua_setfield(L, -2, "__jsontype");
    lua_pop(L, 1);
  } else {
    lua_rawgetp(L, LUA_REGISTRYINDEX, meta_key);
    lua_setmetatable(L, 1);
  }
  return 1;
}

int Object(lua_State* L) { return Mark(L, "object", &kObjectMetaKey); }
int Array(lua_State* L) { return Mark(L, "array", &kArrayMetaKey); }

// How encode would write the value: as an object, or as an array.
int IsKind(lua_State* L, TableKind want) {
  if (lua_type(L, 1) != LUA_TTABLE) {
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_Integer length;
  lua_pushboolean(L, KindOf(L, 1, false, &length) == want);
  return 1;
}

int IsObject(lua_State* L) { return IsKind(L, TableKind::Object); }
int IsArray(lua_State* L) { return IsKind(L, TableKind::Array); }

void NewKindMeta(lua_State* L, const char* kind, const void* key) {
  lua_createtable(L, 0, 1);
  lua_pushstring(L, kind);
  lua_setfield(L, -2, "__jsontype");
  lua_rawsetp(L, LUA_REGISTRYINDEX, key);
}

}  // namespace

int OpenRapidjson(lua_State* L) {
  // The metatables are made once per Lua state, so decoded tables of every require share them.
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kObjectMetaKey);
  bool have = lua_istable(L, -1);
  lua_pop(L, 1);
  if (!have) {
    NewKindMeta(L, "object", &kObjectMetaKey);
    NewKindMeta(L, "array", &kArrayMetaKey);
  }
  static const luaL_Reg kFunctions[] = {
      {"encode", Encode}, {"decode", Decode},     {"load", Load},       {"dump", Dump},
      {"object", Object}, {"array", Array},       {"isobject", IsObject}, {"isarray", IsArray},
      {nullptr, nullptr},
  };
  luaL_newlib(L, kFunctions);
  lua_pushcfunction(L, Null);
  lua_setfield(L, -2, "null");
  lua_pushliteral(L, "rapidjson");
  lua_setfield(L, -2, "_NAME");
  lua_pushliteral(L, RAPIDJSON_VERSION_STRING);
  lua_setfield(L, -2, "_VERSION");
  return 1;
}

}  // namespace quen::lua::json
