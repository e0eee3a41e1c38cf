#include "fax/ui/input.h"

#include <algorithm>

#include "fax/ui/boxes.h"
#include "fax/ui/errors.h"
#include "fax/ui/line_editor.h"

namespace fax::ui {

namespace {

// The beep of a refused key or a wrong character: 1 kHz for two ticks.
constexpr uint16_t kBeepDivisor = 1193, kBeepTicks = 2;

bool Editable(char code) { return code >= 1 && code <= 6; }

constexpr std::string_view kAcceptHint = " Accept=F10 ", kHelpHint = " Help=F1 ";

// A dialog's wait: the bottom row is kept and given back when the dialog ends.
struct DialogHints {
  Ui& ui;
  std::vector<uint8_t> saved;
  bool outer;
  explicit DialogHints(Ui& u) : ui(u), outer(u.dialog_depth == 0) {
    if (outer) {
      saved.resize(size_t(ui.columns) * 2);
      ui.scr.ScrSaveRect(ui.rows - 1, 0, 1, ui.columns, saved);
      ui.hints_shown = false;
    }
    ++ui.dialog_depth;
  }
  ~DialogHints() {
    if (--ui.dialog_depth == 0 && outer && ui.hints_shown)
      ui.scr.ScrRestoreRect(ui.rows - 1, 0, 1, ui.columns, saved);
  }
};

void ShowHints(Ui& ui) {
  ui.hints_shown = true;
  int row = ui.rows - 1;
  ui.scr.ScrSetColor(ui.colours.list);
  ui.scr.ScrPutString(std::string(ui.columns, ' '), row, 0);
  ui.scr.ScrSetColor(ui.colours.key_name);
  ui.scr.ScrPutString(kHelpHint, row, 0);
  ui.scr.ScrPutString(kAcceptHint, row, ui.columns - static_cast<int>(kAcceptHint.size()));
}

}  // namespace

void Ui::Beep() { dos.Beep(kBeepDivisor, kBeepTicks); }

bool KeyAvailable(Ui& ui) {
  Regs r;
  r.set_ah(0x01);
  ui.machine.Int(0x16, r);
  return !r.zf();
}

void DiscardKeys(Ui& ui) {
  while (KeyAvailable(ui)) {
    Regs r;
    r.set_ah(0x00);
    ui.machine.Int(0x16, r);
  }
}

namespace {

int TakeKey(Ui& ui) {
  Regs r;
  r.set_ah(0x00);
  ui.machine.Int(0x16, r);
  if (r.al() != 0 && r.al() != 0xE0) return r.al();
  return -static_cast<int>(r.ah());
}

// A left press since the last look: its cell, and whether it doubles the previous one.
bool TakeClick(Ui& ui) {
  if (!ui.mouse_present) return false;
  if (ui.click_pending) {
    // The second of two presses the driver counted between two looks.
    ui.click_pending = false;
    ui.double_click = true;
    ui.last_click_row = ui.last_click_col = -1;
    return true;
  }
  uint16_t ax = 5, bx = 0, cx = 0, dx = 0;
  ui.dos.MouseCall(ax, bx, cx, dx);
  ui.left_down = ax & 1;
  if (bx == 0) return false;
  ui.click_pending = bx >= 2;
  int row = dx / 8, col = cx / 8;
  uint16_t now = ui.dos.GetTickCount();
  ui.double_click = row == ui.last_click_row && col == ui.last_click_col &&
                    static_cast<uint16_t>(now - ui.last_click_tick) <= ui.status_ticks;
  ui.last_click_tick = now;
  ui.last_click_row = ui.mouse_row = row;
  ui.last_click_col = ui.mouse_col = col;
  if (ui.double_click) ui.last_click_row = ui.last_click_col = -1;  // a third press starts anew
  return true;
}

}  // namespace

int ReadKey(Ui& ui) {
  if (ui.dialog_depth > 0 && !ui.hints_shown) ShowHints(ui);
  for (;;) {
    if (ui.break_pending) return key::kEsc;
    if (KeyAvailable(ui)) {
      int k = TakeKey(ui);
      if (k == key::kF1) {
        if (ui.current_error) ShowHelp(ui, kHelpErrors, ErrorHelpTopic(ui, ui.current_error));
        else ShowHelp(ui, kHelpGeneral, ui.help_topic);
        continue;
      }
      return k;
    }
    if (TakeClick(ui)) return key::kClick;
    uint16_t now = ui.dos.GetTickCount();
    if (ui.status_routine && static_cast<uint16_t>(now - ui.last_status_tick) >= ui.status_ticks) {
      ui.last_status_tick = now;
      if (ui.status_routine() == key::kRefresh) return key::kRefresh;
    }
    // A console status call lets DOS see a Ctrl-Break while FAX waits.
    Regs c;
    c.set_ah(0x0B);
    ui.machine.Int(0x21, c);
    if (!KeyAvailable(ui)) ui.machine.Halt(ui.machine.Now() + 55 * platform::kMillisecond);
  }
}

int ChooseValue(Ui& ui, int start, int row, int column, int width,
                const std::vector<std::string>& values, bool cycle) {
  if (values.empty()) return start;
  DialogHints hints(ui);
  int n = static_cast<int>(values.size());
  int shown = std::clamp(start, 0, n - 1);
  auto draw = [&] {
    ui.scr.ScrSetColor(ui.colours.field);
    std::string v = values[shown];
    v.resize(width, ' ');
    ui.scr.ScrPutStringN(v, row, column, width);
  };
  if (cycle) {
    shown = (shown + 1) % n;
    draw();
    return shown;
  }
  draw();
  for (;;) {
    int k = ReadKey(ui);
    bool on_field = k == key::kClick && ui.mouse_row == row && ui.mouse_col >= column &&
                    ui.mouse_col < column + width;
    if (k == ' ' || on_field) {
      shown = (shown + 1) % n;
      draw();
    } else if (k == key::kEnter || k == key::kF10) {
      return shown;
    } else if (k == key::kEsc) {
      shown = start;
      draw();
      return start;
    }
  }
}

int EditField(Ui& ui, int row, int column, std::string_view tmpl, std::string& text) {
  DialogHints hints(ui);
  const std::string original = text;
  int n = static_cast<int>(tmpl.size());
  text.resize(n, ' ');
  for (int i = 0; i < n; ++i)
    if (!Editable(tmpl[i])) text[i] = tmpl[i];
  auto next = [&](int i) {
    for (int j = i + 1; j < n; ++j)
      if (Editable(tmpl[j])) return j;
    return i;
  };
  auto prev = [&](int i) {
    for (int j = i - 1; j >= 0; --j)
      if (Editable(tmpl[j])) return j;
    return i;
  };
  auto group_start = [&](int i) {
    while (i > 0 && Editable(tmpl[i - 1])) --i;
    return i;
  };
  int first = next(-1), last = n - 1;
  while (last >= 0 && !Editable(tmpl[last])) --last;
  if (first < 0 || first >= n || !Editable(tmpl[first])) return 0;
  int cur = first;
  auto draw = [&] {
    ui.scr.ScrSetColor(ui.colours.field);
    ui.scr.ScrPutStringN(text, row, column, n);
    ui.scr.VidSetCursorPos(row, column + cur);
  };
  ui.scr.VidCursorNormal();
  draw();
  int result = 0;
  for (;;) {
    int k = ReadKey(ui);
    if (k == key::kEnter || k == key::kF10) break;
    if (k == key::kEsc) {
      text = original;
      result = -1;
      break;
    }
    if (k >= 0x20 && k < 0x7F) {
      char code = tmpl[cur];
      char c = static_cast<char>(k);
      bool ok = true;
      if (code == 2) c = static_cast<char>(ui.dos.UpperChar(static_cast<uint8_t>(c)));
      else if (code == 3) ok = (c >= '0' && c <= '9') || c == ' ';
      else if (code == 4) {
        if (c == 'A' || c == 'P') c = static_cast<char>(c + 32);
        ok = c == 'a' || c == 'p';
      }
      if (!ok) {
        ui.Beep();
        continue;
      }
      if (group_start(cur) == cur)
        for (int j = cur + 1; j < n && Editable(tmpl[j]); ++j)
          if (tmpl[j] < 4) text[j] = ' ';
      text[cur] = c;
      cur = next(cur);
    } else if (k == key::kBackspace) {
      cur = prev(cur);
      text[cur] = ' ';
    } else if (k == key::kDel) {
      text[cur] = ' ';
    } else if (k == key::kTab || k == key::kRight) {
      cur = next(cur);
    } else if (k == key::kShiftTab) {
      int g = group_start(cur);
      int p = prev(g);
      cur = p == g ? g : group_start(p);
    } else if (k == key::kLeft) {
      cur = prev(cur);
    } else if (k == key::kHome) {
      cur = first;
    } else if (k == key::kEnd) {
      cur = last;
    } else {
      ui.Beep();
      continue;
    }
    draw();
  }
  ui.scr.VidCursorHide();
  ui.scr.ScrSetColor(ui.colours.field);
  ui.scr.ScrPutStringN(text, row, column, n);
  return result;
}

namespace {

// A box centred on the screen under row 3: saved, drawn, and put back by the caller.
struct Boxed {
  Ui& ui;
  int top, left, height, width;
  std::vector<uint8_t> saved;
  Boxed(Ui& u, int t, int l, int h, int w) : ui(u), top(t), left(l), height(h), width(w) {
    saved.resize(size_t(h) * w * 2);
    ui.scr.ScrSaveRect(top, left, height, width, saved);
    ui.scr.ScrSetColor(ui.colours.box);
    ui.scr.ScrDrawBox(top, left, height, width, kStyleSingle, ' ');
  }
  ~Boxed() { ui.scr.ScrRestoreRect(top, left, height, width, saved); }
};

std::vector<std::string> WrapWords(std::string_view text, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  while (i <= text.size()) {
    size_t end = text.find_first_of(" \n", i);
    if (end == std::string_view::npos) end = text.size();
    std::string word(text.substr(i, end - i));
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    if (!word.empty()) line += (line.empty() ? "" : " ") + word.substr(0, width);
    if (end < text.size() && text[end] == '\n') {
      lines.push_back(line);
      line.clear();
    }
    i = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

int PromptBox(Ui& ui, std::string_view message, std::string& text, int width,
              std::string_view tmpl) {
  DialogHints hints(ui);
  int field = tmpl.empty() ? width : static_cast<int>(tmpl.size());
  int w = std::min(static_cast<int>(message.size()) + field + 4, ui.columns);
  int left = (ui.columns - w) / 2, top = 4;
  Boxed box(ui, top, left, 3, w);
  ui.scr.ScrPutString(message, top + 1, left + 2);
  int col = left + 2 + static_cast<int>(message.size());
  int k;
  if (tmpl.empty()) {
    int cursor = 0;
    k = EditLine(ui, text, field, field + 1, top + 1, col, 0, 1, cursor, ui.colours.field);
    return k == key::kEsc ? 1 : 0;
  }
  k = EditField(ui, top + 1, col, tmpl, text);
  return k < 0 ? 1 : 0;
}

int ButtonBox(Ui& ui, std::string_view message, int default_button,
              const std::vector<std::string>& labels) {
  int count = static_cast<int>(labels.size());
  if (count == 0) return -1;
  DialogHints hints(ui);
  int buttons_width = 0;
  for (const std::string& l : labels) buttons_width += static_cast<int>(l.size()) + 2;
  buttons_width += 2 * (count - 1);
  std::vector<std::string> lines = WrapWords(message, 60);
  int inner = buttons_width;
  for (const std::string& l : lines) inner = std::max(inner, static_cast<int>(l.size()));
  int w = inner + 4, h = static_cast<int>(lines.size()) + 4;
  int top = std::max((ui.rows - h) / 2, 3), left = (ui.columns - w) / 2;
  Boxed box(ui, top, left, h, w);
  for (size_t i = 0; i < lines.size(); ++i)
    ui.scr.ScrPutString(lines[i], top + 1 + static_cast<int>(i), left + 2);
  int brow = top + h - 2;
  std::vector<int> cols(count);
  int c = left + (w - buttons_width) / 2;
  for (int i = 0; i < count; ++i) {
    cols[i] = c;
    c += static_cast<int>(labels[i].size()) + 4;
  }
  int current = std::clamp(default_button, 0, count - 1);
  auto draw = [&] {
    for (int i = 0; i < count; ++i) {
      ui.scr.ScrSetColor(i == current ? ui.colours.bar : ui.colours.box);
      ui.scr.ScrPutString(" " + labels[i] + " ", brow, cols[i]);
    }
  };
  for (;;) {
    draw();
    int k = ReadKey(ui);
    if (k == key::kEsc) return -1;
    if (k == key::kEnter || k == key::kF10) return current;
    if (k == key::kRight || k == key::kTab) current = (current + 1) % count;
    else if (k == key::kLeft || k == key::kShiftTab) current = (current + count - 1) % count;
    else if (k == key::kClick) {
      for (int i = 0; i < count; ++i)
        if (ui.mouse_row == brow && ui.mouse_col >= cols[i] &&
            ui.mouse_col < cols[i] + static_cast<int>(labels[i].size()) + 2)
          return i;
    } else if (k > 0 && k < 0x100) {
      uint8_t u = ui.dos.UpperChar(static_cast<uint8_t>(k));
      for (int i = 0; i < count; ++i)
        if (!labels[i].empty() && ui.dos.UpperChar(static_cast<uint8_t>(labels[i][0])) == u)
          return i;
    }
  }
}

int AskYesNo(Ui& ui, std::string_view message, int default_answer) {
  int r = ButtonBox(ui, message, default_answer == 'Y' ? 0 : 1, {"Yes", "No "});
  if (r < 0) return key::kEsc;
  return r == 0 ? 'Y' : 'N';
}

}  // namespace fax::ui
