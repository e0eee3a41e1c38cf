// The installation from the distribution diskettes: the catalogue, the compatibility,
// modem-file and disk-space checks, the diskette prompts with their progress bar, the kit's
// errors, the typeface files moved into LZRFONTS\ and the directory fields filled in; and
// LocateSoftware with the software directory check every settings menu runs first.
// Calls platform/zip (the kit) through SETUP's DOS calls, setup/ui.h and the State.
#pragma once

#include <string>

#include "platform/zip/zip.h"
#include "setup/dos.h"
#include "setup/state.h"

namespace setup {

// The kit's files over SETUP's DOS calls.
class DosFiles : public platform::zip::Files {
 public:
  explicit DosFiles(DosCalls& dos) : dos_(dos) {}
  uint16_t Open(const std::string& path, uint16_t& handle) override { return dos_.Open(path, 0, handle); }
  uint16_t Create(const std::string& path, uint16_t& handle) override { return dos_.Create(path, handle); }
  uint16_t Read(uint16_t handle, std::span<uint8_t> out, uint16_t& done) override;
  uint16_t Write(uint16_t handle, std::span<const uint8_t> data, uint16_t& done) override;
  uint16_t Seek(uint16_t handle, uint32_t position) override { return dos_.Seek(handle, position); }
  uint16_t Size(uint16_t handle, uint32_t& size) override;
  uint16_t Close(uint16_t handle) override { return dos_.Close(handle); }
  uint16_t Delete(const std::string& path) override { return dos_.Delete(path); }
  uint16_t Rename(const std::string& from, const std::string& to) override { return dos_.Rename(from, to); }
  uint16_t MakeDir(const std::string& path) override { return dos_.MakeDir(path); }
  int Kind(const std::string& path) override;

 private:
  DosCalls& dos_;
};

// The kit's code as the kit error box shows it: text, then the advice when there is one.
std::string KitMessage(uint16_t code);

class Installer {
 public:
  Installer(Ui& ui, DosCalls& dos, State& s) : ui_(ui), dos_(dos), s_(s) {}
  // The copy from `drive` (its diskettes, or SETUP's own directory when the diskette holds no
  // catalogue) into `target` with the copy choice (0 all, 1 modem files, 2 + n group n).
  // Unattended: no questions, and every diskette must already be there. True when copied.
  bool Copy(char drive, const std::string& target, int choice, bool unattended);
  // The copy form's two halves: diskette 1 asked for and its catalogue read (the choice list
  // built), then the copy itself into `target`.
  bool Prepare(char drive, bool unattended);
  bool CopyPrepared(const std::string& target, int choice, bool unattended);
  // The copy choice list of the last catalogue read: "ALL FILES", the modem files, the groups.
  const std::vector<std::string>& choices() const { return choices_; }
  // Asks for the software directory; false when the user gave up.
  bool LocateSoftware();
  // Run first by each settings menu's accept step: false cancels it.
  bool CheckSoftwareDirectory();

 private:
  bool ReadCatalogue(char drive, bool unattended);
  bool ExtractAll(char drive, const std::string& target, const platform::zip::Selection& selection,
                  const std::string& single, bool unattended);
  void MoveFonts(const std::string& target);
  void FillDirectories(const std::string& target);

  Ui& ui_;
  DosCalls& dos_;
  State& s_;
  std::vector<uint8_t> catalogue_;
  std::string source_;  // where the catalogue was found
  char drive_ = 'A';
  std::vector<std::string> choices_;
};

}  // namespace setup
