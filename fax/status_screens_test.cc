// The status panel's rule for what is new, and the rate texts of the board's speed code.
#include "fax/status_screens.h"

#include <gtest/gtest.h>

#include <map>

namespace fax {
namespace {

// One row of the table: the two lists, `seen` and `marker` as they stand before the call, then the
// count wanted and the value `seen` must hold afterwards.
struct NewCase {
  const char* what;
  std::vector<uint16_t> all, counted;  // newest first
  uint16_t seen;
  SeenMarker marker;
  int want;
  uint16_t seen_after;
};

TEST(StatusPanel, NewEntriesCountFromTheLastSeenOneOrItsTime) {
  // Handles logged at these times (a larger number is later).
  const std::map<uint16_t, uint32_t> times = {{10, 100}, {11, 110}, {12, 120}, {13, 130}, {14, 140}, {15, 150}};
  // Fails for a handle missing from `times`. Handle 13 is there at 130, so a marker that remembers
  // 125 no longer matches it, and that row counts 13, 14 and 15 as later entries.
  auto when = [&](uint16_t h, uint32_t& t) {
    auto it = times.find(h);
    if (it == times.end()) return false;
    t = it->second;
    return true;
  };
  const NewCase cases[] = {
      {"nothing seen yet: every error", {15, 14, 13, 12}, {15, 13}, 0xFFFF, {}, 2, 0xFFFF},
      {"errors in front of the last seen one", {15, 14, 13, 12}, {15, 13, 12}, 13, {}, 1, 13},
      {"the last seen one is the newest", {15, 14, 13}, {15, 13}, 15, {}, 0, 15},
      {"gone, its time known: what came after", {15, 14, 12}, {15, 14, 12}, 13, {13, 130}, 2, 13},
      {"gone, its time known, only errors", {15, 14, 12}, {14, 12}, 13, {13, 130}, 1, 13},
      {"its handle names a later event now", {15, 14, 13}, {15, 14, 13}, 13, {13, 125}, 3, 13},
      {"gone before FAX started: none, newest seen", {15, 14, 12, 11}, {15, 14, 12, 11}, 13, {}, 0, 15},
      {"gone and the log empty: nothing seen", {}, {}, 13, {}, 0, 0xFFFF},
      {"more errors listed than handles", {15, 14}, {15, 11, 10}, 14, {}, 1, 14},
  };
  for (const NewCase& c : cases) {
    // The cases are const and the call changes both arguments, so each row works on its own
    // copies.
    uint16_t seen = c.seen;
    SeenMarker m = c.marker;
    EXPECT_EQ(CountNewEntries(c.all, c.counted, seen, m, when), c.want) << c.what;
    EXPECT_EQ(seen, c.seen_after) << c.what;
  }
  // Once found, the entry's time is kept: when it goes later, the rule still has it.
  uint16_t seen = 13;
  SeenMarker m;
  EXPECT_EQ(CountNewEntries(std::vector<uint16_t>{14, 13, 12}, std::vector<uint16_t>{14, 13, 12}, seen, m, when), 1);
  EXPECT_EQ(m.timed, 13);
  // Handle 13 is missing from this list, but the marker still holds 130 from the first call, so 15
  // (at 150) and 14 (at 140) count.
  EXPECT_EQ(CountNewEntries(std::vector<uint16_t>{15, 14, 12}, std::vector<uint16_t>{15, 14, 12}, seen, m, when), 2);
}

// C3h must read like 80h and 3Fh like 38h, so bits 40h and 07h play no part. Bit 80h counts on the
// newer board only: 88h is 14400 there and blank, like 08h, on the older one.
TEST(StatusPanel, BitsPerSecondByTheSpeedCode) {
  const struct {
    uint8_t status1;
    bool newer;
    const char* want;
  } cases[] = {
      {0x00, true, "300"},   {0x08, true, ""},       {0x20, true, "2400"}, {0x28, true, "4800"},
      {0x30, true, "7200"},  {0x38, true, "9600"},   {0x80, true, "12000"}, {0x88, true, "14400"},
      {0x90, true, "??"},    {0xB8, true, "??"},     {0x88, false, ""},     {0xC3, true, "12000"},
      {0x3F, false, "9600"},
  };
  for (const auto& c : cases) EXPECT_EQ(BitsPerSecond(c.status1, c.newer), c.want) << int(c.status1);
}

}  // namespace
}  // namespace fax
