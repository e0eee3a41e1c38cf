// A PC's fax/modem board, as the launcher puts it in. The board sits in the PC from power-on
// (unless the configuration has none): a board on the PC's scheduler, on its port bus at the
// base its EEPROM gives, joined to a line under `number` of an exchange (this process's own,
// or the one shared with other telverine processes through `exchange_socket`), and, with
// `modem_pty`, its serial port bridged to a pseudo-terminal. Its NV store (the EEPROM's words
// and the monitor's bytes) is the file `store_path`. CONFIG.SYS's
// "DEVICE=C:\FAX\TELVERIN.SYS [args]" (the file must exist, as DOS needs) binds the driver to
// it: the DOS devices "$TELVDRV"/"$PELICAN" with `args`, and the firmware image looked for
// beside TELVERIN.SYS; while none is set or found the board has none loaded and the driver
// answers "not ready".
// Calls Pc, platform/board (board, driver, pty bridge) and platform/line (exchange, link).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/board/board.h"
#include "platform/board/pty_bridge.h"
#include "platform/pc/pc.h"
#include "platform/line/line.h"
#include "platform/line/link.h"

namespace platform {

struct BoardSetupConfig {
  std::string number = "5551001";  // the board's line in the number plan
  std::string modem_pty;           // the pty link path; empty: no bridge
  std::string exchange_socket;     // empty: an exchange of this process alone
  // Octets arriving on the board's line that get one bit flipped, per million (seeded).
  uint32_t line_octet_errors = 0;
  bool present = true;             // false: a PC without the board
  int model = 3;                   // 1, 2 or 3: the identification word
  uint16_t signature = 0;          // a test control: another identification word (0: the model's)
  uint16_t memory_kb = 640;        // 128, 256 or 640
  uint16_t reported_kb = 0;        // a test control: what the driver's memory query answers
  std::string store_path;          // the NV store file; empty: kept in memory
  // A new board whose store is not there yet has its EEPROM erased (all FFFFh: I/O 260h, the
  // fax interrupt and the modem off), as SETUP finds one before its first run.
  bool erased = false;
  // A warm boot: the configuration registers as the board held them (not from the EEPROM).
  std::optional<std::array<uint8_t, 4>> registers;
};

class BoardSetup {
 public:
  explicit BoardSetup(BoardSetupConfig config) : config_(std::move(config)) {}
  BoardSetup(const BoardSetup&) = delete;
  BoardSetup& operator=(const BoardSetup&) = delete;

  // The firmware: the image file the driver looks for and the entry that runs it.
  void SetFirmware(std::string image_name, board::FirmwareEntry entry);
  // Puts the board in `pc` and registers TELVERIN.SYS with it. Destroy this object before
  // `pc`: the board lives on the PC's scheduler.
  void Register(Pc& pc);

  board::Board* board() const { return board_.get(); }
  line::Exchange& exchange() { return exchange_; }
  board::PtyBridge* bridge() const { return bridge_.get(); }
  // Whether this process serves the exchange's socket (and so made its file).
  bool serves_exchange() const { return link_ && link_->serving(); }
  // What the board could not set up that was asked for (the exchange refused its number, the
  // pty could not be linked), one line each; the launcher does not start the PC then.
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  void PowerOn(Pc& pc);
  bool Init(Pc& pc, std::string_view args);

  BoardSetupConfig config_;
  std::string image_name_;
  board::FirmwareEntry firmware_;
  line::Exchange exchange_;
  std::unique_ptr<board::Board> board_;
  std::unique_ptr<line::Link> link_;
  std::unique_ptr<board::PtyBridge> bridge_;
  bool driver_ = false;
  std::vector<std::string> errors_;
};

}  // namespace platform
