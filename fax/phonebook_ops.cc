/*
 * Checks, stores and prints phonebook entries and groups, and copies an entry into the list of
 * send destinations. Functions that return an int give 0 for success or an error code, and the
 * save functions do not check names themselves, so the checks have to run before them. Membership
 * is kept on both sides, as group ids in an individual's links and member ids in a group's links,
 * and changes to it must update both. A flag in each group that depends on its members' hardware
 * is worked out again after such changes.
 */
#include "fax/phonebook_ops.h"

#include <algorithm>

#include "records/task_control.h"

namespace fax {

namespace pb = records::pb;
using records::PhonebookEntry;
using records::PutText;
using records::PutU16;

namespace {

std::string Upper(std::string s, const UpperFn& upper) {
  // The cast to an unsigned byte hands characters above 127 to the mapping as 128 to 255 and not
  // as negative numbers.
  for (char& c : s) c = static_cast<char>(upper(static_cast<uint8_t>(c)));
  return s;
}

// Compares without regard to case against individuals and groups alike, so a group cannot take a
// person's name. The entry's own id is passed over, which lets it be saved again under its present
// name; a new entry has a negative id and is compared with every readable record.
bool NameTaken(records::PhonebookStore& book, const PhonebookEntry& e, const UpperFn& upper) {
  std::string want = Upper(e.name(), upper);
  for (int id = 0; id < pb::kMaxRecords; ++id) {
    if (id == e.id() || book.RecordOffset(id) == 0) continue;
    PhonebookEntry other;
    if (book.ReadPhonebookRecord(id, other) != 0) continue;
    if (Upper(other.name(), upper) == want) return true;
  }
  return false;
}

// Set when no member is a fax machine (every member can take a file transfer).
int UpdateAllCapable(records::PhonebookStore& book, int group_id) {
  PhonebookEntry g;
  if (int r = book.ReadPhonebookRecord(group_id, g)) return r;
  bool any_fax = false;
  for (uint16_t m : g.links) {
    PhonebookEntry member;
    // Hardware 0 is a fax machine. A member that cannot be read does not count as one.
    if (book.ReadPhonebookRecord(m, member) == 0 && member.hardware() == 0) any_fax = true;
  }
  uint8_t flag = any_fax ? 0 : 1;
  // Skips the write when the stored flag is already right.
  if (g.fixed[pb::kCarried] == flag) return 0;
  g.fixed[pb::kCarried] = flag;
  return book.UpdatePhonebookRecord(g);
}

}  // namespace

// Returns the first rule broken. The duplicate search comes last because it may read the whole
// phonebook.
int CheckIndividual(records::PhonebookStore& book, const PhonebookEntry& e, const UpperFn& upper) {
  if (e.name().empty()) return kErrNameBlank;
  // The manager's own rule, so that a number the phonebook takes is one it can dial.
  if (!records::IsDialString(e.phone())) return kErrPhoneNoDigit;
  if (NameTaken(book, e, upper)) return kErrDuplicateName;
  return 0;
}

int CheckGroupName(records::PhonebookStore& book, const PhonebookEntry& g, const UpperFn& upper) {
  if (g.name().empty()) return kErrNameBlank;
  if (NameTaken(book, g, upper)) return kErrDuplicateName;
  return 0;
}

// Drops whatever follows the first dot and adds the phonebook extension: "work.old" becomes
// "work.PB". An empty name or ".x" leaves just ".PB", whose three characters fail the length test.
// The output stays empty on an error.
int PhonebookFileName(std::string typed, std::string& out) {
  out.clear();
  typed = TrimTrailingSpaces(typed);
  if (typed.find_first_of(":\\/") != std::string::npos) return kErrOnlyInFaxDirectory;
  size_t dot = typed.find('.');
  if (dot != std::string::npos) typed.resize(dot);
  typed += ".PB";
  if (!IsValidFileName(typed) || HasWildcards(typed) || typed.size() <= 3) return kErrInvalidFileName;
  out = typed;
  return 0;
}

int MakePhonebook(records::PhonebookStore& book, const std::string& fax_directory,
                  const std::string& typed, std::string& name) {
  if (int r = PhonebookFileName(typed, name)) return r;
  // The directory and name are simply joined, so the directory has to end with its separator.
  return book.CreatePhonebook(fax_directory + name);
}

int SaveIndividual(records::PhonebookStore& book, PhonebookEntry& e, uint8_t old_hardware) {
  bool is_new = e.id() < 0;
  int r = is_new ? book.AddPhonebookRecord(e) : book.UpdatePhonebookRecord(e);
  if (r) return r;
  // The record is stored first because the group flag is worked out from stored members. Only a
  // move to or from hardware 0 can alter it: 0 to 2 refreshes the groups, 1 to 2 does not.
  if (!is_new && (old_hardware == 0) != (e.hardware() == 0))
    for (uint16_t group : e.links)
      if (int u = UpdateAllCapable(book, group)) return u;
  return 0;
}

// Brings the stored group in line with the wanted member list, then reads it back into the
// caller's entry. An existing group saved with no members loses them all and ends as a deleted
// group, which counts as success.
int SaveGroup(records::PhonebookStore& book, PhonebookEntry& g, const std::vector<uint16_t>& members) {
  if (g.id() < 0) {
    if (members.empty()) return kErrNoMembers;
    // The new group is stored without links, so that the joining loop below makes each link on
    // both sides.
    g.links.clear();
    if (int r = book.AddPhonebookRecord(g)) return r;
  }
  const int id = g.id();
  PhonebookEntry current;
  if (int r = book.ReadPhonebookRecord(id, current)) return r;
  // Members first leave, then join, so a full group can be changed within its 100.
  for (uint16_t m : std::vector<uint16_t>(current.links))
    if (std::find(members.begin(), members.end(), m) == members.end()) {
      // Each of the two unlinking calls may remove the group once it has no members left, so its
      // offset is tested after both; the steps further down need a record that still exists.
      if (int r = book.SetGroupMember(m, id, false)) return r;
      if (book.RecordOffset(id) == 0) return 0;  // the last member left: the group is gone
      if (int r = book.SetGroupMember(id, m, false)) return r;
      if (book.RecordOffset(id) == 0) return 0;
    }
  for (uint16_t m : members) {
    // Read again on each pass because the previous one may have added a link. An id listed twice
    // is thus found the second time and skipped.
    if (int r = book.ReadPhonebookRecord(id, current)) return r;
    if (std::find(current.links.begin(), current.links.end(), m) != current.links.end()) continue;
    if (current.links.size() >= pb::kMaxLinks) return kErrTooManyItems;
    if (int r = book.SetGroupMember(id, m, true)) return r;
    if (int r = book.SetGroupMember(m, id, true)) {
      book.SetGroupMember(id, m, false);  // keep the two sides alike
      return r;
    }
  }
  if (int r = book.ReadPhonebookRecord(id, current)) return r;
  // Only the name is taken from the caller's entry, since its links may no longer match the stored
  // ones.
  if (current.name() != g.name()) {
    current.set_name(g.name());
    if (int r = book.UpdatePhonebookRecord(current)) return r;
  }
  // Has to follow the membership changes, as it reads the links just stored.
  if (int r = UpdateAllCapable(book, id)) return r;
  return book.ReadPhonebookRecord(id, g);
}

void AppendSavedDestination(SendState& s, const PhonebookEntry& e, const std::string& phonebook) {
  // A full list is left unchanged and nothing is reported.
  if (s.destination_count >= kMaxSelected) return;
  auto d = Selected(s.destinations, s.destination_count++);
  // Clears what an earlier destination may have left in the slot; the last line then sets just one
  // of the three counters, so the other two must be zero.
  std::fill(d.begin(), d.end(), uint8_t{0});
  PutText(d, sel::kName, sel::kNameWidth, e.name());
  PutText(d, sel::kPhone, sel::kPhoneWidth, e.phone());
  PutText(d, sel::kPhonebook, sel::kPhonebookWidth, phonebook);
  PutU16(d, sel::kRecordId, static_cast<uint16_t>(e.id()));
  d[sel::kType] = pb::kIndividual;
  d[sel::kHardware] = e.hardware();
  d[e.hardware() == 0 ? sel::kFaxCount : e.hardware() == 1 ? sel::kFileCount : sel::kOtherCount] = 1;
}

// Each step runs only while the result is 0, so the first printing error ends the entry and is
// returned. Group members that cannot be read are left out, and a hardware number beyond the name
// table prints as "other".
int PrintEntry(PrintJob& job, records::PhonebookStore& book, const PhonebookEntry& e,
               std::span<const std::string_view> long_names) {
  if (e.type() == pb::kGroup) {
    int r = job.PrintLabelledLine("Group Name", e.name());
    if (!r) r = job.PrintString("\r\nMembers:\r\n\r\n");
    for (uint16_t m : e.links) {
      PhonebookEntry member;
      if (r) break;
      if (book.ReadPhonebookRecord(m, member) == 0) r = job.PrintString("    " + member.name() + "\r\n");
    }
    return r ? r : job.PrintString("\r\n");
  }
  std::string hw = e.hardware() < long_names.size() ? std::string(long_names[e.hardware()]) : "other";
  int r = job.PrintLabelledLine("Name", e.name());
  if (!r) r = job.PrintLabelledLine("Fax phone #", e.phone());
  if (!r) r = job.PrintLabelledLine("Hardware type", hw);
  for (size_t i = 0; !r && i < e.fields.size(); ++i)
    r = job.PrintLabelledLine(book.OptionalFieldLabel(static_cast<int>(i)), e.fields[i]);
  return r ? r : job.PrintString("\r\n");
}

// Prints the entries in the order of the given list, passing over those that cannot be read.
int PrintPhonebook(PrintJob& job, records::PhonebookStore& book, const std::string& name,
                   std::span<const ListEntry> list, std::span<const std::string_view> long_names) {
  if (int r = job.OpenPrintJob()) return r;
  int r = job.PrintString("\r\nPhonebook: " + name + "\r\n\r\n");
  for (const ListEntry& row : list) {
    if (r) break;
    PhonebookEntry e;
    if (book.ReadPhonebookRecord(records::GetU16(row, pb::kListId), e) == 0) r = PrintEntry(job, book, e, long_names);
  }
  // The job is closed even after a printing error, and that earlier error is the one returned.
  // Without one, only a positive result from closing is reported.
  int closed = job.ClosePrintJob();
  return r ? r : (closed > 0 ? closed : 0);
}

}  // namespace fax
