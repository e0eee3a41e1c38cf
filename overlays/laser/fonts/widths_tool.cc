// lzr_widths OUTFILE FONTDIR: writes the LZR width-table file for the typeface library in
// FONTDIR (the shipped one is overlays/laser/fonts/widths.sft).
#include <cstdio>
#include <fstream>
#include <string>

#include "overlays/laser/fonts/width_file.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lzr_widths OUTFILE FONTDIR\n");
    return 2;
  }
  std::string out, error;
  if (!lzr::MakeWidthFile(argv[2], out, error)) {
    std::fprintf(stderr, "lzr_widths: %s\n", error.c_str());
    return 1;
  }
  std::ofstream(argv[1], std::ios::binary) << out;
  return 0;
}
