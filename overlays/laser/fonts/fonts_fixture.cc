/*
 * Sets up the folder, menu paths and graphics buffer for the font tests, and moves whole files in
 * and out of that folder.
 */
#include "overlays/laser/fonts/fonts_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace lzr::testing {

FontsTest::FontsTest() {
  std::filesystem::create_directory(dir_ / "LZRFONTS");
  job.mnu = &menu;
  menu.fonts_dir = "C:\\LZRFONTS\\";
  menu.typeface_path = "C:\\LZRFONTS";
  job.gbuffer = host.MemAlloc(kGBufferBytes);
}

void FontsTest::PutFile(const std::string& name, const std::string& bytes) {
  // Binary mode keeps the bytes exact, and the temporary stream closes the file when the statement
  // ends.
  std::ofstream(dir_ / "LZRFONTS" / name, std::ios::binary) << bytes;
}

std::string FontsTest::GetFile(const std::string& name) const {
  std::ifstream f(dir_ / "LZRFONTS" / name, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool FontsTest::Exists(const std::string& name) const {
  return std::filesystem::exists(dir_ / "LZRFONTS" / name);
}

void FontsTest::InstallTypefaces() {
  const char* src = std::getenv("TELVERINE_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(src) / "fonts")) {
    std::string name = e.path().filename().string();
    // Without the cast, a negative char would be undefined input to toupper.
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    // Throws if the target already exists, so install once per folder.
    std::filesystem::copy_file(e.path(), dir_ / "LZRFONTS" / name);
  }
}

}  // namespace lzr::testing
