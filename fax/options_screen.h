// The Options Menu (menu 6): auto answer, the board's diagnostics, the versions box and the
// List Field Settings screen (menu 7) with Save changes, which writes the settings the user
// changed into FAX.CFG. "View file" is the file browser of the send screens.
// Calls fax/session.h, fax/config_file.h, fax/cas_client.h (CAS 0Fh, 12h, 13h) and fax/ui.
#pragma once

#include <string>
#include <vector>

#include "fax/session.h"

namespace fax {

// One row of the settings list: its label, the value as the list shows it, and whether the
// user changed it since it was last saved.
struct SettingsLine {
  std::string label, value;
  bool changed = false;
};
std::vector<SettingsLine> SettingsLines(const Session& s);
// The FAX.CFG fields of the changed settings (the logo as its directory and its name).
std::vector<ConfigPatch> SettingsPatches(const Session& s);

// Hooks menus 6 and 7 into the menu table.
void InstallOptionsScreens(Session& s);

}  // namespace fax
