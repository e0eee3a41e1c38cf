// cfgdump: prints the fields of FAX.CFG and QSERVE.CFG files by name, for inspecting an
// installation. The record is told by the file's size unless --fax or --manager names it.
//   cfgdump [--fax|--manager] FILE...
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "records/config_file.h"
#include "records/fax_config.h"
#include "records/manager_config.h"
#include "records/record_dump.h"

namespace {

// Checks every option first, then passes each file to DumpFile with the kind in force at that
// point of the command line. DumpFile turns away whatever is not a regular file, settles the kind
// and picks the Dump instantiation that parses and prints. Fields go to stdout and complaints to
// stderr; a file that fails only changes the exit status, and the files after it are still
// printed.
enum class Kind { kBySize, kFax, kManager };

template <class R>
bool Dump(const std::string& path, const char* recordName) {
  records::ConfigFileImage image = records::LoadConfigFile(path, R::kSize);
  if (records::CheckConfigFile(image, R::kSize) != records::ConfigFileState::kRead) {
    std::fprintf(stderr, "cfgdump: %s: %u bytes, could not read a %s record of %zu bytes\n",
                 path.c_str(), image.size, recordName, R::kSize);
    return false;
  }
  // first<N>() requires a span of at least N bytes, so the kRead check has to come before it.
  R r = records::ParseRecord<R>(std::span<const uint8_t>(image.bytes).first<R::kSize>());
  std::printf("%s: %s, %zu bytes\n%s", path.c_str(), recordName, R::kSize,
              records::DumpRecord(r).c_str());
  return true;
}

const char kUsage[] = "usage: cfgdump [--fax|--manager] FILE...\n";

// Why `path` cannot hold a record, or null when it is a file.
const char* NotARecordFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(path, ec);
  // A missing path can set ec as well, so it is tested first to get the more exact message.
  if (st.type() == std::filesystem::file_type::not_found) return "not found";
  if (ec) return "cannot be reached";
  if (st.type() == std::filesystem::file_type::directory) return "is a folder, not a record file";
  if (st.type() != std::filesystem::file_type::regular) return "is not a regular file";
  return nullptr;
}

bool DumpFile(const std::string& path, Kind kind) {
  if (const char* why = NotARecordFile(path)) {
    std::fprintf(stderr, "cfgdump: %s: %s\n", path.c_str(), why);
    return false;
  }
  if (kind == Kind::kBySize) {
    // Only the size of this probe is used; Dump loads the file again once the record length is
    // known.
    records::ConfigFileImage probe = records::LoadConfigFile(path, 0);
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
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // A lone "-" passes as a file name.
    if (arg.size() > 1 && arg[0] == '-' && arg != "--fax" && arg != "--manager") {
      std::fprintf(stderr, "cfgdump: unknown option %s\n%s", argv[i], kUsage);
      return 2;
    }
  }
  Kind kind = Kind::kBySize;
  int files = 0;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // An option holds for the files after it: in "a --fax b", a is told by its size and b is read
    // as FaxConfig.
    if (arg == "--fax") kind = Kind::kFax;
    else if (arg == "--manager") kind = Kind::kManager;
    else {
      if (files++ > 0) std::printf("\n");
      // DumpFile stands left of &&, so it runs even after an earlier failure.
      ok = DumpFile(argv[i], kind) && ok;
    }
  }
  if (files == 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return ok ? 0 : 1;
}
