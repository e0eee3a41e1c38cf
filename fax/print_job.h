// FAX's text printing: one print job at a time on the printer device chosen at start-up,
// written as plain text or, for a PostScript printer, as a Courier document of 58 lines a
// page with its DSC comments. Esc cancels (a PostScript page is ended properly first), the
// first write error is shown once, and after a job on LPT1-3 a network shell's capture is
// flushed so the job prints at once.
// Calls fax/dos_library.h (files, printer status, INT 21h); what it shows goes through the
// caller's hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "fax/dos_library.h"

namespace fax {

constexpr int16_t kErrDeviceNotReady = 21, kErrPrinterWrite = 29;
constexpr int kPrintCancelled = -1, kPrintPageCancelled = 27;
constexpr int kPostScriptLines = 58;

// "fax.prn" for port letter d, LPTn for p, COMn for s and h, else PRN.
std::string PrinterDeviceName(char letter, char digit);
// True for the driver names "PSCRIPT" and "PSCRIPTU" in any case.
bool IsPostScriptDriver(std::string_view driver);

struct PrintHooks {
  std::function<void(int16_t code, const std::string& name)> report_error;
  std::function<void(const std::string& text)> working;  // empty text removes the box
  std::function<int()> poll_key;                         // 0 when no key waits
  std::function<void()> discard_keys;
  std::function<void(const std::string& text)> brief;    // a message shown for a moment
};

class PrintJob {
 public:
  PrintJob(DosLibrary& dos, PrintHooks hooks) : dos_(dos), hooks_(std::move(hooks)) {}
  void Configure(char port_letter, char port_digit, bool postscript) {
    letter_ = port_letter;
    digit_ = port_digit;
    device_ = PrinterDeviceName(port_letter, port_digit);
    postscript_ = postscript;
  }
  const std::string& device() const { return device_; }

  int ConnectPrinter(int& handle);
  int OpenPrintJob();
  int PrintChar(uint8_t c);
  int PrintString(std::string_view text);
  int PrintBytes(std::span<const uint8_t> bytes);
  // Label, ":", a blank and the value without its trailing blanks, then CR LF.
  int PrintLabelledLine(std::string_view label, std::string_view value);
  int ClosePrintJob();
  // 0, 1 when cancelled, or an error code.
  int PrintFile(int handle, const std::string& name);
  void FlushNetworkCapture(std::string_view device);

  int page() const { return page_; }
  bool open() const { return handle_ >= 0; }

 private:
  int Raw(std::string_view bytes);
  int WriteByte(uint8_t c);
  int PageEnd();

  DosLibrary& dos_;
  PrintHooks hooks_;
  char letter_ = 'p', digit_ = '1';
  std::string device_ = "LPT1";
  bool postscript_ = false;
  bool encoding_ = false;  // the PostScript encoder is on (off while it writes its own bytes)
  int handle_ = -1;
  bool error_reported_ = false;
  int page_ = 0, line_ = 0;
};

}  // namespace fax
