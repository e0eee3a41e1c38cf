// The menu tables as the two board models have them, their layout and the back stack.
#include "fax/ui/menu.h"

#include <gtest/gtest.h>

namespace fax::ui {
namespace {

TEST(MenuFramework, TwentyOnePushesOverwriteTheOldestSlotOnly) {
  BackStack b;
  for (int m = 1; m <= 21; ++m) b.Push(m);
  EXPECT_EQ(b.pointer, 0);
  EXPECT_EQ(b.entries[0], 21);  // the 21st push
  EXPECT_EQ(b.entries[19], 1);  // the first stays
  EXPECT_EQ(b.Pop(), 21);
  EXPECT_EQ(b.Pop(), 19);
  BackStack empty;
  EXPECT_EQ(empty.Pop(), 0);
}

TEST(MenuFramework, TablesAndLayoutOfBothModels) {
  platform::Scheduler sched;
  platform::Machine m(sched.Add("pc"));
  DosLibrary dos(m, platform::FarPtr{0x1000, 0});
  Ui ui(m, dos);
  Menus menus(ui);
  MenuLayoutAll(menus);
  const MenuRecord& main = menus.table[0];
  const int columns[] = {2, 9, 19, 28, 44, 56, 74};
  ASSERT_EQ(main.count(), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(main.items[i].column, columns[i]) << i;
  EXPECT_EQ(main.items[6].column + main.items[6].width, 78);  // two columns before the edge
  EXPECT_TRUE(menus.table[1].items.back().hidden);             // "Done" reached by F10/Esc
  EXPECT_FALSE(menus.table[9].items.back().hidden);
  EXPECT_EQ(menus.table[11].count(), 0);
  EXPECT_TRUE(menus.table[21].nested_flag);
  menus.Select(true);
  MenuLayoutAll(menus);
  EXPECT_EQ(menus.table[5].count(), 5);
  EXPECT_EQ(menus.table[6].count(), 5);
  EXPECT_EQ(menus.table[19].title, "Received Faxes");
  EXPECT_EQ(menus.table[0].items[0].help, "Send faxes");
}

}  // namespace
}  // namespace fax::ui
