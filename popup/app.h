// HOTSEND's pop-up application: the send driver behind the kernel's call gate (the menu, the
// addressing form, conversion through an overlay in the 256 KB arena, the task and group
// control files, the capture-failure screens), the Fax Alert window, the status and options
// screens with FAX.CFG, and the UI services they share.
//
// Every variable kept from one pop-up to the next lies in the application's data segment in
// the swap region (AppState, loaded at each entry and stored back before it returns); the
// host objects of one pop-up (screen library, DOS layer, CAS client, overlay loader) are
// built anew each time over scratch memory in that segment.
// Calls fax/ui/screen.h, fax/dos_library.h, fax/cas_client.h, convert/loader.h and
// records/task_control.h; the kernel only through its CaptureBlock and the private interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "popup/kernel.h"

namespace popup {

// The application HOTSEND.EXE runs behind its call gate.
Application PopupApplication();

// --- pieces with no machine behind them

// "hh:mmam" and "mmm dd, yyyy" as the time box edits them. 0 on success.
int ParseTime(std::string_view text, uint16_t& dos_time);
int ParseDate(std::string_view text, uint16_t& dos_date);
// `layout_letter` is the case of the am/pm letter ('a' or 'A').
std::string FormatTime(uint16_t dos_time, char layout_letter = 'a');
std::string FormatDate(uint16_t dos_date);

// A name typed for a file the pop-up opens: a valid 8.3 name that is not a DOS device.
bool IsValidPopupFileName(std::string_view file_name_part);
bool IsDeviceName(std::string_view file_name_part);

// The cover text as the editor's 36 lines (CR dropped, split at LF), and back (each line
// followed by CR LF, trailing CR and LF removed).
std::vector<std::string> SplitCoverText(std::string_view text);
std::string JoinCoverText(const std::vector<std::string>& lines);

// What the task control file carries of a send.
struct TaskFields {
  uint8_t event_type = 0;   // 0 send, 4 group send
  uint8_t resolution = 0;   // FAX.CFG +195
  uint16_t time = 0, date = 0;
  std::string phone, to, from, logo_path;
  bool cover = false;
  std::string cover_text;
  bool has_file = false;
  uint8_t file_type = 2;    // 0 text, 1 PCX, 2 DCX
  uint8_t text_size = 0;
  std::string file_path;
  uint8_t keep_copy = 0;    // 0 never, 1 always, 2 only if the send fails
  bool printed_screen = false;  // flags bit 1
};
// KPTCF1.TMP's bytes: the 383-byte header, the cover text with its NUL, the file record.
std::vector<uint8_t> TaskFileBytes(const TaskFields& t);
constexpr const char* kAppTag = "Kavor Telverine HOTSEND, Version 1.41";

// The two lines of the Fax Alert box.
struct AlertLines {
  std::string line1, line2;
};
// n failed sends; `destination` the newest failed send's name (n = 1), `is_file` its kind.
AlertLines FailedSendLines(int n, bool is_file, std::string_view destination);
// m receives; for m = 1 `fax` tells the kind and `from` the sender.
AlertLines ReceiveLines(int m, bool fax, std::string_view from);
AlertLines GenericAlertLines();

// The two-letter prefixes MakeWorkFileName tries after `prefix`, in order ("" when spent).
std::string NextWorkPrefix(std::string_view prefix);

}  // namespace popup
