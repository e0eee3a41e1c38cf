/*
 * Builds a throwaway PC for the laser tests: a folder under the system's temporary directory
 * becomes its root, with drive C: as the subfolder C. The constructor empties that folder and
 * installs the fonts before the PC object is made; the file helpers then work on the folder from
 * outside, while RunInProgram hands a test body a Host inside a DOS program. The destructor
 * removes the folder again.
 */
#include "overlays/laser/test_pc.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lzr_test {

namespace fs = std::filesystem;

LzrPc::LzrPc(const std::string& tag, platform::PcConfig c) : config(c) {
  // The process number keeps test processes that run at the same time out of each other's folders.
  root = fs::temp_directory_path() /
         ("telverine-lzr-" + tag + "-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "C");
  config.root = root;
  InstallFonts();
  pc = std::make_unique<platform::Pc>(config);
}

void LzrPc::InstallFonts() const {
  // The fuzz target also runs outside CTest, which sets the variable.
  const char* src = std::getenv("TELVERINE_SOURCE_DIR");
  // Without the environment variable the source path fixed at build time serves.
  if (!src) src = LZR_SOURCE_DIR;
  auto copy = [](const fs::path& from, const fs::path& to) {
    std::string name = from.filename().string();
    // Installed names are upper case, so widths.sft becomes WIDTHS.SFT.
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    fs::create_directories(to);
    fs::copy_file(from, to / name, fs::copy_options::overwrite_existing);
  };
  // The typefaces where the Font looks without an F switch; the width tables in the
  // fonts directory the jobs name.
  for (const auto& e : fs::directory_iterator(fs::path(src) / "fonts"))
    if (e.is_regular_file()) copy(e.path(), root / "C" / "TD" / "TYPE");
  copy(fs::path(src) / "overlays" / "laser" / "fonts" / "widths.sft", root / "C" / "LZRFONTS");
}

LzrPc::~LzrPc() {
  // The PC goes first, so that nothing of it still uses the folder when the folder is deleted.
  pc.reset();
  fs::remove_all(root);
}

fs::path LzrPc::C(const std::string& name) const {
  std::string rel = name;
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return root / "C" / rel;
}

void LzrPc::Write(const std::string& name, const std::string& bytes) const {
  fs::create_directories(C(name).parent_path());
  std::ofstream(C(name), std::ios::binary) << bytes;
}

std::string LzrPc::Read(const std::string& name) const {
  std::ifstream in(C(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool LzrPc::Exists(const std::string& name) const { return fs::exists(C(name)); }

void LzrPc::RunInProgram(std::function<void(lzr::Host&)> body, uint16_t arena_paragraphs) {
  Write("LZRT.EXE", "MZ");
  // The closure refers to this call's own parameters, so the program may run only until this call
  // returns.
  pc->RegisterProgram({"LZRT.EXE", 0x10, [&](platform::dos::Process& p) -> uint16_t {
                         platform::Machine& m = p.machine();
                         uint16_t start = uint16_t(p.image_segment() + 0x10);
                         // Word 2 of a PSP holds the segment just past the program's memory.
                         uint16_t top = m.mem().Read16(platform::FarPtr{p.psp(), 2});
                         // The sum is wider than 16 bits and cannot wrap. With start 2000h and
                         // 7000h paragraphs the arena ends at 9000h, or at top if that is lower.
                         uint16_t end = uint16_t(std::min<uint32_t>(top, start + arena_paragraphs));
                         lzr::Host host(m, start, end);
                         body(host);
                         return 0;
                       }});
  pc->Run("LZRT");
}

}  // namespace lzr_test
