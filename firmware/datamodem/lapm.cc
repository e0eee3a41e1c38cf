#include "firmware/datamodem/lapm.h"

#include <algorithm>

namespace firmware::datamodem {
namespace {

// Control octets as built and classified.
constexpr uint8_t kRR = 0x01, kRNR = 0x05, kREJ = 0x09, kSREJ = 0x0D, kSABME = 0x6F, kDISC = 0x43,
                  kUA = 0x63, kDM = 0x0F, kFRMR = 0x87, kXID = 0xAF, kTEST = 0xE3, kUI = 0x03;
constexpr uint8_t kPF = 0x10;
// Break signal and acknowledgement octets of a UI frame.
constexpr uint8_t kBreakSignal = 0x40, kBreakAck = 0x60, kBreakBit = 0x80;

// The state table as (state, event, action, next state); every other cell has no action and
// keeps the state. A SABME with P=1 in any established state answers UA and goes back to
// information transfer, so the peer that reset the link is not left talking to a
// disconnected side.
struct Transition {
  uint8_t state, event, action, next;
};
// Reading a row: {4, 34, 41, 5} means that a T401 expiry in state 4 polls the peer through action
// 41 and moves to state 5. There {5, 19, 46, 4}, an RR response with F=1, ends the checkpoint and
// returns to state 4. If a state and event pair were listed twice, the later row would win.
constexpr Transition kTransitions[] = {
    {0, 0, 2, 0},
    {0, 4, 5, 2},
    {0, 5, 3, 0},
    {0, 6, 4, 0},
    {0, 7, 64, 0},
    {0, 8, 64, 0},
    {0, 37, 2, 0},
    {0, 38, 2, 0},
    {0, 39, 0, 2},
    {0, 40, 0, 1},
    {1, 1, 9, 4},
    {1, 2, 8, 4},
    {1, 3, 10, 0},
    {1, 5, 3, 0},
    {1, 6, 4, 0},
    {1, 8, 64, 1},
    {1, 10, 3, 1},
    {1, 12, 3, 1},
    {1, 14, 3, 1},
    {1, 16, 3, 1},
    {1, 41, 12, 0},
    {1, 42, 6, 1},
    {1, 43, 7, 1},
    {1, 44, 11, 1},
    {2, 1, 18, 2},
    {2, 2, 19, 2},
    {2, 3, 10, 0},
    {2, 5, 3, 0},
    {2, 6, 4, 0},
    {2, 7, 17, 4},
    {2, 8, 64, 2},
    {2, 34, 14, 2},
    {2, 36, 15, 0},
    {2, 39, 5, 2},
    {2, 41, 16, 3},
    {2, 42, 6, 2},
    {2, 43, 7, 2},
    {2, 44, 13, 2},
    {3, 1, 21, 0},
    {3, 2, 20, 0},
    {3, 3, 22, 0},
    {3, 5, 18, 3},
    {3, 6, 19, 3},
    {3, 7, 22, 0},
    {3, 8, 64, 3},
    {3, 34, 22, 0},
    {3, 36, 23, 0},
    {3, 43, 20, 3},
    {4, 1, 9, 4},
    {4, 2, 24, 0},
    {4, 3, 64, 4},
    {4, 4, 22, 0},
    {4, 5, 25, 3},
    {4, 6, 26, 3},
    {4, 7, 64, 4},
    {4, 8, 64, 4},
    {4, 9, 22, 0},
    {4, 10, 30, 4},
    {4, 11, 31, 4},
    {4, 12, 32, 4},
    {4, 13, 38, 4},
    {4, 14, 36, 7},
    {4, 15, 37, 7},
    {4, 16, 33, 4},
    {4, 17, 34, 4},
    {4, 18, 35, 4},
    {4, 19, 64, 4},
    {4, 20, 38, 4},
    {4, 21, 64, 4},
    {4, 22, 37, 7},
    {4, 23, 64, 4},
    {4, 24, 34, 4},
    {4, 25, 35, 4},
    {4, 28, 42, 4},
    {4, 30, 39, 4},
    {4, 31, 40, 4},
    {4, 33, 27, 3},
    {4, 34, 41, 5},
    {4, 35, 28, 5},
    {4, 36, 23, 0},
    {4, 37, 0, 6},
    {4, 41, 16, 3},
    {4, 42, 29, 12},
    {4, 43, 7, 4},
    {4, 45, 1, 4},
    {4, 46, 1, 4},
    {5, 1, 9, 4},
    {5, 2, 24, 0},
    {5, 3, 22, 0},
    {5, 4, 22, 0},
    {5, 5, 25, 3},
    {5, 6, 26, 3},
    {5, 7, 64, 5},
    {5, 8, 64, 5},
    {5, 9, 22, 0},
    {5, 10, 30, 5},
    {5, 11, 31, 5},
    {5, 12, 43, 5},
    {5, 13, 44, 5},
    {5, 14, 47, 10},
    {5, 15, 48, 10},
    {5, 16, 43, 5},
    {5, 17, 44, 5},
    {5, 18, 45, 5},
    {5, 19, 46, 4},
    {5, 20, 44, 5},
    {5, 21, 49, 7},
    {5, 22, 48, 10},
    {5, 23, 46, 4},
    {5, 24, 44, 5},
    {5, 25, 45, 5},
    {5, 28, 42, 5},
    {5, 30, 39, 5},
    {5, 31, 40, 5},
    {5, 33, 27, 3},
    {5, 34, 50, 5},
    {5, 36, 23, 0},
    {5, 37, 0, 9},
    {5, 41, 16, 3},
    {5, 42, 63, 5},
    {5, 43, 7, 5},
    {5, 45, 1, 5},
    {5, 46, 1, 5},
    {6, 0, 51, 6},
    {6, 1, 9, 4},
    {6, 2, 24, 0},
    {6, 3, 64, 6},
    {6, 4, 22, 0},
    {6, 5, 25, 3},
    {6, 6, 26, 3},
    {6, 7, 64, 6},
    {6, 8, 64, 6},
    {6, 9, 22, 0},
    {6, 10, 52, 6},
    {6, 11, 53, 6},
    {6, 12, 32, 6},
    {6, 13, 38, 6},
    {6, 14, 36, 8},
    {6, 15, 37, 8},
    {6, 16, 33, 6},
    {6, 17, 34, 6},
    {6, 18, 35, 6},
    {6, 19, 64, 6},
    {6, 20, 38, 6},
    {6, 21, 64, 6},
    {6, 22, 37, 8},
    {6, 23, 64, 6},
    {6, 24, 34, 6},
    {6, 25, 35, 6},
    {6, 28, 42, 6},
    {6, 30, 54, 6},
    {6, 31, 54, 6},
    {6, 33, 27, 3},
    {6, 34, 55, 9},
    {6, 35, 28, 6},
    {6, 36, 23, 0},
    {6, 38, 0, 4},
    {6, 41, 16, 3},
    {6, 42, 63, 6},
    {6, 43, 7, 6},
    {6, 45, 1, 6},
    {6, 46, 1, 6},
    {7, 1, 9, 4},
    {7, 2, 24, 0},
    {7, 3, 64, 7},
    {7, 4, 22, 0},
    {7, 5, 25, 3},
    {7, 6, 26, 3},
    {7, 9, 22, 0},
    {7, 10, 30, 7},
    {7, 11, 31, 7},
    {7, 12, 32, 4},
    {7, 13, 38, 4},
    {7, 14, 57, 7},
    {7, 15, 58, 7},
    {7, 16, 33, 4},
    {7, 17, 34, 4},
    {7, 18, 45, 7},
    {7, 19, 64, 7},
    {7, 20, 38, 4},
    {7, 21, 64, 7},
    {7, 22, 58, 7},
    {7, 23, 64, 7},
    {7, 24, 34, 4},
    {7, 25, 45, 7},
    {7, 28, 42, 7},
    {7, 30, 39, 7},
    {7, 31, 40, 7},
    {7, 33, 27, 3},
    {7, 34, 41, 10},
    {7, 35, 28, 7},
    {7, 36, 23, 0},
    {7, 37, 0, 8},
    {7, 41, 16, 3},
    {7, 42, 63, 7},
    {7, 43, 7, 7},
    {7, 45, 1, 7},
    {7, 46, 1, 7},
    {8, 0, 51, 8},
    {8, 1, 9, 4},
    {8, 2, 24, 0},
    {8, 3, 64, 8},
    {8, 4, 22, 0},
    {8, 5, 25, 3},
    {8, 6, 26, 3},
    {8, 7, 64, 8},
    {8, 8, 64, 8},
    {8, 9, 22, 0},
    {8, 10, 52, 8},
    {8, 11, 53, 8},
    {8, 12, 32, 6},
    {8, 13, 38, 6},
    {8, 14, 57, 8},
    {8, 15, 58, 8},
    {8, 16, 33, 6},
    {8, 17, 34, 6},
    {8, 18, 45, 8},
    {8, 19, 64, 8},
    {8, 20, 38, 6},
    {8, 21, 64, 8},
    {8, 22, 58, 8},
    {8, 23, 64, 8},
    {8, 24, 34, 6},
    {8, 25, 45, 8},
    {8, 28, 42, 8},
    {8, 30, 60, 8},
    {8, 31, 60, 8},
    {8, 33, 27, 3},
    {8, 34, 55, 11},
    {8, 35, 28, 8},
    {8, 36, 23, 0},
    {8, 38, 0, 7},
    {8, 41, 16, 3},
    {8, 42, 63, 8},
    {8, 43, 7, 8},
    {8, 45, 1, 8},
    {8, 46, 1, 8},
    {9, 0, 51, 9},
    {9, 1, 9, 4},
    {9, 2, 24, 0},
    {9, 3, 64, 9},
    {9, 4, 22, 0},
    {9, 5, 25, 3},
    {9, 6, 26, 3},
    {9, 7, 64, 9},
    {9, 8, 64, 9},
    {9, 9, 22, 0},
    {9, 10, 52, 9},
    {9, 11, 53, 9},
    {9, 12, 43, 9},
    {9, 13, 44, 9},
    {9, 14, 47, 11},
    {9, 15, 48, 11},
    {9, 16, 43, 9},
    {9, 17, 44, 9},
    {9, 18, 45, 9},
    {9, 19, 46, 6},
    {9, 21, 49, 8},
    {9, 22, 48, 11},
    {9, 23, 46, 6},
    {9, 24, 44, 9},
    {9, 25, 45, 9},
    {9, 28, 42, 9},
    {9, 30, 54, 9},
    {9, 31, 54, 9},
    {9, 33, 27, 3},
    {9, 34, 55, 9},
    {9, 36, 23, 0},
    {9, 38, 0, 5},
    {9, 41, 16, 3},
    {9, 42, 63, 9},
    {9, 43, 7, 9},
    {9, 45, 1, 9},
    {9, 46, 1, 9},
    {10, 1, 9, 4},
    {10, 2, 24, 0},
    {10, 3, 64, 10},
    {10, 4, 22, 0},
    {10, 5, 25, 3},
    {10, 6, 26, 3},
    {10, 7, 64, 10},
    {10, 8, 64, 10},
    {10, 9, 22, 0},
    {10, 10, 30, 10},
    {10, 11, 31, 10},
    {10, 12, 43, 5},
    {10, 13, 44, 5},
    {10, 14, 47, 10},
    {10, 15, 48, 10},
    {10, 16, 43, 5},
    {10, 17, 44, 5},
    {10, 18, 45, 10},
    {10, 19, 46, 4},
    {10, 20, 44, 5},
    {10, 21, 49, 7},
    {10, 22, 48, 10},
    {10, 23, 46, 4},
    {10, 24, 44, 5},
    {10, 25, 45, 10},
    {10, 28, 42, 10},
    {10, 30, 39, 10},
    {10, 31, 40, 10},
    {10, 33, 27, 3},
    {10, 34, 50, 10},
    {10, 36, 23, 0},
    {10, 37, 0, 11},
    {10, 38, 0, 5},
    {10, 41, 16, 3},
    {10, 42, 63, 10},
    {10, 43, 7, 10},
    {10, 45, 1, 10},
    {10, 46, 1, 10},
    {11, 0, 51, 11},
    {11, 1, 9, 4},
    {11, 2, 24, 0},
    {11, 3, 64, 11},
    {11, 4, 22, 0},
    {11, 5, 25, 3},
    {11, 6, 26, 3},
    {11, 7, 64, 11},
    {11, 8, 64, 11},
    {11, 9, 22, 0},
    {11, 10, 52, 11},
    {11, 11, 53, 11},
    {11, 12, 43, 9},
    {11, 13, 44, 9},
    {11, 14, 47, 11},
    {11, 15, 48, 11},
    {11, 16, 43, 9},
    {11, 17, 44, 9},
    {11, 18, 45, 11},
    {11, 19, 46, 6},
    {11, 20, 44, 9},
    {11, 21, 49, 8},
    {11, 22, 48, 11},
    {11, 23, 46, 6},
    {11, 24, 44, 9},
    {11, 25, 45, 11},
    {11, 28, 42, 11},
    {11, 30, 60, 11},
    {11, 31, 60, 11},
    {11, 33, 27, 3},
    {11, 34, 55, 11},
    {11, 36, 23, 0},
    {11, 38, 0, 10},
    {11, 41, 16, 3},
    {11, 42, 63, 11},
    {11, 43, 7, 11},
    {11, 45, 1, 11},
    {11, 46, 1, 11},
    {12, 1, 9, 4},
    {12, 2, 24, 0},
    {12, 3, 64, 12},
    {12, 4, 22, 0},
    {12, 5, 25, 3},
    {12, 6, 26, 3},
    {12, 7, 64, 12},
    {12, 8, 64, 12},
    {12, 9, 22, 0},
    {12, 10, 30, 12},
    {12, 11, 31, 12},
    {12, 12, 59, 12},
    {12, 13, 38, 12},
    {12, 14, 59, 12},
    {12, 16, 33, 12},
    {12, 17, 34, 12},
    {12, 18, 35, 12},
    {12, 19, 61, 13},
    {12, 20, 38, 12},
    {12, 21, 61, 13},
    {12, 22, 48, 12},
    {12, 23, 62, 13},
    {12, 24, 34, 12},
    {12, 25, 35, 12},
    {12, 28, 42, 12},
    {12, 30, 54, 12},
    {12, 31, 54, 12},
    {12, 33, 27, 3},
    {12, 34, 55, 12},
    {12, 36, 23, 0},
    {12, 41, 16, 3},
    {12, 43, 7, 12},
    {12, 45, 1, 12},
    {12, 46, 1, 12},
    {13, 1, 9, 4},
    {13, 2, 24, 0},
    {13, 3, 64, 13},
    {13, 4, 22, 0},
    {13, 5, 25, 3},
    {13, 6, 26, 3},
    {13, 7, 64, 13},
    {13, 8, 64, 13},
    {13, 9, 22, 0},
    {13, 10, 30, 13},
    {13, 11, 31, 13},
    {13, 12, 59, 13},
    {13, 13, 38, 13},
    {13, 14, 59, 13},
    {13, 16, 33, 13},
    {13, 17, 34, 13},
    {13, 18, 35, 13},
    {13, 19, 46, 4},
    {13, 20, 38, 13},
    {13, 21, 49, 7},
    {13, 22, 48, 13},
    {13, 23, 46, 4},
    {13, 24, 34, 13},
    {13, 25, 35, 13},
    {13, 28, 42, 13},
    {13, 30, 54, 13},
    {13, 31, 54, 13},
    {13, 33, 27, 3},
    {13, 34, 55, 13},
    {13, 36, 23, 0},
    {13, 41, 16, 3},
    {13, 43, 7, 13},
    {13, 44, 56, 13},
    {13, 45, 1, 13},
    {13, 46, 1, 13},
};

struct Cell {
  uint8_t action, next;
};
struct Table {
  Cell cells[kLapmStates][kLapmEvents];
};
constexpr Table MakeTable() {
  Table t{};
  // Each cell first gets "no action, stay here". Value initialisation alone would leave next at 0,
  // and an event without a row would then drop the link into state 0.
  for (uint8_t s = 0; s < kLapmStates; ++s)
    for (uint8_t e = 0; e < kLapmEvents; ++e) t.cells[s][e] = {0, s};
  // This runs at compile time, so a row whose state or event lies outside the table stops the
  // build rather than writing past the array.
  for (const Transition& r : kTransitions) t.cells[r.state][r.event] = {r.action, r.next};
  return t;
}
constexpr Table kTable = MakeTable();

// Frame classification: the first row that matches gives the event.
struct Class {
  // mask and value test the control octet, command the direction, and mask2 and value2 the third
  // octet. A zero mask2 with a zero value2 accepts any third octet.
  uint8_t mask, value;
  bool command;
  uint8_t mask2, value2, event;
};
// P/F is part of the match: control 0x7F is SABME with the P bit and gives event 1, while 0x6F
// gives event 2. SREJ has rows for P/F = 0 alone, so one with the bit set matches nothing and ends
// up as an undefined control field.
constexpr Class kClasses[] = {
    {0x01, 0x00, true, 0x01, 0x01, 10},  {0x01, 0x00, true, 0x01, 0x00, 11},
    {0xFF, 0x01, true, 0x01, 0x01, 12},  {0xFF, 0x01, true, 0x01, 0x00, 13},
    {0xFF, 0x01, false, 0x01, 0x01, 19}, {0xFF, 0x01, false, 0x01, 0x00, 20},
    {0xFF, 0x05, true, 0x01, 0x01, 14},  {0xFF, 0x05, true, 0x01, 0x00, 15},
    {0xFF, 0x05, false, 0x01, 0x01, 21}, {0xFF, 0x05, false, 0x01, 0x00, 22},
    {0xFF, 0x09, true, 0x01, 0x01, 16},  {0xFF, 0x09, true, 0x01, 0x00, 17},
    {0xFF, 0x09, false, 0x01, 0x01, 23}, {0xFF, 0x09, false, 0x01, 0x00, 24},
    {0xFF, 0x0D, true, 0x01, 0x00, 18},  {0xFF, 0x0D, false, 0x01, 0x00, 25},
    {0xFF, 0x7F, true, 0x00, 0x00, 1},   {0xFF, 0x6F, true, 0x00, 0x00, 2},
    {0xFF, 0x1F, false, 0x00, 0x00, 3},  {0xFF, 0x0F, false, 0x00, 0x00, 4},
    {0xFF, 0x53, true, 0x00, 0x00, 5},   {0xFF, 0x43, true, 0x00, 0x00, 6},
    {0xFF, 0x73, false, 0x00, 0x00, 7},  {0xFF, 0x63, false, 0x00, 0x00, 8},
    {0xFF, 0x97, false, 0x00, 0x00, 9},  {0xFF, 0x87, false, 0x00, 0x00, 9},
    {0xFF, 0xAF, true, 0x00, 0x00, 43},  {0xFF, 0xAF, false, 0x00, 0x00, 44},
    {0xFF, 0x13, true, 0x00, 0x00, 26},  {0xFF, 0x03, true, 0x00, 0x00, 27},
    {0xFF, 0x13, false, 0x00, 0x00, 28}, {0xFF, 0x03, false, 0x00, 0x00, 28},
    {0xFF, 0xE3, true, 0x00, 0x00, 45},  {0xFF, 0xE3, false, 0x00, 0x00, 46},
};

// Event 0 is not idle filler: the busy states 6, 8, 9 and 11 have a row for it that checks the
// free buffers again, and state 0 uses it to set the idle status.
constexpr uint8_t kEvNone = 0, kEvDiscP0 = 6, kEvIP1 = 10, kEvIP0 = 11, kEvIOutOfSequence = 30,
                  kEvISrej = 31, kEvBadNr = 33, kEvT401 = 34, kEvT403 = 35, kEvRetries = 36,
                  kEvBusy = 37, kEvNotBusy = 38, kEvStart = 39, kEvRespond = 40,
                  kEvDisconnect = 41, kEvRenegotiate = 42, kEvXidResponse = 44;

// Takes an int so that a negative difference wraps correctly: Seq(2 - 126) is -124 & 127 = 4, the
// distance from 126 forward to 2.
uint8_t Seq(int v) { return static_cast<uint8_t>(v & 127); }
// x lies from a to b, modulo 128.
bool InRange(uint8_t a, uint8_t x, uint8_t b) { return Seq(x - a) <= Seq(b - a); }

// U frames have both low bits set, so testing the low bit alone would take them for S frames.
bool IsS(uint8_t ctrl) { return (ctrl & 0x03) == 0x01; }
bool IsI(uint8_t ctrl) { return (ctrl & 0x01) == 0; }

// --- timers by speed class (fast ones in 100 ms ticks, slow ones in seconds)
uint16_t StartDelay(uint8_t c) { return c <= 1 ? 56 : c == 2 ? 20 : c == 3 ? 6 : c <= 6 ? 4 : 2; }
// Compared with a counter that LapmTick advances once a second, so these limits are seconds,
// unlike the T401 and start limits, which are 100 ms ticks.
uint16_t T403Limit(uint8_t c) { return c <= 1 ? 56 : c == 2 ? 20 : c == 3 ? 6 : c <= 7 ? 4 : c <= 9 ? 3 : 2; }
// Classes 5 to 9 add the measured round trip, cut down to whole ticks; the others use fixed
// values. Class 5 with 250 ms gives 250 / 100 = 2, plus 7, so 9 ticks or 0.9 s.
uint16_t T401Transfer(uint8_t c, uint16_t rtd) {
  const uint16_t r = static_cast<uint16_t>(rtd / 100);
  return c <= 1 ? 84 : c == 2 ? 30 : c == 3 ? 17 : c == 4 ? 9 : c <= 6 ? r + 7 : c == 7 ? r + 5 : c <= 9 ? r + 4 : 3;
}
// Shorter than the transfer limit for the same class: class 5 with 250 ms gives 2 + 4 = 6 ticks
// here against 9 there.
uint16_t T401Disconnect(uint8_t c, uint16_t rtd) {
  const uint16_t r = static_cast<uint16_t>(rtd / 100);
  return c <= 1 ? 14 : c <= 4 ? 5 : c == 5 ? r + 4 : c <= 7 ? r + 3 : c <= 9 ? r + 2 : 1;
}

// Starting a running timer restarts it from zero. The limit is a separate field, so the overloads
// below can change it before or after the start and the next expiry check uses the new value.
void T401Start(LapmLink& l) { l.timers.t401 = 0; }
void T401Stop(LapmLink& l) { l.timers.t401 = kTimerStopped; }
void T403Start(LapmLink& l) { l.timers.t403 = 0; }
void T403Stop(LapmLink& l) { l.timers.t403 = kTimerStopped; }
bool T401Running(const LapmLink& l) { return l.timers.t401 != kTimerStopped; }
void T401Transfer(LapmLink& l) { l.timers.t401_limit = T401Transfer(l.set.speed_class, l.set.rtd_ms); }
void T401Disconnect(LapmLink& l) { l.timers.t401_limit = T401Disconnect(l.set.speed_class, l.set.rtd_ms); }
// The inactivity timer counts time without user data: I frames, breaks and TEST restart it,
// the idle polls do not, or it would never run out.
void InactivityRestart(LapmLink& l) { l.timers.inactivity = l.set.inactivity ? 0 : kTimerStopped; }

// --- pools
template <size_t N>
bool Owns(std::array<LapmFrame, N>& pool, const LapmFrame* f) {
  return f >= pool.data() && f < pool.data() + N;
}

// Finds the home pool by address. The link's own XID, TEST and break frames belong to no pool and
// are left alone, which lets them travel through the same control queue as pool frames. Nothing
// here detects a second release, so a pool frame must have one owner at a time.
void Release(LapmLink& l, LapmFrame* f) {
  if (!f) return;
  if (Owns(l.rx_pool, f)) l.rx_free.Push(f);
  else if (Owns(l.tx_pool, f)) l.tx_free.Push(f);
  else if (Owns(l.ctl_pool, f)) l.ctl_free.Push(f);
}

// Queues are simply cleared, not released item by item, because the free lists are rebuilt from
// the arrays. Releasing as well would put frames on a free list twice.
void PoolsReset(LapmLink& l) {
  l.rx_free.Clear();
  l.tx_free.Clear();
  l.ctl_free.Clear();
  for (auto& f : l.rx_pool) l.rx_free.Push(&f);
  for (auto& f : l.tx_pool) l.tx_free.Push(&f);
  for (auto& f : l.ctl_pool) l.ctl_free.Push(&f);
  l.received.Clear();
  l.delivery.Clear();
  l.held_frames.Clear();
  l.control.Clear();
  l.parked = nullptr;
  l.building = nullptr;
  l.brk_in_build = false;
  l.tx_ring.fill(nullptr);
  // The ring runs tx_oldest (first unacknowledged), tx_next (next to leave), tx_sent (one past the
  // newest frame ever sent) and tx_write (where the next completed frame goes). A go-back moves
  // tx_next behind tx_sent.
  l.tx_write = l.tx_next = l.tx_sent = l.tx_oldest = 0;
  l.srej_list.Clear();
  l.carry_length = 0;
  l.events.Clear();
  l.has_current = false;
  l.delivering_at = 0;
}

// The mask works because kLapmRing has to be a power of two. Equal indices count as 0, so a
// completely full ring would look empty; StartFrame keeps one slot free for that reason.
uint8_t RingCount(uint8_t from, uint8_t to) { return static_cast<uint8_t>((to - from) & (kLapmRing - 1)); }

// --- control frames
LapmFrame* NewControl(LapmLink& l) {
  // Callers treat null as "frame not sent" and carry on, so timers and flags around the call are
  // still set.
  if (l.ctl_free.Empty()) return nullptr;
  LapmFrame* f = l.ctl_free.Take(static_cast<uint8_t>(l.ctl_free.count - 1));
  f->errors = 0;
  return f;
}

void QueueFrame(LapmLink& l, LapmFrame* f, bool at_head = false) {
  if (at_head) l.control.Insert(0, f);
  else l.control.Push(f);
}

void Supervisory(LapmLink& l, uint8_t ctrl, bool command, bool pf, bool at_head = false) {
  LapmFrame* f = NewControl(l);
  if (!f) return;
  f->data[0] = command ? l.cmd_addr : l.rsp_addr;
  f->data[1] = ctrl;
  f->data[2] = pf ? 1 : 0;  // N(R) goes in when the framer takes it
  f->length = 3;
  QueueFrame(l, f, at_head);
}

// Builds the two-octet form, with P/F inside the control octet: SABME with P=1 is 0x6F | 0x10 =
// 0x7F.
void Unnumbered(LapmLink& l, uint8_t ctrl, bool command, bool pf) {
  LapmFrame* f = NewControl(l);
  if (!f) return;
  f->data[0] = command ? l.cmd_addr : l.rsp_addr;
  f->data[1] = static_cast<uint8_t>(ctrl | (pf ? kPF : 0));
  f->length = 2;
  QueueFrame(l, f);
}

// A command offers our own settings, while a response states the agreed ones, so ParseXid has to
// run before a response is built. One shared frame is rebuilt in place, and xid_out tells
// ResendSpecial to queue it again after a timeout.
void SendXid(LapmLink& l, bool command, bool pf) {
  LapmFrame& f = l.xid_frame;
  f.data[0] = command ? l.cmd_addr : l.rsp_addr;
  f.data[1] = static_cast<uint8_t>(kXID | (pf ? kPF : 0));
  const bool vbis = command || l.vbis_answer;
  f.length = static_cast<uint16_t>(2 + XidBuild(f.data.data() + 2, command ? l.local : l.negotiated, vbis,
                                                l.responder));
  QueueFrame(l, &f);
}

// --- the current event
void SetEvent(LapmLink& l, uint8_t e) { l.current.code = e; }

// The queued event owns the frame until LapmPoll has dispatched it. With the queue full, the event
// is lost and the frame goes back to its pool at once, so a caller must not touch the frame after
// this call.
bool RaiseEvent(LapmLink& l, uint8_t code, LapmFrame* f = nullptr) {
  if (l.events.Full()) {
    Release(l, f);
    return false;
  }
  l.events.Push({code, f});
  return true;
}

void CountRetry(LapmLink& l) {
  ++l.retry;
  // The test is for equality at the moment of counting, and n400 = 0 means no limit. With n400 = 3
  // the third unanswered expiry changes the current event to 36; in state 4, action 41 still
  // finishes, the state becomes 5, and Dispatch then runs event 36 there and ends in state 0.
  if (l.set.n400 && l.retry == l.set.n400) SetEvent(l, kEvRetries);
}

void ProtocolError(LapmLink& l) { ++l.counters.protocol_errors; }

// Free receive buffers decide local busy; the answer is raised as event 37 or 38.
bool EvaluateBusy(LapmLink& l) {
  const uint8_t free = l.rx_free.count;
  // The two thresholds give hysteresis: the link turns busy with 2 free buffers or fewer and
  // recovers at 4 or more. With exactly 3 free it keeps its present condition, which avoids
  // flipping between RR and RNR.
  const bool busy = l.local_busy ? free < 4 : free < 3;
  l.local_busy = busy;
  // Replaces the code of the event being handled, so Dispatch makes another round in the new
  // state. That is how states 4 and 6, 5 and 9, or 7 and 8 are exchanged as buffers run out or
  // come back.
  SetEvent(l, busy ? kEvBusy : kEvNotBusy);
  return busy;
}

void RrOrRnr(LapmLink& l, bool command, bool pf) {
  Supervisory(l, EvaluateBusy(l) ? kRNR : kRR, command, pf);
}

// Sent and not yet acknowledged, whether or not a go-back has them waiting to go again.
uint8_t Outstanding(const LapmLink& l) { return RingCount(l.tx_oldest, l.tx_sent); }
bool Waiting(const LapmLink& l) { return l.tx_next != l.tx_write; }
// After a go-back with tx_oldest = 2 and tx_sent = 6, tx_next restarts at 2 and 0 < 4 means
// resending. When it reaches 6, 4 < 4 fails and the next frame counts as new.
bool Resending(const LapmLink& l) { return RingCount(l.tx_oldest, l.tx_next) < Outstanding(l); }
// Whether the framer may take an I frame from the ring now (a resend, or a new one within k).
bool IFrameMaySend(const LapmLink& l) {
  // k = 0 stops resends as well as new frames, and actions use it to silence the sender. Resends
  // skip the window test because those frames are already counted as outstanding.
  return l.k && Waiting(l) && (Resending(l) || Outstanding(l) < l.k);
}

void AckIdle(LapmLink& l) {
  // While a break, poll, TEST, XID or DISC awaits its answer, or the peer is busy, T401 is timing
  // that and must not be touched. Actions that clear one of these flags therefore do it before
  // calling here.
  if (l.brk_out || l.checkpoint || l.test_out || l.xid_out || l.peer_busy || l.disc_sent) return;
  if (!Outstanding(l)) {
    T401Stop(l);
    T403Start(l);
    l.retry = 0;
  } else {
    T401Start(l);
    T403Stop(l);
  }
}

// Frames up to N(R) are acknowledged.
void Acknowledge(LapmLink& l, uint8_t nr) {
  // Distance modulo 128: with V(A) = 126 and N(R) = 1, three frames (126, 127 and 0) are
  // acknowledged.
  uint8_t n = Seq(nr - l.va);
  // V(S) moves on when a frame is started, not when it is sent, so N(R) can pass the range check
  // and still lie beyond what has left. The cap keeps unsent frames in the ring.
  n = std::min(n, Outstanding(l));
  // Acknowledged frames still waiting to go again after a go-back stay where they are.
  if (n > RingCount(l.tx_oldest, l.tx_next)) l.tx_next = static_cast<uint8_t>((l.tx_oldest + n) % kLapmRing);
  // V(A) and tx_oldest move together; other code turns a sequence number into a ring slot by its
  // distance from V(A).
  for (; n; --n) {
    Release(l, l.tx_ring[l.tx_oldest]);
    l.tx_ring[l.tx_oldest] = nullptr;
    l.tx_oldest = static_cast<uint8_t>((l.tx_oldest + 1) % kLapmRing);
    l.va = Seq(l.va + 1);
  }
  // Selective resends of acknowledged frames are moot.
  for (uint8_t i = 0; i < l.srej_list.count;) {
    // A slot behind tx_oldest wraps to a large distance and so falls outside the outstanding
    // range. Take closes the gap, so i advances only when nothing was removed.
    if (RingCount(l.tx_oldest, l.srej_list.items[i]) >= Outstanding(l)) l.srej_list.Take(i);
    else ++i;
  }
  AckIdle(l);
  l.retry = 0;
}

// tx_sent stays put, which is what marks the frames now ahead of tx_next as resends. Pending
// selective resends are dropped because the go-back covers them too.
void GoBack(LapmLink& l) {
  l.tx_next = l.tx_oldest;
  l.srej_list.Clear();
}

// Queues one unanswered frame per call, XID before TEST before break. The result tells the caller
// whether it still has to send a poll or SABME of its own.
bool ResendSpecial(LapmLink& l) {
  if (l.xid_out) {
    QueueFrame(l, &l.xid_frame);
    return true;
  }
  if (l.test_out) {
    QueueFrame(l, &l.test_frame);
    return true;
  }
  if (l.brk_out) {
    QueueFrame(l, &l.brk_frame);
    return true;
  }
  return false;
}

// --- reset of the link data (destructive break, link reset)
void ResetLinkData(LapmLink& l) {
  while (!l.delivery.Empty()) Release(l, l.delivery.Take());
  while (!l.held_frames.Empty()) Release(l, l.held_frames.Take());
  // Running up to tx_write, not tx_sent, also frees completed frames that were never sent.
  for (; l.tx_oldest != l.tx_write; l.tx_oldest = static_cast<uint8_t>((l.tx_oldest + 1) % kLapmRing)) {
    Release(l, l.tx_ring[l.tx_oldest]);
    l.tx_ring[l.tx_oldest] = nullptr;
  }
  l.tx_write = l.tx_next = l.tx_sent = l.tx_oldest = 0;
  // The frame being filled enters the ring when it is completed, so the loop above cannot have
  // freed it.
  Release(l, l.building);
  l.building = nullptr;
  while (!l.control.Empty()) Release(l, l.control.Take());
  Release(l, l.parked);
  l.parked = nullptr;
  l.srej_list.Clear();
  l.carry_length = 0;
  l.delivering_at = 0;
  // All sequence variables restart at 0 along with the emptied ring. Resetting one without the
  // others would break the match between sequence numbers and slots.
  l.vs = l.vr = l.va = l.deliver_ns = l.held_expect = 0;
  l.k = l.negotiated.k_tx;
  l.reject_out = l.srej_out = l.dropped_while_busy = false;
  InactivityRestart(l);
  // Octets in the middle of coding were just discarded, so the compressor and decompressor state
  // cannot carry on and starts afresh.
  VbisInit(l.vbis, l.negotiated.p0, l.negotiated.p1, l.negotiated.p2);
}

// Empties the control queue as part of the reset, so a caller that answers the peer has to queue
// that answer afterwards. Callers stop T401 and set its transfer limit first.
void ConnectedInit(LapmLink& l) {
  ResetLinkData(l);
  l.status = kLapmConnected;
  l.checkpoint = false;
  l.disc_sent = false;
  l.peer_busy = false;
  T403Start(l);
}

void ParseXid(LapmLink& l, const LapmFrame* f) {
  if (!f || f->length < 2) return;
  const XidParse r = XidRead(f->data.data() + 2, static_cast<uint16_t>(f->length - 2), l.local,
                             l.negotiated, l.responder);
  if (r.result == XidResult::kNotXid) return;
  if (r.result == XidResult::kVbisRefused) {
    // Refused compression is turned into a received DISC with P=0: Dispatch next runs event 6,
    // which in state 4 answers UA and goes to state 3. Callers check for this code so that they do
    // not continue the handshake.
    SetEvent(l, kEvDiscP0);
    return;
  }
  l.vbis_answer = r.vbis_group;
  // Reloading the window also lifts the k = 0 set when our XID command went out.
  l.k = l.negotiated.k_tx;
  VbisInit(l.vbis, l.negotiated.p0, l.negotiated.p1, l.negotiated.p2);
}

// --- filling I frames from the DTE
bool Encoding(const LapmLink& l) { return l.negotiated.p0 & kVbisEncode; }
bool Decoding(const LapmLink& l) { return l.negotiated.p0 & kVbisDecode; }
uint16_t InfoLength(const LapmFrame* f) { return static_cast<uint16_t>(f->length - 3); }

// What does not fit the frame goes to the carry buffer and opens the next frame. With a limit of
// 128 and 126 octets filled, four encoded octets split into two here and two carried.
void Append(LapmLink& l, const uint8_t* octets, uint16_t n) {
  LapmFrame* f = l.building;
  for (uint16_t i = 0; i < n; ++i) {
    if (InfoLength(f) < l.negotiated.n401_tx) f->data[f->length++] = octets[i];
    else if (l.carry_length < l.carry.size()) l.carry[l.carry_length++] = octets[i];
  }
}

// Ownership passes to the ring, and the frame is freed later by Acknowledge or ResetLinkData, not
// by being sent.
void CompleteFrame(LapmLink& l) {
  LapmFrame* f = l.building;
  f->complete = true;
  l.tx_ring[l.tx_write] = f;
  l.tx_write = static_cast<uint8_t>((l.tx_write + 1) % kLapmRing);
  l.building = nullptr;
}

bool StartFrame(LapmLink& l) {
  // Counts up to tx_write, so frames still waiting to be sent use up the ring as well as
  // unacknowledged ones.
  if (l.tx_free.Empty() || RingCount(l.tx_oldest, l.tx_write) >= kLapmRing - 1) return false;
  LapmFrame* f = l.tx_free.Take(static_cast<uint8_t>(l.tx_free.count - 1));
  f->errors = 0;
  f->complete = false;
  f->data[0] = l.cmd_addr;
  f->data[1] = static_cast<uint8_t>(l.vs << 1);
  f->data[2] = 0;
  f->length = 3;
  l.vs = Seq(l.vs + 1);
  l.building = f;
  const uint8_t carried = l.carry_length;
  // Cleared before Append, which may spill into the carry buffer again and has to start from its
  // beginning.
  l.carry_length = 0;
  Append(l, l.carry.data(), carried);
  return true;
}

void QueueBreak(LapmLink& l) {
  l.brk_waiting = false;
  // A nonzero brk_out means that a break awaits its acknowledgement. It blocks a second break,
  // keeps AckIdle off the timers and makes ResendSpecial repeat the frame on timeout.
  l.brk_out = l.brk_pending_kind ? l.brk_pending_kind : l.set.break_kind;
  QueueFrame(l, &l.brk_frame);
  if (!T401Running(l)) {
    T401Start(l);
    T403Stop(l);
  }
  InactivityRestart(l);
}

void Fill(LapmLink& l) {
  if (l.brk_out == kBreakDestructive || l.brk_out == kBreakExpedited) return;
  LapmPort& p = *l.port;
  for (;;) {
    if (!l.building) {
      if (l.brk_waiting && !l.brk_bytes_left) break;  // nothing more before the break
      if (!p.DteRxCount() && !l.carry_length) break;
      if (!StartFrame(l)) break;
    }
    LapmFrame* f = l.building;
    bool done = false;
    // brk_bytes_left was taken from the DTE count when the break was requested, so reading stops
    // exactly at the break even if more octets have arrived since.
    while (!done && p.DteRxCount() && (!l.brk_waiting || l.brk_bytes_left)) {
      const uint8_t b = p.DteRxGet();
      if (l.brk_waiting) --l.brk_bytes_left;
      if (Encoding(l)) {
        std::array<uint8_t, kVbisMaxEncodeOctets> o;
        OctetSink s{o.data(), o.size()};
        VbisEncode(l.vbis, b, s);
        Append(l, o.data(), s.length);
        // One input octet can encode to several, so a compressed frame closes 4 octets early: at a
        // limit of 128 it is done from 124. With no other frame waiting it closes at 31 already,
        // rather than holding data back to fill up.
        done = InfoLength(f) + 4 >= l.negotiated.n401_tx || (InfoLength(f) >= 31 && !Waiting(l));
      } else {
        Append(l, &b, 1);
        done = InfoLength(f) >= l.negotiated.n401_tx;
      }
    }
    const bool at_break = l.brk_waiting && !l.brk_bytes_left;
    const bool dte_empty = !p.DteRxCount() || at_break;
    // The encoder may hold a string it is still matching. Flushing when the input runs dry gets
    // those last octets onto the line instead of leaving them until more data arrives.
    if (!done && dte_empty && Encoding(l)) {
      std::array<uint8_t, kVbisMaxEncodeOctets> o;
      OctetSink s{o.data(), o.size()};
      VbisFlush(l.vbis, s);
      Append(l, o.data(), s.length);
    }
    // A lone frame goes at once when nothing else waits to be sent.
    if (InfoLength(f) && (done || !Waiting(l) || at_break || (Encoding(l) && dte_empty))) {
      CompleteFrame(l);
      continue;
    }
    // Without compression, a partly filled frame stays in l.building while earlier frames wait,
    // and later calls add to it.
    break;
  }
  if (l.brk_waiting && !l.brk_bytes_left && !l.building && l.vs == l.va && !Waiting(l)) QueueBreak(l);
}

// The I frame the framer may send next: selective resends first, then new ones within k.
LapmFrame* NextIFrame(LapmLink& l) {
  LapmFrame* f = nullptr;
  // Queued control frames go before data, and k = 0 holds back selective resends too.
  if (!l.control.Empty() || l.k == 0) return nullptr;
  if (!l.srej_list.Empty()) {
    f = l.tx_ring[l.srej_list.Take()];
    ++l.counters.i_resent;
  } else if (IFrameMaySend(l)) {
    // Has to be read before tx_next moves. For a new frame tx_sent follows tx_next, while for a
    // resend it must stay at the newest frame sent.
    const bool again = Resending(l);
    f = l.tx_ring[l.tx_next];
    l.tx_next = static_cast<uint8_t>((l.tx_next + 1) % kLapmRing);
    if (again) {
      ++l.counters.i_resent;
    } else {
      l.tx_sent = l.tx_next;
      ++l.counters.i_sent;
    }
  }
  if (f) {
    // N(R) is refreshed at each sending, so a resend acknowledges what has arrived since the first
    // try. N(S) in the second octet does not change.
    f->data[2] = static_cast<uint8_t>((l.vr << 1) | (f->data[2] & 1));
    if (!T401Running(l)) {
      T401Start(l);
      T403Stop(l);
    }
    InactivityRestart(l);
  }
  return f;
}

// An S frame takes N(R) = V(R) as it leaves, except a selective reject, which names the
// frame it asks for.
void StampNr(LapmLink& l, LapmFrame* f) {
  // With V(R) = 5 and P/F set, the octet becomes 5 << 1 | 1 = 0x0B. Stamping this late lets a
  // queued RR acknowledge frames that came in after it was built.
  if (IsS(f->data[1]) && f->data[1] != kSREJ) f->data[2] = static_cast<uint8_t>((l.vr << 1) | (f->data[2] & 1));
}

void Hand(LapmLink& l, LapmFrame* f) {
  StampNr(l, f);
  l.port->FramerSend(*f);
  Release(l, f);
  // With T401 stopped, the idle timer counts from the last control frame sent; while T401 runs,
  // T403 stays off.
  if (!T401Running(l) && l.status == kLapmConnected) T403Start(l);
}

// Control frames go first; while a destructive or expedited break of ours is outstanding
// only UI frames leave.
void SendControl(LapmLink& l) {
  while (!l.control.Empty()) {
    uint8_t i = 0;
    if (l.brk_out == kBreakDestructive || l.brk_out == kBreakExpedited) {
      // Looks past other frames to the first UI frame, with or without P/F. The frames passed over
      // keep their order and wait for the break to be acknowledged.
      while (i < l.control.count && l.control.items[i]->data[1] != kUI &&
             (l.control.items[i]->data[1] & ~kPF) != kUI) ++i;
      if (i == l.control.count) return;
    }
    if (l.port->FramerIdle()) {
      Hand(l, l.control.Take(i));
      l.control_handed = true;
    } else {
      // A busy framer gets at most one frame parked for LapmTxFrameNext to collect; the others
      // stay in the queue.
      if (!l.parked) l.parked = l.control.Take(i);
      return;
    }
  }
}

// --- actions
void Frmr(LapmLink& l, const LapmFrame* bad) {
  LapmFrame* f = NewControl(l);
  if (!f) return;
  f->data[0] = l.rsp_addr;
  f->data[1] = kFRMR;
  const uint8_t ctrl = bad ? bad->data[1] : 0;
  f->data[2] = ctrl;
  f->data[3] = bad && bad->length > 2 && (IsI(ctrl) || IsS(ctrl)) ? bad->data[2] : 0;
  // Gives V(S), or while selective resends are waiting, the N(S) of the first of them.
  f->data[4] = static_cast<uint8_t>((l.srej_list.Empty() ? l.vs : (l.tx_ring[l.srej_list.items[0]]->data[1] >> 1)) << 1);
  // Bit 0x10 is set when the rejected frame was a response, that is, did not carry the address on
  // which we receive commands. With V(R) = 3 the octet is 0x06 for a command and 0x16 for a
  // response.
  f->data[5] = static_cast<uint8_t>((l.vr << 1) | (bad && bad->data[0] != l.rsp_addr ? 0x10 : 0));
  f->data[6] = bad ? bad->errors : 0;
  f->length = 7;
  QueueFrame(l, f);
}

void DiscCommand(LapmLink& l) {
  Unnumbered(l, kDISC, true, true);
  l.retry = 0;
  T403Stop(l);
  T401Start(l);
  T401Disconnect(l);
  // From here on AckIdle leaves T401 alone, so acknowledgements that still come in cannot stop the
  // disconnect timer.
  l.disc_sent = true;
}

// A TEST response to ours gives the result; a TEST command is echoed unchanged (its address
// is already our response address) when TEST was agreed.
void Test(LapmLink& l) {
  LapmFrame* f = l.current.frame;
  if (!f) return;
  const bool command = f->data[0] == l.rsp_addr;
  if (!command) {
    if (!l.test_out) return;
    l.test_out = false;
    // Equal lengths are checked first, so the comparison stays within both frames. It starts at
    // octet 2, past address and control.
    const bool same = f->length == l.test_frame.length &&
                      std::equal(f->data.begin() + 2, f->data.begin() + f->length, l.test_frame.data.begin() + 2);
    l.test_result = same ? kTestEqual : kTestDifferent;
    AckIdle(l);
  } else if (l.negotiated.test) {
    QueueFrame(l, f);
    // The received buffer itself is sent back. Marking it as kept stops LapmPoll from releasing
    // it, and it returns to the receive pool after sending.
    l.keep = f;
    InactivityRestart(l);
  }
}

// Runs before l.state changes, so an action still sees the old state. SetEvent alters the code
// alone, which keeps f valid after a call that replaces the event.
void RunAction(LapmLink& l, uint8_t a) {
  LapmFrame* f = l.current.frame;
  switch (a) {
    case 0: break;
    case 1: Test(l); break;
    case 2: l.status = kLapmIdle; break;
    case 3: l.reason = kLapmReasonRemote; Unnumbered(l, kDM, false, true); break;
    case 4: l.reason = kLapmReasonRemote; l.status = kLapmIdle; Unnumbered(l, kDM, false, false); break;
    case 5: l.status = kLapmEstablishing; [[fallthrough]];
    case 6:
      l.k = 0;
      l.xid_out = true;
      SendXid(l, true, false);
      T401Start(l);
      l.retry = 0;
      break;
    // Parses first because the response reports the negotiated values. After a compression refusal
    // no XID goes out, as the DISC event takes over.
    case 7: ParseXid(l, f); if (l.current.code != kEvDiscP0) SendXid(l, false, false); break;
    case 8: case 9:
      T401Stop(l);
      T401Transfer(l);
      l.retry = 0;
      // Must come before the UA is queued: the reset empties the control queue and would throw the
      // answer away.
      ConnectedInit(l);
      Unnumbered(l, kUA, false, a == 9);
      break;
    case 10:
      l.reason = kLapmReasonRemote;
      l.status = kLapmIdle;
      T401Stop(l);
      T403Stop(l);
      break;
    case 11: l.xid_out = false; ParseXid(l, f); break;
    case 12:
      l.status = kLapmDisconnecting;
      Unnumbered(l, kDM, false, true);
      if (!l.xid_out) T401Stop(l);
      T403Stop(l);
      break;
    case 13:
      l.xid_out = false;
      ParseXid(l, f);
      if (l.current.code == kEvDiscP0) break;
      // The XID exchange is over, so the connection itself is requested; the peer's UA then brings
      // action 17 and state 4.
      Unnumbered(l, kSABME, true, true);
      l.retry = 0;
      T401Start(l);
      break;
    case 14:
      T401Start(l);
      CountRetry(l);
      if (!ResendSpecial(l)) Unnumbered(l, kSABME, true, true);
      break;
    // Leaving event 36 makes Dispatch run event 0 in state 0, whose action sets the idle status.
    // Action 23 ends the same way.
    case 15: l.reason = kLapmReasonRetries; SetEvent(l, kEvNone); break;
    case 16: DiscCommand(l); break;
    case 17: T401Stop(l); T401Transfer(l); ConnectedInit(l); break;
    case 18: Unnumbered(l, kUA, false, true); break;
    case 19: Unnumbered(l, kUA, false, false); break;
    case 20: case 21:
      l.reason = kLapmReasonSabmeDisconnecting;
      Unnumbered(l, kDM, false, a == 21);
      T401Stop(l);
      T403Stop(l);
      break;
    case 22: T401Stop(l); T403Stop(l); break;
    case 23: l.reason = kLapmReasonRetries; T401Stop(l); T403Stop(l); SetEvent(l, kEvNone); break;
    case 24: Unnumbered(l, kDM, false, false); break;
    case 25: case 26:
      l.reason = kLapmReasonRemote;
      SetEvent(l, kEvNone);
      Unnumbered(l, kUA, false, a == 25);
      // T401 is not waiting for an answer here. State 3 goes on answering repeated DISC frames
      // with UA, and the expiry then moves it to state 0.
      T401Start(l);
      T401Disconnect(l);
      l.disc_sent = true;
      break;
    // The FRMR is queued before the DISC, so the peer learns the cause before the link closes.
    case 27: Frmr(l, f); DiscCommand(l); break;
    case 28:
      RrOrRnr(l, true, true);
      l.retry = 0;
      T403Stop(l);
      T401Start(l);
      T401Transfer(l);
      // Marks a poll whose F=1 answer is awaited; until then AckIdle keeps T401 running.
      l.checkpoint = true;
      break;
    // First step of a renegotiation: RNR with P=1 pauses the peer in state 12, its RR with F=1
    // brings action 61 and our XID, the XID response brings action 56 with a new poll, and the F=1
    // answer to that returns to state 4.
    case 29: Supervisory(l, kRNR, true, true); l.local_busy = true; break;
    // A frame with P=1 needs an F=1 answer, so the RR or RNR is queued whether or not data could
    // carry the acknowledgement.
    case 30: l.k = l.negotiated.k_tx; RrOrRnr(l, false, true); Fill(l); break;
    case 31: {
      Fill(l);
      const bool busy = EvaluateBusy(l);
      if (busy) Supervisory(l, kRNR, false, false);
      else if (l.srej_list.Empty() && !IFrameMaySend(l)) Supervisory(l, kRR, false, false);
      break;
    }
    case 32: l.k = l.negotiated.k_tx; l.peer_busy = false; RrOrRnr(l, false, true); Fill(l); break;
    case 33: l.k = l.negotiated.k_tx; GoBack(l); RrOrRnr(l, false, true); l.peer_busy = false; Fill(l); break;
    case 34: l.k = l.negotiated.k_tx; GoBack(l); l.peer_busy = false; Fill(l); break;
    case 35: case 45: {
      const uint8_t nr = f ? static_cast<uint8_t>(f->data[2] >> 1) : l.va;
      const uint8_t at = Seq(nr - l.va);
      // The slot is found by distance: V(A) = 10 at slot 4 and N(R) = 12 select slot 6. A number
      // that has not been sent yet is ignored.
      if (at < Outstanding(l)) l.srej_list.Push(static_cast<uint8_t>((l.tx_oldest + at) % kLapmRing));
      if (a == 35) {
        T401Stop(l);
        T403Start(l);
      }
      Fill(l);
      break;
    }
    case 36: case 37:
      // The peer is busy: sending stops and T401 runs, so that its expiry asks again whether the
      // peer can receive.
      l.k = 0;
      if (a == 36) RrOrRnr(l, false, true);
      l.peer_busy = true;
      l.retry = 0;
      T401Start(l);
      T401Transfer(l);
      T403Stop(l);
      break;
    case 38: l.k = l.negotiated.k_tx; l.peer_busy = false; Fill(l); break;
    case 39:
      // One REJ per gap: further frames out of order get a plain RR or RNR until Classify sees the
      // expected frame and clears reject_out.
      if (l.reject_out) RrOrRnr(l, false, false);
      else {
        l.reject_out = true;
        Supervisory(l, kREJ, false, false);
      }
      break;
    case 40: {
      if (f) {
        l.held_frames.Push(f);
        // The list of held frames now owns the buffer, so LapmPoll must not release it after
        // dispatch.
        l.keep = f;
      }
      if (!l.srej_out && f) {
        const uint8_t ns = static_cast<uint8_t>(f->data[1] >> 1);
        uint8_t at = 0;
        // Asks for each number from V(R) up to the frame that arrived, except those already held:
        // V(R) = 5 and N(S) = 8 with nothing else held request 5, 6 and 7.
        for (uint8_t n = l.vr; n != ns; n = Seq(n + 1)) {
          bool held = false;
          for (uint8_t i = 0; i < l.held_frames.count; ++i) held |= (l.held_frames.items[i]->data[1] >> 1) == n;
          if (held) continue;
          LapmFrame* s = NewControl(l);
          if (!s) break;
          s->data[0] = l.rsp_addr;
          s->data[1] = kSREJ;
          s->data[2] = static_cast<uint8_t>(n << 1);  // the missing frame, kept when sent
          s->length = 3;
          // Goes ahead of the frames already queued, with the position counting up so that the
          // requests leave in ascending order.
          l.control.Insert(at++, s);
        }
        // No further batch is requested until MoveHeld finds the held list empty.
        l.srej_out = true;
      }
      break;
    }
    case 41: case 55: {
      const bool resent = ResendSpecial(l);
      // Only an expiry with something unanswered counts as a retry. Polling a busy peer with
      // nothing outstanding can therefore go on without reaching n400.
      if (resent || Outstanding(l)) CountRetry(l);
      Supervisory(l, a == 41 ? kRR : kRNR, true, true);
      l.k = 0;
      l.checkpoint = true;
      T401Start(l);
      T401Transfer(l);
      T403Stop(l);
      break;
    }
    case 42:
      if (l.brk_out == kBreakDestructive) ResetLinkData(l);
      l.brk_out = 0;
      // The next break uses the other bit value, by which the peer tells a new break from a
      // repeat. brk_out is cleared before AckIdle, which would otherwise return at once.
      l.brk_tx_bit ^= kBreakBit;
      AckIdle(l);
      l.retry = 0;
      break;
    case 43: RrOrRnr(l, false, true); l.peer_busy = false; Fill(l); break;
    case 44: l.peer_busy = false; Fill(l); break;
    case 46:
      l.checkpoint = false;
      l.peer_busy = false;
      l.k = l.negotiated.k_tx;
      // Classify has already acknowledged up to the N(R) in the answer, so whatever is still
      // outstanding did not arrive and goes again from there.
      GoBack(l);
      AckIdle(l);
      T401Transfer(l);
      Fill(l);
      break;
    case 47: l.k = 0; l.peer_busy = true; l.retry = 0; RrOrRnr(l, false, true); break;
    case 48: l.peer_busy = true; l.k = 0; l.retry = 0; break;
    case 49:
      l.peer_busy = true;
      l.checkpoint = false;
      l.k = 0;
      T401Start(l);
      T401Transfer(l);
      T403Stop(l);
      GoBack(l);
      l.retry = 0;
      break;
    // The poll itself went unanswered: it is repeated and counted, and the link remains in its
    // checkpoint state.
    case 50:
      if (!ResendSpecial(l)) RrOrRnr(l, true, true);
      CountRetry(l);
      T401Start(l);
      T401Transfer(l);
      T403Stop(l);
      break;
    case 51: case 52: case 53: {
      if (a == 53) Fill(l);
      if (a == 52) l.k = l.negotiated.k_tx;
      const bool busy = EvaluateBusy(l);
      const bool command = a == 51;
      const bool pf = a == 52;
      if (busy) {
        // Action 51 comes from the event 0 that LapmPoll makes up on idle passes while busy. An
        // RNR each time would fill the line, so it stays silent until the buffers recover.
        if (a != 51) Supervisory(l, kRNR, false, pf);
      } else if (l.dropped_while_busy) {
        l.dropped_while_busy = false;
        if (!l.reject_out) {
          l.reject_out = true;
          Supervisory(l, kREJ, command, pf);
        } else if (a != 51) {
          Supervisory(l, kRR, command, pf);
        }
      } else {
        Supervisory(l, kRR, command, pf);
      }
      if (a == 52) Fill(l);
      break;
    }
    case 54:
      Fill(l);
      if (l.srej_list.Empty() && !IFrameMaySend(l)) Supervisory(l, kRNR, false, false);
      break;
    case 56:
      l.xid_out = false;
      ParseXid(l, f);
      if (l.current.code == kEvDiscP0) break;
      AckIdle(l);
      l.retry = 0;
      T401Transfer(l);
      Supervisory(l, kRR, true, true);
      l.checkpoint = true;
      break;
    case 57: case 58:
      l.k = 0;
      if (a == 57) RrOrRnr(l, false, true);
      l.peer_busy = true;
      l.retry = 0;
      // A running T401 already times an unanswered poll or earlier busy period, so a repeated RNR
      // must not keep pushing it back.
      if (!T401Running(l)) {
        T401Start(l);
        T401Transfer(l);
        T403Stop(l);
      }
      break;
    case 59: Supervisory(l, kRNR, false, true); break;
    case 60: Supervisory(l, kRNR, false, false); break;
    case 62: GoBack(l); [[fallthrough]];
    case 61:
      l.xid_out = true;
      SendXid(l, true, false);
      T401Start(l);
      T401Transfer(l);
      T403Stop(l);
      l.retry = 0;
      break;
    // This state cannot renegotiate now, so the request goes to the back of the queue and is tried
    // again on a later poll.
    case 63: RaiseEvent(l, kEvRenegotiate); break;
    case 64: ProtocolError(l); break;
    default: break;
  }
}

void Dispatch(LapmLink& l) {
  // The limit of rounds keeps a chain of actions that go on changing the event from holding up the
  // poll.
  for (int round = 0; round < 8; ++round) {
    const uint8_t e = l.current.code;
    l.port->EventLogPut(static_cast<uint8_t>(e | 0xC0));
    if (e >= kLapmEvents || l.state >= kLapmStates) return;
    const Cell c = kTable.cells[l.state][e];
    l.next_state = c.next;
    l.prev_state = l.state;
    l.prev_event = e;
    RunAction(l, c.action);
    l.state = l.next_state;
    // An unchanged code ends the chain. In state 4, an RNR with P=1 (event 14) runs action 36,
    // which sets event 37 or 38, and moves to state 7; the second round takes 37 on to state 8, or
    // leaves state 7 alone on 38.
    if (l.current.code == e) return;
  }
}

// --- reception
void ReceiveBreak(LapmLink& l, LapmFrame* f) {
  const uint8_t o1 = f->data[2];
  if ((o1 & 0x7F) == kBreakAck) {
    // The acknowledgement carries the bit expected next, so it must differ from the one we sent: a
    // signal 0x40 is answered by 0xE0. An equal bit belongs to an earlier break.
    if (l.brk_out && (o1 & kBreakBit) != l.brk_tx_bit) RaiseEvent(l, 28);
    return;
  }
  if ((o1 & 0x7F) != kBreakSignal || f->length < 4) return;
  const uint8_t kind = f->data[3] == 0xC0 ? kBreakDestructive : f->data[3] == 0x40 ? kBreakExpedited : kBreakInSequence;
  const uint8_t length = f->length >= 5 ? f->data[4] : 0;
  // A repeat arrives with the old bit. It is acknowledged again, because our first answer may have
  // been lost, but not acted on twice.
  const bool fresh = (o1 & kBreakBit) == l.brk_rx_expect;
  if (fresh) {
    if (kind == kBreakDestructive) {
      l.port->DteFlush();
      ResetLinkData(l);
    }
    l.brk_rx_expect ^= kBreakBit;
  }
  // Built after the destructive reset above, which empties the control queue and would have
  // dropped this answer. It goes to the head of the queue.
  LapmFrame& a = l.brk_ack_frame;
  a.data[0] = l.rsp_addr;
  a.data[1] = static_cast<uint8_t>(kUI | (f->data[1] & kPF));
  a.data[2] = static_cast<uint8_t>(kBreakAck | l.brk_rx_expect);
  a.length = 3;
  QueueFrame(l, &a, true);
  if (!fresh) return;
  // Data received before the break has to reach the DTE first, so the signal is left for Deliver
  // to give once the delivery queue is empty.
  if (kind == kBreakInSequence && !l.delivery.Empty()) {
    l.brk_pending_kind = kind;
    l.brk_pending_length = length;
  } else {
    l.port->DteBreakSignal(kind, length);
  }
}

// One frame from the framer into an event (or none).
void Classify(LapmLink& l, LapmFrame* f) {
  // Takes ownership of f: each path releases it, puts it in the delivery or held list, or hands it
  // to an event. The checks run from length and address to control field, so later steps can read
  // the octets they need.
  ++l.counters.received;
  const uint16_t len = f->length;
  if (len < 2 || (f->errors & kFrameBadFromFramer)) {
    ++l.counters.too_short;
    Release(l, f);
    return;
  }
  const uint8_t addr = f->data[0], ctrl = f->data[1];
  if (addr != 0x01 && addr != 0x03) {
    ++l.counters.bad_address;
    Release(l, f);
    return;
  }
  const bool numbered = IsI(ctrl) || IsS(ctrl);
  if (numbered && len < 3) {
    ++l.counters.too_short;
    Release(l, f);
    return;
  }
  const uint8_t u = static_cast<uint8_t>(ctrl & ~kPF);
  bool length_ok = true;
  if (IsS(ctrl)) length_ok = len == 3;
  else if (!IsI(ctrl)) {
    // U frames other than XID, UI and FRMR have no information field here, and TEST may have any
    // length. An XID must hold the whole group it announces: a group length of 12 needs at least 6
    // + 12 = 18 octets.
    if (u == kSABME || u == kDISC || u == kUA || u == kDM) length_ok = len == 2;
    else if (u == kFRMR) length_ok = len == 7;
    else if (u == kUI) length_ok = len == 3 || len == 4 || len == 5;
    else if (u == kXID) length_ok = len >= 6 && len >= 6u + (f->data[4] << 8 | f->data[5]);
  }
  if (!length_ok) {
    ++l.counters.bad_length;
    Release(l, f);
    return;
  }
  const bool command = addr == l.rsp_addr;
  const uint8_t second = len > 2 ? f->data[2] : 0;
  uint8_t event = 0xFF;
  for (const Class& c : kClasses) {
    if ((ctrl & c.mask) == c.value && c.command == command && (second & c.mask2) == c.value2) {
      event = c.event;
      break;
    }
  }
  if (event == 0xFF) {
    f->errors |= kFrameUndefinedControl;
    Release(l, f);
    return;
  }
  if (numbered) {
    const uint8_t nr = static_cast<uint8_t>(second >> 1);
    const bool srej = (ctrl & 0xFF) == kSREJ;
    // SREJ that was not agreed is treated as an unknown control field, and in the connected states
    // event 33 answers with FRMR and DISC.
    if (srej && !l.negotiated.srej) {
      f->errors |= kFrameUndefinedControl;
      RaiseEvent(l, kEvBadNr, f);
      return;
    }
    // With V(A) = 126 and V(S) = 2, an N(R) of 1 passes (3 <= 4) and 3 fails (5 <= 4 is false).
    if (!InRange(l.va, nr, l.vs)) {
      f->errors |= kFrameBadNr;
      RaiseEvent(l, kEvBadNr, f);
      return;
    }
    // A selective reject's N(R) names the one frame asked for; frames before it may still be
    // missing at the peer, so it acknowledges nothing.
    if (!srej) Acknowledge(l, nr);
    // Held frames are given up to win buffers back. V(R) has not passed them, so the peer will
    // still be asked for them.
    if (l.local_busy) {
      while (!l.held_frames.Empty()) Release(l, l.held_frames.Take());
    }
    if (IsI(ctrl)) {
      if (l.local_busy) {
        Release(l, f);
        l.dropped_while_busy = true;
        // The event goes without its frame, which is already released. N(R) was handled above, so
        // the acknowledgement in a dropped frame still counts.
        RaiseEvent(l, event);
        return;
      }
      const uint8_t ns = static_cast<uint8_t>(ctrl >> 1);
      InactivityRestart(l);
      if (ns == l.vr) {
        l.delivery.Push(f);
        // V(R) moves before the event is dispatched, so the answer it causes already acknowledges
        // this frame. The delivery queue owns the buffer, hence the event has none.
        l.vr = Seq(l.vr + 1);
        l.reject_out = false;
        RaiseEvent(l, event);
      } else if (Seq(ns - l.vr) <= l.negotiated.k_rx) {
        // Frames following directly on the last held one join the list without a new request: if 8
        // opened the gap, held_expect is 9 and then 10.
        if (!l.held_frames.Empty() && ns == l.held_expect) {
          l.held_frames.Push(f);
          l.held_expect = Seq(l.held_expect + 1);
          RaiseEvent(l, event);
        } else {
          ProtocolError(l);
          if (l.negotiated.srej) {
            l.held_expect = Seq(ns + 1);
            RaiseEvent(l, kEvISrej, f);
          } else {
            RaiseEvent(l, kEvIOutOfSequence, f);
          }
        }
      } else {
        // Outside the receive window, such as a repeat of the frame just before V(R), which is 127
        // away. The frame travels with the event so that LapmPoll releases it.
        RaiseEvent(l, kEvNone, f);
      }
      return;
    }
    if (u == kREJ || srej) ProtocolError(l);
    RaiseEvent(l, event, f);
    return;
  }
  if (u == kUI) {
    ReceiveBreak(l, f);
    // An acknowledgement ends here, because ReceiveBreak has raised its own event 28. Other UI
    // frames go on as event 26, 27 or 28, and the table has no rows for 26 and 27.
    if (event == 28 && (f->data[2] & 0x7F) == kBreakAck) {
      Release(l, f);
      return;
    }
  }
  if (event == kEvXidResponse && !l.xid_out && l.responder) event = kEvNone;
  RaiseEvent(l, event, f);
}

// In-sequence frames held after a selective reject move to delivery.
void MoveHeld(LapmLink& l) {
  // The list is not sorted, so the scan starts over after each move. With V(R) = 6 and frames 8, 7
  // and 6 held, three passes deliver them in order.
  for (bool moved = true; moved;) {
    moved = false;
    for (uint8_t i = 0; i < l.held_frames.count; ++i) {
      if ((l.held_frames.items[i]->data[1] >> 1) == l.vr) {
        l.delivery.Push(l.held_frames.Take(i));
        l.vr = Seq(l.vr + 1);
        moved = true;
        break;
      }
    }
  }
  // An empty list means that the gap is closed, and a new one may again send SREJ requests.
  if (l.held_frames.Empty()) l.srej_out = false;
  for (uint8_t i = 0; i < l.held_frames.count;) {
    // Numbers already delivered wrap to a large distance, so old duplicates are freed by the same
    // test as frames too far ahead.
    if (Seq((l.held_frames.items[i]->data[1] >> 1) - l.deliver_ns) > 16) Release(l, l.held_frames.Take(i));
    else ++i;
  }
}

void Deliver(LapmLink& l) {
  LapmPort& p = *l.port;
  for (bool progress = true; progress;) {
    progress = false;
    // Deliver looks for the next number rather than taking the front of the queue, so delivery
    // keeps sequence order whatever order frames were queued in.
    uint8_t i = 0;
    while (i < l.delivery.count && (l.delivery.items[i]->data[1] >> 1) != l.deliver_ns) ++i;
    if (i == l.delivery.count) break;
    LapmFrame* f = l.delivery.items[i];
    const uint16_t n = InfoLength(f);
    if (Decoding(l)) {
      // One code octet can expand into a whole string, so space is tested before each octet; with
      // p2 = 6 at least 9 free places are needed. delivering_at remembers where to resume, since
      // the decoder cannot take an octet back.
      while (l.delivering_at < n && p.DteTxFree() > l.negotiated.p2 + 2u) {
        std::array<uint8_t, kVbisMaxP2> o;
        OctetSink s{o.data(), o.size()};
        if (VbisDecode(l.vbis, f->data[3 + l.delivering_at++], s) < 0) {
          LapmCompressionError(l);
          return;
        }
        for (uint16_t j = 0; j < s.length; ++j) p.DteTxPut(o[j]);
      }
      if (l.delivering_at < n) break;
    } else {
      // Uncompressed frames go over whole or not at all, so no position has to be kept.
      if (p.DteTxFree() <= n) break;
      for (uint16_t j = 0; j < n; ++j) p.DteTxPut(f->data[3 + j]);
    }
    l.delivery.Take(i);
    Release(l, f);
    l.delivering_at = 0;
    l.deliver_ns = Seq(l.deliver_ns + 1);
    progress = true;
  }
  if (l.brk_pending_kind && l.delivery.Empty()) {
    p.DteBreakSignal(l.brk_pending_kind, l.brk_pending_length);
    l.brk_pending_kind = 0;
  }
}

bool Expired(uint16_t& t, uint16_t limit, bool runs_on) {
  if (t == kTimerStopped || t < limit) return false;
  // A timer that runs on keeps the excess: a count of 11 against a limit of 9 restarts at 2. The
  // others fire once and stop.
  t = runs_on ? static_cast<uint16_t>(t - limit) : kTimerStopped;
  return true;
}

}  // namespace

// Must run before any other call on the link, since it sets the port and settings and builds the
// free lists. The timer limits depend on the speed class and round trip given here.
void LapmInit(LapmLink& l, LapmPort* port, const LapmSettings& s) {
  l.port = port;
  l.set = s;
  l.timers = LapmTimers{};
  l.counters = LapmCounters{};
  PoolsReset(l);
  l.local = LapmParams{};
  l.local.n401_tx = l.local.n401_rx = std::clamp<uint16_t>(s.n401, kLapmMinN401, kLapmMaxN401);
  l.local.srej = s.srej;
  l.local.test = s.test;
  l.local.p0 = s.p0 >= 4 ? 3 : s.p0;
  l.local.p1 = std::clamp<uint16_t>(s.p1, kVbisMinP1, kVbisMaxP1);
  l.local.p2 = std::clamp<uint8_t>(s.p2, kVbisMinP2, kVbisMaxP2);
  l.negotiated = LapmParams{};
  // Compression stays off until an XID exchange agrees on it, whatever the local settings offer.
  l.negotiated.p0 = 0;
  l.k = l.negotiated.k_tx;
  l.state = l.next_state = 0;
  l.status = kLapmIdle;
  l.reason = 0;
  l.vs = l.vr = l.va = l.deliver_ns = l.held_expect = 0;
  l.retry = 0;
  l.local_busy = l.peer_busy = l.checkpoint = l.reject_out = l.srej_out = l.xid_out = false;
  l.disc_sent = l.held = l.dropped_while_busy = l.renegotiate = l.vbis_answer = false;
  l.brk_out = 0;
  l.brk_waiting = false;
  l.brk_tx_bit = l.brk_rx_expect = 0;
  l.brk_pending_kind = 0;
  l.test_out = false;
  l.test_result = kTestNotPossible;
  l.timers.start_limit = StartDelay(s.speed_class);
  l.timers.t403_limit = T403Limit(s.speed_class);
  l.timers.t401_limit = T401Transfer(s.speed_class, s.rtd_ms);
  VbisInit(l.vbis, 0, kVbisMinP1, kVbisMinP2);
}

void LapmStart(LapmLink& l, uint8_t role) {
  if (role == 2) {
    // Role 2 is not a new start but the release of a hold, and it does nothing on a link that is
    // not held.
    if (l.status != kLapmHeld) return;
    l.held = false;
    l.status = kLapmConnected;
    RaiseEvent(l, kEvNotBusy);
    l.local_busy = false;
    Supervisory(l, kRR, true, false);
    return;
  }
  if (l.status != kLapmIdle) return;
  l.responder = role != 0;
  // Each side's command address is the other side's response address, which is how Classify tells
  // a command from a response.
  l.cmd_addr = l.responder ? 0x01 : 0x03;
  l.rsp_addr = l.responder ? 0x03 : 0x01;
  l.status = kLapmEstablishing;
  if (l.responder) {
    RaiseEvent(l, kEvRespond);
  } else {
    // The first event 39 moves state 0 to 2 without an action. The second comes when the start
    // timer runs out, and there action 5 sends the XID command.
    RaiseEvent(l, kEvStart);
    l.timers.start = 0;
  }
  InactivityRestart(l);
}

void LapmHold(LapmLink& l) {
  l.held = true;
  l.status = kLapmHeld;
  l.local_busy = true;
  RaiseEvent(l, kEvBusy);
  Supervisory(l, kRNR, true, false);
}

void LapmDisconnect(LapmLink& l, bool with_reason) {
  if (l.status != kLapmConnected && l.status != kLapmHeld) return;
  l.status = kLapmDisconnecting;
  l.reason = with_reason ? kLapmReasonRemote : kLapmReasonLocal;
  // The DISC itself goes out when a later poll dispatches this event.
  RaiseEvent(l, kEvDisconnect);
}

// Drops everything at once and tells the peer nothing; LapmDisconnect is the orderly way.
void LapmStop(LapmLink& l) {
  l.status = kLapmIdle;
  l.state = 0;
  PoolsReset(l);
  l.timers = LapmTimers{};
}

uint8_t LapmReason(const LapmLink& l) { return l.reason; }

void LapmSetParams(LapmLink& l, const LapmSettings& s) {
  // The whole request is ignored while our XID is unanswered, so the offer being negotiated does
  // not change underneath it.
  if (l.xid_out) return;
  l.set.break_kind = s.break_kind;
  l.set.break_length = s.break_length;
  l.set.inactivity = s.inactivity;
  l.set.n400 = s.n400;
  l.local.n401_tx = l.local.n401_rx = std::clamp<uint16_t>(s.n401, kLapmMinN401, kLapmMaxN401);
  l.local.srej = s.srej;
  l.local.test = s.test;
  l.local.k_tx = kLapmMaxTxWindow;
  l.local.k_rx = kLapmMaxRxWindow;
  InactivityRestart(l);
  l.renegotiate = true;
}

uint8_t LapmTestSend(LapmLink& l, const uint8_t* data, uint8_t length) {
  if ((l.status != kLapmConnected && l.status != kLapmHeld) || !l.negotiated.test) {
    return l.test_result = kTestNotPossible;
  }
  // One test at a time: a second call while one is running sends nothing and reports it as
  // pending.
  if (!l.test_out) {
    LapmFrame& f = l.test_frame;
    const uint8_t n = std::min<uint8_t>(length, kLapmMaxN401);
    f.data[0] = l.cmd_addr;
    f.data[1] = kTEST;
    std::copy(data, data + n, f.data.begin() + 2);
    f.length = static_cast<uint16_t>(2 + n);
    l.test_out = true;
    QueueFrame(l, &f);
  }
  return l.test_result = kTestPending;
}

uint8_t LapmTestResult(const LapmLink& l) { return l.test_result; }

void LapmBreakSend(LapmLink& l, uint8_t length) {
  if ((l.status != kLapmConnected && l.status != kLapmHeld) || l.brk_out || l.brk_waiting ||
      l.set.break_kind == kBreakNone) {
    return;
  }
  LapmFrame& f = l.brk_frame;
  f.data[0] = l.cmd_addr;
  f.data[1] = kUI;
  f.data[2] = static_cast<uint8_t>(kBreakSignal | l.brk_tx_bit);
  f.data[3] = l.set.break_kind == kBreakDestructive ? 0xC0 : l.set.break_kind == kBreakExpedited ? 0x40 : 0x00;
  f.data[4] = length ? length : l.set.break_length;
  f.length = 5;
  l.brk_pending_kind = 0;
  if (l.set.break_kind == kBreakInSequence) {
    l.brk_waiting = true;
    // Remembers how many octets are ahead of the break. Fill counts them down and sends the break
    // when they have been acknowledged.
    l.brk_bytes_left = l.port->DteRxCount();
  } else {
    if (l.set.break_kind == kBreakDestructive) l.port->DteFlush();
    QueueBreak(l);
  }
}

void LapmTick(LapmLink& l) {
  LapmTimers& t = l.timers;
  // Counts stop one below kTimerStopped, so a timer left unserved for long stays expired and does
  // not turn into a stopped one.
  auto up = [](uint16_t& v) { if (v != kTimerStopped && v < kTimerStopped - 1) ++v; };
  up(t.start);
  up(t.t401);
  if (++t.tenth == 10) {
    t.tenth = 0;
    up(t.t403);
    up(t.inactivity);
  }
}

void LapmCompressionError(LapmLink& l) {
  l.reason = kLapmReasonCompression;
  RaiseEvent(l, kEvDisconnect);
}

// Only copies and queues; checking waits for LapmPoll. A frame longer than the buffer is cut to
// its size, and with no buffer or queue space it is counted and dropped, leaving recovery to the
// peer's resend.
void LapmRxFrameDone(LapmLink& l, const uint8_t* frame, uint16_t length, bool bad) {
  if (l.rx_free.Empty() || l.received.Full()) {
    ++l.counters.dropped_no_buffer;
    return;
  }
  LapmFrame* f = l.rx_free.Take(static_cast<uint8_t>(l.rx_free.count - 1));
  const uint16_t n = std::min<uint16_t>(length, kLapmFrameSize);
  std::copy(frame, frame + n, f->data.begin());
  f->length = n;
  f->errors = bad ? kFrameBadFromFramer : 0;
  l.received.Push(f);
}

const LapmFrame* LapmTxFrameNext(LapmLink& l) {
  if (l.parked) {
    LapmFrame* f = l.parked;
    l.parked = nullptr;
    StampNr(l, f);
    Release(l, f);
    return f;
  }
  return NextIFrame(l);
}

uint8_t LapmPoll(LapmLink& l) {
  l.control_handed = false;
  // 1-2: received frames into events; held frames now in sequence
  while (!l.received.Empty()) Classify(l, l.received.Take());
  MoveHeld(l);
  // 6: timers, when no event waits
  if (l.events.Empty()) {
    // At most one timer fires per poll, the earlier tests first. The others keep their counts and
    // are seen on a later pass.
    LapmTimers& t = l.timers;
    if (Expired(t.start, t.start_limit, false)) RaiseEvent(l, kEvStart);
    else if (Expired(t.inactivity, static_cast<uint16_t>(l.set.inactivity), false)) {
      l.reason = kLapmReasonInactivity;
      RaiseEvent(l, kEvDisconnect);
    } else if (Expired(t.t401, t.t401_limit, true)) RaiseEvent(l, kEvT401);
    else if (Expired(t.t403, t.t403_limit, true)) RaiseEvent(l, kEvT403);
  }
  // 7: the current event
  l.has_current = false;
  if (!l.held) {
    if (l.renegotiate && !Waiting(l) && !Outstanding(l)) {
      l.renegotiate = false;
      RaiseEvent(l, kEvRenegotiate);
    }
    if (!l.events.Empty()) {
      l.current = l.events.Take();
      l.has_current = true;
    } else if (l.local_busy) {
      // A busy link needs a made-up event 0, as otherwise nothing would notice that buffers have
      // become free and tell the peer.
      l.current = {kEvNone, nullptr};
      l.has_current = true;
    }
  } else {
    for (uint8_t i = 0; i < l.events.count; ++i) {
      const LapmFrame* f = l.events.items[i].frame;
      if (!f || !IsI(f->data[1])) {
        l.current = l.events.Take(i);
        l.has_current = true;
        break;
      }
    }
    if (!l.has_current) {
      l.current = {kEvBusy, nullptr};
      l.local_busy = true;
      l.has_current = true;
    }
  }
  // 8: dispatch; the frame goes back unless an action kept it
  if (l.has_current) {
    l.keep = nullptr;
    Dispatch(l);
    if (l.current.frame && l.current.frame != l.keep) {
      bool queued = false;
      // An action may have passed the frame on. Releasing one that is still in the delivery queue
      // would let it be overwritten before the DTE gets it.
      for (uint8_t i = 0; i < l.delivery.count; ++i) queued |= l.delivery.items[i] == l.current.frame;
      if (!queued) Release(l, l.current.frame);
    }
    l.has_current = false;
  }
  // 9
  if (l.state == 0) l.status = kLapmIdle;
  else if (l.state == 3) l.status = kLapmDisconnecting;
  // 10-11
  Deliver(l);
  SendControl(l);
  if (!l.control_handed && (l.status == kLapmConnected || l.status == kLapmHeld)) {
    Fill(l);
    if (l.port->FramerIdle() && !l.parked) {
      // Not released after sending: the frame stays in the ring for a possible resend until
      // Acknowledge frees it.
      if (LapmFrame* f = NextIFrame(l)) l.port->FramerSend(*f);
    }
  }
  return l.status;
}

}  // namespace firmware::datamodem
