// V.42bis throughput and compression ratio, ours beside spandsp's on the same corpus in the
// same run, for each dictionary size (P2 250, the factory string length).
#include <benchmark/benchmark.h>

#include "firmware/datamodem/compression_testing.h"

namespace {

using namespace firmware::datamodem::testing;

// Times encoding and decoding over one shared corpus, which is joined from its pieces on first use
// and kept until the process ends. Each registration at the bottom picks the codec as template
// arguments and P1 as range(0), so both implementations run through the same loops.
const Bytes& Corpus() {
  static const Bytes* all = [] {
    auto* b = new Bytes;
    for (const auto& piece : CompressionCorpus(64 * 1024)) b->insert(b->end(), piece.bytes.begin(), piece.bytes.end());
    return b;
  }();
  return *all;
}

constexpr uint8_t kP2 = 250;

template <Bytes (*Encode)(uint16_t, uint8_t, const Bytes&, uint16_t)>
void Encoding(benchmark::State& state) {
  const auto p1 = static_cast<uint16_t>(state.range(0));
  size_t coded = 0;
  for (auto _ : state) {
    Bytes out = Encode(p1, kP2, Corpus(), 0);
    coded = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Corpus().size()));
  // Input size over coded size from the last iteration: 4.0 means the output is a quarter of the
  // input.
  state.counters["ratio"] = static_cast<double>(Corpus().size()) / static_cast<double>(coded);
}

// Drops the rest of the decode result to fit the Decode template parameter; Decoding compares the
// bytes instead.
Bytes OurDecodeBytes(uint16_t p1, uint8_t p2, const Bytes& in) { return OurVbisDecode(p1, p2, in).out; }

template <Bytes (*Encode)(uint16_t, uint8_t, const Bytes&, uint16_t),
          Bytes (*Decode)(uint16_t, uint8_t, const Bytes&)>
void Decoding(benchmark::State& state) {
  const auto p1 = static_cast<uint16_t>(state.range(0));
  // Coded once, ahead of the timed loop, so encoding adds nothing to the decode time.
  const Bytes coded = Encode(p1, kP2, Corpus(), 0);
  for (auto _ : state) {
    Bytes out = Decode(p1, kP2, coded);
    if (out != Corpus()) state.SkipWithError("decoded differs");
    benchmark::DoNotOptimize(out.data());
  }
  // Counts decoded bytes, not coded ones, so the rate is comparable with Encoding's.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Corpus().size()));
}

BENCHMARK(Encoding<OurVbisEncode>)->Name("VbisEncode/ours")->Arg(512)->Arg(1024)->Arg(2048);
BENCHMARK(Encoding<SpanVbisEncode>)->Name("VbisEncode/spandsp")->Arg(512)->Arg(1024)->Arg(2048);
BENCHMARK(Decoding<OurVbisEncode, OurDecodeBytes>)->Name("VbisDecode/ours")->Arg(512)->Arg(1024)->Arg(2048);
BENCHMARK(Decoding<SpanVbisEncode, SpanVbisDecode>)->Name("VbisDecode/spandsp")->Arg(512)->Arg(1024)->Arg(2048);

}  // namespace
