// SETUP's table-driven menu engine: descriptor records for menus, choice lists, actions and
// editable items, linked into one tree; one call runs the current record until control
// leaves it and hands back the record that is current next. Its windows, labels with their
// values, the key-help line, the in-place field editor, the leave-field checks (number
// ranges, path and drive rules, the item's own check) and the F1 help box.
// Calls setup/ui.h (and, for drive checks, the `drive_exists` answer of its caller).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "setup/ui.h"

namespace setup {

enum class ItemKind : uint8_t {
  kMenu = 0,         // a menu, a choice list, or (choice_item) an item with choices
  kAction = 1,       // run by the main loop
  kHotKeyAction = 2, // an action whose value column a formatter draws
  kTargetDrive = 3,
  kText = 4,
  kByte = 5,
  kWord = 6,
  kPath = 7,
  kSourceDrive = 8,
  kForm = 9,
};

constexpr uint16_t kMenuAccepted = 0xFFFF;  // a select or accept routine's "go on"
constexpr uint16_t kMenuStay = 1;

struct Descriptor;
using MenuRoutine = std::function<uint16_t(int index, Descriptor& d)>;

struct Descriptor {
  ItemKind kind = ItemKind::kMenu;
  bool choice_item = false;
  MenuRoutine select;  // Enter on a menu or list; an editable item's own check (index 0)
  MenuRoutine accept;  // F10; empty: the no-op, the menu has no accept step
  Filter filter = FilterText;
  std::string* text = nullptr;   // text, path and drive items
  uint16_t* number = nullptr;    // byte and word items
  uint16_t default_value = 0;    // number items: shown by F1
  int width = 0;
  bool nul_ended = false;        // the value ends with a NUL: the field is one shorter
  std::vector<Descriptor*> items;  // one per label; empty for a choice list
  Descriptor* parent = nullptr;
  std::string title, help;
  int minimum = 0, maximum = 0;    // numbers
  int highlight = 0, first = 0;    // menus and lists; a choice item's chosen index
  int saved_highlight = 0, saved_first = 0;
  std::vector<std::string> labels;  // the items' labels, or a list's choices
  std::function<std::string()> formatter;  // kHotKeyAction's value column
  Window window;
  bool open = false;
  bool accepted = false;  // its accept step ran: a check mark before its label in the parent
};

// After a configuration was read: every choice item under `root` whose index is not below its
// count is set to 0 (with the bad-index message), and its menu's accept routine runs.
void FixChoiceIndexes(Ui& ui, Descriptor& root);

class MenuEngine {
 public:
  // `drive_exists` answers the drive rules of path and drive items.
  MenuEngine(Ui& ui, std::function<bool(char drive)> drive_exists)
      : ui_(ui), drive_exists_(std::move(drive_exists)) {}

  // Runs `current` until control leaves it; `current` becomes the record current next (null:
  // Esc on the root). Returns the highlighted index.
  int Run(Descriptor*& current);
  // The last key that left a record (Esc, Enter, F10).
  uint16_t last_key() const { return last_key_; }
  void set_last_key(uint16_t k) { last_key_ = k; }

 private:
  struct Field {
    std::string line;
    int cursor = 0;
    bool edited = false;   // an editing key came: characters no longer clear the field
    bool changed = false;  // the text differs from the value
  };
  void Layout(Descriptor& d);
  void Draw(Descriptor& d);
  std::string ValueText(const Descriptor& item) const;
  int ValueWidth(const Descriptor& item) const;
  void BottomLine(const Descriptor& d);
  bool Editable(const Descriptor& item) const;
  void OpenField(const Descriptor& item);
  // True when the field may be left (its value stored or unchanged).
  bool LeaveField(Descriptor& item);
  void FieldKey(const Descriptor& item, uint16_t key);
  void Help(const Descriptor& item);
  void Close(Descriptor& d);

  Ui& ui_;
  std::function<bool(char)> drive_exists_;
  uint16_t last_key_ = 0;
  Field field_;
  bool in_field_ = false;
};

}  // namespace setup
