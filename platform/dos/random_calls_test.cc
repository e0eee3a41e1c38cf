#include <random>

#include "platform/dos/test_fixture.h"

namespace platform::dos::testing {
namespace {

// Calls with arbitrary registers: whatever they answer, the host must not crash and the
// kernel must still serve a plain call afterwards.
TEST_F(DosTest, ArbitraryRegistersNeverCrashTheHost) {
  Touch("A.DAT", std::string(3000, 'a'));
  std::mt19937 rng(12345);
  auto word = [&] { return static_cast<uint16_t>(rng()); };
  // Waits for keys, and calls that move vectors or write a PSP anywhere, are left out.
  auto skipped = [](uint8_t ah) {
    return ah == 0x01 || ah == 0x07 || ah == 0x08 || ah == 0x0A || ah == 0x0C || ah == 0x3F ||
           ah == 0x26 || ah == 0x55 || ah == 0x25 || ah == 0x50;
  };
  for (int i = 0; i < 20000; ++i) {
    Regs r;
    r.ax = word();
    if (skipped(r.ah())) continue;
    r.bx = static_cast<uint16_t>(rng() % 8 == 0 ? word() : word() % 24);
    r.cx = word();
    r.dx = word();
    r.si = word();
    r.di = word();
    r.ds = word();
    r.es = word();
    m.Int(0x21, r);
  }
  Regs r;
  r.ax = 0x3000;
  m.Int(0x21, r);
  EXPECT_EQ(r.al(), 3);
}

}  // namespace
}  // namespace platform::dos::testing
