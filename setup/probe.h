// SETUP's hardware probe: the processor class, Micro Channel identification, the speed
// test, the interrupt-line analysis with its test handlers and the line test, the serial
// ports, the mouse, expanded memory, the driver devices, the board search by its counting
// signature, the board memory test, the speaker and the short delay. It owns every direct
// port and vector access of SETUP but the EEPROM protocol (setup/eeprom.h).
// Calls platform/machine (ports, vectors, FLAGS round trip) and setup/dos.h.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "setup/dos.h"

namespace setup {

// The fax interrupt choices in the board's code order.
constexpr std::array<int, 7> kFaxIrqs = {2, 3, 4, 5, 7, 10, 11};
// The 16 bases in search order, and in the board's I/O code order.
constexpr std::array<uint16_t, 16> kSearchOrder = {0x350, 0x310, 0x3A0, 0x3E0, 0x340, 0x360,
                                                   0x3B0, 0x300, 0x200, 0x210, 0x240, 0x250,
                                                   0x2A0, 0x2B0, 0x2E0, 0x260};
constexpr std::array<uint16_t, 16> kIoCodeBases = {0x300, 0x310, 0x340, 0x350, 0x3A0, 0x3B0,
                                                   0x3E0, 0x360, 0x200, 0x210, 0x240, 0x250,
                                                   0x2A0, 0x2B0, 0x2E0, 0x260};
// The identification words and the model each gives.
struct Signature {
  uint16_t word;
  uint8_t model;
};
constexpr std::array<Signature, 11> kSignatures = {{{0x8887, 1}, {0x888F, 1}, {0x9897, 1},
                                                    {0x989F, 1}, {0x8886, 2}, {0x888E, 2},
                                                    {0x9896, 2}, {0x989E, 2}, {0x8885, 3},
                                                    {0x9895, 3}, {0x9995, 3}}};

// IRQ state values (one per fax interrupt choice).
constexpr uint16_t kIrqFree = 0xFFFF;
constexpr uint16_t kIrqUsedBase = 0xF000;     // + IRQ: another device by vector and mask
constexpr uint16_t kIrqSerialBase = 0xFC00;   // + IRQ: a UART answers (FC04h, FC03h)
constexpr uint16_t kIrqSpuriousBase = 0xFF00; // + IRQ: an interrupt came while no test ran
constexpr uint16_t kIrqPossibleBase = 0xFE00; // + IRQ: the line test saw no interrupt
constexpr uint16_t kIrqProbableBase = 0xFD00; // + IRQ: the line test found it driven
// IRQ 5, 10 and 11 on a machine that cannot use them hold the bare IRQ number.

// Device-use table: one IRQ per user; high byte FEh marks a possible conflict.
enum DeviceUse : uint8_t { kUseFax = 0, kUseModem = 1, kUseScanner = 2, kUseMouse = 3,
                           kUseOthers = 4, kDeviceUses = 10 };
// Port-use table: entries 0-7 the BIOS COM1-4 and LPT1-4 addresses, then these.
enum PortUse : uint8_t { kPortFax = 8, kPortModem = 9, kPortScanner = 10, kPortUses = 12 };

struct Hardware {
  bool micro_channel = false;
  int cpu_type = 386;          // 86, 286, 386
  uint8_t speed_warning = 0;   // 0 or FFh
  std::array<uint16_t, 7> irq_state{};
  std::array<uint16_t, kPortUses> port_use{};
  std::array<uint16_t, kDeviceUses> device_use{};
  int mouse_irq = 0;
  bool mouse_driver = false;
  bool ems = false, accel_driver = false;
  uint16_t machine_word = 0xFFFF;
  uint16_t system_board_id = 0xFFFF;
  std::array<uint16_t, 8> slot_ids{};
  uint16_t board_base = 0;
  uint8_t board_model = 0;
  uint16_t other_devices = 0;  // bit i: something answered at kSearchOrder[i] without a signature
  uint16_t board_memory_kb = 0;
  bool uart_3f8 = false, uart_2f8 = false;
};

class Probe {
 public:
  Probe(Machine& m, DosCalls& dos, platform::ThunkArea& thunks, Hardware& hw)
      : m_(m), dos_(dos), thunks_(thunks), hw_(hw) {}

  int CpuClass();
  void ReadMicroChannelIds();
  uint8_t SpeedTest();
  bool DeviceExists(std::string_view name);
  bool EmsPresent();
  uint16_t BoardMemoryFromDriver(std::string_view name);
  void MouseIrq();
  bool UartPresent(uint16_t base, uint32_t baud);
  // The serial-port probe: FC04h / FC03h for UARTs at 3F8h / 2F8h.
  void SerialPorts();
  // Vector and mask analysis, then the test handlers on the free lines.
  void AnalyseInterrupts();
  // Base of the first board found (0: none); sets board_base and board_model.
  uint16_t FindBoard(uint16_t only = 0xFFFF);
  uint16_t BoardMemoryTest(uint8_t eeprom_byte3);
  // 0 no conflict, 1 possible, -1 probable.
  int LineTest(int code);
  // The display adapter as a "Display adapter" choice: 4 VGA or MCGA, 3 EGA, 2 CGA, 0
  // Hercules or another monochrome card (docs/setup.md has the method).
  int DisplayAdapter();
  void Beep(int count, uint16_t divisor);
  void Delay();
  // The board's own modem port (by modem code): UART interrupts off, restored at exit.
  void SaveBoardUart(uint8_t modem_code);
  void RestoreBoardUart();
  // Every hooked vector back as it was.
  void Unhook();
  // The port-use table's BIOS entries (0-7) from the BIOS data area; the board's three are
  // the menu values' (Checks::DeriveMenuValues).
  void FillPortUse();

  bool hooked() const { return !hooked_.empty(); }

 private:
  void TestHandler(int index, Regs& r);

  Machine& m_;
  DosCalls& dos_;
  platform::ThunkArea& thunks_;
  Hardware& hw_;
  struct Hook {
    uint8_t vector;
    FarPtr old;
  };
  std::vector<Hook> hooked_;
  std::array<FarPtr, 7> old_{};
  // The test handlers' flags: touched only by them and the line test.
  bool testing_ = false;
  std::array<bool, 7> received_{};
  bool uart_saved_ = false;
  uint16_t uart_base_ = 0;
  uint8_t uart_lcr_ = 0, uart_ier_ = 0;
};

}  // namespace setup
