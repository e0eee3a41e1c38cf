// Host side of CGIF for tools and tests.
#include "overlays/laser/cgif/render.h"

#include <algorithm>
#include <cstring>

#include "overlays/laser/cgif/cache.h"
#include "overlays/laser/cgif/cgif.h"
#include "overlays/laser/cgif/libfmt.h"
#include "overlays/laser/cgif/makechar.h"

namespace cgif {
namespace {

// Drives the scaler for one string at a time: StartScaler hands it the static buffers below, a
// 48-byte context picks the font, RenderChar decodes one record into a Glyph1, and RenderString
// places those glyphs on a page that Pbm packs into bytes. The buffers belong to the whole
// process, so two scalers cannot run side by side. StartScaler must have returned 0 and CGIFfont
// must have selected a font before a character is drawn.
constexpr uint32_t kPoolSize = 63 * 1024;
alignas(8) uint8_t pools[2][kPoolSize];
uint8_t work[2048];

using fmt::Le16;
using fmt::Le32;
using fmt::Put16;
using fmt::Put32;

}  // namespace

// The offsets must stay equal to those in ParseFontContext; the slant goes sine first, but the
// rotation cosine first.
void CGIFcontext(const FontContext& f, uint8_t c[48]) {
  Put32(c + 0, uint32_t(f.typeface));
  Put16(c + 4, f.point);
  Put16(c + 6, f.set);
  Put32(c + 8, uint32_t(f.slant_sin));
  Put32(c + 12, uint32_t(f.slant_cos));
  Put32(c + 16, uint32_t(f.rot_cos));
  Put32(c + 20, uint32_t(f.rot_sin));
  Put32(c + 24, uint32_t(f.xres));
  Put32(c + 28, uint32_t(f.yres));
  Put32(c + 32, uint32_t(f.xspot));
  Put32(c + 36, uint32_t(f.yspot));
  Put16(c + 40, f.xbold);
  Put16(c + 42, f.ybold);
  Put16(c + 44, f.symset);
  Put16(c + 46, f.options);
}

FontContext HostContext(int32_t typeface, int points8, int dpi, uint16_t symset, bool bold, bool italic) {
  FontContext f;
  f.typeface = typeface;
  f.point = f.set = uint16_t(points8);
  // dots per metre, as the emulation passes them (7874 for 200 dpi)
  f.xres = f.yres = int32_t((int64_t(dpi) * 10000 + 127) / 254);
  // In 1/10000 em: 3.5% of the em wider and 3% taller.
  if (bold) f.xbold = 350, f.ybold = 300;
  // Sine and cosine of 15 degrees in 16.16; the tangent, about 0.268, is well under the limit of 1
  // in comp_pix.
  if (italic) f.slant_sin = 16961, f.slant_cos = 63302;
  f.symset = symset;
  return f;
}

uint16_t StartScaler(const std::string& fonts_dir, uint16_t max_open_files) {
  CgifConfig cfg;
  cfg.cc_buf = work;
  cfg.cc_size = sizeof work;
  cfg.max_open_files = max_open_files;
  // Equality is refused too, because the copies below include the terminating zero.
  if (fonts_dir.size() >= sizeof cfg.bulletPath) return kErrIndexOpen;
  std::memcpy(cfg.bulletPath, fonts_dir.c_str(), fonts_dir.size() + 1);
  std::memcpy(cfg.typePath, fonts_dir.c_str(), fonts_dir.size() + 1);
  uint16_t slot;
  uint16_t r = CGIFinit();
  if (!r) r = CGIFconfig(&cfg);
  if (!r) r = CGIFfund(kCharPool, pools[0], kPoolSize, &slot);
  if (!r) r = CGIFfund(kBufPool, pools[1], kPoolSize, &slot);
  if (!r) r = CGIFenter();
  return r;
}

void StopScaler() { CGIFexit(); }

uint16_t RenderChar(uint16_t code, Glyph1* g) {
  uint8_t* rec;
  uint16_t r = CGIFchar(code, &rec, 0);
  if (r) return r;
  g->row_bytes = Le16(rec + chr::kRowBytes);
  g->rows = Le16(rec + chr::kRows);
  g->width = g->row_bytes * 8;
  // Offsets are sixteenths of a dot; the emulation rounds them as (v + 8) / 16.
  g->left = (int32_t(Le32(rec + chr::kLeft)) + 8) >> 4;
  // The shift rounds halves upwards for both signs: 24 gives 2 and -24 gives -1.
  g->top = (int32_t(Le32(rec + chr::kTop)) + 8) >> 4;
  g->escapement = Le16(rec + chr::kEscapement);
  // Copied out, so the glyph does not depend on the record once this returns.
  g->bits.assign(rec + chr::kBits, rec + chr::kBits + size_t(g->rows) * size_t(g->row_bytes));
  return 0;
}

uint16_t RenderString(const std::string& text, int points8, int dpi, Page* page) {
  struct Placed {
    Glyph1 g;
    int x = 0;
  };
  std::vector<Placed> placed;
  // Escapements in design units to dots: em 8819 per point size, 576 eighths per inch.
  int64_t pen = 0;  // design units x points8 x dpi
  int top = 0, bottom = 0;
  for (unsigned char c : text) {
    Placed p;
    uint16_t r = RenderChar(c, &p.g);
    // These results still advance the pen: the glyph keeps no rows, and its escapement stays 0 if
    // the width call fails as well.
    if (r == kErrSpace || r == 64 || r == 69 || r == kErrNoBitmap) {
      uint16_t w = 0;
      if (CGIFwidth(c, 1, 2, &w) == 0) p.g.escapement = w;
      p.g.rows = 0;
    } else if (r) {
      return r;
    }
    // Converted from the running total, so rounding does not add up. At 96 eighths and 300 dpi,
    // two escapements of 5000 put the pen at 28 and then 57, not 56.
    p.x = int((pen * points8 * dpi / 576 + 4409) / 8819);
    pen += p.g.escapement;
    top = std::max(top, p.g.top);
    // Both extremes start at 0, so the page always includes the baseline, even for empty text.
    bottom = std::min(bottom, p.g.top - p.g.rows);
    placed.push_back(std::move(p));
  }
  int margin = 4;
  page->width = int((pen * points8 * dpi / 576 + 4409) / 8819) + 2 * margin + 8;
  page->height = top - bottom + 2 * margin;
  page->ink.assign(size_t(page->width) * size_t(page->height), 0);
  int base = margin + top;
  for (const Placed& p : placed) {
    for (int y = 0; y < p.g.rows; ++y)
      for (int x = 0; x < p.g.width; ++x) {
        int px = margin + p.x + p.g.left + x, py = base - p.g.top + y;
        // Horizontal overhang is not measured beforehand, so dots beyond the page edges are
        // dropped here.
        if (px >= 0 && px < page->width && py >= 0 && py < page->height && p.g.Ink(x, y))
          page->ink[size_t(py) * size_t(page->width) + size_t(px)] = 1;
      }
  }
  return 0;
}

std::string Pbm(const Page& page) {
  std::string out = "P4\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n";
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; x += 8) {
      uint8_t b = 0;
      // Each row starts a new byte, leftmost pixel in the top bit; a width of 10 takes two bytes
      // with six zero bits at the end.
      for (int k = 0; k < 8 && x + k < page.width; ++k)
        if (page.ink[size_t(y) * size_t(page.width) + size_t(x + k)]) b |= uint8_t(0x80 >> k);
      out += char(b);
    }
  return out;
}

}  // namespace cgif
