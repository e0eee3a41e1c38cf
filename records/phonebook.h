// The phonebook: a .PB file (a 4,160-byte header with the optional field labels and a table
// of 1,000 record offsets indexed by record id, then the records) and a .IDX file of record
// ids in list order. The layout, the store that reads and changes it, and the list builder
// are written once here for FAX and HOTSEND. Built on records/field.h; the files are reached
// only through the caller's `PhonebookFiles` (the program's DOS file calls).
//
// Individuals and groups are linked on both sides: a group lists its members' ids, and an
// individual lists the ids of the groups that hold it. Every change writes the record and
// then the whole header, so the file is consistent after each call. A compaction writes
// PBTEMP.TMP beside the phonebook and replaces the phonebook only once the copy is complete.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/field.h"

namespace records {

namespace pb {
inline constexpr size_t kHeaderSize = 4160;
inline constexpr size_t kMark = 0;           // 4 bytes 1Ah BBh 01h 00h
inline constexpr size_t kRecordCount = 4;    // 16
inline constexpr size_t kDeadBytes = 6;      // 16
inline constexpr size_t kLabelCount = 8;     // 16
inline constexpr size_t kLabels = 10;        // 10 x 15
inline constexpr size_t kLabelWidth = 15;
inline constexpr size_t kMaxLabels = 10;
inline constexpr size_t kOffsetTable = 160;  // 1,000 x 32
inline constexpr int kMaxRecords = 1000;
static_assert(kLabels + kMaxLabels * kLabelWidth == kOffsetTable &&
              kOffsetTable + kMaxRecords * 4 == kHeaderSize);

// Record: fixed part, then the optional strings (individuals) and the linked ids.
inline constexpr size_t kId = 0;           // 16
inline constexpr size_t kLinkCount = 2;    // 16
inline constexpr size_t kLength = 4;       // 16: whole record
inline constexpr size_t kEntryType = 6;    // 8: 1 individual, 2 group
inline constexpr size_t kHardware = 7;     // 8: 0 fax, 1 file transfer, 2 other
inline constexpr size_t kName = 8;         // 32
inline constexpr size_t kNameWidth = 32;
inline constexpr size_t kPhone = 40;       // 46
inline constexpr size_t kPhoneWidth = 46;
inline constexpr size_t kCarried = 86;     // 8: a group's all-capable flag; kept as read
inline constexpr size_t kFixedSize = 87;
inline constexpr size_t kMaxVariable = 845;
inline constexpr size_t kMaxRecordSize = kFixedSize + kMaxVariable;  // 932
inline constexpr size_t kFieldWidth = 60;  // an optional text holds at most 59 characters
inline constexpr size_t kMaxLinks = 100;
static_assert(kPhone + kPhoneWidth == kCarried && kName + kNameWidth == kPhone);

inline constexpr uint8_t kIndividual = 1, kGroup = 2;

// The 46-byte list entry of a phonebook list (send screens, phonebook screens, HOTSEND).
inline constexpr size_t kListEntrySize = 46;
inline constexpr size_t kListName = 0;         // 32
inline constexpr size_t kListType = 32;        // 8
inline constexpr size_t kListHardware = 33;    // 8
inline constexpr size_t kListFaxCount = 34;    // 8: fax-capable destinations
inline constexpr size_t kListFileCount = 35;   // 8: file-transfer-capable destinations
inline constexpr size_t kListOtherCount = 36;  // 8: destinations of the third class
inline constexpr size_t kListMembers = 37;     // 8
inline constexpr size_t kListId = 38;          // 16
inline constexpr size_t kListFlags = 44;       // 8
inline constexpr size_t kListOrder = 45;       // 8: selection order, FFh = not selected
inline constexpr uint8_t kNotSelected = 0xFF;

// Ids of ReadPhonebookRecord for a new entry, and the id such an entry carries.
inline constexpr int kNewIndividual = -1, kNewGroup = -2, kUnsavedId = -3;

inline constexpr std::string_view kTempName = "PBTEMP.TMP";
inline constexpr std::string_view kAsideName = "PBOLD.TMP";
inline constexpr uint32_t kCompactAbove = 10000;
}  // namespace pb

// Results: 0 or one of these, or a DOS error code (1-88).
inline constexpr int kPbOutOfMemory = 256;
inline constexpr int kPbNotOpen = 257;
inline constexpr int kPbInvalidId = 258;
inline constexpr int kPbFull = 259;
inline constexpr int kPbExists = 265;
inline constexpr int kPbTooManyItems = 280;
inline constexpr int kPbCorrupted = 282;

// The file calls a store works through. Each failing call returns -1 and leaves its DOS
// error in `last_error`; a short read or write returns the count it moved.
class PhonebookFiles {
 public:
  virtual ~PhonebookFiles() = default;
  virtual int Open(std::string_view path, bool write) = 0;  // existing file
  virtual int Create(std::string_view path) = 0;            // new or truncated, read-write
  virtual int Read(int handle, std::span<uint8_t> out) = 0;
  virtual int Write(int handle, std::span<const uint8_t> in) = 0;
  virtual int64_t Seek(int handle, int32_t offset, uint8_t origin) = 0;
  virtual int Close(int handle) = 0;
  virtual int Delete(std::string_view path) = 0;
  virtual int Rename(std::string_view from, std::string_view to) = 0;
  virtual bool Exists(std::string_view path) = 0;
  int last_error = 0;
};

// A record in memory: the fixed part as read, the optional texts (individuals, one per
// label) and the linked ids.
struct PhonebookEntry {
  std::array<uint8_t, pb::kFixedSize> fixed{};
  std::vector<std::string> fields;
  std::vector<uint16_t> links;

  int id() const { return static_cast<int16_t>(GetU16(fixed, pb::kId)); }
  void set_id(int id) { PutU16(fixed, pb::kId, static_cast<uint16_t>(id)); }
  uint8_t type() const { return fixed[pb::kEntryType]; }
  uint8_t hardware() const { return fixed[pb::kHardware]; }
  void set_hardware(uint8_t h) { fixed[pb::kHardware] = h; }
  std::string name() const { return GetText(fixed, pb::kName, pb::kNameWidth); }
  void set_name(std::string_view s) { PutText(fixed, pb::kName, pb::kNameWidth, s); }
  std::string phone() const { return GetText(fixed, pb::kPhone, pb::kPhoneWidth); }
  void set_phone(std::string_view s) { PutText(fixed, pb::kPhone, pb::kPhoneWidth, s); }
  uint16_t length() const { return GetU16(fixed, pb::kLength); }
};

// The serialised record (fixed part, texts, ids); the length field set in both.
std::vector<uint8_t> SerializePhonebookRecord(PhonebookEntry& e);
// Parses a whole record of `label_count` texts; 0 or kPbCorrupted.
int ParsePhonebookRecord(std::span<const uint8_t> bytes, size_t label_count, PhonebookEntry& out);

// The first character that is a digit, 'M' or 'm', or 0.
char PhoneHasDigit(std::string_view text);
// "X.PB" -> "X.IDX" (the extension replaced, or added).
std::string PhonebookIndexPath(std::string_view pb_path);

class PhonebookStore {
 public:
  explicit PhonebookStore(PhonebookFiles& files) : f_(files) {}
  ~PhonebookStore();
  PhonebookStore(const PhonebookStore&) = delete;
  PhonebookStore& operator=(const PhonebookStore&) = delete;

  int CreatePhonebook(std::string_view path);
  int OpenPhonebook(std::string_view path);
  // Compacts first when the dead bytes exceed 10,000; the phonebook is closed either way.
  int ClosePhonebook();
  bool is_open() const { return handle_ >= 0; }
  const std::string& path() const { return path_; }

  // The record count, or FEFFh when none is open.
  uint16_t PhonebookEntryCount() const;
  int OptionalFieldCount() const;
  std::string OptionalFieldLabel(int i) const;
  uint16_t DeadBytes() const { return GetU16(header_, pb::kDeadBytes); }
  uint32_t RecordOffset(int id) const;

  int ReadPhonebookRecord(int id, PhonebookEntry& out);
  int AddPhonebookRecord(PhonebookEntry& e);
  int UpdatePhonebookRecord(PhonebookEntry& e);
  int DeletePhonebookRecord(const PhonebookEntry& e);
  int SetGroupMember(int record_id, int linked_id, bool add);
  int CompactPhonebook();

  // One 46-byte entry per record (groups skipped when `skip_groups`), sorted groups first,
  // then by upper-cased name; the ids are written in that order to the .IDX. 0 or an error.
  using UpperFn = std::function<uint8_t(uint8_t)>;
  int BuildPhonebookList(std::vector<std::array<uint8_t, pb::kListEntrySize>>& out,
                         bool skip_groups, const UpperFn& upper);
  int WritePhonebookIndex(std::span<const std::array<uint8_t, pb::kListEntrySize>> list);

 private:
  int WriteHeader();
  int WriteAt(uint32_t offset, std::span<const uint8_t> bytes);
  int DosError() const { return f_.last_error ? f_.last_error : 5; }
  void Drop();
  void AddDead(uint32_t n);

  PhonebookFiles& f_;
  int handle_ = -1;
  std::string path_;
  std::array<uint8_t, pb::kHeaderSize> header_{};
  // The records whose delete is under way: a damaged file whose groups link each other would
  // otherwise delete them round and round.
  std::vector<uint16_t> deleting_;
};

// The row text of a list entry: narrow (send screens: the hardware abbreviation in the last
// four columns) or wide (the fax number at column 34, the hardware name at 58, the kind at 73).
// `names` holds the model's three hardware names (short ones for narrow rows).
std::string FormatPhonebookRow(std::span<const uint8_t> entry, std::string_view phone,
                               bool wide, int width, std::span<const std::string_view> names);

}  // namespace records
