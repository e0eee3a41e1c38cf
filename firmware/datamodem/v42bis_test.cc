// V.42bis on its own: the escape character in transparent mode, the first compression test,
// what one state does when it encodes and decodes at once, flushes, dictionary reuse, and
// the decoder's answer to what no encoder sends.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "firmware/datamodem/compression_testing.h"
#include "firmware/datamodem/v42bis.h"

namespace firmware::datamodem {
namespace {

using testing::Bytes;

struct Codec {
  std::unique_ptr<VbisState> v = std::make_unique<VbisState>();
  Codec(uint8_t p0, uint16_t p1, uint8_t p2) { VbisInit(*v, p0, p1, p2); }

  Bytes Encode(const Bytes& in) {
    Bytes out;
    for (uint8_t b : in) Collect(out, [&](OctetSink& s) { VbisEncode(*v, b, s); });
    return out;
  }
  Bytes Flush() {
    Bytes out;
    Collect(out, [&](OctetSink& s) { VbisFlush(*v, s); });
    return out;
  }
  // Decodes all of `in`; the results of the calls go to `results`.
  Bytes Decode(const Bytes& in, std::vector<int>* results = nullptr) {
    Bytes out;
    for (uint8_t b : in) {
      std::array<uint8_t, kVbisMaxP2> buf;
      OctetSink s{buf.data(), buf.size()};
      const int r = VbisDecode(*v, b, s);
      EXPECT_FALSE(s.overflow);
      if (results) results->push_back(r);
      out.insert(out.end(), buf.begin(), buf.begin() + s.length);
    }
    return out;
  }
  template <typename F>
  static void Collect(Bytes& out, F f) {
    std::array<uint8_t, kVbisMaxEncodeOctets> buf;
    OctetSink s{buf.data(), buf.size()};
    f(s);
    EXPECT_FALSE(s.overflow);
    out.insert(out.end(), buf.begin(), buf.begin() + s.length);
  }
};

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Text(size_t n) {
  const std::string base = "the quick brown fox jumps over the lazy dog; THE QUICK BROWN FOX 0123 ";
  Bytes b;
  while (b.size() < n) b.insert(b.end(), base.begin(), base.end());
  b.resize(n);
  return b;
}

// LSB-first codewords of a given width, padded: hand-made compressed input.
Bytes Codewords(std::initializer_list<std::pair<uint16_t, uint8_t>> words) {
  Bytes out;
  uint32_t acc = 0;
  uint8_t bits = 0;
  for (auto [code, width] : words) {
    acc |= static_cast<uint32_t>(code) << bits;
    bits = static_cast<uint8_t>(bits + width);
    for (; bits >= 8; bits = static_cast<uint8_t>(bits - 8), acc >>= 8) out.push_back(static_cast<uint8_t>(acc));
  }
  if (bits) out.push_back(static_cast<uint8_t>(acc));
  return out;
}

TEST(Vbis, EscapeCharacterInTransparentModeIsSentWithEidAndSteps) {
  Codec enc(kVbisEncode | kVbisDecode, 512, 32);
  // 00h is the escape at first; after it 33h (51) is, then 66h.
  EXPECT_EQ(enc.Encode({0x00, 0x00, 0x33, 0x41, 0x66}),
            (Bytes{0x00, 0x01, 0x00, 0x33, 0x01, 0x41, 0x66, 0x01}));
  EXPECT_EQ(enc.v->enc.dir.escape, 0x99);
  Codec dec(kVbisEncode | kVbisDecode, 512, 32);
  EXPECT_EQ(dec.Decode({0x00, 0x01, 0x00, 0x33, 0x01, 0x41, 0x66, 0x01}),
            (Bytes{0x00, 0x00, 0x33, 0x41, 0x66}));
}

TEST(Vbis, FirstSixtyFourCharactersAreAlwaysTransparent) {
  Codec enc(kVbisEncode | kVbisDecode, 512, 32);
  const Bytes a(64, 'a');
  EXPECT_EQ(enc.Encode(a), a);
  EXPECT_TRUE(enc.v->enc.dir.transparent);
  // The first test after them shows the saving: ESC ECM, then codewords.
  const Bytes more = enc.Encode(Bytes(40, 'a'));
  EXPECT_FALSE(enc.v->enc.dir.transparent);
  size_t raw = 0;
  while (raw < more.size() && more[raw] == 'a') ++raw;
  ASSERT_LE(raw + 2, more.size());
  EXPECT_EQ(more[raw], 0x00);
  EXPECT_EQ(more[raw + 1], kVbisEcm);
  EXPECT_LT(more.size(), 30u);
}

TEST(Vbis, CompressedModeGoesBackToTransparentOnNoise) {
  Codec enc(kVbisEncode | kVbisDecode, 2048, 250), dec(kVbisEncode | kVbisDecode, 2048, 250);
  Bytes in = Text(3000);
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) in.push_back(static_cast<uint8_t>(rng()));
  Bytes coded = enc.Encode(Bytes(in.begin(), in.begin() + 3000));
  EXPECT_FALSE(enc.v->enc.dir.transparent);
  const Bytes rest = enc.Encode(Bytes(in.begin() + 3000, in.end()));
  EXPECT_TRUE(enc.v->enc.dir.transparent);
  coded.insert(coded.end(), rest.begin(), rest.end());
  EXPECT_EQ(dec.Decode(coded), in);
}

TEST(Vbis, OneStateEncodesAndDecodesAtOnceWithoutMixingDictionaries) {
  for (uint16_t p1 : {512, 1024, 2048}) {
    Codec a(kVbisEncode | kVbisDecode, p1, 250), b(kVbisEncode | kVbisDecode, p1, 250);
    Bytes ab, ba, ab_got, ba_got;
    std::mt19937 rng(p1);
    for (int round = 0; round < 400; ++round) {
      Bytes x = Text(50 + rng() % 200), y(1 + rng() % 100, static_cast<uint8_t>(rng()));
      x[rng() % x.size()] = static_cast<uint8_t>(rng());
      Bytes cx = a.Encode(x), cy = b.Encode(y);
      if (round % 5 == 0) {
        Bytes f = a.Flush();
        cx.insert(cx.end(), f.begin(), f.end());
      }
      ab.insert(ab.end(), x.begin(), x.end());
      ba.insert(ba.end(), y.begin(), y.end());
      Bytes dx = b.Decode(cx), dy = a.Decode(cy);
      ab_got.insert(ab_got.end(), dx.begin(), dx.end());
      ba_got.insert(ba_got.end(), dy.begin(), dy.end());
    }
    Bytes f = a.Flush(), g = b.Flush();
    Bytes dx = b.Decode(f), dy = a.Decode(g);
    ab_got.insert(ab_got.end(), dx.begin(), dx.end());
    ba_got.insert(ba_got.end(), dy.begin(), dy.end());
    EXPECT_EQ(ab_got, ab) << p1;
    EXPECT_EQ(ba_got, ba) << p1;
    EXPECT_TRUE(a.v->enc.dir.full) << p1;
  }
}

TEST(Vbis, FlushEndsOnAnOctetOnceAndNotInTransparentMode) {
  Codec enc(kVbisEncode | kVbisDecode, 512, 32), dec(kVbisEncode | kVbisDecode, 512, 32);
  EXPECT_TRUE(enc.Flush().empty());  // transparent
  Bytes in = Text(300);
  Bytes coded = enc.Encode(in);
  ASSERT_FALSE(enc.v->enc.dir.transparent);
  // Before the flush the pending string is still unsent; after it all decodes.
  Bytes f = enc.Flush();
  EXPECT_FALSE(f.empty());
  EXPECT_TRUE(enc.Flush().empty());
  EXPECT_EQ(enc.v->enc.dir.bits, 0);
  coded.insert(coded.end(), f.begin(), f.end());
  EXPECT_EQ(dec.Decode(coded), in);
  // The string stays for the dictionary and is not sent again.
  const Bytes tail = enc.Encode(Text(50));
  Bytes f2 = enc.Flush();
  coded = tail;
  coded.insert(coded.end(), f2.begin(), f2.end());
  EXPECT_EQ(dec.Decode(coded), Text(50));
}

TEST(Vbis, LeavesAreReusedFromTheFirstEntryOnceTheDictionaryIsFull) {
  Codec enc(kVbisEncode | kVbisDecode, 512, 250);
  Bytes in;
  std::mt19937 rng(3);
  // Text keeps its strings; noise makes many leaves.
  for (size_t i = 0; !enc.v->enc.dir.full; ++i) {
    enc.Encode({i % 41 == 40 ? static_cast<uint8_t>(rng()) : Text(40)[i % 41]});
  }
  const VbisDirection& d = enc.v->enc.dir;
  const VbisDictionary& t = enc.v->dict;
  EXPECT_GE(d.next_free, kVbisFirstEntry);
  EXPECT_EQ(t.parent[d.next_free], 0);
  EXPECT_EQ(t.child[d.next_free], 0);
  for (uint16_t e = kVbisFirstEntry; e < d.next_free; ++e) EXPECT_NE(t.child[e], 0) << e;
  // The next entry takes that place.
  const uint16_t reused = d.next_free;
  const uint16_t before = d.last_created;
  for (int i = 0; i < 200 && d.last_created == before; ++i) enc.Encode({static_cast<uint8_t>(rng())});
  EXPECT_EQ(d.last_created, reused);
}

TEST(Vbis, SmallestDictionaryNeverStepsUp) {
  Codec enc(kVbisEncode | kVbisDecode, 512, 250);
  enc.Encode(Text(20000));
  EXPECT_EQ(enc.v->enc.dir.codeword_bits, 9);
  Codec big(kVbisEncode | kVbisDecode, 2048, 250);
  Bytes in = Text(20000);
  std::mt19937 rng(5);
  for (auto& b : in) if (rng() % 8 == 0) b = static_cast<uint8_t>(rng());
  big.Encode(in);
  EXPECT_EQ(big.v->enc.dir.codeword_bits, 11);
}

// What no V.42bis encoder sends: each is an error (-1) and the decoder starts over.
TEST(Vbis, DecoderRefusesWhatNoEncoderSends) {
  struct Case {
    const char* name;
    uint16_t p1;
    Bytes input;
  };
  const Case cases[] = {
      {"unknown escape sequence", 512, {'a', 0x00, 0x03}},
      {"codeword of an entry not yet made", 512, Bytes{0x00, 0x00} + Codewords({{'a' + 3, 9}, {300, 9}})},
      {"codeword past the dictionary", 600, Bytes{0x00, 0x00} + Codewords({{kVbisStepup, 9}, {700, 10}})},
      {"step-up past the largest codeword", 512, Bytes{0x00, 0x00} + Codewords({{kVbisStepup, 9}})},
  };
  for (const Case& c : cases) {
    Codec dec(kVbisEncode | kVbisDecode, c.p1, 32);
    std::vector<int> results;
    dec.Decode(c.input, &results);
    EXPECT_EQ(results.back(), -1) << c.name;
    for (size_t i = 0; i + 1 < results.size(); ++i) EXPECT_NE(results[i], -1) << c.name;
    // Started over: transparent with escape 00h.
    EXPECT_EQ(dec.Decode({'o', 'k', 0x00, 0x01}), (Bytes{'o', 'k', 0x00})) << c.name;
  }
}

TEST(Vbis, DecoderReportsOctetsTakenWithoutOutput) {
  Codec dec(kVbisEncode | kVbisDecode, 512, 32);
  std::vector<int> results;
  // a, ESC (pending), EID (output 00h), ESC 33h + RESET (starts over), b, ESC ECM, 'a'+3
  // over two octets.
  dec.Decode(Bytes{'a', 0x00, 0x01, 0x33, 0x02, 'b', 0x00, 0x00} + Codewords({{'a' + 3, 9}}),
             &results);
  EXPECT_EQ(results, (std::vector<int>{0, 1, 0, 1, 1, 0, 1, 1, 1, 0}));
}

}  // namespace
}  // namespace firmware::datamodem
