// SETUP's menu engine on a test tree, driven by key scripts: the field editor's feel (the
// first key clears, editing keys do not, the shared insert mode), refused values, wrapping
// and paging, the next item after a choice, the Enter results, F10 on a form, Esc, and the
// help box.
#include <gtest/gtest.h>

#include <cstring>

#include "setup/menu.h"
#include "tests/setup/setup_rig.h"

namespace setup_test {
namespace {

using setup::Descriptor;
using setup::ItemKind;
using setup::MenuEngine;

// The main loop as SETUP's runs it: actions run and return to their parent, editable items
// return to their parent, forms check first, menus run the engine.
void Loop(MenuEngine& e, Descriptor* root, int turns = 100) {
  Descriptor* cur = root;
  for (int i = 0; cur && i < turns; ++i) {
    switch (cur->kind) {
      case ItemKind::kAction:
      case ItemKind::kHotKeyAction:
        if (cur->select && cur->select(0, *cur) == 0) e.set_last_key(setup::kKeyEsc);
        cur = cur->parent;
        break;
      case ItemKind::kForm:
        if (cur->select && cur->select(0, *cur) == 0) {
          e.set_last_key(setup::kKeyEsc);
          cur = cur->parent;
        } else {
          e.Run(cur);
        }
        break;
      case ItemKind::kMenu: e.Run(cur); break;
      default: cur = cur->parent; break;
    }
  }
}

// Main menu: "Fax interrupt" (a choice item), "Log entries" (byte 5-50), "Name" (text 8),
// "Send directory" (path 12), "Options" (a sub-menu with an accept step), "Run" (an action).
struct Tree {
  std::string name = "HELLO   ", dir = "C:\\FAX\\";
  uint16_t log = 20;
  int runs = 0, accepts = 0;
  Descriptor main, irq, log_item, name_item, dir_item, options, run, opt_a, opt_b;
  Tree() {
    main.title = " Main Menu ";
    main.labels = {"Fax interrupt", "Log entries", "Name", "Send directory", "Options", "Run"};
    main.items = {&irq, &log_item, &name_item, &dir_item, &options, &run};
    for (Descriptor* d : main.items) d->parent = &main;
    irq.choice_item = true;
    irq.title = " Fax interrupt ";
    irq.labels = {"IRQ 10", "IRQ 11", "IRQ 7", "IRQ 5"};
    irq.highlight = irq.saved_highlight = 3;
    log_item.kind = ItemKind::kByte;
    log_item.number = &log;
    log_item.default_value = 30;
    log_item.minimum = 5;
    log_item.maximum = 50;
    log_item.width = 3;
    log_item.filter = setup::FilterNumber;
    log_item.help = "How many log entries are kept.";
    name_item.kind = ItemKind::kText;
    name_item.text = &name;
    name_item.width = 8;
    dir_item.kind = ItemKind::kPath;
    dir_item.text = &dir;
    dir_item.width = 12;
    dir_item.nul_ended = true;
    dir_item.filter = setup::FilterPath;
    options.title = " Options ";
    options.labels = {"First", "Second"};
    options.items = {&opt_a, &opt_b};
    opt_a.parent = opt_b.parent = &options;
    opt_a.kind = opt_b.kind = ItemKind::kAction;
    options.accept = [this](int, Descriptor&) -> uint16_t { ++accepts; return setup::kMenuAccepted; };
    run.kind = ItemKind::kAction;
    run.select = [this](int, Descriptor&) -> uint16_t { ++runs; return setup::kMenuAccepted; };
  }
};

struct MenuRig {
  SetupPc f;
  MenuRig() { f.PowerOn(); }
  void Keys(std::initializer_list<const char*> keys) {
    for (const char* k : keys)
      if (std::strlen(k) == 1 || !f.con->Press(k)) f.con->Type(k);
  }
  void Run(const std::function<void(Parts&, MenuEngine&)>& body) {
    f.RunParts([&](Parts& p) {
      MenuEngine e(p.ui, [](char d) { return d == 'A' || d == 'C' || d == 'D'; });
      body(p, e);
    });
  }
};

TEST(MenuEngine, FieldEditingFeel) {
  MenuRig r;
  Tree t;
  // Down to Name: X clears the field. Down to the directory: End, then typing appends. Up:
  // back on Name, Ins (overwrite from then on, for every field), Home, "AB" overwrites.
  r.Keys({"Down", "Down", "X", "Down", "End", "I", "N", "\\", "Up", "Ins", "Home", "A", "B",
          "Down", "Down", "Down", "Down", "Esc"});
  r.Run([&](Parts&, MenuEngine& e) { Loop(e, &t.main); });
  EXPECT_EQ(t.name, "AB      ");
  EXPECT_EQ(t.dir, "C:\\FAX\\IN\\");
}

TEST(MenuEngine, RefusedValuesKeepTheField) {
  MenuRig r;
  Tree t;
  std::vector<platform::console::Screen> boxes;
  // 99 is out of range: the message, and Down stays in the field with its text (a second
  // message); 45 in its place is taken. A path with a blank is refused the same way, and Esc
  // does not leave it either: only a path the rules accept does.
  r.Keys({"Down", "9", "9", "Down"});
  r.f.con->WhenIdle([&] {
    boxes.push_back(r.f.con->screen());
    r.Keys({"Enter", "Down"});
  });
  r.f.con->WhenIdle([&] {
    boxes.push_back(r.f.con->screen());
    r.Keys({"Enter", "Backspace", "Backspace", "4", "5", "Down", "Down", "A", ":", "\\", "B",
            " ", "C", "\\", "Esc"});
  });
  r.f.con->WhenIdle([&] {
    boxes.push_back(r.f.con->screen());
    r.Keys({"Enter"});
    for (int i = 0; i < 7; ++i) r.Keys({"Backspace"});
    r.Keys({"D", ":", "\\", "Esc", "Esc"});
  });
  r.Run([&](Parts&, MenuEngine& e) { Loop(e, &t.main); });
  ASSERT_EQ(boxes.size(), 3u);
  auto shows = [](const platform::console::Screen& s, const std::string& text) {
    for (int row = 0; row < 25; ++row)
      if (s.RowText(row).find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(shows(boxes[0], "ERROR: INCORRECT VALUE."));
  EXPECT_TRUE(shows(boxes[0], "The minimum value for this option is 5 and the"));
  EXPECT_TRUE(shows(boxes[1], "ERROR: INCORRECT VALUE."));
  EXPECT_TRUE(shows(boxes[2], "ERROR: INVALID CHARACTERS."));
  EXPECT_EQ(t.log, 45);
  EXPECT_EQ(t.dir, "D:\\");
}

TEST(MenuEngine, ChoiceListsWrapPagingAndTheNextItem) {
  MenuRig r;
  Tree t;
  std::vector<std::string> many;
  for (int i = 0; i < 25; ++i) many.push_back("Choice " + std::to_string(i));
  t.irq.labels = many;
  t.irq.highlight = t.irq.saved_highlight = 0;
  r.Keys({"Enter", "Up", "PgUp", "PgUp", "PgDn", "Enter", "Enter", "Down", "Esc", "Enter", "Esc"});
  r.Run([&](Parts&, MenuEngine& e) {
    Descriptor* cur = &t.main;
    e.Run(cur);  // Enter on "Fax interrupt": its list
    ASSERT_EQ(cur, &t.irq);
    // The list shows 18 lines (rows 3-20). Up wraps to 24 (lines 7-24 shown); PgUp goes to
    // the top line (7), again a page up (0); PgDn to the bottom line (17); Enter takes it.
    e.Run(cur);
    EXPECT_EQ(cur, &t.main);
    EXPECT_EQ(t.irq.highlight, 17);
    EXPECT_FALSE(t.irq.open);
    // Back without Esc: the next item is offered, and Enter takes "Log entries".
    e.Run(cur);
    EXPECT_EQ(cur, &t.log_item);
    // In the list again, Down and Esc: the choice stays, and the main menu's highlight too.
    cur = &t.irq;
    e.Run(cur);
    EXPECT_EQ(t.irq.highlight, 17);
    EXPECT_EQ(cur, &t.main);
    e.Run(cur);
    EXPECT_EQ(cur, &t.log_item);
    cur = &t.main;
    e.Run(cur);
    EXPECT_EQ(cur, nullptr);
  });
}

TEST(MenuEngine, EnterResultsFormsAndAccept) {
  MenuRig r;
  Tree t;
  uint16_t answer = 0;
  t.main.select = [&](int, Descriptor&) -> uint16_t { return answer; };
  // A select routine answering 0: the Enter counts as Esc.
  r.Keys({"Enter"});
  r.Run([&](Parts&, MenuEngine& e) {
    Descriptor* cur = &t.main;
    e.Run(cur);
    EXPECT_EQ(cur, nullptr);
    EXPECT_FALSE(t.main.open);
  });
  // 1: the position is remembered and the menu stays; Esc goes back to it.
  answer = 1;
  r.Keys({"Down", "Down", "Enter", "Up", "Esc"});
  r.Run([&](Parts&, MenuEngine& e) {
    Descriptor* cur = &t.main;
    e.Run(cur);
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(t.main.highlight, 2);
  });
  // A form (kind 9) under Options: F10 closes the form and Options both; Options' own F10
  // runs its accept step and marks its label.
  Tree u;
  Descriptor form, field;
  std::string drive = "A";
  form.kind = ItemKind::kForm;
  form.parent = &u.options;
  form.labels = {"Drive"};
  form.items = {&field};
  form.accept = [](int, Descriptor&) -> uint16_t { return setup::kMenuAccepted; };
  field.kind = ItemKind::kText;
  field.text = &drive;
  field.width = 1;
  field.parent = &form;
  u.options.labels.push_back("Copy");
  u.options.items.push_back(&form);
  u.main.highlight = 4;
  u.options.highlight = 2;
  r.Keys({"Enter", "Enter", "F10", "Enter", "F10", "Esc"});
  r.Run([&](Parts&, MenuEngine& e) {
    Descriptor* cur = &u.main;
    e.Run(cur);
    ASSERT_EQ(cur, &u.options);
    e.Run(cur);
    ASSERT_EQ(cur, &form);
    e.Run(cur);
    EXPECT_EQ(cur, &u.main);
    EXPECT_FALSE(form.open);
    EXPECT_FALSE(u.options.open);
    EXPECT_TRUE(u.main.open);
    e.Run(cur);  // not after Esc: the highlight moved on to "Run", which Enter takes
    EXPECT_EQ(cur, &u.run);
    cur = &u.options;
    e.Run(cur);  // F10: Options' accept step
    EXPECT_EQ(u.accepts, 1);
    EXPECT_TRUE(u.options.accepted);
    EXPECT_EQ(cur, &u.main);
    e.Run(cur);
    EXPECT_EQ(cur, nullptr);
  });
}

TEST(MenuEngine, HelpBoxOfANumberItem) {
  MenuRig r;
  Tree t;
  platform::console::Screen help;
  r.Keys({"Down", "F1"});
  r.f.con->WhenIdle([&] {
    help = r.f.con->screen();
    r.Keys({"Enter", "Esc"});
  });
  r.Run([&](Parts&, MenuEngine& e) { Loop(e, &t.main); });
  std::string text;
  for (int row = 4; row <= 17; ++row) text += help.RowText(row) + "\n";
  EXPECT_NE(text.find("How many log entries are kept."), std::string::npos) << text;
  EXPECT_NE(text.find("Current value: 20, default value: 30, range: 5 - 50."), std::string::npos) << text;
}

}  // namespace
}  // namespace setup_test
