// Build-time tool: makes the empty DEFAULT.PB a new installation gets, through the phonebook
// store itself, for the diskettes.
// Usage: make_default_phonebook <DEFAULT.PB>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "records/memory_files.h"
#include "records/phonebook.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_default_phonebook <DEFAULT.PB>\n");
    return 2;
  }
  records::testing::MemoryFiles f;
  records::PhonebookStore store(f);
  if (store.CreatePhonebook("DEFAULT.PB") != 0 || store.ClosePhonebook() != 0) return 1;
  const std::vector<uint8_t>& b = f.files[records::testing::MemoryFiles::Key("DEFAULT.PB")];
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return out ? 0 : 1;
}
