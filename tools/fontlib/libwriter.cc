// Typeface library writer.
#include "tools/fontlib/libwriter.h"

#include <algorithm>
#include <cstring>

#include "overlays/laser/cgif/chardef.h"
#include "overlays/laser/cgif/libfmt.h"

namespace fontlib {

namespace fmt = cgif::fmt;

// Turns the library structures into bytes, 16-bit values low byte first and 32-bit values low word
// first. Put16 and Put32 append, while Set16 and Set32 overwrite bytes that must already be there;
// directories are reserved as zeros and filled in once the data behind them has its place.
// WriteLibrary builds all character data and face segments before it places anything, since their
// sizes determine the offsets. The blocks it reports are what index entries carry into WriteIndex.
void Put16(Bytes* b, uint16_t v) {
  b->push_back(uint8_t(v));
  b->push_back(uint8_t(v >> 8));
}
void Put32(Bytes* b, uint32_t v) {
  Put16(b, uint16_t(v));
  Put16(b, uint16_t(v >> 16));
}
void Set16(Bytes* b, uint32_t at, uint16_t v) { fmt::Put16(b->data() + at, v); }
void Set32(Bytes* b, uint32_t at, uint32_t v) { fmt::Put32(b->data() + at, v); }
// Negative values are stored in two's complement: -5 becomes the bytes FB FF.
Bytes Words(const std::vector<int>& words) {
  Bytes b;
  for (int w : words) Put16(&b, uint16_t(w));
  return b;
}

Bytes CharacterData(const Glyph& g) {
  Bytes d(fmt::kCdHeader, 0);
  Set16(&d, fmt::kCdChar, g.ch);
  Set16(&d, fmt::kCdMetrics, uint16_t(d.size()));
  for (int16_t m : g.metrics) Put16(&d, uint16_t(m));
  // kNone16 marks a section as absent; it is replaced by an offset when the section is written.
  Set16(&d, fmt::kCdHints, cgif::kNone16);
  if (!g.hint.empty()) {
    Set16(&d, fmt::kCdHints, uint16_t(d.size()));
    d.insert(d.end(), g.hint.begin(), g.hint.end());
    if (d.size() & 1) d.push_back(0);
  }
  Set16(&d, fmt::kCdScaling, cgif::kNone16);
  Set16(&d, fmt::kCdContour, cgif::kNone16);
  if (!g.outline) return d;
  uint32_t co = uint32_t(d.size());
  Set16(&d, fmt::kCdContour, uint16_t(co));
  Put16(&d, uint16_t(g.loops.size()));
  Put16(&d, g.contour_flags);
  uint32_t entries = uint32_t(d.size());
  // Room for all loop entries comes first, as each loop's offset is known only when the points
  // before it are out.
  d.resize(d.size() + g.loops.size() * fmt::kLoopEntry, 0);
  for (size_t l = 0; l < g.loops.size(); ++l) {
    const Loop& lp = g.loops[l];
    uint32_t e = entries + uint32_t(l) * fmt::kLoopEntry;
    // Counted from the start of the contour section, not of the character data.
    Set16(&d, e + fmt::kLeOffset, uint16_t(d.size() - co));
    d[e + fmt::kLeDirection] = lp.direction;
    Put16(&d, uint16_t(lp.pts.size()));
    Put16(&d, uint16_t(lp.corr.size() / 2));
    // The top two bits carry flags, so a coordinate must stay below 0x4000: x = 300 on a line
    // becomes 0x412C. All x values come before all y values.
    for (const Point& p : lp.pts) Put16(&d, uint16_t(p.x | (p.line ? 0x4000 : 0) | (p.xhint ? 0x8000 : 0)));
    for (const Point& p : lp.pts) Put16(&d, uint16_t(p.y | (p.yhint ? 0x8000 : 0)));
    for (int8_t c : lp.corr) d.push_back(uint8_t(c));
    if (d.size() & 1) d.push_back(0);
  }
  return d;
}

namespace {

Bytes FaceSegment(const Face& face, const Bytes& widths, bool short_dir) {
  std::vector<Key> keys = face.keys;
  // Every face repeats the same width table, because the faces of a library share its glyphs.
  keys.push_back({cgif::kKeyWidths, widths});
  if (!face.compounds.empty()) {
    Bytes t;
    Put16(&t, uint16_t(face.compounds.size()));
    for (const Compound& c : face.compounds) {
      Put16(&t, c.ch);
      Put16(&t, c.escapement);
      if (!short_dir) Put16(&t, 0);
      Put16(&t, uint16_t(c.parts.size()));
      for (const CompoundPart& p : c.parts) {
        Put16(&t, p.ch);
        Put16(&t, uint16_t(p.dx));
        Put16(&t, uint16_t(p.dy));
      }
    }
    keys.push_back({cgif::kKeyCompounds, t});
  }
  // The directory lists keys in ascending order, whatever order the face gave them in.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.key < b.key; });
  Bytes s;
  Put16(&s, 1);
  Put16(&s, uint16_t(keys.size()));
  Put16(&s, 0);
  uint32_t dir = uint32_t(s.size());
  s.resize(s.size() + (keys.size() + 1) * fmt::kKeyEntry, 0);
  for (size_t i = 0; i < keys.size(); ++i) {
    const Key& k = keys[i];
    uint32_t e = dir + uint32_t(i) * fmt::kKeyEntry;
    // Keys strictly between the two bounds get a sub-header of three words, which the directory
    // length includes; kSubHeader must match what is written here. The padding byte after odd data
    // is not counted.
    bool header = k.key > cgif::kKeyFirst && k.key < cgif::kKeyLast;
    Set16(&s, e + fmt::kKeKey, k.key);
    Set32(&s, e + fmt::kKeOffset, uint32_t(s.size()));
    Set16(&s, e + fmt::kKeLen, uint16_t(k.data.size() + (header ? cgif::kSubHeader : 0)));
    if (header) {
      Put16(&s, k.key);
      Put16(&s, uint16_t(k.data.size()));
      Put16(&s, 0);
    }
    s.insert(s.end(), k.data.begin(), k.data.end());
    if (s.size() & 1) s.push_back(0);
  }
  Set16(&s, dir + uint32_t(keys.size()) * fmt::kKeyEntry, cgif::kDirEnd);
  return s;
}

}  // namespace

// Takes the library by value, so sorting leaves the caller's glyphs alone. The widths and the
// directory both follow the sorted order. At least one face is required.
bool WriteLibrary(Library lib, Bytes* out, std::vector<FirstBlock>* blocks, std::string* error) {
  std::sort(lib.glyphs.begin(), lib.glyphs.end(), [](const Glyph& a, const Glyph& b) { return a.ch < b.ch; });
  std::vector<Bytes> data;
  Bytes widths;
  for (const Glyph& g : lib.glyphs) {
    data.push_back(CharacterData(g));
    if (data.back().size() > cgif::kMaxCharData) {
      *error = "character " + std::to_string(g.ch) + " has more than 4096 bytes of data";
      return false;
    }
    Put16(&widths, g.escapement);
    widths.push_back(g.width_flags);
    widths.push_back(0);
  }
  // A short entry is a character number and an offset, 2 + 4 bytes; the long one adds a 2-byte
  // length. The end marker takes one entry more.
  uint32_t es = lib.short_dir ? 6 : 8;
  uint32_t first_len = fmt::kFbDir + uint32_t(lib.glyphs.size() + 1) * es;
  std::vector<Bytes> faces;
  for (const Face& f : lib.faces) faces.push_back(FaceSegment(f, widths, lib.short_dir));
  if (first_len > 0xFFFF) {
    *error = "character directory too long";
    return false;
  }
  for (const Bytes& f : faces) {
    if (f.size() > 0xFFFF) {
      *error = "face segment too long";
      return false;
    }
  }
  // Face 0's first block and face segment, the characters, then the other faces.
  std::vector<uint32_t> offsets;
  // Offsets are fixed before any output, because each face's first block repeats the whole
  // directory.
  uint32_t at = first_len + uint32_t(faces[0].size());
  for (const Bytes& d : data) {
    offsets.push_back(at);
    at += uint32_t(d.size());
  }
  uint32_t data_end = at;
  Bytes dir;
  for (size_t i = 0; i < lib.glyphs.size(); ++i) {
    Put16(&dir, lib.glyphs[i].ch);
    Put32(&dir, offsets[i]);
    if (!lib.short_dir) Put16(&dir, uint16_t(data[i].size()));
  }
  Put16(&dir, cgif::kDirEnd);
  // Short entries have no length, so the end entry gives the end of the data: offsets 1000 and
  // 1240 with an end of 1300 mean 240 and 60 bytes.
  Put32(&dir, lib.short_dir ? data_end : 0);
  if (!lib.short_dir) Put16(&dir, 0);
  out->clear();
  blocks->clear();
  for (size_t f = 0; f < faces.size(); ++f) {
    uint32_t fb = f == 0 ? 0 : uint32_t(out->size());
    // The segment follows its first block directly, which holds only if the six bytes written
    // ahead of the directory equal kFbDir.
    uint32_t face_at = fb + first_len;
    Bytes first;
    Put32(&first, face_at);
    Put16(&first, uint16_t(faces[f].size()));
    first.insert(first.end(), dir.begin(), dir.end());
    out->insert(out->end(), first.begin(), first.end());
    out->insert(out->end(), faces[f].begin(), faces[f].end());
    if (f == 0)
      for (const Bytes& d : data) out->insert(out->end(), d.begin(), d.end());
    blocks->push_back({fb, uint16_t(first_len)});
  }
  return true;
}

Bytes WriteIndex(const std::vector<IndexEntry>& entries) {
  Bytes b;
  Put16(&b, uint16_t(entries.size()));
  std::string names;
  std::vector<uint16_t> name_at;
  for (const IndexEntry& e : entries) {
    size_t pos = names.find(e.file + '\0');
    // A match must start where a name starts; otherwise "r.lib" would be found inside
    // "mono-r.lib". Entries with the same file share one name.
    bool whole = pos != std::string::npos && (pos == 0 || names[pos - 1] == '\0');
    if (!whole) {
      pos = names.size();
      names += e.file;
      names += '\0';
    }
    name_at.push_back(uint16_t(pos));
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const IndexEntry& e = entries[i];
    Put32(&b, uint32_t(e.typeface));
    Put16(&b, name_at[i]);
    Put32(&b, e.first.offset);
    Put16(&b, e.first.length);
    b.push_back(e.selector);
    b.push_back(e.format);
  }
  b.insert(b.end(), names.begin(), names.end());
  return b;
}

Bytes WriteSymbolSets(const std::vector<SymbolSet>& sets) {
  Bytes b;
  Put16(&b, uint16_t(sets.size()));
  uint32_t at = fmt::kSymHeader + uint32_t(sets.size() + 1) * fmt::kSymRecord;
  for (const SymbolSet& s : sets) {
    Put16(&b, s.number);
    Put16(&b, s.pcl);
    Put16(&b, s.type);
    Put16(&b, 0);
    Put16(&b, s.first);
    Put16(&b, uint16_t(s.chars.size()));
    Put32(&b, at);
    at += uint32_t(s.chars.size()) * fmt::kSymEntry;
  }
  Put16(&b, cgif::kDirEnd);
  // Fills the end record to the size of the others, with the end of the charts in the offset
  // field.
  for (int i = 0; i < 5; ++i) Put16(&b, 0);
  Put32(&b, at);
  for (const SymbolSet& s : sets) {
    for (size_t i = 0; i < s.chars.size(); ++i) {
      Put16(&b, s.chars[i]);
      Put16(&b, i < s.unicode.size() ? s.unicode[i] : 0);
    }
  }
  return b;
}

Bytes WriteDsc(const std::vector<DscRecord>& records) {
  Bytes b;
  for (const DscRecord& r : records) {
    Bytes rec(fmt::kDscRecord, 0);
    Set32(&rec, fmt::kDscTypeface, uint32_t(r.typeface));
    Set16(&rec, fmt::kDscFamily, r.family);
    rec[fmt::kDscPosture] = r.posture;
    rec[fmt::kDscWeight] = uint8_t(r.weight);
    rec[fmt::kDscSpacing] = r.spacing;
    Set16(&rec, fmt::kDscPitch, r.pitch);
    // The name is cut to leave at least one zero byte of the cleared record behind it.
    std::memcpy(rec.data() + fmt::kDscName, r.name.data(), std::min<size_t>(r.name.size(), fmt::kDscNameSize - 1));
    b.insert(b.end(), rec.begin(), rec.end());
  }
  return b;
}

}  // namespace fontlib
