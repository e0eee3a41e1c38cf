// Fuzz target over the typeface library readers: the input is an index, a symbol set file
// and one library file (each but the last behind a 16-bit length), served from memory;
// every typeface of the index is selected and every code looked up and read.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "overlays/laser/cgif/ix.h"
#include "overlays/laser/cgif/mem.h"

namespace {

// The slices borrow the fuzzer's input and are good only until the run returns.
struct Chunk {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};
Chunk chunks[3];  // index, symbol sets, library
struct Open {
  const Chunk* c = nullptr;
  uint32_t pos = 0;
};
// A null c marks a slot as free, so FOpen claims the first such slot and FClose frees it by
// clearing the whole entry.
Open files[16];

bool EndsWith(const char* s, const char* tail) {
  size_t a = std::strlen(s), b = std::strlen(tail);
  return a >= b && std::strcmp(s + a - b, tail) == 0;
}
int FOpen(const char* path) {
  // Any path that is neither the index nor the symbol set file gets the third chunk, so every
  // library file opened reads the same bytes.
  const Chunk* c = EndsWith(path, ".fnt") ? &chunks[0] : EndsWith(path, "if.ss") ? &chunks[1] : &chunks[2];
  for (int i = 0; i < 16; ++i)
    if (!files[i].c) {
      files[i] = {c, 0};
      return i;
    }
  return -1;
}
int32_t FSize(int fd) { return int32_t(files[fd].c->size); }
// The position is stored even when it lies past the end; FRead then finds nothing left and returns
// 0. Seeking to exactly the size succeeds.
bool FSeek(int fd, uint32_t pos) {
  files[fd].pos = pos;
  return pos <= files[fd].c->size;
}
int32_t FRead(int fd, uint8_t* buf, uint32_t n) {
  Open& f = files[fd];
  // Testing before subtracting keeps the unsigned difference from wrapping. With size 10 and pos
  // 8, a request for 6 bytes is cut to 2.
  uint32_t left = f.pos < f.c->size ? f.c->size - f.pos : 0;
  if (n > left) n = left;
  if (n) std::memcpy(buf, f.c->data + f.pos, n);
  f.pos += n;
  return int32_t(n);
}
void FClose(int fd) { files[fd] = {}; }
const cgif::FileOps kOps = {FOpen, FSize, FSeek, FRead, FClose};

alignas(8) uint8_t pool[2][0xFFFF];
cgif::CharDef cd;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cgif;
  size_t at = 0;
  for (int i = 0; i < 2; ++i) {
    if (at + 2 > size) return 0;
    uint32_t n = uint32_t(data[at] | (data[at + 1] << 8));
    at += 2;
    // Comparing with what remains is exact because at never exceeds size here. The input 02 00 AA
    // BB 00 00 CC gives a 2-byte index, an empty symbol set file and a 1-byte library.
    if (n > size - at) return 0;
    chunks[i] = {data + at, n};
    at += n;
  }
  chunks[2] = {data + at, uint32_t(size - at)};
  MEMinit();
  uint16_t slot;
  MEMfund(kCharPool, pool[0], sizeof pool[0], &slot);
  MEMfund(kBufPool, pool[1], sizeof pool[1], &slot);
  IXreset();
  IXset_file_ops(&kOps);
  IXconfig(2, "F:", "F:");
  if (IXinit() == 0) {
    uint16_t count = uint16_t(chunks[0].data[0] | (chunks[0].data[1] << 8));
    for (uint16_t s = 0; s < 4; ++s) SYMnew(s == 0 ? SymbolSetNumber('R', '8') : uint16_t(s));
    // Asks for the first set again after three others, to exercise the return to a set already
    // seen.
    SYMnew(SymbolSetNumber('R', '8'));
    for (uint16_t e = 0; e < count && e < 8; ++e) {
      const uint8_t* entry = chunks[0].data + 2 + e * 14;
      uint8_t ctx[48] = {};
      std::memcpy(ctx, entry, 4);
      if (IXget_fnt_index(ctx)) continue;
      const uint8_t* seg;
      uint16_t len;
      IXsegment(0, &seg, &len);
      for (uint16_t code = 0; code < 256; ++code) {
        CharParts parts;
        mhandle b;
        if (IXsetup_chr_def(code, &parts, &b)) continue;
        for (int p = 0; p < parts.count; ++p) {
          FaceData face;
          if (DArd_char(parts.part[p], &cd, &face) == 0 && cd.hint) {
            // The volatile read forces a real access to the last hint byte, so a wrong pointer or
            // length can show up under a memory checker.
            volatile uint8_t last = cd.hint[cd.hint_len - 1];
            (void)last;
          }
        }
        chwidth(code);
      }
    }
  }
  IXexit();
  // The table is detached because its functions serve chunks that point into this run's input.
  IXset_file_ops(nullptr);
  return 0;
}
