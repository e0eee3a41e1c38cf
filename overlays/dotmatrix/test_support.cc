/*
 * Runs a complete conversion in memory and decodes the resulting file back into rows of dots that
 * tests can query. RunJob fills a MemoryPort, runs the interpreter that fits the emulation and
 * copies out the output file. DecodeDcx follows the page offsets of that output and has DecodePcx
 * expand each page, while the PageImage methods count ink in the expanded rows. Malformed data
 * throws std::runtime_error, so a broken file fails the test that decodes it.
 */
#include "overlays/dotmatrix/test_support.h"

#include <stdexcept>

#include "overlays/dotmatrix/fx85.h"
#include "overlays/dotmatrix/text_layout.h"

namespace dotmatrix {

Job RunJob(Emulation e, const std::string& input, const std::vector<std::string>& options,
           const std::function<void(MemoryPort&)>& setup) {
  Job job;
  job.port.files["IN.PRN"] = input;
  // Called after the input is stored, so setup can also replace or remove IN.PRN.
  if (setup) setup(job.port);
  OverlayFrame frame(job.port, e, "IN.PRN", "OUT.DCX", ScanOptions(options, e));
  job.result = frame.Run(e == Emulation::kDotemu ? RunFx85 : RunText);
  auto it = job.port.files.find("OUT.DCX");
  job.output_exists = it != job.port.files.end();
  if (job.output_exists) job.output = it->second;
  return job;
}

namespace {
uint16_t Le16(const std::string& f, size_t at) {
  if (at + 2 > f.size()) throw std::runtime_error("short file");
  // Each char goes through uint8_t first; a signed char of 0x80 or more would otherwise spread its
  // sign into the high byte.
  return static_cast<uint16_t>(static_cast<uint8_t>(f[at]) | (static_cast<uint8_t>(f[at + 1]) << 8));
}
}  // namespace

PageImage DecodePcx(const std::string& f, size_t offset) {
  PageImage p;
  if (offset + 128 > f.size() || static_cast<uint8_t>(f[offset]) != 0x0A)
    throw std::runtime_error("no PCX header");
  p.width = Le16(f, offset + 8) - Le16(f, offset + 4) + 1;
  p.height = Le16(f, offset + 10) - Le16(f, offset + 6) + 1;
  int bpl = Le16(f, offset + 66);
  size_t at = offset + 128;
  for (int y = 0; y < p.height; ++y) {
    std::vector<uint8_t> row;
    while (static_cast<int>(row.size()) < bpl) {
      if (at >= f.size()) throw std::runtime_error("PCX data ends early");
      uint8_t b = static_cast<uint8_t>(f[at++]);
      int n = 1;
      if (b >= 0xC0) {
        n = b - 0xC0;
        if (at >= f.size()) throw std::runtime_error("PCX data ends early");
        b = static_cast<uint8_t>(f[at++]);
      }
      row.insert(row.end(), static_cast<size_t>(n), b);
    }
    // A run may not continue into the next row; one that does makes the row longer than bpl and is
    // rejected here.
    if (static_cast<int>(row.size()) != bpl) throw std::runtime_error("run past the row");
    p.rows.push_back(row);
  }
  return p;
}

std::vector<PageImage> DecodeDcx(const std::string& f) {
  // 404 bytes hold the 4-byte signature and 100 offsets of 4 bytes, so the loop below stays within
  // the checked size.
  if (f.size() < 404 || Le16(f, 0) != 0x68B1 || Le16(f, 2) != 0x3ADE)
    throw std::runtime_error("no DCX header");
  std::vector<PageImage> pages;
  for (int n = 1; n <= 100; ++n) {
    uint32_t off = Le16(f, 4u * n) | (uint32_t{Le16(f, 4u * n + 2)} << 16);
    // A zero offset ends the page list.
    if (off == 0) break;
    pages.push_back(DecodePcx(f, off));
  }
  return pages;
}

bool PageImage::Black(int x, int y) const {
  // The highest bit is the leftmost dot and a clear bit is black: x = 10 tests mask 0x20 of byte
  // 1.
  return !(rows[static_cast<size_t>(y)][static_cast<size_t>(x >> 3)] & (0x80 >> (x & 7)));
}
int PageImage::InkInRows(int from, int to) const {
  int n = 0;
  // The range is cut to the image, so callers may pass rows outside it. Ink is the number of clear
  // bits.
  for (int y = std::max(from, 0); y < std::min(to, height); ++y)
    for (uint8_t b : rows[static_cast<size_t>(y)]) n += 8 - __builtin_popcount(b);
  return n;
}
int PageImage::Ink() const { return InkInRows(0, height); }
int PageImage::FirstInkRow() const {
  for (int y = 0; y < height; ++y)
    if (InkInRows(y, y + 1)) return y;
  return -1;
}
int PageImage::LastInkRow() const {
  for (int y = height - 1; y >= 0; --y)
    if (InkInRows(y, y + 1)) return y;
  return -1;
}


}  // namespace dotmatrix
