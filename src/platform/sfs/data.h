// Typed data objects and arrays of the SmartFoxServer 2X wire format. Every value keeps the wire
// type it was put with, so a round trip through the codec gives back exactly what was sent.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quen::sfs {

// Type ids as they appear on the wire (19, the Java class type, is not supported).
enum class DataType : uint8_t {
  Null = 0,
  Bool = 1,
  Byte = 2,
  Short = 3,
  Int = 4,
  Long = 5,
  Float = 6,
  Double = 7,
  UtfString = 8,
  BoolArray = 9,
  ByteArray = 10,
  ShortArray = 11,
  IntArray = 12,
  LongArray = 13,
  FloatArray = 14,
  DoubleArray = 15,
  UtfStringArray = 16,
  SFSArray = 17,
  SFSObject = 18,
  Text = 20,
};

std::string_view DataTypeName(DataType type);

using Bytes = std::vector<uint8_t>;

class SFSObject;
class SFSArray;
using ObjectPtr = std::shared_ptr<SFSObject>;
using ArrayPtr = std::shared_ptr<SFSArray>;

// One typed value. UtfString and Text share the string alternative; the type tells them apart.
struct Value {
  using Data = std::variant<std::monostate, bool, int8_t, int16_t, int32_t, int64_t, float, double,
                            std::string, std::vector<bool>, Bytes, std::vector<int16_t>,
                            std::vector<int32_t>, std::vector<int64_t>, std::vector<float>,
                            std::vector<double>, std::vector<std::string>, ArrayPtr, ObjectPtr>;
  DataType type = DataType::Null;
  Data data;

  static Value Null() { return {}; }
  static Value Bool(bool v) { return {DataType::Bool, v}; }
  static Value Byte(int8_t v) { return {DataType::Byte, v}; }
  static Value Short(int16_t v) { return {DataType::Short, v}; }
  static Value Int(int32_t v) { return {DataType::Int, v}; }
  static Value Long(int64_t v) { return {DataType::Long, v}; }
  static Value Float(float v) { return {DataType::Float, v}; }
  static Value Double(double v) { return {DataType::Double, v}; }
  static Value UtfString(std::string v) { return {DataType::UtfString, std::move(v)}; }
  static Value Text(std::string v) { return {DataType::Text, std::move(v)}; }
  static Value ByteArray(Bytes v) { return {DataType::ByteArray, std::move(v)}; }
  static Value Object(ObjectPtr v);
  static Value Array(ArrayPtr v);

  // Any integer type (byte, short, int, long), widened; none for other types.
  std::optional<int64_t> AsInteger() const;
  // Int, short or long, double or float, as a double; none for other types.
  std::optional<double> AsNumber() const;
  const std::string* AsString() const;  // UtfString or Text
  bool operator==(const Value& other) const;
};

// A key-value object. Keys are UTF-8, at most 255 bytes; putting an existing key replaces it.
class SFSObject {
 public:
  static ObjectPtr New() { return std::make_shared<SFSObject>(); }

  void Put(std::string key, Value value);
  // Put for keys that usually arrive in order (decoding what this codec wrote): same result,
  // cheaper when the key sorts after every present one.
  void PutLast(std::string key, Value value);
  void PutNull(std::string key) { Put(std::move(key), Value::Null()); }
  void PutBool(std::string key, bool v) { Put(std::move(key), Value::Bool(v)); }
  void PutByte(std::string key, int8_t v) { Put(std::move(key), Value::Byte(v)); }
  void PutShort(std::string key, int16_t v) { Put(std::move(key), Value::Short(v)); }
  void PutInt(std::string key, int32_t v) { Put(std::move(key), Value::Int(v)); }
  void PutLong(std::string key, int64_t v) { Put(std::move(key), Value::Long(v)); }
  void PutFloat(std::string key, float v) { Put(std::move(key), Value::Float(v)); }
  void PutDouble(std::string key, double v) { Put(std::move(key), Value::Double(v)); }
  void PutUtfString(std::string key, std::string v) { Put(std::move(key), Value::UtfString(std::move(v))); }
  void PutText(std::string key, std::string v) { Put(std::move(key), Value::Text(std::move(v))); }
  void PutByteArray(std::string key, Bytes v) { Put(std::move(key), Value::ByteArray(std::move(v))); }
  void PutBoolArray(std::string key, std::vector<bool> v) { Put(std::move(key), {DataType::BoolArray, std::move(v)}); }
  void PutShortArray(std::string key, std::vector<int16_t> v) { Put(std::move(key), {DataType::ShortArray, std::move(v)}); }
  void PutIntArray(std::string key, std::vector<int32_t> v) { Put(std::move(key), {DataType::IntArray, std::move(v)}); }
  void PutLongArray(std::string key, std::vector<int64_t> v) { Put(std::move(key), {DataType::LongArray, std::move(v)}); }
  void PutFloatArray(std::string key, std::vector<float> v) { Put(std::move(key), {DataType::FloatArray, std::move(v)}); }
  void PutDoubleArray(std::string key, std::vector<double> v) { Put(std::move(key), {DataType::DoubleArray, std::move(v)}); }
  void PutUtfStringArray(std::string key, std::vector<std::string> v) { Put(std::move(key), {DataType::UtfStringArray, std::move(v)}); }
  void PutSFSArray(std::string key, ArrayPtr v) { Put(std::move(key), Value::Array(std::move(v))); }
  void PutSFSObject(std::string key, ObjectPtr v) { Put(std::move(key), Value::Object(std::move(v))); }

  const Value* Get(std::string_view key) const;
  DataType TypeOf(std::string_view key) const;  // Null also when absent
  bool ContainsKey(std::string_view key) const { return Get(key) != nullptr; }
  bool IsNull(std::string_view key) const;
  bool RemoveElement(std::string_view key);
  std::vector<std::string> GetKeys() const;
  size_t Size() const { return entries_.size(); }
  void Reserve(size_t n) { entries_.reserve(n); }

  // Typed reads: none (or null) when the key is absent or holds another type. The integer reads
  // also accept the narrower integer types, since servers are free to pick the smallest.
  std::optional<bool> GetBool(std::string_view key) const;
  std::optional<int8_t> GetByte(std::string_view key) const;
  std::optional<int16_t> GetShort(std::string_view key) const;
  std::optional<int32_t> GetInt(std::string_view key) const;
  std::optional<int64_t> GetLong(std::string_view key) const;
  std::optional<float> GetFloat(std::string_view key) const;
  std::optional<double> GetDouble(std::string_view key) const;
  const std::string* GetUtfString(std::string_view key) const;
  const std::string* GetText(std::string_view key) const;  // Text or UtfString
  const Bytes* GetByteArray(std::string_view key) const;
  const std::vector<std::string>* GetUtfStringArray(std::string_view key) const;
  const std::vector<int32_t>* GetIntArray(std::string_view key) const;
  ArrayPtr GetSFSArray(std::string_view key) const;
  ObjectPtr GetSFSObject(std::string_view key) const;

  Bytes ToBinary() const;
  // Throws DecodeError (codec.h) on malformed input.
  static ObjectPtr FromBinary(std::span<const uint8_t> bytes);
  std::string Dump() const;

  using Entry = std::pair<std::string, Value>;
  // Sorted by key, each key once.
  const std::vector<Entry>& Entries() const { return entries_; }
  bool operator==(const SFSObject& other) const { return entries_ == other.entries_; }

 private:
  std::vector<Entry>::iterator LowerBound(std::string_view key);
  std::vector<Entry>::const_iterator LowerBound(std::string_view key) const;

  // A sorted vector rather than a map: payloads hold a few dozen keys, and one allocation for
  // all of them is what makes decoding cheap. Every operation stays O(log n) to find, O(n) to
  // insert out of order, so a hostile object of 32767 keys costs no more than a sort.
  std::vector<Entry> entries_;
};

// An ordered list of typed values.
class SFSArray {
 public:
  static ArrayPtr New() { return std::make_shared<SFSArray>(); }

  void Add(Value value) { items_.push_back(std::move(value)); }
  void AddNull() { Add(Value::Null()); }
  void AddBool(bool v) { Add(Value::Bool(v)); }
  void AddByte(int8_t v) { Add(Value::Byte(v)); }
  void AddShort(int16_t v) { Add(Value::Short(v)); }
  void AddInt(int32_t v) { Add(Value::Int(v)); }
  void AddLong(int64_t v) { Add(Value::Long(v)); }
  void AddDouble(double v) { Add(Value::Double(v)); }
  void AddUtfString(std::string v) { Add(Value::UtfString(std::move(v))); }
  void AddSFSArray(ArrayPtr v) { Add(Value::Array(std::move(v))); }
  void AddSFSObject(ObjectPtr v) { Add(Value::Object(std::move(v))); }

  size_t Size() const { return items_.size(); }
  const Value* Get(size_t index) const { return index < items_.size() ? &items_[index] : nullptr; }
  std::optional<bool> GetBool(size_t index) const;
  std::optional<int64_t> GetInteger(size_t index) const;  // any integer type, widened
  std::optional<double> GetDouble(size_t index) const;
  const std::string* GetUtfString(size_t index) const;
  ArrayPtr GetSFSArray(size_t index) const;
  ObjectPtr GetSFSObject(size_t index) const;

  Bytes ToBinary() const;
  static ArrayPtr FromBinary(std::span<const uint8_t> bytes);

  const std::vector<Value>& Items() const { return items_; }
  bool operator==(const SFSArray& other) const { return items_ == other.items_; }

 private:
  std::vector<Value> items_;
};

}  // namespace quen::sfs
