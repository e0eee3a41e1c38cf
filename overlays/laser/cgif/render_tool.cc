// render FONTS TYPEFACE POINTS DPI SET TEXT OUT.pbm [bold] [italic]: draws TEXT through
// CGIF into a PBM, for tests and for looking at the scaler's output.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "overlays/laser/cgif/cgif.h"
#include "overlays/laser/cgif/render.h"

// Parses the arguments, starts the scaler, selects the font through a packed context and renders
// the text, with the first non-zero code skipping the later steps. The page is a plain copy of the
// pixels, so the scaler is stopped before the file is written. Trailing words other than the two
// flags are ignored.
int main(int argc, char** argv) {
  if (argc < 8 || std::strlen(argv[5]) != 2) {
    std::fprintf(stderr, "usage: render FONTS TYPEFACE POINTS DPI SET TEXT OUT.pbm [bold] [italic]\n");
    return 2;
  }
  bool bold = false, italic = false;
  for (int i = 8; i < argc; ++i) {
    bold |= std::strcmp(argv[i], "bold") == 0;
    italic |= std::strcmp(argv[i], "italic") == 0;
  }
  uint16_t r = cgif::StartScaler(argv[1]);
  cgif::Page page;
  if (r == 0) {
    // Points are rounded to the nearest eighth: 12.5 becomes 100.
    cgif::FontContext f = cgif::HostContext(std::atoi(argv[2]), int(std::atof(argv[3]) * 8 + 0.5), std::atoi(argv[4]),
                                            cgif::SymbolSetNumber(argv[5][0], argv[5][1]), bold, italic);
    uint8_t ctx[48];
    cgif::CGIFcontext(f, ctx);
    r = cgif::CGIFfont(ctx);
    if (r == 0) r = cgif::RenderString(argv[6], f.point, std::atoi(argv[4]), &page);
  }
  if (r) {
    std::fprintf(stderr, "render: error %u: %s\n", r, cgif::CGIFerror_text(r));
    cgif::StopScaler();
    return 1;
  }
  cgif::StopScaler();
  std::string pbm = cgif::Pbm(page);
  std::FILE* f = std::fopen(argv[7], "wb");
  // fclose is checked too, since buffered output may fail only when it is flushed.
  if (!f || std::fwrite(pbm.data(), 1, pbm.size(), f) != pbm.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "render: cannot write %s\n", argv[7]);
    return 1;
  }
  return 0;
}
