// Writing the configuration when SETUP ends: FAX.CFG, QSERVE.CFG and IMGTOOL.CNF in the fax
// directory, SYS.FNT, and CONFIG.SYS and AUTOEXEC.BAT rebuilt in their .NEW files and put
// in place so that the old or the new file is whole at every step (the old one kept as .BAK).
// Calls setup/sysfiles.h for the edits, setup/dos.h and setup/ui.h, records/.
#pragma once

#include <string>

#include "setup/dos.h"
#include "setup/state.h"
#include "setup/sysfiles.h"

namespace setup {

// The lines the system files must hold, from the committed records and the EEPROM image.
// `hotsend`: HOTSEND.EXE is installed in the fax directory.
SystemLines BuildSystemLines(const State& s, bool hotsend);

// A confirmation-box copy of a line: 57 characters or more are shortened to their first
// `keep` characters, "...\" and the file name.
std::string ShortLine(const std::string& line, size_t keep);

class ConfigWriter {
 public:
  ConfigWriter(Ui& ui, DosCalls& dos, State& s) : ui_(ui), dos_(dos), s_(s) {}
  // Runs only when a menu was accepted. `unattended`: no confirmation box (the files are
  // updated) and no questions (a PATH over 128 bytes is written).
  void Write(bool unattended);
  // Builds `path`'s replacement in `work` and puts it in place, the old file kept as `backup`;
  // false when something failed (the error was shown; the old file stays, `work` is kept).
  bool ReplaceFile(const std::string& path, const std::string& work, const std::string& backup,
                   const std::string& text);

 private:
  bool CopyScreenFont();
  bool WriteRecords();
  bool ReadText(const std::string& path, std::string& out);
  bool FaxDirectoryFits(const SystemLines& lines);

  Ui& ui_;
  DosCalls& dos_;
  State& s_;
};

}  // namespace setup
