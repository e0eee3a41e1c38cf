#include "firmware/kernel/t4_decode.h"

#include <algorithm>
#include <bit>

#include "firmware/kernel/t4_codes.h"

namespace firmware {

namespace {

constexpr uint16_t LINE_BAD = 0xFFFF;  // inside this file: the line is bad, not yet reported

// a1 - b1 of each vertical mode, by T4Mode.
constexpr int VERTICAL_OFFSETS[] = {0, 0, 0, 0, 1, 2, 3, -1, -2, -3, 0};
static_assert(T4_MODE_VR3 == 6 && T4_MODE_VL3 == 9);

// Seven bytes at once from a stretch with at least eight left; the window keeps < 64 bits.
inline void FillWord(BlockReader& r, T4BitWindow& w) {
  uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = (word << 8) | r.next[i];
  const unsigned take = (63 - w.count) >> 3;
  w.bits |= (word & ((uint64_t{1} << (take * 8)) - 1)) << w.count;
  r.next += take;
  r.left = static_cast<uint16_t>(r.left - take);
  w.count += take * 8;
}

// Near the end of a stretch: byte by byte, then the next stretch, asked for only when fewer
// than `need` bits are held (so a line that is complete never waits for the next). The window
// goes by value, so that the callers can keep theirs in registers.
T4BitWindow FillSlowly(BlockReader& r, T4BitWindow w, unsigned need) {
  for (;;) {
    while (r.left != 0 && w.count <= 56) {
      w.bits |= uint64_t{*r.next++} << w.count;
      w.count += 8;
      --r.left;
    }
    if (w.count >= need || !BlockReaderNext(r)) return w;
    if (r.left >= 8) {
      FillWord(r, w);
      return w;
    }
  }
}

// Tops the bit window up; false when the data ended with fewer than `need` bits held.
inline bool Fill(BlockReader& r, T4BitWindow& w, unsigned need) {
  if (r.left < 8) {
    w = FillSlowly(r, w, need);
    return w.count >= need;
  }
  FillWord(r, w);
  return true;
}

inline void Consume(T4BitWindow& w, unsigned n) {
  w.bits = n >= 64 ? 0 : w.bits >> n;
  w.count -= n;
}

enum EolView { EOL_ZEROS, EOL_NOT_ZEROS, EOL_DATA_ENDED };

// Are the next 11 bits all zero?
EolView PeekEol(T4Decoder& d) {
  T4BitWindow& w = d.window;
  if (w.count < 11 && !Fill(d.source, w, 11)) return w.bits != 0 ? EOL_NOT_ZEROS : EOL_DATA_ENDED;
  return (w.bits & 0x7FF) == 0 ? EOL_ZEROS : EOL_NOT_ZEROS;
}

// Skips bits until 11 zero bits are in view; false when the data ends first.
bool SkipToEol(T4Decoder& d) {
  T4BitWindow& w = d.window;
  for (;;) {
    if (w.count < 11 && !Fill(d.source, w, 11)) {
      Consume(w, w.count);
      return false;
    }
    uint64_t view = w.bits & 0x7FF;
    if (view == 0) return true;
    Consume(w, std::countr_zero(view) + 1);
  }
}

// Skips the zeros of an EOL and its fill, and the one bit that ends them.
bool SkipFillAndOne(T4Decoder& d) {
  T4BitWindow& w = d.window;
  for (;;) {
    if (w.count == 0 && !Fill(d.source, w, 1)) return false;
    if (w.bits != 0) {
      Consume(w, std::countr_zero(w.bits) + 1);
      return true;
    }
    w.count = 0;
  }
}

// One run of the colour: make-up codes add up until a terminating code ends it.
template <unsigned Colour>
inline uint16_t ReadRun(BlockReader& r, T4BitWindow& w, unsigned width, unsigned& run) {
  constexpr unsigned LONGEST_CODE = Colour ? 13 : 12;
  run = 0;
  for (;;) {
    if (w.count < LONGEST_CODE) Fill(r, w, LONGEST_CODE);
    uint16_t entry;
    if constexpr (Colour) {
      entry = T4_BLACK_RUNS[w.bits & ((1u << T4_BLACK_LOOKUP_BITS) - 1)];
    } else {
      entry = T4_WHITE_RUNS[w.bits & ((1u << T4_WHITE_LOOKUP_BITS) - 1)];
      if (entry == T4_WHITE_EXTENDED) entry = T4_WHITE_EXTENDED_RUNS[(w.bits >> 8) & 15];
    }
    const unsigned length = entry & 15;
    // Short of bits at the end of the data, a code that does not fit was cut off.
    if (entry == 0) return w.count < LONGEST_CODE ? T4_NO_MORE_DATA : LINE_BAD;
    if (length > w.count) return T4_NO_MORE_DATA;
    Consume(w, length);
    const unsigned part = entry >> 4;
    run += part;
    if (part < 64) return T4_LINE_DECODED;
    if (run > width) return LINE_BAD;
  }
}

inline uint16_t ReadRun(BlockReader& r, T4BitWindow& w, unsigned width, unsigned colour,
                        unsigned& run) {
  return colour ? ReadRun<1>(r, w, width, run) : ReadRun<0>(r, w, width, run);
}

uint16_t DecodeRuns1D(BlockReader& r, T4BitWindow& w, unsigned width, uint16_t* list) {
  unsigned position = 0;
  unsigned count = 0;
  for (;;) {
    unsigned run;
    uint16_t result = ReadRun<0>(r, w, width, run);
    if (result != T4_LINE_DECODED) return result;
    position += run;
    if (position > width) return LINE_BAD;
    list[count++] = static_cast<uint16_t>(position);
    if (position == width) break;
    result = ReadRun<1>(r, w, width, run);
    if (result != T4_LINE_DECODED) return result;
    position += run;
    if (position > width) return LINE_BAD;
    list[count++] = static_cast<uint16_t>(position);
    if (position == width) break;
    // Only runs of length 0 can make the list outgrow the line.
    if (count > width) return LINE_BAD;
  }
  T4CloseChanges(list, static_cast<uint16_t>(count), static_cast<uint16_t>(width));
  return T4_LINE_DECODED;
}

uint16_t DecodeModes2D(BlockReader& r, T4BitWindow& w, int width, uint16_t* list,
                       const uint16_t* reference) {
  int a0 = -1;  // an imaginary white pel before the line
  unsigned colour = 0;
  unsigned bi = 0;  // reference[bi] = b1: parity of bi = colour of a0
  unsigned count = 0;
  while (a0 < width) {
    if (w.count < T4_MODE_LOOKUP_BITS) Fill(r, w, T4_MODE_LOOKUP_BITS);
    const uint8_t entry = T4_MODES[w.bits & ((1u << T4_MODE_LOOKUP_BITS) - 1)];
    const unsigned length = entry & 15;
    if (length > w.count) return T4_NO_MORE_DATA;
    const int b1 = reference[bi];
    int a1;
    switch (entry >> 4) {
      case T4_MODE_PASS:
        Consume(w, length);
        a0 = reference[bi + 1];
        bi += 2;
        break;
      case T4_MODE_HORIZONTAL: {
        Consume(w, length);
        unsigned run1, run2;
        uint16_t result = ReadRun(r, w, width, colour, run1);
        if (result != T4_LINE_DECODED) return result;
        result = ReadRun(r, w, width, colour ^ 1, run2);
        if (result != T4_LINE_DECODED) return result;
        a1 = std::max(a0, 0) + static_cast<int>(run1);
        const int a2 = a1 + static_cast<int>(run2);
        if (a2 > width) return LINE_BAD;
        list[count++] = static_cast<uint16_t>(a1);
        list[count++] = static_cast<uint16_t>(a2);
        a0 = a2;
        break;
      }
      case T4_MODE_V0:
      case T4_MODE_VR1:
      case T4_MODE_VR2:
      case T4_MODE_VR3:
      case T4_MODE_VL1:
      case T4_MODE_VL2:
      case T4_MODE_VL3:
        Consume(w, length);
        a1 = b1 + VERTICAL_OFFSETS[entry >> 4];
        if (a1 <= a0 || a1 > width) return LINE_BAD;
        list[count++] = static_cast<uint16_t>(a1);
        a0 = a1;
        colour ^= 1;
        bi = bi != 0 ? bi - 1 : 1;
        break;
      default:  // an EOL inside the line, or the extension code
        return LINE_BAD;
    }
    if (count > static_cast<unsigned>(width) + 1) return LINE_BAD;  // runs of length 0
    while (a0 < width && reference[bi] <= a0) bi += 2;
  }
  // A pass to the line end leaves the last run open.
  if (count == 0 || list[count - 1] != width) list[count++] = static_cast<uint16_t>(width);
  T4CloseChanges(list, static_cast<uint16_t>(count), static_cast<uint16_t>(width));
  return T4_LINE_DECODED;
}

// The line decoders keep the bit window in a local, which stays in registers.
uint16_t DecodeLine(T4Decoder& d, bool line2D, uint16_t* list) {
  T4BitWindow w = d.window;
  uint16_t result = line2D ? DecodeModes2D(d.source, w, d.width, list, d.lists[d.reference])
                           : DecodeRuns1D(d.source, w, d.width, list);
  d.window = w;
  return result;
}

uint16_t EndPage(T4Decoder& d, uint16_t result) {
  d.endResult = result;
  BlockReaderRelease(d.source);
  return result;
}

}  // namespace

uint16_t T4DecoderInit(T4Decoder& d, const BlockCallbacks& source, uint8_t* row, uint16_t rowBytes,
                       bool twoD, bool eolOn, uint16_t rtcCount) {
  if (row == nullptr || rowBytes == 0 || rowBytes > T4_MAX_ROW_BYTES || rtcCount < 2) {
    return T4_DECODER_BAD_SETUP;
  }
  BlockReaderInit(d.source, source);
  d.row = row;
  d.rowBytes = rowBytes;
  d.width = static_cast<uint16_t>(rowBytes * 8);
  d.twoD = twoD;
  d.eolOn = eolOn;
  d.inStep = false;
  d.errorPending = false;
  d.rtcCount = rtcCount;
  d.eolCount = 0;
  d.endResult = 0;
  d.window = T4BitWindow{0, 0};
  d.reference = 0;
  for (auto& list : d.lists) T4WhiteLine(list, d.width);
  return T4_LINE_DECODED;
}

uint16_t T4DecodeLine(T4Decoder& d) {
  if (d.endResult != 0) return d.endResult;
  T4BitWindow& w = d.window;
  bool line2D = d.twoD;
  bool eolStep = d.eolOn;
  if (!eolStep) {
    EolView view = PeekEol(d);
    if (view == EOL_DATA_ENDED) return EndPage(d, T4_NO_MORE_DATA);
    eolStep = view == EOL_ZEROS;
  }
  if (eolStep) {
    if (!d.inStep) {
      if (!SkipToEol(d)) return EndPage(d, T4_NO_MORE_DATA);
      d.inStep = true;
    } else {
      EolView view = PeekEol(d);
      if (view == EOL_DATA_ENDED) return EndPage(d, T4_NO_MORE_DATA);
      if (view == EOL_NOT_ZEROS) {
        // Data where an EOL belongs (a lost EOL, or the tail of a line that was not what it
        // seemed) stands for a lost line: report it, and keep the line after the next EOL.
        if (d.twoD) d.errorPending = true;
        if (!SkipToEol(d)) return EndPage(d, T4_NO_MORE_DATA);
        return T4_BAD_LINE;
      }
    }
    for (;;) {
      if (++d.eolCount >= d.rtcCount) return EndPage(d, T4_PAGE_END);
      if (!SkipFillAndOne(d)) return EndPage(d, T4_NO_MORE_DATA);
      if (d.twoD) {
        if (w.count == 0 && !Fill(d.source, w, 1)) return EndPage(d, T4_NO_MORE_DATA);
        line2D = (w.bits & 1) == 0;
        Consume(w, 1);
        if (!line2D) d.errorPending = false;
      }
      EolView view = PeekEol(d);
      if (view == EOL_DATA_ENDED) return EndPage(d, T4_NO_MORE_DATA);
      if (view == EOL_NOT_ZEROS) break;
    }
    d.eolCount = 0;
    if (line2D && d.errorPending) {
      SkipToEol(d);
      return T4_BAD_LINE;
    }
  }
  uint16_t* list = d.lists[d.reference ^ 1];
  uint16_t result = DecodeLine(d, line2D, list);
  if (result == T4_NO_MORE_DATA) return EndPage(d, T4_NO_MORE_DATA);
  if (result == LINE_BAD) {
    if (d.twoD) d.errorPending = true;
    if (!d.eolOn) {
      if (w.count != 0) Consume(w, 1);  // no EOL to find: at least move on
      return T4_BAD_LINE_NO_EOL;
    }
    SkipToEol(d);
    return T4_BAD_LINE;
  }
  d.reference ^= 1;
  T4ChangesToRow(list, d.row, d.rowBytes);
  return T4_LINE_DECODED;
}

}  // namespace firmware
