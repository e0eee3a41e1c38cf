// The event lists' model: what FAX reads out of a control file the manager hands over (for a
// list line and for a detail screen), every count and length in it bounded to FAX's buffers;
// the list line and the window of loaded lines with its movement keys; the names of the
// temporary forward copies and the save names offered for a far end's files.
// No screen, no DOS: the screens (fax/event_screens.h) read through these.
// Calls records/task_control.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fax/cas_client.h"
#include "fax/fax_state.h"
#include "records/task_control.h"

namespace fax {

// Queue numbers of CAS 05h, 08h, 09h, 11h and 18h; the file kinds of CAS 07h.
constexpr uint8_t kKindTask = 0, kKindReceive = 1, kKindLog = 2, kKindGroup = 3, kKindGroupLog = 4;

// The entry block stays under 64 KB.
constexpr int kMaxListEntries = 1424;
// The most file records FAX reads of one event (46 bytes each in memory).
constexpr int kMaxEventFiles = 1024;
// EventType of a faxmodem-error event (header +0 with bit 7 set), and of any other unknown type.
constexpr uint8_t kTypeFaxmodemError = 6, kTypeUnknown = 7;

constexpr int16_t kErrCoverlessEvent = 273, kErrSavedOrDeleted = 277, kErrFileGone = 287,
                  kErrNothingToCancel = 290, kErrAllSaved = 296, kErrPolledSchedule = 297,
                  kErrNoForwardCopy = 298;

// A control file as FAX reads it: the header, the cover text after it and the file records,
// each bounded (a short header is no control file).
struct ControlFile {
  std::array<uint8_t, records::tcf::kHeaderSize> header{};
  std::string cover;  // at most kCoverTextBytes - 1 bytes
  std::vector<std::array<uint8_t, records::tcf::kRecordSize>> records;
  int file_count = 0;      // header +8, 0 to kMaxEventFiles
  int files_done = 0;      // header +135, never negative
  bool every_record = false;  // all file_count records were there
  bool header_read = false;
  uint8_t type() const;       // EventType, with kTypeFaxmodemError and kTypeUnknown
  uint8_t transfer() const { return header[records::tcf::kTransferType]; }
  int16_t status() const;
  bool has_cover_text() const;  // header +137 set and more than one byte of text room
  uint32_t cover_length() const;  // header +10 minus 383, bounded
};

// Reads `out.size()` bytes at `offset`: the count read, or a negative value on failure.
using ControlSource = std::function<int(uint32_t offset, std::span<uint8_t> out)>;
enum class ControlRead { kHeader, kRecords, kAll };
constexpr int kControlShort = -1, kControlSeek = -2;
// 0, kControlShort (no whole header) or kControlSeek (a record read failed at once).
// `record_limit` caps how many records are read (kMaxEventFiles at most).
int ReadControlFile(const ControlSource& source, ControlRead what, int record_limit, ControlFile& out);
// The records after a header already read, at most `limit` (and the file count).
int ReadControlRecords(const ControlSource& source, int limit, ControlFile& f);
// A whole control file image as the source (the fuzz target's and the tests' way in).
// The image must outlive the source.
ControlSource ImageSource(std::span<const uint8_t> image);

// --- list lines

struct EventListEntry {
  std::string name;
  uint16_t handle = 0;
  int16_t status = 0;
  uint16_t count = 0;
  uint32_t when = 0;   // DOS date high, time low
  uint8_t type = 0;    // bits 0-6 EventType, bit 7 set: nothing unread
  uint8_t flags = 0;   // bits 0-4 TransferType, 5 manual dialing, 6 data modem, 7 cover text
  uint8_t pages = 0;
  int queue_index = 0;  // where its handle stands in the queue's handle list
};

constexpr uint8_t kNothingUnread = 0x80;
constexpr uint8_t kFlagManual = 0x20, kFlagDataModem = 0x40, kFlagCover = 0x80;

// What the Received list does with an event: a line, or delete it at once (every received
// file saved or erased).
enum class ListVerdict { kLine, kDelete };
// Received list: the records the scan needs are those of the file count (read them with
// `ReceivedRecordLimit`).
int ReceivedRecordLimit(const ControlFile& f, bool fax_only);
ListVerdict FillListEntry(const ControlFile& f, int queue, bool fax_only, EventListEntry& e);

// Column headings and their columns.
struct ListColumn {
  int column;
  const char* text;
};
extern const ListColumn kListHeadings[6];
std::string EventListHeading(int queue, int width);
// `date_time` turns `when` into the date, a blank and the time in the country's format.
std::string EventListLine(const EventListEntry& e, int width,
                          const std::function<std::string(uint32_t)>& date_time);
const char* StatusWord(int16_t status);  // "Complete"... "??"; "Error" for negative

// --- the window

struct EventWindow {
  int queue = kQueueReceived;
  std::vector<uint16_t> handles;
  std::vector<EventListEntry> entries;
  int first_index = -1;  // queue index of the first handle loaded, -1 none
  int span = 0;          // handles the loaded window covers (skipped ones included)
  int highlight = 0, top = 0;  // indexes into entries
  int rows = 18;
  int capacity() const { return 2 * rows; }
  int total() const { return static_cast<int>(handles.size()); }
  int count() const { return static_cast<int>(entries.size()); }
};

// Fills the entry of one handle; false leaves the handle out (unreadable, or deleted).
using EntryReader = std::function<bool(int queue_index, EventListEntry& out)>;
// Loads the window from `start` (clamped to the last handle) for its capacity.
void EventListLoad(EventWindow& w, int start, const EntryReader& read);
// The movement keys. 0 when the shown part changed, 1 when nothing did, -1 for a key that
// beeps. Reloads keep the highlighted entry where the key meant it to go.
int EventListNavigate(EventWindow& w, int key, const EntryReader& read);

// --- forward copies and save names

// "&" and a letter "A" to "Z", then six characters.
std::string ForwardCopyName(char letter, std::string_view unique6);
// Only names of that pattern, no extension.
bool IsForwardCopyName(std::string_view name);
// Forward-copy names that a task's records name in `fax_directory` (`fax_directory` with its
// backslash); the task's records counted by its file count.
void CollectForwardNames(const ControlFile& f, std::string_view fax_directory,
                         std::vector<std::string>& names);
// A far end's file name made a safe DOS name: the name part only, 8.3, no device names.
std::string SafeDosName(std::string_view far_name);

// --- detail screens

struct EventFileEntry {
  std::string name;  // file name part of the path, at most 31 characters
  uint8_t file_type = 0, text_size = 0, status = 0;  // status 0-5
  uint32_t size = 0;
  uint16_t pages = 0;
  std::string path;  // the record's path (80 at most)
};
std::vector<EventFileEntry> EventFiles(const ControlFile& f);
const char* FileStatusWord(uint8_t status);  // "Unread "... "??"
// The form rows of the detail screen: label and value, in order. `screen` is the queue the
// event came from; `date_time` as above; `error_text` gives the text of a negative status.
struct FormRow {
  std::string label, value;
};
std::vector<FormRow> EventForm(const ControlFile& f, int queue,
                               const std::function<std::string(uint32_t)>& date_time,
                               const std::function<std::string(int16_t)>& error_text);
std::string EventFileLine(const EventFileEntry& e, bool receive_type, bool file_transfer);

struct GroupMember {
  std::string name, phone;
  uint8_t transfer = 0;
  int16_t status = 0;
};
// The members of a .GCF or .GLG image: one per whole 128-byte record.
std::vector<GroupMember> GroupMembers(std::span<const uint8_t> image, size_t limit);
std::string GroupMemberLine(const GroupMember& g);

}  // namespace fax
