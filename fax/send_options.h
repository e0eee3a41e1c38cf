// The decisions of the send options and destination screens that do not depend on drawing:
// which options menu follows, the resolution a send takes from its destinations, when the
// "When" field is shown and what it says, and the resolution handed to the submission.
// Calls fax/dos_library.h (date and time formats) and the selected-entry layout.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "fax/dos_library.h"
#include "fax/task_submit.h"

namespace fax {

constexpr int kMenuSendOptions = 9, kMenuFileTransferOptions = 13, kMenuPollOptions = 16,
              kMenuPolledFaxOptions = 17, kMenuPolledFileOptions = 18;
constexpr int kMenuCoverEditor = 12, kMenuCoverEditorNoLogo = 14;

// True when the scheduled time (DOS time low, date high) is not later than now.
bool IsImmediately(uint32_t scheduled, DosDateTime now);
// "Immediately", or the time, three blanks and the date.
std::string WhenText(const DosLibrary& dos, uint32_t scheduled, DosDateTime now);
// The options menu after the file selection.
int OptionsMenuAfterFiles(int send_kind, uint8_t resolution_choice);
// The resolution after the destinations: file transfer (2) when no destination is a fax
// machine; otherwise the default, but a forward keeps a choice other than 2.
uint8_t ResolutionAfterDestinations(std::span<const uint8_t> destinations, int count,
                                    uint8_t default_resolution, bool forward_mode,
                                    uint8_t current_choice);
// "When" is hidden for the current connection and for a single typed destination dialled by
// hand (a phone number beginning with "M" or "m").
bool WhenHidden(std::span<const uint8_t> destinations, int count);
// The resolution the Send of a menu hands to the submission.
uint8_t SendResolution(int menu, bool fax_only, uint8_t resolution_choice);
int CoverEditorMenu(uint8_t resolution_choice);
// The entry template of a time (`time` set) or date format for the field editor.
std::string TemplateCodes(const std::string& t, bool time);

}  // namespace fax
