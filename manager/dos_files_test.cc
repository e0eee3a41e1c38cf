/*
 * Exercises the DOS file layer through a Qserve built on a test rig: one test opens, seeks, reads
 * and truncates files and checks the error codes, the other folds the case of a path.
 */
#include "manager/dos_files.h"

#include <gtest/gtest.h>

#include "manager/test_fixture.h"

namespace manager {
namespace {

TEST(DosFiles, OpenReadAndErrors) {
  testing::Rig rig;
  rig.Write("DATA.BIN", std::string(1000, 'x'));
  rig.WithQserve([](Qserve& q, platform::dos::Process&) {
    DosFiles& f = q.files;
    EXPECT_EQ(f.Open("C:\\NEW.DAT", f.modes.control), -1);
    EXPECT_EQ(f.last_error, 2);
    int h = f.Open("C:\\NEW.DAT", f.modes.control | kOpenCreate);
    ASSERT_GE(h, 0);
    EXPECT_EQ(f.Close(h), 0);
    h = f.Open("C:\\DATA.BIN", f.modes.read_only);
    ASSERT_GE(h, 0);
    // DATA.BIN holds 1000 bytes, so position 900 leaves 100 for the 1024-byte buffer below: the
    // short count is returned and last_error still reports 13.
    ASSERT_EQ(f.Seek(h, 900, 0), 900);
    std::array<uint8_t, 1024> b{};
    f.last_error = 0;
    EXPECT_EQ(f.Read(h, b), 100);
    EXPECT_EQ(f.last_error, 13);
    // Nothing is left after that read, so even one exact byte fails.
    EXPECT_EQ(f.ReadExact(h, std::span<uint8_t>(b).first(1)), -1);
    // A call that returns with the critical-error flag set has failed.
    f.Seek(h, 0, 0);
    f.critical_flag = 1;
    f.critical_number = 0x15;
    EXPECT_EQ(f.Read(h, std::span<uint8_t>(b).first(10)), -1);
    EXPECT_EQ(f.last_error, 0x15);
    EXPECT_EQ(f.critical_flag, 0);
    f.Close(h);
    // Truncate: the file is emptied at open.
    h = f.Open("C:\\DATA.BIN", f.modes.control | kOpenTruncate);
    // Seeking to the end returns the file's length, here 0.
    EXPECT_EQ(f.Seek(h, 0, 2), 0);
    f.Close(h);
    EXPECT_EQ(f.Open(std::string(130, 'A'), f.modes.read_only), -1);
  });
}

TEST(DosFiles, UpperCaseThroughTheCountryTable) {
  testing::Rig rig;
  rig.WithQserve([](Qserve& q, platform::dos::Process&) {
    q.files.LoadCountry();
    std::string name = "c:\\fax\\caf\x82.txt";
    q.files.UpperCase(name);
    // The accented letter goes through DOS's file-name table.
    EXPECT_EQ(name.substr(0, 10), "C:\\FAX\\CAF");
    EXPECT_NE(name[10], '\x82');
    EXPECT_EQ(name.substr(11), ".TXT");
  });
}

}  // namespace
}  // namespace manager
