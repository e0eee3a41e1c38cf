// Golden snapshots of screens: a snapshot is compared with its file `name`.golden in a folder
// of golden files; TELVERINE_UPDATE_GOLDEN=1 writes the files anew after a deliberate change.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace telverine_test {

inline void CompareGolden(const std::filesystem::path& folder, const std::string& name,
                          const std::string& shot) {
  std::filesystem::path file = folder / (name + ".golden");
  const char* update = std::getenv("TELVERINE_UPDATE_GOLDEN");
  if (update && *update == '1') {
    std::ofstream(file, std::ios::binary) << shot;
    return;
  }
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << file;
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(shot, golden.str()) << name;
}

}  // namespace telverine_test
