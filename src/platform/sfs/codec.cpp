#include "platform/sfs/codec.h"

#include <bit>
#include <cstring>

#include <fmt/format.h>

namespace quen::sfs {

DecodeError::DecodeError(const std::string& what, size_t offset)
    : std::runtime_error(fmt::format("{} (at byte {})", what, offset)), offset_(offset) {}

bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

namespace {

class Writer {
 public:
  explicit Writer(Bytes& out) : out_(out) {}

  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v) { Big(v); }
  void U32(uint32_t v) { Big(v); }
  void U64(uint64_t v) { Big(v); }
  void Raw(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), p, p + n);
  }
  void Count(size_t n, const char* what) {
    if (n > CodecLimits::kMaxCount) throw EncodeError(fmt::format("{} has {} elements; at most {} fit", what, n, CodecLimits::kMaxCount));
    U16(static_cast<uint16_t>(n));
  }
  void ShortString(const std::string& s) {
    if (s.size() > CodecLimits::kMaxUtfStringBytes)
      throw EncodeError(fmt::format("string of {} bytes is longer than {}; use a text", s.size(), CodecLimits::kMaxUtfStringBytes));
    U16(static_cast<uint16_t>(s.size()));
    Raw(s.data(), s.size());
  }

 private:
  template <class T>
  void Big(T v) {
    uint8_t bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * (sizeof(T) - 1 - i)));
    out_.insert(out_.end(), bytes, bytes + sizeof(T));
  }
  Bytes& out_;
};

void EncodeValue(Writer& w, const Value& v);

void EncodeObjectBody(Writer& w, const SFSObject& o) {
  w.U8(static_cast<uint8_t>(DataType::SFSObject));
  w.Count(o.Size(), "object");
  for (const auto& [key, value] : o.Entries()) {
    if (key.size() > CodecLimits::kMaxKeyBytes) throw EncodeError(fmt::format("object key \"{}...\" is over 255 bytes", key.substr(0, 16)));
    w.U16(static_cast<uint16_t>(key.size()));
    w.Raw(key.data(), key.size());
    EncodeValue(w, value);
  }
}

void EncodeArrayBody(Writer& w, const SFSArray& a) {
  w.U8(static_cast<uint8_t>(DataType::SFSArray));
  w.Count(a.Size(), "array");
  for (const auto& value : a.Items()) EncodeValue(w, value);
}

template <class T, class F>
void EncodeTyped(Writer& w, const std::vector<T>& items, F&& each) {
  w.Count(items.size(), "typed array");
  for (const auto& item : items) each(item);
}

void EncodeValue(Writer& w, const Value& v) {
  switch (v.type) {
    case DataType::SFSObject: {
      const auto& o = std::get<ObjectPtr>(v.data);
      o ? EncodeObjectBody(w, *o) : EncodeObjectBody(w, SFSObject{});
      return;
    }
    case DataType::SFSArray: {
      const auto& a = std::get<ArrayPtr>(v.data);
      a ? EncodeArrayBody(w, *a) : EncodeArrayBody(w, SFSArray{});
      return;
    }
    default:
      break;
  }
  w.U8(static_cast<uint8_t>(v.type));
  switch (v.type) {
    case DataType::Null: break;
    case DataType::Bool: w.U8(std::get<bool>(v.data) ? 1 : 0); break;
    case DataType::Byte: w.U8(static_cast<uint8_t>(std::get<int8_t>(v.data))); break;
    case DataType::Short: w.U16(static_cast<uint16_t>(std::get<int16_t>(v.data))); break;
    case DataType::Int: w.U32(static_cast<uint32_t>(std::get<int32_t>(v.data))); break;
    case DataType::Long: w.U64(static_cast<uint64_t>(std::get<int64_t>(v.data))); break;
    case DataType::Float: w.U32(std::bit_cast<uint32_t>(std::get<float>(v.data))); break;
    case DataType::Double: w.U64(std::bit_cast<uint64_t>(std::get<double>(v.data))); break;
    case DataType::UtfString: w.ShortString(std::get<std::string>(v.data)); break;
    case DataType::Text: {
      const auto& s = std::get<std::string>(v.data);
      w.U32(static_cast<uint32_t>(s.size()));
      w.Raw(s.data(), s.size());
      break;
    }
    case DataType::ByteArray: {
      const auto& b = std::get<Bytes>(v.data);
      w.U32(static_cast<uint32_t>(b.size()));
      w.Raw(b.data(), b.size());
      break;
    }
    case DataType::BoolArray: EncodeTyped(w, std::get<std::vector<bool>>(v.data), [&](bool b) { w.U8(b ? 1 : 0); }); break;
    case DataType::ShortArray: EncodeTyped(w, std::get<std::vector<int16_t>>(v.data), [&](int16_t x) { w.U16(static_cast<uint16_t>(x)); }); break;
    case DataType::IntArray: EncodeTyped(w, std::get<std::vector<int32_t>>(v.data), [&](int32_t x) { w.U32(static_cast<uint32_t>(x)); }); break;
    case DataType::LongArray: EncodeTyped(w, std::get<std::vector<int64_t>>(v.data), [&](int64_t x) { w.U64(static_cast<uint64_t>(x)); }); break;
    case DataType::FloatArray: EncodeTyped(w, std::get<std::vector<float>>(v.data), [&](float x) { w.U32(std::bit_cast<uint32_t>(x)); }); break;
    case DataType::DoubleArray: EncodeTyped(w, std::get<std::vector<double>>(v.data), [&](double x) { w.U64(std::bit_cast<uint64_t>(x)); }); break;
    case DataType::UtfStringArray: EncodeTyped(w, std::get<std::vector<std::string>>(v.data), [&](const std::string& s) { w.ShortString(s); }); break;
    default: throw EncodeError(fmt::format("cannot encode type {}", static_cast<int>(v.type)));
  }
}

// Every read checks what is left first, and every declared length or count is checked against
// the bytes left before anything is reserved, so a hostile length cannot make us allocate.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}

  size_t Offset() const { return pos_; }
  size_t Left() const { return in_.size() - pos_; }

  void Need(size_t n, const char* what) const {
    if (n > Left()) throw DecodeError(fmt::format("{} needs {} bytes but only {} are left", what, n, Left()), pos_);
  }
  uint8_t U8(const char* what) {
    Need(1, what);
    return in_[pos_++];
  }
  uint16_t U16(const char* what) { return static_cast<uint16_t>(Big(2, what)); }
  uint32_t U32(const char* what) { return static_cast<uint32_t>(Big(4, what)); }
  uint64_t U64(const char* what) { return Big(8, what); }
  std::string String(size_t n, const char* what) {
    Need(n, what);
    std::string s(reinterpret_cast<const char*>(in_.data() + pos_), n);
    if (!IsValidUtf8(s)) throw DecodeError(fmt::format("{} is not valid UTF-8", what), pos_);
    pos_ += n;
    return s;
  }
  Bytes Raw(size_t n, const char* what) {
    Need(n, what);
    Bytes b(in_.begin() + pos_, in_.begin() + pos_ + n);
    pos_ += n;
    return b;
  }
  // A 16-bit element count whose elements take at least `min_size` bytes each.
  size_t Count(size_t min_size, const char* what) {
    size_t at = pos_;
    int16_t n = static_cast<int16_t>(U16(what));
    if (n < 0) throw DecodeError(fmt::format("{} has a negative size {}", what, n), at);
    if (static_cast<size_t>(n) * min_size > Left())
      throw DecodeError(fmt::format("{} declares {} elements but only {} bytes are left", what, n, Left()), at);
    return static_cast<size_t>(n);
  }

 private:
  uint64_t Big(size_t n, const char* what) {
    Need(n, what);
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | in_[pos_ + i];
    pos_ += n;
    return v;
  }
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
};

Value DecodeValue(Reader& r, int depth);

ObjectPtr DecodeObjectBody(Reader& r, int depth) {
  if (depth > CodecLimits::kMaxDepth) throw DecodeError(fmt::format("nesting deeper than {}", CodecLimits::kMaxDepth), r.Offset());
  auto object = SFSObject::New();
  size_t n = r.Count(3, "object");
  object->Reserve(n);  // key length (2) + type (1); the official clients accept an empty key
  for (size_t i = 0; i < n; ++i) {
    size_t at = r.Offset();
    uint16_t key_len = r.U16("object key length");
    if (key_len > CodecLimits::kMaxKeyBytes) throw DecodeError(fmt::format("object key length {} is over 255", key_len), at);
    std::string key = r.String(key_len, "object key");
    object->PutLast(std::move(key), DecodeValue(r, depth));
  }
  return object;
}

ArrayPtr DecodeArrayBody(Reader& r, int depth) {
  if (depth > CodecLimits::kMaxDepth) throw DecodeError(fmt::format("nesting deeper than {}", CodecLimits::kMaxDepth), r.Offset());
  auto array = SFSArray::New();
  size_t n = r.Count(1, "array");
  for (size_t i = 0; i < n; ++i) array->Add(DecodeValue(r, depth));
  return array;
}

bool DecodeBool(Reader& r) {
  size_t at = r.Offset();
  uint8_t b = r.U8("bool");
  if (b > 1) throw DecodeError(fmt::format("bool value {} is neither 0 nor 1", b), at);
  return b == 1;
}

template <class T, class F>
std::vector<T> DecodeTyped(Reader& r, size_t elem_size, const char* what, F&& each) {
  size_t n = r.Count(elem_size, what);
  std::vector<T> items;
  items.reserve(n);
  for (size_t i = 0; i < n; ++i) items.push_back(each());
  return items;
}

Value DecodeValue(Reader& r, int depth) {
  size_t at = r.Offset();
  auto type = static_cast<DataType>(r.U8("value type"));
  switch (type) {
    case DataType::Null: return Value::Null();
    case DataType::Bool: return Value::Bool(DecodeBool(r));
    case DataType::Byte: return Value::Byte(static_cast<int8_t>(r.U8("byte")));
    case DataType::Short: return Value::Short(static_cast<int16_t>(r.U16("short")));
    case DataType::Int: return Value::Int(static_cast<int32_t>(r.U32("int")));
    case DataType::Long: return Value::Long(static_cast<int64_t>(r.U64("long")));
    case DataType::Float: return Value::Float(std::bit_cast<float>(r.U32("float")));
    case DataType::Double: return Value::Double(std::bit_cast<double>(r.U64("double")));
    case DataType::UtfString: return Value::UtfString(r.String(r.U16("string length"), "string"));
    case DataType::Text: return Value::Text(r.String(r.U32("text length"), "text"));
    case DataType::ByteArray: return Value::ByteArray(r.Raw(r.U32("byte array length"), "byte array"));
    case DataType::BoolArray: return {type, DecodeTyped<bool>(r, 1, "bool array", [&] { return DecodeBool(r); })};
    case DataType::ShortArray: return {type, DecodeTyped<int16_t>(r, 2, "short array", [&] { return static_cast<int16_t>(r.U16("short")); })};
    case DataType::IntArray: return {type, DecodeTyped<int32_t>(r, 4, "int array", [&] { return static_cast<int32_t>(r.U32("int")); })};
    case DataType::LongArray: return {type, DecodeTyped<int64_t>(r, 8, "long array", [&] { return static_cast<int64_t>(r.U64("long")); })};
    case DataType::FloatArray: return {type, DecodeTyped<float>(r, 4, "float array", [&] { return std::bit_cast<float>(r.U32("float")); })};
    case DataType::DoubleArray: return {type, DecodeTyped<double>(r, 8, "double array", [&] { return std::bit_cast<double>(r.U64("double")); })};
    case DataType::UtfStringArray:
      return {type, DecodeTyped<std::string>(r, 2, "string array", [&] { return r.String(r.U16("string length"), "string"); })};
    case DataType::SFSArray: return Value::Array(DecodeArrayBody(r, depth + 1));
    case DataType::SFSObject: return Value::Object(DecodeObjectBody(r, depth + 1));
    default: throw DecodeError(fmt::format("unknown value type {}", static_cast<int>(type)), at);
  }
}

void ExpectType(Reader& r, DataType want) {
  size_t at = r.Offset();
  auto got = r.U8("type");
  if (got != static_cast<uint8_t>(want))
    throw DecodeError(fmt::format("expected {} (type {}), found type {}", DataTypeName(want), static_cast<int>(want), got), at);
}

void ExpectEnd(const Reader& r) {
  if (r.Left() != 0) throw DecodeError(fmt::format("{} bytes left over after the value", r.Left()), r.Offset());
}

}  // namespace

void EncodeObject(const SFSObject& object, Bytes& out) {
  if (out.capacity() - out.size() < 256) out.reserve(out.size() + 256);
  Writer w(out);
  EncodeObjectBody(w, object);
}

void EncodeArray(const SFSArray& array, Bytes& out) {
  Writer w(out);
  EncodeArrayBody(w, array);
}

ObjectPtr DecodeObject(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  ExpectType(r, DataType::SFSObject);
  auto object = DecodeObjectBody(r, 1);
  ExpectEnd(r);
  return object;
}

ArrayPtr DecodeArray(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  ExpectType(r, DataType::SFSArray);
  auto array = DecodeArrayBody(r, 1);
  ExpectEnd(r);
  return array;
}

}  // namespace quen::sfs
