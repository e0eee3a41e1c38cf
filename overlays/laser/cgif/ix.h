// Typeface library reader: the font index "if.fnt" (and "hq3.fnt"), the symbol set file
// "if.ss", the library files with their character directories and face segments, the
// three-library character lookup, the buckets of open library files (bounded by
// max_open_files) and the widths. All its tables live in pool 1; files are reached only
// through the small file interface below (host files by default). Calls mem (pool 1).
#pragma once
#include <cstdint>

#include "overlays/laser/cgif/chardef.h"
#include "overlays/laser/cgif/mem.h"

namespace cgif {

// Error codes of this module (the CGIF table holds them all).
constexpr uint16_t kErrIndexOpen = 3;
constexpr uint16_t kErrIndexRead = 4;
constexpr uint16_t kErrPlugins = 5;
constexpr uint16_t kErrSymOpen = 6;
constexpr uint16_t kErrSymRead = 7;
constexpr uint16_t kErrIndexEntered = 33;
constexpr uint16_t kErrNoTypeface = 53;
constexpr uint16_t kErrSymSet = 54;
constexpr uint16_t kErrNotInSet = 64;
constexpr uint16_t kErrTypeface = 65;
constexpr uint16_t kErrLibOpen = 66;
constexpr uint16_t kErrLibDir = 67;
constexpr uint16_t kErrLibFace = 68;
constexpr uint16_t kErrNoCharacter = 69;
constexpr uint16_t kErrCharRead = 70;
constexpr uint16_t kErrSegmentKey = 91;
constexpr uint16_t kErrBucketHead = 92;
constexpr uint16_t kErrIndexBuffer = 602;
constexpr uint16_t kErrFaceSetup = 605;
constexpr uint16_t kErrSecondIndex = 702;
constexpr uint16_t kErrCharTooBig = 703;
constexpr uint16_t kErrTooManyFiles = 803;
constexpr uint16_t kErrNoBucket = 804;
constexpr uint16_t kErrCompoundParts = 805;
constexpr uint16_t kErrCompoundPart = 806;

constexpr uint16_t kPlugins = 5;
constexpr int32_t kPluginTypeface[kPlugins] = {5720, 5721, 5723, 5724, 5719};
constexpr int kBulletPathSize = 64;  // 63 characters and the NUL
constexpr int kTypePathSize = 128;

// File interface: read-only files by path. The overlay routes it through DOS; the default
// uses host files (backslashes in a path become slashes). open returns a handle >= 0 or
// -1; read returns the bytes read or -1; size returns the file length or -1.
struct FileOps {
  int (*open)(const char* path);
  int32_t (*size)(int fd);
  bool (*seek)(int fd, uint32_t pos);
  int32_t (*read)(int fd, uint8_t* buf, uint32_t n);
  void (*close)(int fd);
};
void IXset_file_ops(const FileOps* ops);  // nullptr: host files

// Configuration (from CGIFconfig). bulletPath is taken only while the copy is empty.
void IXconfig(uint16_t max_open_files, const char* bullet_path, const char* type_path);

// Forgets the configuration (CGIFinit): the next IXconfig sets bulletPath again.
void IXreset();
uint16_t IXinit();
void IXexit();
bool IXentered();

// Makes the context's typeface (bytes 0-3) current with its three libraries.
uint16_t IXget_fnt_index(const uint8_t ctx[48]);
int32_t IXcurrent_typeface();

// Character lookup of a code of the current symbol set in the current typeface.
uint16_t IXsetup_chr_def(uint16_t code, CharParts* parts, mhandle* bucket);
// Reads one part's character data and decodes it; face gets that library's face data.
uint16_t DArd_char(const CharPart& part, CharDef* cd, FaceData* face);
// Face data of library k (0..2) of the current typeface; 605 without keys 105 and 109.
uint16_t IXface_data(uint16_t lib, FaceData* face);
// Face segment of the current typeface's own library: key 0 = the whole face segment.
// 91 for a key outside 0, 100..111; an absent key gives length 0.
uint16_t IXsegment(uint16_t key, const uint8_t** data, uint16_t* len);

// Symbol sets.
uint16_t SYMinit();
uint16_t SYMnew(uint16_t number);  // 0, or 54 when the set is not in "if.ss"
uint16_t SYMmap(uint16_t code);    // character number, 0 outside the set
void SYMexit();
// Packs a two-letter symbol set name ("R8") into its number: first letter in the low byte.
constexpr uint16_t SymbolSetNumber(char a, char b) {
  return uint16_t(uint8_t(a) | (uint8_t(b) << 8));
}

// The steps of the lookup, for tests and tools. Libraries k: 0 own, 1 plug-in, 2 plug-in 4.
int FIentry(uint16_t k);           // index entry position of library k, -1 when none
const char* FIpath(int entry);     // its library file name, nullptr when corrupt
uint16_t BUCKfind(uint16_t k, mhandle* bucket);  // bucket of library k, moved to the front
uint16_t IXopen_file(int entry, mhandle bucket);
uint16_t LIBload_font(mhandle bucket, int entry);
uint16_t LIBmake_cd(mhandle bucket, uint16_t ch, CharParts* parts, uint16_t lib);
bool IXbucket_open(mhandle bucket);

// Escapement of a code in the current font (design units); 0 when it has no character.
uint16_t chwidth(uint16_t code);

void buildpath(char* dest, uint32_t dest_size, const char* dir, const char* name);

}  // namespace cgif
