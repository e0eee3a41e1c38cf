// Test support for the page modules: a received file in memory, PCX files around coded rows,
// and the outside tools (netpbm, ImageMagick, tesseract) run on files in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "manager/received_pages.h"

namespace manager::testing {

using Bytes = std::vector<uint8_t>;

class MemoryPageFile : public PageFile {
 public:
  Bytes data;
  int fail_after = -1;  // appends allowed before a short write
  int Append(std::span<const uint8_t> b) override {
    if (fail_after == 0) return -8;
    if (fail_after > 0) --fail_after;
    data.insert(data.end(), b.begin(), b.end());
    return 0;
  }
  int WriteAt(uint32_t at, std::span<const uint8_t> b) override {
    if (at + b.size() > data.size()) data.resize(at + b.size());
    std::copy(b.begin(), b.end(), data.begin() + at);
    return 0;
  }
  uint32_t End() override { return static_cast<uint32_t>(data.size()); }
  int Truncate(uint32_t size) override {
    data.resize(size);
    return 0;
  }
};

// A PCX file of 1728-dot rows around already coded rows.
inline Bytes FaxPcx(const Bytes& codes, uint32_t rows) {
  auto h = ReceivedPageHeader(rows);
  Bytes b(h.begin(), h.end());
  b.insert(b.end(), codes.begin(), codes.end());
  return b;
}

struct ToolDir {
  std::filesystem::path path;
  ToolDir() {
    path = std::filesystem::temp_directory_path() /
           ("telverine-pages-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(path);
  }
  ~ToolDir() { std::filesystem::remove_all(path); }
  std::string File(const std::string& name) const { return (path / name).string(); }
  void Write(const std::string& name, const Bytes& b) const {
    std::ofstream(File(name), std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                      static_cast<std::streamsize>(b.size()));
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Runs a shell command; its exit status.
  int Run(const std::string& cmd) const { return std::system(cmd.c_str()); }
};

inline bool HaveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A decoded picture: one byte per pixel, 1 = black.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> ink;
  uint8_t At(int x, int y) const { return ink[static_cast<size_t>(y) * width + x]; }
};

// pcxtoppm's reading of a PCX file, as ink.
inline Picture PcxToPicture(const ToolDir& d, const std::string& pcx) {
  Picture p;
  std::string out = pcx + ".pbm";
  if (d.Run("pcxtoppm " + d.File(pcx) + " 2>/dev/null | ppmtopgm | pgmtopbm -threshold > " + d.File(out)) != 0)
    return p;
  std::string s = d.Read(out);
  // P4 header: "P4\n<w> <h>\n"
  size_t at = 0;
  auto token = [&]() {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\r' || s[at] == '\t')) ++at;
    size_t start = at;
    while (at < s.size() && !(s[at] == ' ' || s[at] == '\n' || s[at] == '\r' || s[at] == '\t')) ++at;
    return s.substr(start, at - start);
  };
  if (token() != "P4") return p;
  p.width = std::stoi(token());
  p.height = std::stoi(token());
  ++at;
  size_t row = (static_cast<size_t>(p.width) + 7) / 8;
  p.ink.assign(static_cast<size_t>(p.width) * p.height, 0);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      size_t i = at + y * row + x / 8;
      if (i < s.size()) p.ink[static_cast<size_t>(y) * p.width + x] = (s[i] >> (7 - x % 8)) & 1;
    }
  return p;
}

}  // namespace manager::testing
