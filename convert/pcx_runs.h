// PCX run coding of one page row, shared by the emulation overlays (LZR, DOTEMU, ASCII).
// The places where a byte differs from the next are found eight at a time and kept as a bit
// mask, so a row costs one step a run rather than a look at every byte. Header only, so that
// an overlay's core takes it without linking the calling convention.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace convert {

inline constexpr uint8_t kPcxRunMark = 0xC0;
inline constexpr size_t kPcxMaxRun = 63;

// How a run longer than kPcxMaxRun ends when one byte is left after its full counts: as a
// literal byte where it may stand alone, or always as a count of one and the byte.
enum class PcxRunRest : uint8_t { kLiteral, kPair };

// Codes the `N` bytes of `row`, each XORed with `invert` first (the page's polarity against
// PCX's 1 = white), into `out`, which has room for 2 * N bytes; answers the coded length.
template <size_t N>
size_t PcxCodeRow(const uint8_t* row, uint8_t invert, PcxRunRest rest, uint8_t* out) {
  static_assert(N >= 9);
  // Bit i: row[i] differs from row[i + 1], or i is the last byte.
  constexpr size_t kWords = (N + 63) / 64;
  uint64_t ends[kWords] = {};
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
    // Each word's bits gathered in a register: no store and reload between the steps.
    for (size_t w = 0; w < kWords && i + 9 <= N; ++w) {
      uint64_t word = 0;
      for (int k = 0; k < 64 && i + 9 <= N; k += 8, i += 8) {
        uint64_t a, b;
        std::memcpy(&a, row + i, 8);
        std::memcpy(&b, row + i + 1, 8);
        uint64_t x = a ^ b;
        // The top bit of each byte that is not zero, then those eight bits in one byte.
        uint64_t top = (x | ((x & kLow7) + kLow7)) & kHigh;
        word |= (((top >> 7) * 0x0102040810204080ull) >> 56) << k;
      }
      ends[w] = word;
    }
  }
  for (; i + 1 < N; ++i)
    if (row[i] != row[i + 1]) ends[i / 64] |= uint64_t(1) << (i % 64);
  ends[(N - 1) / 64] |= uint64_t(1) << ((N - 1) % 64);

  // One step a set bit: a run ends there and the next starts after it.
  size_t n = 0, start = 0;
  for (size_t w = 0; w < kWords; ++w) {
    for (uint64_t m = ends[w]; m != 0; m &= m - 1) {
      const size_t e = 64 * w + size_t(std::countr_zero(m));
      size_t run = e + 1 - start;
      start = e + 1;
      const uint8_t v = uint8_t(row[e] ^ invert);
      if (run > kPcxMaxRun) [[unlikely]] {
        for (; run > kPcxMaxRun; run -= kPcxMaxRun) {
          out[n++] = uint8_t(kPcxRunMark + kPcxMaxRun);
          out[n++] = v;
        }
        if (run == 1 && rest == PcxRunRest::kPair) {
          out[n++] = uint8_t(kPcxRunMark + 1);
          out[n++] = v;
          continue;
        }
      }
      // Both bytes always stored (the room allows it); a lone byte below the mark takes one.
      // Chosen by masks, not branches: in text the runs of one and more alternate unforeseeably.
      const unsigned alone = unsigned(run == 1) & unsigned(v < kPcxRunMark);
      const uint8_t pick = uint8_t(0u - alone);
      out[n] = uint8_t((v & pick) | (uint8_t(kPcxRunMark + run) & ~pick));
      out[n + 1] = v;
      n += 2 - alone;
    }
  }
  return n;
}

}  // namespace convert
