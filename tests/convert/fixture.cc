/*
 * Builds a simulated PC for the converter tests: a root directory with a program, an input file
 * and four overlays, with the program and overlay entries registered in its DOS. Tests then read
 * the console through Joined.
 */
#include "tests/convert/fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "convert/prtconv.h"
#include "tests/convert/test_overlay.h"

namespace convert_test {

namespace fs = std::filesystem;

std::string ElfFixture(uint16_t image_paragraphs) {
  // A 64-byte ELF header; with 0 paragraphs it stands alone, without any note.
  std::string b(64, '\0');
  auto put = [&](size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = 2, b[5] = 1, b[6] = 1;
  if (image_paragraphs == 0) return b;
  put(32, 64, 8);  // e_phoff
  put(54, 56, 2);  // e_phentsize
  put(56, 1, 2);   // e_phnum
  b.resize(64 + 56);
  put(64, 4, 4);         // PT_NOTE
  put(64 + 8, 120, 8);   // p_offset
  put(64 + 32, 28, 8);   // p_filesz
  std::string note(28, '\0');
  b += note;
  // The note fills 28 bytes: a 12-byte header, a 10-byte name padded to 12, and the 4-byte value
  // at 120 + 24 = 144.
  put(120, 10, 4);
  put(124, 4, 4);
  put(128, 1, 4);
  b.replace(132, 10, std::string("Telverine\0", 10));
  put(144, image_paragraphs, 2);
  return b;
}


ConvertPc::ConvertPc() {
  // Shared between tests, so it is cleared first.
  LastSeen() = {};
  root.Write("PRTCONV.EXE", "MZ");
  root.Write("IN.PRN", kInput);
  for (const char* f : {"DOTEMU.OVL", "ASCII.OVL", "LZR.OVL", "PREVIEW.OVL"}) root.Write(f, ElfFixture(0x40));
  platform::PcConfig config;
  config.root = root.path;
  pc = std::make_unique<platform::Pc>(config);
  pc->RegisterProgram(convert::PrtconvProgram());
  for (const char* f : {"dotemu.ovl", "ascii.ovl", "lzr.ovl", "preview.ovl"})
    pc->dos().RegisterOverlay(f, &TestOverlayEntry);
}

std::string ConvertPc::Joined() const {
  std::string out = pc->console_output();
  // Wrapped lines become one, letting tests search for whole sentences.
  for (size_t at; (at = out.find("\r\n")) != std::string::npos;) out.replace(at, 2, " ");
  return out;
}

}  // namespace convert_test
