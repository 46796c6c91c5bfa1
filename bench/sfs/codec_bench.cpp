// Data-object serialisation: encode + decode of a typical 1 KB extension payload (a protobuf
// blob under "m", an "i", a few scalars and a short list), beside a memcpy of the same bytes in
// the same run. Reports objects per second and the ratio to the copy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "platform/sfs/codec.h"
#include "platform/sfs/packet.h"

using namespace quen::sfs;

namespace {

ObjectPtr TypicalPayload() {
  auto o = SFSObject::New();
  Bytes blob(760);
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 37);
  o->PutByteArray("m", blob);
  o->PutInt("i", 12);
  o->PutInt("c", 0);
  o->PutUtfString("e", "");
  o->PutLong("chips", 123456789012LL);
  o->PutDouble("bet", 2.5);
  o->PutBool("auto", true);
  auto lines = SFSArray::New();
  for (int i = 0; i < 20; ++i) lines->AddInt(i * 3);
  o->PutSFSArray("lines", lines);
  auto reels = SFSObject::New();
  reels->PutIntArray("stops", {3, 14, 7, 22, 9});
  reels->PutUtfString("skin", "fruit_classic");
  o->PutSFSObject("reels", reels);
  return o;
}

const ObjectPtr kPayload = TypicalPayload();
const Bytes kEncoded = kPayload->ToBinary();

void BM_Memcpy_Baseline(benchmark::State& state) {
  Bytes dst(kEncoded.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), kEncoded.data(), kEncoded.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_EncodeDecode(benchmark::State& state) {
  Bytes buffer;
  buffer.reserve(2048);
  for (auto _ : state) {
    buffer.clear();
    EncodeObject(*kPayload, buffer);
    auto back = DecodeObject(buffer);
    benchmark::DoNotOptimize(back.get());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PacketEncodeDecode(benchmark::State& state) {
  Message m{1, 13, kPayload};
  for (auto _ : state) {
    Bytes packet = EncodePacket(m);
    Message back = PacketReader::DecodeWhole(packet, 1 << 20);
    benchmark::DoNotOptimize(back.params.get());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Memcpy_Baseline);
BENCHMARK(BM_EncodeDecode);
BENCHMARK(BM_PacketEncodeDecode);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) times_[r.benchmark_name()] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    double copy = times_["BM_Memcpy_Baseline"], codec = times_["BM_EncodeDecode"], packet = times_["BM_PacketEncodeDecode"];
    if (copy <= 0 || codec <= 0) return;
    std::printf("\npayload: %zu bytes encoded\n", kEncoded.size());
    std::printf("encode + decode: %.0f objects/s, %.1fx the time of memcpy of the same bytes\n", 1e9 / codec, codec / copy);
    std::printf("with packet framing: %.0f packets/s, %.1fx memcpy\n", 1e9 / packet, packet / copy);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
