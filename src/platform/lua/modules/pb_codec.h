// Lua tables to protobuf bytes and back, against the per-type tables of a Schema.
// Errors are thrown as CodecError and turned into Lua errors by the module's entry points, after
// every C++ object on the way has been destroyed.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>

#include <lua.hpp>

#include "platform/lua/modules/pb_schema.h"
#include "platform/lua/modules/pb_wire.h"

namespace quen::lua::pb {

// Nesting limit for messages in both directions; libprotobuf's own default recursion limit.
constexpr int kMaxMessageDepth = 100;

// Registry key of `function(...) return {...} end` (a chunk "return {...}"), which the decoder
// uses to make lists; "pb" puts it there when it opens.
extern const char kListMakerKey;

struct CodecError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Int64Mode { Number, String, HexString };
enum class DefaultsMode { Auto, None, Copy, Metatable };

struct Options {
  bool enum_as_value = false;
  Int64Mode int64 = Int64Mode::Number;
  DefaultsMode defaults = DefaultsMode::Auto;
  bool decode_hooks = false;
  bool encode_hooks = false;
  bool encode_default_values = false;
  bool decode_default_array = false;
  bool decode_default_message = false;
  bool encode_order = false;  // fields are always written in number order; kept for scripts that set it
};

// Sets one named option; false when the name is unknown.
bool SetOption(Options* options, std::string_view name);

// The Lua-side companions of a Schema, found by stack index during one call.
struct Context {
  lua_State* L;
  Schema* schema;
  const Options* options;
  int names;      // table: name ref -> interned string
  int defaults;   // table: type name ref -> defaults table
  int hooks;      // table: type name ref -> decode hook
  int enc_hooks;  // table: type name ref -> encode hook
  // Types whose defaults table a script has seen or replaced (pb.defaults); the others take
  // their defaults straight from the descriptors.
  const std::unordered_set<int>* scripted_defaults = nullptr;
  int array_meta = 0;  // metatable for decoded lists, 0 when none
  int map_meta = 0;    // metatable for decoded maps, 0 when none

  // Pushes the interned string of a name ref, copying names added since the last call.
  void PushName(int ref) const {
    if (static_cast<size_t>(ref) > schema->names_pushed) SyncNames();
    lua_rawgeti(L, names, ref);
  }
  void SyncNames() const;
  // Pushes the defaults table of the type, building and caching it on first use.
  void PushDefaults(const MessageInfo& mi) const;
};

// Appends the encoding of the table at `index` to `out`.
void Encode(const Context& ctx, const MessageInfo& mi, int index, WireWriter* out);
// Decodes `data` into the table at the top of the stack; the result (a hook may replace the
// table) is left in its place. `fresh`: the table is new, so defaults need not look before
// they land.
void Decode(const Context& ctx, const MessageInfo& mi, std::string_view data, bool fresh);

// Pushes the value a field takes when absent: the type's zero in proto3, the declared default
// in proto2.
void PushDefaultValue(const Context& ctx, const FieldInfo& f, bool proto3);

// The 64 bits of an integral Lua value: an integer, a float with an integral value (up to 2^64),
// a numeric string or a "#" string. False for anything else.
bool ToBits(lua_State* L, int index, uint64_t* out);

// "#"-prefixed 64-bit integers: "#123", "#-5", "#0x1F", "#-0x1F". True when `s` is one.
bool ParseHashInteger(std::string_view s, uint64_t* out);
// Pushes a 64-bit value the way the int64 option asks.
void PushInt64(lua_State* L, uint64_t bits, bool is_signed, Int64Mode mode);

}  // namespace quen::lua::pb
