/*
 * Keeps a doubly linked chain of memory blocks in the machine's arena and turns file, console and
 * environment requests into INT 21h register calls. The block headers live in simulated memory, so
 * a heap operation reads a header into a Block, changes the copy and has to write it back. The
 * constructor lays out the chain first and then takes the path scratch buffer from it. The calls
 * that pass a path share that buffer, so its contents last no longer than the next such call.
 */
#include "overlays/laser/host.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace lzr {

namespace {
constexpr uint16_t kHdrSize = 0, kHdrNext = 2, kHdrUsed = 4, kHdrPrev = 6;
constexpr uint16_t kMaxPath = kPathScratchBytes - 1;
}  // namespace

// An arena under two paragraphs has no room for a header and data; it is made empty, after which
// MemAlloc answers 0:0 and PutPath refuses every path.
Host::Host(Machine& m, uint16_t arena_start, uint16_t arena_end)
    : m_(m), arena_start_(arena_start), arena_end_(arena_end) {
  // One free block spanning the arena.
  if (arena_end_ > arena_start_ + 1)
    WriteBlock(arena_start_, {uint16_t(arena_end_ - arena_start_ - 1), 0, 0, 0});
  else
    arena_end_ = arena_start_;
  scratch_ = MemAlloc(2 * kPathScratchBytes);
}

Host::Block Host::ReadBlock(uint16_t header) const {
  const Memory& mem = m_.mem();
  return {mem.Read16(FarPtr{header, kHdrSize}), mem.Read16(FarPtr{header, kHdrNext}),
          mem.Read16(FarPtr{header, kHdrUsed}), mem.Read16(FarPtr{header, kHdrPrev})};
}

void Host::WriteBlock(uint16_t header, const Block& b) {
  Memory& mem = m_.mem();
  mem.Write16(FarPtr{header, kHdrSize}, b.size);
  mem.Write16(FarPtr{header, kHdrNext}, b.next);
  mem.Write16(FarPtr{header, kHdrUsed}, b.used);
  mem.Write16(FarPtr{header, kHdrPrev}, b.prev);
}

// First fit from the arena's start. 100 bytes need 7 paragraphs plus the header, so need is 8 and
// the stored size 7, as sizes leave the header out.
FarPtr Host::MemAlloc(uint16_t bytes) {
  if (arena_end_ == arena_start_) return {};
  // Paragraphs of the block, header included; counted wide so that 0 and 65535 stay sane.
  uint32_t need = (uint32_t(bytes) + 15) / 16 + 1;
  // The formula gives 1 for zero bytes, a header alone; 2 gives the block a data paragraph, and so
  // an address of its own.
  if (bytes == 0) need = 2;
  for (uint16_t h = arena_start_; h != 0;) {
    Block b = ReadBlock(h);
    if (b.used == 0 && uint32_t(b.size) + 1 >= need) {
      if (uint32_t(b.size) + 1 == need || uint32_t(b.size) + 1 == need + 1) {
        b.used = 1;  // a remainder too small for a header goes with the block
        WriteBlock(h, b);
      } else {
        uint16_t rest = uint16_t(h + need);
        // The remainder pays for its own header: a free block of size 99 with need 8 leaves size
        // 91.
        Block r{uint16_t(b.size - need), b.next, 0, h};
        WriteBlock(rest, r);
        // The block behind must point back to the remainder, or a later MemFree would join it to
        // the wrong header.
        if (b.next != 0) {
          Block n = ReadBlock(b.next);
          n.prev = rest;
          WriteBlock(b.next, n);
        }
        WriteBlock(h, {uint16_t(need - 1), rest, 1, b.prev});
      }
      return FarPtr{uint16_t(h + 1), 0};
    }
    h = b.next;
  }
  return {};
}

// The free block at `h` takes in the block behind it.
void Host::Absorb(uint16_t h, Block& b) {
  // The caller has checked that b.next is not 0 and that the block there is free. Its header
  // becomes data too, hence the extra 1 in the size.
  Block n = ReadBlock(b.next);
  b.size = uint16_t(b.size + n.size + 1);
  b.next = n.next;
  if (n.next != 0) {
    Block nn = ReadBlock(n.next);
    nn.prev = h;
    WriteBlock(n.next, nn);
  }
  WriteBlock(h, b);
}

void Host::MemFree(FarPtr block) {
  if (block.off != 0 || block.seg <= arena_start_ || block.seg >= arena_end_) return;
  uint16_t h = uint16_t(block.seg - 1);
  Block b = ReadBlock(h);
  // Freeing a block a second time right away stops here, since its used word is already 0.
  if (b.used != 1) return;
  b.used = 0;
  WriteBlock(h, b);
  // The block behind is joined first: the second Absorb reads the header at h again from memory
  // and so takes over the enlarged size and new link.
  if (b.next != 0 && ReadBlock(b.next).used == 0) Absorb(h, b);
  if (b.prev != 0) {
    Block p = ReadBlock(b.prev);
    if (p.used == 0) Absorb(b.prev, p);
  }
}

// Sums all free blocks, not the largest one, and holds back a sixteenth: 160 free paragraphs are
// reported as 150, or 2400 bytes. A single MemAlloc of that amount can still fail.
uint32_t Host::MemAvail() const {
  uint32_t s = 0;
  for (uint16_t h = arena_end_ == arena_start_ ? 0 : arena_start_; h != 0;) {
    Block b = ReadBlock(h);
    if (b.used == 0) s += b.size;
    h = b.next;
  }
  return (s - s / 16) * 16;
}

// A carry with AX 0 becomes error 1, because callers take 0 for success.
uint16_t Host::Dos(Regs& r) {
  m_.Int(0x21, r);
  return r.cf() ? (r.ax == 0 ? 1 : r.ax) : 0;
}

bool Host::PutPath(std::string_view path, FarPtr at) {
  if (path.size() > kMaxPath || scratch_.IsNull()) return false;
  return m_.mem().WriteString(at, path);
}

uint16_t Host::Open(std::string_view path, uint8_t mode, uint16_t& handle) {
  Regs r;
  if (!PutPath(path, scratch_)) return 3;
  r.ax = uint16_t(0x3D00 | mode);
  r.ds = scratch_.seg;
  r.dx = scratch_.off;
  uint16_t err = Dos(r);
  if (err == 0) handle = r.ax;
  return err;
}

bool IsDeviceName(std::string_view path) {
  size_t cut = path.find_last_of("\\:/");
  std::string base(cut == std::string_view::npos ? path : path.substr(cut + 1));
  // The extension is dropped because DOS ignores it on devices: C:\X\nul.txt still means NUL.
  base = base.substr(0, base.find('.'));
  for (char& c : base) c = char(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::array<std::string_view, 13> kDevices = {
      "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4",
      "LPT1", "LPT2", "LPT3", "CLOCK$", "$TELVDRV"};
  return std::find(kDevices.begin(), kDevices.end(), base) != kDevices.end();
}

uint16_t Host::OpenDataFile(std::string_view path, uint16_t& handle) {
  if (IsDeviceName(path)) return kDosAccessDenied;
  return Open(path, 0, handle);
}

uint16_t Host::Create(std::string_view path, uint16_t& handle) {
  Regs r;
  if (!PutPath(path, scratch_)) return 3;
  r.ax = 0x3C00;
  r.cx = 0;
  r.ds = scratch_.seg;
  r.dx = scratch_.off;
  uint16_t err = Dos(r);
  if (err == 0) handle = r.ax;
  return err;
}

uint16_t Host::CreateNew(std::string_view path, uint16_t& handle) {
  Regs r;
  if (!PutPath(path, scratch_)) return 3;
  r.ax = 0x5B00;
  r.cx = 0;
  r.ds = scratch_.seg;
  r.dx = scratch_.off;
  uint16_t err = Dos(r);
  if (err == 0) handle = r.ax;
  return err;
}

// With C:\DOCS current, A.PCL becomes C:\DOCS\A.PCL; in the root it becomes C:\A.PCL. If the
// current directory can't be had, the path comes back unchanged.
std::string Host::FullPath(std::string_view path) {
  std::string p(path);
  char drive = 0;
  if (p.size() >= 2 && p[1] == ':') {
    drive = char(std::toupper(static_cast<unsigned char>(p[0])));
    p = p.substr(2);
  } else {
    Regs r;
    r.ax = 0x1900;
    m_.Int(0x21, r);
    drive = char('A' + r.al());
  }
  if (p.empty() || p[0] != '\\') {
    // DOS 47h: the drive's current directory, without its leading backslash.
    Regs r;
    r.ax = 0x4700;
    // DOS counts drives from 1 here (A is 1), while function 19h above counts from 0.
    r.dx = uint16_t(drive - 'A' + 1);
    r.ds = scratch_.seg;
    r.si = scratch_.off;
    if (scratch_.IsNull() || Dos(r) != 0) return std::string(path);
    std::string cwd = m_.mem().ReadString(scratch_, kMaxPath);
    p = "\\" + cwd + (cwd.empty() ? "" : "\\") + p;
  }
  return std::string(1, drive) + ":" + p;
}

uint16_t Host::Close(uint16_t handle) {
  Regs r;
  r.ax = 0x3E00;
  r.bx = handle;
  return Dos(r);
}

uint16_t Host::Delete(std::string_view path) {
  Regs r;
  if (!PutPath(path, scratch_)) return 3;
  r.ax = 0x4100;
  r.ds = scratch_.seg;
  r.dx = scratch_.off;
  return Dos(r);
}

uint16_t Host::Rename(std::string_view from, std::string_view to) {
  Regs r;
  // DOS reads both names in one call, so the second needs its own half of the scratch memory.
  FarPtr second = scratch_ + kPathScratchBytes;
  if (!PutPath(from, scratch_) || !PutPath(to, second)) return 3;
  r.ax = 0x5600;
  r.ds = scratch_.seg;
  r.dx = scratch_.off;
  r.es = second.seg;
  r.di = second.off;
  return Dos(r);
}

uint16_t Host::Transfer(uint8_t function, uint16_t handle, FarPtr buffer, uint16_t count,
                       uint16_t& done) {
  Regs r;
  r.set_ah(function);
  r.bx = handle;
  r.cx = count;
  r.ds = buffer.seg;
  r.dx = buffer.off;
  done = 0;
  uint16_t err = Dos(r);
  if (err == 0) done = std::min(r.ax, count);
  return err;
}

uint16_t Host::Read(uint16_t handle, FarPtr buffer, uint16_t count, uint16_t& done) {
  return Transfer(0x3F, handle, buffer, count, done);
}

uint16_t Host::Write(uint16_t handle, FarPtr buffer, uint16_t count, uint16_t& done) {
  return Transfer(0x40, handle, buffer, count, done);
}

// The signed offset travels as two words: -1 goes out as FFFFh in both CX and DX. On an error,
// position keeps its old value.
uint16_t Host::Seek(uint16_t handle, int32_t offset, SeekFrom from, uint32_t& position) {
  Regs r;
  r.ax = uint16_t(0x4200 | uint8_t(from));
  r.bx = handle;
  r.cx = uint16_t(uint32_t(offset) >> 16);
  r.dx = uint16_t(offset);
  uint16_t err = Dos(r);
  if (err == 0) position = (uint32_t(r.dx) << 16) | r.ax;
  return err;
}

std::string Host::Environment(std::string_view name) {
  Regs r;
  r.ax = 0x6200;
  m_.Int(0x21, r);
  uint16_t env = m_.mem().Read16(FarPtr{r.bx, 0x2C});
  if (env == 0) return "";
  uint16_t off = 0;
  // The block is a run of ASCIZ strings ended by an empty one; 32 KB at most.
  while (off < 0x8000) {
    std::string s = m_.mem().ReadString(FarPtr{env, off}, 256);
    if (s.empty()) break;
    // Testing for '=' right after the name keeps PATH from matching PATHEXT=. The comparison is
    // case-sensitive.
    if (s.size() > name.size() && s[name.size()] == '=' &&
        std::string_view(s).substr(0, name.size()) == name)
      return s.substr(name.size() + 1);
    off = uint16_t(off + s.size() + 1);
  }
  return "";
}

void Host::Print(std::string_view text) {
  // In pieces that fit the scratch buffer; a "$" in the text itself is not printable by 09h.
  for (size_t at = 0; at < text.size(); at += kMaxPath - 1) {
    // 126 characters plus the "$" make 127, the longest string PutPath takes; 300 characters go
    // out as 126, 126 and 48.
    std::string part(text.substr(at, kMaxPath - 1));
    std::replace(part.begin(), part.end(), '$', ' ');
    part += '$';
    if (!PutPath(part, scratch_)) return;
    Regs r;
    r.ax = 0x0900;
    r.ds = scratch_.seg;
    r.dx = scratch_.off;
    m_.Int(0x21, r);
  }
}

}  // namespace lzr
