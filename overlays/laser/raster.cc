// Raster graphics: ESC *t (resolution), ESC *r (start and presentation) and ESC *b (rows in
// the compression methods 0 to 3), resampled onto the 200-dpi page.
#include <algorithm>
#include <bit>
#include <cstring>

#include "overlays/laser/reader.h"

namespace lzr {

namespace {

constexpr uint16_t kFeatureRasterSize = 0x0008;
constexpr uint16_t kOutRowBytes = 210;  // 1,680 page dots

int32_t Mod(int64_t k, int32_t m) { return int32_t(((k % m) + m) % m); }

// The resampling rule, step by step: whether page dot step k shows the raster dot before it
// again (75, 100 and 150 dpi), or, at 300 dpi, whether raster step k shares its page dot
// with the next raster dot.
bool Repeats(uint8_t res, int64_t k) {
  return res == 2 ? Mod(k, 4) == 3
       : res == 3 ? Mod(k, 2) == 1
                  : (0xDA >> Mod(k, 8)) & 1;  // k mod 8 in {1, 3, 4, 6, 7}
}
bool Shares(int64_t k) { return Mod(k, 3) == 0; }

// What the raster bytes become at each phase of the steps (k mod 3 at 300 dpi, k mod 4, 2
// and 8 for res 2, 3 and 4): a byte's page dots from the dot it starts at, the first in the
// top bit; how many page dots a byte takes and the phase of the next byte. A byte starts on
// a step that takes a new raster dot (the row's first byte even on a repeating step).
constexpr int kPeriod[5] = {1, 3, 4, 2, 8};
// Bytes after which the phase comes back: 24 raster dots make 16, 32 and 64 page dots at
// 300, 150 and 75 dpi, 8 make 16 at 100 dpi.
constexpr int kGroup[5] = {1, 3, 3, 1, 3};

struct SpreadTables {
  uint32_t dots[5][8][256];
  uint8_t length[5][8], next[5][8];
  SpreadTables() {
    for (uint8_t res = 1; res <= 4; ++res)
      for (int phase = 0; phase < kPeriod[res]; ++phase)
        for (int v = 0; v < 256; ++v) Make(res, phase, v);
  }
  void Make(uint8_t res, int phase, int v) {
    uint32_t d = 0;
    uint8_t o = 0;
    int64_t k = phase;
    auto put = [&](bool b) { d |= b ? 0x80000000u >> o : 0; };
    if (res == 1) {
      for (int i = 0; i < 8; ++i, ++k) {
        put((v >> (7 - i)) & 1);
        if (!Shares(k)) ++o;
      }
    } else {
      // Eight raster dots: each from a step that takes it up to the next such step.
      for (int i = 0; i < 8; ++k) {
        put((v >> (7 - i)) & 1);
        ++o;
        if (!Repeats(res, k + 1)) ++i;
      }
    }
    dots[res][phase][v] = d;
    length[res][phase] = o;
    next[res][phase] = uint8_t(Mod(k, kPeriod[res]));
  }
};

// The length of `p` without its trailing zero bytes.
size_t Trimmed(const uint8_t* p, size_t len) {
  for (uint64_t w = 0; len >= 8; len -= 8) {
    std::memcpy(&w, p + len - 8, 8);
    if (w != 0) break;
  }
  while (len > 0 && p[len - 1] == 0) --len;
  return len;
}

const SpreadTables& Spreads() {
  static const SpreadTables tables;
  return tables;
}

}  // namespace

void DecodeRasterRow(uint8_t method, std::span<const uint8_t> d, RasterSeed& seed) {
  const size_t n = d.size(), room = seed.size();
  if (method != 3) seed.fill(0);
  size_t out = 0;
  switch (method) {
    case 1:
      // Pairs of a count and a byte; an odd last byte is no pair.
      for (size_t i = 0; i + 1 < n && out < room; i += 2) {
        size_t k = std::min<size_t>(size_t(d[i]) + 1, room - out);
        std::fill_n(seed.begin() + ptrdiff_t(out), k, d[i + 1]);
        out += k;
      }
      break;
    case 2:
      for (size_t i = 0; i < n && out < room;) {
        int8_t c = int8_t(d[i++]);
        if (c >= 0) {
          size_t k = std::min({size_t(c) + 1, n - i, room - out});
          std::copy_n(d.begin() + ptrdiff_t(i), k, seed.begin() + ptrdiff_t(out));
          i += k, out += k;
        } else if (c != -128) {
          if (i >= n) break;
          uint8_t b = d[i++];
          size_t k = std::min<size_t>(size_t(1 - c), room - out);
          std::fill_n(seed.begin() + ptrdiff_t(out), k, b);
          out += k;
        }
      }
      break;
    case 3:
      // Delta row: replacements of the previous row, each after an offset from the last.
      for (size_t i = 0; i < n;) {
        uint8_t cmd = d[i++];
        size_t count = size_t(cmd >> 5) + 1, offset = cmd & 31;
        if (offset == 31) {
          for (uint8_t b = 255; b == 255 && i < n;) offset += b = d[i++];
        }
        out += offset;
        // The bytes there are, those past the row consumed and dropped.
        size_t k = std::min(count, n - i);
        if (out < room) std::copy_n(d.begin() + ptrdiff_t(i), std::min(k, room - out),
                                    seed.begin() + ptrdiff_t(out));
        i += k, out += k;
      }
      break;
    default:
      std::copy_n(d.begin(), std::min(n, room), seed.begin());
      break;
  }
}

uint16_t ResampleRasterRow(const RasterSeed& seed, uint8_t res, int64_t k, uint8_t* out) {
  if (res < 1 || res > 4) res = 4;
  const size_t len = Trimmed(seed.data(), seed.size());
  const SpreadTables& t = Spreads();
  const auto& dots = t.dots[res];
  // The row with room behind it for the last bytes' dots, which are dropped. The dots come
  // in page order and gather in a word that starts at page dot `base`; its bytes go to the
  // row whole as it moves on (only stores: partial words must never be read back).
  uint8_t row[kOutRowBytes + 24] = {};
  uint64_t acc = 0;
  uint32_t base = 0;
  auto store = [&] {
    uint64_t w = acc;
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    std::memcpy(row + base / 8, &w, 8);
  };
  // A raster byte's dots from page dot o (before the row's end) on.
  auto put = [&](uint32_t o, uint32_t d) {
    if (uint32_t bytes = (o - base) / 8) {
      store();
      if (bytes >= 8) {
        acc = 0;
        base = o & ~7u;
      } else {
        acc <<= 8 * bytes;
        base += 8 * bytes;
      }
    }
    acc |= (uint64_t(d) << 32) >> (o - base);
  };
  int phase = Mod(k, kPeriod[res]);
  uint32_t o = 0;  // the page dot the next raster byte starts at
  size_t i = 0;
  if (res != 1 && Repeats(res, k) && len > 0) {
    // The row's first byte starts on a repeating step; the others on steps that are not.
    if (seed[0] != 0) put(0, dots[phase][seed[0]]);
    o = t.length[res][phase];
    phase = t.next[res][phase];
    i = 1;
  }
  // From here on the phases repeat every kGroup[res] bytes, which take a whole number of
  // page bytes: the bytes of a group sit at fixed dots from the group's start.
  const int group = kGroup[res];
  uint8_t ph[3];
  uint32_t at[3], span = 0;
  for (int j = 0; j < group; ++j) {
    ph[j] = uint8_t(phase);
    at[j] = span;
    span += t.length[res][phase];
    phase = t.next[res][phase];
  }
  // White is skipped 24 raster bytes (a whole number of groups) at a time.
  constexpr size_t kSkip = 24;
  const uint32_t skip_dots = span * uint32_t(kSkip / size_t(group));
  auto white = [&](size_t at) {
    uint64_t a, b, c;
    std::memcpy(&a, &seed[at], 8);
    std::memcpy(&b, &seed[at + 8], 8);
    std::memcpy(&c, &seed[at + 16], 8);
    return (a | b | c) == 0;
  };
  if (res == 1) {
    // 300 dpi: each group makes two whole page bytes from dot 0 on, and may spill one dot
    // into the next group's first byte. The bytes are stored once each, the spill carried
    // in a register. The page's end comes before the seed's: 106 groups are 318 bytes.
    static_assert(kOutRowBytes / 2 * 3 + 6 <= std::tuple_size_v<RasterSeed>);
    const uint32_t* d0 = dots[ph[0]];
    const uint32_t* d1 = dots[ph[1]];
    const uint32_t* d2 = dots[ph[2]];
    uint32_t carry = 0;
    auto store16 = [&](uint32_t at, uint32_t top) {
      row[at / 8] = uint8_t(top >> 24);
      row[at / 8 + 1] = uint8_t(top >> 16);
    };
    // Eight groups between the looks for white: a look a group would be a branch that
    // mixed rows make unforeseeable. Two groups a step give four page bytes in one store.
    while (i < len && o < kOutRowBytes * 8u) {
      if (i + kSkip <= len && white(i)) {
        if (carry != 0) store16(o, carry), carry = 0;
        i += kSkip, o += skip_dots;
        continue;
      }
      for (int g = 0; g < 4 && i < len && o < kOutRowBytes * 8u; ++g, i += 6, o += 32) {
        uint32_t a = carry | d0[seed[i]] | d1[seed[i + 1]] >> at[1] | d2[seed[i + 2]] >> at[2];
        uint32_t b = d0[seed[i + 3]] | d1[seed[i + 4]] >> at[1] | d2[seed[i + 5]] >> at[2];
        uint32_t w = a | b >> 16;
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
        std::memcpy(row + o / 8, &w, 4);
        carry = b << 16;
      }
    }
    if (carry != 0) store16(o, carry);
    std::memcpy(out, row, kOutRowBytes);
    return uint16_t(Trimmed(out, kOutRowBytes));
  }
  while (i < len && o < kOutRowBytes * 8u) {
    if (i + kSkip <= len && white(i)) {
      i += kSkip, o += skip_dots;
      continue;
    }
    if (group == 3 && span <= 32 && i + 3 <= len) {
      // The group's dots fit one word (at 300 dpi 17 dots, at 150 dpi 32).
      uint32_t d = dots[ph[0]][seed[i]] | dots[ph[1]][seed[i + 1]] >> at[1] |
                   dots[ph[2]][seed[i + 2]] >> at[2];
      if (d != 0) put(o, d);
    } else {
      for (int j = 0; j < group && i + size_t(j) < len; ++j)
        if (uint8_t v = seed[i + size_t(j)]) put(o + at[j], dots[ph[j]][v]);
    }
    i += size_t(group), o += span;
  }
  store();
  std::memcpy(out, row, kOutRowBytes);
  return uint16_t(Trimmed(out, kOutRowBytes));
}

int Reader::RasterResolution(char) {
  switch (i_) {
    case 75: case 100: case 150: case 300: raster_res_ = uint8_t(300 / i_); break;
    default: raster_res_ = 4; break;
  }
  return 1;
}

int Reader::RasterControl(char l) {
  switch (l) {
    case 'A':
      flags = i_ == 0 ? uint16_t(flags | kRasterLeftEdge) : uint16_t(flags & ~kRasterLeftEdge);
      break;
    case 'C': compression_ = 0; break;
    case 'F':
      flags = i_ == 0 ? uint16_t(flags | kRasterPresentation)
                      : uint16_t(flags & ~kRasterPresentation);
      break;
    case 'S': case 'T': job_.features |= kFeatureRasterSize; break;
    default: break;  // B, U: graphics end by themselves
  }
  return 1;
}

int Reader::RasterMethod(char) {
  compression_ = i_ >= 0 && i_ <= 3 ? uint8_t(i_) : 0;
  if (i_ == 5) job_.features |= kFeatureRasterSize;
  return 1;
}

int Reader::RasterSkipRows(char) {
  Page& page = *job_.pag;
  // Rows at the raster resolution, whatever the count: a split at 4 (small counts in page
  // dots) would move *b3Y further than *b4Y at 75 dpi.
  int32_t v = i_, res = raster_res_;
  Value d{v * res * 2 * kSub / 3, kSub};
  seed_.fill(0);
  return page.MoveCursor(kMoveRelY, d);
}

int Reader::RasterTransfer(char) {
  const bool last = step_ == &Reader::PCLToken;
  Page& page = *job_.pag;
  std::vector<uint8_t>& data = raster_data_;
  data.resize(size_t(std::max<int16_t>(i_, 0)));
  data.resize(Take(data.data(), uint16_t(data.size())));
  if (!(flags & kRasterActive)) {
    flags |= kRasterActive;
    if (page.cur.orientation != 0 && !(flags & kRasterPresentation)) page.cur.orientation = 0;
    if (flags & kRasterLeftEdge) page.MoveCursor(kMoveAbsX, Value{0, kSub});
    seed_.fill(0);
  }
  DecodeRasterRow(compression_, data, seed_);
  Value x0 = page.GetCursorXvalue();
  int64_t k = (int64_t(ToSub(x0)) * 3 + kSub) / (2 * kSub);  // x in 300-dpi dots, rounded
  Memory& mem = job_.host.mem();
  uint8_t row[kOutRowBytes];
  uint16_t len = ResampleRasterRow(seed_, raster_res_, k, row);
  if (len > 0) mem.Write(job_.gbuffer, std::span<const uint8_t>(row, len));
  for (uint8_t r = 0; r < raster_res_; ++r) {
    if (len > 0 && !page.PutData(job_.gbuffer, len)) return 0;
    page.MoveCursor(kMoveRelY, Value{2 * kSub / 3, kSub});
  }
  int32_t drift = ToSub(x0) - ToSub(page.GetCursorXvalue());
  if (drift != 0) page.MoveCursor(kMoveRelX, Value{drift, kSub});
  if (!last) return 1;
  if (Look(0) == 0x1B && Look(1) == '*' && Look(2) == 'b') return 1;
  flags &= uint16_t(~kRasterActive);
  if (page.cur.orientation != orient_ && !(flags & kRasterPresentation))
    page.cur.orientation = orient_;
  return 1;
}

}  // namespace lzr
