// Code charts of the symbol sets the library ships: per code 0..255 its Unicode code
// point, 0 when the code has no character. Calls nothing.
#pragma once
#include <cstdint>

namespace fontlib {

extern const uint16_t kRoman8[256];
extern const uint16_t kPc8[256];
extern const uint16_t kLatin1[256];
extern const uint16_t kAscii[256];
extern const uint16_t kWinLatin1[256];
extern const uint16_t kIso60Norwegian[256];
extern const uint16_t kIso4Uk[256];
extern const uint16_t kIso25French[256];
extern const uint16_t kIso21German[256];
extern const uint16_t kIso15Italian[256];
extern const uint16_t kIso11Swedish[256];
extern const uint16_t kIso17Spanish[256];
extern const uint16_t kPc8DanishNorwegian[256];
extern const uint16_t kPc850[256];

}  // namespace fontlib
