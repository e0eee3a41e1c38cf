/*
 * Identifies the machine, finds the fax board and sorts out which interrupt lines it can use,
 * working through ports, vectors, the BIOS and DOS. Most findings go into the shared Hardware
 * record, whose irq_state is indexed by position in kFaxIrqs, not by IRQ number. AnalyseInterrupts
 * skips entries already marked, for instance by SerialPorts, and leaves test handlers on free
 * lines for LineTest to use. FindBoard has to set board_base before BoardMemoryTest or LineTest
 * touches the board. Unhook and RestoreBoardUart put the vectors and the UART's registers back.
 */
#include "setup/probe.h"

#include <map>

namespace setup {

namespace {
// Parallel to kFaxIrqs: IRQ 0-7 use vectors from 08h and IRQ 8-15 from 70h, so entry 5 (IRQ 10) is
// 72h.
constexpr std::array<uint8_t, 7> kIrqVectors = {0x0A, 0x0B, 0x0C, 0x0D, 0x0F, 0x72, 0x73};
constexpr std::array<uint8_t, 7> kSelectBits = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40};
constexpr uint16_t kSpeedPort = 0x670;
constexpr uint16_t kPitCounts = 28000;
}  // namespace

// Tells the classes apart by FLAGS bits 12-15: an 8086 always reads them as set, a 286 in real
// mode as clear, and a 386 keeps bits 12-14 as written.
int Probe::CpuClass() {
  if (m_.FlagsRoundTrip(0x0000) & 0x8000) return 86;
  if ((m_.FlagsRoundTrip(0x7000) & 0x7000) == 0) return 286;
  return 386;
}

// Each adapter's identification word appears at the same ports, 100h and 101h, so one source must
// be selected at a time: the system board through port 94h, then each slot through 96h. The
// closing writes end setup mode.
void Probe::ReadMicroChannelIds() {
  m_.Out8(0x94, 0x7F);
  hw_.system_board_id = static_cast<uint16_t>(m_.In8(0x100) | (m_.In8(0x101) << 8));
  m_.Out8(0x94, 0xFF);
  for (uint8_t slot = 0; slot < 8; ++slot) {
    m_.Out8(0x96, static_cast<uint8_t>(0x08 + slot));
    hw_.slot_ids[slot] = static_cast<uint16_t>(m_.In8(0x100) | (m_.In8(0x101) << 8));
  }
  m_.Out8(0x96, 0x00);
}

// Counts how often the DOS clock can be read in 0.2 s under each of two port settings. Counts of
// 1000 and 1999 divide to 1 and give 0; 1000 and 2000 give FFh. A zero count also gives 0, which
// avoids dividing by zero.
uint8_t Probe::SpeedTest() {
  auto count = [this] {
    uint32_t start = dos_.TimeHundredths(), n = 0;
    while (dos_.TimeHundredths() - start < 20) ++n;
    return n;
  };
  m_.Out8(kSpeedPort, 0);
  uint32_t first = count();
  m_.Out8(kSpeedPort, 30);
  uint32_t second = count();
  // Whole numbers: twice as many reads or more, not the noise of a few.
  return first && second / first > 1 ? 0xFF : 0;
}

// An ordinary file of the same name opens too; bit 7 of the device information is set only for a
// character device.
bool Probe::DeviceExists(std::string_view name) {
  uint16_t h;
  if (dos_.Open(name, 0, h)) return false;
  int info = dos_.DeviceInfo(h);
  dos_.Close(h);
  return info >= 0 && (info & 0x80);
}

// An expanded memory driver's interrupt segment is that of its device header, which holds the
// device name at offset 0Ah.
bool Probe::EmsPresent() {
  FarPtr v = dos_.GetVector(0x67);
  return m_.mem().ReadString(FarPtr{v.seg, 0x0A}, 8) == "EMMXXXX0";
}

// Returns 0 on any failure. The size is the last two reply bytes, low byte first: 80h, 02h gives
// 640.
uint16_t Probe::BoardMemoryFromDriver(std::string_view name) {
  uint16_t h;
  if (dos_.Open(name, 2, h)) return 0;
  uint16_t kb = 0;
  int info = dos_.DeviceInfo(h);
  // Bit 5 selects raw mode for the handle.
  if (info >= 0 && (info & 0x80) && !dos_.SetDeviceInfo(h, static_cast<uint16_t>(info | 0x20))) {
    const uint8_t packet[4] = {0x04, 0x00, 0x32, 0x00};
    uint16_t done = 0;
    if (!dos_.IoctlWrite(h, packet, done) && done == 4) {
      uint8_t reply[6] = {0x06, 0x00, 0x32, 0x00, 0x00, 0x00};
      if (!dos_.IoctlRead(h, reply, done) && done == 6)
        kb = static_cast<uint16_t>(reply[4] | (reply[5] << 8));
    }
  }
  dos_.Close(h);
  return kb;
}

void Probe::MouseIrq() {
  FarPtr v = dos_.GetVector(0x33);
  // Calling a null vector would run whatever lies at address 0, and a bare IRET (CFh) means no
  // driver is behind it.
  if (v.IsNull() || m_.mem().Read8(v) == 0xCF) return;
  Regs r;
  r.ax = 0x0024;
  m_.Int(0x33, r);
  hw_.mouse_driver = true;
  if (r.cl() >= 2 && r.cl() <= 5) hw_.mouse_irq = r.cl();
}

// Writes a baud divisor and expects to read it back. SerialPorts tries two rates, so both latch
// bytes must hold differing values: 75 baud gives 0600h, 600 baud gives 00C0h.
bool Probe::UartPresent(uint16_t base, uint32_t baud) {
  uint16_t lcr = static_cast<uint16_t>(base + 3);
  auto wait50 = [this] {
    uint32_t start = dos_.TimeHundredths();
    while (dos_.TimeHundredths() - start < 5) m_.Yield(platform::kMillisecond);
  };
  // Bit 7 of the line control register maps the divisor latch over the first two ports, so it must
  // be set for every divisor access here.
  m_.Out8(lcr, 0x80);
  uint8_t lo = m_.In8(base), hi = m_.In8(static_cast<uint16_t>(base + 1));
  uint16_t divisor = static_cast<uint16_t>(115200 / baud);
  m_.Out8(base, static_cast<uint8_t>(divisor));
  m_.Out8(static_cast<uint16_t>(base + 1), static_cast<uint8_t>(divisor >> 8));
  wait50();
  m_.Out8(lcr, 0x03);
  m_.Out8(lcr, 0x80);
  wait50();
  uint16_t back = static_cast<uint16_t>(m_.In8(base) | (m_.In8(static_cast<uint16_t>(base + 1)) << 8));
  if (back != divisor) return false;
  // The old divisor goes back while the latch is still mapped; after the next write to lcr these
  // ports are data and interrupt enable.
  m_.Out8(base, lo);
  m_.Out8(static_cast<uint16_t>(base + 1), hi);
  m_.Out8(lcr, 0x03);
  return true;
}

void Probe::SerialPorts() {
  hw_.uart_3f8 = UartPresent(0x3F8, 75) && UartPresent(0x3F8, 600);
  hw_.uart_2f8 = UartPresent(0x2F8, 75) && UartPresent(0x2F8, 600);
  if (hw_.uart_3f8) hw_.irq_state[2] = kIrqSerialBase + 4;
  if (hw_.uart_2f8) hw_.irq_state[1] = kIrqSerialBase + 3;
}

void Probe::AnalyseInterrupts() {
  // Dummy handlers: shared by more than 3 vectors, or starting with IRET.
  std::map<uint32_t, int> users;
  for (int v = 0; v < 256; ++v) ++users[m_.Vector(static_cast<uint8_t>(v)).Linear()];
  auto dummy = [&](uint8_t v) {
    FarPtr p = m_.Vector(v);
    return users[p.Linear()] > 3 || m_.mem().Read8(p) == 0xCF;
  };
  // Only a machine with a second interrupt controller has a mask at A1h, so it is not read on an
  // 8086.
  bool slave = hw_.cpu_type != 86 && !hw_.micro_channel;
  uint8_t master = m_.In8(0x21);
  uint8_t slave_mask = slave ? m_.In8(0xA1) : 0xFF;
  for (size_t i = 0; i < kFaxIrqs.size(); ++i) {
    if (hw_.irq_state[i] != kIrqFree) continue;  // not available on this machine
    int irq = kFaxIrqs[i];
    int score = dummy(kIrqVectors[i]) ? 1 : 0;
    if (irq < 8 && (master & (1u << irq))) score += 2;
    if (irq >= 8 && slave && (slave_mask & (1u << (irq - 8)))) score += 2;
    // A line counts as used only if its vector has a real handler and its mask bit is clear;
    // either a dummy handler or a masked line leaves it free.
    if (score == 0) hw_.irq_state[i] = static_cast<uint16_t>(kIrqUsedBase + irq);
  }
  bool high_lines = hw_.cpu_type != 86 && !hw_.speed_warning;
  for (size_t i = 0; i < kFaxIrqs.size(); ++i) {
    if (hw_.irq_state[i] != kIrqFree) continue;
    if (kFaxIrqs[i] >= 10 && !high_lines) continue;
    int index = static_cast<int>(i);
    FarPtr h = m_.AllocThunk(thunks_, [this, index](Regs& r) { TestHandler(index, r); }, "setup irq test");
    if (h.IsNull()) continue;
    // The old vector is stored before the new one is set, because the handler chains through old_
    // and may run at once.
    old_[i] = dos_.GetVector(kIrqVectors[i]);
    hooked_.push_back({kIrqVectors[i], old_[i]});
    dos_.SetVector(kIrqVectors[i], h);
  }
}

// Interrupt time: only the flags and the state entry.
void Probe::TestHandler(int index, Regs& r) {
  if (testing_) {
    received_[static_cast<size_t>(index)] = true;
    // LineTest raises real interrupts only on IRQ 10 and 11, which pass through both controllers,
    // so each needs an end-of-interrupt.
    m_.Out8(0xA0, 0x20);
    m_.Out8(0x20, 0x20);
  } else {
    hw_.irq_state[static_cast<size_t>(index)] =
        static_cast<uint16_t>(kIrqSpuriousBase + kFaxIrqs[static_cast<size_t>(index)]);
  }
  m_.Chain(old_[static_cast<size_t>(index)], r);
}

void Probe::Unhook() {
  // Newest first, so a vector hooked twice would end with its oldest value.
  for (auto it = hooked_.rbegin(); it != hooked_.rend(); ++it) dos_.SetVector(it->vector, it->old);
  hooked_.clear();
}

uint16_t Probe::FindBoard(uint16_t only) {
  hw_.board_base = 0;
  for (size_t i = 0; i < kSearchOrder.size(); ++i) {
    uint16_t base = kSearchOrder[i];
    if (only != 0xFFFF && base != only) continue;
    Delay();
    uint16_t port = static_cast<uint16_t>(base + 0x0F);
    uint8_t prev = m_.In8(port);
    bool counts = true;
    for (int k = 0; k < 7 && counts; ++k) {
      uint8_t v = m_.In8(port);
      // The low four bits must rise by one on each read, modulo 16, so 15 is followed by 0. A port
      // that fails this is passed over without a mark in other_devices.
      counts = (v & 15) == ((prev + 1) & 15);
      prev = v;
    }
    if (!counts) continue;
    uint8_t v = 0;
    bool found = false;
    for (int k = 0; k < 4 && !found; ++k) {
      v = m_.In8(port);
      // The signature starts at a count divisible by 4, which a running counter reaches within
      // four reads.
      found = (v & 3) == 0;
    }
    if (!found) {
      hw_.other_devices = static_cast<uint16_t>(hw_.other_devices | (1u << i));
      continue;
    }
    uint16_t sig = 0;
    for (int k = 0; k < 4; ++k) {
      // Each read's high four bits enter at the top and push earlier ones down, so the first read
      // ends lowest: 7, 8, 8, 8 builds 7000h, 8700h, 8870h, then 8887h, model 1.
      sig = static_cast<uint16_t>((sig >> 4) | ((v & 0xF0) << 8));
      if (k < 3) v = m_.In8(port);
    }
    for (const Signature& s : kSignatures)
      if (s.word == sig) {
        hw_.board_base = base;
        hw_.board_model = s.model;
        return base;
      }
    hw_.other_devices = static_cast<uint16_t>(hw_.other_devices | (1u << i));
  }
  return 0;
}

// Tests a high address with bit 7 of the register at base + 0Dh clear, then a lower one with it
// set. 128 is the answer when neither holds the pattern, and the register keeps the last setting
// tried.
uint16_t Probe::BoardMemoryTest(uint8_t eeprom_byte3) {
  uint16_t base = hw_.board_base;
  auto test = [&](uint32_t addr) {
    auto set_addr = [&] {
      m_.Out8(static_cast<uint16_t>(base + 5), static_cast<uint8_t>(addr));
      m_.Out8(static_cast<uint16_t>(base + 6), static_cast<uint8_t>(addr >> 8));
      m_.Out8(static_cast<uint16_t>(base + 7), static_cast<uint8_t>(addr >> 16));
    };
    // The data port advances the address: each pass starts from the address again.
    for (int pass = 0; pass < 2; ++pass) {
      set_addr();
      for (int k = 0; k < 8; ++k) m_.Out8(static_cast<uint16_t>(base + 9), (k & 1) ? 0x5A : 0xA5);
    }
    set_addr();
    for (int k = 0; k < 8; ++k)
      if (m_.In8(static_cast<uint16_t>(base + 9)) != ((k & 1) ? 0x5A : 0xA5)) return false;
    return true;
  };
  m_.Out8(static_cast<uint16_t>(base + 0x0D), static_cast<uint8_t>(eeprom_byte3 & 0x7F));
  if (test(0x80000)) return 640;
  m_.Out8(static_cast<uint16_t>(base + 0x0D), static_cast<uint8_t>(eeprom_byte3 | 0x80));
  return test(0x20000) ? 256 : 128;
}

// First checks that the line's status bit follows the trigger: low when driven, high when
// released. IRQ 10 and 11 must then also deliver a real interrupt to TestHandler; without a hooked
// handler the result is 1. A result of 0 leaves irq_state as it was.
int Probe::LineTest(int code) {
  uint16_t base = hw_.board_base;
  uint16_t sel = static_cast<uint16_t>(base + 0x1000), status = static_cast<uint16_t>(base + 0x1001),
           trig = static_cast<uint16_t>(base + 0x1002);
  uint8_t bit = kSelectBits[static_cast<size_t>(code)];
  int irq = kFaxIrqs[static_cast<size_t>(code)];
  bool saved_if = m_.IF();
  // Interrupts stay off while the line is driven, and the caller's interrupt flag is restored at
  // the end.
  m_.Cli();
  uint8_t old_sel = m_.In8(sel);
  m_.Out8(sel, bit);
  m_.Out8(trig, bit);
  bool driven_low = !(m_.In8(status) & bit);
  m_.Out8(trig, 0);
  bool released_high = m_.In8(status) & bit;
  int result = 0;
  if (!driven_low || !released_high) result = -1;
  m_.Out8(sel, old_sel);
  if (result == 0 && irq >= 10) {
    // On the second controller IRQ 10 is mask bit 2 and IRQ 11 is bit 3.
    uint8_t mask_bit = irq == 10 ? 0x04 : 0x08;
    uint8_t old_mask = m_.In8(0xA1);
    m_.Out8(0xA1, static_cast<uint8_t>(old_mask & ~mask_bit));
    received_[static_cast<size_t>(code)] = false;
    testing_ = true;
    m_.Sti();
    m_.Out8(sel, bit);
    // Releasing the trigger first gives the controller a fresh rising edge.
    m_.Out8(trig, 0);
    m_.Out8(trig, bit);
    for (int k = 0; k < 11 && !received_[static_cast<size_t>(code)]; ++k) m_.Yield();
    m_.Cli();
    // Cleared with interrupts off, and the mask goes back before they return.
    testing_ = false;
    m_.Out8(trig, 0);
    m_.Out8(0xA1, old_mask);
    m_.Out8(sel, old_sel);
    if (!received_[static_cast<size_t>(code)]) result = 1;
  }
  if (saved_if) m_.Sti();
  if (result == -1) hw_.irq_state[static_cast<size_t>(code)] = static_cast<uint16_t>(kIrqProbableBase + irq);
  if (result == 1) hw_.irq_state[static_cast<size_t>(code)] = static_cast<uint16_t>(kIrqPossibleBase + irq);
  return result;
}

// Asks the newest adapters first, since an EGA or VGA also answers the later, older calls.
int Probe::DisplayAdapter() {
  Regs r;
  r.ax = 0x1A00;  // display combination: VGA and MCGA only
  m_.Int(0x10, r);
  if (r.al() == 0x1A) return 4;
  r = {};
  r.set_ah(0x12);
  r.set_bl(0x10);  // EGA information: BL comes back changed on an EGA or better
  m_.Int(0x10, r);
  if (r.bl() != 0x10) return 3;
  r = {};
  r.set_ah(0x0F);
  m_.Int(0x10, r);
  if ((r.al() & 0x7F) != 7) return 2;
  // A monochrome text mode: the Hercules choice, page 0 (the list has no other monochrome card).
  return 0;
}

// Sound and silence alternate, so count 2 takes three phases: on, off, on. The saved port 61h
// value then ends the last tone.
void Probe::Beep(int count, uint16_t divisor) {
  m_.Out8(0x43, 0xB6);
  m_.Out8(0x42, static_cast<uint8_t>(divisor));
  m_.Out8(0x42, static_cast<uint8_t>(divisor >> 8));
  uint8_t saved = m_.In8(0x61);
  uint8_t v = static_cast<uint8_t>(saved | 0x01);
  // Each toggle of the speaker bit waits 80 wraps of channel 2's count (read latched).
  for (int n = 0; n < 2 * count - 1; ++n) {
    v ^= 0x02;
    m_.Out8(0x61, v);
    for (int wraps = 0; wraps < 80;) {
      m_.Out8(0x43, 0x80);
      uint16_t a = static_cast<uint16_t>(m_.In8(0x42) | (m_.In8(0x42) << 8));
      // Waits a quarter of the tone's period between reads, so a reload shows as a count that went
      // up. Divisor 0 means 65536 to the timer.
      m_.Yield(platform::VirtualTime{divisor ? divisor : 65536u} * platform::kSecond / 1193182 / 4);
      m_.Out8(0x43, 0x80);
      uint16_t b = static_cast<uint16_t>(m_.In8(0x42) | (m_.In8(0x42) << 8));
      if (b > a) ++wraps;
    }
  }
  m_.Out8(0x61, saved);
}

void Probe::Delay() {
  // Channel 0 counts down from 65536 in mode 3 (by twos); 28000 counted is about 23.5 ms.
  uint32_t counted = 0;
  m_.Out8(0x43, 0x00);
  uint16_t prev = static_cast<uint16_t>(m_.In8(0x40) | (m_.In8(0x40) << 8));
  while (counted < kPitCounts) {
    m_.Yield(100 * platform::kMicrosecond);
    m_.Out8(0x43, 0x00);
    uint16_t now = static_cast<uint16_t>(m_.In8(0x40) | (m_.In8(0x40) << 8));
    // Unsigned 16-bit subtraction survives the counter's wrap: from 0100h to FF00h counts 512.
    counted += static_cast<uint16_t>(prev - now);
    prev = now;
  }
}

void Probe::SaveBoardUart(uint8_t modem_code) {
  static constexpr uint16_t kBases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  uart_base_ = kBases[modem_code & 3];
  uart_lcr_ = m_.In8(static_cast<uint16_t>(uart_base_ + 3));
  // With bit 7 set, base + 1 would be the divisor's high byte, so it is cleared before the
  // interrupt enable register is touched.
  m_.Out8(static_cast<uint16_t>(uart_base_ + 3), static_cast<uint8_t>(uart_lcr_ & 0x7F));
  uart_ier_ = m_.In8(static_cast<uint16_t>(uart_base_ + 1));
  m_.Out8(static_cast<uint16_t>(uart_base_ + 1), static_cast<uint8_t>(uart_ier_ & 0xF0));
  uart_saved_ = true;
}

void Probe::RestoreBoardUart() {
  // Makes a call without a save, or a second call, harmless.
  if (!uart_saved_) return;
  m_.Out8(static_cast<uint16_t>(uart_base_ + 3), static_cast<uint8_t>(uart_lcr_ & 0x7F));
  m_.Out8(static_cast<uint16_t>(uart_base_ + 1), uart_ier_);
  // Line control goes last, as its saved bit 7 could hide the interrupt enable register.
  m_.Out8(static_cast<uint16_t>(uart_base_ + 3), uart_lcr_);
  uart_saved_ = false;
}

void Probe::FillPortUse() {
  for (uint16_t i = 0; i < 8; ++i) {
    uint16_t v = m_.mem().Read16(FarPtr{0x0040, static_cast<uint16_t>(i * 2)});
    // Addresses are kept as 16-port blocks, so 3F8h becomes 3F0h; FFFFh marks an absent port.
    hw_.port_use[i] = v ? static_cast<uint16_t>(v & 0xFFF0) : 0xFFFF;
  }
  hw_.port_use[11] = 0xFFFF;
}

}  // namespace setup
