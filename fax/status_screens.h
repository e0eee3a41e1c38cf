// The main menu's live side: the panel with the new receives, new errors and pending events,
// the "Current faxmodem status" box under it (menus 0 and 1 share its status routine), the
// Events Status Menu, the Current Event Status screen (menu 2) and Cancel of the event in
// progress with the group dialog. Everything comes from the manager through CAS 02h, 08h,
// 0Ah/0Ch, 0Fh, 10h, 11h, 12h and 18h; the board's status bytes as docs/firmware.md lays
// them out.
// Calls fax/session.h, fax/cas_client.h and fax/ui.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "fax/session.h"

namespace fax {

constexpr size_t kEventStatusBytes = 511, kHardwareStatusBytes = 128;
constexpr int kEventRows = 18;

// The last entry of a queue the user saw, with the date and time it was logged once the
// panel has looked it up (a handle names another event once the first is gone).
struct SeenMarker {
  uint16_t timed = 0xFFFF;  // the handle `when` belongs to
  uint32_t when = 0;
};

// What counts as new on the panel: the entries of `all` (the queue's handles, newest first)
// in front of the last seen one (`seen`) that are also in `counted` (a newest-first sub-list
// of `all`; the error handles, or `all` itself). FFFFh: nothing was ever seen, all count.
// A last seen entry that is gone (erased, trimmed, or its handle now names a later event)
// leaves the entries logged after its remembered time; without a remembered time none
// counts and the newest entry becomes the last seen one. `when` gives a handle's date and
// time (false when it cannot).
int CountNewEntries(std::span<const uint16_t> all, std::span<const uint16_t> counted, uint16_t& seen,
                    SeenMarker& marker, const std::function<bool(uint16_t, uint32_t&)>& when);

// The "Bits per second" text of the board's status byte 1 ("??" for a code without a rate).
std::string BitsPerSecond(uint8_t status1, bool newer_board);

struct StatusScreens {
  explicit StatusScreens(Session& session) : s(session) {}
  Session& s;
  // Panel: the queues' change counters as last seen (-1 before the first look) and counts.
  std::array<int32_t, 3> changes{-1, -1, -1};
  uint16_t pending = 0;
  SeenMarker log_marker, receive_marker;
  // The status box.
  bool redraw_box = true, was_active = false;
  int box_rows = 0;
  // The current-event screen.
  std::array<std::string, kEventRows> shown{};
  bool startup_notice = true;
};

// Hooks menus 0, 1 and 2 and the main menu's Cancel into the menu table.
void InstallStatusScreens(StatusScreens& screens);

// The hardware status block (CAS 12h): 0, or the manager's code.
int16_t ReadHardwareStatus(Session& s, std::array<uint8_t, kHardwareStatusBytes>& block);
// The event in progress (CAS 10h) into `block`: 0, or the manager's code (FDFEh: none).
int16_t ReadCurrentEvent(Session& s, std::array<uint8_t, kEventStatusBytes>& block);
// Aborts the event in progress when it is a member of the group event `group` (status block
// +141): 0 when it was aborted or is no member, else the CAS code.
int16_t AbortGroupMember(Session& s, uint16_t group);

}  // namespace fax
