/*
 * Turns the two configuration file images into records and the records into menu choices, and
 * fills in fields before the pair is written. ReadExistingConfiguration starts from defaults and
 * lets TakeRecord replace a record whose image passes CheckConfigFile; the state it keeps is what
 * ChoicesFromRecords later consults for the mouse. For a new installation SettleFaxDirectory has
 * to run before StampForWrite, which derives the font directory from the stored fax directory.
 */
#include "records/setup_config.h"

#include <algorithm>
#include <span>
#include <string>

namespace records {

// Entry 2 repeats the colours of entry 0, so a search by colours has to start at 1 to recognise
// "Traditional".
const std::array<Palette, 10> kPalettes = {{
    {"User-defined", {1, 15, 7, 4, 14}},
    {"Conservative", {0, 7, 7, 4, 15}},
    {"Traditional", {1, 15, 7, 4, 14}},
    {"Bordeaux", {6, 15, 8, 5, 13}},
    {"Punk neon", {0, 13, 13, 1, 12}},
    {"Cool blue", {1, 3, 3, 0, 11}},
    {"Summer heat", {4, 15, 7, 1, 14}},
    {"Yankee Doodle", {7, 4, 4, 1, 15}},
    {"Pastel", {3, 15, 0, 5, 14}},
    {"Earth", {2, 15, 15, 4, 14}},
}};

// ChoicesFromRecords takes the position as the choice (0x1E is choice 4), so reordering changes
// what a stored value selects.
const std::array<uint8_t, 15> kModel3BitRates = {0x3F, 0x3E, 0x20, 0x1F, 0x1E, 0x10, 0x0F, 0x0E,
                                                  0x08, 0x07, 0x06, 0x04, 0x03, 0x02, 0x01};

const std::array<const char*, 5> kPrinterPortTexts = {"p1", "p2", "p3", "s1", "s2"};

namespace {

// The model whose bit rates are table values rather than a mask.
constexpr uint8_t kBoardModelWithTable = 3;

// A derived choice outside its list of `count` reads as the first one, so that a damaged
// file cannot make a menu index past its choice texts.
uint8_t Choice(int value, int count) {
  // `value` is signed so that a caller's subtraction may go below zero and still be caught: a
  // stored volume of 0 arrives as -1 and becomes 0.
  return value >= 0 && value < count ? static_cast<uint8_t>(value) : 0;
}

template <class R>
bool TakeRecord(const ConfigFileImage& file, R& record, ConfigFileState& state,
                std::string_view name, std::vector<std::string>& messages) {
  state = CheckConfigFile(file, R::kSize);
  if (state == ConfigFileState::kWrongSize) messages.push_back(IncorrectFileSizeMessage(name));
  // `record` stays untouched unless the state is kRead, so the caller's defaults survive. The same
  // check ensures that first<R::kSize>() has enough bytes.
  if (state != ConfigFileState::kRead) return false;
  record = ParseRecord<R>(std::span<const uint8_t>(file.bytes).first<R::kSize>());
  return true;
}

}  // namespace

ConfigFileState CheckConfigFile(const ConfigFileImage& file, size_t recordSize) {
  if (!file.found) return ConfigFileState::kNotFound;
  // Compared before the bytes: a wrong-sized file comes with none read and would otherwise count
  // as kUnreadable, losing its message.
  if (file.size != recordSize) return ConfigFileState::kWrongSize;
  if (file.bytes.size() != recordSize) return ConfigFileState::kUnreadable;
  return ConfigFileState::kRead;
}

std::string IncorrectFileSizeMessage(std::string_view fileName) {
  return "ERROR: INCORRECT FILE SIZE.\r\n\nFile " + std::string(fileName) +
         " is of incorrect size.  File will be ignored.";
}

ExistingConfiguration ReadExistingConfiguration(const ConfigFileImage& fax,
                                                const ConfigFileImage& manager,
                                                uint8_t boardModel) {
  ExistingConfiguration out;
  out.fax = DefaultFaxConfig();
  out.manager = DefaultManagerConfig();
  TakeRecord(fax, out.fax, out.faxState, kFaxConfigFileName, out.messages);
  bool managerRead =
      TakeRecord(manager, out.manager, out.managerState, kManagerConfigFileName, out.messages);
  // Also applies to a file of the wrong size or an unreadable one; a record that was read keeps
  // its own rates.
  if (!managerRead && boardModel == kBoardModelWithTable) out.manager.BitRates = 0x3F;
  return out;
}

SetupChoices ChoicesFromRecords(const ExistingConfiguration& existing, uint8_t boardModel,
                                bool mouseDriverPresent) {
  const FaxConfig& f = existing.fax;
  const ManagerConfig& m = existing.manager;
  SetupChoices c;
  c.SpeakerVolume = Choice(m.SpeakerVolume - 1, 3);
  c.SpeakerAction = Choice(m.SpeakerAction, 4);
  c.CallProgress = m.CallProgress == 4 ? 1 : 0;
  c.LineCompensation = Choice(m.LineCompensation - 32, 4);
  if (boardModel == kBoardModelWithTable) {
    auto it = std::find(kModel3BitRates.begin(), kModel3BitRates.end(), m.BitRates);
    c.BitRates = it == kModel3BitRates.end() ? 0 : static_cast<uint8_t>(it - kModel3BitRates.begin());
  } else {
    // 15 gives choice 0 and 1 gives 14; 0 gives 15 and 0x3F gives -48, both outside the list, so
    // they read as 0.
    c.BitRates = Choice(15 - m.BitRates, 15);
  }
  c.DialMode = m.DialMode == 'T' ? 0 : 1;

  std::string port = f.PrinterPort.Text();
  auto pt = std::find(kPrinterPortTexts.begin(), kPrinterPortTexts.end(), port);
  c.PrinterPort = pt == kPrinterPortTexts.end() ? 0 : static_cast<uint8_t>(pt - kPrinterPortTexts.begin());

  // Palettes 1-8 only: "Earth" is never chosen from the colours.
  c.UserPalette = kPalettes[0].colours;
  c.Palette = 0;
  for (uint8_t p = 1; p <= 8; ++p) {
    if (kPalettes[p].colours == f.Colours) {
      c.Palette = p;
      break;
    }
  }
  // Colours that match no searched palette are kept as the user's own instead of being lost.
  if (c.Palette == 0) c.UserPalette = f.Colours;

  // Distinctive ring overrides the stored answer mode. A pattern above 3 becomes 1, not 0, and the
  // index into RingPatterns below stays within 0-3.
  if (m.DistinctiveRing == 1) {
    c.AnswerMode = 2;
    c.RingPattern = m.RingPattern > 3 ? 1 : m.RingPattern;
  } else {
    c.AnswerMode = m.AnswerMode > 3 ? 0 : m.AnswerMode;
    c.RingPattern = 0;
  }
  c.RingNumber = m.RingPatterns[c.RingPattern].RingNumber;
  c.SpeakerRing = m.SpeakerRing == 3 ? 1 : 0;

  c.Display = Choice(f.DisplayIndex, 5);
  c.Mouse = Choice(f.MouseIndex, 3);
  // Without a record read, the 0 is a default and not the user's choice, so a present driver turns
  // the mouse on.
  if (existing.faxState != ConfigFileState::kRead && mouseDriverPresent && f.MouseIndex == 0)
    c.Mouse = 1;
  return c;
}

void SettleFaxDirectory(FaxConfig& fax, ManagerConfig& manager, std::string_view directory) {
  std::string dir(directory);
  fax.FaxDirectory.Assign(dir);
  fax.LogoDirectory.Assign(dir);
  fax.SendDirectory.Assign(dir + "OUTBOX\\");
  fax.SaveDirectory.Assign(dir + "INBOX\\");
  manager.FaxDirectory.Assign(dir);
  manager.TaskQueueDirectory.Assign(dir + "QUEUE\\");
  manager.ReceiveQueueDirectory.Assign(dir + "QUEUE\\");
  manager.LogQueueDirectory.Assign(dir + "QUEUE\\");
  // Provisional: StampForWrite replaces it with the FONTS subdirectory.
  manager.FontDirectory.Assign(dir);
  manager.SoftwareDirectory.Assign(dir);
}

void StoreBoardModel(ManagerConfig& manager, uint8_t boardModel) {
  bool model3 = boardModel == kBoardModelWithTable;
  manager.BoardModel = boardModel;
  manager.DriverDevice.Assign(model3 ? "TELVDRV$" : "PELICAN$");
  manager.FirmwareFile.Assign(model3 ? "DOWNLOAD.MDB" : "DOWNLOAD.MDA");
}

void StampForWrite(FaxConfig& fax, ManagerConfig& manager, uint16_t boardIoBase) {
  manager.BoardIoBase = boardIoBase;
  fax.VersionText.Assign(kSetupVersionText);
  fax.CasMultiplex = 0x00CB;
  manager.FontDirectory.Assign(manager.FaxDirectory.Text() + "FONTS\\");
}

}  // namespace records
