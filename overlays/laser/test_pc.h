// Test harness: a simulated PC in a temporary folder of its own, and a way to run a body
// inside a DOS program with a Host over that program's free memory. The typeface library
// and the width-table file are installed in it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "overlays/laser/host.h"
#include "platform/pc/pc.h"

namespace lzr_test {

struct LzrPc {
  explicit LzrPc(const std::string& tag, platform::PcConfig config = {});
  ~LzrPc();
  std::filesystem::path root;
  std::unique_ptr<platform::Pc> pc;
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  std::filesystem::path C(const std::string& name) const;
  // Runs `body` in a program whose free memory (up to `arena_paragraphs`) is the arena.
  void RunInProgram(std::function<void(lzr::Host&)> body, uint16_t arena_paragraphs = 0x7000);
  platform::PcConfig config;

 private:
  void InstallFonts() const;
};

}  // namespace lzr_test
