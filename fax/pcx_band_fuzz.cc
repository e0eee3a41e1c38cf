// Fuzz target: the PCX band decoder. The first bytes pick the row length, the rows of each
// band and the row to mark; the rest is the run-length data. The decoder writes only the
// rows it is given, and a strip started again from a mark decodes the same rows.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fax/image_print.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  size_t row_bytes = 1 + data[0] % 64;
  int band = 1 + data[1] % 64;
  int mark_row = data[2] % (band + 1);
  std::vector<uint8_t> in(data + 3, data + size);
  size_t at = 0;
  fax::PcxBytes bytes{[&]() { return at < in.size() ? static_cast<int>(in[at++]) : -1; },
                      [&]() { return static_cast<int64_t>(at); }};
  fax::PcxRun run;
  fax::PcxMark mark;
  // One guard byte past the band: the decoder must never reach it.
  std::vector<uint8_t> out(row_bytes * static_cast<size_t>(band) + 1, 0x5A);
  int r = fax::DecodeRows(bytes, run, std::span<uint8_t>(out.data(), out.size() - 1), row_bytes, band,
                          mark_row, &mark);
  if (out.back() != 0x5A) std::abort();
  if (r != 0) return 0;
  if (mark.position < 0 || mark.position > static_cast<int64_t>(in.size())) std::abort();
  // From the mark on, the rest of the band decodes the same again.
  size_t again_at = static_cast<size_t>(mark.position);
  fax::PcxBytes again{[&]() { return again_at < in.size() ? static_cast<int>(in[again_at++]) : -1; },
                      [&]() { return static_cast<int64_t>(again_at); }};
  fax::PcxRun resumed = mark.run;
  int rest = band - mark_row;
  std::vector<uint8_t> second(row_bytes * static_cast<size_t>(rest));
  if (fax::DecodeRows(again, resumed, second, row_bytes, rest, -1, nullptr) != 0) std::abort();
  for (size_t i = 0; i < second.size(); ++i)
    if (second[i] != out[row_bytes * static_cast<size_t>(mark_row) + i]) std::abort();
  return 0;
}
