// The checks that guard SETUP's hardware settings and take a choice into the EEPROM image:
// the fax I/O address (which moves the board at once and finds it again), the fax interrupt
// (conflicts, the 8086 rules, the line test), the modem port and its interrupt, and the
// scanner port; and the menu choices derived from the image. In automatic mode (first-time
// setup, the unattended run) a check refuses silently where it would ask.
// Calls setup/probe.h, setup/ui.h and the State.
#pragma once

#include <cstdint>

#include "setup/probe.h"
#include "setup/state.h"

namespace setup {

// The EEPROM image's bytes with the modem port, the fax I/O code and interrupt, and the
// scanner; an interrupt code of 7 is off.
constexpr size_t kByteModem = 1, kByteFax = 2, kByteScanner = 3;
constexpr int kCodeOff = 7;

// "Fax interrupt" list order: IRQ 10, 11, 7, 5, 2, 3, 4, then "off" (code 7).
constexpr int kFaxIrqChoices = 8;
int FaxIrqCodeOfChoice(int choice);
int FaxIrqChoiceOfCode(int code);
// The modem IRQ of a modem code 0-7.
int ModemIrqOfCode(int code);
uint16_t ModemBaseOfCode(int code);
// Scanner list entries: base index 0-15 (200h + 20h x i) and DMA 1 or 3; the last is off.
int ScannerEntries(bool extended);
bool ScannerEntry(int choice, bool extended, int& base_index, int& dma);
int FaxIoChoices(bool extended);

// Fatal ends (the board lost) leave through SetupExit after their message.
class Checks {
 public:
  Checks(Machine& m, Ui& ui, Probe& probe, State& s) : m_(m), ui_(ui), probe_(probe), s_(s) {}

  bool CheckFaxIo(int choice, bool automatic);
  bool CheckFaxIrq(int choice, bool automatic);
  bool CheckModemPort(int choice, bool automatic);
  bool CheckModemIrq(int code, bool automatic);
  bool CheckScanner(int choice, bool automatic);
  // After the EEPROM is read: the board's own modem port (COM1, COM2) and fax interrupt are
  // no conflicts; COM2's UART interrupts are switched off until the exit.
  void ReleaseBoardLines();
  // The menu choices from the image, with its corrections; the port-use entries 8-10 and
  // the device-use lines refreshed.
  void DeriveMenuValues();

 private:
  bool Ask(bool automatic, const char* message, const Args& args = {});
  bool PortTaken(uint16_t base, int own) const;

  Machine& m_;
  Ui& ui_;
  Probe& probe_;
  State& s_;
};

}  // namespace setup
