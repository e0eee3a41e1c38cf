// PCX run coding of one page row, shared by the emulation overlays (LZR, DOTEMU, ASCII).
// The places where a byte differs from the next are found sixteen at a time (a byte at a
// time without SSE2) and kept as a bit mask, so a row costs one step a run rather than a look
// at every byte. Header only, so that an overlay's core takes it without linking the calling
// convention.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
#if defined(__SSE2__)
  // Sixteen bytes a step against the sixteen after each.
  for (; i + 17 <= N; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + 1));
    uint64_t differ = uint16_t(~_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
    ends[i / 64] |= differ << (i % 64);  // i is a multiple of 16: the bits never split
  }
#endif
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
