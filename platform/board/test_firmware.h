// A small stand-in firmware for the board's own tests (not the kernel): it hooks the vectors
// the way the kernel does, counts timer-0 ticks, answers a handful of host requests, takes
// block transfers into one buffer, posts messages, keeps an NV byte, can stop fatally, and
// echoes every byte the host writes to the serial port, showing CTS and DSR to the host.
//
// Its commands: 0Ah identification (22-byte reply "TESTFW.MDB"); 21h/22h transfer records
// for the buffer at kTestBuffer (granted at most 2048); 30h post an FFFEh message with the
// payload word; 31h NV write (payload: index, value); 33h fatal stop; 34h stays in the request
// for half a second with interrupts enabled (as a dialler does); 0Dh keeps the originate's dial
// strings. Any other: FFFFh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <functional>

#include "platform/board/board.h"
#include "platform/line/line.h"

namespace platform::board {

constexpr uint32_t kTestBuffer = 0x20000;
// Where firmwares in tests put their handlers.
constexpr FarPtr kTestThunks{kFirmwareBase >> 4, 0};

struct TestFirmware {
  std::vector<VirtualTime> ticks;  // times of the first ticks
  int transfers_done = 0;          // completion interrupts taken
  int nv_at_boot = -1;             // NV byte 5 as read through INT 20h at start
  int requests = 0;
  int ticks_in_request = 0;        // ticks taken while command 34h ran
  std::string originate;           // every 0Dh payload up to its NUL, each followed by '|'


  void Run(Board& b);
};

// Two boards joined by a direct line, and a clock context that ends the run.
struct TwoBoards {
  using Firmware = std::function<void(BoardMachine&)>;
  TwoBoards();
  // Runs `fa` on board a and `fb` (if any) on board b until `until`; each idles afterwards.
  void Run(VirtualTime until, Firmware fa, Firmware fb = nullptr);

  Scheduler sched;
  Context& clock;
  line::Exchange ex;
  Board a, b;
  Memory pc_mem;  // a PC memory for the block-transfer engine
};

// Helpers for the small firmwares that tests write.
uint16_t PumpPort(uint8_t reg);
// Idles for `d`, taking interrupts.
void WaitFor(BoardMachine& cpu, VirtualTime d);
// One 16-bit pump RAM write through 30h/32h/38h/3Ah.
void PumpRamWrite(BoardMachine& cpu, uint16_t addr, uint16_t v);
uint16_t PumpRamRead(BoardMachine& cpu, uint16_t addr);
// A tone (or a DTMF pair) from the pump's generator for `on`.
void PumpTone(BoardMachine& cpu, uint16_t f1, uint16_t f2, VirtualTime on);
// A caller: off hook, waits for dial tone, dials `number` by DTMF, waits for the answer tone
// to end, then sends a counting sequence 0, 1, 2 ... at V.29 9600 for ever.
void CallAndSendV29(BoardMachine& cpu, const std::string& number);

// An answerer: counts ring interrupts, answers after two ring bursts with an answer tone,
// listens at V.27ter for a second, then at V.29 9600 for ever, keeping what it saw.
struct V29Callee {
  struct Received {
    uint8_t value;
    VirtualTime at;
  };
  std::vector<VirtualTime> ring_irqs;
  VirtualTime answered_at = 0;
  int v27_bytes = -1;
  bool v27_carrier = true;
  std::vector<Received> rx;
  std::vector<std::pair<VirtualTime, bool>> carrier_changes;

  void Run(BoardMachine& cpu);
};

}  // namespace platform::board
