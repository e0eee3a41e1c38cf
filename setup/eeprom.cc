/*
 * Bit-bangs the serial EEPROM through a control register and keeps the State's image of it in step
 * with the chip and the configuration registers. Read loads and repairs the image at start-up.
 * Update asks its questions, patches and writes the registers, computes the check byte for model
 * 3, writes the words and ends in Verify, which reads the chip back and compares. ReadWord and
 * WriteWord set base_ before they touch the port, because Ctl and SetCtl, and so the shifting
 * helpers, address the board through it.
 */
#include "setup/eeprom.h"

#include <algorithm>

namespace setup {

namespace {

constexpr uint8_t kClk = 0x01, kCs = 0x02, kDi = 0x04, kStrobe = 0x08, kDo = 0x10,
                  kAlwaysOne = 0x60;
constexpr uint16_t kControl = 0x08, kConfig0 = 0x0A;
constexpr int kReadyPolls = 65535;

constexpr uint8_t kModemDefault12[15] = {0x00, 0x64, 0xAA, 0x00, 0x30, 0x46, 0x07, 0x05,
                                         0x01, 0x40, 0x0D, 0x00, 0x8D, 0x63, 0x5D};
constexpr uint8_t kModemDefault3[20] = {0x00, 0x46, 0x8A, 0x00, 0x30, 0x76, 0x0B, 0x05, 0x01, 0x40,
                                        0x0D, 0x00, 0x8D, 0x31, 0x9D, 0x1E, 0x03, 0x00, 0x00, 0x00};
// Byte offsets in the image, two per word with the even byte low: 8 opens word 4, 48 opens word
// 24, and 7Fh is the high half of word 63.
constexpr size_t kIdentStart = 8, kModemStart = 48, kCheckByte = 0x7F;

}  // namespace

size_t ModemBlockLength(uint8_t model) { return model == 3 ? 20 : 15; }
size_t IdentificationLength(uint8_t model) { return model == 1 ? 11 : 22; }

uint16_t Reverse16(uint16_t v) {
  uint16_t r = 0;
  // Bit i lands in bit 15 - i, so 0x1234 becomes 0x2C48. Applying it twice gives the value back,
  // which lets ReadAll and Update share it.
  for (int i = 0; i < 16; ++i) r = static_cast<uint16_t>(r | (((v >> i) & 1) << (15 - i)));
  return r;
}

uint8_t CheckByte(const EepromWords& words) {
  uint32_t sum = 0;
  // Stops before byte 7Fh, so the stored check byte never feeds its own sum.
  for (size_t n = 0x08; n < kCheckByte; ++n) {
    uint16_t w = words[n / 2];
    sum += (n & 1) ? (w >> 8) : (w & 0xFF);
  }
  return static_cast<uint8_t>(sum);
}

std::string VerifyLog(const EepromWords& written, const EepromWords& read) {
  std::string out =
      "Telverine faxmodem EEPROM Verification Log\n\n Reg#   data written  data read\n"
      "-------------------------------\n";
  for (size_t r = 0; r < kEepromWords; ++r) {
    std::string line = std::to_string(r + 100000).substr(1);  // five digits
    line.resize(12, ' ');
    line += Hex(written[r], 4);
    line.resize(24, ' ');
    line += Hex(read[r], 4);
    line += " \n";
    out += line;
  }
  return out;
}

// --- the serial protocol

uint8_t Eeprom::Ctl() { return m_.In8(static_cast<uint16_t>(base_ + kControl)); }
void Eeprom::SetCtl(uint8_t v) {
  m_.Out8(static_cast<uint16_t>(base_ + kControl), static_cast<uint8_t>(v | kAlwaysOne));
}
void Eeprom::Pause() {
  for (int i = 0; i < 10; ++i) Ctl();
}
// The mask 0x9D drops chip select and the two constant bits, which are then put back. Bit 7, the
// strobe and the clock keep their state: 0xEB becomes 0xE9.
void Eeprom::CsLow() { SetCtl(static_cast<uint8_t>((Ctl() & 0x9D) | kAlwaysOne)); }

// Sends the low n bits, highest first. Data is set while the clock is low and held through the
// high phase. Chip select is still high at the end, so a command, its register number and its data
// can follow in separate calls.
void Eeprom::ShiftOut(uint32_t bits, int n) {
  uint8_t c = static_cast<uint8_t>((Ctl() & 0x80) | kCs | kStrobe);
  SetCtl(c);
  for (int i = n - 1; i >= 0; --i) {
    uint8_t d = static_cast<uint8_t>(c | (((bits >> i) & 1) ? kDi : 0));
    SetCtl(d);
    Pause();
    SetCtl(static_cast<uint8_t>(d | kClk));
    Pause();
    SetCtl(d);
  }
  SetCtl(static_cast<uint8_t>(c & ~(kDi | kStrobe)));
}

uint16_t Eeprom::ShiftIn() {
  uint8_t c = static_cast<uint8_t>((Ctl() & 0x80) | kCs);
  uint16_t v = 0;
  for (int i = 0; i < 16; ++i) {
    SetCtl(static_cast<uint8_t>(c | kClk));
    Pause();
    // Sampled while the clock is high, after the pause. The first bit read ends up as bit 15.
    v = static_cast<uint16_t>((v << 1) | ((Ctl() & kDo) ? 1 : 0));
    SetCtl(c);
    Pause();
  }
  return v;
}

// Chip select has to drop and rise again before the data-out bit is polled as the ready signal. It
// is left low on return, so the next ShiftOut starts a new command.
bool Eeprom::WaitReady() {
  uint8_t c = static_cast<uint8_t>(Ctl() & 0x80);
  SetCtl(c);  // strobe off, chip select low
  Pause();
  SetCtl(static_cast<uint8_t>(c | kCs));
  Pause();
  bool ready = false;
  for (int i = 0; i < kReadyPolls && !ready; ++i) ready = Ctl() & kDo;
  SetCtl(c);
  Pause();
  SetCtl(static_cast<uint8_t>(c | kStrobe));
  return ready;
}

uint16_t Eeprom::ReadWord(uint16_t base, int reg) {
  base_ = base;
  CsLow();
  SetCtl(static_cast<uint8_t>((Ctl() & 0x80) | kStrobe));
  ShiftOut(0b0110, 4);
  ShiftOut(static_cast<uint32_t>(reg & 63), 6);
  uint16_t v = ShiftIn();
  CsLow();
  return v;
}

bool Eeprom::WriteWord(uint16_t base, int reg, uint16_t value) {
  base_ = base;
  CsLow();
  SetCtl(static_cast<uint8_t>((Ctl() & 0x80) | kStrobe));
  ShiftOut(0b0100110000, 10);  // erase/write enable
  // Dropping chip select ends the enable command; the next ShiftOut raises it for the erase.
  CsLow();
  Pause();
  ShiftOut(0b0111, 4);  // erase
  ShiftOut(static_cast<uint32_t>(reg & 63), 6);
  if (!WaitReady()) {
    CsLow();
    return false;
  }
  ShiftOut(0b0101, 4);  // write
  ShiftOut(static_cast<uint32_t>(reg & 63), 6);
  ShiftOut(value, 16);
  if (!WaitReady()) {
    CsLow();
    return false;
  }
  ShiftOut(0b0100000000, 10);  // erase/write disable
  CsLow();
  return true;
}

// --- the image

void Eeprom::ReadAll(EepromWords& out) {
  uint16_t base = s_.hw.board_base;
  if (s_.hw.micro_channel) {
    uint8_t r[4];
    for (uint16_t i = 0; i < 4; ++i) r[i] = m_.In8(static_cast<uint16_t>(base + kConfig0 + i));
    // Low register first: 0x34 then 0x12 gives 0x1234. These words come from the registers and
    // need no bit reversal.
    out[0] = static_cast<uint16_t>(r[1] << 8 | r[0]);
    out[1] = static_cast<uint16_t>(r[3] << 8 | r[2]);
  } else {
    out[0] = Reverse16(ReadWord(base, 0));
    out[1] = Reverse16(ReadWord(base, 1));
  }
  for (int w = 2; w < static_cast<int>(kEepromWords); ++w) out[static_cast<size_t>(w)] = ReadWord(base, w);
}

void Eeprom::Read() {
  ReadAll(s_.eeprom);
  uint8_t model = s_.model();
  size_t n = IdentificationLength(model);
  bool printable = true;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = s_.Byte(kIdentStart + i);
    if (b < 0x20 || b > 0x7F) printable = false;
  }
  if (!printable) {
    // The filler must be exactly n characters, 11 or 22, since the loop below indexes it up to n.
    std::string blank = model == 1 ? "blankEEPROM" : "blankEEPROMblankEEPROM";
    for (size_t i = 0; i < n; ++i) s_.SetByte(kIdentStart + i, static_cast<uint8_t>(blank[i]));
    s_.eeprom_changed = true;
  }
  s_.identification.clear();
  for (size_t i = 0; i < n; ++i) s_.identification.push_back(static_cast<char>(s_.Byte(kIdentStart + i)));
  // For other models words 12 and 13 lie inside the 22-byte identification text (bytes 8-29), so a
  // date is stored for model 1 alone. A clock before 1990 leaves the stored date as it is.
  if (model == 1 && s_.year >= 1990 && (s_.eeprom[12] < 1990 || s_.eeprom[12] > s_.year)) {
    s_.eeprom[12] = s_.year;
    s_.eeprom[13] = static_cast<uint16_t>(s_.month << 8 | s_.day);
    s_.eeprom_changed = true;
  }
  // The snapshot holds the text and date repairs above, but not the modem defaults or machine
  // words filled in below.
  s_.original = s_.eeprom;
  size_t len = ModemBlockLength(model);
  bool erased = true;
  for (size_t i = 0; i < len; ++i)
    if (s_.Byte(kModemStart + i) != 0xFF) erased = false;
  if (erased) {
    const uint8_t* def = model == 3 ? kModemDefault3 : kModemDefault12;
    for (size_t i = 0; i < len; ++i) {
      s_.SetByte(kModemStart + i, def[i]);
      s_.SetByte(kModemStart + len + i, def[i]);
    }
    // Two copies of the block lie back to back, then this zero byte: byte 88 for model 3, byte 78
    // for the others.
    s_.SetByte(kModemStart + 2 * len, 0);
    s_.eeprom_changed = true;
  }
  if (model == 1) {
    s_.eeprom[14] = s_.hw.micro_channel ? s_.hw.system_board_id : s_.hw.machine_word;
    for (size_t i = 0; i < 8; ++i)
      s_.eeprom[15 + i] = s_.hw.micro_channel ? s_.hw.slot_ids[i] : 0xFFFF;
  }
}

bool Eeprom::Update(const std::function<bool()>& checks) {
  // Stays true through the early returns below, and is cleared once the question and the checks
  // have passed. That is how a caller tells a refusal from a failed write.
  declined_ = true;
  if ((s_.eeprom[1] & 7) == 7 &&
      ui_.AskYesNo("WARNING: FAX INTERRUPT IS OFF.\r\n\nYour fax interrupt is off, meaning that the "
                   "fax, not the modem, is off.  If you wish to use the fax, you must turn on one "
                   "of the fax interrupts.  \r\n\nDo you wish to continue?\r\n\n'Y' = yes, 'N' = "
                   "no\r\n\n") == 'N')
    return false;
  {
    Window w{9, 15, 13, 64, ui_.attr().box, ui_.attr().box};
    bool open = ui_.OpenWindow(w);
    if (open) ui_.FormatText(w, "Updating Telverine faxmodem EEPROM hardware.");
    dos_.WaitTicks(18);
    if (open) ui_.CloseWindow(w);
  }
  uint16_t base = s_.hw.board_base;
  uint8_t model = s_.model();
  if (!s_.hw.micro_channel) {
    if (checks && !checks()) return false;
    base = s_.hw.board_base;  // the checks may have moved the board
  }
  declined_ = false;
  if (!s_.hw.micro_channel) {
    s_.SetByte(0, 0xFF);
    s_.SetByte(2, static_cast<uint8_t>(s_.Byte(2) | 0x80));
    if (model == 1) {
      uint8_t b3 = s_.Byte(3);
      s_.SetByte(3, static_cast<uint8_t>(s_.hw.board_memory_kb != 640 ? (b3 | 0x80) : (b3 & 0x7F)));
    } else {
      // Undoes the bit 7 set just above, so that bit ends up set for model 1 and clear for the
      // others.
      s_.SetByte(2, static_cast<uint8_t>(s_.Byte(2) & 0x7F));
    }
  }
  // Written on Micro Channel too (words 2-63).
  s_.eeprom_written = true;
  if (!s_.hw.micro_channel) {
    m_.Out8(static_cast<uint16_t>(base + 0x0A), static_cast<uint8_t>(s_.Byte(0) | 0x01));
    m_.Out8(static_cast<uint16_t>(base + 0x0B), s_.Byte(1));
    m_.Out8(static_cast<uint16_t>(base + 0x0D), s_.Byte(3));
    // Register 2 last: it may move the window to the new base.
    m_.Out8(static_cast<uint16_t>(base + 0x0C), s_.Byte(2));
    // Bits 3-6 of byte 2 pick the base: 0xA8 gives entry 5. The word writes below must use the new
    // address.
    base = kIoCodeBases[(s_.Byte(2) >> 3) & 15];
    s_.hw.board_base = base;
  }
  // Computed after the image edits above and before the write loop, so the chip receives a
  // matching sum.
  if (model == 3) s_.SetByte(kCheckByte, CheckByte(s_.eeprom));
  failed_ = -1;
  int first = s_.hw.micro_channel ? 2 : 0;
  for (int w = first; w < static_cast<int>(kEepromWords); ++w) {
    uint16_t v = w < 2 ? Reverse16(s_.eeprom[static_cast<size_t>(w)]) : s_.eeprom[static_cast<size_t>(w)];
    if (!WriteWord(base, w, v)) {
      failed_ = w;
      ui_.Message("ERROR: EEPROM TIME-OUT.\r\n\nFailed to successfully write to the EEPROM."
                  "\r\n\nEEPROM register: \xFF\x05",
                  {w});
      return false;
    }
  }
  if (!Verify()) return false;
  s_.eeprom_changed = false;
  return true;
}

bool Eeprom::Verify() {
  ReadAll(s_.verified);
  // On Micro Channel words 0 and 1 were not written to the chip, so they are left out of the
  // comparison.
  size_t first = s_.hw.micro_channel ? 2 : 0;
  if (std::equal(s_.eeprom.begin() + static_cast<long>(first), s_.eeprom.end(),
                 s_.verified.begin() + static_cast<long>(first)))
    return true;
  ui_.Message("ERROR: EEPROM TIME-OUT.\r\n\nFailed to successfully write to the EEPROM.\r\n\nPress "
              "any key to continue.  The results of the verification test will be written to "
              "file VERIFY.DAT.");
  uint16_t h;
  if (dos_.CreateFile("VERIFY.DAT", h)) {
    dos_.WriteFile(h, "VERIFY.DAT", VerifyLog(s_.eeprom, s_.verified));
    dos_.CloseFile(h, "VERIFY.DAT");
  }
  return false;
}

}  // namespace setup
