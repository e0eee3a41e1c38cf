// The kit's Files over host folders, one a drive letter: for the tools and the kit's tests.
// Knobs make a target full after so many bytes or refuse every create (a read-only disk).
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "platform/zip/zip.h"

namespace platform::zip {

// Maps DOS paths and handles onto host folders and C streams, so the kit can run without DOS.
// Mount ties a drive letter to a folder and has to come before any path on that drive is used.
// Paths go through Host, which resolves them part by part with Match; opened streams are kept by
// handle number until Close or the destructor. Failures come back as DOS error codes, except that
// a handle that is not open makes the read, write, seek and size calls throw from `at`.
class HostFiles : public Files {
 public:
  // Clearing bit 0x20 upper-cases the letter, 'a' (0x61) to 'A' (0x41); Host does the same when it
  // looks the drive up.
  void Mount(char drive, std::filesystem::path root) { roots_[static_cast<char>(drive & ~0x20)] = std::move(root); }
  uint64_t space_left = UINT64_MAX;  // bytes any write may still add
  bool read_only = false;

  ~HostFiles() override {
    for (auto& [h, f] : open_) std::fclose(f);
  }
  // An empty result means no drive or an unmounted one. Empty parts are skipped, so "C:\KIT\" and
  // "C:\KIT" give the same host path.
  std::filesystem::path Host(const std::string& dos) const {
    if (dos.size() < 2 || dos[1] != ':') return {};
    auto it = roots_.find(static_cast<char>(dos[0] & ~0x20));
    if (it == roots_.end()) return {};
    std::filesystem::path p = it->second;
    std::string rest = dos.substr(2);
    size_t i = 0;
    while (i < rest.size()) {
      size_t j = rest.find('\\', i);
      if (j == std::string::npos) j = rest.size();
      std::string part = rest.substr(i, j - i);
      if (!part.empty()) p /= Match(p, part);
      i = j + 1;
    }
    return p;
  }
  uint16_t Open(const std::string& path, uint16_t& handle) override { return OpenMode(path, "rb", handle); }
  uint16_t Create(const std::string& path, uint16_t& handle) override {
    if (read_only) return 5;
    if (!std::filesystem::is_directory(Host(path).parent_path())) return 3;
    return OpenMode(path, "wb", handle);
  }
  uint16_t Read(uint16_t handle, std::span<uint8_t> out, uint16_t& done) override {
    done = static_cast<uint16_t>(std::fread(out.data(), 1, out.size(), open_.at(handle)));
    return 0;
  }
  // A full disk is imitated as DOS shows it, by success with a short count: with 100 bytes of
  // space left, a write of 512 reports 100. MemberSink turns that into kKitDiskFull.
  uint16_t Write(uint16_t handle, std::span<const uint8_t> data, uint16_t& done) override {
    size_t n = static_cast<size_t>(std::min<uint64_t>(data.size(), space_left));
    done = static_cast<uint16_t>(std::fwrite(data.data(), 1, n, open_.at(handle)));
    space_left -= done;
    return 0;
  }
  uint16_t Seek(uint16_t handle, uint32_t position) override {
    return std::fseek(open_.at(handle), static_cast<long>(position), SEEK_SET) ? 25 : 0;
  }
  // Measures by seeking to the end, then restores the position so that a read in progress is not
  // disturbed.
  uint16_t Size(uint16_t handle, uint32_t& size) override {
    std::FILE* f = open_.at(handle);
    long here = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    size = static_cast<uint32_t>(std::ftell(f));
    std::fseek(f, here, SEEK_SET);
    return 0;
  }
  uint16_t Close(uint16_t handle) override {
    auto it = open_.find(handle);
    if (it == open_.end()) return 6;
    std::fclose(it->second);
    open_.erase(it);
    return 0;
  }
  uint16_t Delete(const std::string& path) override {
    if (read_only) return 5;
    std::error_code ec;
    return std::filesystem::remove(Host(path), ec) ? 0 : 2;
  }
  uint16_t Rename(const std::string& from, const std::string& to) override {
    std::filesystem::path t = Host(to);
    // The host's rename may silently replace an existing file, so the refusal is made here.
    if (std::filesystem::exists(t)) return 5;
    std::error_code ec;
    std::filesystem::rename(Host(from), t, ec);
    return ec ? 5 : 0;
  }
  uint16_t MakeDir(const std::string& path) override {
    if (read_only) return 5;
    std::error_code ec;
    // An existing directory also gives 5, since create_directory reports false when it created
    // nothing.
    return std::filesystem::create_directory(Host(path), ec) ? 0 : 5;
  }
  int Kind(const std::string& path) override {
    std::filesystem::path p = Host(path);
    if (p.empty() || !std::filesystem::exists(p)) return -1;
    return std::filesystem::is_directory(p) ? 1 : 0;
  }

 private:
  // DOS names are case-blind: an existing host entry of any case is the one meant.
  static std::string Match(const std::filesystem::path& dir, const std::string& part) {
    // With an error code passed in, a directory that is missing gives an empty walk instead of an
    // exception, so paths that do not exist yet still resolve.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      std::string n = e.path().filename().string();
      if (n.size() == part.size() &&
          std::equal(n.begin(), n.end(), part.begin(), [](char a, char b) { return std::toupper(a) == std::toupper(b); }))
        return n;
    }
    // With no match the caller's spelling is kept, and a new file or directory gets that name.
    return part;
  }
  uint16_t OpenMode(const std::string& path, const char* mode, uint16_t& handle) {
    std::filesystem::path p = Host(path);
    if (p.empty()) return 3;
    std::FILE* f = std::fopen(p.c_str(), mode);
    if (!f) return 2;
    handle = next_++;
    open_[handle] = f;
    return 0;
  }
  std::map<char, std::filesystem::path> roots_;
  std::map<uint16_t, std::FILE*> open_;
  // Starts above 0 to 4, the handles DOS gives the standard devices.
  uint16_t next_ = 5;
};

}  // namespace platform::zip
