// The "rapidjson" module: the public interface of the widely used lua-rapidjson module, on
// RapidJSON's reader, writers, documents, JSON Pointers and schema validator.
//
// Tables become arrays when their metatable says __jsontype = "array", or when every key is a
// positive integer; otherwise objects, whose non-string keys are left out. Decoded arrays and
// objects carry the module's metatables, so they encode back to what they were.
#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/pointer.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/schema.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/lua/common/stack_guard.h"
#include "platform/lua/modules/builtin_modules_internal.h"
#include "platform/lua/modules/guarded.h"
#include "platform/lua/modules/pb_wire.h"

namespace quen::lua::json {

namespace {

// Nesting limit in both directions, and the most `max_depth` may ask for.
constexpr int kMaxDepth = 1000;

const char kObjectMetaKey = 0;
const char kArrayMetaKey = 0;
constexpr const char* kDocumentType = "rapidjson.Document";
constexpr const char* kSchemaType = "rapidjson.SchemaDocument";
constexpr const char* kValidatorType = "rapidjson.SchemaValidator";

struct JsonError : std::runtime_error {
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
  int max_depth = kMaxDepth;
};

// Raises on a bad option; called before any C++ object of the call exists.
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
  if (lua_getfield(L, index, "max_depth") != LUA_TNIL) {
    int isnum = 0;
    lua_Integer d = lua_tointegerx(L, -1, &isnum);
    if (!isnum || d < 1) luaL_error(L, "option max_depth: positive integer expected, got %s", luaL_typename(L, -1));
    o.max_depth = static_cast<int>(std::min<lua_Integer>(d, kMaxDepth));
  }
  lua_pop(L, 4);
  return o;
}

enum class TableKind { Array, Object };

// The meta field __jsontype, when the table has one that names a kind.
bool MetaKind(lua_State* L, int index, TableKind* kind) {
  QUEN_LUA_BALANCE(L, 0);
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
  QUEN_LUA_BALANCE(L, 0);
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

// Writes Lua values to `Writer`, which has the calls of RapidJSON's writers.
template <class Writer>
class Encoder {
 public:
  // Pushes the module's two metatables, which most tables to encode (the decoded ones) carry.
  Encoder(lua_State* L, Writer& w, const EncodeOptions& o) : L(L), w_(w), o_(o) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kArrayMetaKey);
    array_meta_ = lua_gettop(L);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kObjectMetaKey);
    object_meta_ = lua_gettop(L);
  }
  ~Encoder() { lua_settop(L, array_meta_ - 1); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  void Value(int index, int depth) {
    switch (lua_type(L, index)) {
      case LUA_TNIL: w_.Null(); return;
      case LUA_TBOOLEAN: w_.Bool(lua_toboolean(L, index)); return;
      case LUA_TNUMBER:
        if (lua_isinteger(L, index)) {
          w_.Int64(lua_tointeger(L, index));
        } else {
          double d = lua_tonumber(L, index);
          if (!std::isfinite(d)) throw JsonError("cannot encode NaN or infinity");
          // An integral float is written as an integer ("1990", not "1990.0").
          if (std::floor(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) w_.Int64(static_cast<int64_t>(d));
          else w_.Double(d);
        }
        return;
      case LUA_TSTRING: {
        size_t len;
        const char* s = lua_tolstring(L, index, &len);
        if (!pb::IsValidUtf8({s, len})) throw JsonError("invalid UTF-8 in string");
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
    throw JsonError(std::string("cannot encode a value of type ") + luaL_typename(L, index));
  }

 private:
  void Table(int index, int depth) {
    index = lua_absindex(L, index);
    // The open tables are few (the nesting depth), so looking through them costs little.
    const void* self = lua_topointer(L, index);
    if (std::find(open_.begin(), open_.end(), self) != open_.end()) throw JsonError("cannot encode a table that contains itself");
    if (depth >= o_.max_depth) throw JsonError("nesting deeper than " + std::to_string(o_.max_depth));
    if (!lua_checkstack(L, 6)) throw JsonError("Lua stack exhausted");
    open_.push_back(self);
    lua_Integer length;
    if (Kind(index, &length) == TableKind::Array) {
      // Holes become nulls; a table with a few far-apart keys is not an array to pad.
      if (length > 1024 && length / 4 > static_cast<lua_Integer>(lua_rawlen(L, index)) + 1) {
        lua_Integer count = 0;
        lua_pushnil(L);
        while (lua_next(L, index)) {
          lua_pop(L, 1);
          ++count;
        }
        if (length / 4 > count) throw JsonError("array too sparse to encode (largest index " + std::to_string(length) + ")");
      }
      w_.StartArray();
      for (lua_Integer i = 1; i <= length; ++i) {
        lua_rawgeti(L, index, i);
        Value(-1, depth + 1);
        lua_pop(L, 1);
      }
      w_.EndArray();
    } else {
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
    open_.pop_back();
  }

  // KindOf, with the module's own metatables recognised without a look-up by name.
  TableKind Kind(int index, lua_Integer* length) {
    if (lua_getmetatable(L, index)) {
      bool array = lua_rawequal(L, -1, array_meta_);
      bool object = !array && lua_rawequal(L, -1, object_meta_);
      lua_pop(L, 1);
      if (array) {
        *length = static_cast<lua_Integer>(lua_rawlen(L, index));
        return TableKind::Array;
      }
      if (object) return TableKind::Object;
    }
    return KindOf(L, index, o_.empty_table_as_array, length);
  }

  void Member(std::string_view key, int depth) {
    if (!pb::IsValidUtf8(key)) throw JsonError("invalid UTF-8 in key");
    w_.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
    Value(-1, depth + 1);
  }

  lua_State* L;
  Writer& w_;
  const EncodeOptions& o_;
  std::vector<const void*> open_;
  int array_meta_ = 0;
  int object_meta_ = 0;
};

// Strings are checked for UTF-8 here rather than by the writers' validation flag, which this
// RapidJSON's PrettyWriter does not pass on to its base.
using StrictWriter = rapidjson::Writer<rapidjson::StringBuffer>;
using StrictPrettyWriter = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// Encodes the value at `index` into `out`; throws JsonError.
void EncodeTo(lua_State* L, int index, const EncodeOptions& o, rapidjson::StringBuffer& out) {
  QUEN_LUA_BALANCE(L, 0);
  index = lua_absindex(L, index);
  if (o.pretty) {
    StrictPrettyWriter w(out);
    Encoder<StrictPrettyWriter>(L, w, o).Value(index, 0);
  } else {
    StrictWriter w(out);
    Encoder<StrictWriter>(L, w, o).Value(index, 0);
  }
}

// The handler said no (a schema validator that found the value invalid).
struct Refused {};

// Feeds a RapidJSON handler (a Document, a SchemaValidator) from Encoder's writer calls, keeping
// the member and element counts those handlers need when a container ends.
template <class Handler>
class Sink {
 public:
  explicit Sink(Handler& h) : h_(h) {}
  void Null() { Value(h_.Null()); }
  void Bool(bool b) { Value(h_.Bool(b)); }
  void Int64(int64_t i) { Value(h_.Int64(i)); }
  void Double(double d) { Value(h_.Double(d)); }
  void String(const char* s, rapidjson::SizeType len) { Value(h_.String(s, len, true)); }
  void Key(const char* s, rapidjson::SizeType len) { Check(h_.Key(s, len, true)); }
  void StartObject() { Open(h_.StartObject()); }
  void StartArray() { Open(h_.StartArray()); }
  void EndObject() { Check(h_.EndObject(Close())); }
  void EndArray() { Check(h_.EndArray(Close())); }

 private:
  static void Check(bool ok) {
    if (!ok) throw Refused{};
  }
  void Value(bool ok) {
    Check(ok);
    if (!counts_.empty()) ++counts_.back();
  }
  void Open(bool ok) {
    Value(ok);
    counts_.push_back(0);
  }
  rapidjson::SizeType Close() {
    rapidjson::SizeType n = counts_.back();
    counts_.pop_back();
    return n;
  }

  Handler& h_;
  std::vector<rapidjson::SizeType> counts_;
};

// Number text to a value: integers that fit 64 bits stay integers; the rest are converted with
// the standard library's correctly rounded conversion (RapidJSON's full-precision path has
// undefined behaviour on some inputs, such as 0e40).
enum class NumberKind { Integer, Float, TooBig, Bad };

NumberKind ParseNumber(const char* s, size_t len, int64_t* i, double* d) {
  const char* end = s + len;
  bool integral = std::find_if(s, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end;
  if (integral) {
    auto [p, ec] = std::from_chars(s, end, *i);
    if (ec == std::errc() && p == end) return NumberKind::Integer;
  }
  auto [p, ec] = std::from_chars(s, end, *d);
  if (ec == std::errc::result_out_of_range) {
    // Past the smallest double the value is zero; past the largest it cannot be held.
    std::string_view text(s, len);
    bool tiny = text.find("e-") != std::string_view::npos || text.find("E-") != std::string_view::npos;
    if (!tiny) return NumberKind::TooBig;
    *d = s[0] == '-' ? -0.0 : 0.0;
    return NumberKind::Float;
  }
  return ec == std::errc() && p == end ? NumberKind::Float : NumberKind::Bad;
}

// Sits between the reader and what builds the values (Lua tables, a Document): numbers come as
// text and are converted here, nesting is limited, and strings are checked after their escapes
// are undone (this RapidJSON lets a lone surrogate escape through, which would be no UTF-8).
template <class Out>
class Checked {
 public:
  explicit Checked(Out& out) : out_(out) {}

  bool Null() { return out_.Null(); }
  bool Bool(bool b) { return out_.Bool(b); }
  bool Int(int i) { return out_.Int64(i); }
  bool Uint(unsigned u) { return out_.Int64(u); }
  bool Int64(int64_t i) { return out_.Int64(i); }
  bool Uint64(uint64_t u) { return out_.Uint64(u); }
  bool Double(double d) { return out_.Double(d); }
  bool RawNumber(const char* s, rapidjson::SizeType len, bool) {
    int64_t i;
    double d;
    switch (ParseNumber(s, len, &i, &d)) {
      case NumberKind::Integer: return out_.Int64(i);
      case NumberKind::Float: return out_.Double(d);
      case NumberKind::TooBig: number_too_big_ = true; return false;
      default: return false;
    }
  }
  bool String(const char* s, rapidjson::SizeType len, bool copy) { return Valid(s, len) && out_.String(s, len, copy); }
  bool Key(const char* s, rapidjson::SizeType len, bool copy) { return Valid(s, len) && out_.Key(s, len, copy); }
  bool StartObject() { return Deeper() && out_.StartObject(); }
  bool EndObject(rapidjson::SizeType n) {
    --depth_;
    return out_.EndObject(n);
  }
  bool StartArray() { return Deeper() && out_.StartArray(); }
  bool EndArray(rapidjson::SizeType n) {
    --depth_;
    return out_.EndArray(n);
  }

  // What stopped the reader, when it was this handler; empty otherwise.
  std::string Why() const {
    if (too_deep_) return "nesting deeper than " + std::to_string(kMaxDepth);
    if (bad_escape_) return "Invalid \\u escape: a lone surrogate.";
    if (number_too_big_) return rapidjson::GetParseError_En(rapidjson::kParseErrorNumberTooBig);
    return {};
  }

 private:
  bool Deeper() {
    if (++depth_ <= kMaxDepth) return true;
    too_deep_ = true;
    return false;
  }
  bool Valid(const char* s, size_t len) {
    if (pb::IsValidUtf8({s, len})) return true;
    bad_escape_ = true;
    return false;
  }

  Out& out_;
  int depth_ = 0;
  bool too_deep_ = false;
  bool bad_escape_ = false;
  bool number_too_big_ = false;
};

// Builds Lua values from handler calls. The Lua stack holds the open containers (and an
// object's pending key); `frames_` says which is which.
class Builder {
 public:
  // Pushes the metatables decoded arrays and objects get.
  explicit Builder(lua_State* L) : L(L) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kArrayMetaKey);
    array_meta_ = lua_gettop(L);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kObjectMetaKey);
    object_meta_ = lua_gettop(L);
  }

  bool Null() { return Add([this] { lua_pushcfunction(L, json::Null); }); }
  bool Bool(bool b) { return Add([&] { lua_pushboolean(L, b); }); }
  bool Int(int i) { return Int64(i); }
  bool Uint(unsigned u) { return Int64(u); }
  bool Int64(int64_t i) { return Add([&] { lua_pushinteger(L, i); }); }
  bool Uint64(uint64_t u) {
    return Add([&] {
      if (u <= static_cast<uint64_t>(INT64_MAX)) lua_pushinteger(L, static_cast<lua_Integer>(u));
      else lua_pushnumber(L, static_cast<double>(u));
    });
  }
  bool Double(double d) { return Add([&] { lua_pushnumber(L, d); }); }
  bool String(const char* s, rapidjson::SizeType len, bool) {
    return Add([&] { lua_pushlstring(L, s, len); });
  }
  bool Key(const char* s, rapidjson::SizeType len, bool) {
    lua_pushlstring(L, s, len);
    return true;
  }
  bool StartObject() { return Open(false); }
  bool EndObject(rapidjson::SizeType n) { return Close(n); }
  bool StartArray() { return Open(true); }
  bool EndArray(rapidjson::SizeType n) { return Close(n); }

  // Once the value is complete: leaves it alone on the stack where the builder began.
  void Done() {
    lua_replace(L, array_meta_);
    lua_settop(L, array_meta_);
  }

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

  // A table is made the size of the last one closed at the same depth: the arrays and objects
  // of a JSON document mostly come in runs of the same shape, and growing a table step by step
  // costs more than the rest of its filling. (Capped, so that one large sibling cannot make
  // every small one large.)
  bool Open(bool array) {
    if (!lua_checkstack(L, 4)) return false;
    size_t depth = frames_.size();
    int hint = depth < last_size_.size() ? static_cast<int>(std::min<rapidjson::SizeType>(last_size_[depth], 256)) : 0;
    lua_createtable(L, array ? hint : 0, array ? 0 : hint);
    lua_pushvalue(L, array ? array_meta_ : object_meta_);
    lua_setmetatable(L, -2);
    frames_.push_back({array, 1});
    return true;
  }

  bool Close(rapidjson::SizeType n) {
    frames_.pop_back();
    size_t depth = frames_.size();
    if (last_size_.size() <= depth) last_size_.resize(depth + 1);
    last_size_[depth] = n;
    return Placed();
  }

  lua_State* L;
  std::vector<Frame> frames_;
  std::vector<rapidjson::SizeType> last_size_;  // by depth
  int array_meta_ = 0;
  int object_meta_ = 0;
};

constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

// Parses `text` into `out` (a handler that builds the value); returns the reason it failed,
// with its offset, or an empty string.
template <class Out>
std::string ParseInto(std::string_view text, Out& out) {
  // The encoding is checked up front rather than by the reader's validation flag: this RapidJSON
  // does pointer arithmetic on an empty stack when that check fails inside a string.
  if (size_t bad = pb::InvalidUtf8At(text); bad != std::string_view::npos) {
    return "Invalid UTF-8 encoding. (at offset " + std::to_string(bad) + ")";
  }
  // The reader's memory stream takes a NUL byte for the end of the text, and would accept
  // anything after one; JSON has no place for a raw NUL at all.
  if (const void* nul = std::memchr(text.data(), 0, text.size())) {
    return "A NUL byte is no JSON. (at offset " + std::to_string(static_cast<const char*>(nul) - text.data()) + ")";
  }
  Checked<Out> checked(out);
  rapidjson::Reader reader;
  rapidjson::MemoryStream in(text.data(), text.size());
  rapidjson::ParseResult r = reader.Parse<kParseFlags>(in, checked);
  if (r) return {};
  std::string why = checked.Why();
  if (why.empty()) why = rapidjson::GetParseError_En(r.Code());
  return why + " (at offset " + std::to_string(r.Offset()) + ")";
}

// Decodes `text`; pushes the value, or nil and a message.
int DecodeText(lua_State* L, std::string_view text) {
  int top = lua_gettop(L);
  Builder builder(L);
  std::string error = ParseInto(text, builder);
  if (!error.empty()) {
    lua_settop(L, top);
    lua_pushnil(L);
    lua_pushlstring(L, error.data(), error.size());
    return 2;
  }
  builder.Done();
  return 1;
}

// Pushes a RapidJSON value as a Lua value.
void PushValue(lua_State* L, const rapidjson::Value& v) {
  QUEN_LUA_BALANCE(L, 1);
  int top = lua_gettop(L);
  Builder builder(L);
  if (!v.Accept(builder)) {
    lua_settop(L, top);
    throw JsonError("Lua stack exhausted");
  }
  builder.Done();
}

// Makes `doc` hold the Lua value at `index` (nested at most `max_depth` deep); throws JsonError.
void FromLua(lua_State* L, int index, rapidjson::Document* doc, int max_depth) {
  QUEN_LUA_BALANCE(L, 0);
  index = lua_absindex(L, index);
  EncodeOptions o;
  o.max_depth = max_depth;
  auto generate = [&](rapidjson::Document& handler) {
    Sink<rapidjson::Document> sink(handler);
    Encoder<Sink<rapidjson::Document>>(L, sink, o).Value(index, 0);
    return true;
  };
  doc->Populate(generate);
}

// Parses JSON text into `doc`, which is unchanged when the text is bad; returns why it was, or
// an empty string.
std::string TryFromText(std::string_view text, rapidjson::Document* doc) {
  std::string error;
  auto generate = [&](rapidjson::Document& handler) {
    error = ParseInto(text, handler);
    return error.empty();
  };
  doc->Populate(generate);
  return error;
}

void FromText(std::string_view text, rapidjson::Document* doc, const char* what) {
  std::string error = TryFromText(text, doc);
  if (!error.empty()) throw JsonError(std::string(what) + ": " + error);
}

// The whole file; throws JsonError naming the file and the system's reason.
std::string ReadWholeFile(const char* path, const char* fn) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"), std::fclose);
  auto fail = [&] { return JsonError(std::string(fn) + ": cannot read " + path + ": " + std::strerror(errno)); };
  if (!file) throw fail();
  std::string out;
  char chunk[1 << 15];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) out.append(chunk, n);
  if (std::ferror(file.get())) throw fail();
  return out;
}

// Runs `body`; a C++ exception becomes nil (or false) plus its message, the way the module
// reports decoding and dumping failures.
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

// encode(value[, options]): raises for a value JSON cannot hold.
int Encode(lua_State* L) {
  luaL_checkany(L, 1);
  EncodeOptions o = ReadOptions(L, 2);
  lua_settop(L, 1);
  return Guarded(L, [&] {
    rapidjson::StringBuffer out;
    try {
      EncodeTo(L, 1, o, out);
    } catch (const JsonError& e) {
      throw JsonError(std::string("rapidjson.encode: ") + e.what());
    }
    lua_pushlstring(L, out.GetString(), out.GetSize());
    return 1;
  });
}

int Decode(lua_State* L) {
  size_t len;
  const char* s = luaL_checklstring(L, 1, &len);
  return Reported(L, false, [&] { return DecodeText(L, {s, len}); });
}

std::string_view WithoutBom(std::string_view text) {
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.remove_prefix(3);
  return text;
}

// load(file): a file that cannot be read raises; text that is no JSON gives nil and a message.
int Load(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  return Guarded(L, [&] {
    std::string text = ReadWholeFile(path, "rapidjson.load");
    return Reported(L, false, [&] { return DecodeText(L, WithoutBom(text)); });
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
    if (!file) throw JsonError(std::string("cannot open ") + path + " for writing");
    file.write(out.GetString(), static_cast<std::streamsize>(out.GetSize()));
    file.close();
    if (!file) throw JsonError(std::string("cannot write ") + path);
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

// ---- Document: a JSON value held by RapidJSON, read and changed by JSON Pointer ----

struct Document {
  rapidjson::Document doc;
};

Document* ToDocument(lua_State* L, int index) { return static_cast<Document*>(luaL_testudata(L, index, kDocumentType)); }
Document* CheckDocument(lua_State* L, int index) { return static_cast<Document*>(luaL_checkudata(L, index, kDocumentType)); }

template <class T>
int Destroy(lua_State* L, const char* type) {
  static_cast<T*>(luaL_checkudata(L, 1, type))->~T();
  return 0;
}

int DocumentGc(lua_State* L) { return Destroy<Document>(L, kDocumentType); }

// Fills `doc` from the argument at `index`: JSON text, a Document (copied) or a Lua value.
void Fill(lua_State* L, int index, rapidjson::Document* doc, const char* what) {
  if (lua_type(L, index) == LUA_TSTRING) {
    size_t len;
    const char* s = lua_tolstring(L, index, &len);
    FromText({s, len}, doc, what);
  } else if (Document* other = ToDocument(L, index)) {
    doc->CopyFrom(other->doc, doc->GetAllocator());
  } else {
    try {
      FromLua(L, index, doc, kMaxDepth);
    } catch (const JsonError& e) {
      throw JsonError(std::string(what) + ": " + e.what());
    }
  }
}

// Document([t|s]): empty (null), from a Lua value, or parsed from JSON text (raising when it is
// not JSON).
int DocumentNew(lua_State* L) {
  bool given = !lua_isnoneornil(L, 1);
  lua_settop(L, 1);
  return Guarded(L, [&] {
    auto* d = new (lua_newuserdatauv(L, sizeof(Document), 0)) Document();
    luaL_setmetatable(L, kDocumentType);
    if (given) Fill(L, 1, &d->doc, "rapidjson.Document");
    return 1;
  });
}

// doc:parse(s): true, or false and a message; the document is unchanged when the text is bad.
int DocumentParse(lua_State* L) {
  Document* d = CheckDocument(L, 1);
  size_t len;
  const char* s = luaL_checklstring(L, 2, &len);
  return Guarded(L, [&] {
    rapidjson::Document fresh;
    std::string error = TryFromText({s, len}, &fresh);
    if (!error.empty()) {
      lua_pushboolean(L, 0);
      lua_pushlstring(L, error.data(), error.size());
      return 2;
    }
    d->doc.Swap(fresh);
    lua_pushboolean(L, 1);
    return 1;
  });
}

// doc:stringify([options]): the JSON text (options: pretty).
int DocumentStringify(lua_State* L) {
  Document* d = CheckDocument(L, 1);
  EncodeOptions o = ReadOptions(L, 2);
  return Guarded(L, [&] {
    rapidjson::StringBuffer out;
    bool ok;
    if (o.pretty) {
      StrictPrettyWriter w(out);
      ok = d->doc.Accept(w);
    } else {
      StrictWriter w(out);
      ok = d->doc.Accept(w);
    }
    if (!ok) throw JsonError("rapidjson: the document cannot be written");
    lua_pushlstring(L, out.GetString(), out.GetSize());
    return 1;
  });
}

rapidjson::Pointer ParsePointer(lua_State* L, int index, const char* fn) {
  size_t len;
  const char* s = lua_tolstring(L, index, &len);
  rapidjson::Pointer p(s, len);
  if (!p.IsValid()) {
    static const char* const kWhy[] = {"", "a token must begin with '/'", "invalid escape", "invalid percent-encoding",
                                       "a character must be percent-encoded"};
    auto code = static_cast<size_t>(p.GetParseErrorCode());
    throw JsonError(std::string(fn) + ": invalid JSON Pointer \"" + std::string(s, len) + "\": " +
                    (code < std::size(kWhy) ? kWhy[code] : "malformed") + " (at offset " +
                    std::to_string(p.GetParseErrorOffset()) + ")");
  }
  return p;
}

std::string PointerText(const rapidjson::Pointer& p, size_t tokens) {
  std::string out;
  for (size_t k = 0; k < tokens; ++k) {
    out += '/';
    const auto& t = p.GetTokens()[k];
    for (rapidjson::SizeType i = 0; i < t.length; ++i) {
      if (t.name[i] == '~') out += "~0";
      else if (t.name[i] == '/') out += "~1";
      else out += t.name[i];
    }
  }
  return out;
}

// doc:get(pointer[, default]): the value there as a Lua value, or `default` (nil) when there
// is none.
int DocumentGet(lua_State* L) {
  Document* d = CheckDocument(L, 1);
  luaL_checkstring(L, 2);
  return Guarded(L, [&] {
    rapidjson::Pointer p = ParsePointer(L, 2, "rapidjson.Document:get");
    const rapidjson::Value* v = p.Get(d->doc);
    if (!v) {
      lua_settop(L, 3);
      return 1;
    }
    PushValue(L, *v);
    return 1;
  });
}

bool IsDash(const rapidjson::Pointer::Token& t) { return t.length == 1 && t.name[0] == '-'; }
bool IsIndex(const rapidjson::Pointer::Token& t) { return t.index != rapidjson::kPointerInvalidIndex; }

// Where doc:set would write, checked before anything changes: missing members are made, and
// so are missing array elements at the end ("-" or the index one past the last); a null on the
// way becomes the container the next token needs. Anything else is refused, naming the place.
void CheckSetPath(const rapidjson::Value* v, const rapidjson::Pointer& p) {
  for (size_t k = 0; k < p.GetTokenCount(); ++k) {
    const auto& t = p.GetTokens()[k];
    auto where = [&] { return "\"" + PointerText(p, k) + "\""; };
    if (!v || v->IsNull()) {
      // A container made here is empty: only its first element can follow.
      if (IsIndex(t) && t.index != 0) throw JsonError("index " + std::to_string(t.index) + " past the end of the new array at " + where());
      v = nullptr;
    } else if (v->IsObject()) {
      auto it = v->FindMember(rapidjson::Value(rapidjson::StringRef(t.name, t.length)));
      v = it == v->MemberEnd() ? nullptr : &it->value;
    } else if (v->IsArray()) {
      if (!IsIndex(t) && !IsDash(t)) throw JsonError("\"" + std::string(t.name, t.length) + "\" is no array index at " + where());
      rapidjson::SizeType index = IsDash(t) ? v->Size() : t.index;
      if (index > v->Size()) {
        throw JsonError("index " + std::to_string(index) + " past the end of the array of " + std::to_string(v->Size()) + " at " + where());
      }
      v = index == v->Size() ? nullptr : &(*v)[index];
    } else {
      throw JsonError("cannot go into a " + std::string(v->IsString() ? "string" : v->IsNumber() ? "number" : "boolean") + " at " + where());
    }
  }
}

// doc:set(pointer, value).
int DocumentSet(lua_State* L) {
  Document* d = CheckDocument(L, 1);
  luaL_checkstring(L, 2);
  luaL_checkany(L, 3);
  return Guarded(L, [&] {
    rapidjson::Pointer p = ParsePointer(L, 2, "rapidjson.Document:set");
    auto depth = static_cast<int>(p.GetTokenCount());
    if (depth >= kMaxDepth) throw JsonError("rapidjson.Document:set: pointer deeper than " + std::to_string(kMaxDepth));
    // Built with the document's own allocator, so that it can be moved in.
    rapidjson::Document value(&d->doc.GetAllocator());
    try {
      if (Document* other = ToDocument(L, 3)) value.CopyFrom(other->doc, d->doc.GetAllocator());
      else FromLua(L, 3, &value, kMaxDepth - depth);
      CheckSetPath(&d->doc, p);
    } catch (const JsonError& e) {
      throw JsonError(std::string("rapidjson.Document:set: ") + e.what());
    }
    auto& a = d->doc.GetAllocator();
    rapidjson::Value* v = &d->doc;
    for (size_t k = 0; k < p.GetTokenCount(); ++k) {
      const auto& t = p.GetTokens()[k];
      if (v->IsNull()) {
        if (IsIndex(t) || IsDash(t)) v->SetArray();
        else v->SetObject();
      }
      if (v->IsObject()) {
        rapidjson::Value name(rapidjson::StringRef(t.name, t.length));
        const rapidjson::Value& object = *v;
        auto it = object.FindMember(name);
        if (it == object.MemberEnd()) {
          v->AddMember(rapidjson::Value(t.name, t.length, a), rapidjson::Value(), a);
          v = &(v->MemberEnd() - 1)->value;
        } else {
          v = const_cast<rapidjson::Value*>(&it->value);
        }
      } else {
        rapidjson::SizeType index = IsDash(t) ? v->Size() : t.index;
        if (index == v->Size()) v->PushBack(rapidjson::Value(), a);
        v = &(*v)[index];
      }
    }
    *v = static_cast<rapidjson::Value&>(value);  // moves
    return 0;
  });
}

// ---- SchemaDocument and SchemaValidator, on RapidJSON's own ----

// The schema document allocates from a pool rather than with malloc per string: RapidJSON keeps
// its string pointers packed into 48 bits, where leak checkers cannot see them, so the strings
// of a schema that is alive would be reported as leaked; the pool's chunks are held by plain
// pointers.
using SchemaDocument = rapidjson::GenericSchemaDocument<rapidjson::Value, rapidjson::MemoryPoolAllocator<>>;
using SchemaValidator = rapidjson::GenericSchemaValidator<SchemaDocument>;

struct Schema {
  rapidjson::Document source;
  std::unique_ptr<SchemaDocument> schema;
};

struct Validator {
  std::unique_ptr<SchemaValidator> validator;
};

int SchemaGc(lua_State* L) { return Destroy<Schema>(L, kSchemaType); }
int ValidatorGc(lua_State* L) { return Destroy<Validator>(L, kValidatorType); }

// Whether RapidJSON 1.1's regex engine (for "pattern" and "patternProperties") can take a
// pattern. Its parser reads below its operand stack after an empty group ("()", "(^)"), an
// empty alternative ("x(a|)", whose "|" takes the "x" from outside the group), a repeat with
// nothing before it ("{2}"), and it makes something else of an unclosed group. Its matcher
// follows every path through the pattern's branch points on every character, by recursion and
// without marking them: a loop over something that can match nothing ("(a*)*") never ends, and
// branches that meet again multiply the paths. Repeat counts copy what they repeat.
//
// So the pattern is parsed as the engine parses it, the automaton it would build is built, and
// the pattern is refused when that automaton has a loop of branch points, more than kMaxStates
// states, or more than kMaxPaths paths from any state. The parser gives up (and the keyword is
// left out) at the first construct it does not know, such as an escape it lacks; nothing after
// that matters, and such a pattern is never matched. Returns what is wrong, or an empty string.
class PatternCheck {
 public:
  // RapidJSON reads the pattern as a C string: up to its first NUL.
  explicit PatternCheck(std::string_view p) : p_(p.substr(0, p.find('\0'))) {}

  std::string Run() {
    try {
      int root = Alternation(0);
      if (pos_ < p_.size()) return why_;  // a ')' with no '(': the parser gives up
      if (nodes_[static_cast<size_t>(root)].kind != Node::kEmpty) Analyse(Build(root));
    } catch (const GivesUp&) {
    }
    return why_;
  }

 private:
  struct GivesUp {};
  struct Node {
    enum Kind { kAtom, kEmpty, kConcat, kAlt, kRepeat } kind;
    std::vector<int> kids;
    char op = 0;  // '?', '*', '+' or '{'
    unsigned min = 0, max = 0;
    bool unbounded = false;
    double states = 0;  // what the engine makes for it
  };
  struct State {
    int out = -1, out1 = -1;  // out1 >= 0: a branch point
  };
  struct Frag {
    int start;
    std::vector<int> outs;  // states whose `out` is still to be linked
  };
  static constexpr int kMaxNesting = 256;
  static constexpr size_t kMaxStates = 4096;
  static constexpr double kMaxPaths = 10000;

  [[noreturn]] void Refuse(const std::string& what, size_t at) {
    why_ = what + " (at offset " + std::to_string(at) + ")";
    throw GivesUp{};
  }

  // The engine makes states as it parses, copies included, and keeps them if it gives up
  // later: what it has made so far is counted as the nodes are made.
  int Add(Node n, size_t at) {
    double before = 0;
    for (int k : n.kids) before += nodes_[static_cast<size_t>(k)].states;
    switch (n.kind) {
      case Node::kAtom: n.states = 1; break;
      case Node::kEmpty: n.states = 0; break;
      case Node::kConcat: n.states = before; break;
      case Node::kAlt: n.states = before + static_cast<double>(n.kids.size() - 1); break;
      case Node::kRepeat: {
        double kid = before;
        if (n.op != '{') n.states = kid + 1;
        else if (n.min == 0) n.states = n.unbounded ? kid + 1 : n.max * (kid + 1);
        else n.states = n.min * kid + (n.unbounded ? 1 : (n.max - n.min) * (kid + 1));
        break;
      }
    }
    made_ += n.states - before;
    if (made_ > kMaxStates) Refuse("a pattern too large for the regex engine", at);
    nodes_.push_back(std::move(n));
    return static_cast<int>(nodes_.size()) - 1;
  }

  int Alternation(int depth) {
    if (depth > kMaxNesting) Refuse("groups nested deeper than " + std::to_string(kMaxNesting), pos_);
    std::vector<int> branches;
    for (;;) {
      size_t at = pos_;
      int branch = Concatenation(depth);
      bool more = pos_ < p_.size() && p_[pos_] == '|';
      if ((more || !branches.empty()) && nodes_[static_cast<size_t>(branch)].kind == Node::kEmpty) Refuse("an empty alternative", at);
      branches.push_back(branch);
      if (!more) break;
      ++pos_;
    }
    if (branches.size() == 1) return branches[0];
    return Add(Node{Node::kAlt, std::move(branches)}, pos_);
  }

  int Concatenation(int depth) {
    std::vector<int> items;
    bool repeatable = false;  // the last thing read can take a repeat
    while (pos_ < p_.size()) {
      size_t at = pos_;
      char c = p_[pos_];
      if (c == '|' || c == ')') break;
      if (c == '^' || c == '$') {  // flags, no state
        ++pos_;
        repeatable = false;
        continue;
      }
      if (c == '?' || c == '*' || c == '+' || c == '{') {
        Node repeat{Node::kRepeat, {}, c};
        // In the parser's order: the counts are read, the repeat is made, and only then is the
        // closing brace looked for.
        bool closed = true;
        if (c == '{') {
          ++pos_;
          if (!Number(&repeat.min)) throw GivesUp{};
          repeat.max = repeat.min;
          if (pos_ < p_.size() && p_[pos_] == ',') {
            ++pos_;
            if (pos_ < p_.size() && p_[pos_] == '}') repeat.unbounded = true;
            else if (!Number(&repeat.max) || repeat.max < repeat.min) throw GivesUp{};
          }
          if (repeat.min == 0 && repeat.max == 0 && !repeat.unbounded) throw GivesUp{};
          closed = pos_ < p_.size() && p_[pos_] == '}';
        }
        if (!repeatable) Refuse(std::string("'") + c + "' with nothing to repeat", at);
        if (repeat.op == '{' && std::max(repeat.min, repeat.max) > kMaxStates) Refuse("a count too large for the regex engine", at);
        repeat.kids.push_back(items.back());
        items.back() = Add(std::move(repeat), at);
        if (!closed) throw GivesUp{};
        ++pos_;
        continue;
      }
      if (c == '(') {
        ++pos_;
        int group = Alternation(depth + 1);
        if (pos_ >= p_.size()) Refuse("an unclosed group", at);
        if (nodes_[static_cast<size_t>(group)].kind == Node::kEmpty) Refuse("an empty group", at);
        ++pos_;
        items.push_back(group);
      } else {
        if (c == '[') {
          ++pos_;
          while (pos_ < p_.size() && p_[pos_] != ']') pos_ += p_[pos_] == '\\' ? 2 : 1;
          if (pos_ >= p_.size()) throw GivesUp{};
          ++pos_;
        } else if (c == '\\') {
          if (pos_ + 1 >= p_.size()) throw GivesUp{};
          pos_ += 2;
        } else {
          ++pos_;
          while (pos_ < p_.size() && (static_cast<unsigned char>(p_[pos_]) & 0xC0) == 0x80) ++pos_;  // the rest of a UTF-8 sequence
        }
        items.push_back(Add(Node{Node::kAtom}, at));
      }
      repeatable = true;
    }
    if (items.empty()) return Add(Node{Node::kEmpty}, pos_);
    if (items.size() == 1) return items[0];
    return Add(Node{Node::kConcat, std::move(items)}, pos_);
  }

  // As the engine reads a count, wrapping round included: its overflow test lets most 11-digit
  // numbers through.
  bool Number(unsigned* out) {
    if (pos_ >= p_.size() || p_[pos_] < '0' || p_[pos_] > '9') return false;
    unsigned v = 0;
    while (pos_ < p_.size() && p_[pos_] >= '0' && p_[pos_] <= '9') {
      if (v >= 429496729 && p_[pos_] > '5') return false;
      v = v * 10 + static_cast<unsigned>(p_[pos_] - '0');
      ++pos_;
    }
    *out = v;
    return true;
  }

  // ---- the automaton, made as RapidJSON makes it ----

  int NewState(int out1 = -1) {
    if (states_.size() >= kMaxStates) Refuse("a pattern too large for the regex engine", p_.size());
    states_.push_back(State{-1, out1});
    return static_cast<int>(states_.size()) - 1;
  }

  void Link(const std::vector<int>& outs, int to) {
    for (int s : outs) states_[static_cast<size_t>(s)].out = to;
  }

  Frag Concat(Frag a, Frag b) {
    Link(a.outs, b.start);
    return {a.start, std::move(b.outs)};
  }

  Frag Repeat(char op, int kid) {
    Frag e = Build(kid);
    int split = NewState(e.start);
    if (op == '?') {
      e.outs.push_back(split);
      return {split, std::move(e.outs)};
    }
    Link(e.outs, split);
    return {op == '*' ? split : e.start, {split}};
  }

  Frag Build(int index) {
    const Node& n = nodes_[static_cast<size_t>(index)];
    switch (n.kind) {
      case Node::kAtom: {
        int s = NewState();
        return {s, {s}};
      }
      case Node::kConcat: {
        Frag f = Build(n.kids[0]);
        for (size_t i = 1; i < n.kids.size(); ++i) f = Concat(std::move(f), Build(n.kids[i]));
        return f;
      }
      case Node::kAlt: {
        Frag f = Build(n.kids[0]);
        for (size_t i = 1; i < n.kids.size(); ++i) {
          Frag b = Build(n.kids[i]);
          int split = NewState(b.start);
          states_[static_cast<size_t>(split)].out = f.start;
          f.outs.insert(f.outs.end(), b.outs.begin(), b.outs.end());
          f = {split, std::move(f.outs)};
        }
        return f;
      }
      case Node::kRepeat: {
        int kid = n.kids[0];
        if (n.op != '{') return Repeat(n.op, kid);
        // a{0,} is a*, a{0,3} is a?a?a?, a{3} is aaa, a{3,} is aaa+, a{3,5} is aaaa?a?.
        if (n.min == 0) {
          if (n.unbounded) return Repeat('*', kid);
          Frag f = Repeat('?', kid);
          for (unsigned i = 1; i < n.max; ++i) f = Concat(std::move(f), Repeat('?', kid));
          return f;
        }
        Frag f = n.min == 1 && n.unbounded ? Repeat('+', kid) : Build(kid);
        for (unsigned i = 1; i < n.min; ++i) f = Concat(std::move(f), i + 1 == n.min && n.unbounded ? Repeat('+', kid) : Build(kid));
        for (unsigned i = n.min; !n.unbounded && i < n.max; ++i) f = Concat(std::move(f), Repeat('?', kid));
        return f;
      }
      case Node::kEmpty: break;
    }
    return {NewState(), {}};
  }

  // From a state, the matcher follows both ways at each branch point until it comes to a state
  // that matches a character (or the end): the number of such paths is its work.
  double Paths(int s) {
    const State& st = states_[static_cast<size_t>(s)];
    if (st.out1 < 0) return 1;
    double& memo = paths_[static_cast<size_t>(s)];
    if (memo < 0) Refuse("a repeat of something that can match nothing (the regex engine would loop)", p_.size());
    if (memo > 0) return memo;
    memo = -1;  // on the path
    double n = Paths(st.out1) + (st.out >= 0 ? Paths(st.out) : 1);
    paths_[static_cast<size_t>(s)] = std::min(n, 1e300);
    return paths_[static_cast<size_t>(s)];
  }

  void Analyse(Frag root) {
    Link(root.outs, NewState());  // the state that matches
    paths_.assign(states_.size(), 0);
    for (size_t s = 0; s < states_.size(); ++s) {
      if (Paths(static_cast<int>(s)) > kMaxPaths) Refuse("too many ways through the pattern for the regex engine", p_.size());
    }
  }

  std::string_view p_;
  size_t pos_ = 0;
  std::string why_;
  std::vector<Node> nodes_;
  double made_ = 0;
  std::vector<State> states_;
  std::vector<double> paths_;
};

// Looks at a schema document before RapidJSON compiles it, and refuses (naming the place) what
// RapidJSON would mishandle:
// - it follows a chain of local "$ref"s as it compiles, for ever when the chain comes back on
//   itself ({"$ref": "#"}), and reads each link's target as an object whether it is one or not;
// - a chain that ends nowhere leaves a null schema behind (inside "oneOf", ...) that validation
//   reads;
// - sub-schemas that apply to the same value ("$ref", "allOf", "anyOf", "oneOf", "not", schema
//   "dependencies") are validated by recursion, without end when they lead back to where they
//   started, and as deep as they nest. (Sub-schemas for parts of the value, such as
//   "properties" and "items", nest no deeper than the document does.)
// - a value other than an object where a schema belongs ("not", the entries of "allOf",
//   "anyOf", "oneOf", of a tuple "items" and of "patternProperties"): it leaves a null or
//   unset schema behind that validation reads; "patternProperties" itself other than an
//   object, whose members it counts all the same; and a non-string among the names of a
//   "dependencies" entry, which it reads as a string;
// - the regexes its own engine cannot take (see PatternCheck).
class SchemaChecker {
 public:
  explicit SchemaChecker(const rapidjson::Value& root) : root_(root) {}

  void Check() { Walk(root_, ""); }

 private:
  static constexpr int kMaxSameValueDepth = 100;

  void Walk(const rapidjson::Value& v, const std::string& at) {
    if (v.IsArray()) {
      for (rapidjson::SizeType i = 0; i < v.Size(); ++i) Walk(v[i], at + "/" + std::to_string(i));
      return;
    }
    if (!v.IsObject()) return;
    Unique(v, at);
    Shapes(v, at);
    Follow(v, at);
    Visit(v, at, 0);
    Patterns(v, at);
    for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
      Walk(it->value, at + "/" + std::string(it->name.GetString(), it->name.GetStringLength()));
    }
  }

  // A name given twice is ambiguous, and RapidJSON counts a "dependencies" entry given twice
  // twice but makes its validator once, then reads the slot it never filled.
  static void Unique(const rapidjson::Value& v, const std::string& at) {
    if (v.MemberCount() < 2) return;
    std::vector<std::string_view> names;
    names.reserve(v.MemberCount());
    for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) names.emplace_back(it->name.GetString(), it->name.GetStringLength());
    std::sort(names.begin(), names.end());
    auto twice = std::adjacent_find(names.begin(), names.end());
    if (twice != names.end()) throw JsonError("\"#" + at + "\" has the member \"" + std::string(*twice) + "\" twice");
  }

  static void Shapes(const rapidjson::Value& v, const std::string& at) {
    auto schema = [](const rapidjson::Value& x, const std::string& where) {
      if (!x.IsObject()) throw JsonError("\"#" + where + "\" must be a schema (an object)");
    };
    auto no = v.FindMember("not");
    if (no != v.MemberEnd()) schema(no->value, at + "/not");
    for (const char* key : {"allOf", "anyOf", "oneOf", "items"}) {
      auto it = v.FindMember(key);
      if (it == v.MemberEnd() || !it->value.IsArray()) continue;
      for (rapidjson::SizeType i = 0; i < it->value.Size(); ++i) schema(it->value[i], at + "/" + key + "/" + std::to_string(i));
    }
    auto patterns = v.FindMember("patternProperties");
    if (patterns != v.MemberEnd()) {
      // (RapidJSON counts its members whatever it is.)
      if (!patterns->value.IsObject()) throw JsonError("\"#" + at + "/patternProperties\" must be an object");
      for (auto it = patterns->value.MemberBegin(); it != patterns->value.MemberEnd(); ++it) {
        schema(it->value, at + "/patternProperties/" + std::string(it->name.GetString(), it->name.GetStringLength()));
      }
    }
    auto deps = v.FindMember("dependencies");
    if (deps != v.MemberEnd() && deps->value.IsObject()) {
      for (auto it = deps->value.MemberBegin(); it != deps->value.MemberEnd(); ++it) {
        if (!it->value.IsArray()) continue;
        for (rapidjson::SizeType i = 0; i < it->value.Size(); ++i) {
          if (!it->value[i].IsString()) {
            throw JsonError("\"#" + at + "/dependencies/" + std::string(it->name.GetString(), it->name.GetStringLength()) + "/" +
                            std::to_string(i) + "\" must be a property name (a string)");
          }
        }
      }
    }
  }

  void Patterns(const rapidjson::Value& v, const std::string& at) {
    auto check = [&](const rapidjson::Value& pattern, const std::string& where) {
      std::string why = PatternCheck({pattern.GetString(), pattern.GetStringLength()}).Run();
      if (!why.empty()) throw JsonError("regex at \"#" + where + "\": " + why);
    };
    auto pattern = v.FindMember("pattern");
    if (pattern != v.MemberEnd() && pattern->value.IsString()) check(pattern->value, at + "/pattern");
    auto properties = v.FindMember("patternProperties");
    if (properties != v.MemberEnd() && properties->value.IsObject()) {
      for (auto it = properties->value.MemberBegin(); it != properties->value.MemberEnd(); ++it) {
        check(it->name, at + "/patternProperties/" + std::string(it->name.GetString(), it->name.GetStringLength()));
      }
    }
  }

  // The local pointer of an object's "$ref", or false when it has none RapidJSON would follow.
  static bool LocalRef(const rapidjson::Value& v, rapidjson::Pointer* out) {
    auto it = v.FindMember("$ref");
    if (it == v.MemberEnd() || !it->value.IsString() || it->value.GetStringLength() == 0) return false;
    if (it->value.GetString()[0] != '#') return false;
    rapidjson::Pointer p(it->value.GetString(), it->value.GetStringLength());
    if (!p.IsValid()) return false;
    *out = std::move(p);
    return true;
  }

  void Follow(const rapidjson::Value& start, const std::string& at) {
    std::vector<const rapidjson::Value*> chain{&start};
    const rapidjson::Value* v = &start;
    rapidjson::Pointer p;
    while (LocalRef(*v, &p)) {
      const rapidjson::Value* next = p.Get(root_);
      if (!next) throw JsonError("\"$ref\" at \"#" + at + "\" points at nothing");
      if (!next->IsObject()) throw JsonError("\"$ref\" at \"#" + at + "\" points at a value that is no schema");
      if (std::find(chain.begin(), chain.end(), next) != chain.end()) {
        throw JsonError("\"$ref\" at \"#" + at + "\" refers back to itself");
      }
      chain.push_back(next);
      v = next;
    }
  }

  // The sub-schemas RapidJSON applies to the same value as the schema object `v` (reached
  // as `at`). A "$ref" object stands for its target alone; a target that is no object is
  // left to Follow to report when the walk comes to it.
  void SameValue(const rapidjson::Value& v, const std::string& at,
                 std::vector<std::pair<const rapidjson::Value*, std::string>>* out) {
    rapidjson::Pointer p;
    if (LocalRef(v, &p)) {
      const rapidjson::Value* target = p.Get(root_);
      if (target && target->IsObject()) out->emplace_back(target, at + "/$ref");
      return;
    }
    for (const char* key : {"allOf", "anyOf", "oneOf"}) {
      auto it = v.FindMember(key);
      if (it == v.MemberEnd() || !it->value.IsArray()) continue;
      for (rapidjson::SizeType i = 0; i < it->value.Size(); ++i) {
        if (it->value[i].IsObject()) out->emplace_back(&it->value[i], at + "/" + key + "/" + std::to_string(i));
      }
    }
    auto no = v.FindMember("not");
    if (no != v.MemberEnd() && no->value.IsObject()) out->emplace_back(&no->value, at + "/not");
    auto deps = v.FindMember("dependencies");
    if (deps != v.MemberEnd() && deps->value.IsObject()) {
      for (auto it = deps->value.MemberBegin(); it != deps->value.MemberEnd(); ++it) {
        if (it->value.IsObject()) {
          out->emplace_back(&it->value, at + "/dependencies/" + std::string(it->name.GetString(), it->name.GetStringLength()));
        }
      }
    }
  }

  // Depth-first over the same-value sub-schemas; each schema is looked at once.
  void Visit(const rapidjson::Value& v, const std::string& at, int depth) {
    int& state = state_[&v];
    if (state == kDone) return;
    if (state == kOnPath) {
      throw JsonError("\"#" + at + "\" leads back to a schema already applied to the same value (validation would not end)");
    }
    if (depth > kMaxSameValueDepth) {
      throw JsonError("sub-schemas for the same value nest deeper than " + std::to_string(kMaxSameValueDepth) + " at \"#" + at + "\"");
    }
    state = kOnPath;
    std::vector<std::pair<const rapidjson::Value*, std::string>> next;
    SameValue(v, at, &next);
    for (const auto& [sub, where] : next) Visit(*sub, where, depth + 1);
    state_[&v] = kDone;
  }

  enum { kNew = 0, kOnPath = 1, kDone = 2 };
  const rapidjson::Value& root_;
  std::unordered_map<const rapidjson::Value*, int> state_;
};

// Rewrites what RapidJSON 1.1 compiles wrongly into what means the same:
// - with "patternProperties" beside "additionalProperties": false it leaves no schema for the
//   value of a member that matches a pattern (it keeps the previous member's, or none), which
//   puts its stack out of step; false becomes {"not": {}}, which takes its other path;
// - an empty "dependencies" has it clear a block of no properties through a null pointer; it
//   is left out.
void AvoidRapidjsonFaults(rapidjson::Value& v, rapidjson::Document::AllocatorType& a) {
  if (v.IsArray()) {
    for (auto& e : v.GetArray()) AvoidRapidjsonFaults(e, a);
    return;
  }
  if (!v.IsObject()) return;
  auto deps = v.FindMember("dependencies");
  if (deps != v.MemberEnd() && deps->value.IsObject() && deps->value.MemberCount() == 0) v.EraseMember(deps);
  auto additional = v.FindMember("additionalProperties");
  if (additional != v.MemberEnd() && additional->value.IsFalse() && v.HasMember("patternProperties")) {
    rapidjson::Value never(rapidjson::kObjectType);
    never.AddMember("not", rapidjson::Value(rapidjson::kObjectType), a);
    additional->value = never;
  }
  for (auto& m : v.GetObject()) AvoidRapidjsonFaults(m.value, a);
}

// SchemaDocument(doc|t|s): the schema from a Document, a Lua table or JSON text.
int SchemaNew(lua_State* L) {
  luaL_checkany(L, 1);
  return Guarded(L, [&] {
    auto* s = new (lua_newuserdatauv(L, sizeof(Schema), 0)) Schema();
    luaL_setmetatable(L, kSchemaType);
    Fill(L, 1, &s->source, "rapidjson.SchemaDocument");
    try {
      SchemaChecker(s->source).Check();
    } catch (const JsonError& e) {
      throw JsonError(std::string("rapidjson.SchemaDocument: ") + e.what());
    }
    AvoidRapidjsonFaults(s->source, s->source.GetAllocator());
    s->schema = std::make_unique<SchemaDocument>(s->source);
    return 1;
  });
}

// SchemaValidator(sd): a validator that holds on to its schema document.
int ValidatorNew(lua_State* L) {
  auto* schema = static_cast<Schema*>(luaL_checkudata(L, 1, kSchemaType));
  return Guarded(L, [&] {
    auto* v = new (lua_newuserdatauv(L, sizeof(Validator), 1)) Validator();
    luaL_setmetatable(L, kValidatorType);
    lua_pushvalue(L, 1);
    lua_setiuservalue(L, -2, 1);
    v->validator = std::make_unique<SchemaValidator>(*schema->schema);
    return 1;
  });
}

template <class Pointer>
std::string UriFragment(const Pointer& p) {
  rapidjson::StringBuffer b;
  p.StringifyUriFragment(b);
  return std::string(b.GetString(), b.GetSize());
}

// validator:validate(d): true, or false and where the document breaks which rule of the schema.
// `d` is a Document, JSON text, or any other Lua value.
int Validate(lua_State* L) {
  auto* v = static_cast<Validator*>(luaL_checkudata(L, 1, kValidatorType));
  luaL_checkany(L, 2);
  return Guarded(L, [&] {
    SchemaValidator& sv = *v->validator;
    sv.Reset();
    if (Document* d = ToDocument(L, 2)) {
      d->doc.Accept(sv);
    } else if (lua_type(L, 2) == LUA_TSTRING) {
      rapidjson::Document doc;
      size_t len;
      const char* s = lua_tolstring(L, 2, &len);
      FromText({s, len}, &doc, "validate");
      doc.Accept(sv);
    } else {
      Sink<SchemaValidator> sink(sv);
      EncodeOptions o;
      try {
        Encoder<Sink<SchemaValidator>>(L, sink, o).Value(2, 0);
      } catch (const Refused&) {
        // Invalid: the validator knows where.
      }
    }
    if (sv.IsValid()) {
      lua_pushboolean(L, 1);
      return 1;
    }
    std::string message = "document at \"" + UriFragment(sv.GetInvalidDocumentPointer()) + "\" fails \"" +
                          std::string(sv.GetInvalidSchemaKeyword() ? sv.GetInvalidSchemaKeyword() : "?") +
                          "\" of the schema at \"" + UriFragment(sv.GetInvalidSchemaPointer()) + "\"";
    sv.Reset();
    lua_pushboolean(L, 0);
    lua_pushlstring(L, message.data(), message.size());
    return 2;
  });
}

void NewKindMeta(lua_State* L, const char* kind, const void* key) {
  lua_createtable(L, 0, 1);
  lua_pushstring(L, kind);
  lua_setfield(L, -2, "__jsontype");
  lua_rawsetp(L, LUA_REGISTRYINDEX, key);
}

// A userdata type's metatable: methods through __index, and __gc.
void NewType(lua_State* L, const char* type, const luaL_Reg* methods, lua_CFunction gc) {
  if (!luaL_newmetatable(L, type)) {
    lua_pop(L, 1);
    return;
  }
  lua_newtable(L);
  luaL_setfuncs(L, methods, 0);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, gc);
  lua_setfield(L, -2, "__gc");
  lua_pop(L, 1);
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
  static const luaL_Reg kDocumentMethods[] = {
      {"parse", DocumentParse}, {"stringify", DocumentStringify}, {"get", DocumentGet}, {"set", DocumentSet}, {nullptr, nullptr},
  };
  static const luaL_Reg kNoMethods[] = {{nullptr, nullptr}};
  static const luaL_Reg kValidatorMethods[] = {{"validate", Validate}, {nullptr, nullptr}};
  NewType(L, kDocumentType, kDocumentMethods, DocumentGc);
  NewType(L, kSchemaType, kNoMethods, SchemaGc);
  NewType(L, kValidatorType, kValidatorMethods, ValidatorGc);

  static const luaL_Reg kFunctions[] = {
      {"encode", Encode},
      {"decode", Decode},
      {"load", Load},
      {"dump", Dump},
      {"object", Object},
      {"array", Array},
      {"isobject", IsObject},
      {"isarray", IsArray},
      {"Document", DocumentNew},
      {"SchemaDocument", SchemaNew},
      {"SchemaValidator", ValidatorNew},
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
