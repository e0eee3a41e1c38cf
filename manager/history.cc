/*
 * Turns the control-file header of an event into a line of text and appends it to the history
 * file. HistoryWrite composes the whole text first, then gets a handle from OpenHistory, seeks to
 * the end, writes and closes. HistoryCreate uses the same opening step alone, so both put the
 * heading into a new or empty file. No handle stays open between calls.
 */
#include "manager/history.h"

#include <array>
#include <cstdio>

#include "manager/messages.h"
#include "manager/qserve.h"
#include "records/task_control.h"

namespace manager {

namespace tcf = records::tcf;

std::string HistoryLine(std::span<const uint8_t> h) {
  uint16_t time = records::GetU16(h, tcf::kTime), date = records::GetU16(h, tcf::kDate);
  char buf[64];
  // The remainders keep the year and the duration parts at two digits: a date word of 6183 splits
  // into year 12, month 1, day 7 and prints 01/07/92.
  std::snprintf(buf, sizeof buf, "%02u/%02u/%02u %02u:%02u %02u:%02u:%02u ", (date >> 5) & 15u,
                date & 31u, (1980u + (date >> 9)) % 100u, time >> 11, (time >> 5) & 63u,
                h[tcf::kConnectHours] % 100u, h[tcf::kConnectMinutes] % 100u,
                h[tcf::kConnectSeconds] % 100u);
  std::string line = buf;
  static constexpr const char* kNames[6] = {"Send", "Recv", "Send(P)", "Recv(P)", "Send(G)",
                                            "Recv-GP"};
  uint8_t type = h[tcf::kEventType], transfer = h[tcf::kTransferType];
  // A type above 5 adds no name, which also keeps the index inside the table.
  line += type < 6 ? kNames[type] : "";
  if (type < 4) {
    static constexpr const char* kRes[4] = {",Fine ", ",Std  ", ",FTr  ", "     "};
    line += transfer < 4 ? kRes[transfer] : "     ";
  } else {
    line += "   ";
  }
  uint32_t count = transfer == 2 ? records::GetU16(h, tcf::kFilesDone)
                                 : records::GetU32(h, tcf::kPagesDone);
  line += std::to_string(count);
  line += "  ";
  int16_t status = static_cast<int16_t>(records::GetU16(h, tcf::kStatus));
  // Every status other than 0 and 5 reads as an error, positive ones too, though HistoryWrite adds
  // the error text for negative ones alone.
  line += status == 0 ? "  Complete  " : status == 5 ? "  Aborted   " : "  Error     ";
  std::string party = records::GetText(h, tcf::kPhone, tcf::kPhoneWidth);
  // Without a phone number, a polled send (type 2) shows the destination name and the other types
  // show the sender name.
  if (party.empty())
    party = records::GetText(h, type == 2 ? tcf::kDestName : tcf::kSenderName, tcf::kNameWidth);
  line += party.substr(0, 20);
  line += "\r\n";
  return line;
}

namespace {

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Opens HISTORY.TXT, creating it and writing the header when it is new or empty.
int OpenHistory(Qserve& q) {
  DosFiles& f = q.files;
  // Tried without the create flag first, so that success here means the file already existed.
  int h = f.Open(q.settings.history_path, f.modes.control);
  bool fresh = false;
  if (h < 0) {
    h = f.Open(q.settings.history_path, f.modes.control | kOpenCreate);
    if (h < 0) return -1;
    fresh = true;
  } else {
    // Reading a few bytes tells an empty file from a used one. It also moves the file position, so
    // a caller that appends must seek to the end.
    std::array<uint8_t, 5> head{};
    int n = f.Read(h, head);
    if (n < 0) {
      f.Close(h);
      return -1;
    }
    fresh = n == 0;
  }
  if (fresh && f.WriteExact(h, Bytes(kHistoryHeader)) < 0) {
    f.Close(h);
    return -1;
  }
  return h;
}

}  // namespace

uint16_t HistoryCreate(Qserve& q) {
  int h = OpenHistory(q);
  if (h < 0) return DosErrorCode(q.files.last_error);
  return q.files.Close(h) < 0 ? DosErrorCode(q.files.last_error) : 0;
}

uint16_t HistoryWrite(Qserve& q, std::span<const uint8_t> header) {
  DosFiles& f = q.files;
  std::string text = HistoryLine(header);
  int16_t status = static_cast<int16_t>(records::GetU16(header, tcf::kStatus));
  if (status < 0) {
    std::string error;
    QsErrorText(q, error, static_cast<uint16_t>(status));
    text += error + "\r\n";
  }
  int h = OpenHistory(q);
  if (h < 0) return DosErrorCode(f.last_error);
  // A short write is a failure: the line would be lost without a word.
  bool ok = f.Seek(h, 0, 2) >= 0 && f.WriteExact(h, Bytes(text)) == 0;
  // Saved before Close, so the code returned belongs to the seek or the write.
  uint8_t e = f.last_error;
  f.Close(h);
  return ok ? 0 : DosErrorCode(e);
}

}  // namespace manager
