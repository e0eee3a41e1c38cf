/*
 * Answers the PC's port accesses to the board. Handlers placed on the bus by Claim lead into Read
 * and Write, which share the configuration registers, a 20-bit memory address and the interrupt
 * test latches. Register 2 sets the base, so a port write that changes it releases the old ports
 * and claims new ones. Writes to the control register clock a bit-serial EEPROM whose words live
 * in the NV store. Attach claims the base in force at that moment, so the registers have to be
 * loaded first.
 */
#include "platform/board/isa.h"

namespace platform::board {

namespace {
uint16_t Reverse16(uint16_t v) {
  uint16_t r = 0;
  for (int i = 0; i < 16; ++i) r = static_cast<uint16_t>(r | (((v >> i) & 1) << (15 - i)));
  return r;
}
// Two opcode and six address bits make the 8-bit command; a write adds 16 data bits. kDone lies
// outside both counts, so a finished command matches neither.
constexpr uint8_t kOpWrite = 1, kOpRead = 2, kOpErase = 3;
constexpr int kCommandBits = 8, kWriteBits = 24, kDone = 99;
}  // namespace

Isa::Isa(Memory& ram, NvStore& store, uint16_t signature, uint32_t backed_bytes)
    : ram_(ram), signature_(signature), backed_(backed_bytes), store_(store) {}

// The lower-numbered register is the low byte before reversal: register 2 = 48h with register 3 =
// 0 is stored as 1200h in word 1. No ports are claimed or released here.
void Isa::LoadConfig() {
  uint16_t w0 = Reverse16(store_.Word(0)), w1 = Reverse16(store_.Word(1));
  config_ = {static_cast<uint8_t>(w0), static_cast<uint8_t>(w0 >> 8), static_cast<uint8_t>(w1),
             static_cast<uint8_t>(w1 >> 8)};
}

void Isa::SetConfig(const std::array<uint8_t, 4>& regs) {
  store_.SetWord(0, Reverse16(static_cast<uint16_t>(regs[0] | (regs[1] << 8))));
  store_.SetWord(1, Reverse16(static_cast<uint16_t>(regs[2] | (regs[3] << 8))));
  LoadConfig();
}

void Isa::SetRegisters(const std::array<uint8_t, 4>& regs) { config_ = regs; }

int Isa::irq() const {
  int code = config_[2] & 7;
  return code < 7 ? kIsaIrqs[code] : -1;
}

void Isa::Attach(PortBus& bus, Context& pc_ctx, std::function<void(int)> raise) {
  bus_ = &bus;
  ctx_ = &pc_ctx;
  raise_ = std::move(raise);
  Claim(base());
}

// Both ranges pass offsets from the base they were claimed for, so one switch serves the window
// and the test registers at 1000h-1002h.
void Isa::Claim(uint16_t b) {
  bus_->Claim(b, 16, [this, b](uint16_t p) { return Read(b, static_cast<uint16_t>(p - b)); },
              [this, b](uint16_t p, uint8_t v) { Write(b, static_cast<uint16_t>(p - b), v); });
  bus_->Claim(static_cast<uint16_t>(b + kIsaIrqSelect), 3,
              [this, b](uint16_t p) { return Read(b, static_cast<uint16_t>(p - b)); },
              [this, b](uint16_t p, uint8_t v) { Write(b, static_cast<uint16_t>(p - b), v); });
}

uint8_t Isa::Read(uint16_t b, uint16_t port) {
  if (b != base()) return 0xFF;
  switch (port) {
    // The low nibble counts 0-15 and the high nibble is signature nibble (count mod 4), lowest
    // first: from count 0, 9896h reads 60h, 91h, 82h, 93h.
    case kIsaIdent: {
      uint8_t c = ident_count_;
      ident_count_ = static_cast<uint8_t>((ident_count_ + 1) & 15);
      return static_cast<uint8_t>((((signature_ >> (4 * (c & 3))) & 15) << 4) | c);
    }
    case kIsaMemData: {
      uint32_t a = mem_addr_;
      mem_addr_ = (mem_addr_ + 1) & 0xFFFFF;
      return a < backed_ ? ram_.Read8(a) : 0xFF;
    }
    case kIsaEeprom: return EepromRead();
    case kIsaConfig0: case kIsaConfig0 + 1: case kIsaConfig0 + 2: case kIsaConfig0 + 3:
      return config_[port - kIsaConfig0];
    case kIsaIrqSelect: return irq_select_;
    case kIsaIrqStatus: {
      uint8_t v = 0;
      for (int i = 0; i < 7; ++i) {
        // Active low: a driven line reads 0. foreign_ is indexed by IRQ number, the latches by
        // position in kIsaIrqs, so IRQ 11 is bit 11 there and bit 6 here.
        bool driven = (irq_select_ & irq_trigger_ & (1u << i)) || (foreign_ & (1u << kIsaIrqs[i]));
        if (!driven) v = static_cast<uint8_t>(v | (1u << i));
      }
      return v;
    }
    default: return 0xFF;
  }
}

void Isa::Write(uint16_t b, uint16_t port, uint8_t v) {
  if (b != base()) return;
  switch (port) {
    case kIsaMemAddr0: mem_addr_ = (mem_addr_ & 0xFFF00) | v; return;
    case kIsaMemAddr1: mem_addr_ = (mem_addr_ & 0xF00FF) | (uint32_t{v} << 8); return;
    case kIsaMemAddr2: mem_addr_ = (mem_addr_ & 0x0FFFF) | (uint32_t{v & 0xFu} << 16); return;
    case kIsaMemData:
      if (mem_addr_ < backed_) ram_.Write8(mem_addr_, v);
      mem_addr_ = (mem_addr_ + 1) & 0xFFFFF;
      return;
    case kIsaEeprom: EepromWrite(v); return;
    case kIsaConfig0: case kIsaConfig0 + 1: case kIsaConfig0 + 2: case kIsaConfig0 + 3: {
      uint16_t old = base();
      uint8_t before = config_[port - kIsaConfig0];
      config_[port - kIsaConfig0] = v;
      // Only register 2 feeds base(), so a changed base means v went there. A refused move keeps
      // the old bits 3-6 and takes the rest from v.
      if (base() != old && (foreign_bases_ & (1u << ((config_[2] >> 3) & 15)))) {
        // Another card decodes the new base: the board keeps its window.
        config_[2] = static_cast<uint8_t>((v & 0x87) | (before & 0x78));
      } else if (base() != old) {  // the window moves at once; what it covered answers again
        bus_->Release(old, 16);
        bus_->Release(static_cast<uint16_t>(old + kIsaIrqSelect), 3);
        if (!lost_on_move_) Claim(base());
      }
      if (on_config_write) on_config_write(port - kIsaConfig0);
      return;
    }
    case kIsaIrqSelect: irq_select_ = static_cast<uint8_t>(v & 0x7F); return;
    case kIsaIrqTrigger: {
      // Computed before the latch changes: a selected bit raises its line on going from 0 to 1,
      // not while it stays high.
      uint8_t rising = static_cast<uint8_t>(v & ~irq_trigger_ & irq_select_);
      irq_trigger_ = static_cast<uint8_t>(v & 0x7F);
      for (int i = 0; i < 7; ++i)
        if ((rising & (1u << i)) && raise_) raise_(kIsaIrqs[i] == 2 ? 9 : kIsaIrqs[i]);
      return;
    }
    default: return;
  }
}

// --- 93C46-style EEPROM: commands clocked in on rising edges while chip select is high, most
// significant bit first, after a start bit.

uint8_t Isa::EepromRead() {
  bool out = true;
  if (ee_ctl_ & kEeCs) {
    // A finished command leaves ee_started_ set, so ready/busy shows only after chip select has
    // dropped and risen again.
    if (ee_read_addr_ >= 0 || ee_started_) out = ee_do_;
    else out = !(ctx_ && ctx_->Now() < ee_busy_until_);  // ready/busy
  }
  return static_cast<uint8_t>((ee_ctl_ & 0x6F) | (out ? kEeDo : 0));
}

void Isa::EepromWrite(uint8_t v) {
  uint8_t old = ee_ctl_;
  ee_ctl_ = static_cast<uint8_t>(v & 0x6F);
  // Dropping chip select abandons a partial command; the erase/write enable and a running busy
  // time survive.
  if (!(v & kEeCs)) {
    ee_started_ = false;
    ee_read_addr_ = -1;
    ee_bits_ = 0;
    return;
  }
  // Chip select must be high before the edge: raising it together with the clock shifts nothing.
  if (!(old & kEeCs) || !(v & kEeClk) || (old & kEeClk)) return;  // only rising clock edges
  bool di = v & kEeDi;
  if (ee_read_addr_ >= 0) {
    ee_do_ = (store_.Word(static_cast<size_t>(ee_read_addr_)) >> (15 - ee_out_bit_)) & 1;
    if (++ee_out_bit_ == 16) ee_read_addr_ = -1;
    return;
  }
  if (!ee_started_) {
    if (di) {
      ee_started_ = true;
      ee_bits_ = 0;
      ee_shift_ = 0;
      ee_do_ = true;
    }
    return;
  }
  if (ee_bits_ == kDone) return;
  ee_shift_ = (ee_shift_ << 1) | (di ? 1 : 0);
  ++ee_bits_;
  EepromCommand();
}

void Isa::EepromCommand() {
  if (ee_bits_ < kCommandBits) return;
  // Drops the data bits received so far: writing BEEFh to word 21 ends with ee_shift_ = 55BEEFh,
  // hence command 55h, opcode 1, address 21.
  uint32_t cmd = ee_shift_ >> (ee_bits_ - kCommandBits);
  uint8_t op = static_cast<uint8_t>((cmd >> 6) & 3);
  uint8_t addr = static_cast<uint8_t>(cmd & 63);
  VirtualTime now = ctx_ ? ctx_->Now() : 0;
  VirtualTime busy_end = knobs_.never_ready ? UINT64_MAX : now + knobs_.busy;
  if (ee_bits_ == kCommandBits) {
    switch (op) {
      case kOpRead:
        ee_read_addr_ = addr;
        ee_out_bit_ = 0;
        ee_do_ = false;  // the dummy zero before D15
        ee_bits_ = kDone;
        return;
      case kOpErase:
        if (ee_enabled_ && now >= ee_busy_until_) {
          if (knobs_.writes_stick) store_.SetWord(addr, 0xFFFF);
          ee_busy_until_ = busy_end;
        }
        ee_bits_ = kDone;
        return;
      case kOpWrite: return;  // 16 data bits follow
      default:
        // Opcode 0 is told apart by the top two address bits: 11 enables erase and write, 00
        // disables them, other values change nothing.
        if ((addr >> 4) == 3) ee_enabled_ = true;
        if ((addr >> 4) == 0) ee_enabled_ = false;
        ee_bits_ = kDone;
        return;
    }
  }
  if (ee_bits_ == kWriteBits) {
    if (ee_enabled_ && now >= ee_busy_until_) {
      if (knobs_.writes_stick) store_.SetWord(addr, static_cast<uint16_t>(ee_shift_));
      ee_busy_until_ = busy_end;
    }
    ee_bits_ = kDone;
  }
}

}  // namespace platform::board
