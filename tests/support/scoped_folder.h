// A host folder that lives as long as its owner: made empty, removed with everything in it
// when the owner goes, however the code that used it ended. For tests and benchmarks, so that
// no run leaves anything in the temporary folder.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace telverine_test {

struct ScopedFolder {
  std::filesystem::path path;

  explicit ScopedFolder(std::filesystem::path p) : path(std::move(p)) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    std::filesystem::create_directories(path);
  }
  ~ScopedFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ScopedFolder(const ScopedFolder&) = delete;
  ScopedFolder& operator=(const ScopedFolder&) = delete;

  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path / rel; }
};

// A folder under the host's temporary folder for one run of a program that is not a
// GoogleTest test (a benchmark, a fuzz target): its name carries the process id.
inline std::filesystem::path ProcessTempPath(const std::string& tag) {
  return std::filesystem::temp_directory_path() /
         ("telverine-" + tag + "-" + std::to_string(::getpid()));
}

}  // namespace telverine_test
