// `Menu`: every setting of one LZR conversion, filled from the built-in defaults, the
// switch file ("lzr.cfg") and the argument vector the entry built. Other objects read it
// and record in it the file they are working on, for messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "overlays/laser/job.h"

namespace lzr {

// Option bits of Menu::flags.
enum MenuFlag : uint16_t {
  kMenuStandardRes = 0x0001,
  kMenuSoftFontA = 0x0002,
  kMenuAppend = 0x0004,
  kMenuControlFile = 0x0008,
  kMenuTrim = 0x0010,
  kMenuMergeEveryPage = 0x0020,
  kMenuNoEms = 0x0040,
  kMenuNoXms = 0x0080,
  kMenuSoftTemporary = 0x0100,
  kMenuSoftPermanent = 0x0200,
  kMenuStandardOr = 0x0400,
};

// Field sizes of the record; texts are cut to one less.
constexpr size_t kMenuPathBytes = 80;
constexpr uint16_t kSwitchFileBytes = 512;
constexpr uint8_t kDefaultPclThreshold = 10;
constexpr uint8_t kDefaultTrimRows = 16;

class Menu {
 public:
  explicit Menu(Job& job);

  int StartUp(const std::vector<std::string>& argv);
  int SetSwitch(std::string sw);
  int ReadSwitches(std::string_view text);

  uint16_t flags = 0;
  std::string fonts_dir;
  std::string base_name = "KMTFAX";
  uint16_t input_type = 1;
  uint16_t output_type = 2;
  std::string input_file, output_file, output_ext;
  uint8_t open_limit = 0, cache_kb = 0, buffer_kb = 0;
  std::string typeface_path, temp_path, softfont_path, macro_path, width_file, control_file;
  uint16_t reserve_kb = 2;
  uint8_t trim_rows = kDefaultTrimRows;
  uint8_t pcl_threshold = kDefaultPclThreshold;
  std::string merge_file;
  std::string current_file;

  // Free heap in KB less the reserve (DosMemAvail).
  uint16_t MemAvailKb() const;

 private:
  Job& job_;
};

// The home directory: the fonts directory without its last part.
std::string HomeDirectory(const Menu& m);

std::string Cut(std::string s, size_t field_bytes = kMenuPathBytes);
std::string Upper(std::string s);

}  // namespace lzr
