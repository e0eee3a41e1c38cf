// ZIP archives: the central directory, a member's data, and writing archives for the diskettes.
#include <algorithm>
#include <cstring>

#include "platform/zip/private/archive.h"

namespace platform::zip {

namespace {

// Reads ZIP archives through a RandomReader and builds new ones in a byte vector. ReadCentral
// finds the end record and turns the directory into Members, DataStart follows a Member's local
// offset to its packed bytes, and ExtractMember unpacks those and checks their CRC. ReadDirectory
// and ExtractMember wrap an archive held in memory in a SpanReader, so they share the parsing with
// other readers. The reading functions return 0 or a kKit code, and their output counts only on 0.
constexpr uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50;
constexpr size_t kMaxComment = 0xFFFF;
// Every member carries the same time stamp, so that a rebuild writes the same archive.
constexpr uint16_t kDosDate = ((1994 - 1980) << 9) | (1 << 5) | 1, kDosTime = 12 << 11;

class SpanReader : public RandomReader {
 public:
  explicit SpanReader(std::span<const uint8_t> s) : s_(s) {}
  uint32_t Size() const override { return static_cast<uint32_t>(s_.size()); }
  bool ReadAt(uint32_t pos, uint8_t* out, size_t n) override {
    // Testing pos first keeps the subtraction from wrapping, where pos + n might. With 100 bytes,
    // pos 98 and n 4, 4 > 2 refuses the read.
    if (pos > s_.size() || n > s_.size() - pos) return false;
    std::memcpy(out, s_.data() + pos, n);
    return true;
  }

 private:
  std::span<const uint8_t> s_;
};

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

}  // namespace

// The scratch buffer serves the search for the end record; the headers are read into local arrays.
// After an error, out may hold the members read so far.
uint16_t ReadCentral(RandomReader& r, std::span<uint8_t> scratch, std::vector<Member>& out) {
  out.clear();
  const uint32_t size = r.Size();
  if (size < kEndBytes || scratch.size() < kEndBytes) return kKitBadCrc;
  // The end record: searched backwards over its possible comment, one buffer at a time.
  uint32_t lowest = size - kEndBytes - static_cast<uint32_t>(std::min<size_t>(kMaxComment, size - kEndBytes));
  uint32_t found = UINT32_MAX;
  for (uint32_t k = size - kEndBytes; found == UINT32_MAX;) {
    // Candidates k down to lo, their four signature bytes inside the chunk.
    uint32_t chunk_end = k + 4;
    // With a 4096-byte buffer and k = 10000, the chunk covers 5908 to 10003 and the next k is
    // 5907. That chunk reads up to 5910, so the two overlap by three bytes and a signature across
    // the border is still seen.
    uint32_t lo = std::max(lowest, chunk_end > scratch.size() ? chunk_end - static_cast<uint32_t>(scratch.size()) : 0);
    if (!r.ReadAt(lo, scratch.data(), chunk_end - lo)) return kKitBadCrc;
    // Counting down from k + 1 tests lo itself without wrapping when lo is 0. The match nearest
    // the end of the file wins.
    for (uint32_t c = k + 1; c-- > lo;)
      if (Get32(scratch.data() + (c - lo)) == kEndSig) {
        found = c;
        break;
      }
    if (lo == lowest) break;
    k = lo - 1;
  }
  if (found == UINT32_MAX) return kKitBadCrc;
  uint8_t end[kEndBytes];
  if (!r.ReadAt(found, end, kEndBytes)) return kKitBadCrc;
  uint16_t entries = Get16(end + 10);
  uint32_t cd_size = Get32(end + 12), cd_offset = Get32(end + 16);
  // Both disk numbers must be 0 and the two entry counts equal: an archive split over several
  // disks is refused.
  if (Get16(end + 4) || Get16(end + 6) || Get16(end + 8) != entries) return kKitBadCrc;
  if (cd_offset > found || cd_size > found - cd_offset) return kKitBadCrc;
  if (entries > kMaxMembers) return kKitTooManyFiles;
  uint32_t pos = cd_offset;
  for (uint16_t i = 0; i < entries; ++i) {
    uint8_t h[kCentralHeaderBytes];
    if (pos + kCentralHeaderBytes > cd_offset + cd_size || !r.ReadAt(pos, h, kCentralHeaderBytes) ||
        Get32(h) != kCentralSig)
      return kKitBadCrc;
    Member m;
    m.flags = Get16(h + 8);
    m.method = Get16(h + 10);
    m.crc = Get32(h + 16);
    m.packed = Get32(h + 20);
    m.size = Get32(h + 24);
    uint16_t name_len = Get16(h + 28);
    // The name, extra field and comment follow the fixed header. The sum is made in 32 bits
    // because three 16-bit lengths can exceed 65535.
    uint32_t skip = static_cast<uint32_t>(name_len) + Get16(h + 30) + Get16(h + 32);
    m.local_offset = Get32(h + 42);
    // This must come before the read below, which fills a fixed array of kMaxNameBytes.
    if (name_len == 0 || name_len > kMaxNameBytes) return kKitBadTarget;
    char name[kMaxNameBytes];
    if (!r.ReadAt(pos + kCentralHeaderBytes, reinterpret_cast<uint8_t*>(name), name_len)) return kKitBadCrc;
    m.name.assign(name, name_len);
    pos += kCentralHeaderBytes + skip;
    if (pos > cd_offset + cd_size) return kKitBadCrc;
    out.push_back(std::move(m));
  }
  return 0;
}

// The local header has its own name and extra lengths, which may differ from the central ones, so
// the start of the data has to be worked out from it.
uint16_t DataStart(RandomReader& r, const Member& m, uint32_t& start) {
  uint8_t h[kLocalHeaderBytes];
  if (!r.ReadAt(m.local_offset, h, kLocalHeaderBytes) || Get32(h) != kLocalSig) return kKitBadCrc;
  start = m.local_offset + kLocalHeaderBytes + Get16(h + 26) + Get16(h + 28);
  // A start below the local offset means the 32-bit sum wrapped. The packed size is compared with
  // what is left after start, so that this test cannot wrap.
  if (start < m.local_offset || start > r.Size() || m.packed > r.Size() - start) return kKitBadCrc;
  return 0;
}

uint16_t ReadDirectory(std::span<const uint8_t> archive, std::vector<Member>& out) {
  SpanReader r(archive);
  std::vector<uint8_t> scratch(4096);
  return ReadCentral(r, scratch, out);
}

uint16_t ExtractMember(std::span<const uint8_t> archive, const Member& m, std::vector<uint8_t>& out) {
  out.clear();
  SpanReader r(archive);
  uint32_t start = 0;
  // DataStart has to succeed before subspan, which requires the range to lie inside the archive.
  if (uint16_t e = DataStart(r, m, start)) return e;
  std::span<const uint8_t> packed = archive.subspan(start, m.packed);
  if (m.flags & 1) return kKitBadMethod;  // encrypted
  if (m.method == kMethodStored) {
    if (m.packed != m.size) return kKitBadCrc;
    out.assign(packed.begin(), packed.end());
  } else if (m.method == kMethodImploded) {
    if (uint16_t e = Explode(packed, m.flags, m.size, out)) return e;
  } else {
    return kKitBadMethod;
  }
  // The CRC is that of the unpacked bytes. On a mismatch out still holds them, so the caller must
  // look at the result.
  return Crc32(out) == m.crc ? 0 : kKitBadCrc;
}

std::vector<uint8_t> WriteArchive(const std::vector<NewMember>& members, bool compress) {
  std::vector<uint8_t> out, central;
  for (const NewMember& nm : members) {
    uint16_t method = kMethodStored, flags = 0;
    std::vector<uint8_t> best = nm.data;
    // A member with implode_flags of 0 or more is imploded with those flags even if it grows.
    // Otherwise storing is the starting point and compress may improve on it.
    if (nm.implode_flags >= 0) {
      flags = static_cast<uint16_t>(nm.implode_flags & (kImplode8K | kImplode3Trees));
      best = Implode(nm.data, flags);
      method = kMethodImploded;
    } else if (compress && !nm.data.empty()) {
      for (uint16_t f : {uint16_t(kImplode8K | kImplode3Trees), uint16_t(kImplode8K)}) {
        std::vector<uint8_t> packed = Implode(nm.data, f);
        // Strictly smaller: a tie keeps the stored form, or the three-tree form tried first.
        if (packed.size() < best.size()) {
          best = std::move(packed);
          method = kMethodImploded;
          flags = f;
        }
      }
    }
    uint32_t crc = Crc32(nm.data);
    auto header = [&](std::vector<uint8_t>& v, bool is_central) {
      Put32(v, is_central ? kCentralSig : kLocalSig);
      if (is_central) Put16(v, 10);  // made by: DOS
      Put16(v, 10);
      Put16(v, flags);
      Put16(v, method);
      Put16(v, kDosTime);
      Put16(v, kDosDate);
      Put32(v, crc);
      Put32(v, static_cast<uint32_t>(best.size()));
      Put32(v, static_cast<uint32_t>(nm.data.size()));
      Put16(v, static_cast<uint32_t>(nm.name.size()));
      Put16(v, 0);
    };
    // Taken before the local header is appended, since the central record must point at that
    // header.
    uint32_t offset = static_cast<uint32_t>(out.size());
    header(out, false);
    out.insert(out.end(), nm.name.begin(), nm.name.end());
    out.insert(out.end(), best.begin(), best.end());
    header(central, true);
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, 0x20);  // archive bit
    Put32(central, offset);
    central.insert(central.end(), nm.name.begin(), nm.name.end());
  }
  uint32_t cd_offset = static_cast<uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  Put32(out, kEndSig);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(members.size()));
  Put16(out, static_cast<uint32_t>(members.size()));
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, cd_offset);
  Put16(out, 0);
  return out;
}

}  // namespace platform::zip
