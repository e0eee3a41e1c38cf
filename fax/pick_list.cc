/*
 * Keeps two records of each choice in step: an array of selections in picking order, and an order
 * byte in each list entry that holds its slot in that array. PickToggle either hands a marked
 * entry to PickRemoveSelection or runs its checks and appends a selection at the end. Both work in
 * place on the caller's array and count, so selected_count must point at a live counter before
 * either is called. Questions and refusals go through the callbacks in PickContext, and no
 * selection is written until they are passed.
 */
#include "fax/pick_list.h"

#include <algorithm>

namespace fax {

namespace pb = records::pb;
using records::GetText;
using records::GetU16;
using records::GetU32;
using records::PutText;
using records::PutU16;

namespace {

constexpr size_t kDeleteAfterSend = 140;  // of the control-file header

std::string_view LongName(const PickContext& c, int i) {
  return static_cast<size_t>(i) < c.long_names.size() ? c.long_names[i] : std::string_view();
}

}  // namespace

// An order outside 0 to count - 1 changes nothing. Removing order 1 of three moves slot 2 down to
// slot 1, zeroes slot 2 and leaves a count of 2.
void PickRemoveSelection(PickList& l, int order) {
  int count = *l.selected_count;
  if (order < 0 || order >= count) return;
  auto all = l.selected;
  std::copy(all.begin() + (order + 1) * sel::kSize, all.begin() + count * sel::kSize,
            all.begin() + order * sel::kSize);
  std::fill(all.begin() + (count - 1) * sel::kSize, all.begin() + count * sel::kSize, uint8_t{0});
  --*l.selected_count;
  // A selection may have no entry in this list; then nothing is unmarked, but higher marks still
  // drop by one to match the slots that moved.
  for (ListEntry& e : l.entries) {
    uint8_t& o = e[pb::kListOrder];
    if (o == pb::kNotSelected) continue;
    if (o == order) o = pb::kNotSelected;
    else if (o > order) --o;
  }
  // With 6 selections, 5 rows and first_selected 1, a removal gives max_first 0, so the pane moves
  // back up instead of ending in an empty row.
  int max_first = std::max(0, *l.selected_count - l.selected_rows);
  l.first_selected = std::clamp(l.first_selected, 0, max_first);
}

namespace {

// The empty phonebook field is what tells a special destination from a phonebook entry that
// happens to have the same name.
bool IsSpecial(std::span<const uint8_t> s, const char* name) {
  return GetText(s, sel::kPhonebook, sel::kPhonebookWidth).empty() &&
         GetText(s, sel::kName, sel::kNameWidth) == name;
}

}  // namespace

// Goes by the count and not by the marks, so it also removes a selection that has no entry in the
// current list.
int PickUnselectLast(PickList& l, PickContext&) {
  if (*l.selected_count == 0) return 0;
  PickRemoveSelection(l, *l.selected_count - 1);
  return 0;
}

int PickToggle(PickList& l, PickContext& c) {
  if (l.cursor < 0 || l.cursor >= static_cast<int>(l.entries.size())) return 0;
  ListEntry& e = l.entries[static_cast<size_t>(l.cursor)];
  // Unselecting comes before the checks, so a pick can be taken back even when the list is full.
  if (e[pb::kListOrder] != pb::kNotSelected) {
    PickRemoveSelection(l, e[pb::kListOrder]);
    return 0;
  }
  int count = *l.selected_count;
  auto refuse = [&](int16_t code) {
    c.ui.report_error(code);
    return code;
  };
  if (l.kind == kPickDestinations && count > 0) {
    for (int i = 0; i < count; ++i) {
      auto s = Selected(l.selected, i);
      if (IsSpecial(s, "Caller will poll")) return refuse(kErrPolledAlone);
      if (IsSpecial(s, "Current connection")) return refuse(kErrConnectionAlone);
    }
  }
  if (l.kind == kPickDestinations || l.kind == kPickMembers) {
    int fax = e[pb::kListFaxCount], file = e[pb::kListFileCount], other = e[pb::kListOtherCount];
    if (c.fax_only) {
      fax += file;
      file = other = 0;
    }
    int unreachable = c.data_modem ? 0 : other;
    if (unreachable > 0) {
      bool destinations = l.kind == kPickDestinations;
      std::string own(LongName(c, 1));
      if (c.data_modem) own += " and " + std::string(LongName(c, 2));
      std::string theirs(LongName(c, 2));
      if (destinations) theirs += "(s)";
      bool group = e[pb::kListType] == pb::kGroup;
      int members = e[pb::kListMembers];
      // For a destination group of 5 with 2 out of reach, the question offers the other 3; with 2
      // of 2 out of reach there is nothing to offer and the pick is refused below.
      if (group && members > unreachable) {
        int a = c.ui.ask_yes_no("This group contains " + std::to_string(unreachable) + " " + theirs +
                                    ".  Your " + own +
                                    " can't communicate with this hardware.  The group does contain " +
                                    std::to_string(members - unreachable) +
                                    " destination(s) you are compatible with.",
                                "Do you want to use these destinations? ");
        if (a != 'Y') return -1;
      } else if (destinations) {
        c.ui.message("This destination has a " + theirs + ". Your " + own +
                     " cannot communicate with this hardware.  Please pick a different "
                     "destination (or change this destination's hardware type if it is wrong).");
        return -1;
      } else {
        int a = c.ui.ask_yes_no("This individual has a " + theirs + ". Your " + own +
                                    " can't communicate with this hardware.",
                                "Do you want to add this individual to the group anyway? ");
        if (a != 'Y') return -1;
      }
    }
  }
  // The size is compared as a signed number, so 0x80000000 and above is refused along with zero.
  if (l.kind == kPickFiles && static_cast<int32_t>(GetU32(e, file_entry::kSize)) <= 0)
    return refuse(kErrZeroBytes);
  if (count >= kMaxSelected) return refuse(kErrTooManyItems);
  // Reached only after the refusals, so a rejected file leaves the byte alone. Later picks clear
  // it again without repeating the notice.
  if (l.kind == kPickFiles && c.header.size() > kDeleteAfterSend && c.header[kDeleteAfterSend]) {
    if (!c.notice_shown) c.ui.notice(kNoticeNotDeleted);
    c.notice_shown = true;
    c.header[kDeleteAfterSend] = 0;
  }
  auto s = Selected(l.selected, count);
  // Wiped first so that fields this kind of pick doesn't fill read as zero and not as remains of
  // an earlier selection.
  std::fill(s.begin(), s.end(), uint8_t{0});
  PutU16(s, sel::kListIndex, static_cast<uint16_t>(l.cursor));
  if (l.kind == kPickFiles) {
    PutText(s, sel::kName, sel::kFileNameWidth, GetText(e, file_entry::kName, file_entry::kNameWidth));
    PutText(s, sel::kDirectory, sel::kDirectoryWidth, l.directory);
    s[sel::kFileType] = sel::kUnprobed;
  } else {
    PutText(s, sel::kName, sel::kNameWidth, GetText(e, pb::kListName, pb::kNameWidth));
    PutText(s, sel::kPhonebook, sel::kPhonebookWidth, l.phonebook);
    s[sel::kType] = e[pb::kListType];
    s[sel::kHardware] = e[pb::kListHardware];
    s[sel::kFaxCount] = e[pb::kListFaxCount];
    s[sel::kFileCount] = e[pb::kListFileCount];
    s[sel::kOtherCount] = e[pb::kListOtherCount];
    s[sel::kMembers] = e[pb::kListMembers];
    PutU16(s, sel::kRecordId, GetU16(e, pb::kListId));
  }
  // The mark is the zero-based slot; the limit on count keeps it from ever reaching the
  // kNotSelected value.
  e[pb::kListOrder] = static_cast<uint8_t>(count);
  *l.selected_count = static_cast<uint16_t>(count + 1);
  // A sixth pick with 5 rows and first_selected 0 moves first_selected to 1, so the newest
  // selection stays in view.
  if (*l.selected_count > l.first_selected + l.selected_rows)
    l.first_selected = *l.selected_count - l.selected_rows;
  return 0;
}

}  // namespace fax
