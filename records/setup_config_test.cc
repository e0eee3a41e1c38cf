/*
 * Checks the start-up read, the menu choices and the write-time fields of the configuration pair,
 * without touching a disk. FileOf, Missing and SizedOnly build the file images a file layer would
 * deliver, and ReadExistingConfiguration turns them into records. The choice tests pass that
 * result on to ChoicesFromRecords, while the write tests call the fill and stamp functions and
 * compare either fields or serialized bytes.
 */
#include "records/setup_config.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace records {
namespace {

// The image of an intact file: the stated size equals the number of bytes, which CheckConfigFile
// needs to answer kRead.
template <class R>
ConfigFileImage FileOf(const R& r) {
  auto bytes = SerializeRecord(r);
  return {true, static_cast<uint32_t>(bytes.size()), {bytes.begin(), bytes.end()}};
}
// A default image has `found` false, so its size and bytes are not looked at.
ConfigFileImage Missing() { return {}; }
// A file whose directory entry has `size` bytes; the layer reads nothing unless it matches.
ConfigFileImage SizedOnly(uint32_t size) { return {true, size, {}}; }

// Spelled out rather than built with IncorrectFileSizeMessage, so that a change of wording there
// fails the test.
const std::string kFaxSizeMessage =
    "ERROR: INCORRECT FILE SIZE.\r\n\nFile FAX.CFG is of incorrect size.  File will be ignored.";
const std::string kManagerSizeMessage =
    "ERROR: INCORRECT FILE SIZE.\r\n\nFile QSERVE.CFG is of incorrect size.  File will be "
    "ignored.";

// Pairs good, absent, wrong-sized and short-read images, and checks that a problem with one file
// does not affect how the other is read.
TEST(ReadExistingConfiguration, FilesOfTheWrongSizeAreIgnoredWithTheMessage) {
  FaxConfig customFax = DefaultFaxConfig();
  // One changed field in each record is enough to tell a record that was read from one left at its
  // defaults.
  customFax.SenderName.Assign("Ada");
  ManagerConfig customManager = DefaultManagerConfig();
  customManager.LocalFaxId.Assign("555-0100");
  // `size` keeps the full record size while `bytes` shrinks to 100, which gives kUnreadable and no
  // message.
  ConfigFileImage truncated = FileOf(customFax);
  truncated.bytes.resize(100);  // right size on disk, but the read came back short

  struct Case {
    const char* what;
    ConfigFileImage fax, manager;
    ConfigFileState faxState, managerState;
    std::vector<std::string> messages;
  };
  using S = ConfigFileState;
  // The 511 and 513 cases sit one byte either side of the accepted size. When both files are
  // wrong, the FAX.CFG message comes first because that file is checked first.
  const Case cases[] = {
      {"neither file", Missing(), Missing(), S::kNotFound, S::kNotFound, {}},
      {"both good", FileOf(customFax), FileOf(customManager), S::kRead, S::kRead, {}},
      {"511-byte FAX.CFG", SizedOnly(511), FileOf(customManager), S::kWrongSize, S::kRead,
       {kFaxSizeMessage}},
      {"513-byte FAX.CFG", SizedOnly(513), Missing(), S::kWrongSize, S::kNotFound,
       {kFaxSizeMessage}},
      {"empty QSERVE.CFG", FileOf(customFax), SizedOnly(0), S::kRead, S::kWrongSize,
       {kManagerSizeMessage}},
      {"FAX.CFG given as QSERVE.CFG", Missing(), FileOf(customFax), S::kNotFound, S::kWrongSize,
       {kManagerSizeMessage}},
      {"both wrong", SizedOnly(768), SizedOnly(512), S::kWrongSize, S::kWrongSize,
       {kFaxSizeMessage, kManagerSizeMessage}},
      {"unreadable FAX.CFG", truncated, Missing(), S::kUnreadable, S::kNotFound, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Model 1 keeps the model 3 bit-rate override out of the comparison with the default manager
    // record.
    ExistingConfiguration got = ReadExistingConfiguration(c.fax, c.manager, 1);
    EXPECT_EQ(got.faxState, c.faxState);
    EXPECT_EQ(got.managerState, c.managerState);
    EXPECT_EQ(got.messages, c.messages);
    // Any state other than kRead must leave the complete default record, not a partly filled one.
    const auto& wantFax = c.faxState == S::kRead ? customFax : DefaultFaxConfig();
    const auto& wantManager = c.managerState == S::kRead ? customManager : DefaultManagerConfig();
    // Comparing serialized images covers the whole record instead of a chosen set of fields.
    EXPECT_EQ(SerializeRecord(got.fax), SerializeRecord(wantFax));
    EXPECT_EQ(SerializeRecord(got.manager), SerializeRecord(wantManager));
  }
}

TEST(ReadExistingConfiguration, Model3WithoutQserveCfgStartsWithAllBitRates) {
  ManagerConfig file = DefaultManagerConfig();
  // Differs from both 15 and 0x3F, so the last check can tell a value that was read from a default
  // or an override.
  file.BitRates = 0x10;
  EXPECT_EQ(ReadExistingConfiguration(Missing(), Missing(), 3).manager.BitRates, 0x3F);
  // A file that is present but ignored for its size counts as not read, so the override applies
  // here too.
  EXPECT_EQ(ReadExistingConfiguration(Missing(), SizedOnly(700), 3).manager.BitRates, 0x3F);
  // Other models keep the default record's 15.
  EXPECT_EQ(ReadExistingConfiguration(Missing(), Missing(), 2).manager.BitRates, 15);
  // A record that was read wins over the override, even on model 3.
  EXPECT_EQ(ReadExistingConfiguration(Missing(), FileOf(file), 3).manager.BitRates, 0x10);
}

// Choices from a pair whose values were changed from the defaults.
struct ChoiceCase {
  const char* what;
  // Edits the default records before they are serialized. The loop calls both functions for each
  // case, so neither may be left empty; a case with nothing to change passes a lambda with an
  // empty body.
  std::function<void(FaxConfig&, ManagerConfig&)> change;
  uint8_t model;
  // Starts from DefaultChoices, so a case names just the choices that differ. An empty body says
  // that the changed value must read the same as the default.
  std::function<void(SetupChoices&)> expect;  // the default choices, changed
};

// The choices, not the stored values, that the default records lead to. SpeakerVolume 1 comes from
// a stored 2 and CallProgress 1 from a stored 4. Choices not set here are expected to be 0.
SetupChoices DefaultChoices() {
  SetupChoices c;
  c.SpeakerVolume = 1;
  c.SpeakerAction = 1;
  c.CallProgress = 1;
  c.BitRates = 0;
  c.Palette = 2;  // the default colours are "Traditional"
  c.UserPalette = {1, 15, 7, 4, 14};
  c.AnswerMode = 3;
  c.RingNumber = 1;
  c.Display = 1;
  return c;
}

// Compared one by one so that a failure names the choice. A field added to SetupChoices needs a
// line here, or a wrong value in it goes unnoticed.
void ExpectSameChoices(const SetupChoices& got, const SetupChoices& want) {
  EXPECT_EQ(got.SpeakerVolume, want.SpeakerVolume);
  EXPECT_EQ(got.SpeakerAction, want.SpeakerAction);
  EXPECT_EQ(got.CallProgress, want.CallProgress);
  EXPECT_EQ(got.LineCompensation, want.LineCompensation);
  EXPECT_EQ(got.BitRates, want.BitRates);
  EXPECT_EQ(got.DialMode, want.DialMode);
  EXPECT_EQ(got.PrinterPort, want.PrinterPort);
  EXPECT_EQ(got.Palette, want.Palette);
  EXPECT_EQ(got.UserPalette, want.UserPalette);
  EXPECT_EQ(got.AnswerMode, want.AnswerMode);
  EXPECT_EQ(got.RingPattern, want.RingPattern);
  EXPECT_EQ(got.RingNumber, want.RingNumber);
  EXPECT_EQ(got.SpeakerRing, want.SpeakerRing);
  EXPECT_EQ(got.Display, want.Display);
  EXPECT_EQ(got.Mouse, want.Mouse);
}

TEST(ChoicesFromRecords, ValuesAndBadValuesReadAsSetupReadsThem) {
  // Bad values are chosen at or just past the ends of the lists where possible, since that is
  // where a wrong bound shows.
  const ChoiceCase cases[] = {
      {"defaults", [](FaxConfig&, ManagerConfig&) {}, 1, [](SetupChoices&) {}},
      {"Earth colours are user-defined",
       [](FaxConfig& f, ManagerConfig&) { f.Colours = {2, 15, 15, 4, 14}; }, 1,
       [](SetupChoices& c) { c.Palette = 0; c.UserPalette = {2, 15, 15, 4, 14}; }},
      {"Pastel colours", [](FaxConfig& f, ManagerConfig&) { f.Colours = {3, 15, 0, 5, 14}; }, 1,
       [](SetupChoices& c) { c.Palette = 8; }},
      {"odd colours", [](FaxConfig& f, ManagerConfig&) { f.Colours = {9, 9, 9, 9, 9}; }, 1,
       [](SetupChoices& c) { c.Palette = 0; c.UserPalette = {9, 9, 9, 9, 9}; }},
      {"answer mode above 3", [](FaxConfig&, ManagerConfig& m) { m.AnswerMode = 7; }, 1,
       [](SetupChoices& c) { c.AnswerMode = 0; }},
      {"distinctive ring, pattern above 3",
       [](FaxConfig&, ManagerConfig& m) {
         // Pattern 9 is replaced by 1, so the ring number must come from entry 1. The 6 there
         // differs from the default 1 and shows which entry was used.
         m.DistinctiveRing = 1;
         m.RingPattern = 9;
         m.RingPatterns[1].RingNumber = 6;
       },
       1, [](SetupChoices& c) { c.AnswerMode = 2; c.RingPattern = 1; c.RingNumber = 6; }},
      {"distinctive ring, pattern 3",
       [](FaxConfig&, ManagerConfig& m) {
         m.DistinctiveRing = 1;
         // 3 is the highest pattern that is kept as stored.
         m.RingPattern = 3;
         m.RingPatterns[3].RingNumber = 2;
         // Shows that distinctive ring decides the mode: the result is 2 although 0 is stored.
         m.AnswerMode = 0;
       },
       1, [](SetupChoices& c) { c.AnswerMode = 2; c.RingPattern = 3; c.RingNumber = 2; }},
      {"pattern ignored without distinctive ring",
       [](FaxConfig&, ManagerConfig& m) { m.RingPattern = 2; m.RingPatterns[0].RingNumber = 4; },
       1, [](SetupChoices& c) { c.RingNumber = 4; }},
      {"model 3 bit rates from its table", [](FaxConfig&, ManagerConfig& m) { m.BitRates = 0x1E; },
       3, [](SetupChoices& c) { c.BitRates = 4; }},
      {"model 3 bit rates not in the table",
       [](FaxConfig&, ManagerConfig& m) { m.BitRates = 0x55; }, 3, [](SetupChoices&) {}},
      {"model 1 bit rate mask", [](FaxConfig&, ManagerConfig& m) { m.BitRates = 1; }, 1,
       [](SetupChoices& c) { c.BitRates = 14; }},
      {"model 1 mask of no speed", [](FaxConfig&, ManagerConfig& m) { m.BitRates = 0; }, 1,
       [](SetupChoices&) {}},
      {"model 2 mask above 15", [](FaxConfig&, ManagerConfig& m) { m.BitRates = 0x3F; }, 2,
       [](SetupChoices&) {}},
      {"COM2 printer port", [](FaxConfig& f, ManagerConfig&) { f.PrinterPort.Assign("s2"); }, 1,
       [](SetupChoices& c) { c.PrinterPort = 4; }},
      {"unknown printer port", [](FaxConfig& f, ManagerConfig&) { f.PrinterPort.Assign("d1"); },
       1, [](SetupChoices&) {}},
      {"speaker and line settings",
       [](FaxConfig&, ManagerConfig& m) {
         // Highest listed values: volume 3 - 1 = 2, action 3 as it is, and compensation 35 - 32 =
         // 3. CallProgress 2 is not 4, so it reads as 0.
         m.SpeakerVolume = 3;
         m.SpeakerAction = 3;
         m.LineCompensation = 35;
         m.CallProgress = 2;
         m.DialMode = 'P';
         m.SpeakerRing = 3;
       },
       1,
       [](SetupChoices& c) {
         c.SpeakerVolume = 2;
         c.SpeakerAction = 3;
         c.LineCompensation = 3;
         c.CallProgress = 0;
         c.DialMode = 1;
         c.SpeakerRing = 1;
       }},
      {"settings outside their lists",
       [](FaxConfig& f, ManagerConfig& m) {
         // Volume 0 and compensation 31 both become -1, action 4 and display 5 are one past their
         // lists, and SpeakerRing 2 is not the 3 that means yes.
         m.SpeakerVolume = 0;
         m.SpeakerAction = 4;
         m.LineCompensation = 31;
         m.SpeakerRing = 2;
         f.DisplayIndex = 5;
         f.MouseIndex = 200;
       },
       1,
       [](SetupChoices& c) {
         // Compensation, speaker ring and mouse also fall back to 0, but their default choices are
         // 0 already and need no line.
         c.SpeakerVolume = 0;
         c.SpeakerAction = 0;
         c.Display = 0;
       }},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    FaxConfig fax = DefaultFaxConfig();
    ManagerConfig manager = DefaultManagerConfig();
    c.change(fax, manager);
    // Goes through file images, so both states are kRead and the mouse rule for an absent FAX.CFG
    // stays out of play.
    ExistingConfiguration read = ReadExistingConfiguration(FileOf(fax), FileOf(manager), c.model);
    SetupChoices want = DefaultChoices();
    c.expect(want);
    ExpectSameChoices(ChoicesFromRecords(read, c.model, false), want);
  }
}

TEST(ChoicesFromRecords, MouseStartsNormalOnlyWithoutFaxCfgAndWithADriver) {
  FaxConfig noMouse = DefaultFaxConfig();
  FaxConfig hiSpeed = DefaultFaxConfig();
  hiSpeed.MouseIndex = 2;
  // The manager file is absent throughout, since the mouse choice depends on the fax record, its
  // state and the driver.
  auto mouse = [](const ConfigFileImage& fax, bool driver) {
    return ChoicesFromRecords(ReadExistingConfiguration(fax, Missing(), 1), 1, driver).Mouse;
  };
  EXPECT_EQ(mouse(Missing(), true), 1);
  // A file ignored for its size is treated like an absent one.
  EXPECT_EQ(mouse(SizedOnly(10), true), 1);
  EXPECT_EQ(mouse(Missing(), false), 0);
  // A 0 that was read is the user's choice of no mouse, and a present driver does not override it.
  EXPECT_EQ(mouse(FileOf(noMouse), true), 0);
  EXPECT_EQ(mouse(FileOf(hiSpeed), true), 2);
}

// Runs the steps in the order a new installation needs: directories, model, then stamps.
TEST(SetupWrite, NewInstallationFillsDirectoriesModelAndStamps) {
  FaxConfig fax = DefaultFaxConfig();
  ManagerConfig manager = DefaultManagerConfig();
  SettleFaxDirectory(fax, manager, "D:\\TELV\\");
  StoreBoardModel(manager, 3);
  // Must follow SettleFaxDirectory, because the FONTS path is built from the manager's
  // FaxDirectory.
  StampForWrite(fax, manager, 0x350);

  EXPECT_EQ(fax.FaxDirectory.Text(), "D:\\TELV\\");
  EXPECT_EQ(fax.LogoDirectory.Text(), "D:\\TELV\\");
  EXPECT_EQ(fax.SendDirectory.Text(), "D:\\TELV\\OUTBOX\\");
  EXPECT_EQ(fax.SaveDirectory.Text(), "D:\\TELV\\INBOX\\");
  EXPECT_EQ(fax.VersionText.Text(), "1.41");
  EXPECT_EQ(fax.CasMultiplex, 0xCB);
  EXPECT_EQ(manager.FaxDirectory.Text(), "D:\\TELV\\");
  for (const auto* q : {&manager.TaskQueueDirectory, &manager.ReceiveQueueDirectory,
                        &manager.LogQueueDirectory})
    EXPECT_EQ(q->Text(), "D:\\TELV\\QUEUE\\");
  // SettleFaxDirectory had stored the plain directory here; the stamp has replaced it.
  EXPECT_EQ(manager.FontDirectory.Text(), "D:\\TELV\\FONTS\\");
  EXPECT_EQ(manager.SoftwareDirectory.Text(), "D:\\TELV\\");
  EXPECT_EQ(manager.BoardModel, 3);
  EXPECT_EQ(manager.DriverDevice.Text(), "TELVDRV$");
  EXPECT_EQ(manager.FirmwareFile.Text(), "DOWNLOAD.MDB");
  EXPECT_EQ(manager.BoardIoBase, 0x350);

  // A second call must replace both names, leaving nothing of model 3 behind.
  StoreBoardModel(manager, 1);
  EXPECT_EQ(manager.DriverDevice.Text(), "PELICAN$");
  EXPECT_EQ(manager.FirmwareFile.Text(), "DOWNLOAD.MDA");
}

TEST(SetupWrite, LongInstallDirectoryStaysTerminatedInEveryField) {
  FaxConfig fax = DefaultFaxConfig();
  ManagerConfig manager = DefaultManagerConfig();
  // The directory itself fits, but a six-character subdirectory makes 72 characters, too many for
  // the 68-byte manager fields.
  std::string dir = "C:\\" + std::string(62, 'A') + "\\";  // 66 characters
  SettleFaxDirectory(fax, manager, dir);
  StampForWrite(fax, manager, 0x350);
  // 67 characters and a NUL fill the field, so the directory and just the "Q" of "QUEUE\" remain.
  EXPECT_EQ(manager.TaskQueueDirectory.Text(), (dir + "QUEUE\\").substr(0, 67));
  EXPECT_EQ(manager.FontDirectory.Text(), (dir + "FONTS\\").substr(0, 67));
  // 66 + 7 = 73 characters fit here, so nothing is cut.
  EXPECT_EQ(fax.SendDirectory.Text(), dir + "OUTBOX\\");  // 80 wide
  // The last byte of the field has to stay the terminator.
  EXPECT_EQ(manager.TaskQueueDirectory.bytes[67], 0);
}

TEST(SetupWrite, WhatSetupLeavesAloneKeepsTheValueRead) {
  FaxConfig fax = DefaultFaxConfig();
  // A non-zero high byte shows that the stamp replaces the whole word and not just its low byte.
  fax.CasMultiplex = 0x12CD;
  fax.VersionText.Assign("2.00");
  fax.NewestLoggedHandle = 0x0042;
  fax.Emulation = 0x12;
  // Set through `raw` to show that such a byte survives both the read and the write.
  fax.raw[479] = 0x77;
  ManagerConfig manager = DefaultManagerConfig();
  // The manager record has a CasMultiplex of its own, which StampForWrite must not touch.
  manager.CasMultiplex = 0xCD;
  manager.KeepNameRule = 1;
  manager.raw[600] = 0x66;

  ExistingConfiguration read = ReadExistingConfiguration(FileOf(fax), FileOf(manager), 2);
  StampForWrite(read.fax, read.manager, 0x2A0);
  auto faxOut = SerializeRecord(read.fax);
  auto managerOut = SerializeRecord(read.manager);
  // Read by offset from the serialized bytes, so the place of each field in the file is checked
  // along with its value.
  EXPECT_EQ(GetU16(faxOut, 179), 0x00CB);
  EXPECT_EQ(GetText(faxOut, 472, 6), "1.41");
  EXPECT_EQ(GetU16(faxOut, 191), 0x0042);
  EXPECT_EQ(faxOut[480], 0x12);
  EXPECT_EQ(faxOut[479], 0x77);
  EXPECT_EQ(managerOut[530], 0xCD);
  EXPECT_EQ(managerOut[704], 1);
  EXPECT_EQ(managerOut[600], 0x66);
  EXPECT_EQ(GetU16(managerOut, 526), 0x2A0);
}

}  // namespace
}  // namespace records
