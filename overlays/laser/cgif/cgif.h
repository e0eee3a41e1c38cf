// CGIF: the outline font scaler's only entry points. The host (the LaserJet emulation's
// Font) lends two memory pools, selects fonts by 48-byte contexts and gets character
// bitmap records (cache.h, chr:: offsets) and escapements. Every function returns a
// 16-bit error code, 0 for success; the table below lists them all. A bitmap record
// stays valid only until the next CGIF call that can allocate (CGIFchar, CGIFfont,
// CGIFenter, CGIFfund, CGIFdefund): draw or copy it first. Calls mem, cache, ix, makechar.
#pragma once
#include <cstdint>

#include "overlays/laser/cgif/ix.h"

namespace cgif {

struct CgifConfig {
  uint16_t max_char_size = 512;  // row bytes x rows kept in the cache after the next call
  uint16_t row_alignment = 1;    // bytes, 1 to 4
  uint8_t* cc_buf = nullptr;     // work buffer
  uint16_t cc_size = 0;
  uint16_t max_open_files = 8;
  char bulletPath[kBulletPathSize] = {};  // font index and symbol sets
  char typePath[kTypePathSize] = {};      // library files
};

constexpr uint16_t kErrRowAlignment = 1;
constexpr uint16_t kErrWidthBuffer = 71;

// CGIFinitstate bits: set while the part is not entered; bit 1 never changes.
constexpr uint16_t kStateLoaded = 1;
constexpr uint16_t kStateNoIndex = 2;
constexpr uint16_t kStateNoCache = 4;
extern uint16_t CGIFinitstate;

uint16_t CGIFinit();
uint16_t CGIFconfig(const CgifConfig* cfg);
uint16_t CGIFfund(uint16_t pool, uint8_t* block, uint32_t size, uint16_t* slot);
uint16_t CGIFdefund(uint16_t slot);
uint16_t CGIFmove_block(uint16_t slot, uint8_t* block);
uint16_t CGIFenter();
uint16_t CGIFexit();
uint16_t CGIFfont(const uint8_t ctx[48]);
// The cached record of code in the current font, or a newly made one. width_value > 0 is
// the escapement to centre the character in.
uint16_t CGIFchar(uint16_t code, uint8_t** record, uint16_t width_value);
uint16_t CGIFwidth(uint16_t first, uint16_t count, uint16_t buf_size, uint16_t* buf);
// Size of a face segment of the current font's own library (key 0: the whole face
// segment); with a buffer, also copies at most buf_size bytes of it.
uint16_t CGIFsegments(int32_t typeface, uint16_t key, uint16_t* size, uint8_t* buf, uint16_t buf_size);
uint16_t CGIFcache_purge(const uint8_t ctx[48]);

struct CgifError {
  uint16_t code;
  const char* meaning;
};
// The meaning of a code; "unknown error code" for one not in the table.
const char* CGIFerror_text(uint16_t code);

}  // namespace cgif
