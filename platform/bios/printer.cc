/*
 * Emulates a parallel printer behind three ports: data, status and control. A byte written to the
 * data port is only latched; the end of a strobe on the control port moves it to the output buffer
 * and, if one is open, to a file. The printer state sets the status bits and decides whether the
 * byte is taken.
 */
#include "platform/bios/printer.h"

namespace platform {

namespace {
constexpr uint8_t kNotBusy = 0x80, kNoAck = 0x40, kPaperOut = 0x20, kSelected = 0x10,
                  kNoError = 0x08;
constexpr uint8_t kStrobe = 0x01, kNotInit = 0x04;
}  // namespace

Printer::Printer(Machine& m, uint16_t base) : m_(m), base_(base) {}

Printer::~Printer() {
  if (file_) std::fclose(file_);
}

void Printer::AttachPorts() {
  if (base_ == 0) return;
  m_.ports().Claim(base_, 3, [this](uint16_t p) { return Read(p); },
                   [this](uint16_t p, uint8_t v) { Write(p, v); });
}

// Appends to an existing file. The old file is closed first, so after a failed open bytes go only
// to the buffer.
bool Printer::SetFile(const std::string& path) {
  if (file_) std::fclose(file_);
  file_ = std::fopen(path.c_str(), "ab");
  return file_ != nullptr;
}

uint8_t Printer::Status() const {
  uint8_t low = 0x07;  // unused bits read high
  switch (state_) {
    case PrinterState::kReady: return kNotBusy | kNoAck | kSelected | kNoError | low;
    case PrinterState::kOutOfPaper: return kNotBusy | kNoAck | kPaperOut | kNoError | low;
    case PrinterState::kOffline: return kNotBusy | kNoAck | kNoError | low;
    case PrinterState::kError: return kNotBusy | kNoAck | kSelected | low;
    case PrinterState::kBusy: return kNoAck | kSelected | kNoError | low;
  }
  return low;
}

uint8_t Printer::Read(uint16_t port) {
  switch (port - base_) {
    case 0: return data_;
    case 1: return Status();
    default: return static_cast<uint8_t>(control_ | 0xE0);
  }
}

void Printer::Write(uint16_t port, uint8_t v) {
  if (port == base_) {
    data_ = v;
    return;
  }
  if (port != base_ + 2) return;
  // The byte is taken when the strobe bit falls: writing 0Dh, then 0Ch, prints it once.
  bool strobe_end = (control_ & kStrobe) && !(v & kStrobe);
  control_ = v;
  // Only a ready, initialised printer takes the byte.
  if (strobe_end && state_ == PrinterState::kReady && (v & kNotInit)) {
    output_.push_back(static_cast<char>(data_));
    if (file_) {
      std::fputc(data_, file_);
      std::fflush(file_);
    }
  }
}

}  // namespace platform
