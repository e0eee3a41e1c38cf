// Whole-file calls for the host side: the same no-follow, inside-the-drive walk as DOS's own
// calls, and a file written whole or not at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/dos/filesystem.h"

namespace platform::dos {
namespace {

namespace stdfs = std::filesystem;

class WholeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (stdfs::temp_directory_path() / "dosfs-whole-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    stdfs::create_directories(base_ / "C");
    stdfs::create_directories(base_ / "OUT");
    fs_ = std::make_unique<FileSystem>([] { return 0u; });
    ASSERT_EQ(fs_->MapDrive('C', base_ / "C"), kOk);
  }
  void TearDown() override {
    fs_.reset();
    std::error_code ec;
    stdfs::remove_all(base_, ec);
  }
  static std::string Read(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const stdfs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
  }
  Status WriteWhole(std::string_view path, const std::string& s, std::string* in_the_way = nullptr) {
    return fs_->WriteWholeFile(
        path, std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()), in_the_way);
  }
  // Every entry of C: and OUT, with its contents, for "nothing else changed".
  std::string Tree() const {
    std::string all;
    for (const auto& e : stdfs::recursive_directory_iterator(base_)) {
      all += e.path().string() + (e.is_symlink() ? " link" : "") + "\n";
      if (e.is_regular_file() && !e.is_symlink()) all += Read(e.path()) + "\n";
    }
    return all;
  }

  stdfs::path base_;
  std::unique_ptr<FileSystem> fs_;
};

// Links and non-files planted where the host side writes: each call is refused with 5, names
// the entry in its way, and leaves everything as it was.
TEST_F(WholeFileTest, NeverFollowsALinkNorLeavesTheDrive) {
  enum Call { kWrite, kRead, kMakeDirs };
  struct Case {
    const char* name;
    const char* plant;   // host path under C that is a link ("@" target) or a plain file
    const char* target;  // under base_; empty: a plain file is planted instead
    Call call;
    const char* dos;
    const char* in_the_way;  // under C
  };
  const Case cases[] = {
      {"a link to an outside file", "CONFIG.SYS", "OUT/secret", kWrite, "C:\\CONFIG.SYS", "CONFIG.SYS"},
      {"a dangling link", "COMMAND.COM", "OUT/new", kWrite, "C:\\COMMAND.COM", "COMMAND.COM"},
      {"a lower-case link", "ascii.ovl", "OUT/secret", kWrite, "C:\\ASCII.OVL", "ascii.ovl"},
      {"a link read", "CONFIG.SYS", "OUT/secret", kRead, "C:\\CONFIG.SYS", "CONFIG.SYS"},
      {"a folder link on the way", "FAX", "OUT", kWrite, "C:\\FAX\\QSERVE.CFG", "FAX"},
      {"a folder link made", "FONTS", "OUT", kMakeDirs, "C:\\FONTS\\SUB", "FONTS"},
      {"a file where a folder goes", "FONTS", "", kMakeDirs, "C:\\FONTS\\SUB", "FONTS"},
      {"a file on the way", "FAX", "", kWrite, "C:\\FAX\\QSERVE.CFG", "FAX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Write(base_ / "OUT" / "secret", "precious");
    if (*c.target)
      stdfs::create_symlink(base_ / c.target, base_ / "C" / c.plant);
    else
      Write(base_ / "C" / c.plant, "a file");
    std::string before = Tree();
    std::string in_the_way, bytes;
    Status s;
    if (c.call == kWrite) s = WriteWhole(c.dos, "written", &in_the_way);
    if (c.call == kRead) s = fs_->ReadWholeFile(c.dos, bytes, &in_the_way);
    if (c.call == kMakeDirs) s = fs_->MakeDirs(c.dos, &in_the_way);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(in_the_way, (base_ / "C" / c.in_the_way).string());
    EXPECT_EQ(Tree(), before);
    EXPECT_EQ(bytes, "");
  }
}

TEST_F(WholeFileTest, WritesAWholeFileUnderItsHostName) {
  Write(base_ / "C" / "lzr.ovl", "old");
  ASSERT_TRUE(fs_->MakeDirs("C:\\FAX\\LZRFONTS").ok());
  ASSERT_TRUE(WriteWhole("C:\\LZR.OVL", "new contents").ok());
  ASSERT_TRUE(WriteWhole("C:\\FAX\\LZRFONTS\\IF.DSC", "fonts").ok());
  EXPECT_EQ(Read(base_ / "C" / "lzr.ovl"), "new contents");
  EXPECT_EQ(Read(base_ / "C" / "FAX" / "LZRFONTS" / "IF.DSC"), "fonts");
  std::string back;
  ASSERT_TRUE(fs_->ReadWholeFile("C:\\lzr.ovl", back).ok());
  EXPECT_EQ(back, "new contents");
  EXPECT_EQ(fs_->ReadWholeFile("C:\\NONE", back).error, kErrFileNotFound);
  EXPECT_TRUE(fs_->MakeDirs("C:\\FAX\\LZRFONTS").ok());  // already there
}

// A disk that fills part-way (the host's file size limit stands in for it, and the drive's
// free-byte count in tests) leaves the old file whole and no temporary file behind.
TEST_F(WholeFileTest, AFullDiskLeavesTheOldFileWhole) {
  Write(base_ / "C" / "QSERVE.CFG", "the old record");
  std::string before = Tree();
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 4096;
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Status s = WriteWhole("C:\\QSERVE.CFG", std::string(10000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(s.error, kErrDiskFull);
  EXPECT_EQ(Tree(), before);

  fs_->SetFreeBytes('C', 100);
  EXPECT_EQ(WriteWhole("C:\\QSERVE.CFG", std::string(200, 'x')).error, kErrDiskFull);
  EXPECT_EQ(WriteWhole("C:\\FAX.CFG", std::string(200, 'x')).error, kErrDiskFull);
  EXPECT_EQ(Tree(), before);
  EXPECT_TRUE(WriteWhole("C:\\QSERVE.CFG", std::string(110, 'x')).ok());  // the old 14 freed
  EXPECT_EQ(Read(base_ / "C" / "QSERVE.CFG"), std::string(110, 'x'));
}

}  // namespace
}  // namespace platform::dos
