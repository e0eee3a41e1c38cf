/*
 * Keeps a phonebook as a 4,160-byte header held in memory plus variable-length records read from
 * the file on demand. A record's id indexes the header's offset table, where 0 marks a free slot.
 * Changes go out record bytes first, then the whole header, so the table never names a new place
 * before its bytes are written; if the header write fails, the copy in memory is put back.
 * Deleting and unlinking call each other and share the list of ids under way. Space given up is
 * counted in the header and reclaimed by a compaction at close.
 */
#include "records/phonebook.h"

#include <algorithm>

namespace records {

namespace {

constexpr uint8_t kMarkBytes[4] = {0x1A, 0xBB, 0x01, 0x00};
// Each fits the 15-byte label field with a closing zero: 14 and 11 characters. CreatePhonebook
// writes them, and OpenPhonebook puts them in place of older names.
constexpr std::string_view kDefaultLabels[2] = {"Phonebook note", "Voice phone"};

// The directory part of a path, with its final backslash or colon ("" when none).
std::string DirectoryOf(std::string_view path) {
  // A drive without a directory counts too: "C:BOOK.PB" gives "C:", so the temporary names built
  // on it stay beside the phonebook.
  size_t cut = path.find_last_of("\\:/");
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

}  // namespace

// The character found doubles as true and 0 as false. The scan stops at the first match, so "room
// 5" yields 'm' and not '5'.
char PhoneHasDigit(std::string_view text) {
  for (char c : text)
    if ((c >= '0' && c <= '9') || c == 'M' || c == 'm') return c;
  return 0;
}

std::string PhonebookIndexPath(std::string_view pb_path) {
  std::string p(pb_path);
  size_t dot = p.find_last_of('.');
  size_t sep = p.find_last_of("\\:/");
  // A dot starts an extension only after the last separator. In "C:\FAX.D\WORK" the dot at 6 lies
  // before the separator at 8, so nothing is cut and the result is "C:\FAX.D\WORK.IDX".
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) p.resize(dot);
  return p + ".IDX";
}

// Fills in the link count and the length as they become known, in the caller's entry as well as in
// the output. Long texts and surplus links are cut in the output alone; e.fields and e.links keep
// what the caller put there. An individual with two empty texts and one link takes 87 + 1 + 1 + 2
// = 91 bytes.
std::vector<uint8_t> SerializePhonebookRecord(PhonebookEntry& e) {
  std::vector<uint8_t> out(e.fixed.begin(), e.fixed.end());
  if (e.type() != pb::kGroup)
    for (const std::string& s : e.fields) {
      // One of the 60 bytes is kept for the closing zero, because ParsePhonebookRecord refuses a
      // text of 60 characters or more.
      size_t n = std::min(s.size(), pb::kFieldWidth - 1);
      out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
      out.push_back(0);
    }
  size_t links = std::min(e.links.size(), pb::kMaxLinks);
  PutU16(e.fixed, pb::kLinkCount, static_cast<uint16_t>(links));
  PutU16(out, pb::kLinkCount, static_cast<uint16_t>(links));
  for (size_t i = 0; i < links; ++i) {
    out.push_back(static_cast<uint8_t>(e.links[i]));
    out.push_back(static_cast<uint8_t>(e.links[i] >> 8));
  }
  PutU16(e.fixed, pb::kLength, static_cast<uint16_t>(out.size()));
  // The length covers the ids, so it can be set only after they are in.
  PutU16(out, pb::kLength, static_cast<uint16_t>(out.size()));
  return out;
}

// Everything that came from the file is bounded here: the length, the link count, each text
// (terminated within its 60-byte buffer) and the room the ids need.
int ParsePhonebookRecord(std::span<const uint8_t> bytes, size_t label_count, PhonebookEntry& out) {
  // Comes before the first GetU16, because the length and count fields lie within the 87 fixed
  // bytes.
  if (bytes.size() < pb::kFixedSize || bytes.size() > pb::kMaxRecordSize) return kPbCorrupted;
  if (GetU16(bytes, pb::kLength) != bytes.size()) return kPbCorrupted;
  uint16_t links = GetU16(bytes, pb::kLinkCount);
  if (links > pb::kMaxLinks) return kPbCorrupted;
  // Filled as a local and moved to out at the end, so a refusal leaves the caller's entry as it
  // was.
  PhonebookEntry e;
  std::copy_n(bytes.begin(), pb::kFixedSize, e.fixed.begin());
  size_t at = pb::kFixedSize;
  if (e.type() != pb::kGroup) {
    for (size_t i = 0; i < label_count; ++i) {
      // The search runs to the end of the record, and the width test then refuses a text whose
      // zero comes too late. Since at moves just past a zero that was found, it cannot exceed
      // bytes.size(), and the subtraction after the loop cannot wrap.
      auto rest = bytes.subspan(at);
      auto nul = std::find(rest.begin(), rest.end(), uint8_t{0});
      if (nul == rest.end()) return kPbCorrupted;
      size_t n = static_cast<size_t>(nul - rest.begin());
      if (n >= pb::kFieldWidth) return kPbCorrupted;
      e.fields.emplace_back(rest.begin(), nul);
      at += n + 1;
    }
  }
  // Too few bytes for the ids are refused, while bytes left over after them are accepted. Three
  // links need at least 6 bytes.
  if (bytes.size() - at < size_t{links} * 2) return kPbCorrupted;
  for (size_t i = 0; i < links; ++i) e.links.push_back(GetU16(bytes, at + 2 * i));
  out = std::move(e);
  return 0;
}

// Closes without compacting. Record changes have already written the header, and the dead bytes
// stay counted in it for a later close.
PhonebookStore::~PhonebookStore() {
  if (handle_ >= 0) f_.Close(handle_);
}

// Forgets the open phonebook without writing. Code that has closed the handle itself sets handle_
// to -1 first, or it would be closed twice. With the header zeroed, RecordOffset gives 0 for any
// id.
void PhonebookStore::Drop() {
  if (handle_ >= 0) f_.Close(handle_);
  handle_ = -1;
  path_.clear();
  header_.fill(0);
}

// The sum is made in 32 bits, so it does not wrap before the cap: 65,000 + 932 = 65,932 is stored
// as 65,535.
void PhonebookStore::AddDead(uint32_t n) {
  // The field is 16 bits; past its top it stays at the top, which still asks for compaction.
  PutU16(header_, pb::kDeadBytes,
         static_cast<uint16_t>(std::min<uint32_t>(0xFFFF, DeadBytes() + n)));
}

// Treats a short write as a failure, with code 8 when the file layer left none. last_error is
// cleared first because DosError returns whatever stands there.
int PhonebookStore::WriteAt(uint32_t offset, std::span<const uint8_t> bytes) {
  f_.last_error = 0;
  if (f_.Seek(handle_, static_cast<int32_t>(offset), 0) < 0) return DosError();
  int put = f_.Write(handle_, bytes);
  if (put < 0) return DosError();
  if (static_cast<size_t>(put) != bytes.size()) return f_.last_error ? f_.last_error : 8;
  return 0;
}

int PhonebookStore::WriteHeader() { return WriteAt(0, header_); }

int PhonebookStore::CreatePhonebook(std::string_view path) {
  // Asked before the current phonebook is closed, so a refused create leaves that one open.
  if (f_.Exists(path)) return kPbExists;
  // A compaction that fails on the way leaves the old file whole and is tried at its next
  // close; it does not keep another phonebook from opening.
  if (is_open()) ClosePhonebook();
  f_.last_error = 0;
  int h = f_.Create(path);
  if (h < 0) return DosError();
  header_.fill(0);
  std::copy(std::begin(kMarkBytes), std::end(kMarkBytes), header_.begin());
  PutU16(header_, pb::kLabelCount, 2);
  for (size_t i = 0; i < 2; ++i)
    PutText(header_, pb::kLabels + i * pb::kLabelWidth, pb::kLabelWidth, kDefaultLabels[i]);
  handle_ = h;
  path_ = std::string(path);
  if (int r = WriteHeader()) {
    // Closes the handle before the file is deleted.
    Drop();
    f_.Delete(path);  // a half-written new phonebook is no phonebook
    return r;
  }
  return 0;
}

// Checks the header in a local copy and fills the members once it passes, so a refused file leaves
// the store closed. Records are not looked at here; a damaged one is found when it is read.
int PhonebookStore::OpenPhonebook(std::string_view path) {
  if (is_open()) ClosePhonebook();
  f_.last_error = 0;
  int h = f_.Open(path, true);
  if (h < 0) return DosError();
  std::array<uint8_t, pb::kHeaderSize> head{};
  int got = f_.Read(h, head);
  if (got < 0) {
    int e = DosError();
    f_.Close(h);
    return e;
  }
  if (static_cast<size_t>(got) != head.size() || GetU16(head, pb::kLabelCount) > pb::kMaxLabels ||
      GetU16(head, pb::kRecordCount) > pb::kMaxRecords) {
    f_.Close(h);
    return kPbCorrupted;
  }
  for (int id = 0; id < pb::kMaxRecords; ++id) {
    uint32_t off = GetU32(head, pb::kOffsetTable + 4 * static_cast<size_t>(id));
    // An offset of 0 is a free slot. One from 1 to 4,159 would place a record inside the header,
    // where an update in place would overwrite the table.
    if (off != 0 && off < pb::kHeaderSize) {
      f_.Close(h);
      return kPbCorrupted;
    }
  }
  // Labels of older phonebooks take today's names; they reach the file with the next write.
  uint16_t labels = GetU16(head, pb::kLabelCount);
  auto label = [&](size_t i) { return GetText(head, pb::kLabels + i * pb::kLabelWidth, pb::kLabelWidth); };
  if (labels >= 2 && label(1) == "Phone")
    PutText(head, pb::kLabels + pb::kLabelWidth, pb::kLabelWidth, kDefaultLabels[1]);
  if (labels >= 1 && (label(0) == "Comment" || label(0) == "Company"))
    PutText(head, pb::kLabels, pb::kLabelWidth, kDefaultLabels[0]);
  header_ = head;
  handle_ = h;
  path_ = std::string(path);
  return 0;
}

int PhonebookStore::ClosePhonebook() {
  if (!is_open()) return 0;
  // CompactPhonebook drops the phonebook on success and on failure, so no other close follows.
  // Exactly 10,000 dead bytes still means a plain close.
  if (DeadBytes() > pb::kCompactAbove) return CompactPhonebook();
  int r = f_.Close(handle_) < 0 ? DosError() : 0;
  // Set before Drop, which would otherwise close the same handle again.
  handle_ = -1;
  Drop();
  return r;
}

uint16_t PhonebookStore::PhonebookEntryCount() const {
  return is_open() ? GetU16(header_, pb::kRecordCount) : 0xFEFF;
}

int PhonebookStore::OptionalFieldCount() const {
  return is_open() ? GetU16(header_, pb::kLabelCount) : 0;
}

std::string PhonebookStore::OptionalFieldLabel(int i) const {
  // With no phonebook open the count is 0, so any index is turned away here.
  if (i < 0 || i >= OptionalFieldCount()) return {};
  return GetText(header_, pb::kLabels + static_cast<size_t>(i) * pb::kLabelWidth, pb::kLabelWidth);
}

// Gives 0 for a free slot and for an id outside 0 to 999, so a linked id read from a damaged
// record can be passed in unchecked.
uint32_t PhonebookStore::RecordOffset(int id) const {
  if (id < 0 || id >= pb::kMaxRecords) return 0;
  return GetU32(header_, pb::kOffsetTable + 4 * static_cast<size_t>(id));
}

// Makes a blank entry for the two negative ids, or reads a stored one in two steps: the 87 fixed
// bytes give the length, and the length says how much more to read. out changes on success alone.
int PhonebookStore::ReadPhonebookRecord(int id, PhonebookEntry& out) {
  if (!is_open()) return kPbNotOpen;
  if (id == pb::kNewIndividual || id == pb::kNewGroup) {
    out = PhonebookEntry{};
    out.set_id(pb::kUnsavedId);
    out.fixed[pb::kEntryType] = id == pb::kNewIndividual ? pb::kIndividual : pb::kGroup;
    // One empty text per label, so callers can set fields by label index.
    if (id == pb::kNewIndividual) out.fields.assign(static_cast<size_t>(OptionalFieldCount()), {});
    return 0;
  }
  if (id < 0 || id >= pb::kMaxRecords || RecordOffset(id) == 0) return kPbInvalidId;
  f_.last_error = 0;
  if (f_.Seek(handle_, static_cast<int32_t>(RecordOffset(id)), 0) < 0) return DosError();
  std::array<uint8_t, pb::kMaxRecordSize> buf{};
  int got = f_.Read(handle_, std::span(buf).first(pb::kFixedSize));
  if (got < 0) return DosError();
  if (got != static_cast<int>(pb::kFixedSize)) return kPbCorrupted;
  uint16_t length = GetU16(buf, pb::kLength);
  // Bounded before the second read, because rest must not wrap below 0 and must fit the 845 bytes
  // left in buf. A length of 91 leaves 4 bytes to read.
  if (length < pb::kFixedSize || length > pb::kMaxRecordSize) return kPbCorrupted;
  size_t rest = length - pb::kFixedSize;
  got = f_.Read(handle_, std::span(buf).subspan(pb::kFixedSize, rest));
  if (got < 0) return DosError();
  if (static_cast<size_t>(got) != rest) return kPbCorrupted;
  PhonebookEntry e;
  if (int r = ParsePhonebookRecord(std::span(buf).first(length), static_cast<size_t>(OptionalFieldCount()), e))
    return r;
  // A record that carries another id than its slot means the table points at the wrong bytes, and
  // an update could then overwrite another record.
  if (e.id() != id) return kPbCorrupted;
  out = std::move(e);
  return 0;
}

// Takes the lowest free id, appends the record, then names it in the header. Linked ids are stored
// as given and the records they name are not touched; the other side is set with SetGroupMember.
// After a failed write the entry has the unsaved id again.
int PhonebookStore::AddPhonebookRecord(PhonebookEntry& e) {
  if (!is_open()) return kPbNotOpen;
  if (PhonebookEntryCount() >= pb::kMaxRecords) return kPbFull;
  int id = 0;
  while (id < pb::kMaxRecords && RecordOffset(id) != 0) ++id;
  // The count and the table are separate fields of the file and may disagree, so a full table is
  // refused even when the count is below 1,000.
  if (id == pb::kMaxRecords) return kPbFull;
  f_.last_error = 0;
  int64_t end = f_.Seek(handle_, 0, 2);
  // Origin 2 seeks from the end, so the result is the file size. An open phonebook has at least
  // its header, hence 0 is an error as well.
  if (end <= 0) return DosError();
  e.set_id(id);
  std::vector<uint8_t> bytes = SerializePhonebookRecord(e);
  if (int r = WriteAt(static_cast<uint32_t>(end), bytes)) {
    e.set_id(pb::kUnsavedId);
    return r;
  }
  auto saved = header_;
  PutU16(header_, pb::kRecordCount, static_cast<uint16_t>(PhonebookEntryCount() + 1));
  PutU32(header_, pb::kOffsetTable + 4 * static_cast<size_t>(id), static_cast<uint32_t>(end));
  if (int r = WriteHeader()) {
    header_ = saved;  // the bytes past the end are dead weight the old header never names
    e.set_id(pb::kUnsavedId);
    return r;
  }
  return 0;
}

// Rewrites in place when the new bytes fit the old length, otherwise appends and moves the offset.
// From 100 bytes to 95 the record stays and 5 bytes go dead; from 100 to 110 it moves and the old
// 100 go dead.
int PhonebookStore::UpdatePhonebookRecord(PhonebookEntry& e) {
  if (!is_open()) return kPbNotOpen;
  int id = e.id();
  if (id < 0 || id >= pb::kMaxRecords || RecordOffset(id) == 0) return kPbInvalidId;
  // The old length comes from the file, not from the caller's copy.
  PhonebookEntry old;
  if (int r = ReadPhonebookRecord(id, old)) return r;
  std::vector<uint8_t> bytes = SerializePhonebookRecord(e);
  uint32_t offset = RecordOffset(id);
  auto saved = header_;
  if (bytes.size() > old.length()) {
    f_.last_error = 0;
    int64_t end = f_.Seek(handle_, 0, 2);
    if (end <= 0) return DosError();
    if (int r = WriteAt(static_cast<uint32_t>(end), bytes)) return r;
    offset = static_cast<uint32_t>(end);
    AddDead(old.length());
  } else {
    if (int r = WriteAt(offset, bytes)) return r;
    AddDead(old.length() - bytes.size());
  }
  PutU32(header_, pb::kOffsetTable + 4 * static_cast<size_t>(id), offset);
  if (int r = WriteHeader()) {
    header_ = saved;
    return r;
  }
  return 0;
}

// Takes nothing from e but its id. The id is removed from each linked record, then the slot is
// freed; the bytes stay in the file until a compaction.
int PhonebookStore::DeletePhonebookRecord(const PhonebookEntry& e) {
  if (!is_open()) return kPbNotOpen;
  int id = e.id();
  if (id < 0 || id >= pb::kMaxRecords || RecordOffset(id) == 0) return kPbInvalidId;
  PhonebookEntry current;
  if (int r = ReadPhonebookRecord(id, current)) return r;
  // The links come from the file; a failure stops before the slot is freed, so no record is
  // left naming a free id.
  deleting_.push_back(static_cast<uint16_t>(id));
  // Runs over a copy read beforehand, because the nested calls can rewrite this record in the
  // file.
  for (uint16_t linked : current.links) {
    if (RecordOffset(linked) == 0) continue;  // already gone (a group deleted with its last member)
    if (int r = SetGroupMember(linked, id, false)) {
      deleting_.pop_back();
      return r;
    }
  }
  deleting_.pop_back();
  if (RecordOffset(id) == 0) return 0;
  // Read again, because a group that went with its last member has taken its id out of this
  // record. If that cut it from 93 to 91 bytes, the update has already counted 2 dead, and 91
  // remain to be counted here.
  if (int r = ReadPhonebookRecord(id, current)) return r;
  auto saved = header_;
  AddDead(current.length());
  PutU16(header_, pb::kRecordCount, static_cast<uint16_t>(PhonebookEntryCount() - 1));
  PutU32(header_, pb::kOffsetTable + 4 * static_cast<size_t>(id), 0);
  if (int r = WriteHeader()) {
    header_ = saved;
    return r;
  }
  return 0;
}

// Changes one side of a link: record_id gains or loses linked_id, and the other side needs a call
// of its own. Adding a link that is there or removing one that is not succeeds without a write.
int PhonebookStore::SetGroupMember(int record_id, int linked_id, bool add) {
  PhonebookEntry e;
  if (int r = ReadPhonebookRecord(record_id, e)) return r;
  auto at = std::find(e.links.begin(), e.links.end(), static_cast<uint16_t>(linked_id));
  if (add) {
    if (at != e.links.end()) return 0;
    if (e.links.size() >= pb::kMaxLinks) return kPbTooManyItems;
    e.links.push_back(static_cast<uint16_t>(linked_id));
  } else {
    if (at == e.links.end()) return 0;
    e.links.erase(at);
    const bool under_way = std::find(deleting_.begin(), deleting_.end(), record_id) != deleting_.end();
    // A group does not outlive its last link. The delete reads the file, where that link still
    // stands, and so clears the member's side too. A group already being deleted is just updated,
    // which ends the recursion.
    if (e.links.empty() && e.type() == pb::kGroup && !under_way) return DeletePhonebookRecord(e);
  }
  return UpdatePhonebookRecord(e);
}

// Copies the live records in id order to a temporary file, then swaps the files by renaming. An
// open phonebook ends up closed whatever the outcome. A record that is cut short or has an
// impossible length ends the attempt, and the old file stays.
int PhonebookStore::CompactPhonebook() {
  if (!is_open()) return kPbNotOpen;
  const std::string path = path_;
  const std::string temp = DirectoryOf(path) + std::string(pb::kTempName);
  const std::string aside = DirectoryOf(path) + std::string(pb::kAsideName);
  std::array<uint8_t, pb::kHeaderSize> fresh = header_;
  PutU16(fresh, pb::kDeadBytes, 0);
  std::fill(fresh.begin() + pb::kOffsetTable, fresh.end(), uint8_t{0});

  int t = -1;
  bool moved_aside = false;
  // The code is worked out before this body runs, so file calls made during cleanup cannot replace
  // the error being reported.
  auto fail = [&](int code) {
    if (t >= 0) f_.Close(t);
    if (moved_aside && f_.Rename(aside, path) < 0) {
      // Leave the old phonebook under its aside name rather than delete anything more.
      Drop();
      return code;
    }
    f_.Delete(temp);
    Drop();
    return code;
  };
  auto put = [&](std::span<const uint8_t> b) {
    f_.last_error = 0;
    int n = f_.Write(t, b);
    if (n < 0) return DosError();
    return static_cast<size_t>(n) == b.size() ? 0 : (f_.last_error ? f_.last_error : 8);
  };

  f_.last_error = 0;
  f_.Delete(temp);  // a stale copy of an earlier failure
  t = f_.Create(temp);
  if (t < 0) return fail(DosError());
  // Holds the header's place, since records must start at 4,160 and their new offsets are not
  // known yet. The finished header overwrites it after the loop.
  if (int r = put(fresh)) return fail(r);
  uint32_t next = pb::kHeaderSize;
  uint16_t count = 0;
  std::array<uint8_t, pb::kMaxRecordSize> buf{};
  for (int id = 0; id < pb::kMaxRecords; ++id) {
    uint32_t off = RecordOffset(id);
    if (off == 0) continue;
    f_.last_error = 0;
    if (f_.Seek(handle_, static_cast<int32_t>(off), 0) < 0) return fail(DosError());
    int got = f_.Read(handle_, std::span(buf).first(pb::kFixedSize));
    if (got < 0) return fail(DosError());
    uint16_t length = GetU16(buf, pb::kLength);
    if (got != static_cast<int>(pb::kFixedSize) || length < pb::kFixedSize ||
        length > pb::kMaxRecordSize)
      return fail(kPbCorrupted);
    size_t rest = length - pb::kFixedSize;
    got = f_.Read(handle_, std::span(buf).subspan(pb::kFixedSize, rest));
    if (got < 0) return fail(DosError());
    if (static_cast<size_t>(got) != rest) return fail(kPbCorrupted);
    // The bytes go over unparsed, so a record with damaged texts but a plausible length is carried
    // along as it is.
    if (int r = put(std::span(buf).first(length))) return fail(r);
    // Records of 91 and 89 bytes land at 4,160 and 4,251.
    PutU32(fresh, pb::kOffsetTable + 4 * static_cast<size_t>(id), next);
    next += length;
    ++count;
  }
  PutU16(fresh, pb::kRecordCount, count);
  f_.last_error = 0;
  if (f_.Seek(t, 0, 0) < 0) return fail(DosError());
  if (int r = put(fresh)) return fail(r);
  f_.last_error = 0;
  int closed = f_.Close(t);
  // Set before the test, so that fail does not close the copy twice.
  t = -1;
  if (closed < 0) return fail(DosError());
  // The copy is complete: the old file goes aside, the copy takes its name, the old one goes.
  f_.last_error = 0;
  f_.Close(handle_);
  handle_ = -1;
  f_.Delete(aside);
  if (f_.Rename(path, aside) < 0) return fail(DosError());
  moved_aside = true;
  if (f_.Rename(temp, path) < 0) return fail(DosError());
  f_.Delete(aside);
  Drop();
  return 0;
}

// Makes the rows in one pass and adds up the groups in a second, because a group may have a lower
// id than its members.
int PhonebookStore::BuildPhonebookList(std::vector<std::array<uint8_t, pb::kListEntrySize>>& out,
                                       bool skip_groups, const UpperFn& upper) {
  out.clear();
  if (!is_open()) return kPbNotOpen;
  int wanted = PhonebookEntryCount();
  std::vector<PhonebookEntry> groups;
  std::vector<size_t> group_rows;
  int taken = 0;
  // Stops once as many records have been read as the header counts; groups left out by skip_groups
  // are included in that number.
  for (int id = 0; id < pb::kMaxRecords && taken < wanted; ++id) {
    if (RecordOffset(id) == 0) continue;
    PhonebookEntry e;
    if (ReadPhonebookRecord(id, e) != 0) continue;  // an unreadable record is left out
    ++taken;
    if (skip_groups && e.type() == pb::kGroup) continue;
    std::array<uint8_t, pb::kListEntrySize> row{};
    PutText(row, pb::kListName, pb::kNameWidth, e.name());
    row[pb::kListType] = e.type();
    row[pb::kListHardware] = e.hardware();
    row[pb::kListMembers] = static_cast<uint8_t>(e.links.size());
    PutU16(row, pb::kListId, static_cast<uint16_t>(id));
    row[pb::kListOrder] = pb::kNotSelected;
    if (e.type() == pb::kGroup) {
      groups.push_back(std::move(e));
      // An index and not a pointer, since a later push_back may move the rows.
      group_rows.push_back(out.size());
    } else if (e.hardware() == 0) {
      row[pb::kListFaxCount] = 1;
    } else if (e.hardware() == 1) {
      row[pb::kListFaxCount] = row[pb::kListFileCount] = 1;
    } else {
      row[pb::kListOtherCount] = 1;
    }
    out.push_back(row);
  }
  // A group counts the classes of its members that are in the list.
  for (size_t g = 0; g < groups.size(); ++g) {
    auto& row = out[group_rows[g]];
    // A linked id that has no row, or whose row is a group, adds nothing. With at most 100 links
    // adding one each, the sums fit 8 bits.
    for (uint16_t member : groups[g].links)
      for (const auto& r : out)
        if (r[pb::kListType] != pb::kGroup && GetU16(r, pb::kListId) == member) {
          for (size_t k : {pb::kListFaxCount, pb::kListFileCount, pb::kListOtherCount})
            row[k] = static_cast<uint8_t>(row[k] + r[k]);
          break;
        }
  }
  auto key = [&](const std::array<uint8_t, pb::kListEntrySize>& r) {
    std::string n = GetText(r, pb::kListName, pb::kNameWidth);
    for (char& c : n) c = static_cast<char>(upper(static_cast<uint8_t>(c)));
    return n;
  };
  // Stable, so rows with equal upper-cased names stay in id order.
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
    bool ga = a[pb::kListType] == pb::kGroup, gb = b[pb::kListType] == pb::kGroup;
    if (ga != gb) return ga;
    return key(a) < key(b);
  });
  return WritePhonebookIndex(out);
}

// Copies the ids as they stand in the rows, low byte first. An empty list leaves an empty file,
// without a call to Write.
int PhonebookStore::WritePhonebookIndex(std::span<const std::array<uint8_t, pb::kListEntrySize>> list) {
  if (!is_open()) return kPbNotOpen;
  std::vector<uint8_t> bytes;
  for (const auto& r : list) {
    bytes.push_back(r[pb::kListId]);
    bytes.push_back(r[pb::kListId + 1]);
  }
  const std::string idx = PhonebookIndexPath(path_);
  f_.last_error = 0;
  int h = f_.Create(idx);
  if (h < 0) return DosError();
  int put = bytes.empty() ? 0 : f_.Write(h, bytes);
  int r = put < 0 ? DosError() : static_cast<size_t>(put) != bytes.size() ? (f_.last_error ? f_.last_error : 8) : 0;
  // A failed close counts, but does not hide an earlier error.
  if (f_.Close(h) < 0 && r == 0) r = DosError();
  if (r) f_.Delete(idx);  // the index is rebuilt from the .PB on the next listing
  return r;
}

std::string FormatPhonebookRow(std::span<const uint8_t> entry, std::string_view phone, bool wide,
                               int width, std::span<const std::string_view> names) {
  std::string row = " " + GetText(entry, pb::kListName, pb::kNameWidth);
  bool group = GetU8(entry, pb::kListType) == pb::kGroup;
  uint8_t hw = GetU8(entry, pb::kListHardware);
  auto place = [&](size_t column, std::string_view text) {
    // Pads or cuts to the column, so a long text on the left cannot push the next one along.
    if (row.size() < column) row.resize(column, ' ');
    row.resize(column);
    row += text;
  };
  if (!wide) {
    std::string_view abbr = group ? "Grp" : hw < names.size() ? names[hw] : "";
    // A width of 20 puts the abbreviation at column 16; a width of 4 or less leaves it out.
    if (width > 4) place(static_cast<size_t>(width - 4), abbr);
  } else {
    // 23 characters end at column 56, which keeps column 57 blank before the hardware name.
    place(34, phone.substr(0, 23));
    place(58, group ? "" : hw <= 2 && hw < names.size() ? names[hw] : "other");
    place(73, group ? "Group" : "Ind  ");
  }
  if (width > 0 && row.size() < static_cast<size_t>(width)) row.resize(static_cast<size_t>(width), ' ');
  if (width > 0) row.resize(static_cast<size_t>(width));
  return row;
}

}  // namespace records
