// Fuzz target: the text viewer's line reader. The first byte picks the width; the rest is
// the file. Every line fits the width, holds no CR, LF or 1Ah, and each line reached through
// the index and the cache equals the one the counting pass read at that place.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fax/text_viewer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int width = 1 + data[0] % 100;
  std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t at = 0;
  fax::TextSource src{[&](std::span<uint8_t> into) {
                        size_t n = std::min(into.size(), file.size() - std::min(at, file.size()));
                        std::memcpy(into.data(), file.data() + at, n);
                        at += n;
                        return static_cast<int>(n);
                      },
                      [&](uint32_t offset) {
                        at = offset;
                        return offset <= file.size();
                      }};
  // The lines as one pass reads them.
  fax::TextViewer pass;
  pass.Open(src, width, 5);
  std::vector<std::string> lines;
  std::string line;
  while (static_cast<int>(lines.size()) < pass.line_count() &&
         pass.ReadTextLine(line, width + 1) == fax::kLineRead)
    lines.push_back(line);
  if (static_cast<int>(lines.size()) != pass.line_count()) std::abort();
  for (const std::string& l : lines) {
    if (static_cast<int>(l.size()) > width) std::abort();
    if (l.find_first_of("\r\n\x1A") != std::string::npos) std::abort();
  }
  fax::TextViewer v;
  v.Open(src, width, 5);
  int n = v.line_count();
  for (int k = 0; k < 64 && n > 0; ++k) {
    int i = static_cast<int>((k * 7919u + data[k % size]) % static_cast<unsigned>(n));
    std::string want = lines[static_cast<size_t>(i)];
    want.resize(static_cast<size_t>(width), ' ');
    if (v.Line(i) != want) std::abort();
  }
  return 0;
}
