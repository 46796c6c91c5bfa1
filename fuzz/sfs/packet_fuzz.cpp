// Packet framing: arbitrary bytes fed to the stream reader in two chunks, and as one whole frame.
// Whatever they hold, the reader either yields messages or throws PacketError.
#include <cstddef>
#include <cstdint>

#include "platform/sfs/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quen::sfs;
  std::span<const uint8_t> in(data, size);
  try {
    PacketReader reader(64 * 1024);
    size_t cut = size ? data[0] % (size + 1) : 0;
    reader.Feed(in.first(cut));
    Message m;
    while (reader.Next(m)) {
    }
    reader.Feed(in.subspan(cut));
    while (reader.Next(m)) (void)EncodePacket(m);  // whatever decodes must encode again
  } catch (const PacketError&) {
  }
  try {
    (void)PacketReader::DecodeWhole(in, 64 * 1024);
  } catch (const PacketError&) {
  }
  return 0;
}
