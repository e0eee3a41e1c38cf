// Host folders of one test: the drives of a simulated PC, and scratch folders for the files a
// test hands to outside tools. Their names carry the process id and the test's name, so two
// builds' suites running at once never share one; each is removed when the test ends, passed
// or failed.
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
#include <vector>

#include "tests/support/scoped_folder.h"

namespace telverine_test {

// A path under the host's temporary folder, unique to this process and the running test; kept
// short (the test's name hashed, in hex) for programs with DOS-sized path buffers.
inline std::filesystem::path UniqueTestPath(const std::string& tag) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "";
  std::ostringstream name;
  name << "telverine-" << tag << "-" << ::getpid() << "-" << std::hex << std::hash<std::string>{}(test);
  return std::filesystem::temp_directory_path() / name.str();
}

namespace detail {
// Removes the scratch folders once a test has ended and its fixture is gone, so that nothing
// the test still held open is in the way.
class ScratchSweeper : public ::testing::EmptyTestEventListener {
 public:
  bool Holds(const std::filesystem::path& p) const {
    return std::find(made_.begin(), made_.end(), p) != made_.end();
  }
  void Hold(std::filesystem::path p) { made_.push_back(std::move(p)); }
  void OnTestEnd(const ::testing::TestInfo&) override { Sweep(); }
  void OnTestProgramEnd(const ::testing::UnitTest&) override { Sweep(); }

 private:
  void Sweep() {
    std::error_code ignored;
    for (const auto& p : made_) std::filesystem::remove_all(p, ignored);
    made_.clear();
  }
  std::vector<std::filesystem::path> made_;
};

inline ScratchSweeper& Sweeper() {
  static ScratchSweeper* sweeper = [] {
    auto* s = new ScratchSweeper;
    ::testing::UnitTest::GetInstance()->listeners().Append(s);  // GoogleTest owns it
    return s;
  }();
  return *sweeper;
}
}  // namespace detail

// The running test's scratch folder for `tag`: made empty at its first use in the test, the
// same folder after that, removed when the test ends. For code with no owner to hold a
// ScopedFolder (helpers that hand back a file's path).
inline std::filesystem::path TestScratch(const std::string& tag) {
  std::filesystem::path p = UniqueTestPath(tag);
  if (!detail::Sweeper().Holds(p)) {
    std::error_code ignored;
    std::filesystem::remove_all(p, ignored);
    std::filesystem::create_directories(p);
    detail::Sweeper().Hold(p);
  }
  return p;
}

// The drives' folder, made with an empty C: and removed when the test ends.
struct DriveRoot : ScopedFolder {
  explicit DriveRoot(const std::string& tag) : ScopedFolder(UniqueTestPath(tag)) {
    std::filesystem::create_directories(path / "C");
  }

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
