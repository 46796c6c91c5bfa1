// "pb.buffer", "pb.slice", pb.pack, pb.unpack and pb.typefmt: the public lua-protobuf module's
// low-level interface. One format letter stands for one value on the wire:
//
//   v varint   d fixed32   q fixed64   s length-delimited   c raw bytes (unpack: a count follows)
//   b bool   f float   F double   i int32   j sint32   u uint32   x fixed32   y sfixed32
//   I int64   J sint64   U uint64   X fixed64   Y sfixed64
//
// pack also knows "(" ... ")" (what is between becomes one length-delimited value) and "#"
// (an argument gives a 1-based position; the bytes from there to the end get their length put in
// front). unpack also knows "@" (push the cursor, 1-based within the view), "*" (an argument sets
// the cursor) and "+" (an argument moves it).
//
// A read that starts exactly at the end of the view gives nil and ends the unpack; one that starts
// inside it and does not fit (a truncated or overlong varint, a run longer than what is left) is
// an error, and the cursor stays where the call found it. A pack that fails leaves the buffer as
// the call found it.
#include "platform/lua/modules/pb_buffer.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/lua/modules/pb_module.h"

namespace quen::lua::pb {

namespace {

constexpr const char* kBufferType = "pb.Buffer";
constexpr const char* kSliceType = "pb.Slice";

// One level of a slice: the bytes [begin, end) of the source, read up to `pos`.
struct View {
  size_t begin = 0;
  size_t pos = 0;
  size_t end = 0;
};

// The source string is user value 1 of the userdata, so `data` stays valid as long as the slice
// refers to it (Lua's collector does not move strings).
struct Slice {
  const char* data = "";
  std::vector<View> views{View{}};  // never empty: views[0] is what slice.new was given

  View& Current() { return views.back(); }
};

Buffer* TestBuffer(lua_State* L, int index) { return static_cast<Buffer*>(luaL_testudata(L, index, kBufferType)); }
Slice* TestSlice(lua_State* L, int index) { return static_cast<Slice*>(luaL_testudata(L, index, kSliceType)); }
Buffer* CheckBuffer(lua_State* L, int index) { return static_cast<Buffer*>(luaL_checkudata(L, index, kBufferType)); }
Slice* CheckSlice(lua_State* L, int index) { return static_cast<Slice*>(luaL_checkudata(L, index, kSliceType)); }

std::string_view Remaining(const Slice& s) {
  const View& v = s.views.back();
  return {s.data + v.pos, v.end - v.pos};
}

// string.sub's reading of [i, j] over `len` bytes: 1-based, inclusive, negative from the end,
// clamped to the run. Gives the half-open [from, to), empty when i > j.
void SubRange(lua_Integer i, lua_Integer j, size_t len, size_t* from, size_t* to) {
  auto n = static_cast<lua_Integer>(len);
  auto relative = [n](lua_Integer p) { return p >= 0 ? p : (-p > n ? 0 : n + p + 1); };
  i = relative(i);
  j = relative(j);
  if (i < 1) i = 1;
  if (j > n) j = n;
  if (i > j) {
    *from = *to = 0;
    return;
  }
  *from = static_cast<size_t>(i - 1);
  *to = static_cast<size_t>(j);
}

std::string ArgError(const char* fn, int arg, char letter, const std::string& what) {
  return std::string(fn) + ": bad argument #" + std::to_string(arg) + " for format '" + letter + "' (" + what + ")";
}

std::string Got(lua_State* L, int index) {
  return std::string("got ") + (lua_type(L, index) == LUA_TNONE ? "no value" : luaL_typename(L, index));
}

// Writes the arguments from `arg` on into `out` as `fmt` says.
class Packer {
 public:
  Packer(lua_State* L, const char* fn, WireWriter* out, int arg) : L(L), fn_(fn), out_(out), arg_(arg) {}

  void Run(std::string_view fmt) {
    std::vector<size_t> open;  // marks of the "(" not yet closed
    for (size_t k = 0; k < fmt.size(); ++k) {
      char c = fmt[k];
      switch (c) {
        case ' ': case '\t': case '\r': case '\n': break;
        case 'v': case 'q': case 'I': case 'U': case 'X': case 'Y': {
          uint64_t v = Integer(c);
          if (c == 'q' || c == 'X' || c == 'Y') out_->Fixed64(v);
          else out_->Varint(v);
          break;
        }
        case 'J': out_->Varint(ZigZag(static_cast<int64_t>(Integer(c)))); break;
        case 'd': case 'x': case 'y': out_->Fixed32(Integer32(c)); break;
        case 'i': out_->Varint(static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(Integer32(c))))); break;
        case 'u': out_->Varint(Integer32(c)); break;
        case 'j': out_->Varint(static_cast<uint32_t>(ZigZag(static_cast<int32_t>(Integer32(c))))); break;
        case 'b': out_->Varint(Boolean(c) ? 1 : 0); break;
        case 'f': {
          float x = static_cast<float>(Number(c));
          uint32_t bits;
          std::memcpy(&bits, &x, 4);
          out_->Fixed32(bits);
          break;
        }
        case 'F': {
          double x = Number(c);
          uint64_t bits;
          std::memcpy(&bits, &x, 8);
          out_->Fixed64(bits);
          break;
        }
        case 's': out_->Bytes(Bytes(c)); break;
        case 'c': {
          std::string_view b = Bytes(c);
          out_->Append(b.data(), b.size());
          break;
        }
        case '(': open.push_back(out_->BeginLength()); break;
        case ')':
          if (open.empty()) throw CodecError(std::string(fn_) + ": unmatched ')' in format \"" + std::string(fmt) + "\"");
          out_->EndLength(open.back());
          open.pop_back();
          break;
        case '#': {
          // A length put in front of bytes an open "(" has yet to measure would be wrong once
          // that "(" closes.
          if (!open.empty()) throw CodecError(std::string(fn_) + ": '#' inside an open '(' in format \"" + std::string(fmt) + "\"");
          int arg = arg_;
          auto at = static_cast<int64_t>(Integer(c));
          if (at < 1 || static_cast<uint64_t>(at) > out_->Size() + 1) {
            throw CodecError(ArgError(fn_, arg, c, "position " + std::to_string(at) + " outside the buffer of " +
                                                       std::to_string(out_->Size()) + " bytes"));
          }
          out_->InsertLength(static_cast<size_t>(at - 1));
          break;
        }
        default:
          throw CodecError(std::string(fn_) + ": invalid format '" + std::string(1, c) + "' at position " +
                           std::to_string(k + 1) + " of \"" + std::string(fmt) + "\"");
      }
    }
    if (!open.empty()) throw CodecError(std::string(fn_) + ": unclosed '(' in format \"" + std::string(fmt) + "\"");
  }

 private:
  int Next() { return arg_++; }

  uint64_t Integer(char letter) {
    int arg = Next();
    uint64_t bits;
    if (!ToBits(L, arg, &bits)) throw CodecError(ArgError(fn_, arg, letter, "integer expected, " + Got(L, arg)));
    return bits;
  }

  // Either reading of 32 bits: -1 and 0xFFFFFFFF are the same value; anything wider is refused.
  uint32_t Integer32(char letter) {
    int arg = arg_;
    auto v = static_cast<int64_t>(Integer(letter));
    if (v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX)) {
      throw CodecError(ArgError(fn_, arg, letter, "integer " + std::to_string(v) + " out of 32-bit range"));
    }
    return static_cast<uint32_t>(v);
  }

  double Number(char letter) {
    int arg = Next();
    int isnum = 0;
    double d = lua_tonumberx(L, arg, &isnum);
    if (!isnum) throw CodecError(ArgError(fn_, arg, letter, "number expected, " + Got(L, arg)));
    return d;
  }

  bool Boolean(char letter) {
    int arg = Next();
    switch (lua_type(L, arg)) {
      case LUA_TBOOLEAN: return lua_toboolean(L, arg);
      case LUA_TNUMBER: return lua_tonumber(L, arg) != 0;
      default: throw CodecError(ArgError(fn_, arg, letter, "boolean expected, " + Got(L, arg)));
    }
  }

  std::string_view Bytes(char letter) {
    int arg = Next();
    std::string_view data;
    if (lua_type(L, arg) == LUA_TNUMBER) {
      size_t len;
      const char* s = lua_tolstring(L, arg, &len);
      return {s, len};
    }
    if (!ToData(L, arg, &data)) throw CodecError(ArgError(fn_, arg, letter, "string expected, " + Got(L, arg)));
    // The buffer being written to, packed into itself: its bytes may move as it grows.
    if (Buffer* b = ToBuffer(L, arg); b && &b->out == out_) {
      own_copy_.assign(data);
      return own_copy_;
    }
    return data;
  }

  lua_State* L;
  const char* fn_;
  WireWriter* out_;
  int arg_;
  std::string own_copy_;
};

// Reads values from a view as `fmt` says, pushing each, the arguments from `arg` on giving the
// counts and positions some letters take.
class Unpacker {
 public:
  Unpacker(lua_State* L, const char* fn, const char* data, View* view, int arg, Int64Mode mode)
      : L(L), fn_(fn), data_(reinterpret_cast<const uint8_t*>(data)), view_(view), arg_(arg), mode_(mode) {}

  // Returns how many values it pushed. On error the cursor is put back where it was.
  int Run(std::string_view fmt) {
    size_t start = view_->pos;
    try {
      return Read(fmt);
    } catch (...) {
      view_->pos = start;
      throw;
    }
  }

 private:
  int Read(std::string_view fmt) {
    if (!lua_checkstack(L, static_cast<int>(fmt.size()) + 2)) throw CodecError(std::string(fn_) + ": format too long");
    int pushed = 0;
    for (size_t k = 0; k < fmt.size(); ++k) {
      char c = fmt[k];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
      if (c == '@') {
        lua_pushinteger(L, static_cast<lua_Integer>(view_->pos - view_->begin + 1));
        ++pushed;
        continue;
      }
      if (c == '*' || c == '+') {
        int arg = arg_++;
        int isnum = 0;
        lua_Integer n = lua_tointegerx(L, arg, &isnum);
        if (!isnum) throw CodecError(ArgError(fn_, arg, c, "integer expected, " + Got(L, arg)));
        auto len = static_cast<lua_Integer>(view_->end - view_->begin);
        lua_Integer target = c == '*' ? n : static_cast<lua_Integer>(view_->pos - view_->begin) + 1 + n;
        if (target < 1 || target > len + 1) {
          throw CodecError(ArgError(fn_, arg, c, "position " + std::to_string(target) + " outside the view of " +
                                                     std::to_string(len) + " bytes"));
        }
        view_->pos = view_->begin + static_cast<size_t>(target - 1);
        continue;
      }
      if (!IsValueLetter(c)) {
        throw CodecError(std::string(fn_) + ": invalid format '" + std::string(1, c) + "' at position " +
                         std::to_string(k + 1) + " of \"" + std::string(fmt) + "\"");
      }
      // 'c' takes its count even when nothing is left to read.
      lua_Integer count = 0;
      if (c == 'c') {
        int arg = arg_++;
        int isnum = 0;
        count = lua_tointegerx(L, arg, &isnum);
        if (!isnum || count < 0) throw CodecError(ArgError(fn_, arg, c, "count expected, " + Got(L, arg)));
      }
      if (view_->pos == view_->end && !(c == 'c' && count == 0)) {
        lua_pushnil(L);
        return pushed + 1;
      }
      Value(c, count);
      ++pushed;
    }
    return pushed;
  }

  static bool IsValueLetter(char c) { return std::strchr("vdqscbfFijuxyIJUXY", c) != nullptr && c != '\0'; }

  [[noreturn]] void Fail(const char* what, size_t at, char letter) {
    throw CodecError(std::string(fn_) + ": " + what + " at position " + std::to_string(at - view_->begin + 1) +
                     " (format '" + letter + "')");
  }

  uint64_t Varint(char letter) {
    size_t at = view_->pos;
    WireReader in(data_, data_ + at, data_ + view_->end);
    uint64_t v;
    if (!in.Varint(&v)) {
      // Ten bytes with the continuation bit are too many; fewer before the end are cut short.
      size_t left = view_->end - at;
      Fail(left >= 10 ? "overlong varint" : "truncated varint", at, letter);
    }
    view_->pos = static_cast<size_t>(in.Position() - data_);
    return v;
  }

  uint64_t Fixed(size_t width, char letter) {
    size_t at = view_->pos;
    if (view_->end - at < width) Fail(width == 4 ? "truncated fixed32" : "truncated fixed64", at, letter);
    uint64_t v = 0;
    std::memcpy(&v, data_ + at, width);
    view_->pos += width;
    return v;
  }

  void PushBytes(size_t at, size_t n) {
    lua_pushlstring(L, reinterpret_cast<const char*>(data_ + at), n);
    view_->pos = at + n;
  }

  void Value(char c, lua_Integer count) {
    switch (c) {
      case 'v': PushInt64(L, Varint(c), false, mode_); return;
      case 'I': PushInt64(L, Varint(c), true, mode_); return;
      case 'U': PushInt64(L, Varint(c), false, mode_); return;
      case 'J': PushInt64(L, static_cast<uint64_t>(UnZigZag(Varint(c))), true, mode_); return;
      case 'i': lua_pushinteger(L, static_cast<int32_t>(Varint(c))); return;
      case 'u': lua_pushinteger(L, static_cast<uint32_t>(Varint(c))); return;
      case 'j': lua_pushinteger(L, static_cast<int32_t>(UnZigZag(static_cast<uint32_t>(Varint(c))))); return;
      case 'b': lua_pushboolean(L, Varint(c) != 0); return;
      case 'd': case 'x': lua_pushinteger(L, static_cast<uint32_t>(Fixed(4, c))); return;
      case 'y': lua_pushinteger(L, static_cast<int32_t>(static_cast<uint32_t>(Fixed(4, c)))); return;
      case 'q': case 'X': PushInt64(L, Fixed(8, c), false, mode_); return;
      case 'Y': PushInt64(L, Fixed(8, c), true, mode_); return;
      case 'f': {
        auto bits = static_cast<uint32_t>(Fixed(4, c));
        float x;
        std::memcpy(&x, &bits, 4);
        lua_pushnumber(L, x);
        return;
      }
      case 'F': {
        uint64_t bits = Fixed(8, c);
        double x;
        std::memcpy(&x, &bits, 8);
        lua_pushnumber(L, x);
        return;
      }
      case 's': {
        size_t at = view_->pos;
        uint64_t len = Varint(c);
        if (len > view_->end - view_->pos) {
          view_->pos = at;
          Fail("truncated length-delimited value", at, c);
        }
        PushBytes(view_->pos, static_cast<size_t>(len));
        return;
      }
      case 'c': {
        size_t at = view_->pos;
        if (static_cast<uint64_t>(count) > view_->end - at) Fail("truncated bytes", at, c);
        PushBytes(at, static_cast<size_t>(count));
        return;
      }
      default: Fail("invalid format", view_->pos, c);
    }
  }

  lua_State* L;
  const char* fn_;
  const uint8_t* data_;
  View* view_;
  int arg_;
  Int64Mode mode_;
};

Int64Mode CurrentInt64Mode(lua_State* L) { return CurrentState(L)->options.int64; }

// ---- pb.buffer ----

int BufferGc(lua_State* L) {
  CheckBuffer(L, 1)->~Buffer();
  return 0;
}

// Appends every argument from `first` on: strings, numbers, buffers, slices.
void AppendArgs(lua_State* L, int first, WireWriter* out, const char* fn) {
  for (int i = first; i <= lua_gettop(L); ++i) {
    std::string_view data;
    if (lua_type(L, i) == LUA_TNUMBER) {
      size_t len;
      const char* s = lua_tolstring(L, i, &len);
      data = {s, len};
    } else if (!ToData(L, i, &data)) {
      throw CodecError(std::string(fn) + ": bad argument #" + std::to_string(i) + " (string expected, " + Got(L, i) + ")");
    }
    out->Append(data.data(), data.size());
  }
}

// Refuses to change a buffer an encode is appending to (from one of its hooks).
void CheckIdle(const Buffer* b, const char* fn) {
  if (b->writers) throw CodecError(std::string(fn) + ": the buffer is being written by pb.encode (from a hook)");
}

int BufferNew(lua_State* L) {
  return Guarded(L, [&] {
    // The new userdata goes below the arguments so that their indexes stay as they are.
    auto* b = new (lua_newuserdatauv(L, sizeof(Buffer), 0)) Buffer();
    luaL_setmetatable(L, kBufferType);
    lua_insert(L, 1);
    AppendArgs(L, 2, &b->out, "pb.buffer.new");
    lua_settop(L, 1);
    return 1;
  });
}

int BufferReset(lua_State* L) {
  Buffer* b = CheckBuffer(L, 1);
  return Guarded(L, [&] {
    CheckIdle(b, "pb.buffer.reset");
    // Arguments may be views of this very buffer: gather them before clearing.
    WireWriter fresh;
    AppendArgs(L, 2, &fresh, "pb.buffer.reset");
    b->out = std::move(fresh);
    lua_settop(L, 1);
    return 1;
  });
}

int BufferDelete(lua_State* L) {
  Buffer* b = CheckBuffer(L, 1);
  return Guarded(L, [&] {
    CheckIdle(b, "pb.buffer.delete");
    b->out = WireWriter();
    return 0;
  });
}

int BufferLen(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(CheckBuffer(L, 1)->out.Size()));
  return 1;
}

int BufferToString(lua_State* L) {
  CheckBuffer(L, 1);
  lua_pushfstring(L, "pb.Buffer: %p", lua_topointer(L, 1));
  return 1;
}

std::string_view BufferRange(lua_State* L, Buffer* b) {
  size_t from, to;
  SubRange(luaL_optinteger(L, 2, 1), luaL_optinteger(L, 3, -1), b->out.Size(), &from, &to);
  return b->out.View().substr(from, to - from);
}

int BufferResult(lua_State* L) {
  std::string_view r = BufferRange(L, CheckBuffer(L, 1));
  lua_pushlstring(L, r.data(), r.size());
  return 1;
}

int BufferToHex(lua_State* L) {
  PushHex(L, BufferRange(L, CheckBuffer(L, 1)));
  return 1;
}

int BufferPack(lua_State* L) {
  Buffer* b = CheckBuffer(L, 1);
  size_t len;
  const char* fmt = luaL_checklstring(L, 2, &len);
  return Guarded(L, [&] {
    CheckIdle(b, "pb.buffer.pack");
    size_t before = b->out.Size();
    try {
      Packer(L, "pb.buffer.pack", &b->out, 3).Run({fmt, len});
    } catch (...) {
      b->out.Truncate(before);
      throw;
    }
    lua_settop(L, 1);
    return 1;
  });
}

// ---- pb.slice ----

int SliceGc(lua_State* L) {
  CheckSlice(L, 1)->~Slice();
  return 0;
}

// Points `s` at the data argument at `index` (nothing when it is none), narrowed to [i, j]
// within it. `si` is the slice's own stack index.
void Point(lua_State* L, Slice* s, int si, int index, lua_Integer i, lua_Integer j) {
  s->views.assign(1, View{});
  s->data = "";
  if (lua_isnoneornil(L, index)) {
    lua_pushnil(L);
    lua_setiuservalue(L, si, 1);
    return;
  }
  // The bytes and the string that holds them, pushed.
  size_t begin = 0, end = 0;
  const char* base;
  if (Slice* other = TestSlice(L, index)) {
    lua_getiuservalue(L, index, 1);
    base = other->data;
    begin = other->Current().pos;
    end = other->Current().end;
  } else if (lua_type(L, index) == LUA_TSTRING) {
    lua_pushvalue(L, index);
    base = lua_tolstring(L, -1, &end);
  } else if (Buffer* b = TestBuffer(L, index)) {
    lua_pushlstring(L, b->out.Data() ? b->out.Data() : "", b->out.Size());
    base = lua_tolstring(L, -1, &end);
  } else {
    throw CodecError("pb.slice: bad argument #" + std::to_string(index) + " (string, buffer or slice expected, " +
                     Got(L, index) + ")");
  }
  size_t from, to;
  SubRange(i, j, end - begin, &from, &to);
  s->data = base;
  s->views[0] = View{begin + from, begin + from, begin + to};
  lua_setiuservalue(L, si, 1);
}

int SliceNew(lua_State* L) {
  lua_Integer i = luaL_optinteger(L, 2, 1), j = luaL_optinteger(L, 3, -1);
  lua_settop(L, 1);
  return Guarded(L, [&] {
    auto* s = new (lua_newuserdatauv(L, sizeof(Slice), 1)) Slice();
    luaL_setmetatable(L, kSliceType);
    Point(L, s, 2, 1, i, j);
    return 1;
  });
}

int SliceReset(lua_State* L) {
  Slice* s = CheckSlice(L, 1);
  lua_Integer i = luaL_optinteger(L, 3, 1), j = luaL_optinteger(L, 4, -1);
  lua_settop(L, 2);
  return Guarded(L, [&] {
    Point(L, s, 1, 2, i, j);
    lua_settop(L, 1);
    return 1;
  });
}

int SliceDelete(lua_State* L) {
  Slice* s = CheckSlice(L, 1);
  lua_settop(L, 1);
  return Guarded(L, [&] {
    Point(L, s, 1, 2, 1, -1);  // argument 2 is none: empty
    return 0;
  });
}

int SliceLen(lua_State* L) {
  const View& v = CheckSlice(L, 1)->Current();
  lua_pushinteger(L, static_cast<lua_Integer>(v.end - v.pos));
  return 1;
}

int SliceToString(lua_State* L) {
  CheckSlice(L, 1);
  lua_pushfstring(L, "pb.Slice: %p", lua_topointer(L, 1));
  return 1;
}

// Bytes of the current view, by default from the cursor to the end; arguments 2 and 3 count
// within the view.
std::string_view SliceRange(lua_State* L, Slice* s) {
  const View& v = s->Current();
  size_t from, to;
  SubRange(luaL_optinteger(L, 2, static_cast<lua_Integer>(v.pos - v.begin) + 1), luaL_optinteger(L, 3, -1),
           v.end - v.begin, &from, &to);
  return {s->data + v.begin + from, to - from};
}

int SliceResult(lua_State* L) {
  std::string_view r = SliceRange(L, CheckSlice(L, 1));
  lua_pushlstring(L, r.data(), r.size());
  return 1;
}

int SliceToHex(lua_State* L) {
  PushHex(L, SliceRange(L, CheckSlice(L, 1)));
  return 1;
}

// level(): how many views are stacked. level(n): the cursor, first and last byte of view n, as
// 1-based positions in the source.
int SliceLevel(lua_State* L) {
  Slice* s = CheckSlice(L, 1);
  auto depth = static_cast<lua_Integer>(s->views.size());
  if (lua_isnoneornil(L, 2)) {
    lua_pushinteger(L, depth);
    return 1;
  }
  lua_Integer n = luaL_checkinteger(L, 2);
  if (n < 0) n += depth + 1;
  if (n < 1 || n > depth) return 0;
  const View& v = s->views[static_cast<size_t>(n - 1)];
  lua_pushinteger(L, static_cast<lua_Integer>(v.pos) + 1);
  lua_pushinteger(L, static_cast<lua_Integer>(v.begin) + 1);
  lua_pushinteger(L, static_cast<lua_Integer>(v.end));
  return 3;
}

// enter(): reads a length-delimited value and makes it the view; leaving lands after it.
// enter(i[, j]): makes bytes i..j of the current view the view; leaving leaves the cursor alone.
int SliceEnter(lua_State* L) {
  Slice* s = CheckSlice(L, 1);
  return Guarded(L, [&] {
    View& v = s->Current();
    View inner;
    if (lua_isnoneornil(L, 2)) {
      const auto* base = reinterpret_cast<const uint8_t*>(s->data);
      WireReader in(base, base + v.pos, base + v.end);
      std::string_view bytes;
      if (v.pos == v.end) throw CodecError("pb.slice.enter: no value to enter at the end of the view");
      if (!in.Bytes(&bytes)) {
        throw CodecError("pb.slice.enter: truncated length-delimited value at position " +
                         std::to_string(v.pos - v.begin + 1));
      }
      size_t at = static_cast<size_t>(reinterpret_cast<const char*>(bytes.data()) - s->data);
      inner = View{at, at, at + bytes.size()};
      v.pos = inner.end;
    } else {
      int isnum = 0;
      lua_Integer i = lua_tointegerx(L, 2, &isnum);
      if (!isnum) throw CodecError("pb.slice.enter: bad argument #2 (integer expected, " + Got(L, 2) + ")");
      lua_Integer j = -1;
      if (!lua_isnoneornil(L, 3)) {
        j = lua_tointegerx(L, 3, &isnum);
        if (!isnum) throw CodecError("pb.slice.enter: bad argument #3 (integer expected, " + Got(L, 3) + ")");
      }
      size_t from, to;
      SubRange(i, j, v.end - v.begin, &from, &to);
      inner = View{v.begin + from, v.begin + from, v.begin + to};
    }
    s->views.push_back(inner);
    lua_settop(L, 1);
    return 1;
  });
}

// leave([n]): drops n views (1 by default; the first one always stays). Returns the slice and
// how many views are left.
int SliceLeave(lua_State* L) {
  Slice* s = CheckSlice(L, 1);
  lua_Integer n = luaL_optinteger(L, 2, 1);
  while (n-- > 0 && s->views.size() > 1) s->views.pop_back();
  lua_settop(L, 1);
  lua_pushinteger(L, static_cast<lua_Integer>(s->views.size()));
  return 2;
}

int SliceUnpack(lua_State* L) {
  Slice* s = CheckSlice(L, 1);
  size_t len;
  const char* fmt = luaL_checklstring(L, 2, &len);
  Int64Mode mode = CurrentInt64Mode(L);
  return Guarded(L, [&] { return Unpacker(L, "pb.slice.unpack", s->data, &s->Current(), 3, mode).Run({fmt, len}); });
}

// Makes the metatable of a userdata type whose methods are the module's functions, and leaves
// the module table.
void NewModule(lua_State* L, const char* type, const luaL_Reg* functions, const luaL_Reg* metamethods) {
  lua_newtable(L);
  luaL_setfuncs(L, functions, 0);
  if (luaL_newmetatable(L, type)) {
    luaL_setfuncs(L, metamethods, 0);
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "__index");
  }
  lua_pop(L, 1);
}

}  // namespace

Buffer* ToBuffer(lua_State* L, int index) { return TestBuffer(L, index); }

bool ToData(lua_State* L, int index, std::string_view* out) {
  if (lua_type(L, index) == LUA_TSTRING) {
    size_t len;
    const char* s = lua_tolstring(L, index, &len);
    *out = {s, len};
    return true;
  }
  if (lua_type(L, index) != LUA_TUSERDATA) return false;
  if (Buffer* b = TestBuffer(L, index)) {
    *out = b->out.Size() ? b->out.View() : std::string_view();
    return true;
  }
  if (Slice* s = TestSlice(L, index)) {
    *out = Remaining(*s);
    return true;
  }
  return false;
}

bool AnchorData(lua_State* L, int index, std::string_view* out) {
  index = lua_absindex(L, index);
  if (Buffer* b = lua_type(L, index) == LUA_TUSERDATA ? TestBuffer(L, index) : nullptr) {
    lua_pushlstring(L, b->out.Data() ? b->out.Data() : "", b->out.Size());
    size_t len;
    const char* s = lua_tolstring(L, -1, &len);
    *out = {s, len};
    return true;
  }
  if (!ToData(L, index, out)) return false;
  if (lua_type(L, index) == LUA_TSTRING) lua_pushvalue(L, index);
  else lua_getiuservalue(L, index, 1);  // a slice's source
  return true;
}

void PushHex(lua_State* L, std::string_view s) {
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  static const char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < s.size(); ++i) {
    if (i) luaL_addchar(&b, ' ');
    auto c = static_cast<unsigned char>(s[i]);
    luaL_addchar(&b, kDigits[c >> 4]);
    luaL_addchar(&b, kDigits[c & 15]);
  }
  luaL_pushresult(&b);
}

int Pack(lua_State* L) {
  size_t len;
  const char* fmt = luaL_checklstring(L, 1, &len);
  return Guarded(L, [&] {
    WireWriter out;
    Packer(L, "pb.pack", &out, 2).Run({fmt, len});
    lua_pushlstring(L, out.Size() ? out.Data() : "", out.Size());
    return 1;
  });
}

int Unpack(lua_State* L) {
  std::string_view data;
  if (!ToData(L, 1, &data)) return luaL_typeerror(L, 1, "string, buffer or slice");
  size_t len;
  const char* fmt = luaL_checklstring(L, 2, &len);
  Int64Mode mode = CurrentInt64Mode(L);
  return Guarded(L, [&] {
    View view{0, 0, data.size()};
    return Unpacker(L, "pb.unpack", data.data(), &view, 3, mode).Run({fmt, len});
  });
}

namespace {

struct TypeLetter {
  const char* type;
  char letter;
};

// Type names as pb.field gives them. The letters that stand for one type map back to it.
constexpr TypeLetter kTypeLetters[] = {
    {"double", 'F'}, {"float", 'f'},   {"int64", 'I'},    {"uint64", 'U'},   {"int32", 'i'},    {"fixed64", 'X'},
    {"fixed32", 'x'}, {"bool", 'b'},   {"string", 's'},   {"bytes", 's'},    {"message", 's'},  {"uint32", 'u'},
    {"enum", 'v'},    {"sfixed32", 'y'}, {"sfixed64", 'Y'}, {"sint32", 'j'}, {"sint64", 'J'},
};
constexpr std::string_view kTypedLetters = "FfIUiXxbuyYjJ";

}  // namespace

// typefmt("int32") is "i"; a loaded message or enum type is "s" or "v"; typefmt("i") is "int32".
// Nothing for names it does not know.
int TypeFmt(lua_State* L) {
  size_t len;
  const char* s = luaL_checklstring(L, 1, &len);
  std::string_view name(s, len);
  for (const TypeLetter& t : kTypeLetters) {
    if (name == t.type) {
      lua_pushlstring(L, &t.letter, 1);
      return 1;
    }
  }
  if (name.size() == 1 && kTypedLetters.find(name[0]) != std::string_view::npos) {
    for (const TypeLetter& t : kTypeLetters) {
      if (t.letter == name[0]) {
        lua_pushstring(L, t.type);
        return 1;
      }
    }
  }
  State* st = CurrentState(L);
  return Guarded(L, [&] {
    if (st->schema.FindMessage(name)) {
      lua_pushliteral(L, "s");
      return 1;
    }
    if (st->schema.FindEnum(name)) {
      lua_pushliteral(L, "v");
      return 1;
    }
    return 0;
  });
}

int OpenPbBuffer(lua_State* L) {
  static const luaL_Reg kFunctions[] = {
      {"new", BufferNew},       {"delete", BufferDelete}, {"reset", BufferReset}, {"pack", BufferPack},
      {"result", BufferResult}, {"tohex", BufferToHex},   {"len", BufferLen},     {nullptr, nullptr},
  };
  static const luaL_Reg kMeta[] = {
      {"__gc", BufferGc}, {"__len", BufferLen}, {"__tostring", BufferToString}, {nullptr, nullptr},
  };
  NewModule(L, kBufferType, kFunctions, kMeta);
  return 1;
}

int OpenPbSlice(lua_State* L) {
  static const luaL_Reg kFunctions[] = {
      {"new", SliceNew},       {"delete", SliceDelete}, {"reset", SliceReset}, {"unpack", SliceUnpack},
      {"result", SliceResult}, {"level", SliceLevel},   {"enter", SliceEnter}, {"leave", SliceLeave},
      {"len", SliceLen},       {"tohex", SliceToHex},   {nullptr, nullptr},
  };
  static const luaL_Reg kMeta[] = {
      {"__gc", SliceGc}, {"__len", SliceLen}, {"__tostring", SliceToString}, {nullptr, nullptr},
  };
  NewModule(L, kSliceType, kFunctions, kMeta);
  return 1;
}

}  // namespace quen::lua::pb
