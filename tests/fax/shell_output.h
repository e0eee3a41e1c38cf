// What an outside tool prints, for the tests that check FAX's files with Debian's tools.
#pragma once

#include <cstdio>
#include <string>

namespace fax::testing {

inline std::string Output(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace fax::testing
