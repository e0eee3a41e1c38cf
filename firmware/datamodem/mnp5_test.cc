// MNP class 5 on hand-made token streams, round trips on random data and runs, and decoding
// into a DTE queue that has less room than a run.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "firmware/datamodem/mnp5.h"

namespace firmware::datamodem {
namespace {

using Bytes = std::vector<uint8_t>;

// "1101..." with spaces ignored, padded with 1 bits as a flush pads.
Bytes FromBits(const std::string& bits) {
  Bytes out;
  uint8_t acc = 0, n = 0;
  for (char c : bits) {
    if (c == ' ') continue;
    acc = static_cast<uint8_t>((acc << 1) | (c == '1'));
    if (++n == 8) {
      out.push_back(acc);
      acc = n = 0;
    }
  }
  if (n) out.push_back(static_cast<uint8_t>((acc << (8 - n)) | ((1u << (8 - n)) - 1)));
  return out;
}

Bytes Encode(Mnp5State& s, const Bytes& in, bool flush = true) {
  Bytes out;
  std::array<uint8_t, kMnp5MaxEncodeOctets> buf;
  auto step = [&](auto f) {
    OctetSink sink{buf.data(), buf.size()};
    f(sink);
    EXPECT_FALSE(sink.overflow);
    out.insert(out.end(), buf.begin(), buf.begin() + sink.length);
  };
  for (uint8_t b : in) step([&](OctetSink& k) { Mnp5Encode(s, b, k); });
  if (flush) step([&](OctetSink& k) { Mnp5Flush(s, k); });
  return out;
}

Bytes DecodeAll(Mnp5State& s, const Bytes& in) {
  Bytes out(60000);
  uint16_t used = 0;
  OctetSink sink{out.data(), static_cast<uint16_t>(out.size())};
  Mnp5Decode(s, in.data(), static_cast<uint16_t>(in.size()), used, sink);
  EXPECT_EQ(used, in.size());
  out.resize(sink.length);
  return out;
}

constexpr const char* kFlush = "111 11111111";

TEST(Mnp5, HandMadeTokenStreams) {
  struct Case {
    const char* name;
    Bytes input;
    std::string bits;
  };
  const Case cases[] = {
      // 'A' (41h) sits at its own position 65 on a fresh link: header 6, body 1.
      {"first character", {'A'}, std::string("110 000001 ") + kFlush},
      // a at 97, then at the top twice; count 0; b still at 98.
      {"three equal then another", {'a', 'a', 'a', 'b'},
       std::string("110 100001  000 0  000 0  000 0  110 100010 ") + kFlush},
      // 254 x: three, count 250 (header 7, body 122), one more at the top.
      {"254 equal", Bytes(254, 'x'), std::string("110 111000  0000 0000  111 1111010  0000 ") + kFlush},
      // Position 255: header 7, seven 1 bits and the extra 0.
      {"position 255", {0xFF}, std::string("111 1111111 0 ") + kFlush},
      // Three equal then the flush: the count (0) goes first.
      {"count before flush", {'c', 'c', 'c'}, std::string("110 100011  0000 0000  0000 ") + kFlush},
  };
  for (const Case& c : cases) {
    Mnp5State s;
    Mnp5Init(s);
    EXPECT_EQ(Encode(s, c.input), FromBits(c.bits)) << c.name;
    Mnp5State d;
    Mnp5Init(d);
    EXPECT_EQ(DecodeAll(d, FromBits(c.bits)), c.input) << c.name;
  }
}

TEST(Mnp5, MidOctetFlushPadsWithOnes) {
  Mnp5State s;
  Mnp5Init(s);
  // 4 + 11 bits: the second octet ends in a 1 pad bit.
  const Bytes out = Encode(s, {0x00});
  EXPECT_EQ(out, (Bytes{0x0F, 0xFF}));
  EXPECT_EQ(s.enc.bits, 0);
}

TEST(Mnp5, CountsAreHalvedWhenTheTopReaches255) {
  Mnp5State s;
  Mnp5Init(s);
  Bytes in;
  for (int i = 0; i < 255; ++i) in.insert(in.end(), {'a', 'b'});
  const Bytes out = Encode(s, in);
  // a reached 255 with b at 254: both halved to 127, the next count was 0 and stopped it;
  // the last b then moved b to the top.
  EXPECT_EQ(s.enc.table.count[0], 128);
  EXPECT_EQ(s.enc.table.ch[0], 'b');
  EXPECT_EQ(s.enc.table.count[1], 127);
  EXPECT_EQ(s.enc.table.count[2], 0);
  Mnp5State d;
  Mnp5Init(d);
  EXPECT_EQ(DecodeAll(d, out), in);
  EXPECT_EQ(d.dec.table.count, s.enc.table.count);
  EXPECT_EQ(d.dec.table.ch, s.enc.table.ch);
}

TEST(Mnp5, RoundTripsOverManyFramesOfRandomDataAndRuns) {
  std::mt19937 rng(99);
  for (int kind = 0; kind < 3; ++kind) {
    Mnp5State s, d;
    Mnp5Init(s);
    Mnp5Init(d);
    for (int frame = 0; frame < 300; ++frame) {
      Bytes in;
      const size_t n = 1 + rng() % 300;
      while (in.size() < n) {
        const uint8_t c = static_cast<uint8_t>(kind == 0 ? rng() : kind == 1 ? 'a' + rng() % 4 : rng());
        in.insert(in.end(), kind == 0 ? 1 : 1 + rng() % 300, c);
      }
      EXPECT_EQ(DecodeAll(d, Encode(s, in)), in) << kind << " " << frame;
    }
  }
}

// A run of 250 arrives while the DTE queue has 64 bytes free: what does not fit waits in the
// decoder and comes out whole on the next passes, followed by the rest of the frame.
TEST(Mnp5, RunLongerThanTheDteRoomIsDeliveredWholeLater) {
  Mnp5State s, d;
  Mnp5Init(s);
  Mnp5Init(d);
  Bytes in(253, 'z');
  in.insert(in.end(), {'e', 'n', 'd'});
  const Bytes frame = Encode(s, in);
  Bytes got;
  uint16_t used = 0, free = 64;
  for (int pass = 0; pass < 20 && got.size() < in.size(); ++pass) {
    std::array<uint8_t, kMnp5MaxPerCall> buf;
    OctetSink sink{buf.data(), Mnp5DteBudget(free)};
    Mnp5Decode(d, frame.data(), static_cast<uint16_t>(frame.size()), used, sink);
    EXPECT_LE(sink.length, free >= 10 ? free - 9 : 0);
    EXPECT_LE(sink.length, kMnp5MaxPerCall);
    got.insert(got.end(), buf.begin(), buf.begin() + sink.length);
    free = 64;  // the host read what was delivered
  }
  EXPECT_EQ(got, in);
  EXPECT_EQ(used, frame.size());
  EXPECT_EQ(Mnp5DteBudget(9), 0);
  EXPECT_EQ(Mnp5DteBudget(10), 1);
  EXPECT_EQ(Mnp5DteBudget(1000), kMnp5MaxPerCall);
}

TEST(Mnp5, FrameMayEndInsideAToken) {
  Mnp5State s, d;
  Mnp5Init(s);
  Mnp5Init(d);
  const Bytes in = {'h', 'e', 'l', 'l', 'o', 0xFF, 0xFE, 'h'};
  const Bytes coded = Encode(s, in);
  Bytes got;
  for (uint8_t octet : coded) {
    std::array<uint8_t, 16> buf;
    OctetSink sink{buf.data(), buf.size()};
    uint16_t used = 0;
    Mnp5Decode(d, &octet, 1, used, sink);
    EXPECT_EQ(used, 1);
    got.insert(got.end(), buf.begin(), buf.begin() + sink.length);
  }
  EXPECT_EQ(got, in);
}

}  // namespace
}  // namespace firmware::datamodem
