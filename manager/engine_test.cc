/*
 * Checks conversions behind the engine with no board and no Qserve object: DOS dates to ticks,
 * configuration bytes to board settings, and the board's command lengths and posted messages. The
 * two packing helpers feed the tick tests, which are split into accepted and refused input.
 * Accepted values are compared with what a Python child process computes, so that test needs
 * /usr/bin/python3.
 */
#include "manager/engine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "manager/board_channel.h"

namespace manager {
namespace {

// Packs without checking, so out-of-range input still reaches the code under test: month 13 fits
// the four month bits, and 2100 is stored as 120 in the seven year bits.
uint16_t DosDate(int y, int m, int d) { return static_cast<uint16_t>((y - 1980) << 9 | m << 5 | d); }
// Seconds are stored halved, so 58 and 59 pack to the same value, 29.
uint16_t DosTime(int h, int mi, int s) { return static_cast<uint16_t>(h << 11 | mi << 5 | s / 2); }

TEST(DateTimeToTicks, AgreesWithPythonsDatetime) {
  struct When {
    int y, m, d, h, mi, s;
  } table[] = {{1980, 1, 1, 0, 0, 0},   {1980, 2, 29, 23, 59, 58}, {1981, 3, 1, 12, 0, 0},
               {1999, 12, 31, 23, 59, 58}, {2000, 2, 29, 6, 30, 10}, {2024, 7, 14, 18, 5, 44},
               {2026, 12, 31, 23, 59, 0},  {2050, 1, 1, 0, 0, 2},   {2099, 12, 31, 23, 59, 58}};
  // The script is passed to the shell inside single quotes, so it must not contain one itself.
  std::string script = "import datetime\nfor y,m,d,h,mi,s in [";
  for (const When& w : table)
    script += "(" + std::to_string(w.y) + "," + std::to_string(w.m) + "," + std::to_string(w.d) + "," +
              std::to_string(w.h) + "," + std::to_string(w.mi) + "," + std::to_string(w.s) + "),";
  // The BIOS's 1573040 ticks a day; the time part as the engine's fixed-point rule gives it.
  script += "]:\n  days=(datetime.date(y,m,d)-datetime.date(1980,1,1)).days\n"
            "  p=((h*60+mi)*30+s//2)*59659\n  print(days*1573040+p//2048+p//8192)\n";
  FILE* py = popen(("/usr/bin/python3 -c '" + script + "'").c_str(), "r");
  ASSERT_NE(py, nullptr);
  for (const When& w : table) {
    long long want = -1;
    // Python prints one number per entry, in table order. For noon p is 21600 * 59659 =
    // 1288634400, which gives 629216 + 157304 = 786520, half of a day's 1573040.
    ASSERT_EQ(fscanf(py, "%lld", &want), 1);
    EXPECT_EQ(DateTimeToTicks(DosTime(w.h, w.mi, w.s), DosDate(w.y, w.m, w.d)), want)
        << w.y << "-" << w.m << "-" << w.d;
  }
  pclose(py);
  // Seconds of the day in ticks: about 18.2 a second.
  EXPECT_NEAR(static_cast<double>(DateTimeToTicks(DosTime(12, 0, 0), DosDate(1980, 1, 1))), 43200 * 18.2065, 2);
}

TEST(DateTimeToTicks, InvalidDatesAndTimes) {
  EXPECT_EQ(DateTimeToTicks(0, DosDate(2100, 1, 1)), -1);
  EXPECT_EQ(DateTimeToTicks(0, DosDate(2001, 2, 29)), -1);
  EXPECT_EQ(DateTimeToTicks(0, DosDate(2001, 13, 1)), -1);
  EXPECT_EQ(DateTimeToTicks(0, DosDate(2001, 4, 31)), -1);
  EXPECT_EQ(DateTimeToTicks(DosTime(24, 0, 0), DosDate(2001, 1, 1)), -1);
  // A seconds field of 30 would mean 60 seconds; 29 is the largest valid value.
  EXPECT_EQ(DateTimeToTicks(static_cast<uint16_t>(DosTime(1, 0, 0) | 30), DosDate(2001, 1, 1)), -1);
  EXPECT_GE(DateTimeToTicks(0, DosDate(2004, 2, 29)), 0);
}

TEST(BoardSettings, EveryByteInTheBoardsRange) {
  std::array<uint8_t, 768> cfg{};
  cfg[531] = 'P';
  cfg[541] = 32 + 2;
  cfg[543] = 9;
  cfg[576] = 4;
  auto b = BoardSettings(cfg);
  EXPECT_EQ(b[4], 1);  // pulse
  EXPECT_EQ(b[5], 0);  // the board never redials
  EXPECT_EQ(b[6], 3);
  EXPECT_EQ(b[7], 2);
  EXPECT_EQ(b[10], 4);
  // The other bytes keep their values from the first call, so only these two inputs change.
  cfg[531] = 'T';
  cfg[541] = 0xFF;
  b = BoardSettings(cfg);
  EXPECT_EQ(b[4], 0);
  EXPECT_LE(b[7], 3);
}

TEST(BoardCommandLengths, AgreeWithTheCommandsQserveSends) {
  EXPECT_EQ(kBoardCommandLengths.size(), 68u);
  EXPECT_EQ(kBoardCommandLengths[CMD_GET_STATUS].reply, kVariable);
  EXPECT_EQ(kBoardCommandLengths[CMD_WRITE_DATA].request, 6);
  EXPECT_EQ(kBoardCommandLengths[CMD_GET_REMOTE_ID].reply, 25);
  EXPECT_EQ(kBoardCommandLengths[CMD_DIAL_TEXT].request, kVariable);
  // A posted result message {6, FFFEh, code} behind the reply header.
  std::array<uint8_t, 8> msg = {6, 0, 0xFE, 0xFF, 12, 0};
  // The words are little-endian: FFFEh yields type FEh from its low byte, and the third word is
  // the code, 12.
  PostedMessage m = DecodeEvent(msg, 6);
  EXPECT_EQ(m.type, 0xFE);
  EXPECT_EQ(m.code, 12);
  EXPECT_EQ(DecodeEvent(msg, 0).type, 0);
}

}  // namespace
}  // namespace manager
