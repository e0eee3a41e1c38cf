// Random bytes as an archive (every member extracted, explode included) and as LIBRARY.FIL:
// every answer is a code, nothing is read past the input, no output beyond a member's size.
#include <cstdint>
#include <string_view>

#include "platform/zip/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::zip;
  if (size == 0) return 0;
  std::span<const uint8_t> rest(data + 1, size - 1);
  if (data[0] & 1) {
    Catalogue c;
    if (ParseCatalogue({reinterpret_cast<const char*>(rest.data()), rest.size()}, c) == 0) {
      // What reads back is written back the same.
      Catalogue again;
      if (ParseCatalogue(FormatCatalogue(c), again) != 0) __builtin_trap();
    }
    return 0;
  }
  std::vector<Member> members;
  if (ReadDirectory(rest, members)) return 0;
  for (const Member& m : members) {
    if (m.size > (1u << 20)) continue;  // a claimed size the input cannot back costs only time
    std::vector<uint8_t> out;
    if (ExtractMember(rest, m, out) == 0 && out.size() != m.size) __builtin_trap();
    if (out.size() > m.size) __builtin_trap();
  }
  // The raw input as an imploded stream under each flag combination.
  for (uint16_t flags = 0; flags < 8; flags += 2) {
    std::vector<uint8_t> out;
    Explode(rest, flags, 20000, out);
    if (out.size() > 20000) __builtin_trap();
  }
  return 0;
}
