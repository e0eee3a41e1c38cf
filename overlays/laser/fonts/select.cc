/*
 * Runs Font first, then any soft fonts, then the width table if no soft font was selected; a
 * failure returns 0.
 */
#include "overlays/laser/fonts/select.h"

namespace lzr {

int SelectFont(PCLfont& request, Font& fnt, SoftFont* sft, WidthTable* wid) {
  if (!fnt.GetFont(request)) return 0;
  if (sft && sft->fonts_exist() && !sft->GetFont(kByAttributes, request)) return 0;
  if (!(sft && sft->selected()) && wid && wid->active() && !wid->GetWidthTable(request))
    return 0;
  return 1;
}

}  // namespace lzr
