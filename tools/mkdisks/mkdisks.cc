// mkdisks: the distribution diskettes from the files the build lays out for C:\FAX.
//
//   mkdisks [--capacity BYTES] SET SOURCE OUT [UNPACKED...]
//
// Every file under SOURCE (its folders flattened: SETUP moves the typeface files into their
// folder itself) goes into one archive a diskette, OUT/DISK1, OUT/DISK2, ...; diskette 1 also
// holds LIBRARY.FIL and the UNPACKED files as they are. Each diskette holds its marker and
// stays within the capacity (1.44 MB by default), counted in 512-byte clusters. Prints the
// diskette count and the bytes before and after packing.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/zip/zip.h"

namespace {

namespace fs = std::filesystem;
using platform::zip::Catalogue;
using platform::zip::NewMember;

constexpr uint64_t kDefaultCapacity = 1457664;  // a 1.44 MB diskette's data area
constexpr uint64_t kCluster = 512;
constexpr uint64_t kCatalogueReserve = 8192;

// The file groups offered besides "all files" and "modem files": name, file shown while
// copying, and the files (a trailing '*' takes every name with that beginning).
struct GroupRule {
  const char* name;
  const char* display;
  std::vector<const char*> files;
};
const std::vector<GroupRule> kFaxGroups = {
    {"Fax program", "FAX.EXE", {"FAX.EXE", "MA*", "C1MA*"}},
    {"Fax manager", "QSERVE.EXE", {"QSERVE.EXE", "QSERVE.ERR", "TELVERIN.SYS", "DOWNLOAD.MDB"}},
    {"Print converter", "PRTCONV.EXE", {"PRTCONV.EXE", "LZR.OVL", "DOTEMU.OVL", "ASCII.OVL"}},
    {"Pop-up sender", "HOTSEND.EXE", {"HOTSEND.EXE"}},
};

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

std::vector<uint8_t> ReadHost(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool WriteHost(const fs::path& p, const std::vector<uint8_t>& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(out);
}
bool WriteHost(const fs::path& p, const std::string& s) { return WriteHost(p, std::vector<uint8_t>(s.begin(), s.end())); }

uint64_t Clusters(uint64_t bytes) { return (bytes + kCluster - 1) / kCluster * kCluster; }

bool Matches(const std::string& name, const char* rule) {
  std::string r = rule;
  if (!r.empty() && r.back() == '*') return name.starts_with(r.substr(0, r.size() - 1));
  return name == r;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "mkdisks: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  uint64_t capacity = kDefaultCapacity;
  if (args.size() >= 2 && args[0] == "--capacity") {
    capacity = std::stoull(args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() < 3) return Fail("usage: mkdisks [--capacity BYTES] SET SOURCE OUT [UNPACKED...]");
  const std::string set = Upper(args[0]);
  const fs::path source = args[1], out = args[2];
  std::vector<std::string> unpacked;
  for (size_t i = 3; i < args.size(); ++i) unpacked.push_back(Upper(args[i]));

  // The files, by DOS name.
  std::map<std::string, fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(source)) {
    if (!e.is_regular_file()) continue;
    std::string name = Upper(e.path().filename().string());
    if (!platform::zip::IsPlainName(name)) return Fail("not an 8.3 name: " + e.path().string());
    if (files.count(name)) return Fail("two files named " + name);
    files[name] = e.path();
  }
  if (files.empty()) return Fail("no files in " + source.string());

  // Members packed once, then dealt to diskettes in name order.
  struct Packed {
    std::string name;
    std::vector<uint8_t> data;
    uint64_t archived;  // its share of the archive
  };
  std::vector<Packed> members;
  uint64_t raw = 0, packed_total = 0;
  for (const auto& [name, path] : files) {
    std::vector<uint8_t> data = ReadHost(path);
    std::vector<uint8_t> one = platform::zip::WriteArchive({{name, data}}, true);
    raw += data.size();
    packed_total += one.size() - 22;
    members.push_back({name, std::move(data), one.size() - 22});
  }
  fs::remove_all(out);
  Catalogue cat;
  cat.set = set;
  std::vector<std::vector<NewMember>> disks(1);
  uint64_t reserved = kCatalogueReserve + kCluster;  // LIBRARY.FIL and the marker
  for (const std::string& u : unpacked) {
    if (!files.count(u)) return Fail("no file " + u + " to put unpacked on diskette 1");
    reserved += Clusters(fs::file_size(files[u]));
  }
  uint64_t used = reserved;
  for (Packed& m : members) {
    uint64_t need = m.archived;
    if (Clusters(used + need + 22) > capacity && !disks.back().empty()) {
      disks.emplace_back();
      used = kCluster;  // the marker
    }
    if (Clusters(used + need + 22) > capacity) return Fail(m.name + " does not fit on a diskette");
    used += need;
    disks.back().push_back({m.name, m.data});
    cat.files.push_back({m.name, static_cast<uint32_t>(m.data.size()), static_cast<int>(disks.size())});
  }
  cat.diskettes = static_cast<int>(disks.size());
  for (int d = 1; d <= cat.diskettes; ++d) cat.archives.push_back(set.substr(0, 3) + std::to_string(d) + ".ZIP");
  if (set == "FAX")
    for (const GroupRule& g : kFaxGroups) {
      platform::zip::CatalogueGroup group{g.name, g.display, {}};
      for (const auto& [name, path] : files)
        for (const char* rule : g.files)
          if (Matches(name, rule)) group.files.push_back(name);
      if (files.count(g.display)) cat.groups.push_back(group);
    }
  // LIBRARY.FIL is among the files it lists (a modem-only installation copies it): its own
  // size settles after a round or two.
  cat.files.push_back({platform::zip::kCatalogueName, 0, 1});
  std::string library;
  for (int round = 0; round < 4; ++round) {
    library = platform::zip::FormatCatalogue(cat);
    cat.files.back().size = static_cast<uint32_t>(library.size());
  }
  if (platform::zip::FormatCatalogue(cat) != library) return Fail("LIBRARY.FIL's size does not settle");
  if (library.size() > kCatalogueReserve) return Fail("LIBRARY.FIL outgrew its room");
  disks[0].push_back({platform::zip::kCatalogueName, std::vector<uint8_t>(library.begin(), library.end())});
  for (int d = 1; d <= cat.diskettes; ++d) {
    fs::path dir = out / ("DISK" + std::to_string(d));
    fs::create_directories(dir);
    std::vector<uint8_t> archive = platform::zip::WriteArchive(disks[static_cast<size_t>(d - 1)], true);
    bool ok = WriteHost(dir / cat.archives[static_cast<size_t>(d - 1)], archive) &&
              WriteHost(dir / platform::zip::MarkerName(d), platform::zip::MarkerText(set, d) + "\r\n");
    if (d == 1) {
      ok = ok && WriteHost(dir / platform::zip::kCatalogueName, library);
      for (const std::string& u : unpacked) ok = ok && WriteHost(dir / u, ReadHost(files[u]));
    }
    uint64_t total = 0;
    for (const auto& e : fs::directory_iterator(dir)) total += Clusters(e.file_size());
    if (!ok) return Fail("cannot write " + dir.string());
    if (total > capacity) return Fail(dir.string() + " holds more than a diskette");
  }
  std::printf("%s: %d diskette(s), %llu bytes in %zu files, %llu archived\n", set.c_str(), cat.diskettes,
              static_cast<unsigned long long>(raw), files.size(), static_cast<unsigned long long>(packed_total));
  return 0;
}
