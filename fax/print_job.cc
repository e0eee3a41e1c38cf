/*
 * Sends text to a printer device or to fax.prn, either as plain bytes or wrapped in a small
 * PostScript program. OpenPrintJob connects and sends the opening, PrintChar handles Esc and the
 * escaping, and ClosePrintJob ends the last page and releases the handle. The bytes of a job pass
 * through WriteByte, which reports the first failure and then refuses further output until the
 * next OpenPrintJob. PrintFile runs the whole sequence for one file.
 */
#include "fax/print_job.h"

#include <array>
#include <cstdio>

namespace fax {

namespace {

// The last piece ends with an open parenthesis, so the text that follows is the inside of a
// PostScript string; PageEnd and ClosePrintJob close it. The newline procedure drops x and lowers
// y by 12: from 90 774 it moves to 18 762.
constexpr const char* kProlog[] = {
    "%!PS-Adobe-1.0\r\n",        "%%Title: Telverine text\r\n", "%%Creator: FAX.EXE application\r\n",
    "%%Pages: (atend)\r\n",      "%%DocumentFonts: Courier\r\n", "%%EndComments\r\n\r\n",
    "/LM 18 def\r\n\r\n",        "/newline {\r\n",              "  currentpoint 12 sub\r\n",
    "  exch pop LM exch moveto\r\n", "} def\r\n\r\n",           "/Courier findfont 10 scalefont setfont",
    "\r\n\r\n%%EndProlog\r\n",   "%%Page: 1 1\r\n",             "18 774 moveto\r\n(",
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

// The digit is appended as given, so 'P' and '2' make LPT2. Of the names made here, only LPT1 to
// LPT3 get past the name check in FlushNetworkCapture.
std::string PrinterDeviceName(char letter, char digit) {
  switch (Lower(letter)) {
    case 'd': return "fax.prn";
    case 'p': return std::string("LPT") + digit;
    case 's':
    case 'h': return std::string("COM") + digit;
    default: return "PRN";
  }
}

// The whole name must match, in either case: "PSCRIPT" does, "pscript.drv" does not.
bool IsPostScriptDriver(std::string_view driver) {
  std::string d;
  for (char c : driver) d.push_back(Lower(c));
  return d == "pscript" || d == "pscriptu";
}

// Reports its own failure, so callers just pass the code on. The handle is -1 unless the open
// succeeded.
int PrintJob::ConnectPrinter(int& handle) {
  hooks_.working("Connecting to printer...");
  handle = -1;
  int result = 0;
  if (dos_.PrinterStatus(letter_, digit_) != 3) {
    result = kErrDeviceNotReady;
  } else {
    // Cleared first so that an old code can't be taken for the cause of this failure; 5 is used
    // when the open fails without leaving one.
    dos_.last_error = 0;
    handle = dos_.DosOpen(device_, kOpenWrite | kOpenCreate | kOpenTruncate);
    if (handle < 0) {
      result = dos_.last_error ? dos_.last_error : 5;
      if (result == 8) result = kErrPrinterWrite;
    }
  }
  hooks_.working("");
  if (result) {
    hooks_.report_error(static_cast<int16_t>(result), device_);
    dos_.last_error = 0;
  }
  return result;
}

// Bypasses the escaping in PrintChar, so parentheses and backslashes of the PostScript program
// itself arrive as written. Stops at the first byte that fails.
int PrintJob::Raw(std::string_view bytes) {
  for (char c : bytes)
    if (int r = WriteByte(static_cast<uint8_t>(c))) return r;
  return 0;
}

int PrintJob::WriteByte(uint8_t c) {
  // After one failure later bytes fail quietly, so the user sees one error for a job and not one
  // for each character.
  if (error_reported_) return kErrPrinterWrite;
  dos_.last_error = 0;
  if (dos_.DosWrite(handle_, std::span<const uint8_t>(&c, 1)) == 1) return 0;
  int code = dos_.last_error ? dos_.last_error : kErrPrinterWrite;
  if (code == 8) code = kErrPrinterWrite;
  hooks_.working("");
  hooks_.report_error(static_cast<int16_t>(code), device_);
  dos_.last_error = 0;
  error_reported_ = true;
  return code;
}

int PrintJob::OpenPrintJob() {
  error_reported_ = false;
  // A job already open is continued without a second prolog, though the error flag above is
  // cleared.
  if (handle_ >= 0) return 0;
  int h = -1;
  if (int r = ConnectPrinter(h)) return r;
  handle_ = h;
  int r = 0;
  if (postscript_) {
    encoding_ = false;
    for (const char* piece : kProlog)
      if ((r = Raw(piece))) break;
    page_ = 1;
    line_ = 1;
    encoding_ = true;
  } else {
    r = Raw("\r\n");
  }
  if (r) {
    // Releases the handle of a half-started job. The write error was already shown, and the flag
    // it set keeps the close from sending a trailer or reporting it again.
    ClosePrintJob();
    return r;
  }
  return 0;
}

// Ends the string and the page, then starts the next one with a new open string. The first call
// makes page_ 2 and writes "%%Page: 2 2".
int PrintJob::PageEnd() {
  ++page_;
  char number[32];
  std::snprintf(number, sizeof number, "%d %d\r\n", page_, page_);
  // Every page after the first is named with the colon DSC readers look for.
  int r = Raw(") show showpage\r\n");
  if (!r) r = Raw("%%Page: ");
  if (!r) r = Raw(number);
  if (!r) r = Raw("18 774 moveto\r\n(");
  line_ = 1;
  return r;
}

int PrintJob::PrintChar(uint8_t c) {
  // The Ctrl-Z that ends some DOS text files is dropped, but printing goes on with any bytes after
  // it.
  if (c == 0x1A) return 0;
  if (encoding_) {
    int key_result = 0;
    if (hooks_.poll_key) {
      int key = hooks_.poll_key();
      if (key == 27) {
        // On Esc the current character is replaced by a form feed, so the page is finished as
        // valid PostScript before the cancel code goes back. A write error takes precedence over
        // that code.
        c = '\f';
        key_result = kPrintPageCancelled;
      }
    }
    encoding_ = false;
    int r = 0;
    switch (c) {
      case 0x08: r = Raw("\\b"); break;
      case 0x09: r = Raw("\\t"); break;
      case 0x0A:
        // line_ starts at 1, so the line feed that comes while line_ equals kPostScriptLines
        // starts a new page, and a page holds exactly that many lines.
        if (line_ <= kPostScriptLines - 1) {
          r = Raw(") show newline\r\n(");
          ++line_;
        } else {
          r = PageEnd();
        }
        break;
      case 0x0C: r = PageEnd(); break;
      // Dropped because the newline procedure already returns to the left margin.
      case 0x0D: break;
      case '(':
      case ')':
      // These three would otherwise end, nest or escape within the open string: "(a)" is sent as
      // "\(a\)".
      case '\\': {
        const char esc[2] = {'\\', static_cast<char>(c)};
        r = Raw(std::string_view(esc, 2));
        break;
      }
      default: r = WriteByte(c);
    }
    encoding_ = true;
    return r ? r : key_result;
  }
  if (error_reported_) return kErrPrinterWrite;
  // Plain text has no page to finish, so Esc stops at once and the current character is not sent.
  if (hooks_.poll_key && hooks_.poll_key() == 27) return kPrintCancelled;
  return WriteByte(c);
}

int PrintJob::PrintString(std::string_view text) {
  for (char c : text)
    if (int r = PrintChar(static_cast<uint8_t>(c))) return r;
  return 0;
}

int PrintJob::PrintBytes(std::span<const uint8_t> bytes) {
  for (uint8_t c : bytes)
    if (int r = PrintChar(c)) return r;
  return 0;
}

// Goes through PrintString, so Esc can stop it midway and the cancel code comes back: "To" with
// "Ann   " prints "To: Ann" and a line end.
int PrintJob::PrintLabelledLine(std::string_view label, std::string_view value) {
  std::string v = TrimTrailingSpaces(value);
  int r = PrintString(label);
  if (!r) r = PrintString(": ");
  if (!r) r = PrintString(v);
  if (!r) r = PrintString("\r\n");
  return r;
}

// Returns -1 when no job is open, 0 on success, or the first error met while closing. An earlier
// write error was returned by the call that hit it and is not repeated here.
int PrintJob::ClosePrintJob() {
  hooks_.working("");
  if (hooks_.discard_keys) hooks_.discard_keys();
  if (handle_ < 0) return -1;
  int r = 0;
  if (!error_reported_) {
    if (postscript_) {
      encoding_ = false;
      char number[16];
      // Supplies the page total that the prolog put off with "(atend)"; page_ is the number of the
      // page being closed.
      std::snprintf(number, sizeof number, "%d\r\n", page_);
      r = Raw(") show showpage\r\n");
      if (!r) r = Raw("%%Trailer\r\n");
      if (!r) r = Raw("%%Pages: ");
      if (!r) r = Raw(number);
      encoding_ = true;
    } else {
      r = Raw("\f");
    }
  }
  dos_.last_error = 0;
  // The handle is closed even after a write error, and a failure here counts only if nothing
  // failed before it.
  if (dos_.DosClose(handle_) < 0 && r == 0) r = dos_.last_error ? dos_.last_error : 5;
  handle_ = -1;
  FlushNetworkCapture(device_);
  if (r == 8) r = kErrPrinterWrite;
  if (r && !error_reported_) hooks_.report_error(static_cast<int16_t>(r), device_);
  dos_.last_error = 0;
  return r;
}

// Prints from the start of the file whatever its current position, and leaves the file's handle
// open for the caller. Returns 0, 1 when the user cancelled, or an error code.
int PrintJob::PrintFile(int handle, const std::string& name) {
  if (int r = OpenPrintJob()) return r;
  hooks_.working(" Printing (Esc to Cancel) ");
  int result = 0;
  dos_.last_error = 0;
  if (dos_.DosSeek(handle, 0, 0) < 0) {
    hooks_.report_error(dos_.last_error, name);
    result = dos_.last_error;
  }
  std::array<uint8_t, 128> block{};
  while (result == 0) {
    dos_.last_error = 0;
    int n = dos_.DosRead(handle, block);
    if (n < 0) {
      result = dos_.last_error ? dos_.last_error : 5;
      hooks_.report_error(static_cast<int16_t>(result), name);
      break;
    }
    if (n == 0) break;
    int r = PrintBytes(std::span<const uint8_t>(block).first(static_cast<size_t>(n)));
    if (r == kPrintPageCancelled || r == kPrintCancelled) {
      hooks_.working("");
      if (hooks_.brief) hooks_.brief("Print of file cancelled.");
      result = 1;
      break;
    }
    // No report here, since WriteByte has already shown the printer error; a read error above is
    // reported with the file's name instead.
    if (r) {
      result = r;
      break;
    }
    // A short block marks the end: 300 bytes are read as 128, 128 and 44. A file of exactly 256
    // bytes ends on the empty third read.
    if (n < static_cast<int>(block.size())) break;
  }
  int closed = ClosePrintJob();
  // The first failure outweighs one from closing, and the -1 for "nothing open" is not passed on
  // as an error.
  return result ? result : (closed > 0 ? closed : 0);
}

void PrintJob::FlushNetworkCapture(std::string_view device) {
  Regs r;
  r.ax = 0xEA01;
  // BX is zeroed before the call, so a zero afterwards means nothing answered and the other calls
  // are skipped.
  r.bx = 0;
  dos_.machine().Int(0x21, r);
  if (r.bx == 0) return;
  // Accepts LPT1 to LPT3 in either case, with or without a final colon: "lpt2:" gives port 1. COM
  // ports, PRN and fax.prn stop here.
  if (device.size() < 4 || Lower(device[0]) != 'l' || Lower(device[1]) != 'p' ||
      Lower(device[2]) != 't' || device[3] < '1' || device[3] > '3')
    return;
  if (device.size() > 4 && !(device[4] == ':' && device.size() == 5)) return;
  uint8_t port = static_cast<uint8_t>(device[3] - '1');
  // The reply goes to the I/O block of the DOS layer's scratch area.
  std::array<uint8_t, 63> reply{};
  Regs q;
  q.ax = 0xB802;
  // Equals the 63 bytes of reply; the two must change together.
  q.cx = 0x3F;
  q.set_dh(port);
  platform::FarPtr buffer = dos_.ScratchBlock();
  q.es = buffer.seg;
  q.bx = buffer.off;
  dos_.machine().Int(0x21, q);
  // The interrupt fills memory of the DOS machine, so the answer has to be copied out before its
  // bytes can be tested.
  dos_.machine().mem().Read(buffer, reply);
  if (q.al() != 0 || reply[42] == 0 || reply[54] == 0) return;
  Regs f;
  f.set_ah(0xDF);
  f.set_dl(0x07);
  f.set_dh(port);
  dos_.machine().Int(0x21, f);
}

}  // namespace fax
