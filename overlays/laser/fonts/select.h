// Font selection for the LZR interpreter: the lookups that follow a change of the active
// font request (the scalable typeface, a soft font matching its attributes, the width
// table of a proportional face). Calls Font, SoftFont and WidthTable.
#pragma once

#include "overlays/laser/fonts/font.h"
#include "overlays/laser/fonts/soft_font.h"
#include "overlays/laser/fonts/width_table.h"

namespace lzr {

// Font::GetFont for the request; with soft fonts, SoftFont::GetFont by attributes; when
// no soft font is selected and a width table is loaded, WidthTable::GetWidthTable. 1, or
// 0 when one of them failed (its exit code is set). `sft` and `wid` may be null.
int SelectFont(PCLfont& request, Font& fnt, SoftFont* sft, WidthTable* wid);

}  // namespace lzr
