// SHARE's answer to a second open of a file that is already open.
//
// Between deny modes the rule is symmetric: the newcomer's access must not be denied by the
// first open's sharing mode, nor the first open's access by the newcomer's. Compatibility
// opens go together with each other only. A compatibility open for reading of a read-only
// file counts as deny-write. A refused compatibility newcomer is a sharing violation (32,
// where DOS raises the critical error); any other refusal is access denied (5).
#include "platform/dos/fs_internal.h"

namespace platform::dos::fs {
namespace {

enum : uint8_t { kCompat = 0, kDenyAll = 1, kDenyWrite = 2, kDenyRead = 3, kDenyNone = 4 };

struct ModeBits {
  uint8_t share;
  bool reads, writes;
  bool denies_read, denies_write;
};

ModeBits Decode(uint8_t mode, bool read_only_file) {
  ModeBits m{};
  uint8_t access = mode & 7;
  m.share = (mode >> 4) & 7;
  m.reads = access != kAccessWrite;
  m.writes = access != kAccessRead;
  if (m.share == kCompat && read_only_file && access == kAccessRead) m.share = kDenyWrite;
  m.denies_read = m.share == kDenyAll || m.share == kDenyRead;
  m.denies_write = m.share == kDenyAll || m.share == kDenyWrite;
  return m;
}

}  // namespace

ShareAnswer ShareCheck(uint8_t first, uint8_t second, bool read_only_file) {
  ModeBits a = Decode(first, read_only_file);
  ModeBits b = Decode(second, read_only_file);
  bool ok;
  if (a.share == kCompat || b.share == kCompat) {
    ok = a.share == b.share;
  } else {
    ok = !(b.reads && a.denies_read) && !(b.writes && a.denies_write) &&
         !(a.reads && b.denies_read) && !(a.writes && b.denies_write);
  }
  if (ok) return ShareAnswer::kYes;
  return ((second >> 4) & 7) == kCompat ? ShareAnswer::kViolation : ShareAnswer::kDenied;
}

}  // namespace platform::dos::fs
