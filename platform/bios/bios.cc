// POST: the ROM handlers, the interrupt vectors and the BIOS data area.
#include "platform/bios/bios.h"

#include <algorithm>

#include "platform/bios/private/calendar.h"
#include "platform/machine/bda.h"

namespace platform {

namespace {
// Where things sit in segment F000h.
constexpr uint16_t kThunkBase = 0xE000;
// The thunks end at E7FFh, well below the video tables.
constexpr uint16_t kThunkBytes = 0x0800;
constexpr uint16_t kVideoTables = 0xF000;
constexpr uint16_t kDummyIret = 0xFF53;

}  // namespace

Bios::Bios(Machine& m, const BiosConfig& config)
    : m_(m), config_(config), rom_{FarPtr{kRomSegment, kThunkBase}, kThunkBytes, 0} {
  keyboard_ = std::make_unique<KeyboardController>(m_);
  video_ = std::make_unique<Video>(m_, config_.video);
  mouse_ = std::make_unique<Mouse>(m_, config_.mouse);
  for (size_t i = 0; i < printers_.size(); ++i)
    printers_[i] = std::make_unique<Printer>(m_, config_.lpt_ports[i]);
  // COM1 and COM3 share IRQ 4, COM2 and COM4 IRQ 3, as on a real PC.
  for (size_t i = 0; i < uarts_.size(); ++i)
    uarts_[i] = std::make_unique<Uart>(m_, config_.com_ports[i], (i & 1) ? 3 : 4);
  // Keeps the boot moment as seconds since 1980, so RtcSeconds only adds the virtual time elapsed.
  rtc_offset_ = calendar::DaysSince1980(config_.boot_date.year, config_.boot_date.month,
                              config_.boot_date.day) * 86400 + config_.boot_seconds;
}

Bios::~Bios() = default;

// Order matters: all vectors first get the plain IRET, then the handlers replace theirs.
// Installing a handler before that loop would lose it.
void Bios::Install() {
  Memory& mem = m_.mem();
  // CFh is the IRET instruction.
  mem.Write8(FarPtr{kRomSegment, kDummyIret}, 0xCF);
  InstallSystemProfile();
  // The reset vector: a jump there (the warm boot) or Ctrl-Alt-Del restarts the machine,
  // which its owner does; never the host.
  m_.InstallThunk(FarPtr{0xFFFF, 0x0000}, [this](Regs&) {
    // 1234h at 0040:0072 is the PC's mark for a warm boot.
    m_.RequestReset(m_.mem().Read16(FarPtr{0x0040, 0x0072}) == 0x1234);
  }, "bios reset");
  FarPtr iret{kRomSegment, kDummyIret};
  for (int n = 0; n < 0x100; ++n) m_.SetVector(static_cast<uint8_t>(n), iret);
  // Unclaimed hardware interrupts share the ROM's one default handler, which ends the
  // interrupt at the controllers that have it in service.
  FarPtr unclaimed = m_.AllocThunk(rom_, [this](Regs&) {
    // The second controller hangs on IRQ 2 of the first, so an interrupt from it needs an
    // end-of-interrupt at both.
    if (m_.pic().in_service(1)) m_.Out8(0xA0, 0x20);
    m_.Out8(0x20, 0x20);
  }, "bios irq");
  // IRQ 2 to 7 use vectors 0Ah to 0Fh and IRQ 8 to 15 use 70h to 77h, so IRQ 12 lands at 74h. IRQ
  // 0 and 1 are left out because the table below gives them handlers.
  for (int irq = 2; irq < 16; ++irq)
    m_.SetVector(static_cast<uint8_t>(irq < 8 ? 8 + irq : 0x70 + irq - 8), unclaimed);
  struct Service {
    uint8_t vector;
    void (Bios::*fn)(Regs&);
    const char* name;
  };
  static constexpr Service kServices[] = {
      {0x05, &Bios::Int05, "bios int05"}, {0x08, &Bios::Int08, "bios int08"},
      {0x09, &Bios::Int09, "bios int09"}, {0x11, &Bios::Int11, "bios int11"},
      {0x12, &Bios::Int12, "bios int12"}, {0x13, &Bios::Int13, "bios int13"},
      {0x14, &Bios::Int14, "bios int14"},
      {0x15, &Bios::Int15, "bios int15"}, {0x16, &Bios::Int16, "bios int16"},
      {0x17, &Bios::Int17, "bios int17"}, {0x1A, &Bios::Int1A, "bios int1a"},
  };
  for (const Service& s : kServices) {
    // The thunk outlives the loop, so it holds its own copy of the member pointer.
    auto fn = s.fn;
    m_.SetVector(s.vector, m_.AllocThunk(rom_, [this, fn](Regs& r) { (this->*fn)(r); }, s.name));
  }
  m_.SetVector(0x10, m_.AllocThunk(rom_, [this](Regs& r) { video_->Int10(r); }, "bios int10"));

  // Clears the data area, so it must run before the devices install themselves; later it would
  // wipe anything they had put there.
  FillDataArea();
  keyboard_->AttachPorts();
  for (auto& p : printers_) p->AttachPorts();
  for (auto& u : uarts_) u->AttachPorts();
  video_->Install(FarPtr{kRomSegment, kVideoTables});
  mouse_->Install(rom_);
}

void Bios::FillDataArea() {
  Memory& mem = m_.mem();
  auto at = [](uint16_t off) { return FarPtr{bda::kSegment, off}; };
  mem.Fill(at(0).Linear(), 0, 0x100);
  mem.Write8(FarPtr{bda::kPrintScreenSeg, 0}, 0);
  int coms = 0, lpts = 0;
  for (int i = 0; i < 4; ++i) {
    // A port of 0 marks an absent device; it is stored all the same but not counted for the
    // equipment word.
    mem.Write16(at(uint16_t(bda::kComPorts + 2 * i)), config_.com_ports[i]);
    if (config_.com_ports[i]) ++coms;
    mem.Write8(at(uint16_t(bda::kComTimeouts + i)), 0x01);
  }
  for (int i = 0; i < 3; ++i) {
    mem.Write16(at(uint16_t(bda::kLptPorts + 2 * i)), config_.lpt_ports[i]);
    if (config_.lpt_ports[i]) ++lpts;
    mem.Write8(at(uint16_t(bda::kLptTimeouts + i)), 0x14);
  }
  // Equipment: the diskette drives, the initial video (00 EGA/VGA, 10 CGA, 11 mono), the
  // PS/2 pointing device, serial and parallel port counts.
  uint16_t equip = 0;
  // Bit 0 says that there are diskette drives, and bits 6 and 7 hold their number less one: one
  // drive gives 0001h, two give 0041h.
  if (config_.diskette_drives > 0)
    equip = static_cast<uint16_t>(0x0001 | ((std::min<int>(config_.diskette_drives, 2) - 1) << 6));
  Adapter a = config_.video.adapter;
  if (a == Adapter::kCga) equip |= 0x0020;
  if (a == Adapter::kMda || a == Adapter::kHercules) equip |= 0x0030;
  if (config_.mouse == MouseKind::kPs2) equip |= 0x0004;
  // Serial ports are counted from bit 9, parallel ports from bit 14. One drive, a VGA, a PS/2
  // mouse, two COM ports and one LPT port give 4405h.
  equip = static_cast<uint16_t>(equip | (coms << 9) | (lpts << 14));
  mem.Write16(at(bda::kEquipment), equip);
  mem.Write16(at(bda::kMemorySizeKb), config_.memory_kb);
  // Equal head and tail words mean an empty buffer.
  mem.Write16(at(bda::kKbdHead), bda::kKbdBuffer);
  mem.Write16(at(bda::kKbdTail), bda::kKbdBuffer);
  mem.Write16(at(bda::kKbdStart), bda::kKbdBuffer);
  // The 32 bytes are 16 words, of which 15 can hold keys.
  mem.Write16(at(bda::kKbdEnd), bda::kKbdBuffer + 32);
  mem.Write8(at(bda::kKbdStatus3), 0x10);  // enhanced keyboard
  uint32_t seconds = config_.boot_seconds % 86400;
  mem.Write32(at(bda::kTicks),
              static_cast<uint32_t>(uint64_t{seconds} * bda::kTicksPerDay / 86400));
}

void Bios::KeyWaitHooks() {
  // A hook may itself poll the keyboard and end up here again; the flag stops that recursion.
  if (in_key_wait_) return;
  in_key_wait_ = true;
  for (size_t i = 0; i < key_wait_.size(); ++i) key_wait_[i]();
  in_key_wait_ = false;
}

void Bios::KeyBlockHooks() {
  // This flag is separate from the one above, so a blocking hook that polls for a key can still
  // set off the wait hooks.
  if (in_key_block_) return;
  in_key_block_ = true;
  for (size_t i = 0; i < key_block_.size(); ++i) key_block_[i]();
  in_key_block_ = false;
}

uint64_t Bios::RtcSeconds(VirtualTime now) const {
  return static_cast<uint64_t>(rtc_offset_ + static_cast<int64_t>(now / kSecond));
}

// The keyboard buffer: a ring of words in segment 40h between the start and end words.
namespace {
// `end` is the offset just past the last word.
struct Ring {
  uint16_t start, end;
};
Ring KbdRing(const Memory& mem) {
  Ring r{mem.Read16(FarPtr{bda::kSegment, bda::kKbdStart}),
         mem.Read16(FarPtr{bda::kSegment, bda::kKbdEnd})};
  // Programs can move the buffer by changing these two words. A zero start, an end not above the
  // start or an odd length would break the ring, so the standard place 1Eh to 3Eh is used instead.
  if (r.start == 0 || r.start >= r.end || ((r.end - r.start) & 1)) r = {bda::kKbdBuffer, 0x3E};
  return r;
}
uint16_t Next(const Ring& ring, uint16_t p) {
  p = static_cast<uint16_t>(p + 2);
  // In the standard ring the word after 3Ch is at 1Eh again.
  return p >= ring.end ? ring.start : p;
}
// True only for an offset at which a whole word of the ring begins; `end` itself is outside.
bool Inside(const Ring& ring, uint16_t p) {
  return p >= ring.start && p < ring.end && !((p - ring.start) & 1);
}
}  // namespace

bool Bios::BufferPut(uint16_t word) {
  Memory& mem = m_.mem();
  Ring ring = KbdRing(mem);
  uint16_t head = mem.Read16(FarPtr{bda::kSegment, bda::kKbdHead});
  uint16_t tail = mem.Read16(FarPtr{bda::kSegment, bda::kKbdTail});
  // Programs can write these words too. If either one points outside the ring, the buffer starts
  // over as empty.
  if (!Inside(ring, head) || !Inside(ring, tail)) head = tail = ring.start;
  uint16_t next = Next(ring, tail);
  // One word always stays free, because a full ring would otherwise look like an empty one. The
  // new key is dropped and the caller told.
  if (next == head) return false;
  mem.Write16(FarPtr{bda::kSegment, tail}, word);
  // The head is written back as well, since it may just have been repaired.
  mem.Write16(FarPtr{bda::kSegment, bda::kKbdHead}, head);
  mem.Write16(FarPtr{bda::kSegment, bda::kKbdTail}, next);
  return true;
}

bool Bios::BufferPeek(uint16_t* word) const {
  const Memory& mem = m_.mem();
  Ring ring = KbdRing(mem);
  uint16_t head = mem.Read16(FarPtr{bda::kSegment, bda::kKbdHead});
  uint16_t tail = mem.Read16(FarPtr{bda::kSegment, bda::kKbdTail});
  // A head outside the ring counts as no key; being const, this call leaves the repair to the
  // other two.
  if (head == tail || !Inside(ring, head)) return false;
  *word = mem.Read16(FarPtr{bda::kSegment, head});
  return true;
}

// Does not check for an empty buffer: there the head would pass the tail and old words would come
// back as keys. Call it only after BufferPeek has answered true.
void Bios::BufferDrop() {
  Memory& mem = m_.mem();
  Ring ring = KbdRing(mem);
  uint16_t head = mem.Read16(FarPtr{bda::kSegment, bda::kKbdHead});
  if (!Inside(ring, head)) head = ring.start;
  mem.Write16(FarPtr{bda::kSegment, bda::kKbdHead}, Next(ring, head));
}

}  // namespace platform
