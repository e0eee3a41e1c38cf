// Fuzz target: the help-file reader over any bytes: the index, a page's lines and every
// movement key stay inside the index and the page bounds.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fax/ui/boxes.h"
#include "fax/ui/input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fax::ui;
  std::array<uint8_t, kHelpIndexBytes> raw{};
  std::memcpy(raw.data(), data, std::min(size, raw.size()));
  std::vector<HelpEntry> index = ParseHelpIndex(raw);
  int topic = size ? data[0] % kHelpEntries : 0;
  int first = HelpFirstEntry(index, kHelpGeneral, topic);
  int shown = first;
  for (size_t i = raw.size(); i < size && i < raw.size() + 64; ++i) {
    static const int kKeys[] = {key::kPgDn, key::kEnd, key::kPgUp, key::kHome};
    shown = HelpMove(index, first, shown, kKeys[data[i] % 4]);
    if (shown < 0 || shown >= kHelpEntries) std::abort();
  }
  uint32_t offset = index[shown].offset;
  std::span<const uint8_t> text;
  if (offset < size) text = std::span<const uint8_t>(data + offset, size - offset);
  std::vector<std::string> lines = HelpPageLines(text);
  if (lines.size() > size_t(kHelpPageLines)) std::abort();
  for (const std::string& l : lines)
    if (l.size() > size_t(kHelpLineWidth)) std::abort();
  return 0;
}
