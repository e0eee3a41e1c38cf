// cfgdump: prints the fields of FAX.CFG and QSERVE.CFG files by name, for inspecting an
// installation. The record is told by the file's size unless --fax or --manager names it.
//   cfgdump [--fax|--manager] FILE...
#include <cstdio>
#include <string>
#include <string_view>

#include "records/config_file.h"
#include "records/fax_config.h"
#include "records/manager_config.h"
#include "records/record_dump.h"

namespace {

enum class Kind { kBySize, kFax, kManager };

template <class R>
bool Dump(const std::string& path, const char* recordName) {
  records::ConfigFileImage image = records::LoadConfigFile(path, R::kSize);
  if (records::CheckConfigFile(image, R::kSize) != records::ConfigFileState::kRead) {
    std::fprintf(stderr, "cfgdump: %s: %u bytes, could not read a %s record of %zu bytes\n",
                 path.c_str(), image.size, recordName, R::kSize);
    return false;
  }
  R r = records::ParseRecord<R>(std::span<const uint8_t>(image.bytes).first<R::kSize>());
  std::printf("%s: %s, %zu bytes\n%s", path.c_str(), recordName, R::kSize,
              records::DumpRecord(r).c_str());
  return true;
}

bool DumpFile(const std::string& path, Kind kind) {
  if (kind == Kind::kBySize) {
    records::ConfigFileImage probe = records::LoadConfigFile(path, 0);
    if (!probe.found) {
      std::fprintf(stderr, "cfgdump: %s: not found\n", path.c_str());
      return false;
    }
    if (probe.size == records::kFaxConfigSize) kind = Kind::kFax;
    else if (probe.size == records::kManagerConfigSize) kind = Kind::kManager;
    else {
      std::fprintf(stderr, "cfgdump: %s: %u bytes, neither FAX.CFG (%zu) nor QSERVE.CFG (%zu)\n",
                   path.c_str(), probe.size, records::kFaxConfigSize,
                   records::kManagerConfigSize);
      return false;
    }
  }
  return kind == Kind::kFax ? Dump<records::FaxConfig>(path, "FaxConfig")
                            : Dump<records::ManagerConfig>(path, "ManagerConfig");
}

}  // namespace

int main(int argc, char** argv) {
  Kind kind = Kind::kBySize;
  int files = 0;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--fax") kind = Kind::kFax;
    else if (arg == "--manager") kind = Kind::kManager;
    else {
      if (files++ > 0) std::printf("\n");
      ok = DumpFile(argv[i], kind) && ok;
    }
  }
  if (files == 0) {
    std::fprintf(stderr, "usage: cfgdump [--fax|--manager] FILE...\n");
    return 2;
  }
  return ok ? 0 : 1;
}
