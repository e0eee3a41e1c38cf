// The launcher's start-up writes: every file it puts on a drive goes through the DOS file
// system's whole-file calls, so a link planted in C: is refused and named, never followed,
// and a configuration file that a full disk left short is written again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "launcher/programs.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "telverine-install-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    // What the build puts in <build>/faxdir, in small.
    fs::create_directories(base_ / "faxdir" / "lzrfonts");
    Write(base_ / "faxdir" / "ascii.ovl", "the build's overlay");
    Write(base_ / "faxdir" / "QSERVE.ERR", "messages");
    Write(base_ / "faxdir" / "lzrfonts" / "IF.DSC", "typefaces");
    fs::create_directories(base_ / "root" / "C" / "FAX");
    fs::create_directories(base_ / "host" / "folder");
    Write(base_ / "host" / "file", "precious");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  static void Write(const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path C(const std::string& rel) const { return base_ / "root" / "C" / rel; }
  // A start of the launcher: the PC, its programs, the installation. Its problems.
  std::vector<std::string> Start(const std::function<void(Pc&)>& before = {}) {
    PcConfig config;
    config.root = base_ / "root";
    Pc pc(config);
    RegisterPrograms(pc);
    if (before) before(pc);
    InstallSystem(pc, base_ / "faxdir", false);
    return pc.install_problems();
  }

  fs::path base_;
};

TEST_F(Install, RefusesTheLinksPlantedInC) {
  struct Case {
    const char* link;     // under C
    const char* target;   // under the host folder; "file" exists, "missing" does not
  };
  const Case cases[] = {
      {"CONFIG.SYS", "file"},       {"FAX/ascii.ovl", "file"},  {"FAX/QSERVE.ERR", "file"},
      {"COMMAND.COM", "missing"},   {"FAX/QSERVE.CFG", "missing"},
      {"FAX/PRTCONV.EXE", "missing"}, {"FAX/lzrfonts", "folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    TearDown();
    SetUp();
    fs::create_symlink(base_ / "host" / c.target, C(c.link));
    std::vector<std::string> problems = Start();
    ASSERT_EQ(problems.size(), 1u) << problems[0] << "\n" << problems[1];
    EXPECT_NE(problems[0].find(C(c.link).string() + " is in the way"), std::string::npos)
        << problems[0];
    EXPECT_EQ(Read(base_ / "host" / "file"), "precious");
    EXPECT_FALSE(fs::exists(base_ / "host" / "missing"));
    EXPECT_TRUE(fs::is_empty(base_ / "host" / "folder"));
    EXPECT_TRUE(fs::is_symlink(C(c.link)));
    // The rest is installed.
    EXPECT_EQ(Read(C("FAX/QSERVE.ERR")) == "messages", std::string(c.link) != "FAX/QSERVE.ERR");
    EXPECT_EQ(fs::exists(C("FAX/PRTCONV.EXE")), std::string(c.link) != "FAX/PRTCONV.EXE");
  }
}

TEST_F(Install, AFolderLinkedOutIsRefusedWhole) {
  fs::remove(C("FAX"));
  fs::create_symlink(base_ / "host" / "folder", C("FAX"));
  std::vector<std::string> problems = Start();
  ASSERT_FALSE(problems.empty());
  EXPECT_NE(problems[0].find(C("FAX").string() + " is in the way"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(base_ / "host" / "folder"));
}

// A full disk wrote nothing (or an empty file); the next start writes the records whole.
TEST_F(Install, WritesAgainTheConfigurationAFullDiskLeftShort) {
  std::vector<std::string> problems = Start([](Pc& pc) { pc.fs().SetFreeBytes('C', 64); });
  ASSERT_FALSE(problems.empty());
  EXPECT_NE(problems[0].find("the disk is full"), std::string::npos) << problems[0];
  for (const char* f : {"FAX/QSERVE.CFG", "FAX/FAX.CFG"}) EXPECT_FALSE(fs::exists(C(f))) << f;
  for (const auto& e : fs::directory_iterator(C("FAX")))
    EXPECT_NE(e.path().filename().string()[0], '.') << "a temporary file was left";
  Write(C("FAX/QSERVE.CFG"), "");
  Write(C("FAX/FAX.CFG"), std::string(100, 'x'));
  Write(C("FAX/QSERVE.ERR"), "someone else's");
  EXPECT_EQ(Start(), std::vector<std::string>{});
  EXPECT_GT(fs::file_size(C("FAX/QSERVE.CFG")), 100u);
  EXPECT_EQ(fs::file_size(C("FAX/FAX.CFG")), 512u);
  EXPECT_EQ(Read(C("FAX/QSERVE.ERR")), "messages");
  // A record of its size is SETUP's and stays.
  Write(C("FAX/FAX.CFG"), std::string(512, 's'));
  EXPECT_EQ(Start(), std::vector<std::string>{});
  EXPECT_EQ(Read(C("FAX/FAX.CFG")), std::string(512, 's'));
}

// A new installation gets an empty phonebook; the user's own is never replaced.
TEST_F(Install, ProvidesAnEmptyPhonebookAndKeepsTheUsers) {
  EXPECT_EQ(Start(), std::vector<std::string>{});
  std::string pb = Read(C("FAX/DEFAULT.PB"));
  ASSERT_EQ(pb.size(), 4160u);
  EXPECT_EQ(pb.substr(0, 4), std::string("\x1A\xBB\x01\x00", 4));
  EXPECT_EQ(pb.substr(10, 14), "Phonebook note");
  Write(C("FAX/DEFAULT.PB"), "the user's phonebook");
  EXPECT_EQ(Start(), std::vector<std::string>{});
  EXPECT_EQ(Read(C("FAX/DEFAULT.PB")), "the user's phonebook");
}

}  // namespace
}  // namespace platform
