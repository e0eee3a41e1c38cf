// `Writer`: the output file of a conversion. Each finished page of the page store becomes a
// PCX page (run-length coded, 1680 dots a row, inverted: white is 1) inside one DCX file
// with a 1,024-byte header of page offsets. Output is buffered in the heap and goes
// through a temporary name that the entry renames at the end. Calls the Host, the Page
// (read-out) and the Reader (buffer sharing).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "overlays/laser/job.h"

namespace lzr {

constexpr uint32_t kDcxMagic = 987654321;  // 3ADE68B1h
constexpr uint16_t kDcxHeaderBytes = 1024;
constexpr uint16_t kDcxMaxPages = 253;
constexpr uint16_t kPcxHeaderBytes = 128;
constexpr std::array<uint8_t, 8> kBlankRowCode = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xD5, 0xFF};

// Offsets of the PCX header fields this writer sets.
namespace pcx {
constexpr uint16_t kManufacturer = 0, kVersion = 1, kEncoding = 2, kBitsPerPixel = 3;
constexpr uint16_t kXmin = 4, kYmin = 6, kXmax = 8, kYmax = 10, kHres = 12, kVres = 14;
constexpr uint16_t kPalette = 16, kPlanes = 65, kBytesPerLine = 66;
static_assert(kBytesPerLine + 2 <= kPcxHeaderBytes);
}  // namespace pcx

// Whether the destructor keeps the file for this exit code.
bool WriterKeepsOutput(uint16_t exit_code);

class Writer {
 public:
  explicit Writer(Job& job);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bool usable() const { return file_ != -1; }
  uint16_t pages() const { return pages_; }
  int PageOut(bool keep);
  int DCXwrite();
  int PCXwrite();
  // One run (count 1 to 63) into `out`; answers the bytes written (1 or 2).
  static uint16_t PCXencode(uint8_t value, uint16_t count, uint8_t* out);
  int Put(const uint8_t* data, uint16_t length);
  int PutAt(uint32_t offset, const uint8_t* data, uint16_t length);
  int EmptyBuf();
  static std::string ChangeExt(const std::string& name, const std::string& ext);

 private:
  int NewBuffer();
  int WriteRaw(FarPtr from, uint16_t length);
  int Flush();

  Job& job_;
  bool header_made_ = false, borrowed_ = false;
  int32_t file_ = -1;
  uint32_t position_ = 0;  // file offset of the first buffered byte
  uint16_t size_ = 0, used_ = 0;
  FarPtr buffer_;
  uint16_t pages_ = 0;
  std::string path_;
};

}  // namespace lzr
