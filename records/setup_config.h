// SETUP's handling of the FAX.CFG / QSERVE.CFG pair: the check of an existing pair read at
// start-up (with its message), the menu choices derived from the records, and the fields
// SETUP fills for a new installation and stamps at every write. Works on byte images, so the
// caller brings the files through its own file layer (records/config_file.h on the host).
// Built on records/fax_config.h and records/manager_config.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/fax_config.h"
#include "records/manager_config.h"

namespace records {

inline constexpr std::string_view kFaxConfigFileName = "FAX.CFG";
inline constexpr std::string_view kManagerConfigFileName = "QSERVE.CFG";
// What SETUP stamps into `VersionText` at every write.
inline constexpr std::string_view kSetupVersionText = "1.41";

// What the file layer found for one record file. `bytes` holds what was read: the layer
// reads only when `size` is the record's size, and at most that many bytes.
struct ConfigFileImage {
  bool found = false;
  uint32_t size = 0;
  std::vector<uint8_t> bytes;
};

enum class ConfigFileState : uint8_t {
  kNotFound,    // no such file: defaults, silently
  kWrongSize,   // size is not the record's: defaults, with the incorrect-size message
  kUnreadable,  // right size but the record could not be read whole: defaults, silently
  kRead,        // the record was read
};

ConfigFileState CheckConfigFile(const ConfigFileImage& file, size_t recordSize);

// "ERROR: INCORRECT FILE SIZE. ..." for the file name, as SETUP shows it.
std::string IncorrectFileSizeMessage(std::string_view fileName);

struct ExistingConfiguration {
  FaxConfig fax;          // the edit copy; SETUP copies it into its committed image
  ManagerConfig manager;  // likewise
  ConfigFileState faxState = ConfigFileState::kNotFound;
  ConfigFileState managerState = ConfigFileState::kNotFound;
  std::vector<std::string> messages;  // to be shown in this order
};

// Start-up read of an existing pair in the fax directory. `boardModel` is the probed model
// (1-3): without a QSERVE.CFG, model 3 starts with all its bit rates on.
ExistingConfiguration ReadExistingConfiguration(const ConfigFileImage& fax,
                                                const ConfigFileImage& manager,
                                                uint8_t boardModel);

// The menu choices SETUP sets from the records: the inverse of its accept conversions. A
// value that would fall outside its choice list reads as the list's first choice.
struct SetupChoices {
  uint8_t SpeakerVolume = 0;      // "low", "medium", "high"
  uint8_t SpeakerAction = 0;      // 4 choices
  uint8_t CallProgress = 0;       // "ignore dial tone", "check dial tone"
  uint8_t LineCompensation = 0;   // "0"-"3"
  uint8_t BitRates = 0;           // 15 choices, 0 = all speeds
  uint8_t DialMode = 0;           // "tone", "pulse"
  uint8_t PrinterPort = 0;        // LPT1, LPT2, LPT3, COM1, COM2
  uint8_t Palette = 0;            // 0 "User-defined", 1-9 the named palettes
  std::array<uint16_t, 5> UserPalette{};
  uint8_t AnswerMode = 0;         // "Faxmodem", 4 modes
  uint8_t RingPattern = 0;        // 0-3
  uint8_t RingNumber = 0;         // "Board answers on ring #"
  uint8_t SpeakerRing = 0;        // "Ring board's speaker?": "no", "yes"
  uint8_t Display = 0;            // 5 adapters
  uint8_t Mouse = 0;              // "no mouse", "normal mouse", "hi-speed mouse"
};

SetupChoices ChoicesFromRecords(const ExistingConfiguration& existing, uint8_t boardModel,
                                bool mouseDriverPresent);

struct Palette {
  const char* name;
  std::array<uint16_t, 5> colours;  // in the record's word order
};
// "User-defined" first (its colours until changed), then the nine named palettes.
extern const std::array<Palette, 10> kPalettes;
// `BitRates` of model 3 for bit-rate choices 0-14.
extern const std::array<uint8_t, 15> kModel3BitRates;
// `PrinterPort` texts for the "Printer port" choices.
extern const std::array<const char*, 5> kPrinterPortTexts;

// The install directory (ending in a backslash) into every directory field of the pair.
void SettleFaxDirectory(FaxConfig& fax, ManagerConfig& manager, std::string_view directory);

// The probed board model with the driver and firmware names that go with it.
void StoreBoardModel(ManagerConfig& manager, uint8_t boardModel);

// The fields SETUP sets on every write, whatever was read.
void StampForWrite(FaxConfig& fax, ManagerConfig& manager, uint16_t boardIoBase);

}  // namespace records
