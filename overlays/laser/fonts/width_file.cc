/*
 * Builds the image of a width-table file in memory by asking the outline scaler for the widths of
 * each face, symbol set and point size. Headers and width bytes are gathered in two parallel
 * vectors first, because the offsets depend on how many tables fit. The first scaler error, held
 * in r, ends the work before the output is touched.
 */
#include "overlays/laser/fonts/width_file.h"

#include <cstring>
#include <vector>

#include "overlays/laser/cgif/cache.h"
#include "overlays/laser/cgif/cgif.h"
#include "overlays/laser/fonts/font.h"
#include "overlays/laser/fonts/records.h"
#include "overlays/laser/fonts/width_table.h"

namespace lzr {

namespace {

// The typeface number selects the outline for the scaler; the other three values go into the table
// header, where WidthTable compares them with a request.
struct Face {
  int32_t typeface;
  uint16_t family, posture;
  int16_t weight;
};
constexpr Face kFaces[] = {{92500, 5, 0, 0},  {92501, 5, 0, 3},  {92502, 5, 1, 0},
                           {92503, 5, 1, 3},  {92700, 52, 0, 0}, {92701, 52, 0, 3},
                           {92702, 52, 1, 0}, {92703, 52, 1, 3}};
// PCL symbol set and the table layout that covers its printable codes.
struct Set {
  uint16_t pcl, layout;
};
constexpr Set kSets[] = {{277, 1}, {14, 1}, {309, 1}, {21, 0}, {341, 2}, {373, 2}, {405, 2}};
constexpr uint16_t kPoints[] = {6, 7, 8, 9, 10, 11, 12, 14, 16, 18, 20, 24};
constexpr uint32_t kPoolBytes = 63 * 1024;

// Design units at `size` eighths of a point, in 1/`per_inch` inch, rounded.
uint32_t Units(uint32_t e, uint32_t size, uint32_t per_inch) {
  // A design unit is size / 25,400 dots of 1/200 inch.
  uint64_t den = uint64_t(25400) * 200;
  // With e = 5000 at 10 points (size 80) and 800 per inch: 320,000,000 / 5,080,000 = 62.99, so 63.
  // The product can pass 32 bits, hence the 64-bit type.
  return uint32_t((uint64_t(e) * size * per_inch * 2 + den) / (2 * den));
}

}  // namespace

bool MakeWidthFile(const std::string& dir, std::string& out, std::string& error) {
  std::vector<uint8_t> work(kWorkBufferBytes), cache(kPoolBytes), buffers(kPoolBytes);
  cgif::CgifConfig cfg;
  cfg.cc_buf = work.data();
  cfg.cc_size = kWorkBufferBytes;
  std::strncpy(cfg.bulletPath, dir.c_str(), sizeof cfg.bulletPath - 1);
  std::strncpy(cfg.typePath, dir.c_str(), sizeof cfg.typePath - 1);
  uint16_t slot = 0, r = 0;
  cgif::IXset_file_ops(nullptr);
  (r = cgif::CGIFinit()) || (r = cgif::CGIFconfig(&cfg)) ||
      (r = cgif::CGIFfund(cgif::kCharPool, cache.data(), kPoolBytes, &slot)) ||
      (r = cgif::CGIFfund(cgif::kBufPool, buffers.data(), kPoolBytes, &slot)) ||
      (r = cgif::CGIFenter());
  std::vector<KMTwidthhdr> headers;
  std::vector<std::vector<uint8_t>> widths;
  for (const Face& f : kFaces)
    for (const Set& s : kSets)
      for (uint16_t pt : kPoints) {
        // This leaves only the loop over sizes; the outer loops run on, but each inner pass stops
        // here at once.
        if (r) break;
        uint8_t ctx[cgif::kFontContextSize];
        BuildContext(ctx, {f.typeface, uint16_t(pt * 8), uint16_t(pt * 8),
                           ScalerSymbolSet(s.pcl), 0, false, false});
        uint16_t e[256] = {};
        if ((r = cgif::CGIFfont(ctx)) || (r = cgif::CGIFwidth(0, 256, sizeof e, e))) break;
        std::vector<uint8_t> w;
        bool fits = true;
        for (uint32_t code = 0; code < 256; ++code) {
          bool listed = s.layout == 2 || (code >= 32 && code < 128) ||
                        (s.layout == 1 && code >= 160);
          if (!listed) continue;
          uint32_t q = Units(e[code], pt * 8u, 800);
          // 255 quarter dots are 63.75 dots. One wider character drops the whole table, so the cut
          // byte pushed below is never written out.
          fits = fits && q <= 0xFF;
          w.push_back(uint8_t(q));
        }
        if (!fits) continue;
        // The space width becomes the motion index, and adding 36, half of 72, rounds the height:
        // 10 points give 12036 / 72 = 167. The offset is filled in later.
        headers.push_back({0, s.layout, s.pcl, uint16_t(Units(e[' '], pt * 8u, 1200)),
                           uint16_t((pt * 1200 + 36) / 72), f.posture, f.weight, f.family});
        widths.push_back(std::move(w));
      }
  cgif::CGIFexit();
  if (r) {
    error = std::string("scaler error ") + std::to_string(r) + ": " + cgif::CGIFerror_text(r);
    return false;
  }
  out.assign(kWidFileHdrSize + kWidthHdrSize * headers.size(), '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  rec::Put16(p, kWidVersion);
  rec::Put16(p + 2, uint16_t(headers.size()));
  std::string data;
  for (size_t k = 0; k < headers.size(); ++k) {
    // The string out keeps its size during the loop, so p stays valid and each offset counts from
    // the start of the file.
    headers[k].offset = uint32_t(out.size() + data.size());
    PutWidthHdr(p + kWidFileHdrSize + kWidthHdrSize * k, headers[k]);
    data.append(widths[k].begin(), widths[k].end());
  }
  out += data;
  return true;
}

}  // namespace lzr
