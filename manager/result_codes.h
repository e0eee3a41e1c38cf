// The CAS result codes QSERVE itself produces. A negative code c reads as n = -c: the high
// byte of n is the class, the low byte the index (texts in QSERVE.ERR). FD00h - e is DOS
// error e of a file operation (DosErrorCode in manager/dos_files.h).
#pragma once

#include <cstdint>

namespace manager {

// Result codes QSERVE produces.
constexpr uint16_t kCasOk = 0;
constexpr uint16_t kCasNotDispatched = 0xFE00;
constexpr uint16_t kCasTargetExists = 0xFDF4;
constexpr uint16_t kCasVectorsTaken = 0xFDF5;
constexpr uint16_t kCasBadArgument = 0xFDF6;
constexpr uint16_t kCasBusy = 0xFDF7;
constexpr uint16_t kCasBadControlFile = 0xFDF8;
constexpr uint16_t kCasBadQueue = 0xFDF9;
constexpr uint16_t kCasBadGroupFile = 0xFDFB;
constexpr uint16_t kCasNotFound = 0xFDFC;
constexpr uint16_t kCasNoFindFirst = 0xFDFD;
constexpr uint16_t kCasNoCurrentEvent = 0xFDFE;
constexpr uint16_t kCasNothingToSend = 0xFD7A;
constexpr uint16_t kCasEmptyFile = 0xFD7D;
constexpr uint16_t kCasBadImage = 0xFD7E;
constexpr uint16_t kCasBadPhone = 0xFD7F;
constexpr uint16_t kCasBoard = 0xFD79;

}  // namespace manager
