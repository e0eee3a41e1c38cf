// Test harness: a simulated PC in a folder of its own with PRTCONV, the LZR overlay file
// (LZR_OVERLAY_FILE) and the overlay's fonts directory C:\LZRFONTS (the typeface library
// and the width-table file), as PRTCONV /H finds them; and a way to run an outside tool.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "convert/prtconv.h"
#include "overlays/laser/lzr.h"
#include "platform/pc/pc.h"

namespace lzr_test {

struct Machine {
  std::filesystem::path root;
  std::unique_ptr<platform::Pc> pc;
  // `linked`: the overlay runs from the linked-in registry, else from its shared object.
  explicit Machine(bool linked = true) {
    namespace fs = std::filesystem;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root = fs::temp_directory_path() /
           ("telverine-lzrpc-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "C");
    Write("PRTCONV.EXE", "MZ");
    fs::copy_file(LZR_OVERLAY_FILE, root / "C" / "LZR.OVL");
    InstallFonts();
    platform::PcConfig config;
    config.root = root;
    pc = std::make_unique<platform::Pc>(config);
    pc->RegisterProgram(convert::PrtconvProgram());
    if (linked) pc->dos().RegisterOverlay("lzr.ovl", &lzr::LzrConvert);
    else pc->dos().RegisterOverlayFile("lzr.ovl", LZR_OVERLAY_FILE);
  }
  ~Machine() {
    pc.reset();
    std::filesystem::remove_all(root);
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  // The typeface library and the width-table file, where the overlay's fonts directory is.
  void InstallFonts() {
    namespace fs = std::filesystem;
    fs::path src = std::getenv("TELVERINE_SOURCE_DIR");
    fs::path to = root / "C" / "LZRFONTS";
    fs::create_directories(to);
    auto copy = [&](const fs::path& from) {
      std::string name = from.filename().string();
      for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
      fs::copy_file(from, to / name, fs::copy_options::overwrite_existing);
    };
    for (const auto& e : fs::directory_iterator(src / "fonts"))
      if (e.is_regular_file()) copy(e.path());
    copy(src / "overlays" / "laser" / "fonts" / "widths.sft");
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(root / "C" / name, std::ios::binary) << bytes;
  }
  std::filesystem::path C(const std::string& name) const { return root / "C" / name; }
};

// What a shell command writes to its standard output.
inline std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace lzr_test
