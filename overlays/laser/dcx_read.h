// Test helper: reads a DCX file of this writer back into page bitmaps (1 = black), and moves
// page bitmaps to and from the raw PBM files the outside tools read and write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lzr_test {

struct Bitmap {
  int width = 0, height = 0;
  std::vector<uint8_t> dots;  // one byte a dot, 1 = black
  bool Black(int x, int y) const { return dots[size_t(y) * width + x] != 0; }
};

// Empty when the file is not a DCX of PCX pages.
std::vector<Bitmap> ReadDcx(const std::string& bytes);

// A raw PBM (P4, comment lines allowed); empty when the bytes are not one.
Bitmap ReadPbm(const std::string& bytes);
std::string PbmBytes(const Bitmap& page);

// A whole host file; empty when it cannot be read.
std::string ReadHostFile(const std::filesystem::path& path);

}  // namespace lzr_test
