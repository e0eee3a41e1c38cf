// JustifyLine: NLQ lines set centred, flush right or fully justified. The line is collected
// first, then played back through the byte loop with the room it leaves distributed.
#include <algorithm>
#include <vector>

#include "overlays/dotmatrix/fx85.h"

namespace dotmatrix {

namespace {

constexpr int kPicaCell = 20;

// Escapes that may stay inside a justified line: 0 ends the line, 1 has no parameter, 2 one.
int AllowedEscape(uint8_t c) {
  switch (c & 0x7F) {
    case 0x0E: case 0x0F: case '4': case '5': case 'E': case 'F': case 'G': case 'H': case 'T':
      return 1;
    case ' ': case '!': case 'R': case 'S': case 'W':
      return 2;
    default:
      return 0;
  }
}

}  // namespace

void Fx85Interpreter::JustifyLine(uint8_t first) {
  const bool full = justification_ == 3;
  const int single = kPicaCell + inter_space_, doubled = single * 2;
  std::vector<uint8_t> line;  // grows with the line: allowed escapes take no room
  int room = remaining_, cell = w_;
  int slack = 0, spaces = 0;
  size_t last_blank = 0;
  bool have_blank = false;
  std::vector<uint8_t> back;  // given back after the line, in order

  auto printable = [&](uint8_t raw) {
    uint8_t b = static_cast<uint8_t>((raw & bit_mask_) | bit_set_);
    return translation_[b] != kControlGlyph;
  };
  // Stores a printable byte; false when it no longer fits.
  auto store = [&](uint8_t raw) {
    bool blank = full && raw == ' ';
    int cost = blank ? single : cell;
    if (room - cost < 0) return false;
    if (blank) {
      slack = room;
      ++spaces;
      last_blank = line.size();
      have_blank = true;
    }
    room -= cost;
    line.push_back(raw);
    return true;
  };

  uint8_t b = first;
  if (!store(b)) {
    // A character wider than the whole line prints where it stands rather than loop.
    line.push_back(b);
    room = 0;
  }
  for (;;) {
    if (!Next(b)) break;  // the end of the input ends the line as a CR would
    uint8_t code = static_cast<uint8_t>(((b & bit_mask_) | bit_set_) & 0x7F);
    if (printable(b)) {
      if (store(b)) continue;
      if (full && spaces >= 1 && have_blank) {
        back = {0x0D, 0x0A};
        back.insert(back.end(), line.begin() + static_cast<long>(last_blank) + 1, line.end());
        back.push_back(b);
        line.resize(last_blank);
        if (spaces > 1) --spaces;
      } else {
        back = {0x0D, 0x0A, b};
      }
      break;
    }
    if (code == 0x0A || code == 0x0B || code == 0x0C || code == 0x0D) {
      back = {b};
      slack = 0;
      break;
    }
    if (code == 0x0E || code == 0x14) {  // SO and DC4 change the cell and stay in the line
      cell = code == 0x0E ? doubled : single;
      line.push_back(b);
      continue;
    }
    if (code != 0x1B) continue;  // other control codes are dropped
    uint8_t c = 0;
    if (!Next(c)) break;
    int kind = AllowedEscape(c);
    if (kind == 0) {
      back = {b, c};
      break;
    }
    line.push_back(b);
    line.push_back(c);
    if ((c & 0x7F) == 0x0E) cell = doubled;
    if (kind == 2) {
      uint8_t p = 0;
      if (!Next(p)) break;
      line.push_back(p);
      if ((c & 0x7F) == 'W') {
        bool on = false;
        if (OnOff(p, on)) cell = on ? doubled : single;
      } else if ((c & 0x7F) == '!') {
        cell = (p & kModeDoubleWidth) ? doubled : single;
      }
    }
  }

  // Place the line: shift it, or spread the slack over its blanks.
  int shift = std::max(0, justification_ == 2 ? room : justification_ == 1 ? room / 2 : 0);
  int old = x_;
  SetX(x_ + shift);
  remaining_ -= x_ - old;
  full_playback_ = full;
  slack_ = full ? slack : 0;
  spaces_ = full ? spaces : 0;
  line.push_back(0x0D);
  f_.GiveBack(back);
  f_.GiveBack(line);
  playback_ = line.size();
}

}  // namespace dotmatrix
