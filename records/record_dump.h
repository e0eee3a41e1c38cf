// A record's fields by name, one a line, for people inspecting an installation and for test
// failure output: "+177  DoubleClickSpeed  18 (0012h)". Unnamed bytes that are not zero are
// listed after the fields. Built on records/field.h; used by tools/cfgdump.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "records/field.h"

namespace records {

void DumpLine(std::string& out, size_t offset, std::string_view name, std::string_view value);
std::string DumpNumber(uint32_t value, size_t width);
std::string DumpText(std::span<const uint8_t> bytes, bool trailing);

struct DumpPrinter {
  std::string& out;
  template <class T>
  void operator()(const char* name, size_t off, const T& v) {
    if constexpr (requires { v.bytes; })
      DumpLine(out, off, name, DumpText(v.bytes, v.HasTrailingBytes()));
    else
      DumpLine(out, off, name, DumpNumber(v, sizeof v));
  }
};

template <class R>
std::string DumpRecord(const R& r) {
  std::string out;
  VisitFields(r, DumpPrinter{out});
  constexpr auto named = NamedByteMap<R>();
  auto bytes = SerializeRecord(r);
  for (size_t i = 0; i < R::kSize; ++i)
    if (!named[i] && bytes[i] != 0) DumpLine(out, i, "(unnamed)", DumpNumber(bytes[i], 1));
  return out;
}

}  // namespace records
