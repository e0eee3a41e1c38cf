/*
 * Checks the send option decisions against small tables and hand-made destination records. The
 * helpers pack DOS dates and times and build zero-filled records, so a test sets just the fields
 * its rule reads. No screen or DOS library object is needed, since the functions tested take plain
 * values.
 */
#include "fax/send_options.h"

#include <gtest/gtest.h>

namespace fax {
namespace {

// DOS keeps seconds in steps of two: 58 is stored as 29, and an odd second is rounded down.
uint16_t Time(int h, int m, int s) { return uint16_t(h << 11 | m << 5 | s / 2); }
uint16_t Date(int y, int mo, int d) { return uint16_t((y - 1980) << 9 | mo << 5 | d); }
uint32_t At(uint16_t date, uint16_t time) { return uint32_t(date) << 16 | time; }

// The cases sit on both sides of each boundary: the last second step of the current minute, the
// next minute, the evening before and the following midnight.
TEST(SendOptions, ImmediatelyUpToTheCurrentMinute) {
  DosDateTime now{Time(10, 30, 20), Date(1994, 5, 6)};
  struct Case {
    uint32_t when;
    bool immediately;
  };
  const Case cases[] = {
      {At(Date(1994, 5, 6), Time(10, 30, 0)), true},
      {At(Date(1994, 5, 6), Time(10, 30, 58)), true},   // the same minute
      {At(Date(1994, 5, 6), Time(10, 31, 0)), false},
      {At(Date(1994, 5, 5), Time(23, 59, 0)), true},
      {At(Date(1994, 5, 7), Time(0, 0, 0)), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsImmediately(c.when, now), c.immediately) << std::hex << c.when;
}

// One record for each hardware byte, the rest zero. The record count is recovered later by
// dividing the size by sel::kSize.
std::vector<uint8_t> Destinations(std::initializer_list<uint8_t> hardware) {
  std::vector<uint8_t> d(sel::kSize * hardware.size());
  size_t i = 0;
  for (uint8_t h : hardware) d[i++ * sel::kSize + sel::kHardware] = h;
  return d;
}

// Only file-transfer destinations make a file-transfer send, and so menu 13 and the cover
// editor without the logo.
TEST(SendOptions, FileTransferDestinationsOnlyGiveResolutionTwo) {
  struct Case {
    std::vector<uint8_t> d;
    bool forward;
    uint8_t current, expected;
  };
  // The default resolution passed below is 1, so an expected 1 means the default won, and 0 or 2
  // can only come from another branch.
  const Case cases[] = {
      {Destinations({1, 1}), false, 0, 2},
      {Destinations({1, 0}), false, 2, 1},
      {Destinations({0}), false, 2, 1},
      {Destinations({0}), true, 0, 0},  // a forward keeps its choice
      {Destinations({0}), true, 2, 1},
  };
  for (const Case& c : cases) {
    uint8_t r = ResolutionAfterDestinations(c.d, int(c.d.size() / sel::kSize), 1, c.forward, c.current);
    EXPECT_EQ(r, c.expected);
  }
  EXPECT_EQ(OptionsMenuAfterFiles(kSendKindSend, 2), kMenuFileTransferOptions);
  EXPECT_EQ(OptionsMenuAfterFiles(kSendKindSend, 1), kMenuSendOptions);
  EXPECT_EQ(OptionsMenuAfterFiles(kSendKindPolled, 2), kMenuPolledFileOptions);
  EXPECT_EQ(OptionsMenuAfterFiles(kSendKindPolled, 0), kMenuPolledFaxOptions);
  EXPECT_EQ(CoverEditorMenu(2), kMenuCoverEditorNoLogo);
  EXPECT_EQ(SendResolution(kMenuFileTransferOptions, false, 1), 2);
  EXPECT_EQ(SendResolution(kMenuFileTransferOptions, true, 1), 1);
}

// Each record differs in name, number or id, which shows that a number with "M" counts only with a
// negative id: id 4 keeps the field visible.
TEST(SendOptions, WhenIsHiddenForHandDialledAndCurrentConnection) {
  auto one = [](const char* name, const char* phone, int16_t id) {
    std::vector<uint8_t> d(sel::kSize);
    records::PutText(d, sel::kName, 32, name);
    records::PutText(d, sel::kPhone, 47, phone);
    records::PutU16(d, sel::kRecordId, uint16_t(id));
    return d;
  };
  EXPECT_TRUE(WhenHidden(one("Current connection", "", -1), 1));
  EXPECT_TRUE(WhenHidden(one("Office", "M", -2), 1));
  EXPECT_TRUE(WhenHidden(one("Office", "m5550100", -1), 1));
  EXPECT_FALSE(WhenHidden(one("Manual", "5550100", -1), 1));  // the number decides, not the name
  EXPECT_FALSE(WhenHidden(one("Office", "M", 4), 1));
}

}  // namespace
}  // namespace fax
