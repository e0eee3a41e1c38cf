// The board's EEPROM as SETUP handles it: the serial protocol of the 64 x 16 chip through
// the board's control register, the start-up read into the image (with its repairs), the
// update at exit (configuration registers, words 0 and 1 bit-reversed, the check byte, the
// other words) and the verification with its VERIFY.DAT log. The check byte (byte 7Fh) is
// the plain 8-bit sum of bytes 08h-7Eh, the one the board's firmware checks at power-up.
// Calls platform/machine (the board's ports), setup/ui.h and setup/dos.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "setup/dos.h"
#include "setup/state.h"

namespace setup {

// The modem parameter block: length by model and the defaults used on an erased chip.
size_t ModemBlockLength(uint8_t model);
// The identification text's length by model.
size_t IdentificationLength(uint8_t model);
// Byte 7Fh: the 8-bit sum of bytes 08h-7Eh of the image.
uint8_t CheckByte(const EepromWords& words);
uint16_t Reverse16(uint16_t v);
// The VERIFY.DAT text for an image and what was read back.
std::string VerifyLog(const EepromWords& written, const EepromWords& read);

class Eeprom {
 public:
  Eeprom(Machine& m, Ui& ui, DosCalls& dos, State& s) : m_(m), ui_(ui), dos_(dos), s_(s) {}

  uint16_t ReadWord(uint16_t base, int reg);
  // False on a time-out.
  bool WriteWord(uint16_t base, int reg, uint16_t value);
  // Start-up: the chip (or the Micro Channel registers) into the image, repaired.
  void Read();
  // At exit and in the unattended run: true when the EEPROM was written and verified.
  // `checks` runs the hardware checks of the settings not given on the command line.
  bool Update(const std::function<bool()>& checks);
  bool Verify();

  // The register of the last time-out (for its message).
  int failed_register() const { return failed_; }
  // The last update was declined (N to the fax-interrupt-off question, a refused check)
  // rather than failed: nothing was written.
  bool declined() const { return declined_; }

 private:
  uint8_t Ctl();
  void SetCtl(uint8_t v);
  void Pause();
  void ShiftOut(uint32_t bits, int n);
  uint16_t ShiftIn();
  void CsLow();
  bool WaitReady();
  void ReadAll(EepromWords& out);

  Machine& m_;
  Ui& ui_;
  DosCalls& dos_;
  State& s_;
  uint16_t base_ = 0;
  int failed_ = -1;
  bool declined_ = false;
};

}  // namespace setup
