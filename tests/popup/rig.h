// Test support for HOTSEND on a simulated PC: a drive C: with QSERVE, FAX.CFG and the
// programs; a test application behind the call gate; a foreground program that plants the
// state a pop-up must keep and compares a whole machine snapshot before and after its key
// wait; and a hot-key script.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "manager/install.h"
#include "manager/test_fixture.h"
#include "platform/console/headless.h"
#include "popup/hotsend.h"
#include "records/fax_config.h"

namespace popup::testing {

namespace fs = std::filesystem;
using platform::dos::Process;

// What the test application saw, call by call.
struct Calls {
  std::vector<int16_t> codes;
  std::vector<uint16_t> counts;  // its persistent counter, as it found it in its data
  std::vector<uint8_t> modes;    // the video mode it ran in
  std::vector<uint32_t> ticks;   // the BIOS tick count when it was called
  uint16_t result = 0;           // what PopupMain answers
  std::function<void(platform::Machine&)> during;  // runs inside each pop-up
};

inline Application TestApplication(Calls* calls) {
  Application app;
  app.main = [calls](AppContext& c, int16_t code, FarPtr, uint16_t, FarPtr) -> uint16_t {
    uint16_t n = static_cast<uint16_t>(c.m.mem().Read16(FarPtr{c.data_segment, 0}) + 1);
    c.m.mem().Write16(FarPtr{c.data_segment, 0}, n);
    calls->modes.push_back(c.m.mem().Read8(FarPtr{0x40, 0x49}));
    calls->ticks.push_back(c.m.mem().Read32(FarPtr{0x40, 0x6C}));
    // Draws a box on the text screen the kernel switched to.
    uint16_t screen = calls->modes.back() == 7 ? 0xB000 : 0xB800;
    for (uint16_t i = 0; i < 80 * 3; ++i) c.m.mem().Write16(FarPtr{screen, uint16_t(i * 2)}, 0x1FDB);
    calls->codes.push_back(code);
    calls->counts.push_back(n);
    if (calls->during) calls->during(c.m);
    return calls->result;
  };
  return app;
}

// Everything a foreground program can see of the machine that a pop-up must give back.
struct Snapshot {
  std::array<uint32_t, 256> vectors{};
  std::vector<uint8_t> bda_video;  // 0040:0049-0066 and 0084-008A
  uint16_t keys_pending = 0;
  uint8_t shift = 0, shift2 = 0;
  std::vector<uint8_t> video_memory;  // A000h-BFFFh as the processor sees it
  std::vector<uint8_t> planes;        // the four EGA/VGA planes
  std::array<uint8_t, 17> palette{};
  uint16_t psp = 0;
  std::vector<uint8_t> psp_bytes;
  platform::FarPtr dta;
  uint16_t ext_ax = 0, ext_bx = 0, ext_cx = 0;
  uint8_t ctrl_break = 0, verify = 0, pic_mask = 0;
  uint8_t cursor_row = 0, cursor_col = 0;
};

inline Snapshot TakeSnapshot(platform::Machine& m, platform::Bios& bios) {
  Snapshot s;
  platform::Regs e;  // first: every later call may leave its own error
  e.ax = 0x5900;
  m.Int(0x21, e);
  s.ext_ax = e.ax;
  s.ext_bx = e.bx;
  s.ext_cx = e.cx;
  for (int n = 0; n < 256; ++n) s.vectors[n] = m.Vector(static_cast<uint8_t>(n)).Packed();
  for (uint16_t o = 0x49; o <= 0x66; ++o) s.bda_video.push_back(m.mem().Read8(FarPtr{0x40, o}));
  for (uint16_t o = 0x84; o <= 0x8A; ++o) s.bda_video.push_back(m.mem().Read8(FarPtr{0x40, o}));
  uint16_t head = m.mem().Read16(FarPtr{0x40, 0x1A}), tail = m.mem().Read16(FarPtr{0x40, 0x1C});
  s.keys_pending = static_cast<uint16_t>(((tail - head) & 0x1F) / 2);
  s.shift = m.mem().Read8(FarPtr{0x40, 0x17});
  s.shift2 = m.mem().Read8(FarPtr{0x40, 0x18});
  s.video_memory.resize(0x20000);
  m.mem().Read(0xA0000, s.video_memory);
  if (bios.video().IsEgaOrBetter())
    for (int p = 0; p < 4; ++p)
      for (uint32_t o = 0; o < 0x10000; ++o) s.planes.push_back(bios.video().plane_byte(p, uint16_t(o)));
  s.palette = bios.video().palette();
  platform::Regs r;
  r.ax = 0x6200;
  m.Int(0x21, r);
  s.psp = r.bx;
  s.psp_bytes.resize(256);
  m.mem().Read(FarPtr{s.psp, 0}, s.psp_bytes);
  r = {};
  r.ax = 0x2F00;
  m.Int(0x21, r);
  s.dta = FarPtr{r.es, r.bx};
  r = {};
  r.ax = 0x3300;
  m.Int(0x21, r);
  s.ctrl_break = r.dl();
  r = {};
  r.ax = 0x5400;
  m.Int(0x21, r);
  s.verify = r.al();
  s.pic_mask = m.In8(0x21);
  r = {};
  r.ax = 0x0300;
  m.Int(0x10, r);
  s.cursor_row = r.dh();
  s.cursor_col = r.dl();
  return s;
}

// The names of what differs, with the first differing index for the big ones.
inline std::vector<std::string> Diff(const Snapshot& a, const Snapshot& b) {
  std::vector<std::string> d;
  auto first = [](const auto& x, const auto& y) {
    for (size_t i = 0; i < x.size() && i < y.size(); ++i)
      if (x[i] != y[i]) return std::to_string(i);
    return std::string("size");
  };
  if (a.vectors != b.vectors) d.push_back("vector " + first(a.vectors, b.vectors));
  if (a.bda_video != b.bda_video) d.push_back("video BIOS data " + first(a.bda_video, b.bda_video));
  if (a.keys_pending != b.keys_pending) d.push_back("keyboard buffer");
  if (a.shift != b.shift || a.shift2 != b.shift2) d.push_back("shift state");
  if (a.video_memory != b.video_memory) d.push_back("video memory " + first(a.video_memory, b.video_memory));
  if (a.planes != b.planes) d.push_back("planes " + first(a.planes, b.planes));
  if (a.palette != b.palette) d.push_back("palette");
  if (a.psp != b.psp) d.push_back("current PSP");
  if (a.psp_bytes != b.psp_bytes) d.push_back("PSP byte " + first(a.psp_bytes, b.psp_bytes));
  if (a.dta != b.dta) d.push_back("DTA");
  if (a.ext_ax != b.ext_ax || a.ext_bx != b.ext_bx || a.ext_cx != b.ext_cx) d.push_back("extended error");
  if (a.ctrl_break != b.ctrl_break) d.push_back("Ctrl-Break");
  if (a.verify != b.verify) d.push_back("verify");
  if (a.pic_mask != b.pic_mask) d.push_back("PIC mask");
  if (a.cursor_row != b.cursor_row || a.cursor_col != b.cursor_col) d.push_back("cursor");
  return d;
}

// The foreground program: fills its memory with a pattern, runs `setup` (a screen), hooks
// INT 08h with a counting thunk, sets its DTA, leaves an extended error, turns Ctrl-Break and
// verify on, masks IRQ 4, then waits for keys until Esc. Records the snapshots around the
// wait, the registers the wait kept, and whether its memory was kept.
struct Foreground {
  std::function<void(Process&)> setup;
  // The wait; the default reads keys with INT 16h 00h until Esc.
  std::function<void(Process&)> wait;
  // Runs after the wait, before the second snapshot.
  std::function<void(Process&)> after_wait;
  Snapshot before, after;
  bool memory_kept = false, registers_kept = false;
  int keys = 0;
  uint32_t ticks_seen = 0;
  bool ran = false;
};

inline uint8_t Pattern(uint32_t a) { return static_cast<uint8_t>(a * 7 + (a >> 9)); }

inline uint16_t ForegroundMain(Process& p, platform::Bios& bios, Foreground* f) {
  platform::Machine& m = p.machine();
  f->ran = true;
  uint32_t start = uint32_t(p.image_segment() + 0x40) << 4;
  uint32_t end = uint32_t(m.mem().Read16(FarPtr{p.psp(), 2})) << 4;
  for (uint32_t a = start; a < end; ++a) m.mem().Write8(a, Pattern(a));
  if (f->setup) f->setup(p);
  platform::ThunkArea area{FarPtr{p.image_segment(), 0}, 0x100, 0};
  FarPtr old08 = m.Vector(0x08);
  m.SetVector(0x08, m.AllocThunk(area, [&m, f, old08](Regs& r) {
    ++f->ticks_seen;
    m.Chain(old08, r);
  }, "foreground timer"));
  Regs d;
  d.ax = 0x1A00;
  d.ds = p.image_segment();
  d.dx = 0x200;
  m.Int(0x21, d);
  Regs b;
  b.ax = 0x3301;
  b.dx = 1;
  m.Int(0x21, b);
  b = {};
  b.ax = 0x2E01;
  m.Int(0x21, b);
  m.Out8(0x21, static_cast<uint8_t>(m.In8(0x21) | 0x10));
  Regs fail;  // a failing open leaves "file not found"
  fail.ax = 0x3D00;
  fail.ds = p.image_segment();
  fail.dx = 0x300;
  m.mem().WriteString(FarPtr{p.image_segment(), 0x300}, "C:\\NOSUCH.FIL");
  m.Int(0x21, fail);
  f->before = TakeSnapshot(m, bios);
  if (f->wait) {
    f->wait(p);
  } else {
    f->registers_kept = true;
    for (;;) {
      Regs k;
      k.ax = 0x0000;
      k.bx = 0x1234, k.cx = 0x5678, k.dx = 0x9ABC, k.si = 0x1111, k.di = 0x2222, k.bp = 0x3333;
      k.ds = p.image_segment(), k.es = 0x4444;
      m.Int(0x16, k);
      f->registers_kept = f->registers_kept && k.bx == 0x1234 && k.cx == 0x5678 && k.dx == 0x9ABC &&
                          k.si == 0x1111 && k.di == 0x2222 && k.bp == 0x3333 &&
                          k.ds == p.image_segment() && k.es == 0x4444;
      if (k.al() == 0x1B) break;
      ++f->keys;
    }
  }
  if (f->after_wait) f->after_wait(p);
  f->after = TakeSnapshot(m, bios);
  bool kept = true;
  for (uint32_t a = start; a < end && kept; ++a) kept = m.mem().Read8(a) == Pattern(a);
  f->memory_kept = kept;
  m.SetVector(0x08, old08);
  m.Out8(0x21, static_cast<uint8_t>(m.In8(0x21) & ~0x10));
  return 0;
}

// Prints `text` to LPT1 through the BIOS, as a program without DOS printing does.
inline void BiosPrint(platform::Machine& m, const std::string& text) {
  for (char ch : text) {
    Regs r;
    r.ax = static_cast<uint8_t>(ch);
    m.Int(0x17, r);
  }
}

// A program that prints `text` through the BIOS and ends.
inline platform::dos::ProgramInfo BiosPrintProgram(std::string name, std::string text) {
  return {std::move(name), 0x40, [text](Process& p) -> uint16_t {
            BiosPrint(p.machine(), text);
            return 0;
          }};
}

inline std::string FaxConfigBytes(std::function<void(records::FaxConfig&)> tweak = nullptr) {
  records::FaxConfig cfg = records::DefaultFaxConfig();
  cfg.VersionText.Assign("1.41");
  if (tweak) tweak(cfg);
  auto b = records::SerializeRecord(cfg);
  return std::string(b.begin(), b.end());
}

struct HotsendRig : manager::testing::Rig {
  Calls calls;
  Foreground fg;
  explicit HotsendRig(std::function<void(platform::PcConfig&)> tweak = nullptr) : Rig(tweak) {
    Write("FAX\\HOTSEND.EXE", "MZ");
    Write("FG.EXE", "MZ");
    Write("LETTER.TXT", manager::testing::TextLines(40));
    Write("FAX\\FAX.CFG", FaxConfigBytes());
    pc->RegisterProgram(manager::QserveProgram(nullptr, nullptr));  // the stub board
    pc->RegisterProgram(HotsendProgram(TestApplication(&calls)));
    pc->RegisterProgram({"FG.EXE", 0x40, [this](Process& p) { return ForegroundMain(p, pc->bios(), &fg); }});
  }
  // QSERVE (unless `qserve` is off) and HOTSEND with `args`; the exit code of HOTSEND.
  int Install(const std::string& args = "/LPT1", bool qserve = true) {
    if (qserve) {
      EXPECT_EQ(pc->Run("C:\\FAX\\QSERVE"), 0);
    }
    return pc->Run("C:\\FAX\\HOTSEND " + args);
  }
  // What the last command printed, from `mark` (a console_output() size) on.
  std::string OutputSince(size_t mark) const { return pc->console_output().substr(mark); }
  std::vector<std::string> Faults() const {
    std::vector<std::string> out;
    for (const auto& f : pc->machine().faults()) out.push_back(f.what);
    return out;
  }
};

// Idle points as the DOS prompt gives them, for `ms` of virtual time.
inline void IdleFor(platform::Pc& pc, int ms) {
  platform::Machine& m = pc.machine();
  pc.RunInScheduler([&] {
    platform::VirtualTime end = m.Now() + ms * platform::kMillisecond;
    while (m.Now() < end) {
      m.Sti();
      m.Yield(10 * platform::kMillisecond);
      Regs idle;
      m.Int(0x28, idle);
    }
    return 0;
  });
}
inline void IdleFor(HotsendRig& rig, int ms) { IdleFor(*rig.pc, ms); }

// Polls the keyboard with INT 16h 01h until a pop-up has run or `ms` pass.
inline void Poll(platform::Machine& m, Calls& calls, int ms) {
  size_t n = calls.codes.size();
  platform::VirtualTime end = m.Now() + ms * platform::kMillisecond;
  while (m.Now() < end && calls.codes.size() == n) {
    Regs r;
    r.ax = 0x0100;
    m.Int(0x16, r);
  }
}

// The memory blocks from the first one on: owner and size of each.
inline std::vector<std::pair<uint16_t, uint16_t>> McbChain(platform::Machine& m) {
  Regs r;
  r.ax = 0x5200;
  m.Int(0x21, r);
  uint16_t seg = m.mem().Read16(FarPtr{r.es, uint16_t(r.bx - 2)});
  std::vector<std::pair<uint16_t, uint16_t>> out;
  for (int n = 0; n < 1000; ++n) {
    uint8_t kind = m.mem().Read8(FarPtr{seg, 0});
    uint16_t owner = m.mem().Read16(FarPtr{seg, 1}), size = m.mem().Read16(FarPtr{seg, 3});
    out.emplace_back(owner, size);
    if (kind != 'M') break;
    seg = static_cast<uint16_t>(seg + size + 1);
  }
  return out;
}

// XMS free memory in KB, through the driver's entry.
inline uint16_t XmsFreeKb(platform::Machine& m) {
  Regs e;
  e.ax = 0x4310;
  m.Int(0x2F, e);
  Regs q;
  q.ax = 0x0800;
  m.FarCall(FarPtr{e.es, e.bx}, q);
  return q.dx;
}

// The state word of the kernel with `instance`, through the private interface.
inline uint16_t KernelState(platform::Machine& m, uint16_t instance = 0) {
  Regs r;
  r.ax = 0x5453;
  r.bx = 0x14;
  r.cx = instance;
  m.Int(0x2F, r);
  return r.bx;
}

// Presses Alt+S whenever the foreground waits and the last pop-up has been served, `n` times,
// then Esc; never while a pop-up still runs (keys then go to the foreground). A press that brings no pop-up within `patience` of virtual time counts as served.
struct HotKeyScript {
  platform::console::HeadlessConsole& con;
  platform::Machine& m;
  Calls& calls;
  size_t n;
  size_t pressed = 0;
  uint16_t instance = 0;
  platform::VirtualTime patience = 3 * platform::kSecond;
  platform::VirtualTime pressed_at = 0;
  void Step() {
    bool waiting = calls.codes.size() < pressed || (KernelState(m, instance) & KS_POPPED_UP);
    if (waiting && m.Now() - pressed_at < patience)
      return con.WhenIdle([this] { Step(); });
    if (pressed == n) {
      con.Press("Esc");
      return;
    }
    ++pressed;
    pressed_at = m.Now();
    con.Press("Alt+S");
    con.WhenIdle([this] { Step(); });
  }
};

}  // namespace popup::testing
