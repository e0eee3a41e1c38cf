/*
 * Turns a control file, which is a fixed header, an optional cover text and a run of equal-sized
 * records, into the lines and rows shown for fax events. ReadControlFile pulls the parts through a
 * caller's byte source into a ControlFile; FillListEntry condenses that into an entry for
 * EventListLine, while EventForm and EventFiles read the ControlFile directly for the detail
 * screens. The header has to be read before the records, because it says where they start and how
 * many there are. EventListNavigate moves a highlight over a loaded slice of the queue and reloads
 * through a caller's reader at its edges.
 */
#include "fax/event_list.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "fax/ui/input.h"

namespace fax {

namespace tcf = records::tcf;
namespace key = ui::key;
using records::GetText;
using records::GetU16;
using records::GetU32;

namespace {

constexpr const char* kStatusWords[6] = {"Complete", "Waiting ", "Dialed  ",
                                         "Connect ", "Connect ", "Aborted "};
constexpr const char* kShortTypes[6] = {"Send", "Recv", "Send(P)", "Recv(P)", "Send-Grp", "Recv(P)"};
constexpr const char* kLongTypes[6] = {"Send", "Receive", "Polled send", "Polled receive",
                                       "Send to group", "Polled receive from group"};
// The blank after "Saved" is relied on: EventForm appends "to " and the path to it.
constexpr const char* kFileStatusWords[6] = {"Unread ", "Read  ", "Saved ", "Deleted", "Not recv", "??"};

// The name after the last separator a DOS or far-end path may hold.
std::string_view FileNamePartOf(std::string_view path) {
  // The result points into `path`, so the caller must keep that string alive. A colon also
  // separates: "C:NOTE.TXT" gives "NOTE.TXT", and a path ending in a separator gives an empty
  // name.
  size_t at = path.find_last_of("\\/:");
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

bool IsGroup(uint8_t type) { return type == 4 || type == 5; }
bool IsReceiveType(uint8_t type) { return type < kTypeFaxmodemError && (type & 1); }

// Overwrites in place and cuts at the end of the line, so the length never changes; at column 55
// of 80 a name keeps its first 25 characters.
void Put(std::string& line, size_t column, std::string_view text) {
  if (column >= line.size()) return;
  size_t n = std::min(text.size(), line.size() - column);
  line.replace(column, n, text.substr(0, n));
}

std::string RightAligned(uint32_t value, size_t width) {
  std::string s = std::to_string(value);
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string EventName(const ControlFile& f) {
  uint8_t type = f.type();
  if (type == 1 || type == 3) return GetText(f.header, tcf::kSenderName, tcf::kNameWidth);
  std::string name = GetText(f.header, tcf::kDestName, tcf::kNameWidth);
  if (name.empty() && IsGroup(type)) name = "(Group)";
  return name;
}

}  // namespace

uint8_t ControlFile::type() const {
  uint8_t t = header[tcf::kEventType];
  // The high bit wins over the low ones: 0x83 is a faxmodem error, not a polled receive, and 7 is
  // unknown.
  if (t & 0x80) return kTypeFaxmodemError;
  return t <= 5 ? t : kTypeUnknown;
}

int16_t ControlFile::status() const { return static_cast<int16_t>(GetU16(header, tcf::kStatus)); }

uint32_t ControlFile::cover_length() const {
  uint16_t offset = GetU16(header, tcf::kRecordOffset);
  // Returning early keeps the unsigned subtraction from wrapping when the offset points inside the
  // header. The cap below leaves the cover shorter than kCoverTextBytes whatever the file claims.
  if (offset <= tcf::kHeaderSize) return 0;
  return std::min<uint32_t>(offset - tcf::kHeaderSize, kCoverTextBytes - 1);
}

bool ControlFile::has_cover_text() const {
  return header[tcf::kCoverFlag] != 0 && GetU16(header, tcf::kRecordOffset) > tcf::kHeaderSize + 1;
}

int ReadControlFile(const ControlSource& source, ControlRead what, int record_limit, ControlFile& out) {
  out = ControlFile{};
  if (source(0, out.header) != static_cast<int>(tcf::kHeaderSize)) return kControlShort;
  out.header_read = true;
  int16_t count = static_cast<int16_t>(GetU16(out.header, tcf::kFileCount));
  // The count is read as signed, so 0xFFFF is -1 and becomes 0, and a large one stops at
  // kMaxEventFiles. files_done gets no upper limit, and Done shows the excess as retransmitted.
  out.file_count = std::clamp<int>(count, 0, kMaxEventFiles);
  out.files_done = std::max<int>(static_cast<int16_t>(GetU16(out.header, tcf::kFilesDone)), 0);
  if (what == ControlRead::kAll && out.has_cover_text()) {
    std::string text(out.cover_length(), '\0');
    int got = source(tcf::kHeaderSize, std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()), text.size()));
    // A source that fails leaves the cover empty and a short read leaves what arrived; neither
    // makes the call fail.
    text.resize(static_cast<size_t>(std::max(got, 0)));
    // The text ends at its terminator, if it has one.
    text.resize(std::min(text.size(), text.find('\0')));
    out.cover = std::move(text);
  }
  if (what == ControlRead::kHeader) return 0;
  return ReadControlRecords(source, record_limit, out);
}

int ReadControlRecords(const ControlSource& source, int limit, ControlFile& out) {
  out.records.clear();
  // Records never start inside the header, whatever +10 says.
  uint32_t at = std::max<uint32_t>(GetU16(out.header, tcf::kRecordOffset), tcf::kHeaderSize);
  limit = std::clamp(limit, 0, out.file_count);
  for (int i = 0; i < limit; ++i, at += tcf::kRecordSize) {
    std::array<uint8_t, tcf::kRecordSize> r{};
    int got = source(at, r);
    // A failure on the first record is reported, but a later failure, or a partial record
    // anywhere, just ends the loop: the whole records so far are kept and the result is 0.
    if (got < 0 && i == 0) return kControlSeek;
    if (got != static_cast<int>(tcf::kRecordSize)) break;
    out.records.push_back(r);
  }
  out.every_record = static_cast<int>(out.records.size()) == out.file_count;
  return 0;
}

ControlSource ImageSource(std::span<const uint8_t> image) {
  // The lambda keeps the span, not the bytes, so the image must outlive the source. An offset
  // equal to the image's size yields 0 bytes; one beyond it yields -1.
  return [image](uint32_t offset, std::span<uint8_t> out) -> int {
    if (offset > image.size()) return -1;
    size_t n = std::min(out.size(), image.size() - offset);
    std::copy_n(image.begin() + offset, n, out.begin());
    return static_cast<int>(n);
  };
}

// ---------------------------------------------------------------- list lines

int ReceivedRecordLimit(const ControlFile& f, bool fax_only) {
  if (f.transfer() == 2 && f.file_count == 0) return 0;
  // FillListEntry uses this same limit to decide how many records it expects, so a caller must
  // read the records with the same `fax_only`.
  return fax_only ? std::min(f.file_count, 1) : f.file_count;
}

ListVerdict FillListEntry(const ControlFile& f, int queue, bool fax_only, EventListEntry& e) {
  const auto& h = f.header;
  e.name = EventName(f);
  e.status = f.status();
  e.count = static_cast<uint16_t>(queue == kQueueLog ? f.files_done : f.file_count);
  e.when = GetU32(h, tcf::kTime);
  std::string phone = GetText(h, tcf::kPhone, tcf::kPhoneWidth);
  e.flags = static_cast<uint8_t>(h[tcf::kTransferType] & 0x1F);
  if (!phone.empty() && (phone[0] == 'M' || phone[0] == 'm')) e.flags |= kFlagManual;
  if (h[143] & 1) e.flags |= kFlagDataModem;
  bool cover = f.has_cover_text();
  if (cover) e.flags |= kFlagCover;
  e.pages = static_cast<uint8_t>(GetU32(h, queue == kQueueLog ? tcf::kPagesDone : tcf::kTotalPages));
  // The mark is inverted: a set bit means nothing is unread, and 0 puts the star on the line. It
  // stays set outside the received queue.
  uint8_t unread = kNothingUnread;
  ListVerdict verdict = ListVerdict::kLine;
  if (queue == kQueueReceived) {
    // The scan counts the records by the file count: files transferred is not kept for every
    // receive, and a record past what the file holds is never taken as read.
    int wanted = ReceivedRecordLimit(f, fax_only);
    bool keep = false;
    int read = 0;
    for (const auto& r : f.records) {
      if (read >= wanted) break;
      ++read;
      uint8_t st = r[tcf::kFileStatus];
      // Status 0 (unread) and 1 (read) keep the event in the queue; saved, deleted and not
      // received do not.
      if (st <= 1) keep = true;
      if (st == 0) {
        unread = 0;
        break;
      }
    }
    if (cover && unread) unread = h[tcf::kCoverStatus] == 0 ? 0 : kNothingUnread;
    if (f.transfer() == 2 && cover) keep = true;
    // Deletion needs proof that every expected record was seen: files with status 2, 3 and 3 and
    // no cover give kDelete, but with just two of the three records read the line stays, and so
    // does an event that expects none.
    if (!keep && wanted > 0 && read == wanted && static_cast<int>(f.records.size()) >= wanted)
      verdict = ListVerdict::kDelete;
  }
  e.type = static_cast<uint8_t>(f.type() | unread);
  return verdict;
}

// EventListLine writes its fields at these same columns as plain numbers, so a column moved here
// must be moved there too. Column 0 is left for the star.
const ListColumn kListHeadings[6] = {{1, "Date"},  {23, "Action"}, {32, "Mode"},
                                     {39, "Pg/Fi"}, {45, "Status"}, {55, "To/From"}};

std::string EventListHeading(int queue, int width) {
  std::string line(static_cast<size_t>(width), ' ');
  for (const ListColumn& c : kListHeadings)
    Put(line, static_cast<size_t>(c.column),
        queue == kQueueReceived && c.column == 55 ? "From" : c.text);
  return line;
}

const char* StatusWord(int16_t status) {
  if (status < 0) return "Error";
  return status <= 5 ? kStatusWords[status] : "??";
}

std::string EventListLine(const EventListEntry& e, int width,
                          const std::function<std::string(uint32_t)>& date_time) {
  std::string line(static_cast<size_t>(width), ' ');
  uint8_t type = e.type & 0x7F;
  uint8_t transfer = e.flags & 0x1F;
  if (!(e.type & kNothingUnread)) Put(line, 0, "*");
  Put(line, 1, date_time(e.when));
  if (type == kTypeFaxmodemError) {
    Put(line, 23, "Faxmodem Error");
  } else {
    Put(line, 23, type <= 5 ? kShortTypes[type] : "Unknown");
    if (!IsGroup(type)) {
      const char* mode = transfer == 2 ? (e.flags & kFlagDataModem ? "Modem" : "FTr")
                                       : transfer == 0 ? "Fine" : "Std";
      Put(line, 32, mode);
    }
  }
  uint32_t value = transfer == 2 ? e.count : e.pages;
  // A zero count reads "Cover" for a complete or waiting event with cover text; in the other
  // states it is shown as a number. The word ends at column 43, clear of the status at 45.
  if (value == 0 && (e.flags & kFlagCover) && (e.status == 0 || e.status == 1))
    Put(line, 39, "Cover");
  else
    Put(line, 39, RightAligned(std::min<uint32_t>(value, 999), 3));
  Put(line, 45, StatusWord(e.status));
  Put(line, 55, e.name);
  return line;
}

// ---------------------------------------------------------------- the window

void EventListLoad(EventWindow& w, int start, const EntryReader& read) {
  w.entries.clear();
  w.span = 0;
  int total = w.total();
  if (total == 0) {
    w.first_index = -1;
    w.highlight = w.top = 0;
    return;
  }
  start = std::clamp(start, 0, total - 1);
  int end = std::min(total, start + w.capacity());
  for (int i = start; i < end; ++i) {
    EventListEntry e;
    // Events the reader cannot supply are left out, so an entry's place in the list and its queue
    // index can differ; queue_index records the real position.
    if (!read(i, e)) continue;
    e.handle = w.handles[static_cast<size_t>(i)];
    e.queue_index = i;
    w.entries.push_back(std::move(e));
  }
  w.first_index = start;
  // Span counts queue positions, skipped ones included: 10 positions from 20 with 2 unreadable
  // give 8 entries but span 10, and the next to load is 30.
  w.span = end - start;
  w.highlight = std::clamp(w.highlight, 0, std::max(0, w.count() - 1));
  w.top = std::clamp(w.top, 0, std::max(0, w.count() - 1));
}

namespace {

// The loaded entry at queue index `qi`, or the nearest after it (before it when none is).
int EntryAt(const EventWindow& w, int qi) {
  for (int i = 0; i < w.count(); ++i)
    if (w.entries[static_cast<size_t>(i)].queue_index >= qi) return i;
  return std::max(0, w.count() - 1);
}

// The list must hold an entry: with none, the clamp's upper bound would be -1. EventListNavigate
// returns before calling this when the list is empty.
int QueueIndex(const EventWindow& w, int entry) {
  return w.entries[static_cast<size_t>(std::clamp(entry, 0, w.count() - 1))].queue_index;
}

// Highlight and top from queue indexes after a reload; the top keeps the highlight shown.
void Place(EventWindow& w, int highlight_qi, int top_qi) {
  w.highlight = EntryAt(w, highlight_qi);
  w.top = std::min(EntryAt(w, top_qi), w.highlight);
  if (w.highlight >= w.top + w.rows) w.top = w.highlight - w.rows + 1;
  // Limits the top so that no blank rows show under the last entry: with 10 rows and 12 entries it
  // is at most 2, and with fewer entries than rows it is 0.
  w.top = std::max(0, std::min(w.top, w.count() - w.rows));
  w.top = std::min(w.top, w.highlight);
}

int Reload(EventWindow& w, int start, const EntryReader& read) {
  // Pulls the start back so the slice is full at the end of the queue: of 100 positions with a
  // capacity of 40 it starts at 60 at the latest.
  start = std::clamp(start, 0, std::max(0, w.total() - w.capacity()));
  EventListLoad(w, start, read);
  return w.count();
}

}  // namespace

// Returns 0 when the view moved, 1 when the key left it as it was, and -1 when the key is not
// handled, the list is empty or an arrow key meets the end of the queue. Positions are carried
// over a reload as queue indexes, because entry numbers change meaning with the slice.
int EventListNavigate(EventWindow& w, int k, const EntryReader& read) {
  int n = w.count();
  int cap = w.capacity();
  bool more_after = w.first_index >= 0 && w.first_index + w.span < w.total();
  bool more_before = w.first_index > 0;
  int before_h = w.highlight, before_t = w.top, before_first = w.first_index;
  auto changed = [&] {
    return w.highlight != before_h || w.top != before_t || w.first_index != before_first ? 0 : 1;
  };
  if (n == 0) return -1;
  switch (k) {
    case key::kDown: case key::kRight: case ' ': {
      if (w.highlight + 1 >= n) {
        if (!more_after) return -1;
        int hq = QueueIndex(w, w.highlight), row = w.highlight - w.top;
        // Centres the slice on the highlighted event, so further steps either way can go on
        // without a reload. With capacity 40 and queue index 39 the slice starts at 19, given
        // enough events after it.
        Reload(w, hq - cap / 2, read);
        Place(w, hq, hq - row);
        if (w.highlight + 1 >= w.count()) return changed();
      }
      ++w.highlight;
      if (w.highlight >= w.top + w.rows) ++w.top;
      return 0;
    }
    case key::kUp: case key::kLeft: {
      if (w.highlight == 0) {
        if (!more_before) return -1;
        int hq = QueueIndex(w, w.highlight), row = w.highlight - w.top;
        // The mirror of the step down: with capacity 40 and queue index 60 the slice is 41 to 80.
        Reload(w, hq + cap / 2 - cap + 1, read);
        Place(w, hq, hq - row);
        // Place may have raised the top to fill the last rows; this puts the highlight back on its
        // old screen row.
        w.top = std::max(0, w.highlight - row);
        if (w.highlight == 0) return changed();
      }
      --w.highlight;
      if (w.highlight < w.top) --w.top;
      return 0;
    }
    case key::kPgDn: {
      int hq = QueueIndex(w, w.highlight), tq = QueueIndex(w, w.top);
      // The page below is incomplete in the slice when fewer than two pages remain from the top:
      // 20 rows, top 30 and 60 entries would need 70.
      if (w.top + 2 * w.rows > n && more_after) {
        int last = w.total() - 1;
        Reload(w, tq + w.rows, read);
        Place(w, std::min(hq + w.rows, last), std::min(tq + w.rows, last));
        return changed();
      }
      w.highlight = std::min(w.highlight + w.rows, n - 1);
      w.top = std::min(w.top + w.rows, std::max(0, n - w.rows));
      if (w.highlight >= w.top + w.rows) w.top = w.highlight - w.rows + 1;
      return changed();
    }
    case key::kPgUp: {
      int hq = QueueIndex(w, w.highlight), tq = QueueIndex(w, w.top);
      if (w.top - w.rows < 0 && more_before) {
        // `end` is the queue index of the bottom row of the page wanted, and the slice is loaded
        // to finish there. With 20 rows, capacity 60 and rows showing 110 to 129, it ends at 109
        // and starts at 50.
        int end = QueueIndex(w, std::min(w.top + w.rows, n) - 1) - w.rows;
        Reload(w, end - cap + 1, read);
        Place(w, std::max(hq - w.rows, 0), std::max(tq - w.rows, 0));
        return changed();
      }
      w.highlight = std::max(w.highlight - w.rows, 0);
      w.top = std::max(w.top - w.rows, 0);
      if (w.highlight < w.top) w.top = w.highlight;
      return changed();
    }
    case key::kHome:
      if (w.first_index != 0) Reload(w, 0, read);
      w.highlight = w.top = 0;
      return changed();
    case key::kEnd:
      if (w.first_index + w.span < w.total()) Reload(w, w.total() - cap, read);
      w.highlight = std::max(0, w.count() - 1);
      w.top = std::max(0, w.count() - w.rows);
      return changed();
    default:
      return -1;
  }
}

// ---------------------------------------------------------------- forward copies, save names

std::string ForwardCopyName(char letter, std::string_view unique6) {
  // Makes '&', the letter and six characters, such as "&A000123". With fewer than six in `unique6`
  // the name is too short for IsForwardCopyName to recognise.
  std::string name = "&";
  name.push_back(letter);
  name += unique6.substr(0, 6);
  return name;
}

bool IsForwardCopyName(std::string_view name) {
  if (name.size() != 8 || name[0] != '&') return false;
  char letter = name[1];
  if (letter < 'A' || letter > 'Z') return false;
  for (char c : name.substr(2))
    if (c == '.' || static_cast<unsigned char>(c) <= ' ') return false;
  return true;
}

void CollectForwardNames(const ControlFile& f, std::string_view fax_directory,
                         std::vector<std::string>& names) {
  for (const auto& r : f.records) {
    std::string path = GetText(r, tcf::kPath, tcf::kPathWidth);
    std::string_view name = FileNamePartOf(path);
    std::string_view dir = std::string_view(path).substr(0, path.size() - name.size());
    // Testing the length first keeps std::equal from reading past the end of `fax_directory`,
    // which must end in its separator because `dir` keeps its own.
    if (dir.size() != fax_directory.size()) continue;
    bool same = std::equal(dir.begin(), dir.end(), fax_directory.begin(), [](char a, char b) {
      return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    });
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (same && IsForwardCopyName(upper)) names.push_back(upper);
  }
}

std::string SafeDosName(std::string_view far_name) {
  std::string_view name = FileNamePartOf(far_name);
  auto keep = [](char c) {
    auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u >= 0x7F) return false;
    return std::string_view("\"*?./\\[]:|<>+=;,").find(c) == std::string_view::npos;
  };
  // The last dot starts the extension and earlier ones are dropped: "a.b.c" gives "AB.C". A name
  // without a dot goes wholly to the base.
  size_t dot = name.rfind('.');
  std::string base, ext;
  for (char c : name.substr(0, dot))
    if (keep(c) && base.size() < 8) base.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  if (dot != std::string_view::npos)
    for (char c : name.substr(dot + 1))
      if (keep(c) && ext.size() < 3) ext.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  // A name with nothing usable before the dot still needs a base: ".txt" becomes "RECEIVED.TXT".
  if (base.empty()) base = "RECEIVED";
  // DOS opens a device under these names, whatever the extension.
  static constexpr const char* kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
  bool device = false;
  for (const char* d : kDevices) device = device || base == d;
  if (base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '0' && base[3] <= '9')
    device = true;
  // The longest of these names has six characters, so the underscore fits in eight: "con.txt"
  // becomes "CON_.TXT".
  if (device) base += "_";
  return ext.empty() ? base : base + "." + ext;
}

// ---------------------------------------------------------------- detail screens

const char* FileStatusWord(uint8_t status) { return kFileStatusWords[std::min<uint8_t>(status, 5)]; }

std::vector<EventFileEntry> EventFiles(const ControlFile& f) {
  std::vector<EventFileEntry> files;
  for (const auto& r : f.records) {
    EventFileEntry e;
    e.path = GetText(r, tcf::kPath, tcf::kPathWidth);
    e.name = std::string(FileNamePartOf(e.path).substr(0, 31));
    e.file_type = r[tcf::kFileType];
    e.text_size = r[tcf::kTextSize];
    e.status = std::min<uint8_t>(r[tcf::kFileStatus], 5);
    e.size = GetU32(r, tcf::kFileSize);
    e.pages = GetU16(r, tcf::kFilePages);
    files.push_back(std::move(e));
  }
  return files;
}

namespace {

std::string Done(uint32_t done, uint32_t total) {
  // 12 done of 10 reads "10 transferred of 10, (2 retransmitted)".
  std::string s = std::to_string(std::min(done, total)) + " transferred of " + std::to_string(total);
  if (done > total) s += ", (" + std::to_string(done - total) + " retransmitted)";
  return s;
}

std::string TwoDigits(unsigned v) { return std::string(1, static_cast<char>('0' + v / 10 % 10)) + static_cast<char>('0' + v % 10); }

}  // namespace

std::vector<FormRow> EventForm(const ControlFile& f, int queue,
                               const std::function<std::string(uint32_t)>& date_time,
                               const std::function<std::string(int16_t)>& error_text) {
  const auto& h = f.header;
  uint8_t type = f.type();
  uint8_t transfer = f.transfer();
  bool error_event = type == kTypeFaxmodemError;
  bool receive = IsReceiveType(type);
  std::vector<FormRow> rows;
  std::string to = GetText(h, tcf::kDestName, tcf::kNameWidth);
  if (to.empty() && IsGroup(type)) to = "(Group)";
  rows.push_back({"To", to});
  rows.push_back({"From", GetText(h, tcf::kSenderName, tcf::kNameWidth)});
  rows.push_back({"When", date_time(GetU32(h, tcf::kTime))});
  if (queue != kQueuePending && !error_event) {
    unsigned hours = h[tcf::kConnectHours], minutes = h[tcf::kConnectMinutes], seconds = h[tcf::kConnectSeconds];
    std::string d = (hours ? TwoDigits(hours) + ":" : "") + TwoDigits(minutes) + ":" + TwoDigits(seconds);
    rows.push_back({"Duration", d});
  }
  std::string event;
  if (error_event) {
    event = "Faxmodem Error";
  } else {
    event = type <= 5 ? kLongTypes[type] : "Unknown type";
    if (!IsGroup(type) && transfer != 3) {
      event += ", ";
      if (transfer == 0) event += "Fax, fine resolution";
      else if (transfer == 1) event += "Fax, standard resolution";
      else if (transfer == 2) event += h[143] == 0 ? "File transfer" : h[143] == 1 ? "Modem" : "??";
      else event += "??";
    }
    if (!receive && h[tcf::kDeleteAfterSend] != 0) {
      event += ", Delete original";
      if (h[tcf::kDeleteAfterSend] == 1) event += " if successful";
    }
  }
  rows.push_back({"Event", event});
  if (transfer == 2) {
    if (f.file_count > 0 || !f.has_cover_text())
      rows.push_back({"Files", Done(static_cast<uint32_t>(f.files_done), static_cast<uint32_t>(f.file_count))});
    else
      rows.push_back({"Files", queue == kQueuePending ? "Cover-only to be transferred" : "Cover-only transferred"});
  } else {
    rows.push_back({"Pages", Done(GetU32(h, tcf::kPagesDone), GetU32(h, tcf::kTotalPages))});
  }
  int16_t status = f.status();
  std::string st;
  if (status < 0) {
    st = error_text(status);
    if (st.empty()) st = "Error " + std::to_string(status);
  } else {
    st = StatusWord(status);
  }
  rows.push_back({"Status", st});
  if (type == 0 || type == 2) rows.push_back({"Phone #", GetText(h, tcf::kPhone, tcf::kPhoneWidth)});
  if (queue != kQueuePending) rows.push_back({"Errors", std::to_string(static_cast<int16_t>(GetU16(h, tcf::kBoardStatus)))});
  if (transfer != 2) {
    if (receive) {
      std::string m;
      if (!f.records.empty()) {
        const auto& r = f.records[0];
        m = FileStatusWord(r[tcf::kFileStatus]);
        if (r[tcf::kFileStatus] == 2) m += "to " + GetText(r, tcf::kPath, tcf::kPathWidth);
      } else {
        m = "Fax receive not completed";
      }
      rows.push_back({"Message", m});
    } else if (!error_event && h[tcf::kCoverFlag]) {
      rows.push_back({"Logo", GetText(h, tcf::kLogoPath, tcf::kLogoWidth)});
    }
  }
  std::string tag = GetText(h, tcf::kAppTag, 64);
  if (!tag.empty()) rows.push_back({"Tag", tag});
  return rows;
}

std::string EventFileLine(const EventFileEntry& e, bool receive_type, bool file_transfer) {
  std::string line(38, ' ');
  Put(line, 1, e.name.substr(0, 12));
  std::string size = std::to_string(e.size);
  // The size ends in column 19 and the page count in column 26. The length tests keep the unsigned
  // subtraction from wrapping.
  if (size.size() <= 20) Put(line, 20 - size.size(), size);
  if (!file_transfer) {
    std::string pages = std::to_string(e.pages);
    if (pages.size() <= 27) Put(line, 27 - pages.size(), pages);
  }
  if (receive_type) Put(line, 30, FileStatusWord(e.status));
  return line;
}

std::vector<GroupMember> GroupMembers(std::span<const uint8_t> image, size_t limit) {
  std::vector<GroupMember> out;
  for (size_t at = 0; at + tcf::kGroupRecordSize <= image.size() && out.size() < limit;
       at += tcf::kGroupRecordSize) {
    auto r = image.subspan(at, tcf::kGroupRecordSize);
    GroupMember g;
    g.name = GetText(r, tcf::kGroupName, 31).substr(0, 30);
    g.phone = GetText(r, tcf::kGroupPhone, tcf::kPhoneWidth);
    g.transfer = r[tcf::kGroupTransferType];
    g.status = static_cast<int16_t>(GetU16(r, tcf::kGroupStatus));
    out.push_back(std::move(g));
  }
  return out;
}

std::string GroupMemberLine(const GroupMember& g) {
  std::string line(80, ' ');
  Put(line, 1, g.name.substr(0, 30));
  // The cuts leave the name in columns 1 to 30 and the phone in 32 to 61, so a blank always
  // separates the columns.
  Put(line, 32, g.phone.substr(0, 30));
  Put(line, 63, g.transfer == 2 ? "FTr" : g.transfer == 0 ? "Fine" : "Std");
  Put(line, 70, StatusWord(g.status));
  return line;
}

}  // namespace fax
