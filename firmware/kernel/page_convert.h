// The page conversion drivers: one fax page at a time between the host's form (216-byte rows
// in PCX run coding, in the page-data pool) and the line's form (T.4 lines in the line rings),
// while the page phase of a call runs. The coding, resolution and rate come from the second
// DCS octet in the kernel's page state; the row count is the pool's page row count.
// Calls the T.4 and PCX coders, the pool and line rings, the kernel's waits and the pump
// driver (to start the modulator).
#pragma once

#include <cstdint>

#include "firmware/kernel/kernel_data.h"

namespace firmware::kernel {

// Fewer page bytes than this waiting for the line while more may come: the host is behind,
// and the lines are stretched with fill so that the line does not go quiet.
constexpr uint16_t kUnderrunBytes = 682;
// A ring or the pool that neither takes nor gives anything for this long ends the page
// (the modulator or the host is gone).
constexpr uint16_t kLineStallTicks = 1000;

// The minimum line length in bits the send source sets whenever it hands out page data.
uint32_t UnderrunMinLineBits(Kernel& k);

// Host to line: rows from the pool's line cursor, lines into the transmit ring, ended with an
// RTC of 7 EOLs. A run past the row end, or data that ends inside a row, ends the page after
// the partial row; such a page (or one the ring or the host left unfinished) counts one in
// the call's error count. Clears the page stop flag first. Starts the modulator at the end
// when the ring never filled while the page phase waited for it.
void SendPageConvert(Kernel& k);

// Line to host: lines from the receive ring, rows into the pool at the line cursor, until the
// RTC or until the ring gives nothing for 50 ticks. A bad line repeats the row above (white
// for the first). Every eighth row the kernel's line-quality entry is called.
void ReceivePageConvert(Kernel& k);

}  // namespace firmware::kernel
