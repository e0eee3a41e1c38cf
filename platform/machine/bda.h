// Offsets in the BIOS data area (segment 0040h) that the BIOS stand-in keeps live and that
// programs read or patch directly.
#pragma once

#include <cstdint>

namespace platform::bda {

constexpr uint16_t kSegment = 0x0040;
constexpr uint16_t kComPorts = 0x00;      // 4 words
constexpr uint16_t kLptPorts = 0x08;      // 4 words (the fourth is the EBDA segment on later machines)
constexpr uint16_t kEquipment = 0x10;     // word; bits 6-7 printers... see INT 11h
constexpr uint16_t kMemorySizeKb = 0x13;  // word
constexpr uint16_t kShiftFlags = 0x17;    // byte, and 0x18 the second byte
constexpr uint16_t kKbdHead = 0x1A;       // word offset into segment 40h
constexpr uint16_t kKbdTail = 0x1C;
constexpr uint16_t kKbdBuffer = 0x1E;     // 16 words
constexpr uint16_t kVideoMode = 0x49;     // byte; bit 7 = memory kept at the last mode set
constexpr uint16_t kColumns = 0x4A;       // word
constexpr uint16_t kPageSize = 0x4C;      // word
constexpr uint16_t kPageStart = 0x4E;     // word, regen start
constexpr uint16_t kCursorPos = 0x50;     // 8 words, one per page (col low, row high)
constexpr uint16_t kCursorShape = 0x60;   // word
constexpr uint16_t kActivePage = 0x62;    // byte
constexpr uint16_t kCrtcPort = 0x63;      // word: 3D4h or 3B4h
constexpr uint16_t kModeControl = 0x65;   // byte
constexpr uint16_t kPalette = 0x66;       // byte
constexpr uint16_t kTicks = 0x6C;         // dword, ticks since midnight
constexpr uint16_t kMidnight = 0x70;      // byte, set when the tick count rolled over
constexpr uint16_t kBreakFlag = 0x71;     // byte, bit 7 set by Ctrl-Break
constexpr uint16_t kLptTimeouts = 0x78;   // 4 bytes
constexpr uint16_t kComTimeouts = 0x7C;   // 4 bytes
constexpr uint16_t kKbdStart = 0x80;      // word
constexpr uint16_t kKbdEnd = 0x82;        // word
constexpr uint16_t kRows = 0x84;          // byte, rows minus one
constexpr uint16_t kCharHeight = 0x85;    // word
constexpr uint16_t kEgaInfo = 0x87;       // byte
constexpr uint16_t kEgaSwitches = 0x88;   // byte
constexpr uint16_t kKbdStatus3 = 0x96;    // byte
constexpr uint16_t kVideoSavePtr = 0xA8;  // far pointer to the save pointer table

// Ticks per day of the BIOS clock (18.2065 Hz).
constexpr uint32_t kTicksPerDay = 0x1800B0;

// The print-screen status byte lives at 0050:0000.
constexpr uint16_t kPrintScreenSeg = 0x0050;

}  // namespace platform::bda
