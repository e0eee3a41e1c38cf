// FAX.CFG, the 512-byte settings record of the fax application, the pop-up sender and SETUP.
// SETUP owns the layout and the defaults; FAX and HOTSEND read it and write it back whole.
// Built on records/field.h only; parse and serialise with ParseRecord / SerializeRecord.
//
// Lost update between programs: FAX reads the file once at start and writes its whole image
// back at every exit, HOTSEND re-reads before it patches, SETUP writes its start-time image.
// A HOTSEND options change made while FAX runs is lost when FAX exits.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <type_traits>

#include "records/field.h"

namespace records {

inline constexpr size_t kFaxConfigSize = 512;

struct FaxConfig {
  static constexpr size_t kSize = kFaxConfigSize;
  std::array<uint8_t, kSize> raw{};  // as read; bytes 201-202, 479 and 484-511 go back from here

  FixedText<16> PrinterDriver;  // +0: "PSCRIPT"/"PSCRIPTU" (any case) makes FAX print PostScript
  FixedText<16> PrinterPort;    // +16: FAX reads the letter ('d' file, 'p'/'h' LPT, 's' COM) and +17 digit
  FixedText<16> PrinterOption;  // +32
  FixedText<16> DisplayKind;    // +48: HOTSEND reads +49 == 'H' as Hercules
  FixedText<16> DisplayMode;    // +64: HOTSEND reads +72 == '1' (with 'H') as Hercules page 1
  FixedText<16> MouseKind;      // +80: FAX reads 'E'/'e' as the faster pointer ratio
  FixedText<68> FaxDirectory;   // +96: nobody but SETUP reads it
  FixedText<13> PhonebookName;  // +164
  uint16_t DoubleClickSpeed = 0;  // +177 C2: SETUP's name and 1-36 range hold; FAX uses this word as its status refresh interval in ticks
  uint16_t CasMultiplex = 0;      // +179 C6: SETUP forces CBh at every write; FAX loads only the low byte into AH; HOTSEND ignores it (always CBh)
  std::array<uint16_t, 5> Colours{};  // +181 C3: SETUP's order bg, fg, lists, messages, select holds; FAX and HOTSEND read +187 as select and +189 as messages
  uint16_t NewestLoggedHandle = 0;  // +191: FAX's newest logged-event handle seen; SETUP keeps it
  uint8_t SnowFlag = 0;           // +193: FAX clears its snow flag when non-zero; SETUP keeps it
  uint8_t CoverPage = 0;          // +194
  uint8_t Resolution = 0;         // +195: 0 fine, 1 standard; FAX ignores other values
  uint8_t TextSize = 0;           // +196: 0 normal, 1 compressed
  uint8_t ResolutionChoice = 0;   // +197: FAX writes its current choice (0, 1 or 2 = file transfer) at exit
  uint8_t PrinterIndex = 0;       // +198
  uint8_t DisplayIndex = 0;       // +199 C7: default 1 kept as listed, though the default DisplayKind/DisplayMode texts fit no choice
  uint8_t MouseIndex = 0;         // +200: FAX enables the mouse when non-zero
  FixedText<32> SenderName;       // +203
  FixedText<68> LogoDirectory;    // +235
  FixedText<13> LogoFile;         // +303: what SETUP stores for the "none" choice is not fixed; HOTSEND writes name + ".PCX" or empty
  FixedText<80> SendDirectory;    // +316
  FixedText<68> SaveDirectory;    // +396
  uint8_t FaxAlert = 0;           // +464: HOTSEND's options screen may write 2 for on; non-zero is on
  uint8_t PopupMode = 0;          // +465
  uint8_t CapturePort = 0;        // +466: 0-3 LPT1-4, 4 none
  uint8_t HotKeyScan = 0;         // +467
  uint8_t HotKeyShift = 0;        // +468
  uint8_t SwapMedia = 0;          // +469: HOTSEND asks the kernel for 1 - value
  uint16_t CaptureTimeout = 0;    // +470: seconds; HOTSEND uses 18 ticks per second
  FixedText<6> VersionText;       // +472: HOTSEND takes the file only when this starts with '1'
  uint8_t KeepCopy = 0;           // +478: HOTSEND's keep-copy choice; SETUP keeps it
  uint8_t Emulation = 0;          // +480 C8: default 99h (not yet chosen); SETUP rewrites it only in first-time setup, again as 99h
  uint16_t NewestReceivedHandle = 0;  // +481 C4: SETUP's default 0 holds; FAX's own defaults when it finds no file say FFFFh
  uint8_t ModelLetter = 0;        // +483: FAX's model letter when no CAS manager answers
};

template <class R, class V>
  requires std::same_as<std::remove_const_t<R>, FaxConfig>
constexpr void VisitFields(R& c, V&& v) {
  v("PrinterDriver", 0, c.PrinterDriver);
  v("PrinterPort", 16, c.PrinterPort);
  v("PrinterOption", 32, c.PrinterOption);
  v("DisplayKind", 48, c.DisplayKind);
  v("DisplayMode", 64, c.DisplayMode);
  v("MouseKind", 80, c.MouseKind);
  v("FaxDirectory", 96, c.FaxDirectory);
  v("PhonebookName", 164, c.PhonebookName);
  v("DoubleClickSpeed", 177, c.DoubleClickSpeed);
  v("CasMultiplex", 179, c.CasMultiplex);
  v("Colours[0]", 181, c.Colours[0]);
  v("Colours[1]", 183, c.Colours[1]);
  v("Colours[2]", 185, c.Colours[2]);
  v("Colours[3]", 187, c.Colours[3]);
  v("Colours[4]", 189, c.Colours[4]);
  v("NewestLoggedHandle", 191, c.NewestLoggedHandle);
  v("SnowFlag", 193, c.SnowFlag);
  v("CoverPage", 194, c.CoverPage);
  v("Resolution", 195, c.Resolution);
  v("TextSize", 196, c.TextSize);
  v("ResolutionChoice", 197, c.ResolutionChoice);
  v("PrinterIndex", 198, c.PrinterIndex);
  v("DisplayIndex", 199, c.DisplayIndex);
  v("MouseIndex", 200, c.MouseIndex);
  v("SenderName", 203, c.SenderName);
  v("LogoDirectory", 235, c.LogoDirectory);
  v("LogoFile", 303, c.LogoFile);
  v("SendDirectory", 316, c.SendDirectory);
  v("SaveDirectory", 396, c.SaveDirectory);
  v("FaxAlert", 464, c.FaxAlert);
  v("PopupMode", 465, c.PopupMode);
  v("CapturePort", 466, c.CapturePort);
  v("HotKeyScan", 467, c.HotKeyScan);
  v("HotKeyShift", 468, c.HotKeyShift);
  v("SwapMedia", 469, c.SwapMedia);
  v("CaptureTimeout", 470, c.CaptureTimeout);
  v("VersionText", 472, c.VersionText);
  v("KeepCopy", 478, c.KeepCopy);
  v("Emulation", 480, c.Emulation);
  v("NewestReceivedHandle", 481, c.NewestReceivedHandle);
  v("ModelLetter", 483, c.ModelLetter);
}

static_assert(kFaxConfigSize == 512);
static_assert(LayoutIsSound<FaxConfig>());
static_assert(NamedByteMap<FaxConfig>()[483] && !NamedByteMap<FaxConfig>()[484]);

// The compiled-in defaults SETUP starts from (and edits) before any file is read.
FaxConfig DefaultFaxConfig();

}  // namespace records
