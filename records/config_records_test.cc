#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/fax_config.h"
#include "records/manager_config.h"
#include "records/record_dump.h"

namespace records {
namespace {

using Bytes = std::vector<uint8_t>;

// A field as its bytes in the record, taken from the parsed member.
template <class R>
struct FieldCase {
  size_t offset;
  size_t size;
  const char* name;
  std::function<Bytes(const R&)> bytes;
};

template <class R, size_t W>
std::function<Bytes(const R&)> Txt(FixedText<W> R::*m) {
  return [m](const R& r) { return Bytes((r.*m).bytes.begin(), (r.*m).bytes.end()); };
}
Bytes Le(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
template <class R>
std::function<Bytes(const R&)> U8(uint8_t R::*m) {
  return [m](const R& r) { return Bytes{r.*m}; };
}
template <class R>
std::function<Bytes(const R&)> U16(uint16_t R::*m) {
  return [m](const R& r) { return Le(r.*m); };
}

const std::vector<FieldCase<FaxConfig>>& FaxCases() {
  using C = FaxConfig;
  static const std::vector<FieldCase<C>> cases = {
      {0, 16, "PrinterDriver", Txt(&C::PrinterDriver)},
      {16, 16, "PrinterPort", Txt(&C::PrinterPort)},
      {32, 16, "PrinterOption", Txt(&C::PrinterOption)},
      {48, 16, "DisplayKind", Txt(&C::DisplayKind)},
      {64, 16, "DisplayMode", Txt(&C::DisplayMode)},
      {80, 16, "MouseKind", Txt(&C::MouseKind)},
      {96, 68, "FaxDirectory", Txt(&C::FaxDirectory)},
      {164, 13, "PhonebookName", Txt(&C::PhonebookName)},
      {177, 2, "DoubleClickSpeed", U16(&C::DoubleClickSpeed)},
      {179, 2, "CasMultiplex", U16(&C::CasMultiplex)},
      {181, 2, "Colours[0]", [](const C& c) { return Le(c.Colours[0]); }},
      {183, 2, "Colours[1]", [](const C& c) { return Le(c.Colours[1]); }},
      {185, 2, "Colours[2]", [](const C& c) { return Le(c.Colours[2]); }},
      {187, 2, "Colours[3]", [](const C& c) { return Le(c.Colours[3]); }},
      {189, 2, "Colours[4]", [](const C& c) { return Le(c.Colours[4]); }},
      {191, 2, "NewestLoggedHandle", U16(&C::NewestLoggedHandle)},
      {193, 1, "SnowFlag", U8(&C::SnowFlag)},
      {194, 1, "CoverPage", U8(&C::CoverPage)},
      {195, 1, "Resolution", U8(&C::Resolution)},
      {196, 1, "TextSize", U8(&C::TextSize)},
      {197, 1, "ResolutionChoice", U8(&C::ResolutionChoice)},
      {198, 1, "PrinterIndex", U8(&C::PrinterIndex)},
      {199, 1, "DisplayIndex", U8(&C::DisplayIndex)},
      {200, 1, "MouseIndex", U8(&C::MouseIndex)},
      {203, 32, "SenderName", Txt(&C::SenderName)},
      {235, 68, "LogoDirectory", Txt(&C::LogoDirectory)},
      {303, 13, "LogoFile", Txt(&C::LogoFile)},
      {316, 80, "SendDirectory", Txt(&C::SendDirectory)},
      {396, 68, "SaveDirectory", Txt(&C::SaveDirectory)},
      {464, 1, "FaxAlert", U8(&C::FaxAlert)},
      {465, 1, "PopupMode", U8(&C::PopupMode)},
      {466, 1, "CapturePort", U8(&C::CapturePort)},
      {467, 1, "HotKeyScan", U8(&C::HotKeyScan)},
      {468, 1, "HotKeyShift", U8(&C::HotKeyShift)},
      {469, 1, "SwapMedia", U8(&C::SwapMedia)},
      {470, 2, "CaptureTimeout", U16(&C::CaptureTimeout)},
      {472, 6, "VersionText", Txt(&C::VersionText)},
      {478, 1, "KeepCopy", U8(&C::KeepCopy)},
      {480, 1, "Emulation", U8(&C::Emulation)},
      {481, 2, "NewestReceivedHandle", U16(&C::NewestReceivedHandle)},
      {483, 1, "ModelLetter", U8(&C::ModelLetter)},
  };
  return cases;
}

const std::vector<FieldCase<ManagerConfig>>& ManagerCases() {
  using C = ManagerConfig;
  auto ring = [](size_t i) {
    return [i](const C& c) { return Bytes{c.RingPatterns[i].RingNumber}; };
  };
  auto flags = [](size_t i) { return [i](const C& c) { return Bytes{c.RingPatterns[i].Flags}; }; };
  static const std::vector<FieldCase<C>> cases = {
      {0, 68, "FaxDirectory", Txt(&C::FaxDirectory)},
      {68, 13, "DefaultPhonebook", Txt(&C::DefaultPhonebook)},
      {81, 13, "DefaultLogo", Txt(&C::DefaultLogo)},
      {94, 32, "SenderName", Txt(&C::SenderName)},
      {126, 21, "LocalFaxId", Txt(&C::LocalFaxId)},
      {147, 68, "TaskQueueDirectory", Txt(&C::TaskQueueDirectory)},
      {215, 68, "ReceiveQueueDirectory", Txt(&C::ReceiveQueueDirectory)},
      {283, 68, "LogQueueDirectory", Txt(&C::LogQueueDirectory)},
      {351, 68, "FontDirectory", Txt(&C::FontDirectory)},
      {419, 13, "LargeFontFile", Txt(&C::LargeFontFile)},
      {432, 13, "SmallFontFile", Txt(&C::SmallFontFile)},
      {445, 68, "SoftwareDirectory", Txt(&C::SoftwareDirectory)},
      {513, 13, "FirmwareFile", Txt(&C::FirmwareFile)},
      {526, 2, "BoardIoBase", U16(&C::BoardIoBase)},
      {528, 1, "BoardSetting", U8(&C::BoardSetting)},
      {529, 1, "ManagerEms", U8(&C::ManagerEms)},
      {530, 1, "CasMultiplex", U8(&C::CasMultiplex)},
      {531, 1, "DialMode", U8(&C::DialMode)},
      {532, 1, "DialDelay", U8(&C::DialDelay)},
      {533, 1, "AnswerWait", U8(&C::AnswerWait)},
      {534, 1, "CommaPause", U8(&C::CommaPause)},
      {535, 1, "DtmfDuration", U8(&C::DtmfDuration)},
      {536, 1, "AutoAnswer", U8(&C::AutoAnswer)},
      {537, 1, "SecondAnswerSetting", U8(&C::SecondAnswerSetting)},
      {538, 1, "DialRetries", U8(&C::DialRetries)},
      {539, 1, "SpeakerVolume", U8(&C::SpeakerVolume)},
      {540, 1, "SpeakerAction", U8(&C::SpeakerAction)},
      {541, 1, "LineCompensation", U8(&C::LineCompensation)},
      {542, 1, "BitRates", U8(&C::BitRates)},
      {543, 1, "EngineSetting", U8(&C::EngineSetting)},
      {557, 9, "DriverDevice", Txt(&C::DriverDevice)},
      {570, 1, "CompletionSound", U8(&C::CompletionSound)},
      {573, 1, "HistoryFile", U8(&C::HistoryFile)},
      {574, 2, "LogEntries", U16(&C::LogEntries)},
      {576, 1, "CallProgress", U8(&C::CallProgress)},
      {704, 1, "KeepNameRule", U8(&C::KeepNameRule)},
      {705, 1, "SpeakerRing", U8(&C::SpeakerRing)},
      {706, 1, "DistinctiveRing", U8(&C::DistinctiveRing)},
      {707, 1, "RingPatterns[0].RingNumber", ring(0)},
      {708, 1, "RingPatterns[0].Flags", flags(0)},
      {709, 1, "RingPatterns[1].RingNumber", ring(1)},
      {710, 1, "RingPatterns[1].Flags", flags(1)},
      {711, 1, "RingPatterns[2].RingNumber", ring(2)},
      {712, 1, "RingPatterns[2].Flags", flags(2)},
      {713, 1, "RingPatterns[3].RingNumber", ring(3)},
      {714, 1, "RingPatterns[3].Flags", flags(3)},
      {715, 1, "AnswerModeCode", U8(&C::AnswerModeCode)},
      {716, 1, "AnswerMode", U8(&C::AnswerMode)},
      {717, 1, "RingPattern", U8(&C::RingPattern)},
      {718, 1, "BoardModel", U8(&C::BoardModel)},
  };
  return cases;
}

// Every byte different from its neighbours and from the bytes 1 to 255 places away, so a
// field read or written at a wrong offset cannot match.
template <size_t N>
std::array<uint8_t, N> PatternFixture() {
  std::array<uint8_t, N> b;
  for (size_t i = 0; i < N; ++i) b[i] = static_cast<uint8_t>(i * 131 + (i >> 8) * 17 + 1);
  return b;
}

struct NameAt {
  std::vector<std::pair<size_t, std::string>> seen;
  template <class T>
  void operator()(const char* name, size_t off, const T&) { seen.emplace_back(off, name); }
};

template <class R>
void CheckLayout(const std::vector<FieldCase<R>>& cases) {
  const auto fixture = PatternFixture<R::kSize>();
  const R parsed = ParseRecord<R>(fixture);
  for (const auto& c : cases) {
    Bytes want(fixture.begin() + c.offset, fixture.begin() + c.offset + c.size);
    EXPECT_EQ(c.bytes(parsed), want) << c.name << " at +" << c.offset;
  }

  // Written back, the named fields land at the table's offsets and nowhere else.
  R placed = parsed;
  placed.raw.fill(0);
  std::array<uint8_t, R::kSize> want{};
  for (const auto& c : cases)
    std::copy_n(fixture.begin() + c.offset, c.size, want.begin() + c.offset);
  EXPECT_EQ(SerializeRecord(placed), want);

  // The record's own field list names the same fields at the same offsets.
  NameAt walk;
  VisitFields(parsed, walk);
  std::vector<std::pair<size_t, std::string>> table;
  for (const auto& c : cases) table.emplace_back(c.offset, c.name);
  EXPECT_EQ(walk.seen, table);

  // Unnamed bytes survive a read and a write.
  EXPECT_EQ(SerializeRecord(parsed), fixture);
}

TEST(ConfigRecords, FaxConfigFieldsSitAtTheirOffsets) { CheckLayout(FaxCases()); }
TEST(ConfigRecords, ManagerConfigFieldsSitAtTheirOffsets) { CheckLayout(ManagerCases()); }

template <class R>
void CheckRoundTrip(const R& start) {
  auto first = SerializeRecord(start);
  auto again = SerializeRecord(ParseRecord<R>(first));
  EXPECT_EQ(first, again);
}

TEST(ConfigRecords, DefaultsRoundTripByteForByte) {
  CheckRoundTrip(DefaultFaxConfig());
  CheckRoundTrip(DefaultManagerConfig());
}

// The default images written out by hand: {offset, bytes}; everything else is zero.
struct Span {
  size_t offset;
  Bytes bytes;
};
Bytes Str(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

template <size_t N>
std::array<uint8_t, N> Image(const std::vector<Span>& spans) {
  std::array<uint8_t, N> b{};
  for (const Span& s : spans) std::copy(s.bytes.begin(), s.bytes.end(), b.begin() + s.offset);
  return b;
}

TEST(ConfigRecords, FaxConfigDefaultsAreSetupsTemplate) {
  auto want = Image<512>({
      {0, Str("dotemufx")}, {16, Str("p1")}, {32, Str("0001")}, {48, Str("Aibm")},
      {64, Str("640 200 1")}, {80, Str("m")}, {164, Str("DEFAULT.PB")},
      {177, {18, 0, 0xCB, 0, 1, 0, 15, 0, 7, 0, 4, 0, 14, 0, 0xFF, 0xFF}},
      {194, {1, 0, 0, 1, 0, 1, 0}}, {203, Str("Your name here")},
      {316, Str("C:\\FAX\\OUTBOX\\")}, {396, Str("C:\\FAX\\INBOX\\")},
      {464, {0, 1, 2, 0x1F, 0x08, 1, 6, 0}}, {480, {0x99}},
  });
  EXPECT_EQ(SerializeRecord(DefaultFaxConfig()), want);
}

TEST(ConfigRecords, ManagerConfigDefaultsAreSetupsTemplate) {
  auto want = Image<768>({
      {0, Str("C:\\FAX\\")}, {68, Str("DEFAULT.PB")}, {94, Str("Your name here")},
      {126, Str("123-4567")}, {147, Str("C:\\FAX\\QUEUE\\")}, {215, Str("C:\\FAX\\QUEUE\\")},
      {283, Str("C:\\FAX\\QUEUE\\")}, {351, Str("C:\\FAX\\")}, {419, Str("SYS20X32.FNT")},
      {432, Str("SYS12X24.FNT")}, {445, Str("C:\\FAX\\")}, {513, Str("DOWNLOAD.MDP")},
      {526, {0xFF, 0xFF, 3, 0, 0xCB, 'T', 2, 45, 2, 70, 1, 4, 5, 2, 1, 32, 15, 0}},
      {557, Str("PELICAN$")}, {570, {1, 0, 0, 0, 100, 0, 4}},
      {705, {1, 0, 1, 7, 1, 3, 1, 0, 1, 0, 0, 3, 0, 0}},
  });
  EXPECT_EQ(SerializeRecord(DefaultManagerConfig()), want);
}

TEST(ConfigRecords, DumpNamesEveryFieldAndShowsStrayBytes) {
  FaxConfig c = DefaultFaxConfig();
  c.raw[479] = 0x5A;
  c.LogoFile.bytes = {'A', 0, 'Z'};
  std::string dump = DumpRecord(c);
  EXPECT_NE(dump.find("+0     PrinterDriver               \"dotemufx\"\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("+177   DoubleClickSpeed            18 (0012h)\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("+303   LogoFile                    \"A\" (bytes after the NUL are not zero)\n"),
            std::string::npos) << dump;
  EXPECT_NE(dump.find("+479   (unnamed)                   90 (5Ah)\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("+396   SaveDirectory               \"C:\\FAX\\INBOX\\\"\n"), std::string::npos) << dump;
}

}  // namespace
}  // namespace records
