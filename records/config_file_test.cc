#include <unistd.h>
#include "records/config_file.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

namespace records {
namespace {

namespace fs = std::filesystem;

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("records_cfg_" + std::to_string(::getpid()) + "_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path Write(const char* name, size_t size) {
    std::vector<uint8_t> bytes(size, 0xA5);
    EXPECT_TRUE(SaveConfigFile(dir_ / name, bytes));
    return dir_ / name;
  }
  fs::path dir_;
};

TEST_F(ConfigFile, ReadsOnlyARecordOfExactlyItsSize) {
  struct Case { size_t size; bool read; };
  for (Case c : {Case{0, false}, Case{511, false}, Case{512, true}, Case{513, false},
                 Case{4096, false}}) {
    ConfigFileImage image = LoadConfigFile(Write("FAX.CFG", c.size), 512);
    EXPECT_TRUE(image.found);
    EXPECT_EQ(image.size, c.size);
    EXPECT_EQ(image.bytes.size(), c.read ? 512u : 0u) << c.size;
    EXPECT_EQ(CheckConfigFile(image, 512),
              c.read ? ConfigFileState::kRead : ConfigFileState::kWrongSize);
  }
}

TEST_F(ConfigFile, MissingFileOrADirectoryIsNotFound) {
  EXPECT_FALSE(LoadConfigFile(dir_ / "QSERVE.CFG", 768).found);
  fs::create_directory(dir_ / "FAX.CFG");
  EXPECT_FALSE(LoadConfigFile(dir_ / "FAX.CFG", 512).found);
}

TEST_F(ConfigFile, WrittenPairReadsBackAsTheSameRecords) {
  FaxConfig fax = DefaultFaxConfig();
  fax.SenderName.Assign("Grace");
  ManagerConfig manager = DefaultManagerConfig();
  manager.DialMode = 'P';
  auto faxBytes = SerializeRecord(fax);
  auto managerBytes = SerializeRecord(manager);
  ASSERT_TRUE(SaveConfigFile(dir_ / "FAX.CFG", faxBytes));
  ASSERT_TRUE(SaveConfigFile(dir_ / "QSERVE.CFG", managerBytes));

  ExistingConfiguration read = ReadExistingConfiguration(
      LoadConfigFile(dir_ / "FAX.CFG", kFaxConfigSize),
      LoadConfigFile(dir_ / "QSERVE.CFG", kManagerConfigSize), 1);
  EXPECT_TRUE(read.messages.empty());
  EXPECT_EQ(SerializeRecord(read.fax), faxBytes);
  EXPECT_EQ(SerializeRecord(read.manager), managerBytes);
}

TEST_F(ConfigFile, SaveIntoAMissingDirectoryFails) {
  std::vector<uint8_t> bytes(512);
  EXPECT_FALSE(SaveConfigFile(dir_ / "nowhere" / "FAX.CFG", bytes));
}

}  // namespace
}  // namespace records
