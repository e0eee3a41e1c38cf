// FAX's CAS client: the only road to the resident fax manager. Each CAS function FAX uses is
// one wrapper that loads the registers, issues INT 2Fh with AH = the multiplex number and
// hands the answer back as a 16-bit result (0 success, negative the manager's code, F800h
// when no manager answers). Every far pointer handed over points into FAX's own memory in
// the simulated PC. An installed gate asks DOS for the INT 2Fh vector and the manager's
// install check until a check once succeeds.
// Calls only platform/machine (INT 21h 35h, INT 2Fh).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/machine/machine.h"

namespace fax {

constexpr int16_t kCasNoManager = static_cast<int16_t>(0xF800);
constexpr uint16_t kCasNoSuchBlock = 0xFDFC;
constexpr int kCasMaxListed = 999;
constexpr int kCasListCapacity = 1024;  // handles the list buffer must hold

// The manager's queues, as its event calls number them.
constexpr int kQueuePending = 0, kQueueReceived = 1, kQueueLog = 2;

class CasClient {
 public:
  // `path_buffer`: 128 bytes of FAX's memory for the path arguments.
  CasClient(platform::Machine& m, platform::FarPtr path_buffer) : m_(m), path_(path_buffer) {}

  void CasSetMultiplexId(uint16_t number) { multiplex_ = static_cast<uint8_t>(number); }
  uint8_t multiplex() const { return multiplex_; }
  int CasIsInstalled();
  bool installed() const { return installed_; }

  int16_t CasSubmitTask(std::string_view path);
  int16_t CasAbortCurrentEvent();
  int16_t CasFindFirstEvent(uint8_t queue, uint8_t direction);
  int16_t CasFindNextEvent(uint8_t queue);
  int16_t CasOpenEventFile(uint8_t kind, uint16_t handle, uint16_t file_number);
  int16_t CasDeleteEventFile(uint8_t queue, uint16_t handle, uint16_t file_number);
  int16_t CasDeleteAllEventFiles(uint8_t queue);
  // The event's date and time as a 32-bit DOS date (high word) and time (low word).
  int16_t CasGetEventDateTime(uint8_t queue, uint16_t handle, uint32_t& when);
  int16_t CasSetTaskDate(uint16_t handle, uint16_t year, uint8_t month, uint8_t day);
  int16_t CasSetTaskTime(uint16_t handle, uint8_t hour, uint8_t minute, uint8_t second);
  // `buffer` must span 256 bytes.
  int16_t CasGetExternalDataBlock(platform::FarPtr buffer);
  int16_t CasGetSetAutoreceive(uint8_t mode, uint8_t rings);
  // 511 bytes.
  int16_t CasGetCurrentEventStatus(platform::FarPtr buffer);
  int16_t CasGetQueueStatus(uint8_t selector, uint16_t& a, uint16_t& b, uint16_t& c);
  // 128 bytes.
  int16_t CasGetHardwareStatus(platform::FarPtr buffer);
  int16_t CasRunDiagnostics(uint8_t mode);
  int16_t CasMoveReceivedFile(uint16_t handle, uint16_t file_number, std::string_view path);
  int16_t CasSetCoverPageStatus(uint16_t handle, uint8_t status);
  // `buffer` holds kCasListCapacity handles; the count never exceeds 999. Any negative answer
  // but "no such block" is an error: it is returned and the count is what was listed before.
  int16_t CasListEventHandles(uint8_t selector, uint16_t filter, platform::FarPtr buffer,
                              int& count);

  // Test observation: INT 2Fh calls issued.
  uint32_t calls_issued = 0;

 private:
  bool Gate();
  platform::Regs Call(uint8_t function, platform::Regs r);
  platform::Regs CallWithPath(uint8_t function, std::string_view path, platform::Regs r);

  platform::Machine& m_;
  platform::FarPtr path_;
  uint8_t multiplex_ = 0xCB;
  bool installed_ = false;
};

}  // namespace fax
