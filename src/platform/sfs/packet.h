// Packet framing: one header byte, a 16-bit (or, with the big-size flag, 32-bit) length, then
// the encoded top-level object {"c": controller, "a": action, "p": parameters}, deflated with
// zlib when it is longer than the compression threshold.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/sfs/data.h"

namespace quen::sfs {

namespace header {
inline constexpr uint8_t kBinary = 0x80;
inline constexpr uint8_t kEncrypted = 0x40;
inline constexpr uint8_t kCompressed = 0x20;
inline constexpr uint8_t kBlueBoxed = 0x10;
inline constexpr uint8_t kBigSized = 0x08;
}  // namespace header

struct Message {
  uint8_t controller = 0;
  int16_t action = 0;
  ObjectPtr params;  // never null after decoding
};

class PacketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr size_t kDefaultCompressionThreshold = 1024;

// The whole packet, header included. Throws EncodeError when the message cannot be encoded.
Bytes EncodePacket(const Message& message, size_t compression_threshold = kDefaultCompressionThreshold);

// Reads the top-level object of a packet body (already inflated).
Message DecodeMessage(std::span<const uint8_t> body);

// Splits a byte stream into messages. A packet whose declared size is over `max_packet_size`
// (before or after inflating), an unknown header, or a body that does not decode throws
// PacketError before any memory for the body is taken.
class PacketReader {
 public:
  explicit PacketReader(size_t max_packet_size) : max_packet_size_(max_packet_size) {}

  void Feed(std::span<const uint8_t> bytes);
  // The next complete message, or false when more bytes are needed.
  bool Next(Message& out);
  // Decodes one whole packet (one WebSocket frame); trailing or missing bytes are an error.
  static Message DecodeWhole(std::span<const uint8_t> packet, size_t max_packet_size);
  size_t Buffered() const { return buffer_.size() - start_; }

 private:
  size_t max_packet_size_;
  Bytes buffer_;
  size_t start_ = 0;
};

Bytes Inflate(std::span<const uint8_t> data, size_t max_size);
Bytes Deflate(std::span<const uint8_t> data);

}  // namespace quen::sfs
