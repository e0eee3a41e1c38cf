// Writer of the typeface library files (docs/typeface-library.md): library files with
// their first blocks and face segments, the font index, the symbol set file and the
// typeface list. Works on plain records, so the builder and the reader's tests share it.
// Calls nothing but the layouts in overlays/laser/cgif/libfmt.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace fontlib {

using Bytes = std::vector<uint8_t>;

struct Point {
  uint16_t x = 0, y = 0;  // design coordinates, 0..16383
  bool line = true;       // false: a curve to the next point starts here
  bool xhint = false, yhint = false;
};

struct Loop {
  std::vector<Point> pts;
  std::vector<int8_t> corr;  // x, y per curve point, in order
  uint8_t direction = 0;
};

struct Glyph {
  uint16_t ch = 0;
  int16_t metrics[8] = {};
  bool outline = true;
  uint16_t contour_flags = 4 | 0x100;  // contour format 2 in bits 1-2, origin on whole pixels
  std::vector<Loop> loops;
  Bytes hint;                  // raw hint block, empty for none
  uint16_t escapement = 0;     // width table
  uint8_t width_flags = 0;
};

struct CompoundPart {
  uint16_t ch = 0;
  int16_t dx = 0, dy = 0;
};
struct Compound {
  uint16_t ch = 0;
  uint16_t escapement = 0;
  std::vector<CompoundPart> parts;
};

struct Key {
  uint16_t key = 0;
  Bytes data;  // without the 6-byte header; the writer adds it for keys 101..110
};

// One face over a library's characters: its own first block and face segment.
struct Face {
  std::vector<Key> keys;            // written in ascending key order
  std::vector<Compound> compounds;  // key 108, when not empty
};

struct Library {
  std::vector<Glyph> glyphs;  // sorted by the writer
  std::vector<Face> faces;    // face 0 first; the others share the characters
  bool short_dir = false;     // 6-byte directory entries
};

struct FirstBlock {
  uint32_t offset = 0;
  uint16_t length = 0;
};

// Returns false when a record does not fit its fields (the message says which).
bool WriteLibrary(Library lib, Bytes* out, std::vector<FirstBlock>* blocks, std::string* error);
Bytes CharacterData(const Glyph& g);

struct IndexEntry {
  int32_t typeface = 0;
  std::string file;
  FirstBlock first;
  uint8_t selector = 0;
  uint8_t format = 0;  // 0x20: 6-byte directory entries
};
Bytes WriteIndex(const std::vector<IndexEntry>& entries);

struct SymbolSet {
  uint16_t number = 0, pcl = 0, type = 0, first = 0;
  std::vector<uint16_t> chars;    // character number per code from first on
  std::vector<uint16_t> unicode;  // same length
};
Bytes WriteSymbolSets(const std::vector<SymbolSet>& sets);

struct DscRecord {
  int32_t typeface = 0;
  uint16_t family = 0;
  uint8_t posture = 0;
  int8_t weight = 0;
  uint8_t spacing = 0;
  uint16_t pitch = 0;
  std::string name;
};
Bytes WriteDsc(const std::vector<DscRecord>& records);

void Put16(Bytes* b, uint16_t v);
void Put32(Bytes* b, uint32_t v);
void Set16(Bytes* b, uint32_t at, uint16_t v);
void Set32(Bytes* b, uint32_t at, uint32_t v);
Bytes Words(const std::vector<int>& words);

}  // namespace fontlib
