// The pick list of the send and phonebook screens: the entries the user picks from
// (destinations of a phonebook, the members of a group, or files) and the selections made,
// in picking order. `PickToggle` holds the rules: a special destination stands alone, the own
// board's reach decides which destinations may be picked (with the questions about groups),
// and the selections are bounded at 100. The 46-byte file entry is laid out here; the
// phonebook entry is records/phonebook.h's.
// Calls records/phonebook.h and the selected-entry layout of fax/task_submit.h; what it shows
// goes through the caller's `PickUi`.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "fax/task_submit.h"
#include "records/phonebook.h"

namespace fax {

// File list entry (46 bytes).
namespace file_entry {
inline constexpr size_t kName = 0;        // 13
inline constexpr size_t kNameWidth = 13;
inline constexpr size_t kSize = 32;       // 32 bits
inline constexpr size_t kTime = 36;       // 16 (DOS time)
inline constexpr size_t kDate = 38;       // 16 (DOS date)
inline constexpr size_t kAttribute = 40;  // 8: 10h a directory
inline constexpr size_t kOrder = 45;      // 8: selection order, FFh not selected
inline constexpr uint8_t kDirectory = 0x10;
}  // namespace file_entry

constexpr int kPickDestinations = 0, kPickFiles = 1, kPickMembers = 9;
constexpr int16_t kErrZeroBytes = 278, kErrTooManyItems = 280, kErrPolledAlone = 294,
                  kErrConnectionAlone = 295;
constexpr int kNoticeNotDeleted = 292;

using ListEntry = std::array<uint8_t, records::pb::kListEntrySize>;

struct PickList {
  int kind = kPickDestinations;
  std::vector<ListEntry> entries;
  int cursor = 0, first_visible = 0;
  int columns = 1, rows = 10;
  // The selections live in the send state; the list works on them in place.
  std::span<uint8_t> selected;
  uint16_t* selected_count = nullptr;
  int first_selected = 0, selected_rows = 5;
  std::string directory;  // files: the directory shown, with its backslash
  std::string phonebook;  // destinations: the phonebook file name
};

struct PickUi {
  std::function<void(int16_t code)> report_error;
  std::function<void(int notice)> notice;
  std::function<void(const std::string& text)> message;
  // 'Y', 'N' or 27; every question defaults to No.
  std::function<int(const std::string& message, const std::string& question)> ask_yes_no;
};

struct PickContext {
  PickUi ui;
  bool data_modem = false;  // -M
  bool fax_only = false;    // model letter "E"
  std::span<const std::string_view> long_names;  // the model's three remote hardware names
  // The header whose delete-after-send byte a file pick clears.
  std::span<uint8_t> header;
  bool notice_shown = false;
};

// Selects or unselects the highlighted entry; 0, or the refusal's code (already shown), or -1
// when a question was answered other than Yes.
int PickToggle(PickList& list, PickContext& c);
// Removes selection `order` (its entry unmarked, later picks renumbered one lower).
void PickRemoveSelection(PickList& list, int order);
// Unselects the most recently picked entry.
int PickUnselectLast(PickList& list, PickContext& c);

}  // namespace fax
