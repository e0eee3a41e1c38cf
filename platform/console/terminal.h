// The terminal front end for interactive use: paints the text screen into a Linux terminal
// (CP437 to UTF-8, attributes to ANSI colours with intensity and blink, only changed cells
// repainted), turns terminal input into key strokes for the keyboard controller (arrows,
// F1-F12, Home/End/PgUp/PgDn/Ins/Del with Shift/Ctrl/Alt, Alt+key as ESC key, Ctrl keys,
// ^C as Ctrl-Break) and xterm mouse reports into mouse packets, and rings the bell for the
// speaker's beeps. A resize (SIGWINCH) repaints the whole screen; a terminal smaller than the
// PC's screen shows the part that fits and says so on its bottom line. Raw mode is restored on every exit path: destruction, exit(), and the
// signals SIGTERM, SIGINT, SIGHUP and SIGQUIT. Works under tmux (send-keys, capture-pane).
//
// The parsing and painting are pure functions, tested without a terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bios/bios.h"
#include "platform/console/screen.h"

namespace platform::console {

struct TermInput {
  enum Kind : uint8_t { kKey, kMouse } kind = kKey;
  std::vector<uint8_t> codes;  // kKey: the scan codes to send
  int row = 0, col = 0;        // kMouse: the cell, 0-based
  int button = 0;              // 0 left, 1 middle, 2 right; -1 a movement
  bool pressed = false;
};

// Splits what the terminal sent into inputs. A lone ESC at the end is the Esc key.
std::vector<TermInput> ParseTerminalInput(std::string_view bytes);

// The terminal's size in cells; 0 when unknown, taken as large enough.
struct TermSize {
  int rows = 0, cols = 0;
};

// The bytes that bring a terminal of `size` showing `before` (nothing when null; painted at
// the same size) to `now`.
std::string RenderScreen(const Screen& now, const Screen* before, TermSize size = {});

class Terminal {
 public:
  // Virtual time between two looks at the terminal.
  static constexpr VirtualTime kPollPeriod = 20 * kMillisecond;

  Terminal(Machine& m, Bios& bios, int in_fd = 0, int out_fd = 1);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Raw mode, alternate screen, mouse reports; false when `in_fd` is not a terminal.
  bool Open();
  // Puts the terminal back as it was (also done by the destructor and on signals).
  void Close();
  // Looks at the terminal every kPollPeriod of virtual time from now on.
  void Start();
  // One look: input to the keyboard and mouse, changed cells to the screen, beeps to the bell.
  void Poll();
  // Ctrl-\ is the launcher's own key, never the PC's (the diskette changer).
  static constexpr char kHostKey = 0x1C;
  void SetHostKey(std::function<void()> on_key) { on_host_key_ = std::move(on_key); }

 private:
  void Feed(const TermInput& in);

  Machine& m_;
  Bios& bios_;
  int in_fd_, out_fd_;
  bool open_ = false;
  TermSize size_;
  std::optional<Screen> shown_;
  size_t tones_seen_ = 0;
  uint8_t mouse_buttons_ = 0;
  bool started_ = false;
  std::function<void()> on_host_key_;
};

}  // namespace platform::console
