/*
 * Runs small native programs under EXEC and checks what they leave behind in memory, vectors,
 * handles and the exit word. Apart from the overlay test, each test passes a lambda to Run, which
 * registers it, plants its file and returns the 4Dh word. The lambda checks what the program sees
 * from inside; the code after Run checks what is left outside. Locals captured by reference carry
 * results between the two, and ChainWhole tells whether the blocks came back.
 */
#include <memory>

#include "platform/dos/test_fixture.h"

namespace platform::dos::testing {
namespace {

// Walks the MCB chain: whether it reaches a 'Z' block ending at the top of memory, and how
// many blocks are still owned.
bool ChainWhole(Memory& mem, uint16_t first, int* owned = nullptr) {
  // 32 bits wide, so that a sum past FFFFh cannot wrap round and compare equal to kTopOfMemory by
  // accident.
  uint32_t seg = first;
  if (owned) *owned = 0;
  // The limit ends the walk if a damaged chain loops back on itself.
  for (int i = 0; i < 1000; ++i) {
    uint8_t sig = mem.Read8(FarPtr{uint16_t(seg), 0});
    if (sig != 'M' && sig != 'Z') return false;
    if (owned && mem.Read16(FarPtr{uint16_t(seg), 1}) != 0) ++*owned;
    // The size at offset 3 leaves out the header's own paragraph, hence the extra 1: a header at
    // 1000h with size 20h leads to 1021h.
    seg += 1u + mem.Read16(FarPtr{uint16_t(seg), 3});
    if (sig == 'Z') return seg == kTopOfMemory;
  }
  return false;
}

// Owned through KeepAlive by the resident block; the handlers hold a raw pointer to it, so its end
// can be observed from outside.
struct TsrState {
  int ticks = 0;
  int requests = 0;
  std::string seen;  // what the caller's far pointer held
};

TEST_F(DosTest, ResidentProgramServesAnotherAndUnloadsCleanly) {
  FarPtr old2f = m.Vector(0x2F), old1c = m.Vector(0x1C);
  // A weak pointer sees the state go without keeping it alive; a shared one here would make the
  // later expiry check fail.
  std::weak_ptr<TsrState> watch;
  uint16_t tsr_psp = 0;

  uint16_t word = Run("TSR.COM", [&](Process& p) -> uint16_t {
    auto st = std::make_shared<TsrState>();
    watch = st;
    p.KeepAlive(st);
    tsr_psp = p.psp();
    TsrState* s = st.get();
    Machine& mm = p.machine();
    FarPtr prev2f = mm.Vector(0x2F), prev1c = mm.Vector(0x1C);
    Process* self = &p;
    FarPtr h1c = mm.AllocThunk(
        p.thunks(),
        [s, &mm, prev1c](Regs& r) {
          ++s->ticks;
          mm.Chain(prev1c, r);
        },
        "tsr 1c");
    FarPtr h2f = mm.AllocThunk(
        p.thunks(),
        [s, self, &mm, prev2f, prev1c](Regs& r) {
          // Requests for other multiplex numbers go on to the previous handler, as several
          // residents may share INT 2Fh.
          if (r.ah() != 0xC0) return mm.Chain(prev2f, r);
          ++s->requests;
          if (r.al() == 0x00) {  // install check: read the caller's string, answer in its buffer
            s->seen = mm.mem().ReadString(FarPtr{r.ds, r.si}, 64);
            mm.mem().WriteString(FarPtr{r.ds, r.si}, "pong");
            r.set_al(0xFF);
            return;
          }
          // Unload: give back the vectors, then the PSP's block.
          DosSetVector(mm, 0x1C, prev1c);
          DosSetVector(mm, 0x2F, prev2f);
          // The vectors are back by now, so no interrupt can reach a thunk in the block once 49h
          // has freed it. The handler itself still runs on after the call, using captured
          // pointers.
          Regs v;
          v.ax = 0x4900;
          v.es = self->psp();
          mm.Int(0x21, v);
          r.set_al(v.cf() ? 0x01 : 0x00);
        },
        "tsr 2f");
    DosSetVector(mm, 0x1C, h1c);
    DosSetVector(mm, 0x2F, h2f);
    Regs r;
    // 31h keeps the other blocks of the program, so an environment not freed here would still be
    // owned at the end and break the final count of 0.
    r.ax = 0x4900;  // the environment is not needed while resident
    r.es = mm.mem().Read16(FarPtr{p.psp(), 0x2C});
    mm.Int(0x21, r);
    EXPECT_FALSE(r.cf());
    r.ax = 0x3100;
    // 20h paragraphs are 512 bytes: 256 for the PSP and the first 256 of the image, where the
    // thunk area begins.
    r.dx = 0x20;
    mm.Int(0x21, r);
    EXPECT_TRUE(p.ended());
    return 0;
  });
  // The high byte 3 says the program stayed resident; the low byte is the code from AL, here 0.
  EXPECT_EQ(word, 0x0300);
  // The block's header lies one paragraph below the PSP, with the size at offset 3.
  EXPECT_EQ(m.mem().Read16(FarPtr{uint16_t(tsr_psp - 1), 3}), 0x20);
  EXPECT_EQ(m.Vector(0x2F).seg, tsr_psp + 0x10);
  ASSERT_FALSE(watch.expired());

  int idles = 0;
  ThunkArea area{FarPtr{0x9000, 0}, 64, 0};
  FarPtr old28 = m.Vector(0x28);
  m.SetVector(0x28, m.AllocThunk(
                        area,
                        [&](Regs&) {
                          ++idles;
                          EXPECT_EQ(dos.InDos(), 1);
                        },
                        "idle"));
  VirtualTime start = 0;
  // The key arrives once more than a second has passed since `start`, which the client resets
  // before each read, so both reads have to wait.
  bios.on_key_wait = [&] {
    if (m.Now() > start + kSecond && bios.keys.empty()) bios.keys.push_back('y');
  };
  Run("CLIENT.EXE", [&](Process& p) -> uint16_t {
    Machine& mm = p.machine();
    FarPtr buf{p.image_segment(), 0x400};
    mm.mem().WriteString(buf, "ping");
    Regs r;
    r.ax = 0xC000;
    r.ds = buf.seg;
    r.si = buf.off;
    mm.Int(0x2F, r);
    EXPECT_EQ(r.al(), 0xFF);
    EXPECT_EQ(mm.mem().ReadString(buf, 8), "pong");
    int before = watch.lock()->ticks;
    start = mm.Now();
    r.ax = 0x0800;  // wait for a key: a second of ticks goes by
    mm.Int(0x21, r);
    EXPECT_EQ(r.al(), 'y');
    start = mm.Now();
    r.ax = 0x0100;
    mm.Int(0x21, r);
    EXPECT_EQ(r.al(), 'y');
    // Two waits of over a second at about 18.2 ticks a second give 36.4, so at least 36 whole
    // ticks.
    EXPECT_GE(watch.lock()->ticks - before, 36);
    r.ax = 0xC001;
    mm.Int(0x2F, r);
    EXPECT_EQ(r.al(), 0x00);
    EXPECT_FALSE(watch.expired());  // the handler that freed it may still be running
    return 0;
  });
  // CLIENT.EXE, which freed the block, has ended, so the state must be gone; if not, the failure
  // prints what it had seen.
  EXPECT_EQ(watch.lock() ? watch.lock()->seen : std::string("gone"), "gone");
  EXPECT_TRUE(watch.expired());
  EXPECT_GT(idles, 100);
  m.SetVector(0x28, old28);
  EXPECT_EQ(m.Vector(0x2F), old2f);
  EXPECT_EQ(m.Vector(0x1C), old1c);
  int owned = -1;
  EXPECT_TRUE(ChainWhole(m.mem(), dos.first_mcb(), &owned));
  EXPECT_EQ(owned, 0);
  EXPECT_TRUE(m.faults().empty()) << m.faults()[0].what;
}

TEST_F(DosTest, ExecGivesTheChildAPspAndTheParentItsCode) {
  Touch("DATA.TXT", "abc");
  dos.RegisterProgram(
      {"CHILD.EXE", 0x40, [&](Process& p) -> uint16_t {
         Memory& mem = p.machine().mem();
         FarPtr psp{p.psp(), 0};
         // The bytes CD 20, an INT 20h instruction, read as a little-endian word.
         EXPECT_EQ(mem.Read16(psp), 0x20CD);
         // PSP+2 holds the first segment past the block, which is the PSP plus the size in the
         // block's header.
         EXPECT_EQ(mem.Read16(psp + 2), p.psp() + mem.Read16(FarPtr{uint16_t(p.psp() - 1), 3}));
         EXPECT_EQ(mem.Read16(psp + 0x32), 20);
         EXPECT_EQ(mem.ReadFar(psp + 0x34), (FarPtr{p.psp(), 0x18}));
         uint16_t parent = mem.Read16(psp + 0x16);
         // The tail is 4 characters long, so the text fills 81h to 84h and the carriage return
         // sits at 85h.
         EXPECT_EQ(mem.Read8(psp + 0x80), 4);
         EXPECT_EQ(mem.ReadString(psp + 0x81, 2), " /");
         EXPECT_EQ(mem.Read8(psp + 0x85), 0x0D);
         // Environment: the parent's strings (or those EXEC named), the double NUL, a count of
         // 1, the DOS path.
         uint16_t env = mem.Read16(psp + 0x2C);
         std::string first = mem.ReadString(FarPtr{env, 0}, 64);
         EXPECT_TRUE(first == "PATH=C:\\" || first == "A=12345") << first;
         // The second NUL of the pair: "PATH=C:\" has 8 characters, so its own NUL is at 8 and the
         // closing one at 9. "A=12345" is one shorter, which gives 8.
         FarPtr tail{env, 9};
         if (first[0] == 'A') tail = FarPtr{env, 8};
         EXPECT_EQ(mem.Read8(tail), 0);
         EXPECT_EQ(mem.Read16(tail + 1), 1);
         EXPECT_EQ(mem.ReadString(tail + 3, 64), "C:\\CHILD.EXE");
         EXPECT_EQ(p.path(), "C:\\CHILD.EXE");
         // Handle 5 was inherited, handle 6 (no-inherit) was not.
         EXPECT_NE(mem.Read8(psp + 0x18 + 5), 0xFF);
         EXPECT_EQ(mem.Read8(psp + 0x18 + 6), 0xFF);
         Regs r;
         r.ax = 0x6200;
         p.machine().Int(0x21, r);
         EXPECT_EQ(r.bx, p.psp());
         EXPECT_NE(parent, p.psp());
         // The third character of the tail, X or Y, picks between ending by 4Ch with code 7 and
         // plainly returning 9.
         uint8_t code = mem.Read8(psp + 0x83);
         if (code == 'X') {
           r.ax = 0x4C07;
           p.machine().Int(0x21, r);
           return 99;  // after 4Ch: ignored
         }
         return 9;
       }});
  Touch("CHILD.EXE");
  ASSERT_TRUE(dos.SetEnvironment({"PATH=C:\\"}));
  Run("PARENT.EXE", [&](Process& p) -> uint16_t {
    Machine& mm = p.machine();
    uint16_t seg = p.image_segment();
    Regs r;
    // A program starts with the largest free block; without shrinking to 200h paragraphs there
    // would be no room for the child.
    r.ax = 0x4A00;  // give back what the child needs
    r.es = p.psp();
    r.bx = 0x200;
    mm.Int(0x21, r);
    EXPECT_FALSE(r.cf());
    r.ax = 0x3D00;
    r.ds = seg;
    r.dx = Put(FarPtr{seg, 0x100}, "C:\\DATA.TXT").off;
    mm.Int(0x21, r);
    // Handles 0 to 4 are already open, so the first file gets 5 and the next 6, the numbers the
    // child looks up in its table.
    EXPECT_EQ(r.ax, 5);
    r.ax = 0x3D80;  // no-inherit
    r.dx = 0x100;
    mm.Int(0x21, r);
    EXPECT_EQ(r.ax, 6);
    for (auto [tail, want] : {std::pair{" /X ", 0x0007}, std::pair{" /Y ", 0x0009}}) {
      FarPtr block{seg, 0x200};
      // A zero environment word makes the child inherit the parent's strings.
      mm.mem().Write16(block, 0);
      if (want == 0x0009) {  // an environment of the parent's making
        uint16_t env = static_cast<uint16_t>(seg + 0x80);
        // Nine bytes: 7 characters, the written NUL and the literal's own terminator, which
        // together make the closing double NUL.
        mm.mem().WriteString(FarPtr{env, 0}, std::string("A=12345\0", 9), false);
        mm.mem().Write16(block, env);
      }
      mm.mem().WriteFar(block + 2, FarPtr{seg, 0x300});
      mm.mem().WriteFar(block + 6, FarPtr{});
      mm.mem().WriteFar(block + 10, FarPtr{});
      mm.mem().Write8(FarPtr{seg, 0x300}, 4);
      mm.mem().WriteString(FarPtr{seg, 0x301}, std::string(tail) + "\r");
      r.ax = 0x4B00;
      r.ds = seg;
      r.dx = Put(FarPtr{seg, 0x100}, "CHILD.EXE").off;
      r.es = seg;
      r.bx = block.off;
      mm.Int(0x21, r);
      EXPECT_FALSE(r.cf());
      r.ax = 0x4D00;
      mm.Int(0x21, r);
      EXPECT_EQ(r.ax, want);
      r.ax = 0x4D00;  // read once
      mm.Int(0x21, r);
      EXPECT_EQ(r.ax, 0);
    }
    return 0;
  });
  EXPECT_TRUE(m.faults().empty());
}

TEST_F(DosTest, ExitRestoresVectorsClosesHandlesAndFreesMemory) {
  FarPtr old23 = m.Vector(0x23);
  int left_calls = 0;
  Touch("F.DAT", "0123456789");
  uint16_t word = Run("HOOK.EXE", [&](Process& p) -> uint16_t {
    Machine& mm = p.machine();
    DosSetVector(mm, 0x23,
                 mm.AllocThunk(
                     p.thunks(), [](Regs&) {}, "hook 23"));
    DosSetVector(mm, 0x60,
                 mm.AllocThunk(
                     p.thunks(), [&](Regs&) { ++left_calls; }, "left behind"));
    Regs r;
    r.ax = 0x3D00;
    r.ds = p.image_segment();
    r.dx = Put(FarPtr{p.image_segment(), 0x100}, "F.DAT").off;
    mm.Int(0x21, r);
    EXPECT_FALSE(r.cf());
    r.ax = 0x4800;
    r.bx = 0x10;
    mm.Int(0x21, r);
    EXPECT_EQ(r.ax, 0x0008);  // the program holds the largest block
    Regs z;
    // INT 20h always ends with code 0, so the 5 returned below must not show up in the exit word.
    z.ax = 0x0000;
    mm.Int(0x20, z);
    return 5;
  });
  EXPECT_EQ(word, 0x0000);
  EXPECT_EQ(m.Vector(0x23), old23);
  // A vector the program forgot points into freed memory: no longer code.
  Regs v;
  m.Int(0x60, v);
  EXPECT_EQ(left_calls, 0);
  // Calling the dead thunk is recorded as one fault instead of running the handler.
  EXPECT_EQ(m.faults().size(), 1u);
  int owned = -1;
  EXPECT_TRUE(ChainWhole(m.mem(), dos.first_mcb(), &owned));
  EXPECT_EQ(owned, 0);
  // The file is closed: it can be deleted and opened deny-all again.
  Regs r;
  r.ax = 0x3D10;
  r.ds = 0x9000;
  r.dx = Put(FarPtr{0x9000, 0}, "C:\\F.DAT").off;
  r = Int21(r);
  EXPECT_FALSE(r.cf());
}

// Answers a constant and the word at DS:SI, which shows that registers and memory pass both ways
// through the far call.
void OverlayEntryForTest(Machine& m, Regs& r) {
  r.ax = 0x1234;
  r.dx = m.mem().Read16(FarPtr{r.ds, r.si});
}

TEST_F(DosTest, LoadOverlayPlacesTheEntryAtTheLoadSegment) {
  dos.RegisterOverlay("test.ovl", &OverlayEntryForTest);
  Touch("TEST.OVL");
  Touch("BROKEN.OVL", "not an object");
  std::filesystem::create_directory(dir_ / "SUB.OVL");
  struct Case {
    const char* path;
    uint16_t load;
    uint16_t error;
  };
  const Case cases[] = {
      {"C:\\TEST.OVL", 0, kErrNoMemory},
      {"C:\\NONE.OVL", 0x5000, kErrFileNotFound},
      {"C:\\NODIR\\TEST.OVL", 0x5000, kErrPathNotFound},
      {"C:\\SUB.OVL", 0x5000, kErrAccessDenied},
      {"C:\\BROKEN.OVL", 0x5000, kErrBadFormat},
      {"c:\\test.ovl", 0x5000, kOk},
  };
  // The last row is the one that loads, leaving the entry at 5000:0 for the far call after the
  // loop.
  for (const Case& c : cases) {
    Regs r;
    r.ax = 0x4B03;
    r.ds = 0x9000;
    r.dx = Put(FarPtr{0x9000, 0}, c.path).off;
    r.es = 0x9000;
    r.bx = 0x100;
    m.mem().Write16(FarPtr{0x9000, 0x100}, c.load);
    m.mem().Write16(FarPtr{0x9000, 0x102}, c.load);
    r = Int21(r);
    EXPECT_EQ(r.cf() ? r.ax : 0, c.error) << c.path;
  }
  m.mem().Write16(FarPtr{0x9000, 0x200}, 0xBEEF);
  Regs r;
  r.ds = 0x9000;
  r.si = 0x200;
  m.FarCall(FarPtr{0x5000, 0}, r);
  EXPECT_EQ(r.ax, 0x1234);
  EXPECT_EQ(r.dx, 0xBEEF);
}

TEST_F(DosTest, ReservedLowMemorySitsBelowTheArena) {
  uint16_t first = dos.first_mcb();
  uint16_t seg = dos.ReserveLowMemory(0x100);
  // The reserved area takes the place of the old first header, and the chain now starts 100h
  // paragraphs higher.
  EXPECT_EQ(seg, first);
  EXPECT_EQ(dos.first_mcb(), first + 0x100);
  EXPECT_TRUE(ChainWhole(m.mem(), dos.first_mcb()));
  Run("ANY.COM", [](Process&) -> uint16_t { return 0; });
  EXPECT_EQ(dos.ReserveLowMemory(0x10), 0);  // too late
}

}  // namespace
}  // namespace platform::dos::testing
