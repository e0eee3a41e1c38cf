/*
 * Exercises INT 21h as a program would: registers are loaded, the call is issued through the
 * fixture, and the returned registers, guest memory and recorded faults are checked. Strings,
 * buffers and records are placed by hand at offsets in one segment, and some offsets are reused
 * within a test, so the order of writes and calls matters. Many tests carry one Regs from call to
 * call, so a register that a call changed must be loaded again before it is relied on. Handlers
 * planted on interrupt vectors play resident programs, and the key-wait hook plays the typist.
 */
#include "platform/dos/test_fixture.h"

namespace platform::dos::testing {
namespace {

constexpr uint16_t kBuf = 0x9000;

// Each case starts from fresh registers, so none depends on the answer before it. Bad arguments
// must come back as DOS errors and leave the machine's fault list empty.
TEST_F(DosTest, BadInputsFailCleanly) {
  Touch("OK.DAT", "data");
  Touch("NOTPROG.EXE");
  // 300 bytes is well past the 128 that ReadPath will scan, so it ends without finding a NUL.
  m.mem().Fill(FarPtr{kBuf, 0x800}.Linear(), 'A', 300);  // a path with no NUL in reach
  Put(FarPtr{kBuf, 0}, "C:\\OK.DAT");
  Put(FarPtr{kBuf, 0x40}, "C:\\NOTPROG.EXE");
  Put(FarPtr{kBuf, 0x60}, "C:\\MISSING.EXE");
  Put(FarPtr{kBuf, 0x80}, "C:\\NO\\SUCH\\X.DAT");
  m.mem().Write16(FarPtr{kBuf, 0x100}, 0);  // an EXEC block with no tail
  struct Case {
    const char* what;
    uint16_t ax, bx, cx, dx, ds;
    bool carry;
    uint16_t result;  // AX with carry, AL without
  };
  const Case cases[] = {
      {"unknown new function", 0xF000, 0, 0, 0, 0, true, kErrInvalidFunction},
      {"unknown old function", 0x1800, 0, 0, 0, 0, false, 0x00},
      {"file control block call", 0x0F00, 0, 0, 0, 0, false, 0xFF},
      {"close of a closed handle", 0x3E00, 19, 0, 0, 0, true, kErrInvalidHandle},
      {"handle beyond the table", 0x3F00, 200, 10, 0, kBuf, true, kErrInvalidHandle},
      {"read past the address space", 0x3F00, 0, 0x200, 0xFFF0, 0xFFFF, true, kErrAccessDenied},
      {"write past the address space", 0x4000, 1, 0x200, 0xFFF0, 0xFFFF, true, kErrAccessDenied},
      {"path without its NUL", 0x3D00, 0, 0, 0x800, kBuf, true, kErrPathNotFound},
      {"open access code 3", 0x3D03, 0, 0, 0, kBuf, true, kErrInvalidAccess},
      {"missing directory", 0x3D00, 0, 0, 0x80, kBuf, true, kErrPathNotFound},
      {"seek method 3", 0x4203, 0, 0, 0, 0, true, kErrInvalidFunction},
      {"file time subfunction 9", 0x5709, 0, 0, 0, 0, true, kErrInvalidFunction},
      {"IOCTL subfunction 20h", 0x4420, 0, 0, 0, 0, true, kErrInvalidFunction},
      {"IOCTL read on a file handle", 0x4402, 0, 0, 0, 0, false, 0},  // handle 0 is CON: see below
      {"EXEC of a missing file", 0x4B00, 0x100, 0, 0x60, kBuf, true, kErrFileNotFound},
      {"EXEC of an unknown program", 0x4B00, 0x100, 0, 0x40, kBuf, true, kErrBadFormat},
      {"EXEC subfunction 5", 0x4B05, 0x100, 0, 0x40, kBuf, true, kErrInvalidFunction},
      {"free of the IVT", 0x4900, 0, 0, 0, 0, true, kErrBadMemoryBlock},
      {"strategy 7", 0x5801, 7, 0, 0, 0, true, kErrInvalidFunction},
      {"current directory of drive Q", 0x4711, 0, 0, 0x11, kBuf, true, kErrInvalidDrive},
      {"country 44", 0x382C, 0, 0, 0, kBuf, true, kErrFileNotFound},
      {"extended country 7", 0x6507, 0xFFFF, 40, 0xFFFF, kBuf, true, kErrInvalidFunction},
      {"set extended error 5Dh 01h", 0x5D01, 0, 0, 0, 0, true, kErrInvalidFunction},
  };
  for (const Case& c : cases) {
    Regs r;
    r.ax = c.ax;
    r.bx = c.bx;
    r.cx = c.cx;
    r.dx = c.dx;
    r.ds = c.ds;
    // ES and SI are the same for every case, which is why the table has no columns for them.
    r.es = kBuf;
    r.si = 0x200;
    r = Int21(r);
    // Handle 0 is the console here, so this case only shows that the call returns; the refusal is
    // tested on a disk file below.
    if (std::string(c.what).starts_with("IOCTL read")) continue;
    EXPECT_EQ(r.cf(), c.carry) << c.what;
    EXPECT_EQ(c.carry ? r.ax : r.al(), c.result) << c.what;
  }
  // An IOCTL read on a disk file is refused; the handle table is unchanged.
  Regs r;
  r.ax = 0x3D00;
  r.ds = kBuf;
  r.dx = 0;
  r = Int21(r);
  uint16_t h = r.ax;
  r.ax = 0x4402;
  r.bx = h;
  r.cx = 4;
  r = Int21(r);
  EXPECT_TRUE(r.cf());
  EXPECT_EQ(r.ax, kErrInvalidFunction);
  // 36h answers FFFFh for a drive that is not there.
  r.ax = 0x3600;
  // DL counts drives from 1 for A, so 17 is Q.
  r.dx = 17;
  EXPECT_EQ(Int21(r).ax, 0xFFFF);
  EXPECT_TRUE(m.faults().empty());
}

// The handles made by 45h and 46h share one open file and one position, which must outlive the
// closing of the first handle.
TEST_F(DosTest, HandlesDuplicateAndStayWithTheirFile) {
  // 5Ah writes the new name straight after the final backslash, so the bytes behind this string
  // must be free.
  Put(FarPtr{kBuf, 0}, "C:\\TEMP\\");
  std::filesystem::create_directory(dir_ / "TEMP");
  Regs r;
  r.ax = 0x5A00;  // a unique name, appended to the directory
  r.cx = 0;
  r.ds = kBuf;
  r.dx = 0;
  r = Int21(r);
  ASSERT_FALSE(r.cf());
  uint16_t h = r.ax;
  std::string path = m.mem().ReadString(FarPtr{kBuf, 0}, 80);
  EXPECT_TRUE(path.starts_with("C:\\TEMP\\")) << path;
  // The directory alone is 8 characters, so anything longer proves that a name was appended.
  EXPECT_GT(path.size(), 8u);
  r.ax = 0x4000;
  r.bx = h;
  r.cx = 5;
  r.dx = Put(FarPtr{kBuf, 0x100}, "hello").off;
  r = Int21(r);
  EXPECT_EQ(r.ax, 5);
  r.ax = 0x4500;
  r.bx = h;
  r = Int21(r);
  uint16_t dup = r.ax;
  r.ax = 0x4600;  // standard output now writes to the file too
  r.bx = h;
  r.cx = 1;
  r = Int21(r);
  EXPECT_FALSE(r.cf());
  r.ax = 0x0900;
  // The dollar sign ends the string for 09h and is not written, so this adds 6 characters.
  r.dx = Put(FarPtr{kBuf, 0x100}, " world$").off;
  Int21(r);
  r.ax = 0x3E00;
  r.bx = h;
  Int21(r);
  r.ax = 0x4200;  // the duplicate keeps the file and its position
  r.bx = dup;
  r.cx = r.dx = 0;
  r = Int21(r);
  r.ax = 0x3F00;
  r.bx = dup;
  r.cx = 64;
  r.dx = 0x200;
  r = Int21(r);
  // 5 bytes through the first handle and 6 through standard output make 11, a short count for the
  // 64 asked. The second text follows the first only because the position is shared.
  EXPECT_EQ(r.ax, 11);
  EXPECT_EQ(m.mem().ReadString(FarPtr{kBuf, 0x200}, 11, nullptr), "hello world");
  // 6Ch: create when missing (2), fail when it exists and the action says so, open (1).
  struct Step {
    uint16_t action;
    bool carry;
    uint16_t cx;
  };
  // The order matters: the first step creates the file that the others find. The low digit of the
  // action covers an existing file (0 fail, 1 open, 2 truncate) and the high digit a missing one
  // (1 create). CX reports 1 opened, 2 created or 3 replaced.
  for (Step s :
       {Step{0x10, false, 2}, Step{0x10, true, 0}, Step{0x01, false, 1}, Step{0x02, false, 3}}) {
    r.ax = 0x6C00;
    r.bx = 0x0002;
    r.cx = 0;
    r.dx = s.action;
    r.ds = kBuf;
    r.si = Put(FarPtr{kBuf, 0x300}, "C:\\EXT.DAT").off;
    r = Int21(r);
    EXPECT_EQ(r.cf(), s.carry) << s.action;
    if (!r.cf()) {
      EXPECT_EQ(r.cx, s.cx);
      // Closes through separate registers, so that no step leaves its handle open.
      Regs c;
      c.ax = 0x3E00;
      c.bx = r.ax;
      Int21(c);
    }
  }
}

TEST_F(DosTest, FindFirstFillsTheDtaRecord) {
  Touch("ALPHA.TXT", "12345");
  Touch("BETA.TXT", "1");
  Regs r;
  // The transfer area must be set before 4Eh, which writes its record there; 4Fh then continues
  // from that record and takes no path.
  r.ax = 0x1A00;
  r.ds = kBuf;
  r.dx = 0x400;
  Int21(r);
  r.ax = 0x4E00;
  r.cx = 0;
  r.dx = Put(FarPtr{kBuf, 0}, "C:\\*.TXT").off;
  r = Int21(r);
  ASSERT_FALSE(r.cf());
  FarPtr dta{kBuf, 0x400};
  // In the record the file size is a dword at offset 26 and the name, with its NUL, takes 13 bytes
  // at offset 30.
  EXPECT_EQ(m.mem().ReadString(dta + 30, 13), "ALPHA.TXT");
  EXPECT_EQ(m.mem().Read32(dta + 26), 5u);
  r.ax = 0x4F00;
  r = Int21(r);
  EXPECT_EQ(m.mem().ReadString(dta + 30, 13), "BETA.TXT");
  r.ax = 0x4F00;
  r = Int21(r);
  EXPECT_TRUE(r.cf());
  EXPECT_EQ(r.ax, kErrNoMoreFiles);
  // 2Fh must return in ES:BX the address that 1Ah was given.
  r.ax = 0x2F00;
  r = Int21(r);
  EXPECT_EQ(r.es, kBuf);
  EXPECT_EQ(r.bx, 0x400);
}

// While 0Ah waits for a key, DOS calls INT 28h, and a file call made from there must work without
// being recorded as re-entry.
TEST_F(DosTest, ConsoleLineInputEditsAndIdlesWithInt28) {
  Touch("NESTED.DAT");
  int idles = 0, nested_ok = 0;
  ThunkArea area{FarPtr{0x8000, 0}, 64, 0};
  m.SetVector(0x28,
              m.AllocThunk(
                  area,
                  [&](Regs&) {
                    ++idles;
                    if (idles == 3) {  // a file call from inside INT 28h, as resident programs make
                      Regs q;
                      // The nested call has registers of its own, so the interrupted one keeps its
                      // values.
                      q.ax = 0x4300;
                      q.ds = kBuf;
                      q.dx = Put(FarPtr{kBuf, 0x600}, "C:\\NESTED.DAT").off;
                      m.Int(0x21, q);
                      nested_ok += q.cf() ? 0 : 1;
                    }
                  },
                  "idle"));
  int polls = 0;
  bios.on_key_wait = [&] {
    // Typing starts only at the tenth poll, so that the idle interrupt has run at least three
    // times by then.
    if (++polls == 10) bios.Type("abx\bc\r");
  };
  FarPtr buf{kBuf, 0};
  m.mem().Write8(buf, 4);  // room for 3 characters and the CR
  Regs r;
  r.ax = 0x0A00;
  r.ds = kBuf;
  r.dx = 0;
  Int21(r);
  // "abx" fills the three places, the backspace frees one and "c" takes it. The count is 3 without
  // the CR, which is stored behind the text at offset 5.
  EXPECT_EQ(m.mem().Read8(buf + 1), 3);
  EXPECT_EQ(m.mem().ReadString(buf + 2, 3, nullptr), "abc");
  EXPECT_EQ(m.mem().Read8(buf + 5), 0x0D);
  // A backspace is echoed as backspace, space, backspace to wipe the character, and the final CR
  // without a line feed.
  EXPECT_EQ(bios.screen, "abx\b \bc\r");
  EXPECT_GE(idles, 3);
  EXPECT_EQ(nested_ok, 1);
  // The message is evaluated only when the check fails, so the first fault is not read from an
  // empty list.
  EXPECT_TRUE(m.faults().empty()) << m.faults()[0].what;
  // Reading CON through a handle gives the cooked line with CR LF.
  bios.Type("hi\r");
  r.ax = 0x3F00;
  r.bx = 0;
  r.cx = 80;
  r.dx = 0x100;
  r = Int21(r);
  // Two letters plus CR and LF make 4, although only CR was typed.
  EXPECT_EQ(r.ax, 4);
  EXPECT_EQ(m.mem().ReadString(FarPtr{kBuf, 0x100}, 4, nullptr), "hi\r\n");
  // An extended key comes as 0, then its scan code.
  bios.keys = {0x3B00};
  r.ax = 0x0700;
  EXPECT_EQ(Int21(r).al(), 0);
  r.ax = 0x0700;
  // The second call must deliver the held scan code and not wait for another key.
  EXPECT_EQ(Int21(r).al(), 0x3B);
  r.ax = 0x0600;
  // DL=FFh asks 06h for input; with nothing waiting it returns at once with the zero flag set.
  r.dx = 0xFF;
  r = Int21(r);
  EXPECT_TRUE(r.zf());
}

// 08h is waiting with InDOS raised when a timer handler calls DOS. That is not the idle interrupt,
// so the call must be recorded.
TEST_F(DosTest, ReEntryOutsideTheIdleCallIsRecorded) {
  ThunkArea area{FarPtr{0x8000, 0}, 64, 0};
  bool once = false;
  m.SetVector(0x1C, m.AllocThunk(
                        area,
                        [&](Regs&) {
                          if (once) return;
                          // Set before the nested call, so that a further tick arriving during it
                          // does not call DOS again.
                          once = true;
                          Regs q;
                          q.ax = 0x3000;
                          m.Int(0x21, q);  // from the timer while DOS is busy
                        },
                        "bad tsr"));
  int polls = 0;
  bios.on_key_wait = [&] {
    // The long wait gives a timer tick time to arrive before the key ends the call.
    if (++polls == 200) bios.Type("k");
  };
  Regs r;
  r.ax = 0x0800;
  Int21(r);
  ASSERT_FALSE(m.faults().empty());
  EXPECT_NE(m.faults()[0].what.find("re-entered"), std::string::npos);
}

TEST_F(DosTest, DateAndTimeFollowTheTicksAcrossMidnight) {
  // 86399 is the last second of the day, 23:59:59, so two seconds later both the day and the year
  // have changed.
  ASSERT_TRUE(dos.SetBootDateTime(1993, 12, 31, 86399));
  Regs r;
  r.ax = 0x2C00;
  r = Int21(r);
  EXPECT_EQ(r.ch(), 23);
  EXPECT_EQ(r.cl(), 59);
  // The time is derived from ticks of about 55 ms, so rounding may show 58 for 59.
  EXPECT_GE(r.dh(), 58);
  // The timer interrupt must be able to get through while the loop lets time pass.
  m.Sti();
  while (m.Now() < 2 * kSecond) m.Yield(kMillisecond);
  r.ax = 0x2A00;
  r = Int21(r);
  EXPECT_EQ(r.cx, 1994);
  EXPECT_EQ(r.dh(), 1);
  EXPECT_EQ(r.dl(), 1);
  EXPECT_EQ(r.al(), 6);  // a Saturday
  r.ax = 0x2C00;
  r = Int21(r);
  EXPECT_EQ(r.ch(), 0);
  EXPECT_EQ(r.cl(), 0);
  // 2Dh sets the BIOS count; 2Bh refuses a day that does not exist.
  r.ax = 0x2D00;
  r.cx = 0x0C1E;  // 12:30
  r.dx = 0;
  EXPECT_EQ(Int21(r).al(), 0);
  uint32_t ticks = m.mem().Read32(FarPtr{bda::kSegment, bda::kTicks});
  // 12:30 is 45000 seconds, at 18.2065 ticks each about 819292.
  EXPECT_NEAR(ticks, 45000 * 18.2065, 2);
  r.ax = 0x2B00;
  r.cx = 1993;
  r.dx = 0x021D;  // 29 February 1993
  EXPECT_EQ(Int21(r).al(), 0xFF);
  uint32_t packed = dos.PackedDateTime();
  // The date packs as year - 1980, month and day: 14 * 512 + 1 * 32 + 1 = 7201. It is still 1
  // January 1994, so the refused date changed nothing.
  EXPECT_EQ(packed >> 16, (1994u - 1980) << 9 | 1 << 5 | 1);
  EXPECT_EQ((packed & 0xFFFF) >> 11, 12u);
}

TEST_F(DosTest, CountryTablesAndVersion) {
  Regs r;
  r.ax = 0x3800;
  r.ds = kBuf;
  r.dx = 0;
  r = Int21(r);
  EXPECT_EQ(r.bx, 1);
  // Offset 12h of the country record holds a far pointer to the case-mapping routine, which is
  // called with the character in AL.
  FarPtr map = m.mem().ReadFar(FarPtr{kBuf, 0x12});
  Regs c;
  c.ax = 0x0081;  // u with diaeresis
  m.FarCall(map, c);
  EXPECT_EQ(c.al(), 0x9A);
  r.ax = 0x6502;
  r.bx = r.dx = 0xFFFF;
  // Five bytes hold the whole answer: the table number, then a far pointer, which is therefore
  // read at offset 101h.
  r.cx = 5;
  r.es = kBuf;
  r.di = 0x100;
  r = Int21(r);
  ASSERT_FALSE(r.cf());
  FarPtr table = m.mem().ReadFar(FarPtr{kBuf, 0x101});
  EXPECT_EQ(m.mem().Read16(table), 128);
  // The table starts with its length word and covers 80h to FFh, so the entry for 84h lies at 2 +
  // 4 = 6.
  EXPECT_EQ(m.mem().Read8(table + 2 + (0x84 - 0x80)), 0x8E);
  r.ax = 0x3000;
  r = Int21(r);
  EXPECT_EQ(r.al(), 3);
  EXPECT_EQ(r.ah(), 30);
  // The critical-error flag sits before InDOS, and the scanned fragment names it.
  r.ax = 0x3400;
  r = Int21(r);
  FarPtr pattern{r.es, 0x20};
  EXPECT_EQ(m.mem().Read8(pattern), 0x80);
  EXPECT_EQ(m.mem().Read8(pattern + 1), 0x3E);
  // The operand of the CMP instruction must be the flag's offset, one below the InDOS offset
  // returned in BX.
  EXPECT_EQ(m.mem().Read16(pattern + 2), r.bx - 1);
  EXPECT_EQ(m.mem().Read8(pattern + 7), 0xBC);
  // 59h gives back exactly what 5D0Ah set.
  FarPtr list{kBuf, 0x200};
  m.mem().Fill(list.Linear(), 0, 22);
  m.mem().Write16(list, 0x0021);
  // The list holds AX, BX and CX in that order, so BX returns class 0Ah with action 02h, and CH
  // the locus 02h.
  m.mem().Write16(list + 2, 0x0A02);
  m.mem().Write16(list + 4, 0x0200);
  r.ax = 0x5D0A;
  r.ds = kBuf;
  r.dx = 0x200;
  Int21(r);
  r.ax = 0x5900;
  r.bx = 0;
  r = Int21(r);
  EXPECT_EQ(r.ax, 0x21);
  EXPECT_EQ(r.bx, 0x0A02);
  EXPECT_EQ(r.ch(), 0x02);
}

// An installable device in the manner of the board driver: packets by IOCTL.
class PacketDevice : public CharDevice {
 public:
  std::string name() const override { return "$TESTDRV"; }
  uint16_t Info() const override { return kDevIsDevice | kDevIoctl; }
  // Keeps only the latest packet. When not ready it moves nothing and leaves the previous packet
  // in place.
  Status IoctlWrite(std::span<const uint8_t> buf, uint16_t& done) override {
    if (!ready) {
      done = 0;
      return {kErrNotReady};
    }
    last.assign(buf.begin(), buf.end());
    done = static_cast<uint16_t>(buf.size());
    return {};
  }
  // Returns the packet backwards, so a reader can tell it from the bytes written: 1, 2, 3 comes
  // back as 3, 2, 1. The count is the smaller of the buffer and the packet.
  Status IoctlRead(std::span<uint8_t> buf, uint16_t& done) override {
    done = static_cast<uint16_t>(std::min<size_t>(buf.size(), last.size()));
    std::copy_n(last.rbegin(), done, buf.begin());
    return {};
  }
  bool ready = true;
  std::vector<uint8_t> last;
};

TEST_F(DosTest, IoctlMovesPacketsToAnInstalledDevice) {
  // The test keeps its own reference, so it can change the device's state after installing it.
  auto dev = std::make_shared<PacketDevice>();
  fs.AddDevice(dev);
  Regs r;
  r.ax = 0x3D02;
  r.ds = kBuf;
  r.dx = Put(FarPtr{kBuf, 0}, "$TESTDRV").off;
  r = Int21(r);
  ASSERT_FALSE(r.cf());
  uint16_t h = r.ax;
  r.ax = 0x4400;
  r.bx = h;
  r = Int21(r);
  EXPECT_TRUE(r.dx & kDevIsDevice);
  r.ax = 0x4403;
  r.bx = h;
  r.cx = 3;
  r.dx = Put(FarPtr{kBuf, 0x10}, "\x01\x02\x03").off;
  r = Int21(r);
  EXPECT_EQ(r.ax, 3);
  r.ax = 0x4402;
  r.bx = h;
  r.cx = 128;
  r.dx = 0x20;
  r = Int21(r);
  // 128 bytes were asked for, but the packet has 3.
  EXPECT_EQ(r.ax, 3);
  EXPECT_EQ(m.mem().Read8(FarPtr{kBuf, 0x20}), 3);
  dev->ready = false;
  r.ax = 0x4403;
  r.bx = h;
  r.cx = 3;
  r.dx = 0x10;
  r = Int21(r);
  EXPECT_TRUE(r.cf());
  EXPECT_EQ(r.ax, kErrNotReady);
  // The device's own error must also reach the extended error that 59h reports.
  r.ax = 0x5900;
  r.bx = 0;
  EXPECT_EQ(Int21(r).ax, kErrNotReady);
}

TEST_F(DosTest, RedirectedInputEndsInsteadOfWaiting) {
  Touch("IN.TXT", "ab\r");
  Regs r;
  r.ax = 0x3D00;
  r.ds = kBuf;
  r.dx = Put(FarPtr{kBuf, 0x100}, "C:\\IN.TXT").off;
  r = Int21(r);
  ASSERT_FALSE(r.cf());
  // The handle must leave AX before the next function number overwrites it.
  r.bx = r.ax;
  r.ax = 0x4600;
  r.cx = 0;  // standard input is now the file
  Int21(r);
  FarPtr buf{kBuf, 0};
  // The file holds one line. The second read meets the end of the file and must return an empty
  // line without waiting for the keyboard.
  for (const char* want : {"ab", ""}) {
    m.mem().Write8(buf, 20);
    r.ax = 0x0A00;
    r.ds = kBuf;
    r.dx = 0;
    Int21(r);
    EXPECT_EQ(m.mem().ReadString(buf + 2, m.mem().Read8(buf + 1), nullptr), want);
  }
  r.ax = 0x0800;
  // At the end of redirected input 08h answers 1Ah, the end-of-file character, and 0Bh says that
  // nothing is waiting.
  EXPECT_EQ(Int21(r).al(), 0x1A);
  r.ax = 0x0B00;
  EXPECT_EQ(Int21(r).al(), 0x00);
}

}  // namespace
}  // namespace platform::dos::testing
