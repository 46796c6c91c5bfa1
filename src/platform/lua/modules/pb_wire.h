// The protobuf wire format at its lowest level: varints, fixed values, length-delimited runs.
// The reader never reads past its end and reports truncation and overlong varints as failures.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace quen::lua::pb {

constexpr int kWireVarint = 0;
constexpr int kWireFixed64 = 1;
constexpr int kWireLength = 2;
constexpr int kWireStartGroup = 3;
constexpr int kWireEndGroup = 4;
constexpr int kWireFixed32 = 5;
constexpr int kMaxGroupDepth = 100;

class WireReader {
 public:
  explicit WireReader(std::string_view data)
      : begin_(reinterpret_cast<const uint8_t*>(data.data())), p_(begin_), end_(begin_ + data.size()) {}
  WireReader(const uint8_t* begin, const uint8_t* p, const uint8_t* end) : begin_(begin), p_(p), end_(end) {}

  bool AtEnd() const { return p_ >= end_; }
  size_t Offset() const { return static_cast<size_t>(p_ - begin_); }
  const uint8_t* Position() const { return p_; }
  const uint8_t* End() const { return end_; }

  // At most ten bytes. Bits past the 64th are dropped, as libprotobuf drops them.
  bool Varint(uint64_t* out) {
    if (p_ < end_ && *p_ < 0x80) {
      *out = *p_++;
      return true;
    }
    // With ten bytes at hand no step needs a bounds check.
    if (end_ - p_ >= 10) return UncheckedVarint(out);
    uint64_t value = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      if (p_ >= end_) return false;
      uint8_t b = *p_++;
      value |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (b < 0x80) {
        *out = value;
        return true;
      }
    }
    return false;
  }
  bool Fixed32(uint32_t* out) {
    if (end_ - p_ < 4) return false;
    std::memcpy(out, p_, 4);
    p_ += 4;
    return true;
  }
  bool Fixed64(uint64_t* out) {
    if (end_ - p_ < 8) return false;
    std::memcpy(out, p_, 8);
    p_ += 8;
    return true;
  }
  bool Bytes(std::string_view* out) {
    uint64_t len;
    if (!Varint(&len) || len > static_cast<uint64_t>(end_ - p_)) return false;
    *out = std::string_view(reinterpret_cast<const char*>(p_), static_cast<size_t>(len));
    p_ += len;
    return true;
  }
  // Skips the value that follows `tag`; groups are skipped up to their matching end tag.
  bool Skip(uint32_t tag, int depth = 0) {
    uint64_t scratch;
    std::string_view bytes;
    switch (tag & 7) {
      case kWireVarint: return Varint(&scratch);
      case kWireFixed64: return Fixed64(&scratch);
      case kWireLength: return Bytes(&bytes);
      case kWireFixed32: {
        uint32_t v;
        return Fixed32(&v);
      }
      case kWireStartGroup: {
        if (depth >= kMaxGroupDepth) return false;
        for (;;) {
          uint64_t inner;
          if (!Varint(&inner) || inner > UINT32_MAX) return false;
          if ((inner & 7) == kWireEndGroup) return (inner >> 3) == (tag >> 3);
          if (!Skip(static_cast<uint32_t>(inner), depth + 1)) return false;
        }
      }
      default: return false;
    }
  }

 private:
  // Unrolled: each step takes seven bits and stops at the byte without the continuation bit.
  bool UncheckedVarint(uint64_t* out) {
    const uint8_t* p = p_;
    uint64_t b = p[0];
    uint64_t value = b & 0x7F;
#define QUEN_VARINT_STEP(i)            \
  b = p[i];                            \
  value |= (b & 0x7F) << (7 * (i));    \
  if (b < 0x80) {                      \
    p_ = p + (i) + 1;                  \
    *out = value;                      \
    return true;                       \
  }
    QUEN_VARINT_STEP(1)
    QUEN_VARINT_STEP(2)
    QUEN_VARINT_STEP(3)
    QUEN_VARINT_STEP(4)
    QUEN_VARINT_STEP(5)
    QUEN_VARINT_STEP(6)
    QUEN_VARINT_STEP(7)
    QUEN_VARINT_STEP(8)
    QUEN_VARINT_STEP(9)
#undef QUEN_VARINT_STEP
    return false;
  }

  const uint8_t* begin_;
  const uint8_t* p_;
  const uint8_t* end_;
};

inline uint64_t ZigZag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
inline int64_t UnZigZag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

// A growable byte buffer with unchecked appends after an explicit Reserve.
class WireWriter {
 public:
  size_t Size() const { return size_; }
  const char* Data() const { return data_.get(); }
  std::string_view View() const { return {data_.get(), size_}; }
  void Clear() { size_ = 0; }
  // Drops everything past `size` (no larger than Size()): an append that failed half-way is undone.
  void Truncate(size_t size) {
    if (size < size_) size_ = size;
  }

  void Reserve(size_t extra) {
    if (cap_ - size_ >= extra) return;
    size_t cap = cap_ ? cap_ * 2 : 256;
    while (cap - size_ < extra) cap *= 2;
    auto grown = std::make_unique<char[]>(cap);
    if (size_) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    cap_ = cap;
  }
  void Varint(uint64_t v) {
    Reserve(10);
    VarintReserved(v);
  }
  // A varint with no room check: the caller has reserved ten bytes for it.
  void VarintReserved(uint64_t v) {
    char* p = data_.get() + size_;
    while (v >= 0x80) {
      *p++ = static_cast<char>(v | 0x80);
      v >>= 7;
    }
    *p++ = static_cast<char>(v);
    size_ = static_cast<size_t>(p - data_.get());
  }
  void Tag(uint32_t number, int wire_type) { Varint((static_cast<uint64_t>(number) << 3) | static_cast<uint32_t>(wire_type)); }
  void Fixed32(uint32_t v) {
    Reserve(4);
    std::memcpy(data_.get() + size_, &v, 4);
    size_ += 4;
  }
  void Fixed64(uint64_t v) {
    Reserve(8);
    std::memcpy(data_.get() + size_, &v, 8);
    size_ += 8;
  }
  void Append(const char* p, size_t n) {
    Reserve(n);
    if (n) std::memcpy(data_.get() + size_, p, n);
    size_ += n;
  }
  void Bytes(std::string_view s) {
    Varint(s.size());
    Append(s.data(), s.size());
  }

  // A length-delimited run whose size is known only afterwards: Begin remembers where it starts,
  // End puts the length varint in front of it, moving the run when the length needs more than
  // the one byte kept free.
  size_t BeginLength() {
    Reserve(1);
    return size_++;
  }
  void EndLength(size_t mark) {
    size_t len = size_ - mark - 1;
    char head[10];
    size_t n = VarintTo(len, head);
    if (n > 1) {
      Reserve(n - 1);
      std::memmove(data_.get() + mark + n, data_.get() + mark + 1, len);
      size_ += n - 1;
    }
    std::memcpy(data_.get() + mark, head, n);
  }
  // Puts the length of the bytes from `at` to the end in front of them, making them one
  // length-delimited run. `at` is at most Size().
  void InsertLength(size_t at) {
    char head[10];
    size_t n = VarintTo(size_ - at, head);
    Reserve(n);
    std::memmove(data_.get() + at + n, data_.get() + at, size_ - at);
    std::memcpy(data_.get() + at, head, n);
    size_ += n;
  }

 private:
  static size_t VarintTo(uint64_t v, char* out) {
    size_t n = 0;
    while (v >= 0x80) {
      out[n++] = static_cast<char>(v | 0x80);
      v >>= 7;
    }
    out[n++] = static_cast<char>(v);
    return n;
  }

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t cap_ = 0;
};

// How many varints end in `bytes`: the bytes without their continuation bit.
inline size_t CountVarints(std::string_view bytes) {
  size_t count = 0, i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    // One bit per byte that ends a varint, summed by a multiply (the build does not assume
    // the popcount instruction, and the library fallback costs more than the whole count).
    uint64_t ends = (~word & 0x8080808080808080ull) >> 7;
    count += static_cast<size_t>((ends * 0x0101010101010101ull) >> 56);
  }
  for (; i < bytes.size(); ++i) count += (static_cast<uint8_t>(bytes[i]) & 0x80) == 0;
  return count;
}

// Where the first byte that is not well-formed UTF-8 is (overlongs, surrogates and values past
// U+10FFFF count as malformed); npos when all of `s` is well-formed.
size_t InvalidUtf8At(std::string_view s);
inline bool IsValidUtf8(std::string_view s) { return InvalidUtf8At(s) == std::string_view::npos; }

}  // namespace quen::lua::pb
