#include "net/proto/common_reflection.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>

#include <functional>

namespace quen::net {
namespace {

std::string Base64(const std::string& in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(n >> s) & 63];
  }
  if (size_t rest = in.size() - i) {
    uint32_t n = uint8_t(in[i]) << 16;
    if (rest == 2) n |= uint8_t(in[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

size_t FieldHash(const google::protobuf::Message& m, const google::protobuf::FieldDescriptor* f) {
  using FD = google::protobuf::FieldDescriptor;
  const auto* r = m.GetReflection();
  if (f->is_repeated()) {
    size_t h = 17;
    for (int i = 0, n = r->FieldSize(m, f); i < n; ++i) {
      size_t e = 0;
      switch (f->cpp_type()) {
        case FD::CPPTYPE_INT32: e = std::hash<int32_t>{}(r->GetRepeatedInt32(m, f, i)); break;
        case FD::CPPTYPE_INT64: e = std::hash<int64_t>{}(r->GetRepeatedInt64(m, f, i)); break;
        case FD::CPPTYPE_MESSAGE: e = MessageHash(r->GetRepeatedMessage(m, f, i)); break;
        default: break;
      }
      h = h * 31 + e;
    }
    return h;
  }
  switch (f->cpp_type()) {
    case FD::CPPTYPE_INT32: return std::hash<int32_t>{}(r->GetInt32(m, f));
    case FD::CPPTYPE_INT64: return std::hash<int64_t>{}(r->GetInt64(m, f));
    case FD::CPPTYPE_BOOL: return std::hash<bool>{}(r->GetBool(m, f));
    case FD::CPPTYPE_STRING: return std::hash<std::string>{}(r->GetString(m, f));
    case FD::CPPTYPE_MESSAGE: return MessageHash(r->GetMessage(m, f));
    default: return 0;
  }
}

}  // namespace

const google::protobuf::FileDescriptor* CommonReflection::Descriptor() { return CommonInteger::descriptor()->file(); }

const std::string& CommonReflection::SerializedDescriptor() {
  static const std::string bytes = [] {
    google::protobuf::FileDescriptorProto proto;
    Descriptor()->CopyTo(&proto);
    return proto.SerializeAsString();
  }();
  return bytes;
}

const std::string& CommonReflection::DescriptorBase64() {
  static const std::string text = Base64(SerializedDescriptor());
  return text;
}

bool MessageEquals(const google::protobuf::Message& a, const google::protobuf::Message& b) {
  return a.GetDescriptor() == b.GetDescriptor() && google::protobuf::util::MessageDifferencer::Equals(a, b);
}

size_t MessageHash(const google::protobuf::Message& m) {
  size_t h = 1;
  std::vector<const google::protobuf::FieldDescriptor*> set;
  m.GetReflection()->ListFields(m, &set);  // only fields off their defaults, lists when not empty
  for (const auto* f : set) h ^= FieldHash(m, f);
  return h;
}

std::string MessageToString(const google::protobuf::Message& m) {
  std::string out;
  (void)google::protobuf::util::MessageToJsonString(m, &out);
  return out;
}

std::string Encode(const google::protobuf::Message& m) { return m.SerializeAsString(); }

}  // namespace quen::net
