// The test folders of tests/support/drive_root.h: the same scratch folder within a test, empty
// at its first use, and nothing left once a test program ends, its tests passed or failed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/drive_root.h"

namespace telverine_test {
namespace {

namespace fs = std::filesystem;

TEST(Scratch, OneFolderPerTagWithinATest) {
  fs::path a = TestScratch("one");
  ASSERT_TRUE(fs::is_directory(a));
  EXPECT_TRUE(fs::is_empty(a));
  std::ofstream(a / "kept.txt") << "x";
  EXPECT_EQ(TestScratch("one"), a);
  EXPECT_TRUE(fs::exists(a / "kept.txt")) << "a second use empties nothing";
  EXPECT_NE(TestScratch("two"), a);
  EXPECT_EQ(a.parent_path(), fs::temp_directory_path());
}

TEST(Scratch, NothingIsLeftAfterTestsThatFailOrPass) {
  ScopedFolder tmp(ProcessTempPath("scratch-check"));
  std::string cmd = "TMPDIR='" + tmp.path.string() + "' '" SCRATCH_CHILD "' >/dev/null 2>&1";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the child's failing test ran and failed";
  std::string left;
  for (const auto& e : fs::directory_iterator(tmp.path)) left += e.path().filename().string() + " ";
  EXPECT_EQ(left, "");
}

}  // namespace
}  // namespace telverine_test
