/*
 * Tests a menu choice for the fax, modem or scanner against the ports and interrupts known to be
 * in use, then packs it into the setting bytes. A check that returns false has left those bytes as
 * they were. The bytes are the master copy: DeriveMenuValues works the menu choices and the
 * port_use and device_use tables out of them, and PortTaken and CheckFaxIrq read those tables. So
 * it has to run once the bytes are loaded and after a change to them, before the next check.
 */
#include "setup/checks.h"

namespace setup {

namespace {
// Indexed by menu choice, giving the 3-bit code that also indexes kFaxIrqs and irq_state. Choice 2
// gives code 4, which is IRQ 7. FaxIrqChoiceOfCode searches the same table backwards, so the codes
// must stay unique.
constexpr int kChoiceCodes[7] = {5, 6, 4, 3, 0, 1, 2};  // IRQ 10, 11, 7, 5, 2, 3, 4
// Indexed by the 3-bit modem code. The bases repeat after four codes while the IRQs differ: code 2
// is 3E8h on IRQ 4, code 6 is 3E8h on IRQ 5.
constexpr int kModemIrqs[8] = {4, 3, 4, 3, 5, 2, 5, 2};
constexpr uint16_t kModemBases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

// Word 0 high byte (image byte 1): modem code bits 0-2, modem off bit 3, scanner DMA 1 bit 7.
// Word 1 low byte (byte 2): fax IRQ code 0-2, fax I/O code 3-6. High byte (byte 3): scanner
// IRQ code 0-2, scanner base index 3-6.
}  // namespace

// A choice outside 0 to 6 means off, so the menu's off entry needs no row in the table.
int FaxIrqCodeOfChoice(int choice) { return choice >= 0 && choice < 7 ? kChoiceCodes[choice] : kCodeOff; }
// The inverse of FaxIrqCodeOfChoice. A code found in no row gives 7, the entry just past the
// table, which maps back to off.
int FaxIrqChoiceOfCode(int code) {
  for (int i = 0; i < 7; ++i)
    if (kChoiceCodes[i] == code) return i;
  return 7;
}
int ModemIrqOfCode(int code) { return kModemIrqs[code & 7]; }
uint16_t ModemBaseOfCode(int code) { return kModemBases[code & 3]; }
// The bases appear twice, once for each DMA channel, and the off entry follows: 2 * 16 + 1 or 2 *
// 8 + 1.
int ScannerEntries(bool extended) { return extended ? 33 : 17; }
int FaxIoChoices(bool extended) { return extended ? 16 : 8; }

// The first run of bases uses DMA 3, the second DMA 1. The short list offers only the upper eight
// indexes: choice 10 gives 8 + 10 % 8 = 10 with DMA 1, which is port 340h. For the off entry the
// result is false and the outputs are left untouched. DeriveMenuValues does the reverse and must
// change along with this.
bool ScannerEntry(int choice, bool extended, int& base_index, int& dma) {
  int bases = extended ? 16 : 8, first = extended ? 0 : 8;
  if (choice < 0 || choice >= 2 * bases) return false;  // off
  base_index = first + choice % bases;
  dma = choice < bases ? 3 : 1;
  return true;
}

// In automatic mode a question counts as answered "no", so a doubtful setting is refused without
// stopping for the user.
bool Checks::Ask(bool automatic, const char* message, const Args& args) {
  if (automatic) return false;
  return ui_.AskYesNo(message, args) == 'Y';
}

// Tells whether a port other than entry "own" lies in the same 16-byte block as base. The caller
// names its own entry so that a device does not conflict with the place it already holds.
bool Checks::PortTaken(uint16_t base, int own) const {
  for (int i = 0; i < kPortUses; ++i) {
    if (i == own) continue;
    uint16_t v = s_.hw.port_use[static_cast<size_t>(i)];
    // The board's own modem port sits among the BIOS serial ports: not a conflict.
    if (i < 4 && v == s_.hw.port_use[kPortModem] && own != kPortModem) continue;
    // The same exception when the modem itself is being moved: its present port is also in the
    // BIOS list and will be given up.
    if (i < 4 && own == kPortModem && v == s_.hw.port_use[kPortModem]) continue;
    // 0FFFFh marks an unused entry. Both sides are rounded down to 16, since the table may hold
    // 3F0h for a port at 3F8h.
    if (v != 0xFFFF && (v & 0xFFF0) == (base & 0xFFF0)) return true;
  }
  return false;
}

// Unlike the other settings, this one is tried on the board at once: the address is written to it,
// and the setting byte follows only if the board then answers there.
bool Checks::CheckFaxIo(int choice, bool automatic) {
  if (choice < 0 || choice >= 16) return false;
  uint16_t base = kSearchOrder[static_cast<size_t>(choice)];
  // The menu follows kSearchOrder, but the board takes an index into kIoCodeBases. The search has
  // no bound, so every address in kSearchOrder must also be in kIoCodeBases.
  int code = 0;
  while (kIoCodeBases[static_cast<size_t>(code)] != base) ++code;
  if (PortTaken(base, kPortFax)) {
    if (!automatic)
      ui_.Message("ERROR: FAX I/O ADDRESS CONFLICT.\r\n\nBase I/O address \xFF\x04 conflicts with "
                  "another port in your system.\r\n\nSelect a different fax I/O address.",
                  {base});
    return false;
  }
  uint16_t old = s_.hw.board_base;
  // The write goes through the old address, the one the board still answers at. Mask 87h keeps the
  // IRQ code and bit 7 and clears bits 3-6 for the new code; code 3 puts in 18h.
  m_.Out8(static_cast<uint16_t>(old + 0x0C), static_cast<uint8_t>((s_.Byte(kByteFax) & 0x87) | (code << 3)));
  s_.eeprom_changed = true;
  uint16_t found = probe_.FindBoard(s_.extended_lists ? base : 0xFFFF);
  // Nothing answers any more, so there is no board left to configure. The message appears even in
  // automatic mode, and the exception ends the check instead of returning false.
  if (!found) {
    ui_.Message("ERROR: FAXMODEM LOST.\r\n\nTried to move your Telverine faxmodem to I/O address "
                "\xFF\x04, but was unsuccessful because of a conflict with another board in your "
                "computer.\r\n\nAfter SETUP exits, power your computer off and back on (CTL-ALT-DEL "
                "IS NOT SUFFICIENT), then restart this program and select a different address.",
                {base});
    throw SetupExit{};
  }
  // The board still answers, but elsewhere; the setting byte has not been touched yet, so refusing
  // is enough.
  if (found != base) {
    if (!automatic)
      ui_.Message("ERROR: FAXMODEM NOT MOVABLE.\r\n\nCould not move your Telverine faxmodem to I/O "
                  "address \xFF\x04.  Select a different fax I/O address.",
                  {base});
    return false;
  }
  s_.SetByte(kByteFax, static_cast<uint8_t>((s_.Byte(kByteFax) & 0x87) | (code << 3)));
  s_.hw.port_use[kPortFax] = base;
  DeriveMenuValues();  // the menu's choice follows the board, or the accept would move it back
  return true;
}

// The tests run from known facts to a live probe: the machine type, the modem's IRQ, the table of
// other devices, then the line itself. A refusal at any step returns before store() runs.
bool Checks::CheckFaxIrq(int choice, bool automatic) {
  int code = FaxIrqCodeOfChoice(choice);
  // Keeps fax and scanner on one interrupt. A scanner that is on follows the new code, and turning
  // the fax off turns the scanner off too; a scanner that is off stays off when the fax gets an
  // IRQ.
  auto store = [&] {
    s_.SetByte(kByteFax, static_cast<uint8_t>((s_.Byte(kByteFax) & 0xF8) | code));
    // The scanner shares the fax interrupt.
    if ((s_.Byte(kByteScanner) & 7) != kCodeOff || code == kCodeOff)
      s_.SetByte(kByteScanner, static_cast<uint8_t>((s_.Byte(kByteScanner) & 0xF8) | code));
    s_.eeprom_changed = true;
    DeriveMenuValues();
    return true;
  };
  if (code == kCodeOff) return store();
  int irq = kFaxIrqs[static_cast<size_t>(code)];
  bool modem_on = !(s_.Byte(kByteModem) & 0x08);
  // With the modem off, -1 equals no IRQ, so the comparisons below need no extra test.
  int modem_irq = modem_on ? ModemIrqOfCode(s_.Byte(kByteModem) & 7) : -1;
  // Set once the user has accepted a machine-type warning; it skips the modem and device-table
  // tests, but not the line test.
  bool confirmed = false;
  if (s_.hw.cpu_type == 86) {
    if (irq == 10 || irq == 11) {
      if (!Ask(automatic, "WARNING: FAX IRQ 10 OR IRQ 11 SELECTED.\r\n\nIRQ 10 and IRQ 11 need a "
                          "second interrupt controller, which 8088 or 8086-based machines do not "
                          "have.\r\n\nUse this IRQ?\r\n\n'N' = no, 'Y' = yes\r\n\n"))
        return false;
      confirmed = true;
    } else if (irq == 5) {
      // This has to be tested here, because a "yes" below sets confirmed and skips the general
      // modem test.
      if (modem_irq == 5) {
        if (!automatic) ui_.Message("ERROR: FAX INTERRUPT CONFLICT.\r\n\nThe modem uses IRQ 5.");
        return false;
      }
      if (!Ask(automatic, "WARNING: IRQ 5 IS NOT RECOMMENDED.\r\n\nIRQ 5 is NOT recommended on 8088 or "
                          "8086-based machines because that IRQ is normally reserved for use by "
                          "the hard disk.  Selecting this IRQ could destroy data on your hard "
                          "disk.  WE RECOMMEND YOU SELECT A DIFFERENT IRQ!\r\n\nUse this "
                          "IRQ?\r\n\n'N' = no, 'Y' = yes\r\n\n"))
        return false;
      confirmed = true;
    }
  }
  if (!confirmed) {
    if (irq == modem_irq) {
      if (!automatic)
        ui_.Message("ERROR: FAX INTERRUPT CONFLICT.\r\n\nIRQ \xFF\x05 is used by the modem of your "
                    "Telverine faxmodem.  Select a different fax interrupt.",
                    {irq});
      return false;
    }
    // Starts past the fax, modem and scanner entries, which describe this board. This relies on
    // kUseScanner being the last of the three.
    for (int i = kUseScanner + 1; i < kDeviceUses; ++i) {
      uint16_t use = s_.hw.device_use[static_cast<size_t>(i)];
      if ((use & 0xFF) != irq || use == 0) continue;
      // DeriveMenuValues leaves FEh in the high byte for a suspected use and 0 for a certain one,
      // which selects the wording.
      bool possible = (use >> 8) == 0xFE;
      if (possible ? !Ask(automatic, "WARNING: POSSIBLE FAX INTERRUPT CONFLICT.\r\n\nSETUP suspects "
                                     "that IRQ \xFF\x05 conflicts with another interrupt in your "
                                     "computer.\r\n\nUse this IRQ?\r\n\n'Y' = yes, 'N' = no\r\n\n",
                          {irq})
                   : !Ask(automatic, "WARNING: PROBABLE FAX INTERRUPT CONFLICT.\r\n\nSETUP has "
                                     "determined that IRQ \xFF\x05 is used by another device in "
                                     "your computer.\r\n\nUse this IRQ?\r\n\n'Y' = yes, 'N' = "
                                     "no\r\n\n",
                          {irq}))
        return false;
      // One accepted warning is enough; later entries for the same IRQ are not asked about.
      break;
    }
  }
  // The line test is left out for the code already stored and on Micro Channel machines. Its
  // result -1 brings the stronger warning, 1 the weaker one, and other results pass.
  bool current = (s_.Byte(kByteFax) & 7) == code;
  if (!s_.hw.micro_channel && !current) {
    int t = probe_.LineTest(code);
    if (t == -1 && !Ask(automatic, "WARNING: PROBABLE FAX INTERRUPT CONFLICT.\r\n\nSETUP has determined "
                                   "that IRQ \xFF\x05 is driven by another device in your "
                                   "computer.\r\n\nUse this IRQ?\r\n\n'Y' = yes, 'N' = no\r\n\n",
                        {irq}))
      return false;
    if (t == 1 && !Ask(automatic, "WARNING: POSSIBLE FAX INTERRUPT CONFLICT.\r\n\nSETUP suspects that "
                                  "IRQ \xFF\x05 conflicts with another interrupt in your "
                                  "computer.\r\n\nUse this IRQ?\r\n\n'Y' = yes, 'N' = no\r\n\n",
                       {irq}))
      return false;
  }
  return store();
}

bool Checks::CheckModemPort(int choice, bool automatic) {
  int entries = s_.extended_lists ? 8 : 6;
  // Entries past the list mean off. Only bit 3 is set, so the old port code stays in bits 0-2.
  if (choice >= entries) {
    s_.SetByte(kByteModem, static_cast<uint8_t>(s_.Byte(kByteModem) | 0x08));
    s_.eeprom_changed = true;
    DeriveMenuValues();
    return true;
  }
  // The short list leaves out codes 4 and 5, so choices 4 and 5 become codes 6 and 7.
  // DeriveMenuValues undoes this step.
  int code = s_.extended_lists ? choice : (choice >= 4 ? choice + 2 : choice);
  uint16_t base = ModemBaseOfCode(code);
  if (PortTaken(base, kPortModem)) {
    if (!automatic)
      ui_.Message("ERROR: MODEM PORT I/O ADDRESS CONFLICT.\r\n\nBase I/O address \xFF\x04 conflicts "
                  "with another port in your system, or conflicts with another port on your "
                  "Telverine faxmodem.\r\n\nSelect a different modem port I/O address.",
                  {base});
    return false;
  }
  if (!CheckModemIrq(code, automatic)) return false;
  // Mask F0h clears the off bit together with the old code, which turns the modem on, and keeps
  // bit 7, the scanner's DMA choice.
  s_.SetByte(kByteModem, static_cast<uint8_t>((s_.Byte(kByteModem) & 0xF0) | code));
  s_.eeprom_changed = true;
  DeriveMenuValues();
  return true;
}

// Checks only the interrupt that goes with a modem code and stores no setting byte; CheckModemPort
// does that after a true result.
bool Checks::CheckModemIrq(int code, bool automatic) {
  int irq = ModemIrqOfCode(code);
  int fax_code = s_.Byte(kByteFax) & 7;
  if (fax_code != kCodeOff && kFaxIrqs[static_cast<size_t>(fax_code)] == irq) {
    if (!automatic)
      ui_.Message("ERROR: MODEM INTERRUPT CONFLICT.\r\n\nIRQ \xFF\x05 is the fax interrupt of your "
                  "Telverine faxmodem.",
                  {irq});
    return false;
  }
  // irq_state has the same order as kFaxIrqs. The search ends because the modem's IRQs, 2 to 5,
  // all have a fax code.
  size_t index = 0;
  while (kFaxIrqs[index] != irq) ++index;
  uint16_t state = s_.hw.irq_state[index];
  // An interrupt marked FCh in the high byte is taken as a serial port's own line, so it needs
  // neither the question nor the line test.
  bool serial = (state >> 8) == 0xFC;
  if (!serial && state != kIrqFree) {
    const char* text = irq == 5 && s_.hw.cpu_type == 86
                           ? "WARNING: IRQ 5 IS NOT RECOMMENDED.\r\n\nIRQ 5 is NOT recommended on "
                             "8088 or 8086-based machines because that IRQ is normally reserved "
                             "for use by the hard disk.\r\n\nUse this IRQ?\r\n\n'N' = no, 'Y' = "
                             "yes\r\n\n"
                           : "WARNING: POSSIBLE MODEM INTERRUPT CONFLICT.\r\n\nSETUP suspects that "
                             "IRQ \xFF\x05 is used by another device.\r\n\nUse this "
                             "IRQ?\r\n\n'Y' = yes, 'N' = no\r\n\n";
    if (!Ask(automatic, text, {irq})) return false;
  }
  if (!serial && !s_.hw.micro_channel) {
    if (probe_.LineTest(static_cast<int>(index)) == -1 &&
        !Ask(automatic, "WARNING: PROBABLE MODEM INTERRUPT CONFLICT.\r\n\nSETUP has determined that "
                        "IRQ \xFF\x05 is driven by another device.\r\n\nUse this IRQ?\r\n\n'Y' = "
                        "yes, 'N' = no\r\n\n",
             {irq}))
      return false;
    // The line has passed and a UART sits at the port that normally uses it, so it is recorded as
    // a serial line in irq_state.
    if (irq == 4 && s_.hw.uart_3f8) s_.hw.irq_state[index] = kIrqSerialBase + 4;
    if (irq == 3 && s_.hw.uart_2f8) s_.hw.irq_state[index] = kIrqSerialBase + 3;
  }
  return true;
}

// The scanner has no interrupt of its own: it takes the fax code, so it can be turned on only
// while the fax interrupt is on.
bool Checks::CheckScanner(int choice, bool automatic) {
  int base_index = 0, dma = 0;
  if (!ScannerEntry(choice, s_.extended_lists, base_index, dma)) {
    s_.SetByte(kByteScanner, static_cast<uint8_t>(s_.Byte(kByteScanner) | kCodeOff));
    s_.eeprom_changed = true;
    DeriveMenuValues();
    return true;
  }
  int fax_code = s_.Byte(kByteFax) & 7;
  if (fax_code == kCodeOff) {
    if (!automatic)
      ui_.Message("ERROR: TELVERINE FAX INTERRUPT IS OFF.\r\n\nThe scanner shares the same interrupt "
                  "request (IRQ) as the Telverine fax.  Before you can turn the scanner on, you must "
                  "turn on the fax interrupt in the 'Fax interrupt' field.");
    return false;
  }
  uint16_t base = static_cast<uint16_t>(0x200 + 0x20 * base_index);
  if (PortTaken(base, kPortScanner)) {
    if (!automatic)
      ui_.Message("ERROR: SCANNER PORT I/O ADDRESS CONFLICT.\r\n\nBase I/O address \xFF\x04 conflicts "
                  "with another port in your system.",
                  {base});
    return false;
  }
  // Despite the wording of the message, this is a refusal: there is no question, and the user has
  // to pick a DMA 1 entry.
  if (dma == 3 && s_.hw.cpu_type == 86) {
    if (!automatic)
      ui_.Message("WARNING: DMA CHANNEL IN USE.\r\n\nDMA channel 3 is probably in use by the fixed "
                  "disk BIOS.\r\n\nSelect an entry which uses DMA channel 1.");
    return false;
  }
  // Has to be read before the next line overwrites the code.
  bool was_off = (s_.Byte(kByteScanner) & 7) == kCodeOff;
  // Base index in bits 3-6, fax code in bits 0-2: index 10 with code 4 gives 54h. The DMA choice
  // does not fit here and goes into bit 7 of the modem byte.
  s_.SetByte(kByteScanner, static_cast<uint8_t>((base_index << 3) | fax_code));
  uint8_t modem = s_.Byte(kByteModem);
  s_.SetByte(kByteModem, static_cast<uint8_t>(dma == 1 ? (modem | 0x80) : (modem & 0x7F)));
  s_.eeprom_changed = true;
  DeriveMenuValues();
  // The first time the scanner is turned on: the offer to copy its driver (the copy itself
  // belongs to the installation).
  if (was_off && !automatic && !s_.scanner_question_asked) {
    s_.scanner_question_asked = true;
    s_.copy_scanner_driver =
        ui_.AskYesNo("If you have a scanner and you haven't already copied the Kavor Telverine "
                     "scanner driver, SETUP will do it for you automatically.  Do you want SETUP "
                     "to copy the scanner driver software for you?\r\n\n'Y' = yes, 'N' = "
                     "no\r\n\n") == 'Y';
  }
  return true;
}

// Marks the interrupts held by the board itself as free in irq_state, so that they do not count as
// another device's. It goes by the setting bytes as they stand at the call. Index 2 is IRQ 4 and
// index 1 is IRQ 3; of the modem codes, only 0 and 1 release a line.
void Checks::ReleaseBoardLines() {
  uint8_t modem = s_.Byte(kByteModem);
  if (!(modem & 0x08)) {
    int code = modem & 7;
    if (code == 0) s_.hw.irq_state[2] = kIrqFree;
    if (code == 1) {
      s_.hw.irq_state[1] = kIrqFree;
      probe_.SaveBoardUart(1);
    }
  }
  int fax_code = s_.Byte(kByteFax) & 7;
  if (fax_code != kCodeOff) s_.hw.irq_state[static_cast<size_t>(fax_code)] = kIrqFree;
}

// Not a pure read: a code that the short lists cannot show is replaced in the setting byte as
// well, so that menu and byte agree.
void Checks::DeriveMenuValues() {
  int io = (s_.Byte(kByteFax) >> 3) & 15;
  if (io >= 8 && !s_.extended_lists) {
    io = 3;  // 350h
    s_.SetByte(kByteFax, static_cast<uint8_t>((s_.Byte(kByteFax) & 0x87) | (io << 3)));
  }
  uint16_t base = kIoCodeBases[static_cast<size_t>(io)];
  for (size_t i = 0; i < kSearchOrder.size(); ++i)
    if (kSearchOrder[i] == base) s_.fax_io_choice = static_cast<int>(i);
  int fax_code = s_.Byte(kByteFax) & 7;
  s_.fax_irq_choice = FaxIrqChoiceOfCode(fax_code);
  uint8_t modem = s_.Byte(kByteModem);
  int mcode = modem & 7;
  if (modem & 0x08) {
    s_.modem_choice = s_.extended_lists ? 8 : 6;
  } else if (s_.extended_lists) {
    s_.modem_choice = mcode;
  } else {
    // The reverse of the mapping in CheckModemPort: code 6 shows as choice 4, code 7 as choice 5.
    s_.modem_choice = mcode < 4 ? mcode : mcode >= 6 ? mcode - 2 : 6;  // codes 4, 5 show "off"
  }
  uint8_t scan = s_.Byte(kByteScanner);
  int scode = scan & 7, sindex = (scan >> 3) & 15;
  bool dma1 = modem & 0x80;
  if (scode == kCodeOff) {
    s_.scanner_choice = ScannerEntries(s_.extended_lists) - 1;
  } else {
    if (!s_.extended_lists && sindex < 8) {
      sindex = 12;  // 3A0h
      s_.SetByte(kByteScanner, static_cast<uint8_t>((scan & 0x87) | (sindex << 3)));
    }
    int bases = s_.extended_lists ? 16 : 8, first = s_.extended_lists ? 0 : 8;
    // The reverse of ScannerEntry: in the short list, index 10 with DMA 1 gives 8 + (10 - 8) =
    // choice 10.
    s_.scanner_choice = (dma1 ? bases : 0) + (sindex - first);
  }
  // These entries are what PortTaken compares against; a device that is off gets 0FFFFh, which it
  // skips.
  s_.hw.port_use[kPortFax] = base;
  // The table holds bases rounded down to 16, as the BIOS entries are.
  s_.hw.port_use[kPortModem] = (modem & 0x08) ? 0xFFFF : static_cast<uint16_t>(ModemBaseOfCode(mcode) & 0xFFF0);
  s_.hw.port_use[kPortScanner] = scode == kCodeOff ? 0xFFFF : static_cast<uint16_t>(0x200 + 0x20 * sindex);
  auto& use = s_.hw.device_use;
  // Rebuilt from nothing each time, so entries of an earlier setting cannot linger.
  use.fill(0);
  use[kUseFax] = fax_code == kCodeOff ? 0 : static_cast<uint16_t>(kFaxIrqs[static_cast<size_t>(fax_code)]);
  use[kUseModem] = (modem & 0x08) ? 0 : static_cast<uint16_t>(ModemIrqOfCode(mcode));
  use[kUseScanner] = scode == kCodeOff ? 0 : use[kUseFax];
  use[kUseMouse] = static_cast<uint16_t>(s_.hw.mouse_irq);
  size_t k = kUseOthers;
  for (uint16_t st : s_.hw.irq_state) {
    // Interrupts that no longer fit in the table are dropped.
    if (k >= use.size()) break;
    uint8_t hi = static_cast<uint8_t>(st >> 8), irq = static_cast<uint8_t>(st);
    if (st == kIrqFree || hi == 0) continue;  // free, or not available on this machine
    // The FEh mark is kept so that CheckFaxIrq can ask the milder question: FE07h stays FE07h,
    // while FC04h becomes plain 4. States with other high bytes are left out.
    if (hi == 0xFE) use[k++] = static_cast<uint16_t>(0xFE00 | irq);
    else if (hi == 0xF0 || hi == 0xFF || hi == 0xFD || hi == 0xFC) use[k++] = irq;
  }
}

}  // namespace setup
