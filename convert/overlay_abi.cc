/*
 * Carries a conversion request from host to overlay and the answer back, all through simulated
 * memory. The host builds the slots, writes an argument block below its stack pointer and
 * far-calls the entry. There an OverlayCall reads the block, gives access to arguments and
 * callbacks, hands out space in the overlay's image and ends with Return. Both sides meet in the
 * argument block and the result record, so a layout change must reach CallOverlayEntry and
 * OverlayCall together.
 */
#include "convert/overlay_abi.h"

#include <algorithm>

namespace convert {

using platform::Memory;

// Own codes keep their low byte with bit 7 set: 0x8008 gives 136. For 0x0C02, an overlay that
// failed to open, the high byte 12 gives 4.
uint8_t ExitCodeForStatus(uint16_t status) {
  if (status == 0) return 0;
  if (IsOwnStatus(status)) return static_cast<uint8_t>(status | 0x80);
  uint8_t high = static_cast<uint8_t>(status >> 8);
  if (StatusOperation(status) != FailedOperation::kNone) return static_cast<uint8_t>(high - 8);
  // No operation named: the high byte, but a failure must not read as success in a batch.
  return high != 0 ? high : 0xFF;
}

// ===== host side

FarPtr BuildOverlayRequest(Machine& m, FarPtr area, uint16_t area_bytes,
                           const OverlayRequestText& text, int option_slots) {
  int options = static_cast<int>(text.options.size());
  // Two options with option_slots 0 still get 6 slots, so the table takes (4 + 6) x 4 = 40 bytes
  // and the first string starts at offset 40.
  option_slots = std::max(option_slots, options + kSpareSlots);
  uint32_t slot_bytes = uint32_t(kFixedSlots + option_slots) * kSlotBytes;
  if (slot_bytes > area_bytes) return {};
  Memory& mem = m.mem();
  FarPtr slots = area;
  uint32_t next = slot_bytes;
  auto put = [&](const std::string& s) -> FarPtr {
    if (next + s.size() + 1 > area_bytes) return {};
    FarPtr at = area + static_cast<uint16_t>(next);
    mem.WriteString(at, s);
    next += static_cast<uint32_t>(s.size() + 1);
    return at;
  };
  // Zeroing first turns every slot not filled below into a terminator, which Options needs to find
  // the end.
  mem.Fill(slots.Linear(), 0, slot_bytes);
  const std::string* fixed[kFixedSlots] = {&text.overlay_name, &text.home, &text.input,
                                           &text.output};
  for (int i = 0; i < kFixedSlots + options; ++i) {
    const std::string& s = i < kFixedSlots ? *fixed[i] : text.options[size_t(i - kFixedSlots)];
    FarPtr at = put(s);
    if (at.IsNull()) return {};
    mem.WriteFar(slots + static_cast<uint16_t>(i * kSlotBytes), at);
  }
  return slots;
}

FarPtr InstallProgressCallback(Machine& m, platform::ThunkArea& area,
                               std::function<uint16_t(uint16_t word)> fn) {
  Machine* machine = &m;
  return m.AllocThunk(
      area,
      [machine, fn = std::move(fn)](Regs& r) {
        r.ax = fn(machine->mem().Read16(FarPtr{r.ss, r.sp}));
      },
      "ProgressCallback");
}

EntryAnswer CallOverlayEntry(Machine& m, const EntryCall& call) {
  Memory& mem = m.mem();
  Regs r = call.host;
  r.sp = static_cast<uint16_t>(r.sp - kArgBlockBytes);
  FarPtr block{r.ss, r.sp};
  mem.WriteFar(block + kArgP, call.request + kSlotBytes);
  mem.WriteFar(block + kArgProgress, call.progress);
  mem.Write16(block + kArgArenaStart, call.arena_start);
  mem.Write16(block + kArgArenaEnd, call.arena_end);
  mem.WriteFar(block + kArgService, call.service);
  // With both zero beforehand, an entry that runs no code leaves 0:0, the null result tested
  // below.
  r.ax = r.dx = 0;
  m.FarCall(call.entry, r);
  FarPtr result{r.dx, r.ax};
  EntryAnswer a;
  // No code at the entry (recorded as a machine fault) leaves no result to read.
  if (result.IsNull()) {
    a.status = kStatusLoadFailed;
    return a;
  }
  a.status = mem.Read16(result + kResultStatus);
  FarPtr text = mem.ReadFar(result + kResultMessage);
  if (!text.IsNull()) a.message = mem.ReadString(text, kMaxMessageLength);
  return a;
}

// ===== overlay side

OverlayCall::OverlayCall(Machine& m, Regs& r)
    : m_(m), r_(r), host_(r), load_seg_(m.cs()) {
  FarPtr block{r.ss, r.sp};
  const Memory& mem = m.mem();
  p_ = mem.ReadFar(block + kArgP);
  progress_ = mem.ReadFar(block + kArgProgress);
  arena_start_ = mem.Read16(block + kArgArenaStart);
  arena_end_ = mem.Read16(block + kArgArenaEnd);
  service_ = mem.ReadFar(block + kArgService);
  // With load segment 0x2000 and arena start 0x2100, the data area runs from linear 0x20020 up to
  // 0x21000. An arena start below it makes the area empty.
  uint32_t base = uint32_t{load_seg_} << 4;
  data_next_ = base + kImageData;
  data_end_ = std::max(data_next_, uint32_t{arena_start_} << 4);
}

// P is slot 1, so i = -1 becomes an offset of 0xFFFC and relies on 16-bit wraparound to step back
// 4 bytes.
FarPtr OverlayCall::SlotAddress(int i) const {
  return p_ + static_cast<uint16_t>(i * int{kSlotBytes});
}
FarPtr OverlayCall::Slot(int i) const { return m_.mem().ReadFar(SlotAddress(i)); }
void OverlayCall::SetSlot(int i, FarPtr p) { m_.mem().WriteFar(SlotAddress(i), p); }

std::string OverlayCall::Arg(int i) const {
  FarPtr at = Slot(i);
  return at.IsNull() ? std::string() : m_.mem().ReadString(at, kMaxArgLength);
}

std::vector<std::string> OverlayCall::Options() const {
  std::vector<std::string> out;
  // A request never holds more options than a command tail has words.
  for (int i = 3; i < 3 + 128 && !Slot(i).IsNull(); ++i) out.push_back(Arg(i));
  return out;
}

bool OverlayCall::AppendOptions(const std::vector<FarPtr>& extra) {
  // One of the four spare slots must remain for the terminator. With two options, three extras go
  // to P[5] to P[7] and the new end to P[8].
  if (extra.size() > kSpareSlots - 1) return false;
  int end = 3 + static_cast<int>(Options().size());
  for (size_t k = 0; k < extra.size(); ++k) SetSlot(end + static_cast<int>(k), extra[k]);
  SetSlot(end + static_cast<int>(extra.size()), FarPtr{});
  return true;
}

bool OverlayCall::Progress(uint8_t page, uint8_t percent) {
  Regs r = host_;
  r.sp = static_cast<uint16_t>(r.sp - 2);
  // Page 3 at 50 percent is sent as 0x3203. Starting from host_ gives the callback the host's DS
  // and stack.
  m_.mem().Write16(FarPtr{r.ss, r.sp}, static_cast<uint16_t>(page | (percent << 8)));
  m_.FarCall(progress_, r);
  return r.ax != 0;
}

uint16_t OverlayCall::Service(uint8_t bh, FarPtr hook) {
  Regs r = host_;
  r.set_bh(bh);
  r.dx = hook.seg;
  r.ax = hook.off;
  m_.FarCall(service_, r);
  return r.ax;
}

// Space is handed out upwards and not given back. A new OverlayCall starts again at offset 0x20,
// so strings from an earlier call are then overwritten.
FarPtr OverlayCall::Reserve(uint16_t bytes) {
  if (data_next_ + bytes > data_end_) return {};
  uint32_t at = data_next_;
  data_next_ += bytes;
  return FarPtr{load_seg_, static_cast<uint16_t>(at - (uint32_t{load_seg_} << 4))};
}

FarPtr OverlayCall::PutString(std::string_view s) {
  if (s.size() >= 0xFFFF) return {};
  FarPtr at = Reserve(static_cast<uint16_t>(s.size() + 1));
  if (!at.IsNull()) m_.mem().WriteString(at, s);
  return at;
}

FarPtr OverlayCall::PutThunk(platform::Handler h, std::string_view name) {
  // Thunks sit on 16-byte boundaries, away from the strings around them.
  data_next_ = (data_next_ + 15) & ~uint32_t{15};
  // data_end_ is a multiple of 16 in either case, so the rounding above cannot pass it.
  FarPtr at = Reserve(16);
  return at.IsNull() ? at : m_.InstallThunk(at, std::move(h), name);
}

void OverlayCall::Return(uint16_t status, std::optional<std::string_view> message) {
  FarPtr result{load_seg_, kImageResult};
  FarPtr text;
  if (message) {
    // A message larger than the image holds is cut to what is left rather than lost.
    uint32_t room = data_end_ > data_next_ ? data_end_ - data_next_ - 1 : 0;
    // room leaves a byte for the NUL. In a full image PutString answers null, and the host gets
    // the status without a message.
    text = PutString(message->substr(0, std::min<size_t>(room, kMaxMessageLength)));
  }
  Memory& mem = m_.mem();
  mem.Write16(result + kResultStatus, status);
  mem.WriteFar(result + kResultMessage, text);
  Regs back = host_;
  back.ax = result.off;
  back.dx = result.seg;
  // Apart from the DX:AX answer, the flags are all that is kept from the overlay's registers.
  back.flags = r_.flags;
  r_ = back;
}

}  // namespace convert
