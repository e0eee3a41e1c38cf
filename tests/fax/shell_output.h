// What an outside tool prints, for the tests that check FAX's files with Debian's tools.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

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

#ifdef TELVERINE_FAX_TESTS
// What the independent reader (read_fax_files.py) makes of FAX's files: "task FILE [GROUP]"
// or "phonebook FILE".
inline std::string ReadFaxFiles(const std::string& what, const std::string& file, const std::string& group = "") {
  return Output(std::string("/usr/bin/python3 '") + TELVERINE_FAX_TESTS + "/read_fax_files.py' " + what + " '" +
                file + "'" + (group.empty() ? "" : " '" + group + "'"));
}
#endif

// What the reader must find in the group task of the send tests: Ann (fax machine), Bob (file
// transfer) and a typed number, C:\DOCS's 70-line letter, one-page PCX and three-page DCX,
// and five lines of cover text.
inline std::vector<std::string> TeamTaskLines() {
  const std::string cover = "Dear all,\\r\\nfive\\r\\nlines\\r\\nof\\r\\ncover";
  return {"\"type\": 4", "\"dest\": \"(Group)\"", "\"offset\": " + std::to_string(383 + 33 + 1),
          "\"cover\": \"" + cover + "\"", "{\"pages\": 2, \"path\": \"C:\\\\DOCS\\\\LETTER.TXT\"",
          "{\"pages\": 1, \"path\": \"C:\\\\DOCS\\\\NETPBM.PCX\"",
          "{\"pages\": 3, \"path\": \"C:\\\\DOCS\\\\PAGES.DCX\"",
          "\"group\": [{\"name\": \"Ann\", \"phone\": \"555-0101\", \"transfer\": 0}, "
          "{\"name\": \"Bob\", \"phone\": \"555-0102\", \"transfer\": 2}, "
          "{\"name\": \"Typed\", \"phone\": \"555-0199\", \"transfer\": 0}]"};
}

}  // namespace fax::testing
