// The AT command side as a communications program sees it on the board's serial port: exact
// transcripts on virtual time, the S-register rules, the stored profiles and number across a
// reboot, and the nonvolatile store's power-up check.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/datamodem/command_side.h"
#include "firmware/kernel/data_path_testing.h"
#include "firmware/kernel/kernel_testing.h"

namespace firmware::kernel {
namespace {

using platform::kMillisecond;

// Types `text` on the board's port and returns what came back within `wait`.
std::string Say(DataRig& rig, DataBoard& d, const std::string& text,
                platform::VirtualTime wait = 400 * kMillisecond) {
  d.host.received.clear();
  d.host.to_send.insert(d.host.to_send.end(), text.begin(), text.end());
  rig.Idle(wait);
  return std::string(d.host.received.begin(), d.host.received.end());
}

const std::string kOk = "\r\nOK\r\n", kError = "\r\nERROR\r\n";

// Runs `body` with one board on its own command side.
void WithBoard(const std::function<void(DataRig&, DataBoard&)>& body, const std::string& nv = "") {
  DataRig rig(nv);
  rig.Start(false);
  rig.Run([&] { body(rig, rig.a); });
}

TEST(AtCommands, TranscriptsWithFactorySettings) {
  struct Case {
    const char* typed;
    std::string answer;  // after the echo of what was typed
  };
  const Case cases[] = {
      {"AT\r", kOk},
      {"ATI0\r", "\r\n149\r\n" + kOk},
      {"ATI1\r", "\r\n000\r\n" + kOk},
      {"ATI2\r", "\r\nOK\r\n" + kOk},
      {"ATI3\r", "\r\nDOWNLOAD.MDB-3.00\r\n" + kOk},
      {"ATI4\r", "\r\n007040C004000\r\n" + kOk},
      {"ATS0=300\r", kOk},
      {"ATS0?\r", "\r\n255\r\n" + kOk},
      {"ATS14=300\r", kError},
      {"ATS46=2\r", kOk},
      {"ATS46?\r", "\r\n002\r\n" + kOk},
      {"ATS46=3\r", kError},
      {"AT+FCLASS?\r", "\r\n000\r\n" + kOk},
      {"AT+FCLASS=?\r", "\r\n0\r\n" + kOk},
      {"AT+FCLASS=0;+FCLASS?\r", "\r\n000\r\n" + kOk},
      {"AT\"B=?\r", "\r\n0,1,2,3\r\n" + kOk},
      {"AT\\T90\r", kOk},
      {"ATB0\r", kOk},
      {"ATB1K\r", kError},
      {"ATS27?\r", "\r\n064\r\n" + kOk},  // B1 stayed
      {"ATZ\r", kOk},                     // one OK: &F sends none of its own
      {"ATS0?\r", "\r\n000\r\n" + kOk},
      {"A/", "\r\n000\r\n" + kOk},        // the line before again
      {"ATS8=0,\r", kOk},
      {"ATQ1\r", ""},
      {"AT\r", ""},
      {"ATQ0V0\r", "0\r"},
      {"ATS99\r", "4\r"},
      {"ATV1\r", kOk},
  };
  WithBoard([&](DataRig& rig, DataBoard& d) {
    for (const Case& c : cases) EXPECT_EQ(Say(rig, d, c.typed), c.typed + c.answer) << c.typed;
  });
}

TEST(AtCommands, LineEditingAndItsLimits) {
  const std::string forty = "S0=1S0=1S0=1S0=1S0=1S0=1S0=1S0=1S0=1S0=";  // 39 + 1
  struct Case {
    std::string typed, answer;
  };
  const Case cases[] = {
      {"AT\b\r", "AT\bT\r" + kOk},                 // the prefix's echo comes back
      {"ATS0=5\b7\r", "ATS0=5\b \b7\r" + kOk},
      {"ATS0?\r", "ATS0?\r\r\n007\r\n" + kOk},
      {"ATS0=1\x18", "ATS0=1\x18" + kOk},           // Ctrl-X drops the line
      {"ATS0?\r", "ATS0?\r\r\n007\r\n" + kOk},
      {"AT" + forty + "2\r", "AT" + forty + "2\r" + kOk},
      {"AT" + forty + "23", "AT" + forty + "23" + kError},
      {"At\r", "At"},  // no command line: the rest is dropped and nothing answers
  };
  WithBoard([&](DataRig& rig, DataBoard& d) {
    for (const Case& c : cases) EXPECT_EQ(Say(rig, d, c.typed), c.answer) << c.typed;
  });
}

// A bad line answers ERROR and leaves the settings as they were.
TEST(AtCommands, BadLinesAnswerErrorAndChangeNothing) {
  const char* bad[] = {"ATS14=300", "ATS32=1", "AT&K1", "AT\\T91", "AT%V", "AT+FCLASS=1",
                       "AT&Z1=5", "ATX6", "ATQ2", "AT&T2", "AT\"E16=5", "AT\"E128=1"};
  WithBoard([&](DataRig& rig, DataBoard& d) {
    std::string before = Say(rig, d, "AT&V\r", kMillisecond * 800);
    uint8_t nv16 = d.board.monitor().NvRead(16), nv128 = d.board.monitor().NvRead(128);
    for (const char* line : bad) {
      EXPECT_EQ(Say(rig, d, std::string(line) + "\r"), line + ("\r" + kError)) << line;
      EXPECT_EQ(Say(rig, d, "AT&V\r", kMillisecond * 800), before) << line;
    }
    EXPECT_EQ(d.board.monitor().NvRead(16), nv16);
    EXPECT_EQ(d.board.monitor().NvRead(128), nv128);
  });
}

TEST(AtCommands, FactoryProfileDisplay) {
  WithBoard([&](DataRig& rig, DataBoard& d) {
    std::string shown = Say(rig, d, "AT&V\r", 800 * kMillisecond);
    const std::string want =
        "AT&V\r\r\n\r\nACTIVE PROFILE:\r\n"
        "B1 E1 L2 M1 T Q0 V1 X4 Y0 &C1 &D2 &G0 &L0 &P0 &Q0 &R0 &S0 &X0 &Y0\r\n"
        "\\A3 %A013 \\C0 %C1 %E1 \\G0 \\J0 \\K5 \\N3 \\Q3 \\T00 \\V2 \\X0 -J1 \"H3 \"S0 \"O250\r\n"
        "S00:000 S01:000 S02:043 S03:013 S04:010 S05:008 S06:002 S07:030 \r\n"
        "S08:002 S09:006 S10:014 S11:070 S12:050 S18:000 S25:005 S26:001 S31:000 \r\n"
        "\r\nSTORED PROFILE 0:\r\n"
        "B1 E1 L2 M1 T Q0 V1 X4 Y0 &C1 &D2 &G0 &L0 &P0 &Q0 &R0 &S0 &X0\r\n"
        "\\A3 %A013 \\C0 %C1 %E1 \\G0 \\J0 \\K5 \\N3 \\Q3 \\T00 \\V2 \\X0 -J1 \"H3 \"S0\r\n"
        "S00:000 S07:030 S11:070 S18:000 S23:011 S25:005 S26:001 S27:064 S31:000 \r\n"
        "\r\nSTORED PROFILE 1:\r\n"
        "B1 E1 L2 M1 T Q0 V1 X4 Y0 &C1 &D2 &G0 &L0 &P0 &Q0 &R0 &S0 &X0\r\n"
        "\\A3 %A013 \\C0 %C1 %E1 \\G0 \\J0 \\K5 \\N3 \\Q3 \\T00 \\V2 \\X0 -J1 \"H3 \"S0\r\n"
        "S00:000 S07:030 S11:070 S18:000 S23:011 S25:005 S26:001 S27:064 S31:000 \r\n"
        "\r\nTELEPHONE NUMBERS:\r\n&Z0 \r\n" +
        kOk;
    EXPECT_EQ(shown, want);
    EXPECT_EQ(Say(rig, d, "ATM4\r"), "ATM4\r" + kOk);
    EXPECT_NE(Say(rig, d, "AT&V\r", 800 * kMillisecond).find(" L2 M4 T "), std::string::npos);
  });
}

// The connect result as the options shape it: X, \\V, V, Q, the reliable mode and the rates.
TEST(AtCommands, ConnectResultsFollowTheOptions) {
  struct Case {
    const char* options;
    uint8_t line_rate, dte_rate;
    std::string sent;
  };
  const Case cases[] = {
      {"X0", 9, 15, "\r\nCONNECT\r\n"},
      {"X4", 9, 15, "\r\nCONNECT 14400/REL\r\n"},   // \V2 and error control asked for
      {"X4\\V1", 7, 15, "\r\nCONNECT 9600/REL\r\n"},  // no link kind: no suffix
      {"X4\\N0", 9, 15, "\r\nCONNECT 14400\r\n"},
      {"X4\\V0", 4, 15, "\r\nCONNECT 2400\r\n"},
      {"X1\\V3", 9, 15, "\r\nCONNECT 115200\r\n"},
      {"X4\\V3", 9, 11, "\r\nCONNECT 19200\r\n"},
      {"X5", 9, 15, "\r\nCONNECT\r\n"},               // S22 bit 6 clear
      {"X4\\N0\\V0", 2, 15, "\r\nCONNECT\r\n"},  // 300 has no text of its own
      {"X4V0", 7, 15, "28\r"},
      {"X4\\N0V0", 8, 15, "16\r"},
      {"X4Q1", 9, 15, ""},
  };
  WithBoard([&](DataRig& rig, DataBoard& d) {
    for (const Case& c : cases) {
      std::string line = std::string("ATZ") + c.options + "\r";
      Say(rig, d, line);
      d.host.received.clear();
      rig.OnBoard(d, [&](Kernel& k) {
        k.modem.cmd.line_rate = c.line_rate;
        k.modem.cmd.dte_rate = c.dte_rate;
        datamodem::ResultSend(k.modem, datamodem::kResultConnected);
      });
      rig.Idle(50 * kMillisecond);
      EXPECT_EQ(std::string(d.host.received.begin(), d.host.received.end()), c.sent) << c.options;
    }
  });
}

// quote-R shows the pump's registers 1Fh down to 10h, each beside the one 10h below it.
TEST(AtCommands, PumpRegisterDump) {
  WithBoard([&](DataRig& rig, DataBoard& d) {
    std::string shown = Say(rig, d, "AT\"R\r", 800 * kMillisecond);
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = shown.find("\r\n", at)) != std::string::npos; at = end + 2)
      lines.push_back(shown.substr(at, end - at));
    ASSERT_EQ(lines.size(), 20u) << shown;  // the echo with the break, header, 16 lines, OK
    EXPECT_EQ(lines[1], "---------7-6-5-4-3-2-1-0----------------7-6-5-4-3-2-1-0-");
    const std::regex half("[0-9A-F]{2} = [0-9A-F]{2}  ([01] ){8}");
    for (int i = 0; i < 15; ++i) {
      const std::string& l = lines[2 + i];
      ASSERT_EQ(l.size(), 56u) << l;
      EXPECT_EQ(l.substr(0, 2), (std::ostringstream() << std::hex << std::uppercase << 0x1F - i).str());
      EXPECT_TRUE(std::regex_match(l.substr(0, 25), half)) << l;
      EXPECT_EQ(l.substr(25, 6), "      ") << l;
      EXPECT_TRUE(std::regex_match(l.substr(31), half)) << l;
    }
    EXPECT_TRUE(std::regex_match(lines[17], half)) << lines[17];
    EXPECT_EQ(lines[17].substr(0, 2), "10");
  });
}

// quote-D shows the modem part's state snapshot, 16 bytes a line with their characters.
TEST(AtCommands, MemoryDumpShowsTheSnapshot) {
  WithBoard([&](DataRig& rig, DataBoard& d) {
    std::string shown = Say(rig, d, "AT\"D0\r", 800 * kMillisecond);
    const std::string header = "------00-01-02-03-04-05-06-07-08-09-0A-0B-0C-0D-0E-0F\r\n";
    const std::string first =
        "0000  00  00  2B  0D  0A  08  02  1E   02  06  0E  46  32  00  8A  00  ..+........F2...\r\n";
    EXPECT_EQ(shown.substr(0, 8 + header.size() + first.size()), "AT\"D0\r\r\n" + header + first) << shown;
    EXPECT_NE(shown.find("0040  22  44  30  00"), std::string::npos) << shown;  // the command line
    EXPECT_EQ(shown.substr(shown.size() - kOk.size()), kOk);
  });
}

// H1 takes the line through the kernel (the exchange sees it off hook and gives dial tone);
// H0 gives it back.
TEST(AtCommands, HookCommandsTakeAndGiveTheLine) {
  WithBoard([&](DataRig& rig, DataBoard& d) {
    EXPECT_FALSE(d.board.line_off_hook());
    EXPECT_EQ(Say(rig, d, "ATH1\r"), "ATH1\r" + kOk);
    EXPECT_TRUE(d.board.line_off_hook());
    EXPECT_TRUE(d.board.line()->off_hook());
    EXPECT_EQ(Say(rig, d, "ATH0S0=1\r"), "ATH0S0=1\r" + kOk);
    EXPECT_FALSE(d.board.line_off_hook());
    EXPECT_EQ(Say(rig, d, "ATS0?\r"), "ATS0?\r\r\n001\r\n" + kOk);
  });
}

// A DTR drop in command mode: with &D3 the modem starts again from its stored profile, with
// &D2 it keeps its settings; a drop shorter than S25 ticks is not seen.
TEST(AtCommands, DtrDropResetsWithAmpD3Only) {
  namespace pb = platform::board;
  WithBoard([&](DataRig& rig, DataBoard& d) {
    auto dtr = [&](bool on, platform::VirtualTime for_how_long) {
      d.board.host().HostSetMcr(static_cast<uint8_t>((on ? pb::kMcrDtr : 0) | pb::kMcrRts | pb::kMcrOut2));
      rig.Idle(for_how_long);
    };
    struct Case {
      const char* setup;
      platform::VirtualTime drop;
      const char* s0;
    };
    const Case cases[] = {
        {"AT&D3S0=5\r", 200 * kMillisecond, "000"},
        {"AT&D2S0=5\r", 200 * kMillisecond, "005"},
        {"AT&D3S0=5S25=50\r", 200 * kMillisecond, "005"},  // shorter than 500 ms
    };
    for (const Case& c : cases) {
      EXPECT_EQ(Say(rig, d, c.setup), c.setup + kOk);
      dtr(false, c.drop);
      dtr(true, 300 * kMillisecond);
      d.host.received.clear();
      EXPECT_EQ(Say(rig, d, "ATS0?\r"), "ATS0?\r\r\n" + std::string(c.s0) + "\r\n" + kOk) << c.setup;
      Say(rig, d, "ATZ\r");
    }
  });
}

// A caller on the exchange dials the board: every ring shows as RING (and RI while it
// lasts), S1 counts them, and with S0=2 the second ring starts the answer.
TEST(AtCommands, RingsAreCountedAndS0Answers) {
  namespace pl = platform::line;
  DataRig rig;
  rig.connect_lines = false;
  rig.Start(false);
  pl::Line& caller = rig.exchange.AddLine("5550000");
  bool ri_seen = false;
  std::string heard;
  rig.Run([&] {
    EXPECT_EQ(Say(rig, rig.b, "ATS0=2\r"), "ATS0=2\r" + kOk);
    caller.SetHook(true, rig.clock.Now());
    rig.Idle(500 * kMillisecond);
    static constexpr uint16_t kRow[] = {941, 697, 697, 697, 770, 770, 770, 852, 852, 852};
    static constexpr uint16_t kCol[] = {1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209, 1336, 1477};
    for (char digit : std::string("5551002")) {
      int n = digit - '0';
      caller.Transmit(pl::Tone(kRow[n], kCol[n]), rig.clock.Now());
      rig.Idle(80 * kMillisecond);
      caller.Transmit(pl::Silence(), rig.clock.Now());
      rig.Idle(80 * kMillisecond);
    }
    rig.b.host.received.clear();
    rig.IdleUntil([&] {
      ri_seen = ri_seen || (rig.b.board.host().board_msr() & platform::board::kMsrRi);
      heard.assign(rig.b.host.received.begin(), rig.b.host.received.end());
      return rig.b.k->modem.modem_state == 4 || heard.size() > 40;
    }, 20 * platform::kSecond);
    heard.assign(rig.b.host.received.begin(), rig.b.host.received.end());
  });
  EXPECT_TRUE(ri_seen);
  EXPECT_EQ(heard.substr(0, 16), "\r\nRING\r\n\r\nRING\r\n") << heard;
}

// A store that fails its check gets the factory profiles: both equal the default block the
// board's set-up program writes for this model.
TEST(AtCommands, FactoryProfilesEqualTheSetUpDefaultBlock) {
  const uint8_t block[20] = {0x00, 0x46, 0x8A, 0x00, 0x30, 0x76, 0x0B, 0x05, 0x01, 0x40,
                             0x0D, 0x00, 0x8D, 0x31, 0x9D, 0x1E, 0x03, 0x00, 0x00, 0x00};
  WithBoard([&](DataRig& rig, DataBoard& d) {
    rig.Idle(100 * kMillisecond);
    for (uint8_t at : {0x30, 0x44})
      for (int i = 0; i < 20; ++i) EXPECT_EQ(d.board.monitor().NvRead(static_cast<uint8_t>(at + i)), block[i]) << int(at) << " " << i;
    uint8_t sum = 0;
    for (int i = 8; i < 0x7F; ++i) sum = static_cast<uint8_t>(sum + d.board.monitor().NvRead(static_cast<uint8_t>(i)));
    EXPECT_EQ(d.board.monitor().NvRead(0x7F), sum);
    EXPECT_EQ(d.board.monitor().NvRead(0x23), 0x55);
    EXPECT_EQ(d.board.monitor().NvRead(0x24), 0xAA);
  });
}

// ATD takes the line and dials: the called board rings; with nobody answering the caller
// gives NO CARRIER after S7 seconds and is on hook again. With ";" it stays off hook in
// command mode and answers OK.
TEST(AtCommands, DialRingsTheFarBoardAndEndsAfterS7) {
  DataRig rig;
  rig.connect_lines = false;
  rig.Start(false);
  std::string at_a, at_b;
  platform::VirtualTime dialled = 0, ended = 0;
  rig.Run([&] {
    EXPECT_EQ(Say(rig, rig.a, "ATS7=8\r"), "ATS7=8\r" + kOk);
    rig.a.host.received.clear();
    rig.b.host.received.clear();
    std::string line = "ATDT5551002\r";
    rig.a.host.to_send.insert(rig.a.host.to_send.end(), line.begin(), line.end());
    dialled = rig.clock.Now();
    rig.IdleUntil([&] {
      at_a.assign(rig.a.host.received.begin(), rig.a.host.received.end());
      return at_a.find("NO CARRIER") != std::string::npos;
    }, 30 * platform::kSecond);
    ended = rig.clock.Now();
    at_b.assign(rig.b.host.received.begin(), rig.b.host.received.end());
    rig.Idle(200 * kMillisecond);
    EXPECT_FALSE(rig.a.board.line_off_hook());
    EXPECT_EQ(rig.a.board.line()->decoded(), "5551002");
    EXPECT_EQ(Say(rig, rig.a, "ATDT5551002;\r", 5 * platform::kSecond), "ATDT5551002;\r" + kOk);
    EXPECT_TRUE(rig.a.board.line_off_hook());
    EXPECT_EQ(Say(rig, rig.a, "ATH0\r"), "ATH0\r" + kOk);
  });
  EXPECT_EQ(at_a, "ATDT5551002\r\r\nNO CARRIER\r\n");
  EXPECT_NE(at_b.find("\r\nRING\r\n"), std::string::npos) << at_b;
  EXPECT_GE(ended - dialled, 8 * platform::kSecond);
}

// What &W, &Y and &Z store is there after the board restarts; a store whose check byte is
// wrong comes back with factory profiles.
TEST(AtCommands, StoredProfilesAndNumberSurviveARestart) {
  std::string nv = TempPath("modem_nv");
  std::remove(nv.c_str());
  WithBoard([&](DataRig& rig, DataBoard& d) {
    for (const char* line : {"ATS0=3S7=0M4\\N0&W1\r", "AT&Y1\r", "AT&Z0=9,555-1212\r"})
      EXPECT_EQ(Say(rig, d, line), line + kOk) << line;
  }, nv);
  WithBoard([&](DataRig& rig, DataBoard& d) {
    EXPECT_EQ(Say(rig, d, "ATS0?S7?\r"), "ATS0?S7?\r\r\n003\r\n\r\n060\r\n" + kOk);  // a stored 0 gives 60
    std::string shown = Say(rig, d, "AT&V\r", 800 * kMillisecond);
    EXPECT_NE(shown.find("&Z0 9,5551212\r\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("&X0 &Y1\r\n"), std::string::npos) << shown;
    EXPECT_EQ(Say(rig, d, "ATZ0S0?\r"), "ATZ0S0?\r\r\n000\r\n" + kOk);
    // quote-E writes the store raw: the check byte no longer matches.
    EXPECT_EQ(Say(rig, d, "AT\"E48=9\r"), "AT\"E48=9\r" + kOk);
  }, nv);
  WithBoard([&](DataRig& rig, DataBoard& d) {
    EXPECT_EQ(Say(rig, d, "ATS0?\r"), "ATS0?\r\r\n000\r\n" + kOk);
    EXPECT_EQ(Say(rig, d, "AT\"E48?\r"), "AT\"E48?\r\r\n000\r\n" + kOk);
  }, nv);
  std::remove(nv.c_str());
}

}  // namespace
}  // namespace firmware::kernel
