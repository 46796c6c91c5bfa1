// "pb.buffer" and "pb.slice": the wire format written and read by hand, value by value, with the
// format letters of pb.pack / pb.unpack. What the rest of "pb" needs from them is here.
#pragma once

#include <string_view>

#include <lua.hpp>

#include "platform/lua/modules/pb_codec.h"
#include "platform/lua/modules/pb_wire.h"

namespace quen::lua::pb {

int OpenPbBuffer(lua_State* L);
int OpenPbSlice(lua_State* L);

// A pb.Buffer.
struct Buffer {
  WireWriter out;
  // Encodes appending to it right now. Their hooks run scripts, and a script that reset or
  // packed into the buffer meanwhile would pull the bytes from under them: that is refused.
  int writers = 0;
};

// The buffer userdata at `index`, or null when it is something else.
Buffer* ToBuffer(lua_State* L, int index);

// The bytes a data argument stands for: a string, what a pb.Buffer holds, or what a pb.Slice has
// left to read in its view. False when the value is none of these.
//
// The bytes stay valid only while the value itself is unchanged; a caller that runs scripts in
// between (hooks) uses AnchorData instead.
bool ToData(lua_State* L, int index, std::string_view* out);

// ToData for calls that run scripts while they read: pushes a string that holds the bytes (the
// argument itself, a slice's source, or a copy of a buffer's content) so that no script can free
// them underneath. Pushes nothing and returns false when the value is not data.
bool AnchorData(lua_State* L, int index, std::string_view* out);

// Pushes `s` as spaced pairs of upper-case hex digits ("08 96 01").
void PushHex(lua_State* L, std::string_view s);

// pb.pack(fmt, ...), pb.unpack(data, fmt, ...) and pb.typefmt(type), which live in the "pb" table.
int Pack(lua_State* L);
int Unpack(lua_State* L);
int TypeFmt(lua_State* L);

}  // namespace quen::lua::pb
