/*
 * Checks and normalises fax control files and turns them into queued events. A submission enters
 * through SubmitTask, directly or from SubmitSingleFile, which first builds a control file from a
 * parameter block. ControlFileCheck validates and rewrites the file in place, using
 * FileRecordCheck for the files it lists, and assigns the event handle; for group events
 * GroupFileCheck then takes in the group file. Only after that is the control file moved to its
 * queue name and the event record inserted. Results share one 16-bit word: a negative value, read
 * as signed, is an error, otherwise it is zero or the handle.
 */
#include "manager/control_file.h"

#include <algorithm>
#include <array>
#include <vector>

#include "manager/file_source.h"
#include "manager/history.h"
#include "manager/queue_store.h"

namespace manager {

namespace tcf = records::tcf;
using records::EventRecord;
using records::GetU16;
using records::GetU32;
using records::PutU16;
using records::PutU32;

namespace {

// With its NUL, the longest accepted path takes 80 bytes.
constexpr size_t kMaxPath = 79;
constexpr uint8_t kErrAccessDenied = 5;
constexpr uint8_t kErrDiskFull = 8;

// Length of the text at `off` when a NUL ends it within `width`, else -1.
int TerminatedLength(std::span<const uint8_t> b, size_t off, size_t width) {
  // There is no bounds check here: the caller must pass a span that holds at least off + width
  // bytes.
  for (size_t i = 0; i < width; ++i)
    if (b[off + i] == 0) return static_cast<int>(i);
  return -1;
}

// Clears whatever follows the NUL, so that stale bytes are not kept in the stored field. A field
// without a NUL is left as it is, for the caller to refuse.
void ZeroFillBehind(std::span<uint8_t> b, size_t off, size_t width) {
  int n = TerminatedLength(b, off, width);
  if (n < 0) return;
  std::fill(b.begin() + off + n, b.begin() + off + width, uint8_t{0});
}

// Takes DOS packed words: 5421h gives year 1980 + 42 = 2022, month 1, day 1. Seconds are held in
// pairs, so 29 means 58. Because years stop at 2099, a plain division by four finds every leap
// year, 2000 included.
bool ValidDateTime(uint16_t date, uint16_t time) {
  unsigned year = 1980 + (date >> 9), month = (date >> 5) & 15, day = date & 31;
  unsigned hour = time >> 11, minute = (time >> 5) & 63, secs2 = time & 31;
  static constexpr unsigned kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year >= 2100 || month < 1 || month > 12 || day < 1) return false;
  unsigned limit = kDays[month - 1];
  if (month == 2 && (year - 1980) % 4 != 0) limit = 28;
  return day <= limit && hour < 24 && minute < 60 && secs2 <= 29;
}

// The target's name with the extension ".$$$".
std::string TempNameFor(const std::string& to) {
  // The dot is searched for after the last separator only, so C:\A.B\FILE gives C:\A.B\FILE.$$$
  // and the directory's own dot is left alone.
  size_t name = to.find_last_of("\\:");
  name = name == std::string::npos ? 0 : name + 1;
  size_t dot = to.find('.', name);
  return to.substr(0, dot == std::string::npos ? to.size() : dot) + ".$$$";
}

std::string DirectoryOf(const std::string& path) {
  size_t cut = path.find_last_of("\\:");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace

uint16_t CheckDialString(std::string_view phone) {
  return records::IsDialString(phone) ? 0 : kCasBadPhone;
}

uint16_t PcxHeaderCheck(std::span<const uint8_t> h) { return PcxPageCheck(h); }

uint16_t CountTextPages(std::span<const uint8_t> data, int lines_per_page, bool compressed) {
  // The MemorySource argument selects the overload that reads from a source, so this call does not
  // recurse.
  MemorySource src(data);
  return static_cast<uint16_t>(manager::CountTextPages(src, lines_per_page, compressed));
}

// Opens the file a record names and fills in its size, time, type and page count, then resets its
// progress fields. The record is changed only in memory, and ControlFileCheck writes it back when
// the result is 0. Transfer type 2 skips all looking into the contents: it accepts an empty file,
// stores type 0 and leaves the page field alone.
uint16_t FileRecordCheck(Qserve& q, std::span<uint8_t> rec, uint8_t transfer_type) {
  DosFiles& f = q.files;
  std::string path = records::GetText(rec, tcf::kPath, tcf::kPathWidth);
  int h = f.Open(path, q.files.modes.read_only);
  if (h < 0) return DosErrorCode(f.last_error);
  // The error code is an argument, so it is worked out before Close runs and Close cannot disturb
  // it.
  auto done = [&](uint16_t code) {
    f.Close(h);
    return code;
  };
  FoundFile found;
  if (f.FindFirst(path, 0, found) < 0) return done(DosErrorCode(f.last_error));
  if (found.size == 0 && transfer_type != 2) return done(kCasEmptyFile);  // a transfer may carry no bytes
  PutU32(rec, tcf::kFileSize, found.size);
  PutU32(rec, tcf::kFileTime, (uint32_t{found.date} << 16) | found.time);
  uint8_t type = 0;
  // A nonzero count from the submitter is kept; 0 asks for the pages to be counted below.
  uint16_t pages = GetU16(rec, tcf::kFilePages);
  if (transfer_type != 2) {
    std::array<uint8_t, 128> head{};
    int got = f.Read(h, head);
    if (got < 0) return done(DosErrorCode(f.last_error));
    // Such a file carries a table of 32-bit page offsets right behind these four bytes. It is read
    // in blocks of 512 bytes, 128 offsets each, for at most 8 blocks or 1024 pages.
    if (got >= 4 && GetU32(head, 0) == 0x3ADE68B1u) {
      type = 2;
      uint16_t count = 0;
      bool end = false;
      for (int block = 0; block < 8 && !end; ++block) {
        std::array<uint8_t, 512> table{};
        if (f.Seek(h, 4 + block * 512, 0) < 0) return done(DosErrorCode(f.last_error));
        int n = f.Read(h, table);
        if (n < 0) return done(DosErrorCode(f.last_error));
        for (int i = 0; i < 128; ++i) {
          // A zero entry ends the table, and so does an entry the read did not fully deliver. At
          // the end of a short file this stops the scan instead of taking leftover bytes for an
          // offset.
          uint32_t off = i * 4 + 4 <= n ? GetU32(table, i * 4) : 0;
          if (off == 0) {
            end = true;
            break;
          }
          std::array<uint8_t, 128> ph{};
          // One page with a bad or cut-off header refuses the whole file.
          if (f.Seek(h, static_cast<int32_t>(off), 0) < 0 || f.ReadExact(h, ph) < 0 ||
              PcxHeaderCheck(ph))
            return done(kCasBadImage);
          ++count;
        }
      }
      if (count == 0) return done(kCasBadImage);
      if (pages == 0) pages = count;
    } else if (got >= 3 && head[0] == 0x0A && head[2] == 1) {
      // Three bytes are enough to recognise the format, but a file shorter than the full 128-byte
      // header is then refused as a bad image, not treated as text.
      type = 1;
      if (got < 128 || PcxHeaderCheck(head)) return done(kCasBadImage);
      if (pages == 0) pages = 1;
    } else if (pages == 0) {
      // The byte is signed: FFh reads as -1 and is still accepted, while FEh and lower negatives
      // are refused.
      int inches = static_cast<int8_t>(rec[tcf::kPageInches]);
      if (inches < -1) return done(kCasBadControlFile);
      bool compressed = rec[tcf::kTextSize] == 1;
      DosFileSource src(f, h);
      int n = manager::CountTextPages(
          src, TextLinesPerPage(static_cast<int8_t>(inches), rec[tcf::kPageEighths], compressed),
          compressed);
      // A negative count is a negated DOS error, so -5 is reported as error 5.
      if (n < 0) return done(DosErrorCode(static_cast<uint8_t>(-n)));
      pages = static_cast<uint16_t>(n);
    }
  }
  if (transfer_type != 2) PutU16(rec, tcf::kFilePages, pages);
  rec[tcf::kFileType] = type;
  rec[tcf::kFileStatus] = 0;
  PutU32(rec, tcf::kBytesDone, 0);
  PutU16(rec, tcf::kFilePagesDone, 0);
  return done(0);
}

// Mode 0 checks a local submission and mode 1 a file from the far end, where texts are repaired
// instead of refused. On success rec describes the event, and in mode 0 target receives the queue
// name for the file. On failure rec is set to FFh throughout. The file is edited in place, records
// first and header last, so an error part way can leave some records already rewritten.
uint16_t ControlFileCheck(Qserve& q, const std::string& path, EventRecord& rec, int mode,
                          std::string& target) {
  DosFiles& f = q.files;
  std::array<uint8_t, tcf::kHeaderSize> hd{};
  rec.raw.fill(0xFF);
  auto fill_failed = [&] {
    std::array<uint8_t, records::kQueueRecordSize> ff;
    ff.fill(0xFF);
    rec = records::ParseRecord<EventRecord>(ff);
  };
  int h = f.Open(path, f.modes.control);
  if (h < 0) {
    fill_failed();
    return DosErrorCode(f.last_error);
  }
  auto fail = [&](uint16_t code) {
    f.Close(h);
    fill_failed();
    return code;
  };
  int got = f.Read(h, hd);
  if (got < 0) return fail(DosErrorCode(f.last_error));
  if (got != static_cast<int>(hd.size())) return fail(kCasBadControlFile);
  int64_t size = f.Seek(h, 0, 2);
  if (size < 0) return fail(DosErrorCode(f.last_error));

  if (mode == 0) {
    hd[tcf::kConnectSeconds] = hd[tcf::kConnectMinutes] = hd[tcf::kConnectHours] = 0;
    PutU16(hd, tcf::kBoardStatus, 0);
  }
  uint8_t type = hd[tcf::kEventType];
  uint8_t transfer = hd[tcf::kTransferType];
  // Read as signed, so counts from 8000h up turn negative and are refused below.
  int16_t count = static_cast<int16_t>(GetU16(hd, tcf::kFileCount));
  uint16_t first = GetU16(hd, tcf::kRecordOffset);
  bool cover = hd[tcf::kCoverFlag] != 0;

  // Range checks first, so that no handle is taken for a file that is refused.
  if (count == 0 && type % 2 == 0 && !cover) return fail(kCasNothingToSend);
  // This follows the test for an empty event, so type 6 with no files and no cover reports
  // kCasNothingToSend, not a bad file. Transfer type 3 is allowed for event type 3 because the
  // polling branch below stores that very value.
  if (type > 5 || (type == 1 && mode == 0) || transfer > (type == 3 ? 3 : 2))
    return fail(kCasBadControlFile);
  // The records must lie in the file, behind the header (and the cover text).
  if (count < 0 || ((count > 0 || (type == 3 && mode == 0)) &&
                    (first < tcf::kHeaderSize ||
                     int64_t{first} + int64_t{count} * int64_t{tcf::kRecordSize} > size)))
    return fail(kCasBadControlFile);

  if (mode == 0) {
    PutU16(hd, tcf::kEngineWord, 0);
    // The phone field depends on the type. Types 0, 1 and 3 need a valid dial string, type 2 has
    // the field cleared, and for the remaining types, 4 and 5, it holds the group file's name,
    // which only has to be terminated.
    if (type == 0 || type == 1 || type == 3) {
      int n = TerminatedLength(hd, tcf::kPhone, tcf::kPhoneWidth);
      if (n < 0) return fail(kCasBadPhone);
      std::string phone = records::GetText(hd, tcf::kPhone, tcf::kPhoneWidth);
      if (uint16_t e = CheckDialString(phone)) return fail(e);
      ZeroFillBehind(hd, tcf::kPhone, tcf::kPhoneWidth);
    } else if (type == 2) {
      std::fill_n(hd.begin() + tcf::kPhone, tcf::kPhoneWidth, uint8_t{0});
    } else {
      if (TerminatedLength(hd, tcf::kPhone, tcf::kPhoneWidth) < 0) return fail(kCasBadControlFile);
      ZeroFillBehind(hd, tcf::kPhone, tcf::kPhoneWidth);
    }
  } else {
    // A file from the far end: every text is terminated here, whatever it held.
    hd[tcf::kPhone + tcf::kPhoneWidth - 1] = 0;
    ZeroFillBehind(hd, tcf::kPhone, tcf::kPhoneWidth);
  }
  // In mode 1 the last byte is forced to NUL, so the length test can refuse only a local file.
  for (size_t off : {tcf::kDestName, tcf::kSenderName}) {
    if (mode == 1) hd[off + tcf::kNameWidth - 1] = 0;
    if (TerminatedLength(hd, off, tcf::kNameWidth) < 0) return fail(kCasBadControlFile);
    ZeroFillBehind(hd, off, tcf::kNameWidth);
  }
  if (mode == 0) std::fill_n(hd.begin() + tcf::kRemoteId, tcf::kRemoteIdWidth, uint8_t{0});

  uint16_t time = GetU16(hd, tcf::kTime), date = GetU16(hd, tcf::kDate);
  // Both words must be zero to mean now. A zero time with a date is midnight of that day and is
  // kept.
  if (time == 0 && date == 0) {
    uint32_t now = CurrentDateTime(q);
    time = static_cast<uint16_t>(now);
    date = static_cast<uint16_t>(now >> 16);
    PutU16(hd, tcf::kTime, time);
    PutU16(hd, tcf::kDate, date);
  }
  if (!ValidDateTime(date, time)) return fail(kCasBadControlFile);

  if ((type == 3 || mode == 1) && hd[tcf::kDestName] == 0)
    records::PutText(hd, tcf::kDestName, tcf::kNameWidth, q.settings.sender_name);

  int handle = -1;
  if (mode == 0) {
    int8_t retry = static_cast<int8_t>(hd[tcf::kRetryCount]);
    // A retried submission may keep its old handle, taken from the file's own name. Otherwise, or
    // if that fails, NewEventHandle supplies one and sets the target.
    if (q.settings.keep_name && retry > 0) {
      size_t cut = path.find_last_of("\\:");
      std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
      int kept = ParseHex4(name);
      // A name that is no handle, or whose handle is taken, gets a new one.
      if (kept > 0 && EventHandleInUse(q, static_cast<uint16_t>(kept)) == 0) {
        handle = kept;
        target = EventFilePath(q, kKindTask, static_cast<uint16_t>(kept), 0);
      }
    }
    if (handle < 0) handle = NewEventHandle(q, kKindTask, target);
    if (handle < 0) return fail(DosErrorCode(f.last_error));
    // A negative status survives, because SubmitTask uses it to send the event straight to the
    // log. Any other value starts again at 1.
    int16_t status = static_cast<int16_t>(GetU16(hd, tcf::kStatus));
    if (status >= 0) PutU16(hd, tcf::kStatus, 1);
  }
  PutU32(hd, tcf::kTotalPages, cover ? 1 : 0);
  PutU32(hd, tcf::kPagesDone, 0);
  PutU16(hd, tcf::kFilesDone, 0);

  uint32_t total = cover ? 1 : 0;
  // The record area was checked above even for a count of 0, since one fresh record is written at
  // that offset whatever the file held before.
  if (type == 3 && mode == 0) {
    // A polling receive becomes a one-file request.
    PutU16(hd, tcf::kFileCount, 0);
    hd[tcf::kTransferType] = 3;
    hd[tcf::kCoverFlag] = 0;
    PutU32(hd, tcf::kTotalPages, 0);
    total = 0;
    std::array<uint8_t, tcf::kRecordSize> r0{};
    r0[tcf::kFileStatus] = 4;
    if (first >= 384) {
      std::array<uint8_t, 1> z{};
      if (f.Seek(h, 383, 0) < 0 || f.WriteExact(h, z) < 0) return fail(DosErrorCode(f.last_error));
    }
    if (f.Seek(h, first, 0) < 0 || f.WriteExact(h, r0) < 0) return fail(DosErrorCode(f.last_error));
    // A DOS write of zero bytes sets the file's length to the current position, which drops any
    // old records after this one.
    std::array<uint8_t, 0> none{};
    if (f.Write(h, none) < 0) return fail(DosErrorCode(f.last_error));  // cut behind it
  } else {
    // Each record is read, checked and written back at the same offset, from the last to the
    // first.
    for (int n = count - 1; n >= 0; --n) {
      std::array<uint8_t, tcf::kRecordSize> r{};
      int32_t at = first + n * static_cast<int32_t>(tcf::kRecordSize);
      if (f.Seek(h, at, 0) < 0) return fail(DosErrorCode(f.last_error));
      if (f.ReadExact(h, r) < 0) return fail(kCasBadControlFile);
      int len = TerminatedLength(r, tcf::kPath, tcf::kPathWidth);
      // A path from the other machine means nothing here, so only the name is kept: C:\DOCS\A.PCX
      // becomes A.PCX. A forward slash counts as a separator too.
      if (mode == 1) {
        r[tcf::kPath + tcf::kPathWidth - 1] = 0;
        std::string p = records::GetText(r, tcf::kPath, tcf::kPathWidth);
        size_t cut = p.find_last_of("\\:/");
        if (cut != std::string::npos) p = p.substr(cut + 1);
        records::PutText(r, tcf::kPath, tcf::kPathWidth, p);
        r[tcf::kFileStatus] = 4;
        PutU32(r, tcf::kBytesDone, 0);
      } else {
        // Refuses both an empty path (0) and one with no terminator (-1).
        if (len <= 0) return fail(kCasBadControlFile);
        std::string p = records::GetText(r, tcf::kPath, tcf::kPathWidth);
        f.UpperCase(p);
        // A trailing dot adds nothing to a DOS name, so NOTE. is stored as NOTE.
        if (!p.empty() && p.back() == '.') p.pop_back();
        records::PutText(r, tcf::kPath, tcf::kPathWidth, p);
        if (uint16_t e = FileRecordCheck(q, r, hd[tcf::kTransferType])) return fail(e);
        // The sum is 32 bits wide because the 16-bit page counts of several files can exceed 65535
        // together. It starts at 1 when there is a cover page.
        total += GetU16(r, tcf::kFilePages);
      }
      if (f.Seek(h, at, 0) < 0 || f.WriteExact(h, r) < 0) return fail(DosErrorCode(f.last_error));
    }
    if (mode == 0) PutU32(hd, tcf::kTotalPages, total);
  }
  if (f.Seek(h, 0, 0) < 0 || f.WriteExact(h, hd) < 0) return fail(DosErrorCode(f.last_error));
  // The handle has already been given up here, so this path must not go through fail, which would
  // close it again.
  if (f.Close(h) < 0) {
    fill_failed();
    return DosErrorCode(f.last_error);
  }
  // Built from the header as rewritten, so the date and status are the corrected ones. In mode 1
  // no handle was assigned and the field is 0.
  rec = EventRecord{};
  rec.Type = hd[tcf::kEventType];
  rec.DateTime = (uint32_t{GetU16(hd, tcf::kDate)} << 16) | GetU16(hd, tcf::kTime);
  rec.Status = GetU16(hd, tcf::kStatus);
  rec.Handle = static_cast<uint16_t>(handle < 0 ? 0 : handle);
  return 0;
}

// Returns 0 or a DOS error, which is also left in last_error. The source file's time is carried
// over to the copy.
uint8_t CopyFile(Qserve& q, const std::string& from, const std::string& to) {
  DosFiles& f = q.files;
  // Written under a name no queue check takes for an event, then renamed into place.
  std::string temp = TempNameFor(to);
  if (f.Exists(temp) == 0) return f.last_error = kErrAccessDenied;  // not ours to overwrite
  int s = f.Open(from, f.modes.read_only);
  if (s < 0) return f.last_error;
  int t = f.Open(temp, f.modes.write_only | kOpenCreate | kOpenTruncate);
  if (t < 0) {
    // Saved first, because closing the source may change last_error.
    uint8_t e = f.last_error;
    f.Close(s);
    return e;
  }
  uint8_t error = 0;
  std::array<uint8_t, 1024> piece{};
  for (;;) {
    int n = f.Read(s, piece);
    if (n < 0) {
      error = f.last_error;
      break;
    }
    // DOS reports a full disk as a short count and not as an error, hence the comparison with n.
    int w = f.Write(t, std::span<const uint8_t>(piece).first(n));
    if (w != n) {
      error = w < 0 ? f.last_error : kErrDiskFull;
      break;
    }
    // A short read marks the end. A file of exactly 2048 bytes takes a third pass that reads and
    // writes nothing.
    if (n < static_cast<int>(piece.size())) break;
  }
  if (!error && f.CopyFileTime(s, t) < 0) error = f.last_error;
  f.Close(s);
  if (f.Close(t) < 0 && !error) error = f.last_error;
  // Renaming comes after both files are closed and only if every step worked, so the final name
  // does not appear on a partial copy.
  if (!error && f.Rename(temp, to) < 0) error = f.last_error;
  if (error) {
    f.Delete(temp);
    f.last_error = error;
  }
  return error;
}

// Tries a rename first, which moves no data. DOS cannot rename across drives and reports 17 for
// it, so that error, like 3, leads to a copy followed by deleting the source. Other errors are
// returned at once.
uint8_t MoveOrCopyFile(Qserve& q, const std::string& from, const std::string& to) {
  DosFiles& f = q.files;
  if (f.Rename(from, to) == 0) return 0;
  uint8_t e = f.last_error;
  if (e != 17 && e != 3) return e;
  // Tested before copying, so an existing target is kept and no time is spent on a copy that could
  // not be renamed.
  if (f.Exists(to) == 0) return f.last_error = kErrAccessDenied;
  if (uint8_t c = CopyFile(q, from, to)) return c;
  if (f.Delete(from) < 0) return f.last_error;
  return 0;
}

// Takes the group file over under the event's handle and checks it there, record by record. The
// submitted file is therefore already moved when a bad record is found.
uint16_t GroupFileCheck(Qserve& q, const std::string& group_path, uint16_t handle,
                        int8_t retry_count) {
  DosFiles& f = q.files;
  std::string target = EventFilePath(q, kKindGroup, handle, 0);
  // A leftover under this name would make the rename fail.
  f.Delete(target);
  if (MoveOrCopyFile(q, group_path, target)) return kCasBadGroupFile;
  int h = f.Open(target, f.modes.control);
  if (h < 0) return kCasBadGroupFile;
  uint16_t result = 0;
  // The bound allows 32768 records. A read of 0 bytes is the normal end, and a partial record
  // makes the file bad.
  for (int32_t at = 0; at < 32768 * 128; at += 128) {
    std::array<uint8_t, tcf::kGroupRecordSize> r{};
    if (f.Seek(h, at, 0) < 0) {
      result = kCasBadGroupFile;
      break;
    }
    int n = f.Read(h, r);
    if (n == 0) break;
    if (n < static_cast<int>(r.size())) {
      result = kCasBadGroupFile;
      break;
    }
    // A first submission resets each member's state; with a positive retry count the stored states
    // are kept.
    if (retry_count <= 0) {
      PutU16(r, tcf::kGroupStatus, 1);
      PutU16(r, tcf::kGroupWord, 0);
    }
    // A bad record does not stop the loop: the error is remembered and later records are still
    // processed.
    if (TerminatedLength(r, tcf::kGroupPhone, tcf::kPhoneWidth) < 0 ||
        CheckDialString(records::GetText(r, tcf::kGroupPhone, tcf::kPhoneWidth)) ||
        r[tcf::kGroupTransferType] >= 3)
      result = kCasBadGroupFile;
    if (f.Seek(h, at, 0) < 0 || f.WriteExact(h, r) < 0) {
      result = kCasBadGroupFile;
      break;
    }
  }
  f.Close(h);
  return result;
}

// Takes ownership of the control file at path: on success it has been moved to its queue name, so
// the old name is gone. Returns the event's handle, or an error that is negative as a signed word.
uint16_t SubmitTask(Qserve& q, const std::string& path) {
  DosFiles& f = q.files;
  if (path.empty() || path.size() > kMaxPath) return kCasBadArgument;
  std::string dir = DirectoryOf(path);
  EventRecord rec;
  std::string target;
  if (uint16_t e = ControlFileCheck(q, path, rec, 0, target)) return e;
  std::array<uint8_t, tcf::kHeaderSize> hd{};
  {
    // Read again because ControlFileCheck has rewritten the header; the group name, retry count
    // and history need the corrected version.
    int h = f.Open(path, f.modes.read_only);
    if (h < 0) return DosErrorCode(f.last_error);
    int r = f.ReadExact(h, hd);
    f.Close(h);
    if (r < 0) return DosErrorCode(f.last_error);
  }
  if (rec.Type == 4 || rec.Type == 5) {
    std::string name = records::GetText(hd, tcf::kPhone, tcf::kPhoneWidth);
    // The group file sits beside the submitted file: a plain name only.
    if (name.empty() || name.find_first_of("\\:/") != std::string::npos ||
        name.find("..") != std::string::npos)
      return kCasBadGroupFile;
    if (uint16_t e = GroupFileCheck(q, dir + name, rec.Handle,
                                    static_cast<int8_t>(hd[tcf::kRetryCount])))
      return e;
  }
  // An event that arrives with a negative status is already finished, so it goes to the log queue
  // and, if enabled, the history, and is not scheduled.
  if (static_cast<int16_t>(rec.Status) < 0) {
    std::string log = EventFilePath(q, kKindLog, rec.Handle, 0);
    f.Delete(log);
    if (uint8_t e = MoveOrCopyFile(q, path, log)) return DosErrorCode(e);
    int32_t ins = QueueInsert(q, rec, kLogQueue);
    if (ins < 0) return static_cast<uint16_t>(ins);
    if (q.settings.history_on) HistoryWrite(q, hd);
    return rec.Handle;
  }
  // The file is put in place before the record is inserted, so a queued event does not point to a
  // file still to come.
  if (uint8_t e = MoveOrCopyFile(q, path, target)) return DosErrorCode(e);
  int32_t ins = QueueInsert(q, rec, kTaskQueue);
  if (ins < 0) return static_cast<uint16_t>(ins);
  // Only an event strictly earlier than the planned one changes the plan. When idle, the next task
  // is chosen afresh; during an event of type 2, a new event of another type becomes next
  // directly.
  if (rec.DateTime < q.engine.next_task.DateTime) {
    if (q.engine.state == 0) NextDueTask(q, 1);
    else if (q.engine.current_type == 2 && rec.Type != 2) q.engine.next_task = rec;
  }
  return rec.Handle;
}

// Builds a one-file control file of event type 0 from the caller's block and submits it like any
// other. The cover text is the block's variable tail and must end in a NUL within the block.
uint16_t SubmitSingleFile(Qserve& q, std::span<const uint8_t> block) {
  DosFiles& f = q.files;
  if (block.size() < tcf::kSfCoverText + 1) return kCasBadArgument;
  int cover_len = -1;
  for (size_t i = tcf::kSfCoverText; i < block.size(); ++i)
    if (block[i] == 0) {
      cover_len = static_cast<int>(i - tcf::kSfCoverText);
      break;
    }
  if (cover_len < 0) return kCasBadControlFile;
  std::string temp;
  if (NewEventHandle(q, kKindSubmitTemp, temp) < 0) return DosErrorCode(f.last_error);
  std::array<uint8_t, tcf::kHeaderSize> hd{};
  std::array<uint8_t, tcf::kRecordSize> r0{};
  std::string path = records::GetText(block, tcf::kSfPath, 80);
  hd[tcf::kTransferType] = block[tcf::kSfTransferType];
  PutU16(hd, tcf::kTime, GetU16(block, tcf::kSfTime));
  PutU16(hd, tcf::kDate, GetU16(block, tcf::kSfDate));
  // An empty path makes an event without files, which passes the later check only if the cover
  // flag is set.
  PutU16(hd, tcf::kFileCount, path.empty() ? 0 : 1);
  // Fields copied into fields of the same width keep their terminator: an unterminated
  // source is cut one short, and then fails the length checks if it was too long.
  records::PutText(hd, tcf::kPhone, tcf::kPhoneWidth,
                   records::GetText(block, tcf::kSfPhone, tcf::kPhoneWidth));
  records::PutText(hd, tcf::kAppTag, 64, records::GetText(block, tcf::kSfAppTag, 64));
  records::PutText(hd, tcf::kDestName, tcf::kNameWidth,
                   records::GetText(block, tcf::kSfDestName, tcf::kNameWidth));
  records::PutText(hd, tcf::kSenderName, tcf::kNameWidth, q.settings.sender_name);
  if (!q.settings.logo_name.empty())
    records::PutText(hd, tcf::kLogoPath, tcf::kLogoWidth, q.settings.fax_dir + q.settings.logo_name);
  hd[tcf::kCoverFlag] = block[tcf::kSfCoverFlag];
  if (hd[tcf::kTransferType] < 2) r0[tcf::kTextSize] = block[tcf::kSfTextSize];
  records::PutText(r0, tcf::kPath, tcf::kPathWidth, path);
  // Cover lengths 4 and 5 both give 390: 384 + 4 + 2 is already even, and 391 loses its low bit.
  uint16_t offset = static_cast<uint16_t>((384 + cover_len + 2) & ~1);  // rounded up to even
  PutU16(hd, tcf::kRecordOffset, offset);
  int h = f.Open(temp, f.modes.control | kOpenCreate | kOpenTruncate);
  if (h < 0) return DosErrorCode(f.last_error);
  std::vector<uint8_t> cover(block.begin() + tcf::kSfCoverText,
                             block.begin() + tcf::kSfCoverText + cover_len + 1);
  bool ok = f.WriteExact(h, hd) == 0 && f.WriteExact(h, cover) == 0 && f.Seek(h, offset, 0) >= 0 &&
            f.WriteExact(h, r0) == 0;
  // Taken before Close, which could overwrite it. It is used only when one of the writes failed.
  uint8_t e = f.last_error;
  f.Close(h);
  if (!ok) {
    f.Delete(temp);
    return DosErrorCode(e);
  }
  uint16_t result = SubmitTask(q, temp);
  // On success SubmitTask has moved the temporary file away; after an error, what is left under
  // that name is removed.
  if (static_cast<int16_t>(result) < 0) f.Delete(temp);
  return result;
}

}  // namespace manager
