/*
 * Works out, from plain values and selected-entry records, what the send screens show next and
 * which resolution a submission gets. The functions keep no state of their own, so the screens and
 * the tests can call them in any order. Destinations arrive as one run of records of sel::kSize
 * bytes, with a count that the span must cover.
 */
#include "fax/send_options.h"

#include <cstring>

namespace fax {

using records::GetText;
using records::GetU16;

// The date decides unless both are equal. On the same day 10:30:58 and 10:30:20 both shift down to
// 670, so the time counts as due, while 10:31 gives 671 and does not.
bool IsImmediately(uint32_t scheduled, DosDateTime now) {
  uint16_t time = static_cast<uint16_t>(scheduled), date = static_cast<uint16_t>(scheduled >> 16);
  if (date != now.date) return date < now.date;
  // Times are compared to the minute: the seconds of the scheduled time do not delay it.
  return (time >> 5) <= (now.time >> 5);
}

std::string WhenText(const DosLibrary& dos, uint32_t scheduled, DosDateTime now) {
  if (IsImmediately(scheduled, now)) return "Immediately";
  DosDateTime when{static_cast<uint16_t>(scheduled), static_cast<uint16_t>(scheduled >> 16)};
  return dos.FormatTime(when) + "   " + dos.FormatDate(when);
}

// Only the polled kind is singled out; the destinations screen sends a poll to its own menu
// without asking here.
int OptionsMenuAfterFiles(int send_kind, uint8_t resolution_choice) {
  if (send_kind == kSendKindPolled)
    return resolution_choice == 2 ? kMenuPolledFileOptions : kMenuPolledFaxOptions;
  return resolution_choice == 2 ? kMenuFileTransferOptions : kMenuSendOptions;
}

uint8_t ResolutionAfterDestinations(std::span<const uint8_t> destinations, int count,
                                    uint8_t default_resolution, bool forward_mode,
                                    uint8_t current_choice) {
  // Hardware byte 0 is what counts as a fax machine, so 0xFF does not, and an empty list gives 2.
  bool fax_machine = false;
  for (int i = 0; i < count; ++i)
    if (destinations[static_cast<size_t>(i) * sel::kSize + sel::kHardware] == 0) fax_machine = true;
  if (!fax_machine) return 2;
  if (forward_mode && current_choice != 2) return current_choice;
  return default_resolution;
}

bool WhenHidden(std::span<const uint8_t> destinations, int count) {
  for (int i = 0; i < count; ++i) {
    auto d = destinations.subspan(static_cast<size_t>(i) * sel::kSize, sel::kSize);
    if (GetText(d, sel::kPhonebook, sel::kPhonebookWidth).empty() &&
        GetText(d, sel::kName, sel::kNameWidth) == "Current connection")
      return true;
  }
  // The fields below are read from the start of the span, which is right only for a single record;
  // a count of zero leaves here.
  if (count != 1) return false;
  int16_t id = static_cast<int16_t>(GetU16(destinations, sel::kRecordId));
  std::string phone = GetText(destinations, sel::kPhone, sel::kPhoneWidth);
  return id < 0 && !phone.empty() && (phone[0] == 'M' || phone[0] == 'm');
}

uint8_t SendResolution(int menu, bool fax_only, uint8_t resolution_choice) {
  if (menu == kMenuFileTransferOptions && !fax_only) return 2;
  return resolution_choice;
}

int CoverEditorMenu(uint8_t resolution_choice) {
  return resolution_choice == 2 ? kMenuCoverEditorNoLogo : kMenuCoverEditor;
}

// The entry template of a time or date format: its fields editable, everything else shown as
// it stands.
std::string TemplateCodes(const std::string& t, bool time) {
  // Starts as a copy, so unmarked characters stay literal: "dd-mmm-yyyy" becomes
  // 3,3,'-',2,2,2,'-',3,3,3,3.
  std::string codes = t;
  auto mark = [&](const char* what, char code) {
    size_t at = t.find(what);
    if (at != std::string::npos)
      for (size_t i = 0; i < std::strlen(what); ++i) codes[at + i] = code;
  };
  if (time) {
    mark("hh", 3);
    size_t m = t.find("mm");
    codes[m] = codes[m + 1] = 3;
    size_t a = t.find('a', m + 2);
    if (a != std::string::npos) codes[a] = 4;
  } else {
    mark("mmm", 2);
    mark("dd", 3);
    mark("yyyy", 3);
  }
  return codes;
}

}  // namespace fax
