// The pagination of a plain-text document, one rule for every program that counts or lays
// out its pages: LF ends a line (a CR before it changes nothing), a page holds a given number
// of lines, FF ends a page, ESC takes the control byte after it along, 1Ah ends the text.
// A page is counted only once something is put on it, so a text of exactly 66 lines is one
// page of 66. Depends on the standard library only.
#pragma once

#include <cstdint>
#include <span>

namespace records {

// Counts pages across the chunks of a text fed in order.
struct TextPager {
  int lines_per_page = 0;  // 0: no limit
  uint16_t pages = 1;
  int line = 0;
  bool page_break = false;  // a page ended; the next content starts a new one
  bool by_form_feed = false;
  bool escape = false;
  bool ended = false;
  void Content() {
    if (page_break) {
      ++pages;
      page_break = false;
    }
  }
  void Feed(uint8_t c) {
    if (ended) return;
    if (escape && c < 0x20) {
      escape = false;
      return;
    }
    escape = false;
    switch (c) {
      case 0x1A: ended = true; return;
      case 0x1B: escape = true; break;
      case '\r': break;
      case '\n':
        Content();
        if (lines_per_page > 0 && ++line >= lines_per_page) {
          line = 0;
          page_break = true;
          by_form_feed = false;
        }
        break;
      case '\f':
        if (page_break && by_form_feed) ++pages;  // an empty page between two form feeds
        page_break = true;
        by_form_feed = true;
        line = 0;
        break;
      default:
        if (c >= 0x20) Content();
    }
  }
  void Feed(std::span<const uint8_t> data) {
    for (uint8_t c : data) {
      if (ended) return;
      Feed(c);
    }
  }
};

}  // namespace records
