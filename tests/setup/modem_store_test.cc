// SETUP and the board's data modem share the board's store: the EEPROM words SETUP writes are
// the bytes the modem keeps its profiles in, and the check byte SETUP writes is the one the
// modem's power-up check reads, so the user's stored profiles and number outlive a SETUP run.
#include <gtest/gtest.h>

#include "firmware/kernel/data_path_testing.h"
#include "tests/setup/setup_rig.h"

namespace setup_test {
namespace {

using firmware::kernel::DataBoard;
using firmware::kernel::DataRig;
using platform::kMillisecond;

std::string Say(DataRig& rig, DataBoard& d, const std::string& text, platform::VirtualTime wait = 400 * kMillisecond) {
  d.host.received.clear();
  d.host.to_send.insert(d.host.to_send.end(), text.begin(), text.end());
  rig.Idle(wait);
  return std::string(d.host.received.begin(), d.host.received.end());
}

void WithModem(const std::string& store, const std::function<void(DataRig&, DataBoard&)>& body) {
  DataRig rig(store);
  rig.Start(false);
  rig.Run([&] { body(rig, rig.a); });
}

TEST(SetupAndModem, StoredProfilesSurviveASetupWrite) {
  SetupPc f;
  const std::string ok = "\r\nOK\r\n";
  WithModem(f.board.store_path, [&](DataRig& rig, DataBoard& d) {
    for (const char* line : {"ATS0=3S7=0M4\\N0&W1\r", "AT&Y1\r", "AT&Z0=9,555-1212\r"})
      EXPECT_EQ(Say(rig, d, line), line + ok) << line;
  });
  std::string before = f.Store();
  f.PowerOn();
  ASSERT_EQ(f.Run("A:SETUP PIO=310 PIRQ=10 NOREBOOT"), 0);
  f.PowerOff();
  std::string after = f.Store();
  ASSERT_NE(after, before);  // SETUP did write: words 0 and 1, the identification, the check byte
  EXPECT_EQ(after.substr(0x30, 0x7F - 0x30), before.substr(0x30, 0x7F - 0x30));
  WithModem(f.board.store_path, [&](DataRig& rig, DataBoard& d) {
    EXPECT_EQ(Say(rig, d, "ATS0?S7?\r"), "ATS0?S7?\r\r\n003\r\n\r\n060\r\n" + ok);
    std::string shown = Say(rig, d, "AT&V\r", 800 * kMillisecond);
    EXPECT_NE(shown.find("&Z0 9,5551212\r\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("&X0 &Y1\r\n"), std::string::npos) << shown;
  });
}

}  // namespace
}  // namespace setup_test
