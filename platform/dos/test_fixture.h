// Test fixture of the DOS stand-in: a machine with a small fake BIOS (keys from a queue,
// ticks counted by INT 08h, a screen and a printer as strings), a drive C: in a fresh
// temporary folder, and helpers to run a native program under EXEC.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/filesystem.h"
#include "platform/machine/bda.h"
#include "platform/machine/machine.h"

namespace platform::dos::testing {

struct FakeBios {
  explicit FakeBios(Machine& m) : m(m) {
    Install(0x08, [this](Regs&) {
      Memory& mem = this->m.mem();
      uint32_t t = mem.Read32(FarPtr{bda::kSegment, bda::kTicks}) + 1;
      if (t >= bda::kTicksPerDay) {
        t = 0;
        mem.Write8(FarPtr{bda::kSegment, bda::kMidnight}, 1);
      }
      mem.Write32(FarPtr{bda::kSegment, bda::kTicks}, t);
      Regs r;
      this->m.Int(0x1C, r);
      this->m.Out8(0x20, 0x20);
    });
    Install(0x1C, [](Regs&) {});
    Install(0x16, [this](Regs& r) {
      if (r.ah() == 0x01 || r.ah() == 0x11) {
        if (keys.empty() && on_key_wait) on_key_wait();
        r.set_zf(keys.empty());
        if (!keys.empty()) r.ax = keys.front();
        return;
      }
      while (keys.empty()) {
        if (on_key_wait) on_key_wait();
        this->m.Sti();
        this->m.Halt(this->m.Now() + kMillisecond);
      }
      r.ax = keys.front();
      keys.pop_front();
    });
    Install(0x1A, [this](Regs& r) {
      Memory& mem = this->m.mem();
      if (r.ah() == 0x00) {
        uint32_t t = mem.Read32(FarPtr{bda::kSegment, bda::kTicks});
        r.cx = static_cast<uint16_t>(t >> 16);
        r.dx = static_cast<uint16_t>(t);
        r.set_al(mem.Read8(FarPtr{bda::kSegment, bda::kMidnight}));
        mem.Write8(FarPtr{bda::kSegment, bda::kMidnight}, 0);
      } else if (r.ah() == 0x01) {
        mem.Write32(FarPtr{bda::kSegment, bda::kTicks}, uint32_t{r.cx} << 16 | r.dx);
      } else {
        r.set_cf(true);  // no real-time clock
      }
    });
    Install(0x10, [this](Regs& r) {
      if (r.ah() == 0x0E) screen += static_cast<char>(r.al());
    });
    Install(0x13, [this](Regs&) {
      ++disk_calls;
      if (disk_busy) ++disk_reentries;
      disk_busy = true;
      this->m.Sti();
      this->m.Yield(kMillisecond);  // a sector's time
      disk_busy = false;
    });
    Install(0x17, [this](Regs& r) {
      if (r.ah() == 0x00 && printer_status == 0x90) printer += static_cast<char>(r.al());
      r.set_ah(printer_status);
    });
    Install(0x14, [](Regs& r) { r.set_ah(0x80); });  // no serial port answers
  }
  void Install(uint8_t vec, Handler h) {
    m.SetVector(vec, m.AllocThunk(area, std::move(h), "fake bios"));
  }
  void Type(std::string_view s) {
    for (char c : s) keys.push_back(static_cast<uint8_t>(c));
  }

  Machine& m;
  ThunkArea area{FarPtr{0xF000, 0x100}, 0x400, 0};
  std::deque<uint16_t> keys;
  std::function<void()> on_key_wait;
  std::string screen, printer;
  uint8_t printer_status = 0x90;
  int disk_calls = 0, disk_reentries = 0;
  bool disk_busy = false;
};

// 25h, as a program sets a vector.
inline void DosSetVector(Machine& m, uint8_t vec, FarPtr p) {
  Regs r;
  r.ax = static_cast<uint16_t>(0x2500 | vec);
  r.ds = p.seg;
  r.dx = p.off;
  m.Int(0x21, r);
}

class DosTest : public ::testing::Test {
 protected:
  DosTest() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dos_test_XXXXXX").string();
    const char* made = mkdtemp(tmpl.data());
    if (!made) std::abort();  // never fall back to a folder the clean-up would remove
    dir_ = made;
    fs.MapDrive('C', dir_);
    dos_ptr = &dos;
  }
  ~DosTest() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A file on C: (host names in upper case, as DOS sees them).
  void Touch(const std::string& name, const std::string& content = "x") {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  // Registers `main` under `name`, plants the file and runs it; the 4Dh word.
  uint16_t Run(const std::string& name, std::function<uint16_t(Process&)> main,
               const std::string& tail = "", uint16_t paras = 0x100) {
    dos.RegisterProgram({name, paras, std::move(main)});
    Touch(name);
    uint16_t word = 0xFFFF;
    EXPECT_EQ(dos.Exec("C:\\" + name, tail, word), kOk);
    return word;
  }
  Regs Int21(Regs r) {
    m.Int(0x21, r);
    return r;
  }
  FarPtr Put(FarPtr at, std::string_view s) {
    m.mem().WriteString(at, s);
    return at;
  }

  Scheduler sched;
  Machine m{sched.Add("pc")};
  std::filesystem::path dir_;
  Dos* dos_ptr = nullptr;
  FileSystem fs{[this] { return dos_ptr ? dos_ptr->PackedDateTime() : 0u; }};
  FakeBios bios{m};
  Dos dos{m, fs};
};

}  // namespace platform::dos::testing
