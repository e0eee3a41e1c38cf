/*
 * Turns the selections in a SendState into TASK.TCF, with TASK.GCF beside it for a group, and
 * submits the task through CAS. CheckSelectedFiles comes first and stores each file's type and
 * page counts in its selected entry, from which WriteAndSubmitTask fills the file records.
 * StartSubmission turns away an empty send or an absent manager, then AddEvents fills the header,
 * gathers the destinations and writes the task. The send header is shared working space:
 * AddDestination puts a name, phone and transfer type into it and GroupWriter::Add reads them
 * back, so the two steps must stay in that order.
 */
#include "fax/task_submit.h"

#include <algorithm>
#include <array>

#include "records/task_control.h"
#include "records/text_pages.h"

namespace fax {

namespace tcf = records::tcf;
using records::GetText;
using records::GetU16;
using records::GetU32;
using records::PutText;
using records::PutU16;
using records::PutU32;

// The extern declaration in the header gives this const pointer external linkage; without it the
// definition would be private to this file.
const char* const kModemDestinationText =
    "This send includes a destination whose hardware type is Modem.  The fax manager can "
    "reach only fax machines and file transfer boards, so nothing was sent.  Remove that "
    "destination, or change its hardware type if it is wrong.";

namespace {

constexpr uint32_t kDcxMark = 0x3ADE68B1u;
// Compared with the word at offset 66 of a PCX header, its bytes per line; at one bit a dot, 216
// bytes hold 1728 dots.
constexpr uint16_t kWidestLine = 216;
constexpr int16_t kErrTooWide = 274;
constexpr const char* kTaskFile = "TASK.TCF";
constexpr const char* kGroupFile = "TASK.GCF";
constexpr const char* kApplicationTag = "Telverine Main Application";

// Probe results of 0 and up are file types, so errors must be negative; a code of 0 becomes -1, or
// a failure would pass for text.
int Negated(int code) { return code == 0 ? -1 : -code; }

}  // namespace

// A PCX file needs its whole 128-byte header: a 100-byte file that begins with byte 10 counts as
// text. The length is tested before any byte is read, so an empty file is text too.
int ProbeHeaderType(std::span<const uint8_t> head) {
  if (head.size() >= 8 && GetU32(head, 0) == kDcxMark) return 2;
  if (head.size() == 128 && head[0] == 10 && head[2] == 1) return 1;
  return 0;
}

// Returns a file type, or a negative value for an error, a refusal or Escape. Once a buffer slot
// is attached, every exit goes through `done` or `failed`, which release it; `fail` alone is for
// the time before.
int ProbeFileType(SubmitContext& c, int handle, bool check, const std::string& path,
                  uint16_t& pages66, uint16_t& pages88, uint16_t& form_feeds) {
  DosLibrary& dos = c.dos;
  auto fail = [&](int code) {
    c.ui.report_error(static_cast<int16_t>(code), path);
    return Negated(code);
  };
  dos.last_error = 0;
  int slot = dos.BufAttach(handle);
  if (slot < 0) return fail(dos.last_error);
  auto done = [&](int result) {
    dos.BufRelease(slot);
    return result;
  };
  auto failed = [&](int code) {
    dos.BufRelease(slot);
    return fail(code);
  };
  std::array<uint8_t, 128> head{};
  int got = dos.BufRead(slot, head);
  if (got < 0) return failed(dos.last_error);
  // These defaults stand when `check` is off, and the page counts also for a PCX file, which is
  // one page in either text size.
  pages66 = pages88 = 1;
  form_feeds = 0;

  int kind = ProbeHeaderType(std::span<const uint8_t>(head).first(static_cast<size_t>(got)));
  if (kind == 2) {
    if (!check) return done(2);
    // Room for 1024 page offsets of four bytes each, read from just after the mark; a zero offset
    // ends the list.
    std::vector<uint8_t> table(4096);
    if (dos.BufSeek(slot, 4, 0) < 0) return failed(dos.last_error);
    int n = dos.BufRead(slot, table);
    if (n < 8) return failed(dos.last_error ? dos.last_error : 13);
    uint16_t pages = 0;
    // The second test keeps each offset within the bytes read: with n = 10, entries 0 and 1 fit
    // and entry 2 would need 12.
    for (int i = 0; i < 1024 && static_cast<size_t>(i) * 4 + 4 <= static_cast<size_t>(n); ++i) {
      uint32_t at = GetU32(table, static_cast<size_t>(i) * 4);
      if (at == 0) break;
      std::array<uint8_t, 128> pcx{};
      dos.last_error = 0;
      if (dos.BufSeek(slot, static_cast<int32_t>(at), 0) < 0) return failed(dos.last_error);
      if (dos.BufRead(slot, pcx) != 128) return failed(dos.last_error ? dos.last_error : 13);
      if (GetU16(pcx, 66) > kWidestLine) return failed(kErrTooWide);
      ++pages;
    }
    pages66 = pages88 = form_feeds = pages;
    return done(2);
  }
  if (kind == 1) {
    if (check && GetU16(head, 66) > kWidestLine) return failed(kErrTooWide);
    form_feeds = 1;
    return done(1);
  }
  if (!check) return done(0);

  // Text: paged as the manager pages it, so the counts agree with what it sends.
  dos.last_error = 0;
  // The size is taken by seeking to the end. It bounds the loop, so a negative BufGetc inside it
  // is a failure and not the end of the file.
  int64_t size = dos.BufSeek(slot, 0, 2);
  if (size < 0 || dos.BufSeek(slot, 0, 0) < 0) return failed(dos.last_error);
  records::TextPager at66, at88;
  at66.lines_per_page = 66;
  at88.lines_per_page = 88;
  bool non_text = false, escape = false;
  for (int64_t pos = 0; pos < size; ++pos) {
    int ch = dos.BufGetc(slot);
    if (ch < 0) return failed(dos.last_error ? dos.last_error : 13);
    uint8_t b = static_cast<uint8_t>(ch);
    if (b == 0x1A) {
      // In a 1000-byte file a 1Ah at position 600 has 399 bytes after it and ends the text; at
      // position 400 it has 599, so it marks the file as non-text and is left out of the paging.
      if (size - pos - 1 < 512) break;  // the end-of-text mark of an editor
      non_text = true;
      escape = false;
      continue;
    }
    if (b == '\f') ++form_feeds;
    if (!escape && b < 0x20 && b != '\t' && b != '\r' && b != 8 && b != '\n' && b != '\f' &&
        b != 0x1B)
      non_text = true;
    // The byte after an ESC is an argument and is not judged, so ESC 01h passes. A second ESC is
    // itself the argument: in ESC ESC 01h the 01h is judged and makes the file non-text.
    escape = !escape && b == 0x1B;
    at66.Feed(b);
    at88.Feed(b);
  }
  pages66 = at66.pages;
  pages88 = at88.pages;
  if (non_text) {
    std::string name(FileNamePart(path));
    int answer = c.ui.ask_yes_no(
        name + " is not an ascii file, so it may display unpredictably on fax machines.  You "
               "can choose either to send it to all destinations, including fax machines, or "
               "not to send it at all.",
        "Send anyway? ");
    // Escape (27) abandons the whole check in CheckSelectedFiles, while any other answer but Y
    // drops just this file.
    if (answer == 27) return done(kProbeEscape);
    if (answer != 'Y') return done(kProbeDeclined);
  }
  return done(0);
}

// Entries that already have a type are skipped, so a repeated check probes new picks only. Escape
// returns before the current entry gets its type, so the next check asks about it again.
int CheckSelectedFiles(SubmitContext& c, SendState& s, bool file_transfer,
                       const std::function<void(int order)>& remove) {
  bool third_class = false;
  for (int i = 0; i < s.destination_count; ++i)
    if (Selected(s.destinations, i)[sel::kOtherCount] > 0) third_class = true;
  if (file_transfer && !third_class) return 0;
  if (s.file_count > 2) c.ui.working(" Checking Files...");
  // The destructor takes the wait window down on each way out of the loop, the early returns
  // included.
  struct Close {
    SubmitContext& c;
    ~Close() { c.ui.working(""); }
  } close{c};
  bool removed = false;
  // No increment here: after a removal the next file sits at the same index.
  for (int i = 0; i < s.file_count;) {
    auto f = Selected(s.files, i);
    if (f[sel::kFileType] != sel::kUnprobed) {
      ++i;
      continue;
    }
    std::string dir = GetText(f, sel::kDirectory, sel::kDirectoryWidth);
    AppendBackslash(dir);
    std::string path = dir + GetText(f, sel::kName, sel::kFileNameWidth);
    c.dos.last_error = 0;
    int h = c.dos.DosOpen(path, kOpenRead);
    int result;
    uint16_t p66 = 1, p88 = 1, ff = 0;
    if (h < 0) {
      result = Negated(c.dos.last_error);
      c.ui.report_error(static_cast<int16_t>(-result), path);
    } else {
      result = ProbeFileType(c, h, !file_transfer, path, p66, p88, ff);
      c.dos.DosClose(h);
    }
    c.dos.last_error = 0;
    if (result == kProbeEscape) return 1;
    if (result >= 1 && third_class) {
      int a = c.ui.ask_yes_no(std::string(FileNamePart(path)) +
                                  " is a picture.  Destinations with a modem can't receive it.",
                              "Send anyway? ");
      if (a == 27) return 1;
      if (a != 'Y') result = kProbeDeclined;
    }
    if (result < 0) {
      // `remove` must lower `file_count` or change entry i; the loop does neither and would
      // otherwise probe the same file again without end.
      remove(i);  // the later picks move up into this place
      removed = true;
      continue;
    }
    f[sel::kFileType] = static_cast<uint8_t>(result);
    PutU16(f, sel::kPages66, p66);
    PutU16(f, sel::kPages88, p88);
    ++i;
  }
  // After a removal the user stays on the file screen, so the cover page is switched on by a later
  // call that finds the list empty.
  if (removed) return 1;
  if (s.file_count == 0) s.SendHeader()[tcf::kCoverFlag] = 1;
  return 0;
}

uint8_t FillHeaderDefaults(SendState& s, uint8_t resolution, uint32_t scheduled) {
  auto& h = s.SendHeader();
  // Read before the poll branch below clears it, so the caller can put it back.
  uint8_t cover_flag = h[tcf::kCoverFlag];
  h[123] = 0;
  std::fill(h.begin() + 144, h.begin() + 216, uint8_t{0});
  h[tcf::kTransferType] = resolution;
  PutU16(h, tcf::kStatus, 0);
  PutU32(h, tcf::kTime, scheduled);
  PutU16(h, tcf::kEngineWord, 0);
  PutU16(h, tcf::kFileCount, s.file_count);
  h[143] = 0;
  h[tcf::kConnectSeconds] = h[tcf::kConnectMinutes] = h[tcf::kConnectHours] = 0;
  PutU32(h, tcf::kTotalPages, 0);
  PutU32(h, tcf::kPagesDone, 0);
  h[tcf::kFilesDone] = 0;
  h[tcf::kBoardStatus] = 0;
  // A poll carries the other station's name in the sender field, so the user's own name is parked
  // in the destination field. AddEvents copies it back when it finishes.
  if (h[tcf::kEventType] == 3) {
    std::copy_n(h.begin() + tcf::kSenderName, tcf::kNameWidth, h.begin() + tcf::kDestName);
    h[tcf::kCoverFlag] = 0;
  }
  // The cover text never runs past its buffer, whatever the screen width that typed it.
  s.cover_text.back() = 0;
  size_t cover = static_cast<size_t>(std::find(s.cover_text.begin(), s.cover_text.end(), 0) -
                                     s.cover_text.begin());
  // File records start after the header and, with a cover, after its text and closing zero: 300
  // characters give the header size plus 301. WriteAndSubmitTask must write exactly that many
  // bytes or this offset points wrong.
  uint16_t offset = static_cast<uint16_t>(tcf::kHeaderSize);
  if (h[tcf::kCoverFlag])
    offset = static_cast<uint16_t>(offset + cover + 1);
  else
    s.cover_text[0] = 0;
  PutU16(h, tcf::kRecordOffset, offset);
  if (GetText(h, tcf::kAppTag, 64).empty()) PutText(h, tcf::kAppTag, 64, kApplicationTag);
  return cover_flag;
}

namespace {

// Writes the group file and keeps a copy of each record in `written`, which serves to find
// duplicates and to count the distinct destinations. The handle is opened and closed by AddEvents.
struct GroupWriter {
  SubmitContext& c;
  SendState& s;
  int handle = -1;
  bool opened = false;
  std::vector<std::array<uint8_t, tcf::kGroupRecordSize>> written;
  uint8_t common_type = 0;

  bool poll() const { uint8_t t = s.SendHeader()[tcf::kEventType]; return t == 3 || t == 5; }

  // Builds a record from what the header holds now. A duplicate returns 0 like a success but adds
  // nothing to the file.
  int Add() {
    std::array<uint8_t, tcf::kGroupRecordSize> r{};
    const auto& h = s.SendHeader();
    r[tcf::kGroupTransferType] = h[tcf::kTransferType];
    PutText(r, tcf::kGroupPhone, tcf::kPhoneWidth, GetText(h, tcf::kPhone, tcf::kPhoneWidth));
    PutText(r, tcf::kGroupName, tcf::kNameWidth,
            GetText(h, poll() ? tcf::kSenderName : tcf::kDestName, tcf::kNameWidth));
    // The type shared by all records, or 0 once they differ: 2, 2 keeps 2, while 2, 0, 2 ends at
    // 0, since no later record can move it away from 0.
    if (written.empty())
      common_type = r[0];
    else if (r[0] != common_type)
      common_type = 0;
    // Whole records are compared, so one number under two names gives two records.
    if (std::find(written.begin(), written.end(), r) != written.end()) return 0;
    c.dos.last_error = 0;
    int n = c.dos.DosWrite(handle, r);
    // DOS can write fewer bytes on a full disk without raising an error, so the length decides and
    // 8 is reported when no code was set.
    if (n != static_cast<int>(r.size())) {
      int e = c.dos.last_error ? c.dos.last_error : 8;
      c.ui.report_error(static_cast<int16_t>(e), kGroupFile);
      return e;
    }
    written.push_back(r);
    return 0;
  }
};

// Reads or makes the individual record of one selected destination and adds its group
// records (a group adds each member).
int AddDestination(SubmitContext& c, SendState& s, GroupWriter& g, std::span<const uint8_t> entry,
                   int record_id, uint8_t resolution, int depth) {
  records::PhonebookEntry e;
  auto& h = s.SendHeader();
  // A negative id means a destination outside the phonebook, built from the selected entry itself.
  // Group members come as unsigned numbers, so they are always looked up.
  bool in_book = record_id >= 0;
  if (in_book) {
    if (int r = c.book.ReadPhonebookRecord(record_id, e)) {
      c.ui.report_error(static_cast<int16_t>(r), c.book.path());
      return r;
    }
    // On a fax-only board the phonebook's hardware type is overridden, so such an entry is sent as
    // a fax and never meets the modem refusal below.
    if (c.fax_only) e.set_hardware(0);
  } else {
    e.fixed[records::pb::kEntryType] = records::pb::kIndividual;
    e.set_hardware(c.fax_only ? 0 : entry[sel::kHardware]);
    std::string name = GetText(entry, sel::kName, sel::kNameWidth);
    if (name == "Current connection") {
      e.set_phone("Manually dialed");
    } else {
      // One character less than the 32 and 47 byte fields, which leaves room for the closing zero.
      e.set_name(name.substr(0, 31));
      e.set_phone(GetText(entry, sel::kPhone, sel::kPhoneWidth).substr(0, 46));
    }
  }
  if (e.type() == records::pb::kGroup) {
    // Skipping a group inside a group also ends the recursion at one level, so a group that lists
    // itself cannot loop.
    if (depth > 0) return 0;  // groups hold individuals only
    for (uint16_t member : e.links)
      if (int r = AddDestination(c, s, g, entry, member, resolution, depth + 1)) return r;
    return 0;
  }
  PutText(h, g.poll() ? tcf::kSenderName : tcf::kDestName, tcf::kNameWidth, e.name());
  PutText(h, tcf::kPhone, tcf::kPhoneWidth, e.phone());
  if (h[tcf::kEventType] == kSendKindSend || h[tcf::kEventType] == 4) {
    // Hardware 0 takes the chosen resolution and hardware 1 becomes transfer type 2, a file
    // transfer. Polls skip this and keep the type set by FillHeaderDefaults.
    h[tcf::kTransferType] = e.hardware() != 0 ? 2 : resolution;
    if (e.hardware() > 1) {
      // The manager cannot reach the third class; say so rather than blame the phonebook.
      c.ui.message(kModemDestinationText);
      return kErrModemDestination;
    }
  }
  return g.Add();
}

}  // namespace

// Writes the header, the cover text if its flag is set, then the file records, and submits the
// closed file. `group_file_opened` tells that TASK.GCF exists and must go too on failure. After a
// success neither file is deleted here.
int WriteAndSubmitTask(SubmitContext& c, SendState& s, bool group_file_opened) {
  DosLibrary& dos = c.dos;
  int h = -1;
  // The code comes in by value, so closing and deleting cannot change what is reported.
  auto fail = [&](int code, const char* name) {
    if (h >= 0) dos.DosClose(h);
    dos.DosDelete(kTaskFile);
    if (group_file_opened) dos.DosDelete(kGroupFile);
    c.ui.report_error(static_cast<int16_t>(code), name ? name : "");
    dos.last_error = 0;
    return code;
  };
  auto put = [&](std::span<const uint8_t> b) {
    dos.last_error = 0;
    return dos.DosWrite(h, b) == static_cast<int>(b.size());
  };
  auto dos_error = [&] { return dos.last_error ? dos.last_error : 8; };
  dos.last_error = 0;
  h = dos.DosOpen(kTaskFile, kOpenReadWrite | kOpenCreate | kOpenTruncate);
  if (h < 0) return fail(dos_error(), kTaskFile);
  if (!put(s.SendHeader())) return fail(dos_error(), kTaskFile);
  if (s.SendHeader()[tcf::kCoverFlag]) {
    size_t len = static_cast<size_t>(std::find(s.cover_text.begin(), s.cover_text.end(), 0) -
                                     s.cover_text.begin()) + 1;
    // Whole pieces go first and the rest last: a length one byte over a piece takes two writes,
    // the second of a single byte.
    for (size_t at = 0; at < len; at += kCoverPiece)
      if (!put(std::span<const uint8_t>(s.cover_text).subspan(at, std::min(kCoverPiece, len - at))))
        return fail(dos_error(), kTaskFile);
  }
  uint8_t type = s.SendHeader()[tcf::kEventType];
  bool sends_pages = (type == 0 || type == 2 || type == 4) && s.SendHeader()[tcf::kTransferType] != 2;
  // With no files, one zeroed record is still written.
  for (int i = 0; i < std::max<int>(1, s.file_count); ++i) {
    std::array<uint8_t, tcf::kRecordSize> r{};
    if (s.file_count > 0) {
      auto f = Selected(s.files, i);
      if (sends_pages) {
        r[tcf::kFileType] = f[sel::kFileType];
        r[tcf::kTextSize] = s.text_size;
        PutU16(r, tcf::kFilePages, GetU16(f, s.text_size ? sel::kPages88 : sel::kPages66));
      }
      std::string path = GetText(f, sel::kDirectory, sel::kDirectoryWidth) +
                         GetText(f, sel::kName, sel::kFileNameWidth);
      if (path.size() >= tcf::kPathWidth) return fail(kErrInvalidFileName, path.c_str());
      PutText(r, tcf::kPath, tcf::kPathWidth, path);
    }
    if (!put(r)) return fail(dos_error(), kTaskFile);
  }
  dos.last_error = 0;
  int closed = dos.DosClose(h);
  // Cleared before the result is tested, so `fail` does not close the handle a second time.
  h = -1;
  if (closed < 0) return fail(dos_error(), kTaskFile);
  int16_t r = c.cas.CasSubmitTask(kTaskFile);
  if (r < 0) return fail(r, nullptr);
  return 0;
}

// For anything but a polled send, the distinct records in the group file decide whether the task
// goes to one destination or to a group. The header's names, cover flag and delete mark are put
// back at the end where this send changed them.
int AddEvents(SubmitContext& c, SendState& s, uint8_t resolution, uint32_t scheduled) {
  auto& h = s.SendHeader();
  c.ui.working(" Adding event(s), please wait... ");
  struct Close {
    SubmitContext& c;
    ~Close() { c.ui.working(""); }
  } close{c};
  // The event type follows this send, not whatever the last submission left in the header.
  h[tcf::kEventType] = static_cast<uint8_t>(s.send_kind);
  // The forward's copy goes after its send; the header stays with the sends that follow, and
  // they keep their files.
  struct KeepDeleteMark {
    std::array<uint8_t, kControlHeaderBytes>& h;
    uint8_t was;
    bool forward;
    ~KeepDeleteMark() {
      if (forward) h[tcf::kDeleteAfterSend] = was;
    }
  } keep{h, h[tcf::kDeleteAfterSend], s.forward_mode != 0};
  if (s.forward_mode) h[tcf::kDeleteAfterSend] = 1;
  // Needs the event type set above, because a poll is treated differently there.
  uint8_t cover_flag = FillHeaderDefaults(s, resolution, scheduled);
  int result = 0;
  // A polled send waits for a caller, so it has no destination and needs no group file.
  if (h[tcf::kEventType] == kSendKindPolled) {
    PutText(h, tcf::kDestName, tcf::kNameWidth, "");
    PutText(h, tcf::kPhone, tcf::kPhoneWidth, "");
    result = WriteAndSubmitTask(c, s, false);
  } else {
    GroupWriter g{c, s, -1, false, {}, 0};
    c.dos.last_error = 0;
    g.handle = c.dos.DosOpen(kGroupFile, kOpenReadWrite | kOpenCreate | kOpenTruncate);
    if (g.handle < 0) {
      result = c.dos.last_error ? c.dos.last_error : 5;
      c.ui.report_error(static_cast<int16_t>(result), kGroupFile);
    } else {
      std::string previous_book;
      int failed_at = -1;
      for (int i = 0; i < s.destination_count && failed_at < 0; ++i) {
        auto d = Selected(s.destinations, i);
        std::string book = GetText(d, sel::kPhonebook, sel::kPhonebookWidth);
        // The cast restores the sign: a stored FFFFh becomes -1.
        int id = static_cast<int16_t>(GetU16(d, sel::kRecordId));
        if (!book.empty() && (i == 0 || book != previous_book || !c.book.is_open())) {
          std::string path = c.fax_directory + book;
          // A book that will not open ends the loop with `failed_at` still -1, so the destination
          // stays selected, unlike one that fails in AddDestination.
          if (int r = c.book.OpenPhonebook(path)) {
            c.ui.report_error(static_cast<int16_t>(r), path);
            result = r;
            break;
          }
        }
        // Set for typed numbers too, so the order A, typed, A opens book A twice, while A, A opens
        // it once.
        previous_book = book;
        if (int r = AddDestination(c, s, g, d, book.empty() ? -1 : id, resolution, 0)) {
          result = r;
          failed_at = i;
        }
      }
      if (failed_at >= 0) {
        // The destination that failed leaves the selection; the later ones move up.
        auto all = std::span<uint8_t>(s.destinations);
        // With four destinations and a failure at 1, entries 2 and 3 move to 1 and 2, entry 3 is
        // zeroed and the count becomes 3.
        std::copy(all.begin() + (failed_at + 1) * sel::kSize,
                  all.begin() + s.destination_count * sel::kSize, all.begin() + failed_at * sel::kSize);
        std::fill(all.begin() + (s.destination_count - 1) * sel::kSize,
                  all.begin() + s.destination_count * sel::kSize, uint8_t{0});
        --s.destination_count;
      }
      c.dos.last_error = 0;
      bool closed = c.dos.DosClose(g.handle) == 0;
      if (result == 0 && !closed) {
        result = c.dos.last_error ? c.dos.last_error : 5;
        c.ui.report_error(static_cast<int16_t>(result), kGroupFile);
      }
      if (result == 0) {
        size_t records = g.written.size();
        uint8_t& type = h[tcf::kEventType];
        // Two picks that gave identical records count as one here and go out as a plain send.
        if (type == 0 || type == 4) type = records == 1 ? 0 : 4;
        else if (type == 3 || type == 5) type = records == 1 ? 3 : 5;
        size_t name_at = type == 3 || type == 5 ? tcf::kSenderName : tcf::kDestName;
        // A single pick keeps its own name even when it is a phonebook group; several picks with
        // several records are shown as "(Group)".
        if (s.destination_count == 1 || records == 1)
          PutText(h, name_at, tcf::kNameWidth,
                  GetText(Selected(s.destinations, 0), sel::kName, sel::kNameWidth).substr(0, 31));
        else
          PutText(h, name_at, tcf::kNameWidth, "(Group)");
        // One record needs no group file: its phone goes into the header. Otherwise the phone
        // field carries the group file's name.
        if (records == 1) {
          c.dos.DosDelete(kGroupFile);
          PutText(h, tcf::kPhone, tcf::kPhoneWidth, GetText(g.written[0], tcf::kGroupPhone, tcf::kPhoneWidth));
        } else {
          PutText(h, tcf::kPhone, tcf::kPhoneWidth, kGroupFile);
        }
        // Replaces the type the last destination left in the header. It must be set before the
        // write, which uses it to decide whether the records carry page data.
        h[tcf::kTransferType] = g.common_type;
        result = WriteAndSubmitTask(c, s, records != 1);
      } else {
        c.dos.DosDelete(kGroupFile);
        c.dos.last_error = 0;
      }
    }
    if (c.book.is_open()) c.book.ClosePhonebook();
  }
  // Tests for 5 as well, since a poll of a group has had its type changed above.
  if (h[tcf::kEventType] == 3 || h[tcf::kEventType] == 5) {
    std::copy_n(h.begin() + tcf::kDestName, tcf::kNameWidth, h.begin() + tcf::kSenderName);
    h[tcf::kCoverFlag] = cover_flag;
  }
  return result;
}

}  // namespace fax

namespace fax {

int StartSubmission(SubmitContext& c, SendState& s, uint8_t resolution, uint32_t scheduled) {
  // A cover that is switched on but has no text counts as nothing to send.
  bool cover_text = s.SendHeader()[tcf::kCoverFlag] && s.cover_text[0] != 0;
  if (s.file_count == 0 && !cover_text) {
    c.ui.report_error(kErrNothingToSend, "");
    return kErrNothingToSend;
  }
  if (!c.cas.CasIsInstalled()) {
    c.ui.report_error(kCasNoManager, "");
    return kCasNoManager;
  }
  return AddEvents(c, s, resolution, scheduled);
}

int AddSpecialDestination(SendState& s, const std::string& name, const std::string& phone,
                          uint8_t hardware, bool fax_only, const std::function<int()>& choose_hardware) {
  if (s.destination_count >= kMaxSelected) return 280;
  if (hardware == 0xFF && s.send_kind != kSendKindPoll) {
    if (fax_only) {
      hardware = 0;
    } else {
      // Without a callback the choice counts as cancelled.
      int chosen = choose_hardware ? choose_hardware() : -1;
      if (chosen < 0) return -1;
      hardware = static_cast<uint8_t>(chosen);
    }
  }
  if (hardware == 0xFF) hardware = 0;
  // The place is taken after the last early return, so a cancelled choice leaves the selection as
  // it was.
  auto d = Selected(s.destinations, s.destination_count++);
  std::fill(d.begin(), d.end(), uint8_t{0});
  PutText(d, sel::kName, sel::kNameWidth, s.send_kind == kSendKindPoll ? phone : name);
  PutText(d, sel::kPhone, sel::kPhoneWidth, phone);
  // The zero fill leaves the phonebook name empty, and that is what makes AddEvents pass -1 and
  // take name and phone from this entry.
  PutU16(d, sel::kRecordId, static_cast<uint16_t>(-1));
  d[sel::kType] = records::pb::kIndividual;
  d[sel::kHardware] = hardware;
  // Hardware 0 counts as fax, 1 as file transfer, and 2 or more as the third class that
  // CheckSelectedFiles looks for.
  d[hardware == 0 ? sel::kFaxCount : hardware == 1 ? sel::kFileCount : sel::kOtherCount] = 1;
  return 0;
}

}  // namespace fax
