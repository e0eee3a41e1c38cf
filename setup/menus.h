// SETUP's menu tree: every menu and item the user meets (Copy with its form, First-time
// setup, the registration form, Advanced setup with its hardware, answering, standard,
// pop-up and technical menus), each item's help, the accept steps that convert the items
// into the committed records, the hot-key chooser, the colour and palette editor, the
// EEPROM register view, "View original setup", the main loop and the exit dialog.
// Calls setup/menu.h (the engine), setup/checks.h, setup/eeprom.h, setup/install.h,
// setup/config.h, setup/registration.h and the State.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "setup/checks.h"
#include "setup/eeprom.h"
#include "setup/install.h"
#include "setup/menu.h"
#include "setup/registration.h"

namespace setup {

// The hot key's line: the held shift keys run together, a blank, the key's name.
std::string HotKeyName(uint8_t scan, uint8_t shift);
// A bit-rate choice's text: "turn on all speeds", then the speeds of its mask.
std::string BitRateText(int choice);

class Menus {
 public:
  Menus(Ui& ui, DosCalls& dos, State& s, Checks& checks, Eeprom& eeprom);
  // The menu loop; leaves through SetupExit (the exit dialog, or a fatal end).
  void Run();

  // The menu values from the edit copies of the records (start-up and after a copy).
  void Load();

 private:
  struct Item {
    Descriptor d;
    std::function<void()> store;  // its accepted value into both images of the records
    std::string loaded;           // its value when last loaded or accepted
  };
  // One menu of the tree: its items and what its accept converts.
  struct Menu {
    Descriptor d;
    std::vector<Item*> items;
  };

  Item& Add(Menu& m, const std::string& label, const std::string& help);
  Item& AddChoice(Menu& m, const std::string& label, std::vector<std::string> choices, const std::string& help);
  Item& AddText(Menu& m, const std::string& label, std::string& value, int width, const std::string& help,
                ItemKind kind = ItemKind::kText);
  Item& AddNumber(Menu& m, const std::string& label, uint16_t& value, ItemKind kind, int min, int max,
                  uint16_t def, const std::string& help);
  // Choice items whose index is a FAX.CFG byte.
  struct FaxFlag {
    const char* label;
    std::vector<std::string> choices;
    const char* help;
    uint8_t records::FaxConfig::*field;
  };
  void AddFaxFlags(Menu& m, std::initializer_list<FaxFlag> flags);
  // Printing and capture on one LPT port are refused.
  uint16_t PortsDiffer(int printer, int capture);
  void Sub(Menu& parent, Menu& child, const std::string& label, const std::string& help);
  static std::string ValueOf(const Descriptor& d);
  // The conversion of an accept: each item whose value changed since it was loaded is stored.
  void Convert(Menu& m);
  void Snapshot(Menu& m);
  // Both images of each record: the edit copy and the committed one.
  void Both(const std::function<void(records::FaxConfig&, records::ManagerConfig&)>& fn);

  void BuildMain();
  void BuildCopy();
  void BuildFirstTime();
  void BuildRegisterForm();
  void BuildHardware();
  void BuildAnswering();
  void BuildStandard();
  void BuildPopup();
  void BuildTechnical();
  MenuRoutine Checked(bool (Checks::*check)(int, bool));
  void SyncHardware();
  void SyncPatterns();
  void FileLists();

  uint16_t AcceptFirstTime();
  bool AcceptAnswering(bool ask);
  void StoreAnswering();
  uint16_t AcceptSettings(Menu& m);
  uint16_t AcceptHardware();
  uint16_t AcceptRegistration();
  bool AutomaticFaxIrq();
  void ViewOriginalSetup();
  uint16_t ChooseHotKey();
  uint16_t EditColour(int which);
  void PaletteFromColours();
  uint16_t EditEepromRegister(int reg);
  uint16_t CheckDirectory(const std::string& path);
  void ExitDialog();  // leaves SETUP through SetupExit unless the user goes back

  Ui& ui_;
  DosCalls& dos_;
  State& s_;
  Checks& checks_;
  Eeprom& eeprom_;
  Installer installer_;
  char prepared_drive_ = 0;  // the drive the copy form was last prepared for

  std::deque<Item> pool_;
  Menu main_, copy_, first_, register_, advanced_, hardware_, answering_, standard_, popup_, technical_,
      colours_, eeprom_view_;
  Item *copy_form_ = nullptr, *copy_target_ = nullptr, *copy_files_ = nullptr;
  Item *first_printer_ = nullptr, *first_mode_ = nullptr;
  Item *fax_io_ = nullptr, *fax_irq_ = nullptr, *modem_ = nullptr, *scanner_ = nullptr;
  Item *mode_ = nullptr, *pattern_ = nullptr, *ring_ = nullptr, *auto_answer_ = nullptr, *speaker_ring_ = nullptr;
  Item *logo_ = nullptr, *phonebook_ = nullptr, *printer_port_ = nullptr, *printer_ = nullptr, *display_ = nullptr,
       *palette_ = nullptr, *completion_ = nullptr, *capture_ = nullptr, *hot_key_ = nullptr;

  // Values of the text and number items.
  std::string drive_, target_, name_, fax_id_, boot_, temp_, send_, save_;
  std::string reg_name_, reg_company_, reg_address_, reg_city_, reg_state_, reg_zip_, reg_country_, reg_voice_,
      reg_fax_;
  uint16_t ring_number_ = 1, timeout_ = 6, dial_delay_ = 2, answer_wait_ = 45, dtmf_ = 70, retries_ = 5,
           comma_ = 2, double_click_ = 18, log_entries_ = 100;
  uint8_t hot_scan_ = 0x1F, hot_shift_ = 0x08;
  std::array<uint16_t, 5> colours_value_{};
  std::array<uint16_t, 5> user_palette_{};
  std::string hot_loaded_, colours_loaded_;
  std::vector<std::string> logo_files_, phonebooks_;
  bool hardware_entered_ = false;
};

}  // namespace setup
