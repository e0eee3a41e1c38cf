// Test helpers of the dot-matrix and text overlays: a job run over a MemoryPort, and a small
// independent reader of the DCX and PCX files it writes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "overlays/dotmatrix/frame.h"
#include "overlays/dotmatrix/memory_port.h"

namespace dotmatrix {

struct Job {
  MemoryPort port;
  JobResult result;
  std::string output;  // the output file, empty when none remains
  bool output_exists = false;
};

// Converts `input` (file "IN.PRN" to "OUT.DCX") with the given option strings.
Job RunJob(Emulation e, const std::string& input, const std::vector<std::string>& options = {},
           const std::function<void(MemoryPort&)>& setup = {});

struct PageImage {
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> rows;  // 216 bytes each, 1 = white
  bool Black(int x, int y) const;
  int Ink() const;                       // black dots in all
  int InkInRows(int from, int to) const;  // black dots in rows [from, to)
  // First and last row holding ink, -1 when none.
  int FirstInkRow() const;
  int LastInkRow() const;
};

// Decodes one PCX image at `offset` of `file`; height from ymax.
PageImage DecodePcx(const std::string& file, size_t offset = 0);
std::vector<PageImage> DecodeDcx(const std::string& file);


}  // namespace dotmatrix
