// A host folder standing for a simulated PC's drives, one for each test. Its name carries the
// process id and the test's name, so two builds' suites running at once never share one.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>

namespace telverine_test {

// A path under the host's temporary folder, unique to this process and the running test.
inline std::filesystem::path UniqueTestPath(const std::string& tag) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "";
  return std::filesystem::temp_directory_path() /
         ("telverine-" + tag + "-" + std::to_string(::getpid()) + "-" +
          std::to_string(std::hash<std::string>{}(test)));
}

// The drives' folder, made with an empty C: and removed when the test ends.
struct DriveRoot {
  std::filesystem::path path;

  explicit DriveRoot(const std::string& tag) : path(UniqueTestPath(tag)) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path / "C");
  }
  ~DriveRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  DriveRoot(const DriveRoot&) = delete;
  DriveRoot& operator=(const DriveRoot&) = delete;

  // The host path of a path on C:, written the DOS way ("FAX\\QSERVE.CFG").
  std::filesystem::path C(std::string rel) const {
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return path / "C" / rel;
  }
  void Write(const std::string& rel, const std::string& bytes) const {
    std::filesystem::create_directories(C(rel).parent_path());
    std::ofstream(C(rel), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(C(rel), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

}  // namespace telverine_test
