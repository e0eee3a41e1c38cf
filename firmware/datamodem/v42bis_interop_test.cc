// Our V.42bis against spandsp's on a corpus made at run time: what either side encodes, the
// other decodes back to the input, for each dictionary size and string length a link may
// negotiate. spandsp is checked against itself first, so a failure points at our side.
#include <gtest/gtest.h>

#include "firmware/datamodem/compression_testing.h"

namespace firmware::datamodem::testing {
namespace {

constexpr size_t kPieceLimit = 48 * 1024;

// Where two byte strings first differ, and their sizes: the test's message.
std::string Diff(const Bytes& got, const Bytes& want) {
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  if (i == got.size() && i == want.size()) return "equal";
  return "first difference at " + std::to_string(i) + " of " + std::to_string(want.size()) +
         " (got " + std::to_string(got.size()) + ")";
}

struct Params {
  uint16_t p1;
  uint8_t p2;
};

class VbisInterop : public ::testing::TestWithParam<Params> {
 protected:
  static const std::vector<CorpusPiece>& Corpus() {
    static const auto* c = new std::vector<CorpusPiece>(CompressionCorpus(kPieceLimit));
    return *c;
  }
};

Bytes OurDecoder(uint16_t p1, uint8_t p2, const Bytes& in) {
  const VbisRun run = OurVbisDecode(p1, p2, in);
  return run.error ? Bytes{} : run.out;
}

// spandsp against itself comes first, so that a failure further down points at our side.
TEST_P(VbisInterop, EachDecoderGivesBackWhatEachEncoderCoded) {
  struct Pair {
    const char* name;
    Bytes (*encode)(uint16_t, uint8_t, const Bytes&, uint16_t);
    Bytes (*decode)(uint16_t, uint8_t, const Bytes&);
  };
  const Pair pairs[] = {
      {"spandsp to spandsp", SpanVbisEncode, SpanVbisDecode},
      {"ours to spandsp", OurVbisEncode, SpanVbisDecode},
      {"spandsp to ours", SpanVbisEncode, OurDecoder},
      {"ours to ours", OurVbisEncode, OurDecoder},
  };
  const auto [p1, p2] = GetParam();
  for (const Pair& pair : pairs) {
    for (const auto& piece : Corpus()) {
      ASSERT_FALSE(piece.bytes.empty()) << piece.name;
      const Bytes coded = pair.encode(p1, p2, piece.bytes, piece.flush_every);
      EXPECT_EQ(Diff(pair.decode(p1, p2, coded), piece.bytes), "equal") << pair.name << ", " << piece.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, VbisInterop,
                         ::testing::Values(Params{512, 6}, Params{512, 32}, Params{512, 250},
                                           Params{1024, 6}, Params{1024, 32}, Params{1024, 250},
                                           Params{2048, 6}, Params{2048, 32}, Params{2048, 250}),
                         [](const auto& info) {
                           return "P1_" + std::to_string(info.param.p1) + "_P2_" +
                                  std::to_string(info.param.p2);
                         });

}  // namespace
}  // namespace firmware::datamodem::testing
