#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/console/terminal.h"

namespace platform::console {
namespace {

using Codes = std::vector<uint8_t>;

TEST(TerminalInput, KeyMap) {
  struct Case {
    const char* what;
    std::string bytes;
    Codes codes;
  };
  const Case cases[] = {
      {"letter", "a", {0x1E, 0x9E}},
      {"capital", "A", {0x2A, 0x1E, 0x9E, 0xAA}},
      {"Enter", "\r", {0x1C, 0x9C}},
      {"Backspace", "\x7f", {0x0E, 0x8E}},
      {"Tab", "\t", {0x0F, 0x8F}},
      {"Shift+Tab", "\x1b[Z", {0x2A, 0x0F, 0x8F, 0xAA}},
      {"lone Esc", "\x1b", {0x01, 0x81}},
      {"Esc Esc is Alt+Esc", "\x1b\x1b", {0x38, 0x01, 0x81, 0xB8}},
      {"Alt+s", "\x1bs", {0x38, 0x1F, 0x9F, 0xB8}},
      {"Alt+X", "\x1bX", {0x38, 0x2A, 0x2D, 0xAD, 0xAA, 0xB8}},
      {"Ctrl+A", "\x01", {0x1D, 0x1E, 0x9E, 0x9D}},
      {"^C is Ctrl-Break", "\x03", {0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0x9D}},
      {"Up", "\x1b[A", {0xE0, 0x48, 0xE0, 0xC8}},
      {"Up (application mode)", "\x1bOA", {0xE0, 0x48, 0xE0, 0xC8}},
      {"Ctrl+Left", "\x1b[1;5D", {0x1D, 0xE0, 0x4B, 0xE0, 0xCB, 0x9D}},
      {"Home", "\x1b[1~", {0xE0, 0x47, 0xE0, 0xC7}},
      {"End", "\x1b[F", {0xE0, 0x4F, 0xE0, 0xCF}},
      {"Del", "\x1b[3~", {0xE0, 0x53, 0xE0, 0xD3}},
      {"Ctrl+PgUp", "\x1b[5;5~", {0x1D, 0xE0, 0x49, 0xE0, 0xC9, 0x9D}},
      {"F1", "\x1bOP", {0x3B, 0xBB}},
      {"F5", "\x1b[15~", {0x3F, 0xBF}},
      {"F10", "\x1b[21~", {0x44, 0xC4}},
      {"Shift+F1", "\x1b[1;2P", {0x2A, 0x3B, 0xBB, 0xAA}},
      {"Alt+F10", "\x1b[21;3~", {0x38, 0x44, 0xC4, 0xB8}},
      {"UTF-8 box character", "\xe2\x95\x94",
       {0x38, 0x50, 0xD0, 0x52, 0xD2, 0x4F, 0xCF, 0xB8}},  // C9h = 201: keypad 2 0 1
  };
  for (const Case& c : cases) {
    std::vector<TermInput> in = ParseTerminalInput(c.bytes);
    ASSERT_EQ(in.size(), 1u) << c.what;
    EXPECT_EQ(in[0].kind, TermInput::kKey) << c.what;
    EXPECT_EQ(in[0].codes, c.codes) << c.what;
  }
  // Several keys in one read, and sequences that carry nothing.
  EXPECT_EQ(ParseTerminalInput("ab\x1b[A").size(), 3u);
  EXPECT_TRUE(ParseTerminalInput("\x1b[99~").empty());
  EXPECT_TRUE(ParseTerminalInput("\x1b[1;5").empty());  // cut off
  EXPECT_TRUE(ParseTerminalInput("\x1b[999999999999999999A").size() == 1);
}

TEST(TerminalInput, MouseReports) {
  std::vector<TermInput> in = ParseTerminalInput("\x1b[<0;6;4M\x1b[<0;6;4m\x1b[<35;7;4M");
  ASSERT_EQ(in.size(), 3u);
  EXPECT_EQ(in[0].kind, TermInput::kMouse);
  EXPECT_EQ(in[0].row, 3);
  EXPECT_EQ(in[0].col, 5);
  EXPECT_EQ(in[0].button, 0);
  EXPECT_TRUE(in[0].pressed);
  EXPECT_FALSE(in[1].pressed);
  EXPECT_EQ(in[2].button, -1);  // movement
  EXPECT_TRUE(ParseTerminalInput("\x1b[<64;1;1M").empty());  // wheel
}

Screen Blank(int cols = 4, int rows = 2) {
  Screen s;
  s.columns = cols;
  s.rows = rows;
  s.cells.assign(size_t(cols) * rows, Cell{});
  return s;
}

TEST(TerminalOutput, FullPaintThenOnlyChangedCells) {
  Screen a = Blank();
  a.cells[0] = {0xC9, 0x1F};
  a.cells[5] = {'x', 0x8C};
  std::string full = RenderScreen(a, nullptr);
  EXPECT_NE(full.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(full.find("\x1b[0;97;44m╔"), std::string::npos);  // bright white on blue
  EXPECT_NE(full.find("\x1b[0;91;40;5mx"), std::string::npos);  // bright red, blinking
  EXPECT_NE(full.find("\x1b[?25h"), std::string::npos);

  Screen b = a;
  b.cells[6] = {'y', 0x07};
  EXPECT_EQ(RenderScreen(b, &a), "\x1b[2;3H\x1b[0;37;40my\x1b[0m\x1b[1;1H");
  EXPECT_EQ(RenderScreen(b, &b), "");
  Screen hidden = b;
  hidden.cursor_shape = 0x2000;
  EXPECT_EQ(RenderScreen(hidden, &b), "\x1b[?25l");
}

// A terminal smaller than the PC's screen shows what fits and says so on its bottom line,
// never a cell past its edges.
TEST(TerminalOutput, SmallTerminalSaysSo) {
  Screen a = Blank(80, 25);
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) a.cells[size_t(r) * 80 + c] = {uint8_t('A' + r % 26), 0x07};
  a.cursor_row = 24;
  std::string out = RenderScreen(a, nullptr, {20, 60});
  std::string say = "Terminal too small (60x20) for the PC's 80x25 screen: enlarge it";
  say.resize(59);  // short of the last column, where a terminal may wrap and scroll
  EXPECT_NE(out.find("\x1b[20;1H\x1b[0;7m" + say + "\x1b[0m"), std::string::npos) << out;
  EXPECT_NE(out.find("SSSS"), std::string::npos);  // row 18, the last above the message
  EXPECT_EQ(out.find('T' + std::string(3, 'T')), std::string::npos);  // row 19 is not drawn
  EXPECT_EQ(out.find(std::string(61, 'A')), std::string::npos);      // nor column 61 on
  EXPECT_NE(out.find("\x1b[?25l"), std::string::npos);  // the cursor is off the terminal
  // Changes outside the part shown send nothing; inside, only the change.
  Screen b = a;
  b.cells[size_t(24) * 80 + 3] = {'z', 0x07};
  b.cells[70] = {'z', 0x07};
  EXPECT_EQ(RenderScreen(b, &a, {20, 60}), "");
  b.cells[3] = {'z', 0x07};
  EXPECT_EQ(RenderScreen(b, &a, {20, 60}), "\x1b[1;4H\x1b[0;37;40mz\x1b[0m");
  // Large enough: all of it, as without a size.
  EXPECT_EQ(RenderScreen(a, nullptr, {25, 80}), RenderScreen(a, nullptr));
}

// A pseudo-terminal pair: the front end works on `slave`, the test reads and types at `master`.
struct Pty {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  int slave = -1;
  Pty() {
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
};

// The terminal is put back after a normal close and when the process is terminated.
TEST(TerminalMode, RestoredOnCloseAndOnSigterm) {
  Pty pty;
  int master = pty.master, slave = pty.slave;
  ASSERT_GE(slave, 0);
  termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);

  Scheduler sched;
  Machine m{sched.Add("pc")};
  Bios bios(m, BiosConfig{});
  bios.Install();
  {
    Terminal t(m, bios, slave, slave);
    ASSERT_TRUE(t.Open());
    termios raw;
    tcgetattr(slave, &raw);
    EXPECT_FALSE(raw.c_lflag & ICANON);
    EXPECT_FALSE(raw.c_lflag & ISIG);
    // Keys typed at the terminal reach the keyboard controller.
    ASSERT_EQ(write(master, "\x1bOP", 3), 3);
    usleep(20000);
    t.Poll();
    EXPECT_EQ(bios.keyboard().pending(), 1u);  // the first byte sits in port 60h
    // A click at the terminal moves the mouse there with the button down.
    ASSERT_EQ(write(master, "\x1b[<0;6;4M", 10), 10);
    usleep(20000);
    t.Poll();
    m.Yield(kMillisecond);
    EXPECT_EQ(bios.mouse().x(), 40);
    EXPECT_EQ(bios.mouse().y(), 24);
    EXPECT_EQ(bios.mouse().buttons(), 1);
  }
  termios after;
  tcgetattr(slave, &after);
  EXPECT_TRUE(after.c_lflag & ICANON);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Terminal t(m, bios, slave, slave);
    if (!t.Open()) _exit(2);
    raise(SIGTERM);
    _exit(3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  tcgetattr(slave, &after);
  EXPECT_TRUE(after.c_lflag & ICANON);
  EXPECT_TRUE(after.c_lflag & ISIG);
}

// After a resize the terminal's content is its own: everything is painted again, to the new
// size.
TEST(TerminalMode, ResizeRepaintsAll) {
  Pty pty;
  int master = pty.master, slave = pty.slave;
  ASSERT_GE(slave, 0);
  Scheduler sched;
  Machine m{sched.Add("pc")};
  Bios bios(m, BiosConfig{});
  bios.Install();
  auto drain = [master] {
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    return got;
  };
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  winsize big{25, 80, 0, 0}, small{20, 60, 0, 0};
  ioctl(master, TIOCSWINSZ, &big);
  Terminal t(m, bios, slave, slave);
  ASSERT_TRUE(t.Open());
  t.Poll();
  drain();
  t.Poll();
  EXPECT_EQ(drain(), "");  // nothing changed
  ioctl(master, TIOCSWINSZ, &small);
  raise(SIGWINCH);  // the pty is not this process's terminal: no SIGWINCH comes by itself
  t.Poll();
  std::string repaint = drain();
  EXPECT_NE(repaint.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(repaint.find("Terminal too small (60x20)"), std::string::npos);
  ioctl(master, TIOCSWINSZ, &big);
  raise(SIGWINCH);
  t.Poll();
  repaint = drain();
  EXPECT_NE(repaint.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(repaint.find("\x1b[25;1H"), std::string::npos);  // all 25 rows again
  EXPECT_EQ(repaint.find("too small"), std::string::npos);
}

}  // namespace
}  // namespace platform::console
