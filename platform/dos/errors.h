// DOS error codes (the values INT 21h returns in AX with carry set, and 59h reports).
// A media error's INT 24h code c corresponds to the error kErrWriteProtect + c.
#pragma once

#include <cstdint>

namespace platform::dos {

// Plain constants, not an enum, so that they mix with the uint16_t results without casts.
constexpr uint16_t kOk = 0;
constexpr uint16_t kErrInvalidFunction = 1;
constexpr uint16_t kErrFileNotFound = 2;
constexpr uint16_t kErrPathNotFound = 3;
constexpr uint16_t kErrTooManyOpenFiles = 4;
constexpr uint16_t kErrAccessDenied = 5;
constexpr uint16_t kErrInvalidHandle = 6;
constexpr uint16_t kErrMcbDestroyed = 7;
constexpr uint16_t kErrNoMemory = 8;
constexpr uint16_t kErrBadMemoryBlock = 9;
constexpr uint16_t kErrBadEnvironment = 10;
constexpr uint16_t kErrBadFormat = 11;
constexpr uint16_t kErrInvalidAccess = 12;
constexpr uint16_t kErrInvalidData = 13;
constexpr uint16_t kErrInvalidDrive = 15;
constexpr uint16_t kErrRemoveCurrentDir = 16;
constexpr uint16_t kErrNotSameDevice = 17;
constexpr uint16_t kErrNoMoreFiles = 18;
constexpr uint16_t kErrWriteProtect = 19;
constexpr uint16_t kErrUnknownUnit = 20;
constexpr uint16_t kErrNotReady = 21;
constexpr uint16_t kErrBadCommand = 22;
constexpr uint16_t kErrCrc = 23;
constexpr uint16_t kErrBadLength = 24;
constexpr uint16_t kErrSeek = 25;
constexpr uint16_t kErrUnknownMedia = 26;
constexpr uint16_t kErrSectorNotFound = 27;
constexpr uint16_t kErrOutOfPaper = 28;
constexpr uint16_t kErrWriteFault = 29;
constexpr uint16_t kErrReadFault = 30;
constexpr uint16_t kErrGeneralFailure = 31;
constexpr uint16_t kErrSharingViolation = 32;
constexpr uint16_t kErrLockViolation = 33;
constexpr uint16_t kErrInvalidDiskChange = 34;
constexpr uint16_t kErrDiskFull = 39;  // "insufficient disk space"
constexpr uint16_t kErrFileExists = 80;
constexpr uint16_t kErrFailOnInt24 = 83;
constexpr uint16_t kErrInvalidParameter = 87;

}  // namespace platform::dos
