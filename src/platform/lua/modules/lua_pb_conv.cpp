// "pb.conv" (integers and floats as the wire carries them) and "pb.io" (whole files and the
// standard streams in binary), the small companions of the "pb" module.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/lua/modules/builtin_modules_internal.h"
#include "platform/lua/modules/pb_codec.h"
#include "platform/lua/modules/pb_module.h"

namespace quen::lua::pb {

namespace {

// An integer argument: a Lua integer, an integral float or a "#" string.
uint64_t CheckBits(lua_State* L, int index) {
  uint64_t bits;
  if (!ToBits(L, index, &bits)) luaL_typeerror(L, index, "integer");
  return bits;
}

int Push(lua_State* L, uint64_t bits) {
  lua_pushinteger(L, static_cast<lua_Integer>(bits));
  return 1;
}

// A 64-bit result in the form the int64 option asks for.
int Push64(lua_State* L, uint64_t bits, bool is_signed) {
  PushInt64(L, bits, is_signed, CurrentState(L)->options.int64);
  return 1;
}

// The low 32 bits, read signed or unsigned; the same both ways, as a varint carries an int32
// sign-extended and a uint32 as it is.
int Int32(lua_State* L) { return Push(L, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(CheckBits(L, 1))))); }
int Uint32(lua_State* L) { return Push(L, CheckBits(L, 1) & 0xFFFFFFFFu); }
int EncodeSint32(lua_State* L) { return Push(L, static_cast<uint32_t>(ZigZag(static_cast<int32_t>(CheckBits(L, 1))))); }
int DecodeSint32(lua_State* L) {
  return Push(L, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(UnZigZag(CheckBits(L, 1) & 0xFFFFFFFFu)))));
}
int EncodeSint64(lua_State* L) { return Push64(L, ZigZag(static_cast<int64_t>(CheckBits(L, 1))), false); }
int DecodeSint64(lua_State* L) { return Push64(L, static_cast<uint64_t>(UnZigZag(CheckBits(L, 1))), true); }

int EncodeFloat(lua_State* L) {
  float f = static_cast<float>(luaL_checknumber(L, 1));
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return Push(L, bits);
}
int DecodeFloat(lua_State* L) {
  uint32_t bits = static_cast<uint32_t>(CheckBits(L, 1));
  float f;
  std::memcpy(&f, &bits, 4);
  lua_pushnumber(L, f);
  return 1;
}
int EncodeDouble(lua_State* L) {
  double d = luaL_checknumber(L, 1);
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return Push64(L, bits, false);
}
int DecodeDouble(lua_State* L) {
  uint64_t bits = CheckBits(L, 1);
  double d;
  std::memcpy(&d, &bits, 8);
  lua_pushnumber(L, d);
  return 1;
}

int Failure(lua_State* L, const std::string& message) {
  lua_pushnil(L);
  lua_pushlstring(L, message.data(), message.size());
  return 2;
}

// read([file]): the whole file, or all of standard input.
int Read(lua_State* L) {
  const char* path = luaL_optstring(L, 1, nullptr);
  std::string data;
  bool ok;
  if (path) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    if (ok) data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    data.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    ok = !std::cin.bad();
  }
  if (!ok) return Failure(L, std::string("cannot read ") + (path ? path : "standard input"));
  lua_pushlstring(L, data.data(), data.size());
  return 1;
}

// Writes arguments first..top to `out`, each a string.
bool WriteArgs(lua_State* L, int first, std::FILE* out) {
  for (int i = first; i <= lua_gettop(L); ++i) {
    size_t len;
    const char* s = luaL_checklstring(L, i, &len);
    if (std::fwrite(s, 1, len, out) != len) return false;
  }
  return true;
}

int Write(lua_State* L) {
  if (!WriteArgs(L, 1, stdout) || std::fflush(stdout) != 0) return Failure(L, "cannot write standard output");
  lua_pushboolean(L, 1);
  return 1;
}

// dump(file, ...): the strings, one after another, as the whole new content of the file.
int Dump(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  for (int i = 2; i <= lua_gettop(L); ++i) luaL_checkstring(L, i);
  std::FILE* out = std::fopen(path, "wb");
  if (!out) return Failure(L, std::string("cannot open ") + path + " for writing");
  bool ok = WriteArgs(L, 2, out);
  ok = std::fclose(out) == 0 && ok;
  if (!ok) return Failure(L, std::string("cannot write ") + path);
  lua_pushboolean(L, 1);
  return 1;
}

}  // namespace

int OpenPbConv(lua_State* L) {
  static const luaL_Reg kFunctions[] = {
      {"encode_int32", Int32},         {"decode_int32", Int32},         {"encode_uint32", Uint32},
      {"decode_uint32", Uint32},       {"encode_sint32", EncodeSint32}, {"decode_sint32", DecodeSint32},
      {"encode_sint64", EncodeSint64}, {"decode_sint64", DecodeSint64}, {"encode_float", EncodeFloat},
      {"decode_float", DecodeFloat},   {"encode_double", EncodeDouble}, {"decode_double", DecodeDouble},
      {nullptr, nullptr},
  };
  luaL_newlib(L, kFunctions);
  return 1;
}

int OpenPbIo(lua_State* L) {
  static const luaL_Reg kFunctions[] = {
      {"read", Read}, {"write", Write}, {"dump", Dump}, {nullptr, nullptr},
  };
  luaL_newlib(L, kFunctions);
  return 1;
}

}  // namespace quen::lua::pb
