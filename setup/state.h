// SETUP's program-wide state: the command line's keywords and values, the change flags, the
// directories, the EEPROM images, the hardware findings and the menu choices derived from
// the image. One object for the run; every SETUP module works on it.
// Built on setup/probe.h (the findings) and records/ (the configuration images).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "records/fax_config.h"
#include "records/manager_config.h"
#include "setup/probe.h"

namespace setup {

constexpr size_t kEepromWords = 64;
using EepromWords = std::array<uint16_t, kEepromWords>;

// The keywords, in the order arguments are compared with them. INSTALL is the launcher's:
// an unattended copy of every file from the diskettes and the configuration written.
enum Keyword : uint8_t {
  kTeamCredits, kMarigold, kPelican, kNoReboot, kOverride, kMono, kInstall, kDio, kPio, kPirq,
  kPcom, kPscan, kKeywords
};

struct Printer {
  std::string name, driver, option;  // at most 40, 8 and 4 characters
};
constexpr size_t kMaxPrinterLines = 116;

struct State {
  // --- the command line
  std::array<bool, kKeywords> flag{};
  std::array<std::string, kKeywords> value;  // DIO, PIO, PIRQ, PCOM, PSCAN
  bool parameters_given = false;              // unattended
  bool extended_lists = false;
  // Parsed values of the accepted ones.
  uint16_t dio = 0, pio = 0, pscan_base = 0;
  int pirq = -1;       // fax interrupt code 0-6, 7 off
  int pcom = -1;       // COM1-COM4 as 0-3, 4 off
  int pscan_dma = 0;   // 1 or 3; 0 off

  // --- start-up facts
  uint8_t video_mode = 3;
  uint8_t dos_major = 0, dos_minor = 0;
  uint16_t year = 0;
  uint8_t month = 0, day = 0;
  char diskette_drive = 'A';
  char boot_drive = 'C';     // where CONFIG.SYS and AUTOEXEC.BAT are edited
  bool modem_only = false;   // the copy took only the modem files
  std::string start_directory, source_directory;
  bool found_by_manager = false, found_at_default = false, in_start_directory = false;

  // --- change flags
  bool config_changed = false, config_written = false;
  bool eeprom_changed = false, eeprom_written = false;

  // --- the board
  Hardware hw;
  EepromWords eeprom{}, original{}, verified{};
  std::string identification;  // as shown after "Serial number:"

  // --- menu choices derived from the image
  int fax_io_choice = 0, fax_irq_choice = 0, modem_choice = 0, scanner_choice = 0;

  std::vector<Printer> printers;
  bool more_printers = false;

  // --- the configuration images: the pristine defaults, the edit copies and the committed
  records::FaxConfig fax_defaults, fax_edit, fax;
  records::ManagerConfig manager_defaults, manager_edit, manager;
  bool fax_read = false, manager_read = false;
  char temp_drive = 'C';  // IMGTOOL.CNF's temp line

  // --- display and scanner
  int display_choice = 4;  // the detected adapter as a "Display adapter" choice (VGA)
  bool scanner_question_asked = false, copy_scanner_driver = false;

  // The byte n of the EEPROM image (byte 2w is word w's low byte).
  uint8_t Byte(size_t n) const {
    uint16_t w = eeprom[(n / 2) & 63];
    return static_cast<uint8_t>((n & 1) ? w >> 8 : w);
  }
  void SetByte(size_t n, uint8_t v) {
    uint16_t& w = eeprom[(n / 2) & 63];
    w = (n & 1) ? static_cast<uint16_t>((w & 0x00FF) | (v << 8)) : static_cast<uint16_t>((w & 0xFF00) | v);
  }
  uint8_t model() const { return hw.board_model; }
};

}  // namespace setup
