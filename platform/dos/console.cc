// The console and the character devices DOS provides: CON (keyboard through INT 16h, screen
// through INT 29h), PRN and LPT1-4 (INT 17h), AUX and COM1-4 (INT 14h), NUL; and the console
// functions 01h-0Ch, which wait for keys by polling INT 16h and issuing INT 28h and INT 15h
// AX=9002h (device busy: keyboard).
#include "platform/dos/private/kernel.h"

namespace platform::dos {

namespace {

constexpr int kEndOfInput = -3;
constexpr uint8_t kCtrlZ = 0x1A;  // what a read past the end of input gives
constexpr uint8_t kCtrlC = 0x03, kBackspace = 0x08, kBell = 0x07, kCr = 0x0D, kLf = 0x0A,
                  kEsc = 0x1B;
constexpr uint8_t kScanF3 = 0x3D;
constexpr uint16_t kConLine = 128;  // what one cooked read of CON takes
// How long DOS idles between two polls of the keyboard.
constexpr VirtualTime kIdlePoll = 1 * kMillisecond;

using Link = std::shared_ptr<Kernel*>;

class ConDevice : public CharDevice {
 public:
  explicit ConDevice(Link k) : k_(std::move(k)) {}
  std::string name() const override { return "CON"; }
  uint16_t Info() const override { return 0x80D3; }  // device, special, not EOF, stdin and stdout
  Status Read(std::span<uint8_t> buf, uint16_t& done) override {
    done = 0;
    if (!*k_) return {kErrNotReady};
    return {(*k_)->ConsoleRead(buf, done)};
  }
  Status Write(std::span<const uint8_t> buf, uint16_t& done) override {
    done = 0;
    if (!*k_) return {kErrNotReady};
    for (uint8_t c : buf) {
      Regs r;
      r.ax = c;
      (*k_)->m.Int(0x29, r);
      ++done;
    }
    return {};
  }
  bool InputReady() override {
    if (!*k_) return false;
    Regs r;
    r.ax = 0x0100;
    (*k_)->m.Int(0x16, r);
    return !r.zf();
  }

 private:
  Link k_;
};

// A device DOS drives through a BIOS service with DX = its unit number.
class BiosDevice : public CharDevice {
 public:
  BiosDevice(Link k, std::string name, uint16_t unit)
      : k_(std::move(k)), name_(std::move(name)), unit_(unit) {}
  std::string name() const override { return name_; }
  uint16_t Info() const override { return 0x80C0; }

 protected:
  // False once the kernel is gone.
  bool Call(uint8_t vec, uint16_t ax, Regs& r) {
    if (!*k_) return false;
    r = Regs{};
    r.ax = ax;
    r.dx = unit_;
    (*k_)->m.Int(vec, r);
    return true;
  }
  // A media error by its INT 24h code; its DOS error follows from it as on DOS.
  static Status Critical(uint8_t code, bool writing) {
    Status s{static_cast<uint16_t>(kErrWriteProtect + code)};
    s.critical = true;
    s.critical_code = code;
    s.writing = writing;
    return s;
  }

 private:
  Link k_;
  std::string name_;
  uint16_t unit_;
};

// PRN and LPTn: INT 17h; AH answers the printer's status.
class PrinterDevice : public BiosDevice {
 public:
  using BiosDevice::BiosDevice;
  Status Write(std::span<const uint8_t> buf, uint16_t& done) override {
    done = 0;
    for (uint8_t c : buf) {
      Regs r;
      if (!Call(0x17, c, r)) return {kErrNotReady};
      if (uint8_t code = Failure(r.ah())) return Critical(code, true);
      ++done;
    }
    return {};
  }
  bool OutputReady() override {
    Regs r;
    return Call(0x17, 0x0200, r) && (r.ah() & 0x80) && !Failure(r.ah());
  }

 private:
  // INT 24h code for a status: out of paper, I/O error, time-out.
  static uint8_t Failure(uint8_t status) {
    if (status & 0x20) return 0x09;
    if (status & 0x08) return 0x0A;
    if (status & 0x01) return 0x02;
    return 0;
  }
};

// AUX and COMn: INT 14h; AH bit 7 answers a time-out.
class SerialDevice : public BiosDevice {
 public:
  using BiosDevice::BiosDevice;
  Status Read(std::span<uint8_t> buf, uint16_t& done) override {
    done = 0;
    for (uint8_t& c : buf) {
      Regs r;
      if (!Call(0x14, 0x0200, r)) return {kErrNotReady};
      if (r.ah() & 0x80) return Critical(0x0B, false);
      c = r.al();
      ++done;
    }
    return {};
  }
  Status Write(std::span<const uint8_t> buf, uint16_t& done) override {
    done = 0;
    for (uint8_t c : buf) {
      Regs r;
      if (!Call(0x14, static_cast<uint16_t>(0x0100 | c), r)) return {kErrNotReady};
      if (r.ah() & 0x80) return Critical(0x0A, true);
      ++done;
    }
    return {};
  }
  bool InputReady() override {
    Regs r;
    return Call(0x14, 0x0300, r) && (r.ah() & 0x01);
  }
};

class NulDevice : public CharDevice {
 public:
  std::string name() const override { return "NUL"; }
  uint16_t Info() const override { return 0x80C4; }
};

}  // namespace

void Kernel::InstallDevices() {
  link = std::make_shared<Kernel*>(this);
  fs.AddDevice(std::make_shared<ConDevice>(link));
  fs.AddDevice(std::make_shared<PrinterDevice>(link, "PRN", 0));
  for (uint16_t i = 0; i < 4; ++i)
    fs.AddDevice(std::make_shared<PrinterDevice>(link, "LPT" + std::to_string(i + 1), i));
  fs.AddDevice(std::make_shared<SerialDevice>(link, "AUX", 0));
  for (uint16_t i = 0; i < 4; ++i)
    fs.AddDevice(std::make_shared<SerialDevice>(link, "COM" + std::to_string(i + 1), i));
  if (!fs.FindDevice("NUL")) fs.AddDevice(std::make_shared<NulDevice>());
}

bool Kernel::StdinIsConsole() const {
  int sft = HandleSft(0);
  if (sft < 0) return false;
  CharDevice* dev = fs.Device(static_cast<uint16_t>(sft));
  return dev && (dev->Info() & kDevConsoleIn);
}

void Kernel::Idle() {
  int saved = idle_level;
  idle_level = InDos();
  Regs r;
  m.Int(0x28, r);
  idle_level = saved;
  if (!m.Vector(0x15).IsNull()) {
    Regs busy;
    busy.ax = 0x9002;
    m.Int(0x15, busy);
  }
  m.Halt(m.Now() + kIdlePoll);
}

// AL of the key (or of its scan code on the next call for an extended key), -1 when none and
// not waiting, -2 when a Ctrl-C ended the program, kEndOfInput at the end of a redirected
// standard input.
int Kernel::GetKey(bool wait, bool check, const Regs& caller) {
  if (pending_scan) {
    int c = pending_scan;
    pending_scan = 0;
    return c;
  }
  if (!StdinIsConsole()) {
    int sft = HandleSft(0);
    uint8_t c = 0;
    uint16_t done = 0;
    if (sft >= 0) {
      std::span<uint8_t> one(&c, 1);
      Settle([&] { return fs.Read(static_cast<uint16_t>(sft), one, done); }, true);
    }
    if (done == 0) return kEndOfInput;
    if (check && c == kCtrlC && CtrlC(caller)) return -2;
    return c;
  }
  for (;;) {
    if (check && BreakPending()) {
      if (CtrlC(caller)) return -2;
      break_went_on = true;
    }
    Regs r;
    r.ax = 0x0100;
    m.Int(0x16, r);
    if (!r.zf()) {
      r.ax = 0x0000;
      m.Int(0x16, r);
      if (r.ax == 0x0000) continue;  // the BIOS's Ctrl-Break mark; the break flag tells of it
      if (check && r.al() == kCtrlC) {
        if (CtrlC(caller)) return -2;
        break_went_on = true;
        continue;
      }
      if (r.al() == 0x00 || r.al() == 0xE0) {
        pending_scan = r.ah();
        return 0x00;
      }
      return r.al();
    }
    if (!wait) return -1;
    if (Aborted()) return -2;
    // After a reset no key comes: the input ends, so that the program can end.
    if (m.reset_requested()) return kEndOfInput;
    Idle();
  }
}

void Kernel::ConsoleOut(std::string_view s) { WriteHandle(1, s); }

// How the line editor shows a character: control characters as ^X.
static std::string Echo(char c) {
  if (static_cast<uint8_t>(c) < 0x20) return std::string{'^', static_cast<char>(c + '@')};
  return std::string(1, c);
}

// The line editing of 0Ah and of cooked CON reads: backspace, a bell when full, CR ends; Esc
// cancels the line ("\" and a new line), F3 copies the rest of the last line entered. A
// Ctrl-C that its handler lets go on starts the line anew, as DOS restarts the call.
uint16_t Kernel::ReadLine(std::string& line, uint8_t max, const Regs& caller) {
  line.clear();
  if (max == 0) return kOk;
  auto put = [&](char c) {
    if (line.size() + 1 >= max) {
      ConsoleOut(std::string_view("\a", 1));
      return false;
    }
    line += c;
    ConsoleOut(Echo(c));
    return true;
  };
  for (;;) {
    break_went_on = false;
    int c = GetKey(true, true, caller);
    // Ctrl-Alt-Del at the prompt: the line is dropped and the shell ends.
    if (m.reset_requested()) {
      line.clear();
      return kOk;
    }
    if (c == -2) return kErrFailOnInt24;
    if (break_went_on) line.clear();
    if (c == kEndOfInput) return kOk;
    if (c == 0x00) {  // extended keys: only F3 edits
      if (GetKey(true, false, caller) == kScanF3)
        for (size_t i = line.size(); i < line_template.size() && put(line_template[i]);) ++i;
      continue;
    }
    if (c == kCr) {
      ConsoleOut("\r");
      line_template = line;
      return kOk;
    }
    if (c == kEsc) {
      ConsoleOut("\\\r\n");
      line.clear();
      continue;
    }
    if (c == kBackspace) {
      if (!line.empty()) {
        for (size_t i = Echo(line.back()).size(); i > 0; --i) ConsoleOut("\b \b");
        line.pop_back();
      }
      continue;
    }
    put(static_cast<char>(c));
  }
}

// A line that begins with Ctrl-Z reads as the end of the file.
uint16_t Kernel::ConsoleRead(std::span<uint8_t> buf, uint16_t& done) {
  done = 0;
  if (buf.empty()) return kOk;
  if (con_line.empty()) {
    Regs none;
    std::string line;
    if (ReadLine(line, kConLine, none) != kOk) return kOk;
    ConsoleOut("\n");
    if (!line.empty() && static_cast<uint8_t>(line[0]) == kCtrlZ) return kOk;
    con_line = line + "\r\n";
  }
  size_t n = std::min(buf.size(), con_line.size());
  std::copy_n(con_line.begin(), n, buf.begin());
  con_line.erase(0, n);
  done = static_cast<uint16_t>(n);
  return kOk;
}

// --- the functions

// The character a console call answers for what GetKey gave.
static uint8_t KeyByte(int c) {
  if (c == kEndOfInput) return kCtrlZ;
  return static_cast<uint8_t>(c < 0 ? kCtrlC : c);
}

void Kernel::InputEcho(Regs& r) {
  int c = GetKey(true, true, r);
  if (c < 0) return r.set_al(KeyByte(c));
  r.set_al(static_cast<uint8_t>(c));
  if (c != 0) ConsoleOut(std::string(1, static_cast<char>(c)));
}

void Kernel::DirectIn(Regs& r) { r.set_al(KeyByte(GetKey(true, false, r))); }

void Kernel::InputNoEcho(Regs& r) { r.set_al(KeyByte(GetKey(true, true, r))); }

void Kernel::DirectIo(Regs& r) {
  if (r.dl() != 0xFF) {
    ConsoleOut(std::string(1, static_cast<char>(r.dl())));
    r.set_al(r.dl());
    return;
  }
  int c = GetKey(false, false, r);
  r.set_zf(c == -1);
  r.set_al(c == -1 ? 0 : KeyByte(c));
}

void Kernel::Output(Regs& r) {
  ConsoleOut(std::string(1, static_cast<char>(r.dl())));
  r.set_al(r.dl());
}

void Kernel::AuxIn(Regs& r) {
  uint8_t c = 0;
  uint16_t done = 0;
  int sft = HandleSft(3);
  if (sft >= 0) {
    std::span<uint8_t> one(&c, 1);
    Settle([&] { return fs.Read(static_cast<uint16_t>(sft), one, done); }, true);
  }
  r.set_al(c);
}

void Kernel::AuxOut(Regs& r) { WriteHandle(3, std::string(1, static_cast<char>(r.dl()))); }
void Kernel::PrinterOut(Regs& r) { WriteHandle(4, std::string(1, static_cast<char>(r.dl()))); }

void Kernel::OutputString(Regs& r) {
  FarPtr p{r.ds, r.dx};
  std::string s;
  for (uint32_t i = 0; i < 0xFFFF; ++i) {
    if (!Memory::InRange(p.Linear() + i, 1)) return;
    char c = static_cast<char>(mem.Read8(p.Linear() + i));
    if (c == '$') {
      ConsoleOut(s);
      r.set_al('$');
      return;
    }
    s += c;
  }
}

void Kernel::BufferedInput(Regs& r) {
  FarPtr buf{r.ds, r.dx};
  uint8_t max = mem.Read8(buf);
  if (!SpanOk(buf, 2u + max)) return;
  std::string line;
  if (ReadLine(line, max, r) != kOk) return;
  mem.Write8(buf + 1, static_cast<uint8_t>(line.size()));
  mem.WriteString(buf + 2, line, false);
  mem.Write8(buf + static_cast<uint16_t>(2 + line.size()), kCr);
}

void Kernel::InputStatus(Regs& r) {
  if (pending_scan) return r.set_al(0xFF);
  if (!StdinIsConsole()) {
    int sft = HandleSft(0);
    uint32_t here = 0, end = 0;
    if (sft >= 0 && !fs.Device(static_cast<uint16_t>(sft))) {
      fs.Seek(static_cast<uint16_t>(sft), 1, 0, here);
      fs.Seek(static_cast<uint16_t>(sft), 2, 0, end);
      fs.Seek(static_cast<uint16_t>(sft), 0, static_cast<int32_t>(here), here);
    }
    return r.set_al(here < end ? 0xFF : 0x00);
  }
  Regs k;
  k.ax = 0x0100;
  m.Int(0x16, k);
  if (!k.zf() && k.al() == kCtrlC) {
    k.ax = 0x0000;
    m.Int(0x16, k);
    if (CtrlC(r)) return r.set_al(0x00);
    k.ax = 0x0100;
    m.Int(0x16, k);
  }
  r.set_al(k.zf() ? 0x00 : 0xFF);
}

void Kernel::FlushInput(Regs& r) {
  pending_scan = 0;
  con_line.clear();
  if (StdinIsConsole()) {
    for (;;) {
      Regs k;
      k.ax = 0x0100;
      m.Int(0x16, k);
      if (k.zf()) break;
      k.ax = 0x0000;
      m.Int(0x16, k);
    }
  }
  switch (r.al()) {
    case 0x01:
      return InputEcho(r);
    case 0x06:
      return DirectIo(r);
    case 0x07:
      return DirectIn(r);
    case 0x08:
      return InputNoEcho(r);
    case 0x0A:
      return BufferedInput(r);
    default:
      r.set_al(0);
      return;
  }
}

}  // namespace platform::dos
