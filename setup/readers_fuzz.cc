// Fuzz target: SETUP's readers of outside text, the command tail, PRINTERS.DAT and
// IMGTOOL.CNF, on the same bytes. Every accepted value must be one SETUP can use, every
// printer field within its width and free of control bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "setup/probe.h"
#include "setup/setup.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

void CheckLine(std::string_view tail, bool micro_channel) {
  setup::State s;
  setup::ParseCommandLine(tail, micro_channel, s);
  using setup::Keyword;
  if (s.flag[setup::kDio])
    Require(std::count(setup::kSearchOrder.begin(), setup::kSearchOrder.end(), s.dio) == 1);
  if (s.flag[setup::kPio])
    Require(std::count(setup::kSearchOrder.begin(), setup::kSearchOrder.end(), s.pio) == 1);
  if (s.flag[setup::kPirq]) Require(s.pirq >= 0 && s.pirq <= 7);
  if (s.flag[setup::kPcom]) Require(s.pcom >= 0 && s.pcom <= 4);
  if (s.flag[setup::kPscan])
    Require(s.pscan_dma == 0 ? s.pscan_base == 0
                             : (s.pscan_dma == 1 || s.pscan_dma == 3) && s.pscan_base >= 0x200 &&
                                   s.pscan_base <= 0x3E0 && (s.pscan_base & 0x1F) == 0);
  bool any_p = s.flag[setup::kPio] || s.flag[setup::kPirq] || s.flag[setup::kPcom] || s.flag[setup::kPscan];
  // INSTALL asks for the unattended run by itself.
  const bool install = s.flag[setup::kInstall];
  Require(s.parameters_given == (any_p || install) || (s.parameters_given && !micro_channel));
  if (micro_channel) Require(!any_p && s.parameters_given == install);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A command tail holds at most 126 characters.
  CheckLine(bytes.substr(0, 126), false);
  CheckLine(bytes.substr(0, 126), true);

  bool full = false;
  std::vector<setup::Printer> printers = setup::ParsePrinters(bytes, &full);
  Require(printers.size() <= setup::kMaxPrinterLines);
  Require(full == (printers.size() == setup::kMaxPrinterLines));
  for (const setup::Printer& p : printers) {
    Require(p.name.size() <= 40 && p.driver.size() <= 8 && p.option.size() <= 4);
    for (const std::string* f : {&p.name, &p.driver, &p.option})
      for (char c : *f) Require(static_cast<uint8_t>(c) >= 0x20 && c != ';');
  }

  char drive = setup::ImgtoolTempDrive(bytes);
  Require(drive != ' ' && drive != '\t' && drive != '\r');
  return 0;
}
