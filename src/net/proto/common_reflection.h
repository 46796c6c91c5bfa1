// The shared wire messages (the payloads under "m"): the classes protoc generates from
// net/proto/common.proto, their file descriptor, and the comparisons the generated C++ classes
// do not carry themselves.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "net/proto/common.pb.h"

namespace quen::net {

class CommonReflection {
 public:
  // The descriptor of "common.proto"; message_type(i) is the i-th message in declaration order
  // (CommonInteger is 0, WorldMessage is 10).
  static const google::protobuf::FileDescriptor* Descriptor();
  // The serialized FileDescriptorProto, as the scripts' "pb" module loads it, and that as
  // standard base64 text.
  static const std::string& SerializedDescriptor();
  static const std::string& DescriptorBase64();
};

// Field-by-field equality of two messages of the same type (strings by bytes, lists in order).
bool MessageEquals(const google::protobuf::Message& a, const google::protobuf::Message& b);
// Starts at 1 and folds in, by exclusive-or, each singular field that is not at its default and
// each non-empty list; equal messages hash equally.
size_t MessageHash(const google::protobuf::Message& m);
// The runtime's JSON text, for diagnostics.
std::string MessageToString(const google::protobuf::Message& m);

// The encoded bytes of a message (zero bytes for one whose fields are all at their defaults).
std::string Encode(const google::protobuf::Message& m);

// Parses a message; none (the half-filled message dropped) when the input is malformed. Fields
// the schema lacks are skipped and not kept for re-encoding.
template <class M>
std::optional<M> Parse(std::string_view bytes) {
  M m;
  if (!m.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return std::nullopt;
  m.DiscardUnknownFields();
  return m;
}

}  // namespace quen::net
