// A test program that fails on purpose, run by scratch_test.cc: its scratch folders and drive
// root must be gone when it ends all the same. The failing test runs last, so that no later
// test's clean-up hides one it left.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/drive_root.h"

namespace {

TEST(Passing, LeavesNothing) {
  std::ofstream(telverine_test::TestScratch("held") / "a.txt") << "a";
  SUCCEED();
}

// Holds a file of the scratch open until the fixture goes, as a rig holds its drives.
class Held : public ::testing::Test {
 protected:
  std::ofstream open_file;
};

TEST_F(Held, FailsWithItsFilesStillOpen) {
  open_file.open(telverine_test::TestScratch("held") / "open.bin");
  open_file << "unsaved";
  std::ofstream(telverine_test::TestScratch("other") / "closed.txt") << "saved";
  telverine_test::DriveRoot drives("drives");
  drives.Write("FAX\\QSERVE.CFG", "x");
  FAIL() << "on purpose";
}

}  // namespace
