// The ZIP extraction kit SETUP unpacks the distribution diskettes with, and the writing side
// the diskette builder uses. Members are stored (method 0) or imploded (method 6: 4K or 8K
// window, two or three Shannon-Fano trees); every member is CRC-32 checked. A set of diskettes
// is described by its catalogue, LIBRARY.FIL (docs/diskettes.md has its format, the marker
// file of each diskette, the selection block and the archive names).
//
// The kit's five calls return 0 or one of the codes 151-164 (kKit...), or a DOS error code
// passed through. They reach files only through the `Files` interface their caller gives, so
// the same code runs over DOS inside the machine and over a host folder in the tools.
// Calls nothing outside the standard library.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::zip {

// --- result codes
constexpr uint16_t kKitNoFiles = 151;
constexpr uint16_t kKitTooManyFiles = 152;
constexpr uint16_t kKitBadSource = 153;
constexpr uint16_t kKitCannotMakeDir = 154;
constexpr uint16_t kKitWrongDiskette = 155;
constexpr uint16_t kKitNoCatalogue = 156;
constexpr uint16_t kKitCatalogueIsDir = 157;
constexpr uint16_t kKitBadCatalogue = 158;
constexpr uint16_t kKitBadMethod = 159;
constexpr uint16_t kKitBadCrc = 160;
constexpr uint16_t kKitDiskFull = 161;
constexpr uint16_t kKitAborted = 162;
constexpr uint16_t kKitAccessDenied = 163;
constexpr uint16_t kKitBadTarget = 164;

// --- checks and codecs
uint32_t Crc32(std::span<const uint8_t> data, uint32_t crc = 0);

// Implode's general-purpose flag bits.
constexpr uint16_t kImplode8K = 0x02, kImplode3Trees = 0x04;
constexpr uint16_t kMethodStored = 0, kMethodImploded = 6;

// Pulls compressed bytes; -1 when there are no more (the decoder then reads zeros, and the
// size and CRC checks catch the damage).
struct ByteSource {
  virtual ~ByteSource() = default;
  virtual int Next() = 0;
};
// Takes decoded bytes; false stops the decoder (a write failure or an abort).
struct ByteSink {
  virtual ~ByteSink() = default;
  virtual bool Put(const uint8_t* data, size_t n) = 0;
};

// Decodes an imploded member of `size` bytes. 0, kKitBadCrc for trees that do not make a
// complete code, or kKitAborted when the sink refused.
uint16_t Explode(ByteSource& in, uint16_t flags, uint32_t size, ByteSink& out);
uint16_t Explode(std::span<const uint8_t> in, uint16_t flags, uint32_t size, std::vector<uint8_t>& out);

// Imploded with these flags (any of the four combinations).
std::vector<uint8_t> Implode(std::span<const uint8_t> data, uint16_t flags);

// --- archives
struct Member {
  std::string name;  // as stored ('/' separators)
  uint16_t method = 0, flags = 0;
  uint32_t crc = 0, packed = 0, size = 0;
  uint32_t local_offset = 0;
};
// The central directory of an archive held whole in memory.
uint16_t ReadDirectory(std::span<const uint8_t> archive, std::vector<Member>& out);
// One member's bytes, checked against its size and CRC.
uint16_t ExtractMember(std::span<const uint8_t> archive, const Member& m, std::vector<uint8_t>& out);

struct NewMember {
  std::string name;
  std::vector<uint8_t> data;
  int implode_flags = -1;  // 0-7: imploded with exactly these flags
};
// An archive of these members; with `compress` each is imploded when that is smaller.
std::vector<uint8_t> WriteArchive(const std::vector<NewMember>& members, bool compress);

// --- the catalogue, LIBRARY.FIL
constexpr const char* kCatalogueName = "LIBRARY.FIL";
constexpr size_t kMaxCatalogueBytes = 32000;
constexpr size_t kGroupNameWidth = 20;

struct CatalogueFile {
  std::string name;  // 8.3, or FOLDER\8.3 with a folder the catalogue names
  uint32_t size = 0;
  int diskette = 1;
};
struct CatalogueGroup {
  std::string name;          // up to 20 characters, shown in the copy choice list
  std::string display_file;  // named while the group is copied
  std::vector<std::string> files;
};
struct Catalogue {
  std::string set;  // "FAX" or "SCANNER": the markers say it too
  int diskettes = 1;
  std::vector<std::string> folders;
  std::vector<std::string> archives;  // one a diskette, [0] for diskette 1
  std::vector<CatalogueGroup> groups;
  std::vector<CatalogueFile> files;
};
// The text of LIBRARY.FIL with its check line.
std::string FormatCatalogue(const Catalogue& c);
// 0 or kKitBadCatalogue.
uint16_t ParseCatalogue(std::string_view text, Catalogue& out);

// The marker file of diskette n of a set and its text.
std::string MarkerName(int diskette);
std::string MarkerText(std::string_view set, int diskette);

// A plain 8.3 name (no folder, no wildcard, no device-like punctuation).
bool IsPlainName(std::string_view name);

// --- the kit's calls
// Files as the caller reaches them; each returns 0 or a DOS error code.
class Files {
 public:
  virtual ~Files() = default;
  virtual uint16_t Open(const std::string& path, uint16_t& handle) = 0;  // read-only
  virtual uint16_t Create(const std::string& path, uint16_t& handle) = 0;
  virtual uint16_t Read(uint16_t handle, std::span<uint8_t> out, uint16_t& done) = 0;
  virtual uint16_t Write(uint16_t handle, std::span<const uint8_t> data, uint16_t& done) = 0;
  virtual uint16_t Seek(uint16_t handle, uint32_t position) = 0;
  virtual uint16_t Size(uint16_t handle, uint32_t& size) = 0;
  virtual uint16_t Close(uint16_t handle) = 0;
  virtual uint16_t Delete(const std::string& path) = 0;
  virtual uint16_t Rename(const std::string& from, const std::string& to) = 0;
  virtual uint16_t MakeDir(const std::string& path) = 0;
  // 1 directory, 0 file, -1 not there.
  virtual int Kind(const std::string& path) = 0;
};

// The 28-byte selection block: +0 choice word (0 all files, 1 the modem files, 2 + n group n),
// +2 the board's firmware suffix ("MDB" or "MDA", NUL-terminated in 4 bytes), +6 reserved
// word (0), +8 the group's name (20 bytes, NUL-padded).
constexpr size_t kSelectionBytes = 28;
using Selection = std::array<uint8_t, kSelectionBytes>;
Selection MakeSelection(uint16_t choice, std::string_view suffix, std::string_view group = {});

// The seven files of a modem-only installation, the ".XXX" ones given the board's suffix.
std::vector<std::string> ModemFiles(std::string_view suffix);

// Selection flags for ExtractDiskette.
constexpr uint16_t kSelectScannerSet = 0x0001;  // the diskettes of the scanner driver

// Progress: the percentage of the diskette's selected bytes; 1 aborts.
using Progress = std::function<int(int percent)>;

// `source` is a directory with its trailing backslash ("A:\"). The catalogue must fit in
// `buffer`; `groups` and `needed` (its size) are filled.
uint16_t OpenCatalogue(Files& f, const std::string& source, std::span<uint8_t> buffer, uint16_t& groups,
                       uint32_t& needed);
// The catalogue into `buffer`, NUL-terminated after its text.
uint16_t ReadCatalogue(Files& f, const std::string& source, std::span<uint8_t> buffer);
// 1 when `name` is in the catalogue (its size and diskette in `result`), else 0.
int FindInCatalogue(std::string_view name, std::span<const uint8_t> catalogue, CatalogueFile& result);
// The selection's bytes, each file rounded up to whole clusters of `cluster_bytes`.
uint16_t SumSizes(const Selection& selection, std::span<const uint8_t> catalogue, uint32_t cluster_bytes,
                  uint32_t& result);
// Extracts what the selection names from diskette n into `target` (trailing backslash). The
// first buffer holds the catalogue (ReadCatalogue), the other two are read and write buffers
// of any size from 500 bytes. `last` says whether n is the set's last diskette.
uint16_t ExtractDiskette(Files& f, int diskette, const std::string& source, const Selection& selection,
                         const std::string& target, uint16_t flags, std::span<const uint8_t> catalogue,
                         std::span<uint8_t> in_buffer, std::span<uint8_t> out_buffer,
                         const Progress& progress, bool& last);

}  // namespace platform::zip
