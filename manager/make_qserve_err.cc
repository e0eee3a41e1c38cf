// Build-time tool: turns the text source of QSERVE.ERR into the message file QSERVE reads.
//   make_qserve_err <source.txt> <QSERVE.ERR>
// The file: a 12-byte head block, then for each table its offsets and its lengths (16-bit
// words), then the texts without terminators at the offsets the tables give.
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "manager/messages.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_qserve_err <source.txt> <QSERVE.ERR>\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "make_qserve_err: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::vector<std::vector<std::string>> texts;
  if (int bad = manager::ReadMessageSource(in, texts)) {
    std::cerr << argv[1] << ":" << bad << ": bad line\n";
    return 1;
  }
  std::vector<uint8_t> out(manager::kMessageHeadSize, 0);
  const char head[] = "QSERVE.ERR\x1A";
  for (size_t i = 0; i < sizeof head - 1; ++i) out[i] = static_cast<uint8_t>(head[i]);
  auto put16 = [&](size_t at, size_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  size_t table_at = manager::kMessageHeadBlock;
  for (size_t t = 0; t < texts.size(); ++t) {
    size_t n = texts[t].size();
    for (size_t i = 0; i < n; ++i) {
      const std::string& s = texts[t][i];
      put16(table_at + 2 * i, s.empty() ? 0 : out.size());
      put16(table_at + 2 * (n + i), s.size());
      out.insert(out.end(), s.begin(), s.end());
    }
    table_at += 4 * n;
  }
  if (out.size() >= 32768) {
    std::cerr << "make_qserve_err: texts too long\n";
    return 1;
  }
  std::ofstream o(argv[2], std::ios::binary);
  o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return o ? 0 : 1;
}
