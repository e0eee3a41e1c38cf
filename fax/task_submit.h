// Task submission: what the send screens chose becomes one task for the fax manager. The
// documents are probed (`ProbeFileType`), the control-file header is filled, the chosen
// destinations (typed numbers, phonebook individuals and groups) become either the one
// destination of the header or the group control file TASK.GCF, and TASK.TCF is written in
// the current directory and handed over with CAS 01h. A failed submission leaves neither
// file behind and keeps the selections. The selected-entry layout of the send screens is
// written down here once.
// Calls fax/dos_library.h, fax/cas_client.h, records/phonebook.h, records/task_control.h and
// records/text_pages.h; what it shows goes through the caller's `SubmitUi`.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fax/cas_client.h"
#include "fax/dos_library.h"
#include "fax/fax_state.h"
#include "records/phonebook.h"

namespace fax {

// The 107-byte selected entry of a pick list. Destinations and files share the record; each
// kind uses its own fields.
namespace sel {
inline constexpr size_t kSize = 107;
inline constexpr size_t kName = 0;          // 32 (files: 13)
inline constexpr size_t kNameWidth = 32;
inline constexpr size_t kFileNameWidth = 13;
inline constexpr size_t kDirectory = 13;    // files: 79
inline constexpr size_t kDirectoryWidth = 79;
inline constexpr size_t kPhone = 32;        // destinations: 47
inline constexpr size_t kPhoneWidth = 47;
inline constexpr size_t kPhonebook = 79;    // destinations: 13, empty when not in a phonebook
inline constexpr size_t kPhonebookWidth = 13;
inline constexpr size_t kListIndex = 92;    // 16: the list entry it was picked from
inline constexpr size_t kType = 94;         // 8: entry type
inline constexpr size_t kHardware = 95;     // 8
inline constexpr size_t kFaxCount = 96;     // 8
inline constexpr size_t kFileCount = 97;    // 8
inline constexpr size_t kOtherCount = 98;   // 8
inline constexpr size_t kMembers = 99;      // 8
inline constexpr size_t kRecordId = 100;    // 16 signed: -1 or -2 = not in a phonebook
inline constexpr size_t kFileType = 101;    // 8: FFh not yet probed, 0 text, 1 PCX, 2 DCX
inline constexpr size_t kPages66 = 102;     // 16
inline constexpr size_t kPages88 = 104;     // 16
inline constexpr uint8_t kUnprobed = 0xFF;
static_assert(kDirectory + kDirectoryWidth == kListIndex && kPhone + kPhoneWidth == kPhonebook &&
              kPhonebook + kPhonebookWidth == kListIndex && kPages88 + 2 < kSize);
static_assert(kSize * kMaxSelected == kSelectionBytes);
}  // namespace sel

inline std::span<uint8_t> Selected(std::span<uint8_t> array, int i) {
  return array.subspan(static_cast<size_t>(i) * sel::kSize, sel::kSize);
}

// Send kinds of the send screens (the event type they ask for).
constexpr uint8_t kSendKindSend = 0, kSendKindPolled = 2, kSendKindPoll = 3;

// What the submission shows and asks, wired by the program to its dialogs.
struct SubmitUi {
  std::function<void(int16_t code, const std::string& name)> report_error;
  std::function<int(const std::string& message, const std::string& question)> ask_yes_no;
  std::function<void(const std::string& text)> message;  // a notice the user acknowledges
  std::function<void(const std::string& text)> working;  // a wait window; empty text closes
};

struct SubmitContext {
  DosLibrary& dos;
  CasClient& cas;
  records::PhonebookStore& book;
  SubmitUi ui;
  std::string fax_directory;  // the manager's, with its backslash
  bool fax_only = false;
};

// Probe results besides the types 0 text, 1 PCX, 2 DCX.
constexpr int kProbeDeclined = -1;
constexpr int kProbeEscape = -256;  // FF00h

// The type the first 128 bytes of a file (fewer when it is shorter) tell: 2 DCX, 1 PCX, 0 text.
int ProbeHeaderType(std::span<const uint8_t> head);
// Counts are meaningful only with `check` set. The handle stays open.
int ProbeFileType(SubmitContext& c, int handle, bool check, const std::string& path,
                  uint16_t& pages66, uint16_t& pages88, uint16_t& form_feeds);

// The check of the picked files when the file screen is left: each file not yet probed is
// probed (and its pages counted unless the send is a file transfer); a file refused, or a
// picture declined for destinations of the third class, leaves the selection through
// `remove`. 0 to go on, 1 to stay on the file screen. With no file left, the cover page is
// switched on.
int CheckSelectedFiles(SubmitContext& c, SendState& s, bool file_transfer,
                       const std::function<void(int order)>& remove);

// The header fields every submission sets. `scheduled` is the DOS time (low) and date (high).
// Returns the include-cover flag as it was (a polling receive clears it while it is sent).
uint8_t FillHeaderDefaults(SendState& s, uint8_t resolution, uint32_t scheduled);
// One task from the current selections: 0 or the error code (already shown).
int AddEvents(SubmitContext& c, SendState& s, uint8_t resolution, uint32_t scheduled);
int WriteAndSubmitTask(SubmitContext& c, SendState& s, bool group_file_opened);

// A send refused for a destination of the third class (shown with its own text, never as a
// FAX error code).
constexpr int kErrModemDestination = 0x7F00;
// The Send and Submit choices: 299 with neither a file nor cover text, F800h without a
// manager, else the submission. 0 or the code (already shown).
constexpr int16_t kErrNothingToSend = 299;
int StartSubmission(SubmitContext& c, SendState& s, uint8_t resolution, uint32_t scheduled);

// A destination that is not in a phonebook ("Current connection", "Caller will poll", a typed
// number) joins the selection; hardware FFh asks `choose_hardware` (-1 cancels) unless the
// board is the fax-only model or the send is a poll. 0, 280 when full, or -1.
int AddSpecialDestination(SendState& s, const std::string& name, const std::string& phone,
                          uint8_t hardware, bool fax_only, const std::function<int()>& choose_hardware);

// The text the user sees when a destination of the third class is part of a send.
extern const char* const kModemDestinationText;

}  // namespace fax
