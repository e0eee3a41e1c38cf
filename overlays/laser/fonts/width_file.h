// The width-table file the LZR overlay always loads ("widths.sft" in its fonts folder):
// the widths of the proportional resident typefaces (serif family 5, sans family 52; all
// four members) in the text symbol sets, at the usual point sizes, as the outline scaler
// makes them at 200 dots per inch, so that line lengths from the tables agree with the
// printed glyphs. A size whose widest character does not fit the one-byte quarter-dot
// width gets no table; text at it takes the scaler's own escapements. Build-time code:
// the tool lzr_widths writes the file; calls cgif over host files.
#pragma once

#include <string>

namespace lzr {

constexpr char kWidthFileName[] = "widths.sft";

// The file for the typeface library in the host folder `font_dir`; false with `error`.
bool MakeWidthFile(const std::string& font_dir, std::string& out, std::string& error);

}  // namespace lzr
