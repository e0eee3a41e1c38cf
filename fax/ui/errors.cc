#include "fax/ui/errors.h"

#include <cstdio>

#include "fax/ui/boxes.h"

namespace fax::ui {

namespace {

#include "cas_texts.inc"

enum CasTable { kWarnings, kDos, kManager, kEvents, kProtocol, kTransfer, kPopup };

constexpr int kFaxTexts = 44;
// FAX's own texts, code 256 + index; null where a code has none. Variant differences below.
constexpr const char* kFaxTexts256[kFaxTexts] = {
    "Out of memory.",
    "Phonebook not open.",
    "Invalid record ID.",
    "Phonebook is full. Can't add any more entries.",
    "Invalid date and time.",
    "Phone number must have at least 1 digit.",
    "To send, you must choose at least one destination.  To exit without sending, press Esc.",
    "You must choose at least one file.",
    "Can't select any more files.",
    "Phonebook already exists.",
    "Name field can't be blank.",
    "Frieze not loaded.",
    nullptr,
    nullptr,
    "Not a valid picture.",
    "Could not complete copy of History file.",
    "Transmission errors have occurred since you last viewed the log.",
    "This event doesn't have any cover page text.",
    "Image is too wide to send.",
    "The current phonebook is the only available phonebook.",
    "Number of rings must be 1-255.",
    "This file has been saved or deleted.",
    "You can't choose files that are zero bytes long.",
    "This file isn't a .PCX file.",
    "You can select only 100 items.",
    "You can make phonebooks only in the Telverine directory.",
    "Phonebook has been corrupted.",
    "No such device.",
    "Can't work with graphics files.",
    "Invalid file name.",
    "You can't use polling to send if you have auto answer off.  No one can call in to receive "
    "the file(s).  Set auto answer on from the Options Menu and try again.",
    "File no longer exists.",
    "To poll, you must choose at least one destination.  To exit without polling, press Esc.",
    "Duplicate phonebook name.",
    "Nothing to cancel.",
    "Transmission errors have occurred since you last viewed log. Auto answer has been disabled.",
    "The file(s) sent will not be deleted after sending.",
    "No entries currently in History.",
    "You can't add destinations when being polled. Whatever polling fax machine or fax board "
    "that calls you will receive the fax or files.",
    "You can't add destinations when using the current connection.  Whoever is on the line will "
    "receive the fax or files.",
    "All the received files in this event have been saved or deleted.",
    "You can't schedule when to be polled.  Whenever a calling fax machine or fax board polls "
    "you the files will be sent.",
    "FAX couldn't create a file to copy your fax into.  Exit FAX, go back into FAX, and try Fax "
    "forward again.",
    "You're trying to send without including a message on the cover page and without "
    "specifying a file to send.  If you meant to send a file, return to the previous screen "
    "(Select Files to Send screen).  If you want to include a message on the cover page, "
    "select 'Edit Cover'.",
};

struct VariantText {
  int index;
  const char* text;
};
constexpr VariantText kFaxOnlyTexts[] = {
    {30, "You can't use polling to send if you have auto answer off.  No one can call in to "
         "receive the fax(es).  Set auto answer on from the Options Menu and try again."},
    {38, "You can't add destinations when being polled. Whatever polling fax machine or "
         "faxmodem that calls will receive the fax(es)."},
    {39, "You can't add destinations when using the current connection.  Whoever is on the line "
         "will receive the fax(es)."},
    {40, "All the received faxes in this event have been saved or deleted."},
    {41, "You can't schedule when to be polled.  Whenever a calling fax machine or fax board "
         "polls you the fax(es) will be sent."},
};

const char* FaxText(const Ui& ui, int index) {
  if (ui.fax_only())
    for (const VariantText& v : kFaxOnlyTexts)
      if (v.index == index) return v.text;
  return kFaxTexts256[index];
}

const char* DosText(int code) {
  const char* t = code >= 0 && code <= 36 ? kCasTexts[kDos][code] : nullptr;
  return t ? t : kCasTexts[kDos][0];
}

// A class's table range: texts of `table` for indexes first..first+size-1, topics from base.
struct Range {
  int table, first, size, topic_base;
};
struct CasClass {
  const char* full;
  const char* fax_only;
  Range ranges[2];
  int ranges_used;
};
const CasClass kClasses[6] = {
    {"QSERVE Warning: ", "DATALINK Warning: ", {{kWarnings, 0, 8, 81}, {}}, 1},
    {"QSERVE DOS Warning: ", "DATALINK DOS Warning: ", {{kDos, 0, 37, 0}, {}}, 1},
    {"QSERVE Error: ", "DATALINK Error: ", {{kManager, 0, 13, 89}, {kEvents, 0x80, 12, 102}}, 2},
    {"QSERVE DOS Error: ", "DATALINK DOS Error: ", {{kDos, 0, 37, 0}, {}}, 1},
    {"Protocol Error: ", "Protocol Error: ", {{kProtocol, 0, 32, 114}, {kTransfer, 0x5B, 10, 146}}, 2},
    {"HOTSEND Error: ", "HOTSEND Error: ", {{kPopup, 0, 3, 156}, {}}, 1},
};

}  // namespace

int CasErrorText(const Ui& ui, std::string& out, int16_t code, int& topic) {
  if (code >= 0) return 0;
  unsigned v = static_cast<uint16_t>(-static_cast<int32_t>(code));
  unsigned cls = v >> 8, index = v & 0xFF;
  if (cls == 8) {
    out = ui.fax_only() ? "DATALINK not installed" : "QSERVE not installed";
    topic = kTopicNotInstalled;
    return 1;
  }
  if (cls > 5) return 0;
  const CasClass& c = kClasses[cls];
  out = ui.fax_only() ? c.fax_only : c.full;
  for (int r = 0; r < c.ranges_used; ++r) {
    const Range& range = c.ranges[r];
    if (index < unsigned(range.first) || index >= unsigned(range.first + range.size)) continue;
    const char* text = kCasTexts[range.table][index - range.first];
    if (!text) break;
    out += text;
    topic = range.topic_base + int(index) - range.first;
    return 1;
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "%xh", v);
  out += hex;
  topic = kTopicUnknown;
  return 1;
}

std::string ErrorText(const Ui& ui, int16_t code) {
  if (code >= 0 && code <= 36) return std::string("DOS Error/Warning: ") + DosText(code);
  if (code >= 256 && code < 256 + kFaxTexts) {
    const char* t = FaxText(ui, code - 256);
    return std::string("FAX Error/Warning: ") + (t ? t : "");
  }
  std::string out;
  int topic = 0;
  if (CasErrorText(ui, out, code, topic)) return out;
  return "Unknown error, #" + std::to_string(code);
}

int ErrorHelpTopic(const Ui& ui, int16_t code) {
  if (code >= 0 && code <= 36) return kCasTexts[kDos][code] ? code : 0;
  if (code >= 256 && code < 256 + kFaxTexts) return code - 219;
  std::string out;
  int topic = kTopicUnknown;
  if (code < 0 && CasErrorText(ui, out, code, topic)) return topic;
  return kTopicUnknown;
}

int NoticeHelpTopic(int number) { return number >= 0 && number <= 5 ? 161 + number : 160; }

int16_t ReportError(Ui& ui, int16_t code, const char* name) {
  ui.dos.last_error = 0;
  ui.working_tick = 0;
  std::string text = ErrorText(ui, code);
  ui.current_error = code;
  constexpr const char* kPrompt = "\n\xFF\nPress F1 for more information, or any other key to continue.";
  if (name && *name)
    MessageBox(ui, std::string("%s: %s") + kPrompt, {FormatArg(name), FormatArg(text)});
  else
    MessageBox(ui, std::string("%s%s") + kPrompt, {FormatArg(""), FormatArg(text)});
  ui.current_error = 0;
  return code == 0 ? -1 : code;
}

void CheckHistorySize(Ui& ui) {
  if (ui.history_path.empty()) return;
  int h = ui.dos.DosOpen(ui.history_path, kOpenRead);
  if (h < 0) {
    ui.dos.last_error = 0;
    return;
  }
  int64_t size = ui.dos.DosSeek(h, 0, 2);
  ui.dos.DosClose(h);
  if (size > 50000 && ui.history_warnings < 3) {
    ++ui.history_warnings;
    MessageBox(ui,
               "The History file is now over %dK bytes.  To conserve space on your hard disk, "
               "you should either Clear the History or Move it to a floppy diskette.",
               {FormatArg(50)});
  }
}

}  // namespace fax::ui
