// The install program's answers: what it prints and the exit code, for each way of starting
// it; and a full disk at install leaving the machine as it was.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/popup/rig.h"

namespace popup {
namespace {

using namespace popup::testing;

// One row of the table behind InstallTest. The row's command runs on a fresh simulated PC, with
// QSERVE resident first when `qserve` is set, and its exit code and complete console text are
// compared. A null `before` means no further set-up.
struct InstallCase {
  const char* name;
  bool qserve;
  std::function<void(HotsendRig&)> before;  // runs after QSERVE, before the command
  const char* command;
  int exit;
  const char* output;  // what the command prints after the banner
};

// Expected ahead of each command's own text, refusals included. It is compared character for
// character, so its leading spaces and CR LF pairs count.
constexpr const char* kBanner = "\r\n      Kavor HOTSEND Program for your Telverine\r\n                     Version 1.41\r\n";

class InstallTest : public ::testing::TestWithParam<InstallCase> {};

TEST_P(InstallTest, PrintsItsReportAndExits) {
  const InstallCase& c = GetParam();
  HotsendRig rig;
  if (c.qserve) {
    ASSERT_EQ(rig.pc->Run("C:\\FAX\\QSERVE"), 0);
  }
  if (c.before) c.before(rig);
  // Taken after QSERVE and `before` have run, so what they print stays out of the comparison. In
  // the Reconfigured row, for example, the report of the first HOTSEND /LPT1 lies before the mark
  // and only that of /LPT2 is checked.
  size_t mark = rig.pc->console_output().size();
  EXPECT_EQ(rig.pc->Run(std::string("C:\\FAX\\") + c.command), c.exit);
  // Equality rather than a search, so an extra, missing or reordered line fails the row.
  EXPECT_EQ(rig.OutputSince(mark), std::string(kBanner) + c.output);
}

// The lambda at the end turns each row's `name` into the test's suffix, so names must be unique
// and hold only letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Commands, InstallTest,
    ::testing::Values(
        InstallCase{"NoQserve", false, nullptr, "HOTSEND", 1,
                    "HOTSEND wasn't installed because the QSERVE program isn't\r\ninstalled.  Execute QSERVE and then execute HOTSEND.\r\n"},
        InstallCase{"NoQserveForced", false, nullptr, "HOTSEND /F", 0,
                    "Fax capture is turned on.\r\nFax alert is turned off.\r\nYour HOTSEND hot key is: Alt-S\r\n"
                    "Your fax capture port is: LPT3\r\n\r\n"},
        InstallCase{"InvalidFaxCfg", true, [](HotsendRig& r) { r.Write("FAX\\FAX.CFG", "short"); }, "HOTSEND", 1,
                    "HOTSEND wasn't installed because the file FAX.CFG is\r\ncorrupted or missing.  Run the SETUP "
                    "program and then install\r\nHOTSEND.\r\n"},
        InstallCase{"PortFive", true, nullptr, "HOTSEND /LPT5", 1,
                    "HOTSEND wasn't installed because the LPT port must be 1, 2, 3 or 4.\r\n"},
        InstallCase{"IgnoredParameter", true, nullptr, "HOTSEND /LPT2 /X", 0,
                    "Command line parameter ignored: /X\r\nHOTSEND is not installed.\r\n"
                    "To specify the Fax capture port, type:  HOTSEND /LPTX\r\n  where X = 1, 2, 3, or 4.\r\n"},
        InstallCase{"Reconfigured", true, [](HotsendRig& r) { r.pc->Run("C:\\FAX\\HOTSEND /LPT1"); }, "HOTSEND /LPT2", 0,
                    "HOTSEND is already installed.\r\nFax capture is turned on.\r\nFax alert is turned off.\r\n"
                    "Your HOTSEND hot key is: Alt-S\r\nYour fax capture port is: LPT2\r\n\r\n"
                    "HOTSEND will pop up in all graphics and text modes.\r\n"
                    "HOTSEND will swap to EMS or XMS if available, and use disk if not.\r\n"},
        InstallCase{"Removed", true, [](HotsendRig& r) { r.pc->Run("C:\\FAX\\HOTSEND /LPT1"); }, "HOTSEND /U", 0, "HOTSEND has been removed from memory.\r\n"},
        InstallCase{"RemovedWhenNotResident", true, nullptr, "HOTSEND /U", 1, "HOTSEND isn't installed so you can't remove it.\r\n"}),
    [](const ::testing::TestParamInfo<InstallCase>& i) { return std::string(i.param.name); });

TEST(Install, AFullDiskLeavesTheMachineAsItWas) {
  HotsendRig rig([](platform::PcConfig& c) {  // the swap files must go to disk
    c.ems.installed = false;
    c.xms.installed = false;
  });
  ASSERT_EQ(rig.pc->Run("C:\\FAX\\QSERVE"), 0);
  std::array<uint32_t, 256> vectors;
  // The baseline is read with QSERVE already resident, so its own hooks belong to the state that
  // must come back.
  for (int n = 0; n < 256; ++n) vectors[n] = rig.pc->machine().Vector(uint8_t(n)).Packed();
  // The chain of DOS memory blocks shows a block left allocated or resized, which the vectors
  // alone would not.
  auto chain = McbChain(rig.pc->machine());
  // Lowered only now, so that QSERVE starts with the usual space. 8192 bytes cannot hold the swap
  // set: with disk as the medium, HOTSENDX.SW4 alone takes 16384.
  rig.pc->fs().SetFreeBytes('C', 8192);
  size_t mark = rig.pc->console_output().size();
  EXPECT_EQ(rig.pc->Run("C:\\FAX\\HOTSEND /LPT1"), kExitNotResident);
  // The settings are reported before going resident is tried.
  EXPECT_EQ(rig.OutputSince(mark),
            std::string(kBanner) +
                "Fax capture is turned on.\r\nFax alert is turned off.\r\nYour HOTSEND hot key is: Alt-S\r\n"
                "Your fax capture port is: LPT1\r\n\r\n"
                "HOTSEND wasn't installed because it needs more disk space.\r\n");
  // Files created before the space ran out must be gone too, not just the one that failed.
  for (char d : {'1', '2', '3', '4'})
    EXPECT_FALSE(rig.Exists(std::string("FAX\\HOTSENDX.SW") + d)) << d;
  for (int n = 0; n < 256; ++n) EXPECT_EQ(rig.pc->machine().Vector(uint8_t(n)).Packed(), vectors[n]) << n;
  EXPECT_EQ(McbChain(rig.pc->machine()), chain);
  EXPECT_EQ(rig.Faults(), std::vector<std::string>{});
}

// A DOS whose code does not show where its critical-error flag is: HOTSEND cannot tell when
// DOS is safe, so it does not go resident, and leaves nothing behind.
TEST(Install, WithoutTheCriticalErrorPatternItStaysOut) {
  HotsendRig rig;
  platform::Machine& m = rig.pc->machine();
  ASSERT_EQ(rig.pc->Run("C:\\FAX\\QSERVE"), 0);
  Regs r;
  // DOS function 34h returns the address of the InDOS flag in ES:BX. Only ES is used here, as the
  // segment to search for the pattern.
  r.ax = 0x3400;
  m.Int(0x21, r);
  int wiped = 0;
  // The bound keeps the last byte looked at inside the segment: the final offset is FFF8h, and
  // FFF8h + 7 = FFFFh.
  for (uint32_t off = 0; off + 8 <= 0x10000; ++off) {
    FarPtr p{r.es, static_cast<uint16_t>(off)};
    // 80h 3Eh begins a compare of a byte at a fixed address with a constant, and BCh seven bytes
    // on loads SP. The bytes between vary with the flag's address, so they are not compared.
    if (m.mem().Read8(p) == 0x80 && m.mem().Read8(p + 1) == 0x3E && m.mem().Read8(p + 7) == 0xBC) {
      // Changing the first byte is enough to stop the match. The scan goes on, since any second
      // occurrence would still give the flag away.
      m.mem().Write8(p, 0x90);
      ++wiped;
    }
  }
  // With no match nothing was altered, and the rest of the test would say nothing about a missing
  // pattern.
  ASSERT_GT(wiped, 0);
  std::array<uint32_t, 256> vectors;
  for (int n = 0; n < 256; ++n) vectors[n] = m.Vector(uint8_t(n)).Packed();
  auto chain = McbChain(m);
  size_t mark = rig.pc->console_output().size();
  EXPECT_EQ(rig.pc->Run("C:\\FAX\\HOTSEND /LPT1"), kExitNotResident);
  // The text is the same as for a full disk, though space is not limited here. It is searched for
  // because the banner and settings are printed ahead of it.
  EXPECT_NE(rig.OutputSince(mark).find("HOTSEND wasn't installed because it needs more disk space.\r\n"),
            std::string::npos);
  for (int n = 0; n < 256; ++n) EXPECT_EQ(m.Vector(uint8_t(n)).Packed(), vectors[n]) << n;
  EXPECT_EQ(McbChain(m), chain);
  for (char d : {'1', '2', '3', '4'})
    EXPECT_FALSE(rig.Exists(std::string("FAX\\HOTSENDX.SW") + d)) << d;
}

// Another port while a job runs is refused; the job's port stays.
TEST(Install, ThePortIsNotChangedDuringAPrintJob) {
  HotsendRig rig;
  rig.Write("PRINT.EXE", "MZ");
  rig.pc->RegisterProgram(BiosPrintProgram("PRINT.EXE", "Order\r\n"));
  ASSERT_EQ(rig.Install(), 0);
  ASSERT_EQ(rig.pc->Run("C:\\PRINT"), 0);
  size_t mark = rig.pc->console_output().size();
  // Must follow the print closely: a job ends by itself after enough idle time, and the port could
  // then be changed.
  EXPECT_EQ(rig.pc->Run("C:\\FAX\\HOTSEND /LPT2"), kExitError);
  // The report names the port asked for; the refusal follows it.
  EXPECT_EQ(rig.OutputSince(mark),
            std::string(kBanner) +
                "HOTSEND is already installed.\r\nFax capture is turned on.\r\nFax alert is turned off.\r\n"
                "Your HOTSEND hot key is: Alt-S\r\nYour fax capture port is: LPT2\r\n\r\n"
                "HOTSEND will pop up in all graphics and text modes.\r\n"
                "HOTSEND will swap to EMS or XMS if available, and use disk if not.\r\n"
                "The LPT port was not changed because a print job is currently in progress.\r\n"
                "Wait until print job is over and try again.\r\n");
  Regs r;
  r.ax = 0x5453;
  r.bx = 0x04;  // the settings block
  rig.pc->machine().Int(0x2F, r);
  // Ports are stored counting from 0, so 0 is still LPT1; had /LPT2 been taken, this would read 1.
  // The block is read from resident memory because the printed report already names LPT2.
  EXPECT_EQ(rig.pc->machine().mem().Read8(FarPtr{r.es, uint16_t(k::kCaptureBlock + cb::kConfiguredPort)}), 0);
}

}  // namespace
}  // namespace popup
