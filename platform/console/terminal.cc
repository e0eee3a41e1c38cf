/*
 * Connects a Linux terminal to the machine. Start() schedules a repeating event in virtual time
 * that calls Poll(), which reads waiting bytes, parses them into keys and mouse reports for the
 * BIOS devices, then reads the screen and writes the difference from the last one painted. Open()
 * must succeed first, as Poll() does nothing on a closed terminal. The saved terminal mode is
 * global to the process, because exit and signal handlers have no object to ask.
 */
#include "platform/console/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console/cp437.h"
#include "platform/console/keys.h"

namespace platform::console {

namespace {

// --- input

struct Modifiers {
  bool shift = false, ctrl = false, alt = false;
};

// Prefixes are put in the form KeyScanCodes() parses. An unknown name gives an empty vector, which
// the parser drops.
std::vector<uint8_t> Named(const char* name, Modifiers mod) {
  std::string full;
  if (mod.shift) full += "Shift+";
  if (mod.ctrl) full += "Ctrl+";
  if (mod.alt) full += "Alt+";
  full += name;
  std::vector<uint8_t> codes;
  KeyScanCodes(full, &codes);
  return codes;
}

// xterm's modifier parameter: 1 + (shift 1, alt 2, ctrl 4).
Modifiers FromParam(int p) {
  Modifiers m;
  if (p > 1) {
    // For example 6 is 1 + 5, which is shift and ctrl. A parameter of 0 or 1 means no modifier.
    m.shift = (p - 1) & 1;
    m.alt = (p - 1) & 2;
    m.ctrl = (p - 1) & 4;
  }
  return m;
}

const char* TildeKey(int n) {
  switch (n) {
    case 1: case 7: return "Home";
    case 2: return "Ins";
    case 3: return "Del";
    case 4: case 8: return "End";
    case 5: return "PgUp";
    case 6: return "PgDn";
    case 11: return "F1";
    case 12: return "F2";
    case 13: return "F3";
    case 14: return "F4";
    case 15: return "F5";
    case 17: return "F6";
    case 18: return "F7";
    case 19: return "F8";
    case 20: return "F9";
    case 21: return "F10";
    case 23: return "F11";
    case 24: return "F12";
    default: return nullptr;
  }
}

const char* FinalKey(char c) {
  switch (c) {
    case 'A': return "Up";
    case 'B': return "Down";
    case 'C': return "Right";
    case 'D': return "Left";
    case 'H': return "Home";
    case 'F': return "End";
    case 'P': return "F1";
    case 'Q': return "F2";
    case 'R': return "F3";
    case 'S': return "F4";
    default: return nullptr;
  }
}

// One plain byte (or an Alt+byte after ESC) as a key.
std::vector<uint8_t> ByteKey(uint8_t b, bool alt) {
  std::vector<uint8_t> codes;
  Modifiers m;
  m.alt = alt;
  switch (b) {
    // Break accepts Ctrl alone, so with Alt the byte is sent as the plain letter key with Ctrl and
    // Alt.
    case 0x03: return alt ? Named("c", {false, true, true}) : Named("Break", {false, true, false});
    case 0x0D: case 0x0A: return Named("Enter", m);
    case 0x09: return Named("Tab", m);
    case 0x7F: case 0x08: return Named("Backspace", m);
    case 0x1B: return Named("Esc", m);
    default: break;
  }
  // Codes with keys of their own, such as Tab and Enter, were taken above; the others are Ctrl
  // with a letter, 01h being Ctrl+A.
  if (b >= 0x01 && b <= 0x1A) {
    char name[2] = {static_cast<char>('a' + b - 1), 0};
    return Named(name, {false, true, alt});
  }
  if (b == 0x1C || b == 0x1D || b == 0x1F) {
    // Indexed from 1Ch. The empty entry stands for 1Eh, which the condition above leaves out.
    static constexpr const char* kCtrlPunct[] = {"\\", "]", "", "-"};
    return Named(kCtrlPunct[b - 0x1C], {false, true, alt});
  }
  if (!alt) {
    CharScanCodes(b, &codes);
    return codes;
  }
  // Alt with a character: the key that types it, with Alt (and Shift when it needs one).
  std::vector<uint8_t> plain;
  if (!CharScanCodes(b, &plain)) return codes;
  // 38h presses Alt and B8h releases it around the whole stroke: ESC S gives 38 2A 1F 9F AA B8.
  codes.push_back(0x38);
  codes.insert(codes.end(), plain.begin(), plain.end());
  codes.push_back(0xB8);
  return codes;
}

}  // namespace

std::vector<TermInput> ParseTerminalInput(std::string_view s) {
  std::vector<TermInput> out;
  auto key = [&](std::vector<uint8_t> codes) {
    if (codes.empty()) return;
    TermInput in;
    in.codes = std::move(codes);
    out.push_back(std::move(in));
  };
  size_t i = 0;
  while (i < s.size()) {
    uint8_t b = static_cast<uint8_t>(s[i]);
    if (b != 0x1B) {
      if (b >= 0x80) {
        char32_t cp;
        size_t n = DecodeUtf8(s.substr(i), &cp);
        if (n == 0) break;
        int ch = UnicodeToCp437(cp);
        // The character goes through its CP437 code, so an accented letter is typed as Alt with
        // keypad digits. One outside the code page gives no key, but its bytes are still consumed.
        if (ch >= 0) key(ByteKey(static_cast<uint8_t>(ch), false));
        i += n;
        continue;
      }
      key(ByteKey(b, false));
      ++i;
      continue;
    }
    // ESC: alone, ESC ESC, Alt+key, or a CSI / SS3 sequence.
    if (i + 1 >= s.size()) {
      key(ByteKey(0x1B, false));
      ++i;
      continue;
    }
    char next = s[i + 1];
    // SS3 is ESC O and one letter, the form used for F1-F4 and for arrows in application mode. All
    // three bytes are consumed even when the letter is unknown.
    if (next == 'O' && i + 2 < s.size()) {
      const char* name = FinalKey(s[i + 2]);
      if (name) key(Named(name, {}));
      i += 3;
      continue;
    }
    // ESC ESC also comes this way and gives Alt+Esc.
    if (next != '[') {
      key(ByteKey(static_cast<uint8_t>(next), true));
      i += 2;
      continue;
    }
    // CSI: parameters, then a final byte.
    size_t j = i + 2;
    bool sgr_mouse = j < s.size() && s[j] == '<';
    if (sgr_mouse) ++j;
    // Starts with one zero, so params[0] and back() are valid for a sequence without numbers, such
    // as ESC [ A.
    std::vector<int> params(1, 0);
    while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) {
      if (s[j] == ';') params.push_back(0);
      else params.back() = params.back() * 10 + (s[j] - '0');
      // Clamping after each digit keeps the next multiplication within an int, however long the
      // number is.
      if (params.back() > 100000) params.back() = 100000;
      ++j;
    }
    if (j >= s.size()) break;  // cut off: dropped
    char final = s[j];
    // Moves past the final byte before anything is decided, so an unknown sequence is skipped
    // whole and its tail is not typed as keys.
    i = j + 1;
    if (sgr_mouse) {
      if (params.size() != 3 || (final != 'M' && final != 'm')) continue;
      TermInput in;
      in.kind = TermInput::kMouse;
      // The report is button, column, row, counted from 1: ESC [ < 0;11;5 M is a left press at row
      // 4, column 10.
      in.col = params[1] - 1;
      in.row = params[2] - 1;
      int b0 = params[0];
      if (b0 & 64) continue;  // wheel
      // Bit 5 marks a movement, with or without a button held; otherwise the low two bits are the
      // button.
      in.button = (b0 & 32) ? -1 : (b0 & 3);
      in.pressed = final == 'M';
      out.push_back(in);
      continue;
    }
    // The modifier is the second parameter: ESC [ 1;5 C is Ctrl+Right, and ESC [ 3;2 ~ is
    // Shift+Del.
    Modifiers mod = FromParam(params.size() > 1 ? params[1] : 1);
    if (final == '~') {
      const char* name = TildeKey(params[0]);
      if (name) key(Named(name, mod));
    } else if (final == 'Z') {
      key(Named("Tab", {true, false, false}));
    } else if (const char* name = FinalKey(final)) {
      key(Named(name, mod));
    }
  }
  return out;
}

// --- output

namespace {
// CGA colour order (blue, green, red bits) to ANSI (red, green, blue bits).
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Each sequence begins with a reset, so blink or underline from the previous cell does not carry
// over. Attribute 1Eh has foreground 14 and background 1, giving 93 (90 + 3) and 44 (40 + 4). Bit
// 7 is blink, which leaves three bits for the background.
std::string Sgr(uint8_t attr, bool mono) {
  char buf[40];
  int fg = attr & 0x0F, bg = (attr >> 4) & 7;
  // The mask ignores intensity and blink, so 01h, 09h, 81h and 89h are all underlined.
  if (mono && (attr & 0x77) == 0x01) {  // underline on the monochrome adapter
    std::snprintf(buf, sizeof buf, "\x1b[0;%s4;37;40%sm", (attr & 8) ? "1;" : "",
                  (attr & 0x80) ? ";5" : "");
    return buf;
  }
  std::snprintf(buf, sizeof buf, "\x1b[0;%d;%d%sm", (fg & 8 ? 90 : 30) + kAnsi[fg & 7],
                40 + kAnsi[bg], (attr & 0x80) ? ";5" : "");
  return buf;
}
}  // namespace

namespace {
// The part of the PC's screen a terminal of `size` shows: all of it, or when the terminal is
// too small, what fits above the bottom line, which then says so.
struct Visible {
  int rows, cols;
  bool small;
};
// One row is given up for the message even if only the width is short of the PC's: a 24-row
// terminal shows 23 rows of a 25-row screen. A size of 0 counts as large enough.
Visible Fit(const Screen& s, TermSize size) {
  bool small = size.rows > 0 && size.cols > 0 && (size.rows < s.rows || size.cols < s.columns);
  if (!small) return {s.rows, s.columns, false};
  return {std::min(s.rows, size.rows - 1), std::min(s.columns, size.cols), true};
}
bool CursorShown(const Screen& s, Visible v) {
  return !s.cursor_hidden() && s.cursor_row < v.rows && s.cursor_col < v.cols;
}
}  // namespace

std::string RenderScreen(const Screen& now, const Screen* before, TermSize size) {
  std::string out;
  // Cells can be compared only between screens of equal dimensions; any other change clears the
  // terminal and paints everything.
  bool full = !before || before->columns != now.columns || before->rows != now.rows;
  if (full) out += "\x1b[0m\x1b[2J";
  Visible v = Fit(now, size);
  // -1 equals no attribute byte, so the first painted cell sets its colours.
  int attr = -1;
  int at_row = -1, at_col = -1;
  bool mono = now.mode == 7;
  for (int r = 0; r < v.rows; ++r) {
    for (int c = 0; c < v.cols; ++c) {
      const Cell& cell = now.at(r, c);
      if (!full && before->at(r, c) == cell) continue;
      // A cell right after the last one painted needs no cursor move. A new row gets one, so
      // painting does not depend on the terminal wrapping lines.
      if (r != at_row || c != at_col) {
        out += "\x1b[" + std::to_string(r + 1) + ";" + std::to_string(c + 1) + "H";
      }
      if (cell.attr != attr) {
        out += Sgr(cell.attr, mono);
        attr = cell.attr;
      }
      out += Cp437ToUtf8(cell.ch);
      at_row = r;
      at_col = c + 1;
    }
  }
  if (attr >= 0) out += "\x1b[0m";
  if (full && v.small) {
    std::string say = "Terminal too small (" + std::to_string(size.cols) + "x" +
                      std::to_string(size.rows) + ") for the PC's " +
                      std::to_string(now.columns) + "x" + std::to_string(now.rows) +
                      " screen: enlarge it";
    // Short of the last column, where a terminal could wrap and scroll.
    say.resize(std::min(say.size(), size_t(size.cols - 1)));
    out += "\x1b[" + std::to_string(size.rows) + ";1H\x1b[0;7m" + say + "\x1b[0m";
    at_row = size.rows - 1;
  }
  bool shown = CursorShown(now, v);
  // Painting drags the terminal's cursor along, so it must be put back after any cell was written,
  // even if the PC's cursor stayed where it was.
  bool moved = full || before->cursor_row != now.cursor_row ||
               before->cursor_col != now.cursor_col || at_row >= 0;
  if (moved && now.cursor_row < v.rows && now.cursor_col < v.cols) {
    out += "\x1b[" + std::to_string(now.cursor_row + 1) + ";" +
           std::to_string(now.cursor_col + 1) + "H";
  }
  // Visibility is sent only when it changes; a cursor outside the visible part counts as hidden.
  if (full || CursorShown(*before, v) != shown) out += shown ? "\x1b[?25h" : "\x1b[?25l";
  return out;
}

// --- the terminal itself

namespace {
// What the signal handlers and atexit need, kept outside any object.
struct Saved {
  bool active = false;
  int in_fd = 0, out_fd = 1;
  termios mode;
};
// There is one for the whole process, so only one Terminal may be open at a time.
Saved g_saved;
constexpr char kLeave[] = "\x1b[?1006l\x1b[?1000l\x1b[?1002l\x1b[0m\x1b[?25h\x1b[?1049l";
// Alternate screen, then mouse clicks, movement with a button held, and the SGR report form, the
// only mouse form ParseTerminalInput() reads. kLeave must switch off whatever is switched on here.
constexpr char kEnter[] = "\x1b[?1049h\x1b[?1000h\x1b[?1002h\x1b[?1006h";

// Reached from Close(), exit and signals. The flag is cleared first, so only the first call after
// an Open() acts. TCSAFLUSH discards unread input, so late mouse reports do not reach the shell.
void Restore() {
  if (!g_saved.active) return;
  g_saved.active = false;
  tcsetattr(g_saved.in_fd, TCSAFLUSH, &g_saved.mode);
  ssize_t n = write(g_saved.out_fd, kLeave, sizeof kLeave - 1);
  (void)n;
}

void OnSignal(int sig) {
  Restore();
  // With the default action back in place, the process still ends by the signal, and its parent
  // sees that.
  signal(sig, SIG_DFL);
  raise(sig);
}

// The handler only sets this flag; the next Poll() does the work.
volatile sig_atomic_t g_resized = 0;
void OnResize(int) { g_resized = 1; }

TermSize SizeOf(int fd) {
  winsize w{};
  if (ioctl(fd, TIOCGWINSZ, &w) != 0) return {};
  return {w.ws_row, w.ws_col};
}

// Continues after partial writes and interrupts. On another error the rest is dropped, as there is
// nowhere to report it.
void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}
}  // namespace

Terminal::Terminal(Machine& m, Bios& bios, int in_fd, int out_fd)
    : m_(m), bios_(bios), in_fd_(in_fd), out_fd_(out_fd) {}

Terminal::~Terminal() { Close(); }

bool Terminal::Open() {
  if (open_) return true;
  termios mode;
  if (!isatty(in_fd_) || tcgetattr(in_fd_, &mode) != 0) return false;
  g_saved.mode = mode;
  g_saved.in_fd = in_fd_;
  g_saved.out_fd = out_fd_;
  // Set last, once the mode and descriptors are filled in, and before raw mode begins, so that a
  // signal in between restores complete data.
  g_saved.active = true;
  static bool hooked = false;
  // The handlers belong to the process and work on g_saved, so one registration serves later
  // Open() calls too.
  if (!hooked) {
    hooked = true;
    std::atexit(Restore);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) signal(sig, OnSignal);
    struct sigaction resize {};
    resize.sa_handler = OnResize;
    resize.sa_flags = SA_RESTART;  // other reads and writes of the process go on
    sigemptyset(&resize.sa_mask);
    sigaction(SIGWINCH, &resize, nullptr);
  }
  cfmakeraw(&mode);
  // With both at zero a read returns at once, so the machine is not held up waiting for input.
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  tcsetattr(in_fd_, TCSAFLUSH, &mode);
  WriteAll(out_fd_, kEnter);
  open_ = true;
  size_ = SizeOf(out_fd_);
  // No known screen forces a full paint, and tones played before now do not ring the bell.
  shown_.reset();
  tones_seen_ = m_.pit().tones().size();
  return true;
}

void Terminal::Close() {
  if (!open_) return;
  open_ = false;
  Restore();
}

void Terminal::Start() {
  if (started_) return;
  started_ = true;
  struct Tick {
    Terminal* t;
    void operator()() const {
      t->Poll();
      // The event schedules its successor, so polling goes on even while the terminal is closed.
      // It holds a bare pointer: the Terminal must outlive the machine's run.
      t->m_.ctx().At(t->m_.Now() + kPollPeriod, Tick{t});
    }
  };
  m_.ctx().At(m_.Now() + kPollPeriod, Tick{this});
}

void Terminal::Feed(const TermInput& in) {
  if (in.kind == TermInput::kKey) {
    bios_.keyboard().Send(in.codes);
    return;
  }
  // Bit 0 is the left button and bit 1 the right. Movements and the middle button leave both
  // unchanged, so a drag is reported with its button still held.
  if (in.button == 0) mouse_buttons_ = in.pressed ? (mouse_buttons_ | 1) : (mouse_buttons_ & ~1);
  if (in.button == 2) mouse_buttons_ = in.pressed ? (mouse_buttons_ | 2) : (mouse_buttons_ & ~2);
  // The mouse takes pixels, 8 to a cell each way: column 10 is x 80.
  bios_.mouse().Report(static_cast<uint16_t>(in.col * 8), static_cast<uint16_t>(in.row * 8),
                       mouse_buttons_);
}

void Terminal::Poll() {
  if (!open_) return;
  char buf[256];
  pollfd p{in_fd_, POLLIN, 0};
  // The zero timeout only asks whether input is waiting, and the loop drains it.
  while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
    ssize_t n = read(in_fd_, buf, sizeof buf);
    if (n <= 0) break;
    std::string bytes(buf, size_t(n));
    // The key's bytes are removed before parsing. Several in one read call the handler once.
    if (on_host_key_ && std::erase(bytes, kHostKey)) on_host_key_();
    for (const TermInput& in : ParseTerminalInput(bytes)) Feed(in);
  }
  if (g_resized) {  // what the terminal shows after a resize is its own: paint it all
    g_resized = 0;
    size_ = SizeOf(out_fd_);
    shown_.reset();
  }
  Screen now = ReadScreen(m_, bios_.video());
  std::string out = RenderScreen(now, shown_ ? &*shown_ : nullptr, size_);
  const auto& tones = m_.pit().tones();
  // Several new tones between two polls ring the bell once.
  if (tones.size() > tones_seen_) {
    out += '\a';
    tones_seen_ = tones.size();
  }
  if (!out.empty()) WriteAll(out_fd_, out);
  // Replaced only after the difference was computed, since RenderScreen() reads the old screen
  // through a pointer.
  shown_ = std::move(now);
}

}  // namespace platform::console
