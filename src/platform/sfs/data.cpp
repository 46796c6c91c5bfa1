#include "platform/sfs/data.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/sfs/codec.h"

namespace quen::sfs {

std::string_view DataTypeName(DataType type) {
  switch (type) {
    case DataType::Null: return "NULL";
    case DataType::Bool: return "BOOL";
    case DataType::Byte: return "BYTE";
    case DataType::Short: return "SHORT";
    case DataType::Int: return "INT";
    case DataType::Long: return "LONG";
    case DataType::Float: return "FLOAT";
    case DataType::Double: return "DOUBLE";
    case DataType::UtfString: return "UTF_STRING";
    case DataType::BoolArray: return "BOOL_ARRAY";
    case DataType::ByteArray: return "BYTE_ARRAY";
    case DataType::ShortArray: return "SHORT_ARRAY";
    case DataType::IntArray: return "INT_ARRAY";
    case DataType::LongArray: return "LONG_ARRAY";
    case DataType::FloatArray: return "FLOAT_ARRAY";
    case DataType::DoubleArray: return "DOUBLE_ARRAY";
    case DataType::UtfStringArray: return "UTF_STRING_ARRAY";
    case DataType::SFSArray: return "SFS_ARRAY";
    case DataType::SFSObject: return "SFS_OBJECT";
    case DataType::Text: return "TEXT";
  }
  return "UNKNOWN";
}

Value Value::Object(ObjectPtr v) { return {DataType::SFSObject, v ? std::move(v) : SFSObject::New()}; }
Value Value::Array(ArrayPtr v) { return {DataType::SFSArray, v ? std::move(v) : SFSArray::New()}; }

std::optional<int64_t> Value::AsInteger() const {
  switch (type) {
    case DataType::Byte: return std::get<int8_t>(data);
    case DataType::Short: return std::get<int16_t>(data);
    case DataType::Int: return std::get<int32_t>(data);
    case DataType::Long: return std::get<int64_t>(data);
    default: return std::nullopt;
  }
}

std::optional<double> Value::AsNumber() const {
  if (type == DataType::Double) return std::get<double>(data);
  if (type == DataType::Float) return std::get<float>(data);
  if (auto i = AsInteger()) return static_cast<double>(*i);
  return std::nullopt;
}

const std::string* Value::AsString() const {
  return (type == DataType::UtfString || type == DataType::Text) ? &std::get<std::string>(data) : nullptr;
}

bool Value::operator==(const Value& other) const {
  if (type != other.type) return false;
  if (type == DataType::SFSObject) return *std::get<ObjectPtr>(data) == *std::get<ObjectPtr>(other.data);
  if (type == DataType::SFSArray) return *std::get<ArrayPtr>(data) == *std::get<ArrayPtr>(other.data);
  return data == other.data;
}

std::vector<SFSObject::Entry>::iterator SFSObject::LowerBound(std::string_view key) {
  return std::lower_bound(entries_.begin(), entries_.end(), key, [](const Entry& e, std::string_view k) { return e.first < k; });
}

std::vector<SFSObject::Entry>::const_iterator SFSObject::LowerBound(std::string_view key) const {
  return std::lower_bound(entries_.begin(), entries_.end(), key, [](const Entry& e, std::string_view k) { return e.first < k; });
}

void SFSObject::Put(std::string key, Value value) {
  auto it = LowerBound(key);
  if (it != entries_.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    entries_.emplace(it, std::move(key), std::move(value));
  }
}

void SFSObject::PutLast(std::string key, Value value) {
  if (entries_.empty() || entries_.back().first < key) {
    entries_.emplace_back(std::move(key), std::move(value));
  } else {
    Put(std::move(key), std::move(value));
  }
}

const Value* SFSObject::Get(std::string_view key) const {
  auto it = LowerBound(key);
  return (it != entries_.end() && it->first == key) ? &it->second : nullptr;
}

DataType SFSObject::TypeOf(std::string_view key) const {
  const Value* v = Get(key);
  return v ? v->type : DataType::Null;
}

bool SFSObject::IsNull(std::string_view key) const {
  const Value* v = Get(key);
  return v && v->type == DataType::Null;
}

bool SFSObject::RemoveElement(std::string_view key) {
  auto it = LowerBound(key);
  if (it == entries_.end() || it->first != key) return false;
  entries_.erase(it);
  return true;
}

std::vector<std::string> SFSObject::GetKeys() const {
  std::vector<std::string> keys;
  keys.reserve(entries_.size());
  for (const auto& [k, v] : entries_) keys.push_back(k);
  return keys;
}

namespace {
template <class T>
const T* Alt(const Value* v, DataType type) {
  return (v && v->type == type) ? &std::get<T>(v->data) : nullptr;
}
}  // namespace

std::optional<bool> SFSObject::GetBool(std::string_view key) const {
  if (auto p = Alt<bool>(Get(key), DataType::Bool)) return *p;
  return std::nullopt;
}
std::optional<int8_t> SFSObject::GetByte(std::string_view key) const {
  if (auto p = Alt<int8_t>(Get(key), DataType::Byte)) return *p;
  return std::nullopt;
}
std::optional<int16_t> SFSObject::GetShort(std::string_view key) const {
  const Value* v = Get(key);
  if (!v || (v->type != DataType::Short && v->type != DataType::Byte)) return std::nullopt;
  return static_cast<int16_t>(*v->AsInteger());
}
std::optional<int32_t> SFSObject::GetInt(std::string_view key) const {
  const Value* v = Get(key);
  if (!v || v->type == DataType::Long) return std::nullopt;
  if (auto i = v->AsInteger()) return static_cast<int32_t>(*i);
  return std::nullopt;
}
std::optional<int64_t> SFSObject::GetLong(std::string_view key) const {
  const Value* v = Get(key);
  return v ? v->AsInteger() : std::nullopt;
}
std::optional<float> SFSObject::GetFloat(std::string_view key) const {
  if (auto p = Alt<float>(Get(key), DataType::Float)) return *p;
  return std::nullopt;
}
std::optional<double> SFSObject::GetDouble(std::string_view key) const {
  const Value* v = Get(key);
  if (!v) return std::nullopt;
  if (v->type == DataType::Double) return std::get<double>(v->data);
  if (v->type == DataType::Float) return std::get<float>(v->data);
  return std::nullopt;
}
const std::string* SFSObject::GetUtfString(std::string_view key) const { return Alt<std::string>(Get(key), DataType::UtfString); }
const std::string* SFSObject::GetText(std::string_view key) const {
  const Value* v = Get(key);
  return v ? v->AsString() : nullptr;
}
const Bytes* SFSObject::GetByteArray(std::string_view key) const { return Alt<Bytes>(Get(key), DataType::ByteArray); }
const std::vector<std::string>* SFSObject::GetUtfStringArray(std::string_view key) const {
  return Alt<std::vector<std::string>>(Get(key), DataType::UtfStringArray);
}
const std::vector<int32_t>* SFSObject::GetIntArray(std::string_view key) const {
  return Alt<std::vector<int32_t>>(Get(key), DataType::IntArray);
}
ArrayPtr SFSObject::GetSFSArray(std::string_view key) const {
  auto p = Alt<ArrayPtr>(Get(key), DataType::SFSArray);
  return p ? *p : nullptr;
}
ObjectPtr SFSObject::GetSFSObject(std::string_view key) const {
  auto p = Alt<ObjectPtr>(Get(key), DataType::SFSObject);
  return p ? *p : nullptr;
}

Bytes SFSObject::ToBinary() const {
  Bytes out;
  EncodeObject(*this, out);
  return out;
}

ObjectPtr SFSObject::FromBinary(std::span<const uint8_t> bytes) { return DecodeObject(bytes); }

namespace {

void DumpValue(const Value& v, std::string& out, int indent);

void DumpObject(const SFSObject& o, std::string& out, int indent) {
  out += "{\n";
  for (const auto& [k, v] : o.Entries()) {
    out.append(indent + 2, ' ');
    out += fmt::format("({}) {}: ", DataTypeName(v.type), k);
    DumpValue(v, out, indent + 2);
    out += '\n';
  }
  out.append(indent, ' ');
  out += '}';
}

template <class T>
void DumpList(const std::vector<T>& items, std::string& out) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) out += fmt::format("{}{}", i ? ", " : "", items[i]);
  out += ']';
}

void DumpValue(const Value& v, std::string& out, int indent) {
  switch (v.type) {
    case DataType::Null: out += "null"; break;
    case DataType::Bool: out += std::get<bool>(v.data) ? "true" : "false"; break;
    case DataType::Byte:
    case DataType::Short:
    case DataType::Int:
    case DataType::Long: out += std::to_string(*v.AsInteger()); break;
    case DataType::Float:
    case DataType::Double: out += fmt::format("{}", *v.AsNumber()); break;
    case DataType::UtfString:
    case DataType::Text: out += *v.AsString(); break;
    case DataType::ByteArray: out += fmt::format("<{} bytes>", std::get<Bytes>(v.data).size()); break;
    case DataType::BoolArray: {
      const auto& b = std::get<std::vector<bool>>(v.data);
      DumpList(std::vector<int>(b.begin(), b.end()), out);
      break;
    }
    case DataType::ShortArray: DumpList(std::get<std::vector<int16_t>>(v.data), out); break;
    case DataType::IntArray: DumpList(std::get<std::vector<int32_t>>(v.data), out); break;
    case DataType::LongArray: DumpList(std::get<std::vector<int64_t>>(v.data), out); break;
    case DataType::FloatArray: DumpList(std::get<std::vector<float>>(v.data), out); break;
    case DataType::DoubleArray: DumpList(std::get<std::vector<double>>(v.data), out); break;
    case DataType::UtfStringArray: DumpList(std::get<std::vector<std::string>>(v.data), out); break;
    case DataType::SFSObject: DumpObject(*std::get<ObjectPtr>(v.data), out, indent); break;
    case DataType::SFSArray: {
      out += "[\n";
      for (const auto& item : std::get<ArrayPtr>(v.data)->Items()) {
        out.append(indent + 2, ' ');
        out += fmt::format("({}) ", DataTypeName(item.type));
        DumpValue(item, out, indent + 2);
        out += '\n';
      }
      out.append(indent, ' ');
      out += ']';
      break;
    }
  }
}

}  // namespace

std::string SFSObject::Dump() const {
  std::string out;
  DumpObject(*this, out, 0);
  return out;
}

std::optional<bool> SFSArray::GetBool(size_t index) const {
  if (auto p = Alt<bool>(Get(index), DataType::Bool)) return *p;
  return std::nullopt;
}
std::optional<int64_t> SFSArray::GetInteger(size_t index) const {
  const Value* v = Get(index);
  return v ? v->AsInteger() : std::nullopt;
}
std::optional<double> SFSArray::GetDouble(size_t index) const {
  const Value* v = Get(index);
  return v ? v->AsNumber() : std::nullopt;
}
const std::string* SFSArray::GetUtfString(size_t index) const {
  const Value* v = Get(index);
  return v ? v->AsString() : nullptr;
}
ArrayPtr SFSArray::GetSFSArray(size_t index) const {
  auto p = Alt<ArrayPtr>(Get(index), DataType::SFSArray);
  return p ? *p : nullptr;
}
ObjectPtr SFSArray::GetSFSObject(size_t index) const {
  auto p = Alt<ObjectPtr>(Get(index), DataType::SFSObject);
  return p ? *p : nullptr;
}

Bytes SFSArray::ToBinary() const {
  Bytes out;
  EncodeArray(*this, out);
  return out;
}

ArrayPtr SFSArray::FromBinary(std::span<const uint8_t> bytes) { return DecodeArray(bytes); }

}  // namespace quen::sfs
