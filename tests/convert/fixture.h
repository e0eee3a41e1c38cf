// A simulated PC in a temporary folder with PRTCONV, an input file and overlay files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/pc/pc.h"
#include "tests/support/drive_root.h"

namespace convert_test {

// An ELF file header, with a note declaring `image_paragraphs` when not 0.
std::string ElfFixture(uint16_t image_paragraphs = 0);

struct TempRoot : telverine_test::DriveRoot {
  TempRoot() : DriveRoot("convert") {}
};

// A PC with PRTCONV, IN.PRN and ELF files for the overlays, all registered to the test
// overlay.
struct ConvertPc {
  TempRoot root;
  std::unique_ptr<platform::Pc> pc;
  static constexpr const char* kInput = "print data\r\n";
  ConvertPc();
  int Run(const std::string& line) { return pc->Run(line); }
  // The console output with CR LF as blanks, as wrapped messages read when joined.
  std::string Joined() const;
};

}  // namespace convert_test
