/*
 * Codes one row at a time through a bit queue and a staging buffer to the sink. A row is first
 * turned into a list of changing elements, from which the run or two-dimensional codes are picked,
 * with the list of the line before as the reference. T4EncoderInit has to succeed first,
 * T4EncodeRow then runs once per row, and T4FinishPage comes last, since up to seven bits of a
 * line wait in the encoder until more follow.
 */
#include "firmware/kernel/t4_encode.h"

#include <algorithm>

namespace firmware {

namespace {

// Room kept in the staging area for one changing element's codes (at most 77 bits).
constexpr uint16_t ELEMENT_ROOM = 64;

void Drain(T4Encoder& e) {
  BlockWrite(e.sink, e.sinkEnded, e.staging, e.staged);
  e.lineDrained += e.staged;
  e.staged = 0;
}

void MakeRoom(T4Encoder& e) {
  if (e.staged > T4_STAGING_BYTES - ELEMENT_ROOM) Drain(e);
}

// Up to 32 bits; whole 32-bit words go to the staging area in line order.
inline void Put(T4Encoder& e, uint32_t bits, unsigned length) {
  // Fewer than 32 bits are pending on entry, so 32 more still fit the 64-bit queue, and taking one
  // word out brings the count below 32 again.
  e.bits |= uint64_t{bits} << e.bitCount;
  e.bitCount += length;
  if (e.bitCount >= 32) {
    uint8_t* out = e.staging + e.staged;
    out[0] = static_cast<uint8_t>(e.bits);
    out[1] = static_cast<uint8_t>(e.bits >> 8);
    out[2] = static_cast<uint8_t>(e.bits >> 16);
    out[3] = static_cast<uint8_t>(e.bits >> 24);
    e.staged += 4;
    e.bits >>= 32;
    e.bitCount -= 32;
  }
}

inline void PutWord(T4Encoder& e, uint16_t word) { Put(e, T4WordBits(word), T4WordLength(word)); }

void PutZeros(T4Encoder& e, uint32_t count) {
  while (count != 0) {
    unsigned n = std::min<uint32_t>(count, 32);
    Put(e, 0, n);
    count -= n;
    // Fill can reach 32768 bits, or 4096 bytes, twice the staging area, so it has to be drained on
    // the way.
    MakeRoom(e);
  }
}

void FlushBytes(T4Encoder& e) {
  while (e.bitCount >= 8) {
    e.staging[e.staged++] = static_cast<uint8_t>(e.bits);
    e.bits >>= 8;
    e.bitCount -= 8;
  }
}

// Zero bits so that a code of `length` bits ends on a byte boundary.
void AlignFor(T4Encoder& e, unsigned length) {
  // Only the count modulo 8 matters, as the staged data is whole bytes. With 3 bits pending and a
  // 12-bit EOL, 15 % 8 is 7, so one zero goes in and the code ends at bit 16.
  unsigned pad = (8 - (e.bitCount + length) % 8) % 8;
  if (pad != 0) Put(e, 0, pad);
}

// Runs past the longest make-up code repeat it, as T.4 prescribes.
inline void PutRun(T4Encoder& e, unsigned colour, unsigned run) {
  while (run >= T4_MAX_RUN_CODE + 64) {
    PutWord(e, T4_EXTENDED_MAKEUP_WORDS.back());
    run -= T4_MAX_RUN_CODE;
  }
  const uint16_t term = T4_TERMINATING_WORDS[run & 63][colour];
  if (run < 64) {
    PutWord(e, term);
    return;
  }
  // A run of 2000 gives step 31, hence extended entry 3 (1984 pels), and a terminating code for
  // the other 16.
  const unsigned step = run >> 6;
  const uint16_t makeup =
      step < 28 ? T4_MAKEUP_WORDS[colour][step] : T4_EXTENDED_MAKEUP_WORDS[step - 28];
  Put(e, T4WordBits(makeup) | (T4WordBits(term) << T4WordLength(makeup)),
      T4WordLength(makeup) + T4WordLength(term));
}

void CodeLine1D(T4Encoder& e, const uint16_t* list) {
  unsigned position = 0;
  for (unsigned i = 0;; ++i) {
    MakeRoom(e);
    unsigned end = list[i];
    PutRun(e, i & 1, end - position);
    position = end;
    if (end >= e.width) return;
  }
}

void CodeLine2D(T4Encoder& e, const uint16_t* line, const uint16_t* reference) {
  const int width = e.width;
  int a0 = -1;  // an imaginary white pel before the line
  unsigned colour = 0;
  unsigned ai = 0;  // line[ai] = a1
  unsigned bi = 0;  // reference[bi] = b1: parity of bi = colour of a0
  while (a0 < width) {
    MakeRoom(e);
    const int a1 = line[ai];
    const int b1 = reference[bi];
    const int b2 = reference[bi + 1];
    if (b2 < a1) {
      PutWord(e, T4_PASS_WORD);
      a0 = b2;
      bi += 2;
    } else if (a1 - b1 <= 3 && b1 - a1 <= 3) {
      PutWord(e, T4_VERTICAL_WORDS[b1 - a1 + 3]);
      a0 = a1;
      ++ai;
      colour ^= 1;
      // The colour flips, so the parity of bi must flip too. It steps back because a1 may lie left
      // of b1: with reference changes at 10 and 12, b1 at 12 and a1 at 9, the next b1 is 10. The
      // loop below then passes over changes that are not right of a0.
      bi = bi != 0 ? bi - 1 : 1;
    } else {
      const int a2 = line[ai + 1];
      PutWord(e, T4_HORIZONTAL_WORD);
      // a0 is -1 only at the line start, where the first run still counts from pel 0.
      PutRun(e, colour, a1 - std::max(a0, 0));
      PutRun(e, colour ^ 1, a2 - a1);
      a0 = a2;
      ai += 2;
    }
    while (a0 < width && reference[bi] <= a0) bi += 2;
  }
}

}  // namespace

uint16_t T4EncoderInit(T4Encoder& e, const BlockCallbacks& sink, const uint8_t* row,
                       uint16_t rowBytes, bool twoD, bool eolOn, uint16_t rtcCount,
                       uint32_t minLineBits, uint16_t k, bool eolAlign) {
  if (row == nullptr || rowBytes == 0 || rowBytes > T4_MAX_ROW_BYTES) return T4_RESULT_BAD_SETUP;
  if (rtcCount > T4_MAX_RTC_COUNT || (twoD && k == 0)) return T4_RESULT_BAD_SETUP;
  e.sink = sink;
  e.row = row;
  e.rowBytes = rowBytes;
  e.width = static_cast<uint16_t>(rowBytes * 8);
  e.twoD = twoD;
  e.eolOn = eolOn;
  e.eolAlign = eolAlign;
  e.sinkEnded = false;
  e.rtcCount = rtcCount;
  e.k = k;
  e.countdown = 0;
  e.minLineBits = std::min(minLineBits, T4_MAX_MIN_LINE_BITS);
  e.eolWord = twoD ? T4_EOL_1D_WORD : T4_EOL_WORD;
  e.bits = 0;
  e.bitCount = 0;
  e.lineStart = 0;
  e.lineDrained = 0;
  e.staged = 0;
  e.current = 0;
  for (auto& list : e.lists) T4WhiteLine(list, e.width);
  return T4_RESULT_OK;
}

void T4SetMinLineBits(T4Encoder& e, uint32_t bits) {
  e.minLineBits = std::min(bits, T4_MAX_MIN_LINE_BITS);
}

uint16_t T4EncodeRow(T4Encoder& e) {
  e.lineDrained = 0;
  e.lineStart = e.staged * 8u + e.bitCount;
  const bool line2D = e.twoD && e.countdown != 0;
  if (line2D) {
    --e.countdown;
    // Only a two-dimensional line switches lists, which keeps the line before it intact as the
    // reference. A one-dimensional line needs no reference and overwrites the current list.
    e.current ^= 1;
  } else {
    // With a K of 4 the count becomes 3, so three two-dimensional lines follow before the next
    // one-dimensional one.
    e.countdown = static_cast<uint16_t>(e.k - 1);
  }
  uint16_t* line = e.lists[e.current];
  T4RowToChanges(e.row, e.rowBytes, line);
  if (e.eolOn) {
    const uint16_t eol = !e.twoD ? T4_EOL_WORD : line2D ? T4_EOL_2D_WORD : T4_EOL_1D_WORD;
    if (e.eolAlign) AlignFor(e, T4WordLength(eol));
    PutWord(e, eol);
  }
  if (line2D) {
    CodeLine2D(e, line, e.lists[e.current ^ 1]);
  } else {
    CodeLine1D(e, line);
  }
  // Fill counts the line's own bits, from its first (alignment or EOL) bit on.
  uint32_t lineBits = (e.lineDrained + e.staged) * 8u + e.bitCount - e.lineStart;
  if (lineBits < e.minLineBits) PutZeros(e, e.minLineBits - lineBits);
  FlushBytes(e);
  Drain(e);
  return T4_RESULT_OK;
}

uint16_t T4FinishPage(T4Encoder& e) {
  for (uint16_t i = 0; i < e.rtcCount; ++i) {
    MakeRoom(e);
    if (e.eolAlign || i + 1 == e.rtcCount) AlignFor(e, T4WordLength(e.eolWord));
    PutWord(e, e.eolWord);
  }
  // An aligned last EOL leaves nothing to pad. With an rtcCount of 0 this fills up the last line's
  // final byte.
  if (e.bitCount % 8 != 0) Put(e, 0, 8 - e.bitCount % 8);
  FlushBytes(e);
  Drain(e);
  return T4_RESULT_OK;
}

}  // namespace firmware
