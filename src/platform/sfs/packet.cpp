#include "platform/sfs/packet.h"

#include <fmt/format.h>
#include <zlib.h>

#include "platform/sfs/codec.h"
#include "platform/sfs/protocol.h"

namespace quen::sfs {

Bytes Deflate(std::span<const uint8_t> data) {
  uLongf size = compressBound(data.size());
  Bytes out(size);
  if (compress2(out.data(), &size, data.data(), data.size(), Z_DEFAULT_COMPRESSION) != Z_OK) throw PacketError("zlib compression failed");
  out.resize(size);
  return out;
}

Bytes Inflate(std::span<const uint8_t> data, size_t max_size) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw PacketError("zlib init failed");
  Bytes out;
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  uint8_t chunk[16384];
  while (rc != Z_STREAM_END) {
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      throw PacketError(fmt::format("compressed body is corrupt (zlib: {})", zs.msg ? zs.msg : "truncated"));
    }
    out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
    if (out.size() > max_size) {
      inflateEnd(&zs);
      throw PacketError(fmt::format("compressed body inflates beyond the limit of {} bytes", max_size));
    }
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
      inflateEnd(&zs);
      throw PacketError("compressed body is truncated");
    }
  }
  bool trailing = zs.avail_in != 0;
  inflateEnd(&zs);
  if (trailing) throw PacketError("bytes follow the compressed body");
  return out;
}

Bytes EncodePacket(const Message& message, size_t compression_threshold) {
  SFSObject top;
  top.PutByte(protocol::kKeyController, static_cast<int8_t>(message.controller));
  top.PutShort(protocol::kKeyAction, message.action);
  top.PutSFSObject(protocol::kKeyParams, message.params ? message.params : SFSObject::New());
  Bytes body = top.ToBinary();
  uint8_t flags = header::kBinary;
  if (body.size() > compression_threshold) {
    body = Deflate(body);
    flags |= header::kCompressed;
  }
  Bytes packet;
  bool big = body.size() > 0xFFFF;
  packet.reserve(body.size() + 5);
  if (big) {
    flags |= header::kBigSized;
    packet.push_back(flags);
    for (int shift = 24; shift >= 0; shift -= 8) packet.push_back(static_cast<uint8_t>(body.size() >> shift));
  } else {
    packet.push_back(flags);
    packet.push_back(static_cast<uint8_t>(body.size() >> 8));
    packet.push_back(static_cast<uint8_t>(body.size()));
  }
  packet.insert(packet.end(), body.begin(), body.end());
  return packet;
}

Message DecodeMessage(std::span<const uint8_t> body) {
  ObjectPtr top;
  try {
    top = DecodeObject(body);
  } catch (const DecodeError& e) {
    throw PacketError(fmt::format("packet body does not decode: {}", e.what()));
  }
  auto controller = top->GetByte(protocol::kKeyController);
  auto action = top->GetShort(protocol::kKeyAction);
  if (!controller || !action) throw PacketError("packet has no controller id \"c\" or action id \"a\"");
  Message m;
  m.controller = static_cast<uint8_t>(*controller);
  m.action = *action;
  m.params = top->GetSFSObject(protocol::kKeyParams);
  if (!m.params) m.params = SFSObject::New();
  return m;
}

namespace {

struct Header {
  uint8_t flags;
  size_t header_size;
  size_t body_size;
};

// Parses the header at the front of `data`; false when more bytes are needed.
bool ParseHeader(std::span<const uint8_t> data, size_t max_packet_size, Header& h) {
  if (data.empty()) return false;
  h.flags = data[0];
  if (!(h.flags & header::kBinary)) throw PacketError(fmt::format("header byte 0x{:02x} lacks the binary flag", h.flags));
  if (h.flags & header::kEncrypted) throw PacketError("encrypted packets are not supported");
  h.header_size = (h.flags & header::kBigSized) ? 5 : 3;
  if (data.size() < h.header_size) return false;
  size_t size = 0;
  for (size_t i = 1; i < h.header_size; ++i) size = (size << 8) | data[i];
  if (size == 0) throw PacketError("packet declares an empty body");
  if (size > max_packet_size) throw PacketError(fmt::format("packet declares {} bytes; the limit is {}", size, max_packet_size));
  h.body_size = size;
  return true;
}

Message DecodeBody(const Header& h, std::span<const uint8_t> body, size_t max_packet_size) {
  if (h.flags & header::kCompressed) {
    Bytes inflated = Inflate(body, max_packet_size);
    return DecodeMessage(inflated);
  }
  return DecodeMessage(body);
}

}  // namespace

void PacketReader::Feed(std::span<const uint8_t> bytes) {
  // Drop what was consumed before growing, so the buffer stays about one packet long.
  if (start_ > 0 && (start_ == buffer_.size() || start_ > 65536)) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

bool PacketReader::Next(Message& out) {
  std::span<const uint8_t> data(buffer_.data() + start_, buffer_.size() - start_);
  Header h;
  if (!ParseHeader(data, max_packet_size_, h)) return false;
  if (data.size() < h.header_size + h.body_size) return false;
  out = DecodeBody(h, data.subspan(h.header_size, h.body_size), max_packet_size_);
  start_ += h.header_size + h.body_size;
  return true;
}

Message PacketReader::DecodeWhole(std::span<const uint8_t> packet, size_t max_packet_size) {
  Header h;
  if (!ParseHeader(packet, max_packet_size, h)) throw PacketError(fmt::format("packet of {} bytes is shorter than its header", packet.size()));
  if (packet.size() != h.header_size + h.body_size)
    throw PacketError(fmt::format("packet declares {} body bytes but carries {}", h.body_size, packet.size() - h.header_size));
  return DecodeBody(h, packet.subspan(h.header_size), max_packet_size);
}

}  // namespace quen::sfs
