// HISTORY.TXT: one line per finished event (and the error text on a second line when the
// status is negative), under the header line FAX shows. Dates are month/day/year always.
// Calls the DOS file layer and the message file (manager/messages.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace manager {

struct Qserve;

inline constexpr std::string_view kHistoryHeader =
    "Date     Time  Duration Event    Fi/Pg Status    Phone \r\n\r\n";

// The line of an event from its 383-byte control-file header (with CR LF).
std::string HistoryLine(std::span<const uint8_t> header);
// Appends the event's line (and its error line). 0 or FD00h - DOS error.
uint16_t HistoryWrite(Qserve& q, std::span<const uint8_t> header);
// At install: creates the file or writes the header into an empty one. 0 or FD00h - error.
uint16_t HistoryCreate(Qserve& q);

}  // namespace manager
