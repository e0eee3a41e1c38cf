// A parallel port with a virtual printer behind it (data, status and control registers at
// base, base+1, base+2). A byte is printed on the strobe pulse of the control register, so
// INT 17h and programs that drive the port directly both reach it. The printer keeps every
// byte it took (for tests) and can append them to a host file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/machine/machine.h"

namespace platform {

enum class PrinterState : uint8_t { kReady, kOutOfPaper, kOffline, kError, kBusy };

class Printer {
 public:
  Printer(Machine& m, uint16_t base);
  ~Printer();
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;
  void AttachPorts();

  uint16_t base() const { return base_; }
  const std::string& output() const { return output_; }
  void ClearOutput() { output_.clear(); }
  void SetState(PrinterState s) { state_ = s; }
  PrinterState state() const { return state_; }
  // Appends what is printed from now on to a host file; false when it cannot be opened.
  bool SetFile(const std::string& path);

  // Status register as the port reads it (bit 3 and bit 6 active low, as on the hardware).
  uint8_t Status() const;

 private:
  void Write(uint16_t port, uint8_t v);
  uint8_t Read(uint16_t port);

  Machine& m_;
  uint16_t base_;
  uint8_t data_ = 0, control_ = 0x0C;
  PrinterState state_ = PrinterState::kReady;
  std::string output_;
  std::FILE* file_ = nullptr;
};

}  // namespace platform
