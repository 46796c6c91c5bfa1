// The "pb" Lua module and what the "protoc" module needs from it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <lua.hpp>

#include "platform/lua/modules/guarded.h"
#include "platform/lua/modules/pb_codec.h"
#include "platform/lua/modules/pb_schema.h"

namespace quen::lua::pb {

// One type database with its options; a full userdata so that scripts can hold and swap it
// (pb.state). Its user values hold the Lua-side tables listed in Context.
struct State {
  Schema schema;
  Options options;
  uint64_t defaults_generation = 0;
  WireWriter scratch;
  bool scratch_busy = false;
  // Types whose defaults table scripts have been handed or have replaced: decoding copies from
  // that table for them, so that changes made to it count.
  std::unordered_set<int> scripted_defaults;
  // Encodes and decodes under way (hooks can nest them). While any runs, the type tables they
  // hold must stay: loading and clearing are refused.
  int busy = 0;
  // Whether scripts set metatables for decoded lists and maps (kept in a user value).
  bool has_shape_metas = false;
};

struct BusyState {
  explicit BusyState(State* st) : st(st) { ++st->busy; }
  ~BusyState() { --st->busy; }
  BusyState(const BusyState&) = delete;
  BusyState& operator=(const BusyState&) = delete;
  State* st;
};

// Throws when a hook tries to change the types under an encode or decode.
void CheckNotBusy(const State* st, const char* fn);

int OpenPb(lua_State* L);

// Pushes a fresh state userdata.
State* NewState(lua_State* L);
// The state `require "pb"` works on, made when there is none. Pushes nothing.
State* CurrentState(lua_State* L);

// Decodes `data` as `type` with the state at `state_index` into a new table left on the stack.
// Throws CodecError.
void DecodeToTable(lua_State* L, int state_index, std::string_view type, std::string_view data);
// Encodes the table at `index` as `type` with the state at `state_index`. Throws CodecError.
std::string EncodeTable(lua_State* L, int state_index, std::string_view type, int index);

using quen::lua::Guarded;

}  // namespace quen::lua::pb
