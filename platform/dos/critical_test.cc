#include <vector>

#include "platform/dos/test_fixture.h"

namespace platform::dos::testing {
namespace {

struct Sample {
  uint8_t indos, crit;
};

// Creates `path`, runs `then`, writes `count` bytes from 9200:0 to it and closes it; the
// registers the write answered.
Regs WriteNewFile(Machine& m, std::string_view path, uint16_t count,
                  const std::function<void()>& then) {
  Regs r;
  m.mem().WriteString(FarPtr{0x9100, 0}, path);
  r.ax = 0x3C00;
  r.cx = 0;
  r.ds = 0x9100;
  r.dx = 0;
  m.Int(0x21, r);
  uint16_t h = r.ax;
  then();
  r.ax = 0x4000;
  r.bx = h;
  r.cx = count;
  r.ds = 0x9200;
  r.dx = 0;
  m.Int(0x21, r);
  Regs close;
  close.ax = 0x3E00;
  close.bx = h;
  m.Int(0x21, close);
  return r;
}

// An INT 24h handler that counts its calls and gives `answer`.
void AnswerInt24(Machine& m, ThunkArea& area, int& calls, uint8_t answer) {
  m.SetVector(0x24, m.AllocThunk(
                        area,
                        [&calls, answer](Regs& r) {
                          ++calls;
                          r.set_al(answer);
                        },
                        "int24"));
}

TEST_F(DosTest, TimerSeesInDosDuringALongReadAndTheFlagDuringInt24) {
  Touch("BIG.DAT", std::string(60000, 'b'));
  std::vector<Sample> samples;
  ThunkArea area{FarPtr{0x9000, 0}, 64, 0};
  m.SetVector(0x1C, m.AllocThunk(
                        area,
                        [&](Regs&) {
                          samples.push_back({dos.InDos(), dos.CriticalFlag()});
                        },
                        "sampler"));
  struct Seen {
    uint16_t ax = 0, di = 0, bp = 0, si = 0;
  } seen;
  m.SetVector(
      0x24,
      m.AllocThunk(
          area,
          [&](Regs& r) {
            seen = {r.ax, r.di, r.bp, r.si};
            m.Sti();
            m.Yield(120 * kMillisecond);  // a handler that takes its time: ticks land inside it
            r.set_al(3);
          },
          "int24"));
  Run("READER.EXE", [&](Process& p) -> uint16_t {
    Machine& mm = p.machine();
    uint16_t buf = static_cast<uint16_t>(p.image_segment() + 0x100);
    Regs r;
    r.ax = 0x3D00;
    r.ds = p.image_segment();
    r.dx = Put(FarPtr{p.image_segment(), 0}, "BIG.DAT").off;
    mm.Int(0x21, r);
    uint16_t h = r.ax;
    samples.clear();
    r.ax = 0x3F00;
    r.bx = h;
    r.cx = 60000;
    r.ds = buf;
    r.dx = 0;
    mm.Int(0x21, r);
    EXPECT_EQ(r.ax, 60000);
    EXPECT_EQ(mm.mem().Read8(FarPtr{buf, 59999}), 'b');
    EXPECT_GE(samples.size(), 2u);
    for (const Sample& s : samples) EXPECT_EQ(s.indos, 1);
    EXPECT_EQ(bios.disk_calls > 100, true);

    fs.InjectMediaError("C:\\BIG.DAT", MediaError{0x02, true, false, false, 1});
    samples.clear();
    r.ax = 0x4200;
    r.bx = h;
    r.cx = r.dx = 0;
    mm.Int(0x21, r);
    r.ax = 0x3F00;
    r.bx = h;
    r.cx = 4096;
    r.ds = buf;
    r.dx = 0;
    mm.Int(0x21, r);
    EXPECT_TRUE(r.cf());
    EXPECT_EQ(r.ax, 0x53);
    bool flagged = false;
    for (const Sample& s : samples) flagged |= s.crit == 1 && s.indos == 0;
    EXPECT_TRUE(flagged);
    EXPECT_EQ(dos.CriticalFlag(), 0);
    EXPECT_EQ(seen.ax >> 8 & 0x38, 0x38);  // fail, retry and ignore allowed
    EXPECT_EQ(seen.ax >> 8 & 0x81, 0x00);  // a disk, reading
    EXPECT_EQ(seen.ax & 0xFF, 2);          // C:
    EXPECT_EQ(seen.di, 0x02);
    EXPECT_EQ(mm.mem().Read16(FarPtr{seen.bp, uint16_t(seen.si + 4)}) & 0x8000, 0);  // block device
    r.ax = 0x5900;
    r.bx = 0;
    mm.Int(0x21, r);
    EXPECT_EQ(r.ax, 0x53);
    return 0;
  });
  EXPECT_EQ(bios.disk_reentries, 0);
}

TEST_F(DosTest, Int24AnswersRetryIgnoreAndFail) {
  Touch("M.DAT", std::string(1000, 'm'));
  struct Case {
    uint8_t answer;
    int strikes;
    bool carry;
    uint16_t ax;  // bytes read, or the error
    int handler_calls;
  };
  const Case cases[] = {
      {3, 1, true, 0x53, 1},   // fail
      {1, 2, false, 1000, 2},  // retry until the error is gone
      {0, 1, false, 1000, 1},  // ignore: the sector counts as read
  };
  for (const Case& c : cases) {
    int calls = 0;
    ThunkArea area{FarPtr{0x9000, 0}, 64, 0};
    AnswerInt24(m, area, calls, c.answer);
    fs.ClearMediaErrors();
    fs.InjectMediaError("C:\\M.DAT", MediaError{0x08, true, false, false, c.strikes});
    Regs r;
    r.ax = 0x3D00;
    r.ds = 0x9100;
    r.dx = Put(FarPtr{0x9100, 0}, "C:\\M.DAT").off;
    r = Int21(r);
    uint16_t h = r.ax;
    r.ax = 0x3F00;
    r.bx = h;
    r.cx = 2000;
    r.ds = 0x9200;
    r.dx = 0;
    r = Int21(r);
    EXPECT_EQ(r.cf(), c.carry) << int(c.answer);
    EXPECT_EQ(r.ax, c.ax) << int(c.answer);
    EXPECT_EQ(calls, c.handler_calls) << int(c.answer);
    r.ax = 0x3E00;
    r.bx = h;
    Int21(r);
  }
  // Abort ends the program, as a critical-error exit.
  fs.InjectMediaError("C:\\M.DAT", MediaError{0x02, false, false, true, 1});
  uint16_t word = Run("ABORTED.EXE", [&](Process& p) -> uint16_t {
    ThunkArea area{FarPtr{0x9000, 0x80}, 64, 0};
    DosSetVector(p.machine(), 0x24,
                 p.machine().AllocThunk(
                     area, [](Regs& x) { x.set_al(2); }, "abort"));
    Regs r;
    r.ax = 0x3D00;
    r.ds = 0x9100;
    r.dx = Put(FarPtr{0x9100, 0}, "C:\\M.DAT").off;
    p.machine().Int(0x21, r);
    EXPECT_TRUE(r.cf());
    EXPECT_TRUE(p.ended());
    return 0;
  });
  EXPECT_EQ(word, 0x0200);
}

// A write of several sectors: each sector has its own check and its own disk activity, so
// an error that strikes in the middle hits that sector alone.
TEST_F(DosTest, Int24DuringALongWriteHitsOneSector) {
  std::string data;
  for (char c : {'a', 'b', 'c'}) data += std::string(512, c);
  data += std::string(464, 'd');  // 2000 bytes: four sectors
  struct Case {
    uint8_t answer;
    std::string file;  // what the file holds afterwards
    int disk_calls;
  };
  const Case cases[] = {
      {0, data.substr(0, 1024) + std::string(512, '\0') + data.substr(1536), 3},  // ignore
      {1, data, 4},                                                             // retry
  };
  for (const Case& c : cases) {
    int calls = 0, disk = 0;
    ThunkArea area{FarPtr{0x9000, 0}, 64, 0};
    AnswerInt24(m, area, calls, c.answer);
    // The error is planted while the second sector is on its way: the third one meets it.
    m.SetVector(0x13, m.AllocThunk(
                          area,
                          [&](Regs&) {
                            if (++disk == 2)
                              fs.InjectMediaError("C:\\W.DAT",
                                                  MediaError{0x0A, false, true, false, 1});
                          },
                          "disk"));
    m.mem().Write(FarPtr{0x9200, 0}, std::span<const uint8_t>(
                                          reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    Regs r = WriteNewFile(m, "C:\\W.DAT", uint16_t(data.size()), [&] { disk = 0; });
    EXPECT_FALSE(r.cf()) << int(c.answer);
    EXPECT_EQ(r.ax, data.size()) << int(c.answer);
    EXPECT_EQ(calls, 1) << int(c.answer);
    EXPECT_EQ(disk, c.disk_calls) << int(c.answer);
    std::ifstream in(dir_ / "W.DAT", std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(got == c.file) << int(c.answer) << " " << got.size();
  }
}

TEST_F(DosTest, ALongWriteToAFullDiskStopsAtTheSectorWithoutRoom) {
  int disk = 0;
  ThunkArea area{FarPtr{0x9000, 0}, 64, 0};
  m.SetVector(0x13, m.AllocThunk(area, [&](Regs&) { ++disk; }, "disk"));
  Regs r = WriteNewFile(m, "C:\\F.DAT", 2000, [&] {
    fs.SetFreeBytes('C', 1000);
    disk = 0;
  });
  EXPECT_FALSE(r.cf());
  EXPECT_EQ(r.ax, 1000);
  EXPECT_EQ(disk, 2);  // the second sector is the last the disk sees
  EXPECT_EQ(std::filesystem::file_size(dir_ / "F.DAT"), 1000u);
}

TEST_F(DosTest, DefaultInt24FailsAndPrinterErrorsNameTheDevice) {
  Regs r;
  bios.printer_status = 0x30;  // out of paper
  uint16_t ah = 0, bp = 0, si = 0;
  ThunkArea area{FarPtr{0x9000, 0}, 64, 0};
  FarPtr dflt = m.Vector(0x24);
  m.SetVector(0x24, m.AllocThunk(
                        area,
                        [&](Regs& x) {
                          ah = x.ah();
                          bp = x.bp;
                          si = x.si;
                          m.Chain(dflt, x);  // DOS's own handler: Fail
                        },
                        "int24"));
  r.ax = 0x4000;
  r.bx = 4;  // standard printer
  r.cx = 3;
  r.ds = 0x9100;
  r.dx = Put(FarPtr{0x9100, 0}, "abc").off;
  r = Int21(r);
  EXPECT_TRUE(r.cf());
  EXPECT_EQ(r.ax, 0x53);
  EXPECT_EQ(ah & 0x81, 0x81);  // a character device, writing
  EXPECT_EQ(m.mem().ReadString(FarPtr{bp, uint16_t(si + 10)}, 8), "PRN     ");
  bios.printer_status = 0x90;
  r.ax = 0x4000;
  r.bx = 4;
  r.cx = 3;
  r.ds = 0x9100;
  r.dx = 0;
  r = Int21(r);
  EXPECT_FALSE(r.cf());
  EXPECT_EQ(bios.printer, "abc");
}

TEST_F(DosTest, CtrlCReachesInt23AndAnIretGoesOn) {
  int breaks = 0;
  uint16_t word = Run("BRK.EXE", [&](Process& p) -> uint16_t {
    Machine& mm = p.machine();
    DosSetVector(mm, 0x23,
                 mm.AllocThunk(
                     p.thunks(), [&](Regs&) { ++breaks; }, "int23"));
    Regs r;
    bios.keys = {0x2E03, 'a'};
    r.ax = 0x0100;
    mm.Int(0x21, r);
    EXPECT_EQ(r.al(), 'a');
    EXPECT_EQ(breaks, 1);
    // Ctrl-Break as the BIOS reports it: the flag, and a 0000h key that is not data.
    mm.mem().Write8(FarPtr{bda::kSegment, bda::kBreakFlag}, 0x80);
    bios.keys = {0x0000, 'b'};
    r.ax = 0x0800;
    mm.Int(0x21, r);
    EXPECT_EQ(r.al(), 'b');
    EXPECT_EQ(breaks, 2);
    // With break checking on, the BIOS break flag is taken at any call.
    r.ax = 0x3301;
    r.dx = 1;
    mm.Int(0x21, r);
    mm.mem().Write8(FarPtr{bda::kSegment, bda::kBreakFlag}, 0x80);
    r.ax = 0x3000;
    mm.Int(0x21, r);
    EXPECT_EQ(breaks, 3);
    EXPECT_EQ(mm.mem().Read8(FarPtr{bda::kSegment, bda::kBreakFlag}), 0);
    return 0;
  });
  EXPECT_EQ(word, 0);
  EXPECT_EQ(bios.screen, "^C\r\na^C\r\n^C\r\n");  // with the echo of 01h
  // DOS's own INT 23h ends the program, with kind 1.
  word = Run("ABORT.EXE", [&](Process& p) -> uint16_t {
    bios.keys = {0x2E03};
    Regs r;
    r.ax = 0x0800;
    p.machine().Int(0x21, r);
    EXPECT_TRUE(p.ended());
    return 4;
  });
  EXPECT_EQ(word, 0x0100);
}

}  // namespace
}  // namespace platform::dos::testing
