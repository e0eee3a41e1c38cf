/*
 * Turns the soft-font records into little-endian bytes and back, derives 8-character file names,
 * and reduces character bitmaps to 200 dots per inch. Each writer and its reader must keep the
 * same offsets, because the bytes stay in font files. Names made from attributes can collide, so a
 * caller has to compare the stored header before it takes a name as a match.
 */
#include "overlays/laser/fonts/sft_records.h"

#include <cstring>
#include <string>

#include "overlays/laser/fonts/records.h"

namespace lzr {

namespace {

using rec::Get16;
using rec::Put16;

char Digit32(uint32_t d) { return char(d < 10 ? '0' + d : 'A' + d - 10); }

// The lowest five bits come first, and bits beyond the last digit are dropped: 33 in three digits
// gives "110".
std::string Base32(uint64_t v, int digits) {
  std::string s;
  for (int i = 0; i < digits; ++i, v >>= 5) s += Digit32(uint32_t(v & 31));
  return s;
}

}  // namespace

// Hashes the 14 serialized bytes with 32-bit FNV-1a and puts k below the hash, 40 bits for 8
// digits. As k fills the lowest bits, each k from 1 to 7 gives the same attributes a different
// name.
std::string AltName(const PCLattr& a, int k) {
  uint8_t b[kAttrSize];
  PutAttr(b, a);
  uint32_t h = 2166136261u;
  for (uint8_t c : b) h = (h ^ c) * 16777619u;
  return Base32((uint64_t(h) << 8) | uint8_t(k), 8);
}

void PutAttr(uint8_t* p, const PCLattr& a) {
  p[0] = a.orientation;
  p[1] = a.spacing;
  Put16(p + 2, a.symbol_set);
  Put16(p + 4, a.pitch);
  Put16(p + 6, a.height);
  Put16(p + 8, a.style);
  Put16(p + 10, uint16_t(a.weight));
  Put16(p + 12, a.typeface);
}

PCLattr GetAttr(const uint8_t* p) {
  return {p[0], p[1], Get16(p + 2), Get16(p + 4), Get16(p + 6),
          Get16(p + 8), int16_t(Get16(p + 10)), Get16(p + 12)};
}

void PutFontHdr(uint8_t* p, const KMTfonthdr& h) {
  std::memset(p, 0, kFontHdrSize);
  p[sfh::kFormat] = kSftFormat;
  std::memcpy(p + sfh::kName, h.name.data(), h.name.size());
  p[sfh::kLayout] = h.layout;
  Put16(p + sfh::kBufReq, h.buffer_request);
  PutAttr(p + sfh::kAttr, h.attr);
}

KMTfonthdr GetFontHdr(const uint8_t* p) {
  KMTfonthdr h;
  std::memcpy(h.name.data(), p + sfh::kName, h.name.size());
  h.layout = p[sfh::kLayout];
  h.buffer_request = Get16(p + sfh::kBufReq);
  h.attr = GetAttr(p + sfh::kAttr);
  return h;
}

void PutCharHdr(uint8_t* p, const KMTcharhdr& h) {
  p[0] = h.code;
  p[1] = h.bytes_per_row;
  Put16(p + 2, h.rows);
  Put16(p + 4, uint16_t(h.top));
  Put16(p + 6, uint16_t(h.left));
  Put16(p + 8, uint16_t(h.escapement));
}

KMTcharhdr GetCharHdr(const uint8_t* p) {
  return {p[0], p[1], Get16(p + 2), int16_t(Get16(p + 4)), int16_t(Get16(p + 6)),
          int16_t(Get16(p + 8))};
}

std::string BuildName(const PCLattr& a) {
  // The 15 bits here fill three digits, the 25 bits of `l` five. Dividing by 4 and masking lose
  // detail: heights 200 and 203 both store 50, so unequal fonts can get one name.
  uint32_t w = (a.typeface & 0xFF) | (a.orientation ? 0x100 : 0) | (a.spacing ? 0x200 : 0) |
               ((a.style & 3) << 10) | ((uint16_t(a.weight) & 7) << 12);
  uint32_t l = (a.symbol_set & 0x1FF) | (((a.pitch / 4) & 0xFF) << 9) |
               (uint32_t((a.height / 4) & 0xFF) << 17);
  return Base32(w, 3) + Base32(l, 5);
}

std::string BuildTmpName(uint16_t id) {
  std::string s = "~ID00000";
  for (int i = 7; i >= 3; --i, id /= 10) s[i] = char('0' + id % 10);
  return s;
}

bool IsTmpName(const std::string& name) { return name.rfind("~ID", 0) == 0; }

int16_t ScaleNumber(int16_t v) {
  // 100 gives 12000, quotient 66 and remainder 120, hence 67; -100 gives -66, as a negative
  // remainder never reaches 90.
  int32_t t = 120 * int32_t(v);
  int32_t q = t / 180, r = t % 180;
  return int16_t(r >= 90 ? q + 1 : q);
}

void ScaleChar(std::span<uint8_t> bits, KMTcharhdr& h) {
  const uint32_t b = h.bytes_per_row, rows = h.rows;
  const uint32_t kept = 8 * b - (8 * b) / 3;
  // A row keeps floor(kept / 8) + 1 bytes; a character without dots has no bytes at all.
  const uint32_t out_b = rows == 0 || b == 0 ? 0 : kept / 8 + 1;
  const uint32_t out_rows = rows - rows / 3;
  if (bits.size() < b * rows) return;
  for (uint32_t r = 0; r < rows; ++r) {
    // Source row r lands on output row r - r / 3; row 3m is OR-ed into the row of 3m - 1.
    uint32_t o = r - r / 3;
    bool merge = r > 0 && r % 3 == 0;
    if (o >= out_rows) break;  // the partnerless last row of a multiple of 3
    // The row is gathered here first because the output overlaps the source. With out_b at most b
    // and o at most r, no unread row is overwritten.
    std::array<uint8_t, 256> row{};
    uint32_t n = 0;
    for (uint32_t x = 0; x < 8 * b; ++x) {
      // The third column of three is dropped, not merged: of 24 dots in 3 bytes 16 are kept.
      if (x % 3 == 2) continue;
      if (bits[r * b + x / 8] & (0x80 >> (x % 8))) row[n / 8] |= uint8_t(0x80 >> (n % 8));
      ++n;
    }
    uint8_t* dst = bits.data() + o * out_b;
    for (uint32_t i = 0; i < out_b; ++i) dst[i] = merge ? uint8_t(dst[i] | row[i]) : row[i];
  }
  h.bytes_per_row = uint8_t(out_b);
  h.rows = uint16_t(out_rows);
  h.top = ScaleNumber(h.top);
  h.left = ScaleNumber(h.left);
  h.escapement = ScaleNumber(h.escapement);
}

}  // namespace lzr
