/*
 * Plays the host's part of a call with the rig's commands, data, events and status reads. Pages
 * and files share one pattern: bytes go down in pieces of at most 2048, the amount accepted
 * decides where the next piece starts, and 0x28 separates the blocks. Reading back mirrors this,
 * with an empty read as the end of a block. Nothing is kept here between calls, so the order of
 * the caller's calls decides what the board holds.
 */
#include "firmware/kernel/fax_call_testing.h"

#include <algorithm>

#include "platform/board/driver.h"

namespace firmware::kernel {

namespace {
constexpr uint16_t kHostBlock = 2048;
constexpr uint16_t kReadMax = 1514;
constexpr uint16_t kTypeResult = 0xFFFE, kTypeTrace = 0xFFFF;
// The phase is the low three bits of status byte 1; the other two are flags in status byte 0.
constexpr uint8_t kPhaseBits = 0x07, kLineInUse = 0x80, kPageResult = 0x20;

// Low byte first: FE FF reads as 0xFFFE. The caller must have checked that `at + 1` lies inside
// `v`.
uint16_t Word(const std::vector<uint8_t>& v, size_t at) {
  return static_cast<uint16_t>(v[at] | (v[at + 1] << 8));
}
}  // namespace

void HostLocalId(KernelRig& rig, const std::string& id) {
  std::vector<uint8_t> p(id.begin(), id.end());
  p.push_back(0);
  rig.Command(0x18, p);
}

void HostWritePage(KernelRig& rig, const PageImage& page, bool fine) {
  rig.Command(0x17, {static_cast<uint8_t>(fine ? 0 : 1)});
  std::vector<uint8_t> pcx = EncodePcxRows(page);
  // A short write is normal. Of 5000 bytes, if 2048 and then only 1000 are taken, the next piece
  // starts at 3048. There is no time limit, so a caller with more data than the pool holds needs a
  // call already emptying it.
  for (size_t at = 0; at < pcx.size();) {
    std::vector<uint8_t> block(pcx.begin() + at, pcx.begin() + std::min(pcx.size(), at + kHostBlock));
    uint16_t n = rig.WriteData(block);
    at += n;
    if (!n) rig.Idle(10 * platform::kMillisecond);  // the pool is full: the line empties it
  }
  rig.Command(0x28);  // the next page goes into a block of its own
}

void HostWritePages(KernelRig& rig, const std::vector<PageImage>& pages, bool fine, bool mark_last) {
  for (const PageImage& p : pages) HostWritePage(rig, p, fine);
  if (mark_last) rig.Command(0x2B);
}

CallOutcome HostOriginate(KernelRig& rig, const std::string& number, platform::VirtualTime limit) {
  std::vector<uint8_t> text(number.begin(), number.end());
  text.push_back(0);
  rig.Command(platform::board::kCmdDialText, text);
  rig.Command(0x0D);
  return HostAwaitCall(rig, limit);
}

CallOutcome HostAwaitCall(KernelRig& rig, platform::VirtualTime limit,
                          const std::function<void(CallOutcome&)>& each) {
  CallOutcome out;
  const platform::VirtualTime end = rig.pc.Now() + limit;
  bool started = false;
  while (rig.pc.Now() < end) {
    // Empties the event queue before each status read; a reply under four bytes ends the drain. A
    // later result replaces an earlier one.
    for (std::vector<uint8_t> ev = rig.Event(); ev.size() >= 4; ev = rig.Event()) {
      uint16_t type = Word(ev, 2);
      if (type == kTypeResult && ev.size() >= 6) out.result = Word(ev, 4);
      if (type == kTypeTrace) out.traces.emplace_back(ev.begin() + 4, ev.end());
    }
    std::vector<uint8_t> st = rig.Status();
    if (st.size() < 6) break;
    uint8_t phase = st[1] & kPhaseBits;
    // Only changes are kept: polls of 0, 1, 1, 2, 0 give 0, 1, 2, 0.
    if (out.phases.empty() || out.phases.back() != phase) out.phases.push_back(phase);
    if (st[0] & kPageResult) {
      out.page_results.push_back(st[5]);
      rig.Command(0x2A);  // seen
    }
    if (phase) started = true;
    // Runs before the end test, so on the final poll it still sees `ended` false.
    if (each) each(out);
    // The phase is 0 before a call as well as after it, so `started` keeps the first poll from
    // ending the wait. Phase 0 with the line still in use is not the end either.
    if (started && !phase && !(st[0] & kLineInUse)) {
      out.ended = true;
      break;
    }
    rig.Idle(50 * platform::kMillisecond);
  }
  Reply id = rig.Command(0x19);
  if (id.data.size() >= 24) {
    out.remote_id.assign(id.data.begin() + 4, id.data.begin() + 24);
    if (size_t nul = out.remote_id.find('\0'); nul != std::string::npos) out.remote_id.resize(nul);
    // An ID of blanks alone finds no position, and that value plus one wraps to 0, so the whole
    // string is erased.
    out.remote_id.erase(out.remote_id.find_last_not_of(' ') + 1);
    out.remote_id.erase(0, out.remote_id.find_first_not_of(' '));
  }
  // A wait that ran out keeps -1 unless a result was posted.
  if (out.ended && out.result < 0) out.result = 0;
  return out;
}

std::vector<PageImage> HostReadPages(KernelRig& rig) {
  std::vector<PageImage> pages;
  for (;;) {
    std::vector<uint8_t> coded;
    for (std::vector<uint8_t> piece = rig.ReadData(kReadMax); !piece.empty(); piece = rig.ReadData(kReadMax))
      coded.insert(coded.end(), piece.begin(), piece.end());
    if (coded.empty()) break;
    pages.push_back(DecodePcxRows(coded, 216).page);
    rig.Command(0x28);
  }
  return pages;
}

void HostWriteTransfers(KernelRig& rig, const std::vector<Transfer>& files, bool mark_last) {
  rig.Command(0x27, {1});
  for (size_t f = 0; f < files.size(); ++f) {
    const Transfer& t = files[f];
    const uint32_t size = static_cast<uint32_t>(t.bytes.size());
    // The size before the name: a named block is a transfer the line may start on.
    rig.Command(0x25, {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                       static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)});
    std::vector<uint8_t> name(t.name.begin(), t.name.end());
    name.push_back(0);
    rig.Command(0x23, name);
    for (size_t at = 0; at < t.bytes.size();) {
      std::vector<uint8_t> piece(t.bytes.begin() + at, t.bytes.begin() + std::min(t.bytes.size(), at + kHostBlock));
      uint16_t n = rig.WriteData(piece);
      at += n;
      if (!n) rig.Idle(10 * platform::kMillisecond);
    }
    // Unlike the page writer, this sends no 0x28 after the last item, so the mark below follows
    // its data directly.
    if (f + 1 < files.size()) rig.Command(0x28);
  }
  if (mark_last) rig.Command(0x2B);
}

std::vector<Transfer> HostReadTransfers(KernelRig& rig) {
  std::vector<Transfer> files;
  for (;;) {
    Reply name = rig.Command(0x24);
    Reply size = rig.Command(0x26);
    // Four header bytes and a lone zero make five: an empty name, which ends the list.
    if (name.data.size() <= 5 || size.data.size() < 8) break;
    Transfer t;
    t.name.assign(name.data.begin() + 4, name.data.end());
    t.name.resize(t.name.find('\0') == std::string::npos ? t.name.size() : t.name.find('\0'));
    if (t.name.empty()) break;
    // The top byte is widened before the shift, since 0x80 << 24 does not fit a signed int.
    t.announced = size.data[4] | (size.data[5] << 8) | (size.data[6] << 16) | (uint32_t{size.data[7]} << 24);
    // Everything up to the block's data end: a block that ends past the size shows.
    for (std::vector<uint8_t> piece = rig.ReadData(kReadMax); !piece.empty(); piece = rig.ReadData(kReadMax))
      t.bytes.insert(t.bytes.end(), piece.begin(), piece.end());
    files.push_back(std::move(t));
    rig.Command(0x28);
  }
  return files;
}

}  // namespace firmware::kernel
