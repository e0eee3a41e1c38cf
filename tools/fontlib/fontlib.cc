// fontlib OUTDIR FONTDIR: builds the typeface library (docs/typeface-library.md) from the
// Liberation TrueType fonts in FONTDIR. The output depends on the source files only: no
// dates, no paths, and only exactly rounded arithmetic (+ - * / sqrt), so every machine
// writes the same bytes.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "overlays/laser/cgif/chardef.h"
#include "overlays/laser/cgif/ix.h"
#include "overlays/laser/cgif/libfmt.h"
#include "tools/fontlib/libwriter.h"
#include "tools/fontlib/outline.h"
#include "tools/fontlib/symsets.h"

namespace fontlib {
namespace {

// Run collects the characters named by the charts of kSets, then takes each face of kFaces through
// BuildFace, WriteLibrary and WriteFile, gathering index and descriptor records on the way. The
// plug-in libraries follow, and the index, symbol set and descriptor files come last because they
// are made from what was gathered. BuildFace needs two passes: the origin shared by a face's
// outlines is known only when every extent has been measured. A FreeType face has one glyph slot,
// which each FT_Load_Glyph overwrites, so whatever is needed from a glyph must be read before the
// next load.
constexpr int kEm = 8819;        // design units per em: see the format description
constexpr int kResDivisor = 576; // eighths of a point per inch
constexpr int kMargin = 64;      // kept free at the edges of the 14-bit design space

struct FaceSource {
  const char* file;
  const char* lib;
  const char* name;
  int32_t typeface;
  uint16_t family;
  uint8_t posture;  // 0 upright, 1 italic
  int8_t weight;    // 0 medium, 3 bold
  uint8_t selector;
};

// The first entry is special: Run hangs the kAliases on it, so moving another face to the front
// changes what the fallback typefaces look like.
constexpr FaceSource kFaces[] = {
    {"LiberationMono-Regular.ttf", "mono-r.lib", "Telverine Mono", 93950, 4099, 0, 0, 2},
    {"LiberationMono-Bold.ttf", "mono-b.lib", "Telverine Mono Bold", 93951, 4099, 0, 3, 2},
    {"LiberationMono-Italic.ttf", "mono-i.lib", "Telverine Mono Italic", 93952, 4099, 1, 0, 2},
    {"LiberationMono-BoldItalic.ttf", "mono-bi.lib", "Telverine Mono Bold Italic", 93953, 4099, 1, 3, 2},
    {"LiberationSerif-Regular.ttf", "serif-r.lib", "Telverine Serif", 92500, 4101, 0, 0, 0},
    {"LiberationSerif-Bold.ttf", "serif-b.lib", "Telverine Serif Bold", 92501, 4101, 0, 3, 0},
    {"LiberationSerif-Italic.ttf", "serif-i.lib", "Telverine Serif Italic", 92502, 4101, 1, 0, 0},
    {"LiberationSerif-BoldItalic.ttf", "serif-bi.lib", "Telverine Serif Bold Italic", 92503, 4101, 1, 3, 0},
    {"LiberationSans-Regular.ttf", "sans-r.lib", "Telverine Sans", 92700, 4148, 0, 0, 1},
    {"LiberationSans-Bold.ttf", "sans-b.lib", "Telverine Sans Bold", 92701, 4148, 0, 3, 1},
    {"LiberationSans-Italic.ttf", "sans-i.lib", "Telverine Sans Italic", 92702, 4148, 1, 0, 1},
    {"LiberationSans-BoldItalic.ttf", "sans-bi.lib", "Telverine Sans Bold Italic", 92703, 4148, 1, 3, 1},
};

// Fallback typefaces of the emulation, drawn with the first face's outlines.
struct Alias {
  int32_t typeface;
  uint16_t family;
};
// The order matters: Run gives alias i the face number i + 1 within the first library and looks
// its family up again by that position.
constexpr Alias kAliases[] = {{93777, 4102}, {92783, 4104}, {94021, 4097}};

// chart points to 256 Unicode values, where 0 means that the code has no character; a null chart
// makes a set with a single empty entry.
struct SetChart {
  char a, b;
  uint16_t pcl;
  uint16_t type;
  const uint16_t* chart;
};
// Every symbol set the LaserJet emulation can select. Text sets whose upper half the
// library does not define carry their ASCII half; symbol sets whose symbols the library
// lacks carry no character (their codes print blank instead of failing the font).
const SetChart kSets[] = {
    {'R', '8', 277, 2, kRoman8},       {'P', 'C', 341, 3, kPc8},
    {'E', '1', 14, 2, kLatin1},        {'U', 'S', 21, 1, kAscii},
    {'W', 'N', 309, 2, kWinLatin1},    {'P', 'D', 373, 3, kPc8DanishNorwegian},
    {'P', 'M', 405, 3, kPc850},        {'I', 'D', 4, 1, kIso60Norwegian},
    {'I', 'E', 37, 1, kIso4Uk},        {'I', 'F', 6, 1, kIso25French},
    {'I', 'G', 7, 1, kIso21German},    {'I', 'I', 9, 1, kIso15Italian},
    {'I', 'S', 19, 1, kIso11Swedish},  {'I', 'P', 51, 1, kIso17Spanish},
    {'L', 'G', 53, 1, kAscii},         {'P', 'B', 202, 1, kAscii},
    {'D', 'T', 234, 1, kAscii},        {'T', 'S', 330, 1, kAscii},
    {'V', 'I', 426, 1, kAscii},        {'V', 'U', 469, 1, kAscii},
    {'M', 'S', 173, 0, nullptr},       {'V', 'M', 205, 0, nullptr},
    {'M', '8', 269, 0, nullptr},       {'D', 'V', 300, 0, nullptr},
    {'D', 'S', 332, 0, nullptr},       {'D', '1', 364, 0, nullptr},
    {'D', '2', 396, 0, nullptr},       {'D', '3', 428, 0, nullptr},
    {'P', 'I', 501, 0, nullptr},       {'Q', '0', 17, 0, nullptr},
    {'Q', '1', 49, 0, nullptr},        {'Q', '2', 81, 0, nullptr},
    {'Q', '4', 145, 0, nullptr},       {'B', '0', 2, 0, nullptr},
};

// Space and no-break space share one character number; any other character is numbered by its
// Unicode value.
uint16_t CharNumber(uint16_t unicode) {
  if (unicode == 0x20 || unicode == 0xA0) return cgif::kSpaceChar;
  return unicode;
}

// The range takes in the block elements at 0x2580 to 0x259F as well as the line pieces.
bool IsBoxDrawing(uint32_t u) { return u >= 0x2500 && u <= 0x259F; }

// Halves go up for either sign: 2.5 gives 3 and -2.5 gives -2, where std::round would give -3.
int Round(double v) { return int(std::floor(v + 0.5)); }

// ASCII text of a name table string (platform 3 strings are UTF-16BE).
std::string SfntName(FT_Face face, FT_UShort id) {
  FT_UInt n = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < n; ++i) {
    FT_SfntName nm;
    // FreeType calls return nonzero on failure, so an unreadable entry is passed over like one
    // with another id.
    if (FT_Get_Sfnt_Name(face, i, &nm) || nm.name_id != id) continue;
    if (nm.platform_id != TT_PLATFORM_MICROSOFT || nm.language_id != 0x409) continue;
    std::string s;
    for (FT_UInt k = 0; k + 1 < nm.string_len; k += 2) {
      unsigned c = (nm.string[k] << 8) | nm.string[k + 1];
      s += c >= 32 && c < 127 ? char(c) : c == 0xA9 ? 'c' : '?';
    }
    return s;
  }
  return "";
}

// True when the glyph's contours overlap: its even-odd and non-zero fills differ.
bool Overlaps(FT_Face face, FT_UInt gi) {
  // This load replaces the glyph slot, composites now resolved into one outline, so the caller
  // must have copied its subglyphs and advance beforehand. A glyph that fails to load counts as
  // not overlapping.
  if (FT_Load_Glyph(face, gi, FT_LOAD_NO_SCALE)) return false;
  FT_Outline& o = face->glyph->outline;
  FT_BBox bb;
  FT_Outline_Get_CBox(&o, &bb);
  constexpr int kSize = 256;
  // The added 1 keeps the divisor above zero for an empty or single-point outline, and the larger
  // side sets the scale for both axes.
  long span = std::max(bb.xMax - bb.xMin, bb.yMax - bb.yMin) + 1;
  // Font units to 26.6 pixels of a kSize-pixel square, integers only.
  std::vector<FT_Vector> saved(o.points, o.points + o.n_points);
  // Leaves a pixel free at the edges. With a span of 1000, an offset of 999 becomes 999 * 254 * 64
  // / 1000 + 64 = 16303, which is about pixel 254.7 of 256.
  for (int i = 0; i < o.n_points; ++i) {
    o.points[i].x = (o.points[i].x - bb.xMin) * (kSize - 2) * 64 / span + 64;
    o.points[i].y = (o.points[i].y - bb.yMin) * (kSize - 2) * 64 / span + 64;
  }
  std::vector<uint8_t> fill[2];
  for (int mode = 0; mode < 2; ++mode) {
    fill[mode].assign(kSize * kSize, 0);
    FT_Bitmap bm{};
    bm.rows = bm.width = kSize;
    bm.pitch = kSize;
    bm.pixel_mode = FT_PIXEL_MODE_GRAY;
    bm.num_grays = 256;
    bm.buffer = fill[mode].data();
    int flags = o.flags;
    // Mode 0 fills by the non-zero rule and mode 1 by even-odd; the outline's own flags are put
    // back after each drawing.
    o.flags = mode ? (flags | FT_OUTLINE_EVEN_ODD_FILL) : (flags & ~FT_OUTLINE_EVEN_ODD_FILL);
    FT_Outline_Get_Bitmap(face->glyph->library, &o, &bm);
    o.flags = flags;
  }
  std::copy(saved.begin(), saved.end(), o.points);
  int differ = 0;
  for (int i = 0; i < kSize * kSize; ++i) differ += std::abs(fill[0][size_t(i)] - fill[1][size_t(i)]) > 128;
  // Where two contours of the same direction overlap, non-zero gives full coverage and even-odd
  // none, a difference near 255. The threshold of 128 and the allowance of four pixels keep small
  // differences along edges from counting as overlap.
  return differ > 4;
}

// Packs the traits into nine digits: one for posture, two for weight + 8, five for family, one for
// spacing. Upright medium family 4099 with fixed pitch gives 008040990; italic bold 4101,
// proportional, gives 111041011. The rest up to kClassSize is zero.
Bytes Classification(uint16_t flag, uint8_t posture, int8_t weight, uint16_t family, bool proportional) {
  char text[16];
  std::snprintf(text, sizeof text, "%u%02d%05u%u", posture, weight + 8, family, proportional ? 1u : 0u);
  Bytes b;
  Put16(&b, flag);
  for (int i = 0; i < 9; ++i) b.push_back(uint8_t(text[i]));
  while (b.size() < cgif::fmt::kClassSize) b.push_back(0);
  return b;
}

// The closing zero byte is part of the data, so it counts in the key's length.
Bytes Text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// What Run needs of a converted face: the library to write, and the pitch data for the descriptor
// file. space_esc is in the library's design units, not the font's.
struct Built {
  Library lib;
  uint16_t space_esc = 0;
  bool fixed = false;
};

// Converts one face; false with a message on failure.
bool BuildFace(FT_Face face, const FaceSource& source, const std::set<uint16_t>& wanted, Built* out,
               std::string* error) {
  // For a font of 2048 units per em this is about 4.306, so an advance of 1229 units becomes 5292.
  const double scale = double(kEm) / face->units_per_EM;
  // Pass 1: which characters, which of them are compounds, and the extent of all outlines.
  std::map<FT_UInt, uint16_t> char_of_glyph;
  // emplace keeps the first entry and the set is sorted, so a glyph shared by several codes is
  // known by the lowest of them. Characters the font lacks have glyph index 0 and are left out.
  for (uint16_t u : wanted)
    if (FT_UInt gi = FT_Get_Char_Index(face, u)) char_of_glyph.emplace(gi, u);
  struct Todo {
    uint16_t ch;
    FT_UInt gi;
  };
  std::vector<Todo> simple;
  std::vector<Compound> compounds;
  // 0xE000 is the start of Unicode's private use area, which keeps these numbers apart from
  // ordinary characters.
  uint16_t next_private = 0xE000;  // parts that have no code of their own
  std::map<FT_UInt, uint16_t> part_char;
  // Gives the character number under which a part is stored. A glyph with a code of its own is
  // only looked up, as the loop below files it in its turn; another one gets a private number and
  // joins simple at its first use, so several compounds can share it.
  auto PartChar = [&](FT_UInt gi) {
    auto it = char_of_glyph.find(gi);
    if (it != char_of_glyph.end()) return CharNumber(it->second);
    auto p = part_char.find(gi);
    if (p != part_char.end()) return p->second;
    part_char[gi] = next_private;
    simple.push_back({next_private, gi});
    return next_private++;
  };
  for (uint16_t u : wanted) {
    FT_UInt gi = FT_Get_Char_Index(face, u);
    // The space has no outline to store; its width is fetched after pass 2.
    if (!gi || u == 0x20 || u == 0xA0) continue;
    // Without recursion a composite arrives as a list of subglyphs instead of a merged outline,
    // which is what the format test below relies on.
    if (FT_Load_Glyph(face, gi, FT_LOAD_NO_SCALE | FT_LOAD_NO_RECURSE)) continue;
    FT_GlyphSlot g = face->glyph;
    // A composite of placed pieces only (no scaling) can be a compound character.
    struct Sub {
      FT_Int index, a1, a2;
    };
    std::vector<Sub> subs;
    bool offsets_only = g->format == FT_GLYPH_FORMAT_COMPOSITE && g->num_subglyphs >= 1 &&
                        g->num_subglyphs <= cgif::kMaxParts;
    for (FT_UInt i = 0; offsets_only && i < g->num_subglyphs; ++i) {
      Sub sub;
      FT_UInt flags;
      FT_Matrix m;
      FT_Get_SubGlyph_Info(g, i, &sub.index, &flags, &sub.a1, &sub.a2, &m);
      // Without the XY flag the two arguments are point numbers to be matched, not offsets, and a
      // scaled piece could not reuse the outline of the plain character. Either case sends the
      // glyph down the simple path.
      if (!(flags & FT_SUBGLYPH_FLAG_ARGS_ARE_XY_VALUES) ||
          (flags & (FT_SUBGLYPH_FLAG_SCALE | FT_SUBGLYPH_FLAG_XY_SCALE | FT_SUBGLYPH_FLAG_2X2)))
        offsets_only = false;
      subs.push_back(sub);
    }
    // Read now, because Overlaps loads the glyph again into the same slot.
    FT_Pos advance = g->metrics.horiAdvance;
    // Pieces that overlap cannot share one even-odd fill: those become compounds, whose
    // parts are filled separately. The rest are stored whole.
    if (!offsets_only || !Overlaps(face, gi)) {
      simple.push_back({CharNumber(u), gi});
      continue;
    }
    Compound c;
    c.ch = CharNumber(u);
    c.escapement = uint16_t(Round(advance * scale));
    for (const Sub& sub : subs)
      c.parts.push_back({PartChar(FT_UInt(sub.index)), int16_t(Round(sub.a1 * scale)), int16_t(Round(sub.a2 * scale))});
    compounds.push_back(c);
  }
  // Parts must be simple characters of this library.
  std::set<uint16_t> simple_chars;
  // The check waits until the loop is over, since a part may have a higher code than the compound
  // that uses it and so be filed later.
  for (const Todo& t : simple) simple_chars.insert(t.ch);
  for (const Compound& c : compounds)
    for (const CompoundPart& p : c.parts)
      if (!simple_chars.count(p.ch)) {
        *error = source.file + std::string(": compound part is itself composite");
        return false;
      }
  // Extent of every outline: one origin per face keeps all of them in the design space.
  double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  // Boxes stay in font units, ready for pass 2. The extents above start at zero, so the origin
  // itself always lies inside them.
  std::map<uint16_t, FT_BBox> box_of;
  for (const Todo& t : simple) {
    if (FT_Load_Glyph(face, t.gi, FT_LOAD_NO_SCALE)) continue;
    FT_BBox bb;
    FT_Outline_Get_BBox(&face->glyph->outline, &bb);
    box_of[t.ch] = bb;
    xmin = std::min(xmin, bb.xMin * scale);
    ymin = std::min(ymin, bb.yMin * scale);
    xmax = std::max(xmax, bb.xMax * scale);
    ymax = std::max(ymax, bb.yMax * scale);
  }
  // Moves the lowest coordinate to kMargin or just above: an xmin of -310.4 gives 311 + 64 = 375,
  // which puts that edge at 64.6.
  int x0 = int(std::ceil(-xmin)) + kMargin, y0 = int(std::ceil(-ymin)) + kMargin;
  // Stored points have 14 bits for a coordinate, the bits above being flags, so an outline that
  // reached past the limit would corrupt them.
  if (x0 + xmax > cgif::kCoordMax - kMargin || y0 + ymax > cgif::kCoordMax - kMargin) {
    *error = source.file + std::string(": outlines do not fit the design space");
    return false;
  }
  // Pass 2: the outlines.
  Library& lib = out->lib;
  for (const Todo& t : simple) {
    if (FT_Load_Glyph(face, t.gi, FT_LOAD_NO_SCALE)) continue;
    FT_GlyphSlot g = face->glyph;
    Glyph gl;
    gl.ch = t.ch;
    gl.escapement = uint16_t(Round(g->metrics.horiAdvance * scale));
    // Only characters filed under their own box-drawing code get the flag; parts with private
    // numbers fall outside the range.
    gl.width_flags = IsBoxDrawing(t.ch) ? cgif::kWfNoSlant : 0;
    if (!ConvertOutline(g->outline, scale, x0, y0, &gl.loops)) {
      *error = source.file + std::string(": character ") + std::to_string(t.ch) + " cannot be converted";
      return false;
    }
    // A glyph without contours stays in the library with its width, but CharacterData writes no
    // contour section for it.
    gl.outline = !gl.loops.empty();
    const FT_BBox& bb = box_of[t.ch];
    // Lower edges round down and upper edges round up, so the box never cuts into the outline:
    // -43.06 becomes -44 before x0 is added.
    gl.metrics[cgif::kMxXmin] = int16_t(x0 + int(std::floor(bb.xMin * scale)));
    gl.metrics[cgif::kMxYmin] = int16_t(y0 + int(std::floor(bb.yMin * scale)));
    gl.metrics[cgif::kMxXmax] = int16_t(x0 + int(std::ceil(bb.xMax * scale)));
    gl.metrics[cgif::kMxYmax] = int16_t(y0 + int(std::ceil(bb.yMax * scale)));
    // An empty glyph gets a box of no size at the origin. The loop relies on the four box metrics
    // being the first four, with x at even places and y at odd ones.
    if (!gl.outline)
      for (int i = 0; i < 4; ++i) gl.metrics[i] = int16_t(i % 2 ? y0 : x0);
    gl.metrics[cgif::kMxOriginX] = int16_t(x0);
    gl.metrics[cgif::kMxOriginY] = int16_t(y0);
    gl.metrics[cgif::kMxEscX] = int16_t(gl.escapement);
    lib.glyphs.push_back(gl);
  }
  // The space is not among the glyphs, so its width reaches the library only through the globals;
  // a font without one is refused.
  FT_UInt space = FT_Get_Char_Index(face, ' ');
  if (!space || FT_Load_Glyph(face, space, FT_LOAD_NO_SCALE)) {
    *error = source.file + std::string(": no space");
    return false;
  }
  out->space_esc = uint16_t(Round(face->glyph->metrics.horiAdvance * scale));
  out->fixed = FT_IS_FIXED_WIDTH(face);
  // FreeType returns null when the font has no OS/2 table; the capital and x heights are then
  // written as 0.
  const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  std::vector<int> globals(cgif::kGlobSpaceEsc + 1, 0);
  globals[0] = 1;
  globals[1] = kEm;
  globals[2] = x0;
  globals[3] = y0;
  globals[4] = Round(face->ascender * scale);
  // FreeType gives the descender as a negative number below the baseline; the sign is turned to
  // store a depth.
  globals[5] = Round(-face->descender * scale);
  globals[6] = os2 ? Round(os2->sCapHeight * scale) : 0;
  globals[7] = os2 ? Round(os2->sxHeight * scale) : 0;
  globals[8] = Round(face->underline_position * scale);
  globals[9] = Round(face->underline_thickness * scale);
  globals[10] = out->fixed ? 0 : 1;
  globals[11] = out->fixed ? out->space_esc : 0;
  globals[cgif::kGlobSpaceEsc] = out->space_esc;
  std::vector<int> metrics(cgif::kMetHorzDivisor + 1, 0);
  // Unlike the glyph boxes, these extents are relative to the glyph origin, without x0 and y0.
  metrics[0] = int(std::floor(xmin));
  metrics[1] = int(std::floor(ymin));
  metrics[2] = int(std::ceil(xmax));
  metrics[3] = int(std::ceil(ymax));
  metrics[cgif::kMetEm] = kEm;
  metrics[cgif::kMetVertDivisor] = kResDivisor;
  metrics[cgif::kMetHorzDivisor] = kResDivisor;
  Face f;
  // The order here is free, as the writer sorts the keys and adds those for widths and compounds
  // itself. The class flag is 1 only for the upright medium face.
  f.keys = {{101, Text(source.name)},
            {102, Text(SfntName(face, TT_NAME_ID_COPYRIGHT) + " Licensed under the SIL Open Font License 1.1.")},
            {cgif::kKeyGlobals, Words(globals)},
            {cgif::kKeyDropout, Words({210, 0})},
            {cgif::kKeyMetrics, Words(metrics)},
            {cgif::kKeyClass, Classification(source.weight == 0 && source.posture == 0, source.posture,
                                             source.weight, source.family, !out->fixed)}};
  f.compounds = compounds;
  lib.faces.push_back(f);
  return true;
}

bool WriteFile(const std::string& path, const Bytes& b) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  // The file is closed even after a short write, and the result of closing counts too, since
  // buffered bytes may fail to reach the disk only then.
  return std::fclose(f) == 0 && ok;
}

int Run(const std::string& outdir, const std::string& fontdir) {
  // The sorted set removes duplicates between charts and fixes the order in which private numbers
  // are given out, so the output does not depend on the order of kSets.
  std::set<uint16_t> wanted;
  for (const SetChart& s : kSets)
    for (int c = 0; s.chart && c < 256; ++c)
      if (s.chart[c]) wanted.insert(s.chart[c]);
  FT_Library ft;
  if (FT_Init_FreeType(&ft)) return 2;
  std::vector<IndexEntry> index;
  std::vector<DscRecord> dsc;
  for (const FaceSource& source : kFaces) {
    FT_Face face;
    std::string src = fontdir + "/" + source.file;
    if (FT_New_Face(ft, src.c_str(), 0, &face)) {
      std::fprintf(stderr, "fontlib: cannot read %s\n", src.c_str());
      return 1;
    }
    Built built;
    std::string error;
    bool ok = BuildFace(face, source, wanted, &built, &error);
    // Released before the result is looked at, so both outcomes free the face; built holds copies
    // only.
    FT_Done_Face(face);
    if (!ok) {
      std::fprintf(stderr, "fontlib: %s\n", error.c_str());
      return 1;
    }
    bool first = &source == &kFaces[0];
    // Kept in step with built.lib.faces: numbers[i], face i and blocks[i] belong together in the
    // loop that fills the index.
    std::vector<int32_t> numbers = {source.typeface};
    if (first) {
      for (const Alias& a : kAliases) {
        // Copied into a local first, because push_back may move the vector's elements. The alias
        // keeps the outlines, compounds and name and differs only in its class key.
        Face alias = built.lib.faces[0];
        for (Key& k : alias.keys)
          if (k.key == cgif::kKeyClass) k.data = Classification(0, source.posture, source.weight, a.family, !built.fixed);
        built.lib.faces.push_back(alias);
        numbers.push_back(a.typeface);
      }
    }
    Bytes file;
    std::vector<FirstBlock> blocks;
    if (!WriteLibrary(built.lib, &file, &blocks, &error) || !WriteFile(outdir + "/" + source.lib, file)) {
      // An empty error means that the library was built but its file could not be written.
      std::fprintf(stderr, "fontlib: %s: %s\n", source.lib, error.empty() ? "cannot write" : error.c_str());
      return 1;
    }
    for (size_t i = 0; i < numbers.size(); ++i) {
      index.push_back({numbers[i], source.lib, blocks[i], source.selector, 0});
      uint16_t family = i == 0 ? source.family : kAliases[i - 1].family;
      // Pitch is the space width for a fixed face and 0 for a proportional one.
      dsc.push_back({numbers[i], family, source.posture, source.weight, uint8_t(built.fixed ? 0 : 1),
                     uint16_t(built.fixed ? built.space_esc : 0), source.name});
    }
  }
  // Plug-ins: empty libraries that still carry the face data the set-up requires.
  for (int k = 0; k < cgif::kPlugins; ++k) {
    // No glyphs are added, so its character directory holds just the end entry.
    Library lib;
    Face f;
    std::vector<int> metrics(cgif::kMetHorzDivisor + 1, 0);
    metrics[cgif::kMetEm] = kEm;
    metrics[cgif::kMetVertDivisor] = kResDivisor;
    metrics[cgif::kMetHorzDivisor] = kResDivisor;
    std::vector<int> globals(cgif::kGlobSpaceEsc + 1, 0);
    globals[0] = 1;
    globals[1] = kEm;
    f.keys = {{cgif::kKeyGlobals, Words(globals)}, {cgif::kKeyMetrics, Words(metrics)}};
    lib.faces.push_back(f);
    Bytes file;
    std::vector<FirstBlock> blocks;
    std::string error;
    std::string name = "plug" + std::to_string(k) + ".lib";
    if (!WriteLibrary(lib, &file, &blocks, &error) || !WriteFile(outdir + "/" + name, file)) {
      std::fprintf(stderr, "fontlib: %s: cannot write\n", name.c_str());
      return 1;
    }
    index.push_back({cgif::kPluginTypeface[k], name, blocks[0], 0, 0});
  }
  std::vector<SymbolSet> sets;
  for (const SetChart& s : kSets) {
    SymbolSet set;
    set.number = cgif::SymbolSetNumber(s.a, s.b);
    set.pcl = s.pcl;
    set.type = s.type;
    // A set without a chart still gets one entry, a zero, so that it has a record and can be
    // found.
    for (int c = 0; c < (s.chart ? 256 : 1); ++c) {
      uint16_t u = s.chart ? s.chart[c] : 0;
      // The two lists run in parallel but can differ: 0xA0 is stored as kSpaceChar here and
      // remains 0xA0 in unicode.
      set.chars.push_back(u ? CharNumber(u) : 0);
      set.unicode.push_back(u);
    }
    sets.push_back(set);
  }
  FT_Done_FreeType(ft);
  if (!WriteFile(outdir + "/if.fnt", WriteIndex(index)) || !WriteFile(outdir + "/if.ss", WriteSymbolSets(sets)) ||
      !WriteFile(outdir + "/IF.DSC", WriteDsc(dsc))) {
    std::fprintf(stderr, "fontlib: cannot write to %s\n", outdir.c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace fontlib

int main(int argc, char** argv) {
  // Both folders must exist already: files are simply opened inside OUTDIR, and nothing creates
  // it.
  if (argc != 3) {
    std::fprintf(stderr, "usage: fontlib OUTDIR FONTDIR\n");
    return 2;
  }
  return fontlib::Run(argv[1], argv[2]);
}
