// `StubFont`: what the interpreter prints with until it is wired to the typeface and
// soft-font classes (fonts/): one fixed-pitch font whose every printable character is an
// outlined box inside its cell; selecting it only sets the page's motion index from the
// request's pitch. It calls the Host (heap) and the Page.
#pragma once

#include <cstdint>

#include "overlays/laser/fonts/request.h"
#include "overlays/laser/job.h"
#include "overlays/laser/page.h"

namespace lzr {

// The stub glyph: a box this many dots high above the baseline.
constexpr uint16_t kStubGlyphHeight = 22;
constexpr uint16_t kStubGlyphMaxBytes = 8;

class StubFont {
 public:
  explicit StubFont(Job& job);
  ~StubFont();
  StubFont(const StubFont&) = delete;
  StubFont& operator=(const StubFont&) = delete;

  bool usable() const { return !bitmap_.IsNull(); }
  uint16_t error() const { return 0; }
  int GetFont(const PCLfont& request);
  // Fills `out` with the image of `c`, advancing by `escapement`.
  int GetChar(uint8_t c, PCLchar& out, Value escapement);

 private:
  Job& job_;
  FarPtr bitmap_;
  uint16_t cell_dots_ = 20;
  uint16_t built_cell_ = 0;
};

}  // namespace lzr
