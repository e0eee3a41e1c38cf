// The printable ASCII set of one face at 10 pt, 200 dpi: through CGIF uncached (the font
// purged before each pass, so every character is read, decoded, scaled and rasterised
// again; the library file stays open and its blocks cached, as FreeType keeps its face
// file loaded) and cached, and through FreeType (unhinted monochrome) from the same source
// glyphs, in one run. Run with --benchmark_enable_random_interleaving on a busy machine.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "overlays/laser/cgif/cgif.h"
#include "overlays/laser/cgif/render.h"

namespace {

using namespace cgif;

constexpr int32_t kSerif = 92500;
uint8_t ctx[48];

bool Start() {
  static bool started = false;
  if (started) return true;
  const char* src = std::getenv("TELVERINE_SOURCE_DIR");
  std::string fonts = std::string(src ? src : ".") + "/fonts";
  if (StartScaler(fonts)) return false;
  CGIFcontext(HostContext(kSerif, 80, 200, SymbolSetNumber('E', '1'), false, false), ctx);
  started = CGIFfont(ctx) == 0;
  return started;
}

void Pass(benchmark::State& state) {
  for (uint16_t c = 33; c < 127; ++c) {
    uint8_t* rec;
    if (CGIFchar(c, &rec, 0)) state.SkipWithError("CGIFchar failed");
    benchmark::DoNotOptimize(rec);
  }
}

void BM_CgifUncached(benchmark::State& state) {
  if (!Start()) return state.SkipWithError("scaler did not start (TELVERINE_SOURCE_DIR?)");
  for (auto _ : state) {
    CGIFcache_purge(ctx);
    CGIFfont(ctx);
    Pass(state);
  }
  state.SetItemsProcessed(state.iterations() * 94);
}
BENCHMARK(BM_CgifUncached);

void BM_CgifCached(benchmark::State& state) {
  if (!Start()) return state.SkipWithError("scaler did not start (TELVERINE_SOURCE_DIR?)");
  CGIFfont(ctx);
  Pass(state);
  for (auto _ : state) Pass(state);
  state.SetItemsProcessed(state.iterations() * 94);
}
BENCHMARK(BM_CgifCached);

void BM_Freetype(benchmark::State& state) {
  FT_Library ft;
  FT_Face face;
  if (FT_Init_FreeType(&ft) ||
      FT_New_Face(ft, "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf", 0, &face))
    return state.SkipWithError("no FreeType or no fonts-liberation2");
  FT_Set_Char_Size(face, 0, 10 * 64, 200, 200);
  for (auto _ : state) {
    for (FT_ULong c = 33; c < 127; ++c) {
      FT_Load_Char(face, c, FT_LOAD_NO_HINTING | FT_LOAD_TARGET_MONO | FT_LOAD_RENDER);
      benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
    }
  }
  state.SetItemsProcessed(state.iterations() * 94);
  FT_Done_Face(face);
  FT_Done_FreeType(ft);
}
BENCHMARK(BM_Freetype);

}  // namespace
