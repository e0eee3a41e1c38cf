// CRC-32 and the implode decoder.
#include <algorithm>

#include "platform/zip/private/trees.h"
#include "platform/zip/zip.h"

namespace platform::zip {

namespace {

// Computes CRC-32 and expands imploded data. Explode reads the stored trees with ReadTree, then
// takes one flag bit per item: a literal byte, or a distance and length to copy from the window.
// BitReader supplies the bits from a ByteSource and finished bytes go to a ByteSink; the overload
// on spans adapts memory to both. The trees must be read first and in their stored order, since
// the source only moves forward.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// Bits LSB first; past the end of the input it reads zeros.
class BitReader {
 public:
  explicit BitReader(ByteSource& in) : in_(in) {}
  uint32_t Bits(int n) {
    // Fetches no byte before it is needed, so no bits are pending while the trees are read.
    while (count_ < n) {
      int b = in_.Next();
      acc_ |= static_cast<uint32_t>(b < 0 ? 0 : b) << count_;
      count_ += 8;
    }
    uint32_t v = acc_ & ((1u << n) - 1);
    acc_ >>= n;
    count_ -= n;
    return v;
  }
  // Goes past the bit buffer, which is right only when count_ is 0, as it is while the trees are
  // read.
  int Byte() {
    int b = in_.Next();
    return b < 0 ? 0 : b;
  }

 private:
  ByteSource& in_;
  uint32_t acc_ = 0;
  int count_ = 0;
};

// A tree as canonical counts and symbols; the stored codes are these codes' complements.
struct Decoder {
  std::array<uint16_t, kMaxCodeBits + 1> count{};
  std::array<uint16_t, 256> symbol{};
};

// Reads a stored tree of n lengths; false when its runs do not make exactly n lengths or the
// code is not complete.
bool ReadTree(BitReader& r, int n, Decoder& d) {
  std::array<uint8_t, 256> lengths{};
  int bytes = r.Byte() + 1;
  int k = 0;
  for (int i = 0; i < bytes; ++i) {
    int b = r.Byte();
    // 0x35 means four symbols in a row with length 6.
    int run = (b >> 4) + 1, len = (b & 15) + 1;
    // Checked before the run is written, which keeps k inside the array.
    if (k + run > n) return false;
    while (run--) lengths[static_cast<size_t>(k++)] = static_cast<uint8_t>(len);
  }
  if (k != n) return false;
  for (int s = 0; s < n; ++s) ++d.count[lengths[static_cast<size_t>(s)]];
  // left is the number of codes still free at each length. Lengths 1, 2, 2 give 2 - 1 = 1, then 2
  // - 2 = 0: complete. A negative value means too many codes.
  int left = 1;
  for (int len = 1; len <= kMaxCodeBits; ++len) {
    left = (left << 1) - d.count[static_cast<size_t>(len)];
    if (left < 0) return false;
  }
  if (left != 0) return false;
  std::array<uint16_t, kMaxCodeBits + 2> offs{};
  for (int len = 1; len <= kMaxCodeBits; ++len)
    offs[static_cast<size_t>(len + 1)] = static_cast<uint16_t>(offs[static_cast<size_t>(len)] + d.count[static_cast<size_t>(len)]);
  for (int s = 0; s < n; ++s) d.symbol[offs[lengths[static_cast<size_t>(s)]]++] = static_cast<uint16_t>(s);
  return true;
}

// For lengths 1, 2, 2 the stored bits 0, 1 are inverted to 1, 0. Code 1 is past the single one-bit
// code, so index becomes 1 and first 2; code 2 then gives symbol[1].
int Decode(BitReader& r, const Decoder& d) {
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= kMaxCodeBits; ++len) {
    code |= static_cast<int>(r.Bits(1) ^ 1);
    int count = d.count[static_cast<size_t>(len)];
    if (code - first < count) return d.symbol[static_cast<size_t>(index + code - first)];
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return 0;  // unreachable for a complete code
}

class SpanSource : public ByteSource {
 public:
  explicit SpanSource(std::span<const uint8_t> s) : s_(s) {}
  int Next() override { return pos_ < s_.size() ? s_[pos_++] : -1; }

 private:
  std::span<const uint8_t> s_;
  size_t pos_ = 0;
};

class VectorSink : public ByteSink {
 public:
  explicit VectorSink(std::vector<uint8_t>& v) : v_(v) {}
  bool Put(const uint8_t* data, size_t n) override {
    v_.insert(v_.end(), data, data + n);
    return true;
  }

 private:
  std::vector<uint8_t>& v_;
};

}  // namespace

// Passing an earlier result as crc continues the sum over the next block, because the inversions
// cancel.
uint32_t Crc32(std::span<const uint8_t> data, uint32_t crc) {
  crc = ~crc;
  for (uint8_t b : data) crc = kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// The stream has no end mark; size, the unpacked length, decides when to stop. kKitAborted means
// the sink refused the data.
uint16_t Explode(ByteSource& in, uint16_t flags, uint32_t size, ByteSink& out) {
  BitReader r(in);
  const bool literals = flags & kImplode3Trees;
  const int low_bits = (flags & kImplode8K) ? 7 : 6;
  const uint32_t min_match = literals ? 3 : 2;
  Decoder lit, len, dist;
  if (literals && !ReadTree(r, 256, lit)) return kKitBadCrc;
  if (!ReadTree(r, 64, len) || !ReadTree(r, 64, dist)) return kKitBadCrc;
  // The window doubles as the output buffer: flushed whenever it fills.
  std::array<uint8_t, kWindowBytes> window{};
  uint32_t w = 0, done = 0;
  auto put = [&](uint8_t b) {
    window[w++] = b;
    if (w == kWindowBytes) {
      w = 0;
      return out.Put(window.data(), kWindowBytes);
    }
    return true;
  };
  while (done < size) {
    if (r.Bits(1)) {
      uint8_t b = static_cast<uint8_t>(literals ? Decode(r, lit) : r.Bits(8));
      if (!put(b)) return kKitAborted;
      ++done;
      continue;
    }
    uint32_t d = r.Bits(low_bits);
    // With 7 low bits, low part 5 and symbol 2 give 2 * 128 + 5, and the + 1 below makes the
    // distance 262.
    d |= static_cast<uint32_t>(Decode(r, dist)) << low_bits;
    d += 1;
    uint32_t n = static_cast<uint32_t>(Decode(r, len));
    // 63 is the escape for long matches: an extra byte of 10 with min_match 3 gives 63 + 10 + 3 =
    // 76.
    if (n == 63) n += static_cast<uint32_t>(r.Bits(8));
    n += min_match;
    n = std::min(n, size - done);
    // Copies byte by byte because a match may overlap its own output: distance 1 repeats the last
    // byte.
    for (uint32_t k = 0; k < n; ++k, ++done) {
      // Before the start of the member the window reads zeros.
      uint8_t b = d > done ? 0 : window[(w + kWindowBytes - d) % kWindowBytes];
      if (!put(b)) return kKitAborted;
    }
  }
  if (w && !out.Put(window.data(), w)) return kKitAborted;
  return 0;
}

uint16_t Explode(std::span<const uint8_t> in, uint16_t flags, uint32_t size, std::vector<uint8_t>& out) {
  SpanSource src(in);
  VectorSink sink(out);
  return Explode(src, flags, size, sink);
}

}  // namespace platform::zip
