// Raster graphics: ESC *t (resolution), ESC *r (start and presentation) and ESC *b (rows in
// the compression methods 0 to 3), resampled onto the 200-dpi page.
#include <algorithm>

#include "overlays/laser/reader.h"

namespace lzr {

namespace {

constexpr uint16_t kFeatureRasterSize = 0x0008;
constexpr uint16_t kOutRowBytes = 210;  // 1,680 page dots

bool RasterBit(const RasterSeed& seed, size_t bits, size_t i) {
  return i < bits && (seed[i / 8] >> (7 - i % 8)) & 1;
}

int32_t Mod(int64_t k, int32_t m) { return int32_t(((k % m) + m) % m); }

}  // namespace

void DecodeRasterRow(uint8_t method, std::span<const uint8_t> d, RasterSeed& seed) {
  const size_t n = d.size(), room = seed.size();
  if (method != 3) seed.fill(0);
  size_t out = 0;
  switch (method) {
    case 1:
      // Pairs of a count and a byte; an odd last byte is no pair.
      for (size_t i = 0; i + 1 < n && out < room; i += 2)
        for (uint32_t k = 0; k <= d[i] && out < room; ++k) seed[out++] = d[i + 1];
      break;
    case 2:
      for (size_t i = 0; i < n && out < room;) {
        int8_t c = int8_t(d[i++]);
        if (c >= 0) {
          for (int k = 0; k <= c && i < n && out < room; ++k) seed[out++] = d[i++];
        } else if (c != -128) {
          if (i >= n) break;
          uint8_t b = d[i++];
          for (int k = 0; k < 1 - c && out < room; ++k) seed[out++] = b;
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
        for (size_t k = 0; k < count && i < n; ++k, ++out)
          if (out < room) seed[out] = d[i++];
          else ++i;
      }
      break;
    default:
      std::copy_n(d.begin(), std::min(n, room), seed.begin());
      break;
  }
}

uint16_t ResampleRasterRow(const RasterSeed& seed, uint8_t res, int64_t k, uint8_t* out) {
  std::fill_n(out, kOutRowBytes, 0);
  size_t len = seed.size();
  while (len > 0 && seed[len - 1] == 0) --len;
  const size_t bits = len * 8;
  const uint32_t max_dots = kOutRowBytes * 8;
  uint32_t o = 0;
  auto put = [&](uint32_t at, bool b) {
    if (b && at < max_dots) out[at / 8] = uint8_t(out[at / 8] | (0x80 >> (at % 8)));
  };
  if (res == 1) {
    // Three raster dots make two page dots: a step with k mod 3 = 0 shares its page dot.
    for (size_t i = 0; i < bits && o < max_dots; ++i, ++k) {
      put(o, RasterBit(seed, bits, i));
      if (Mod(k, 3) != 0) ++o;
    }
    if (bits > 0 && Mod(k - 1, 3) == 0) ++o;  // a last shared dot is a dot too
  } else {
    // Page dot by page dot; a repeating step shows the raster dot before it again.
    size_t i = 0;
    for (; o < max_dots; ++o, ++k) {
      bool repeat = res == 2 ? Mod(k, 4) == 3
                  : res == 3 ? Mod(k, 2) == 1
                             : (0xDA >> Mod(k, 8)) & 1;  // k mod 8 in {1, 3, 4, 6, 7}
      if (!repeat || i == 0) {
        if (i >= bits) break;
        ++i;
      }
      put(o, RasterBit(seed, bits, i - 1));
    }
  }
  uint16_t n = uint16_t(std::min<uint32_t>((o + 7) / 8, kOutRowBytes));
  while (n > 0 && out[n - 1] == 0) --n;
  return n;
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
  std::vector<uint8_t> data;
  int32_t n = std::max<int16_t>(i_, 0);
  data.reserve(size_t(n));
  for (; n > 0 && Look(0) >= 0; --n) data.push_back(uint8_t(Look(0))), Next(1);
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
