// DOS error codes (the values INT 21h returns in AX with carry set, and 59h reports).
#pragma once

#include <cstdint>

namespace platform::dos {

enum DosError : uint16_t {
  kOk = 0,
  kErrInvalidFunction = 1,
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrTooManyOpenFiles = 4,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrMcbDestroyed = 7,
  kErrNoMemory = 8,
  kErrBadMemoryBlock = 9,
  kErrBadEnvironment = 10,
  kErrBadFormat = 11,
  kErrInvalidAccess = 12,
  kErrInvalidData = 13,
  kErrInvalidDrive = 15,
  kErrRemoveCurrentDir = 16,
  kErrNotSameDevice = 17,
  kErrNoMoreFiles = 18,
  kErrWriteProtect = 19,
  kErrUnknownUnit = 20,
  kErrNotReady = 21,
  kErrBadCommand = 22,
  kErrCrc = 23,
  kErrSeek = 25,
  kErrUnknownMedia = 26,
  kErrSectorNotFound = 27,
  kErrWriteFault = 29,
  kErrReadFault = 30,
  kErrGeneralFailure = 31,
  kErrSharingViolation = 32,
  kErrLockViolation = 33,
  kErrFileExists = 80,
  kErrFailOnInt24 = 83,
};

}  // namespace platform::dos
