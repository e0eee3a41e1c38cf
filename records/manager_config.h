// QSERVE.CFG, the 768-byte settings record of the resident fax manager, written by SETUP.
// QSERVE reads it at install (and for "/u"); bytes 0-146 are what it hands out as the CAS
// external data block. Built on records/field.h only; parse and serialise with ParseRecord /
// SerializeRecord.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <type_traits>

#include "records/field.h"

namespace records {

inline constexpr size_t kManagerConfigSize = 768;

// One answering pattern: the ring to answer on and the pattern's flag bits.
struct RingPatternPair {
  uint8_t RingNumber = 0;
  uint8_t Flags = 0;
};

struct ManagerConfig {
  static constexpr size_t kSize = kManagerConfigSize;
  std::array<uint8_t, kSize> raw{};  // as read; 544-556, 566-569, 571-572, 577-703, 719-767 go back from here

  FixedText<68> FaxDirectory;        // +0: QSERVE puts HISTORY.TXT and QSERVE.ERR here
  FixedText<13> DefaultPhonebook;    // +68
  FixedText<13> DefaultLogo;         // +81: QSERVE prefixes the fax directory when not empty, so a stored "none" names a file
  FixedText<32> SenderName;          // +94
  FixedText<21> LocalFaxId;          // +126
  FixedText<68> TaskQueueDirectory;  // +147 C1: the record holds, 147 starts this text; QSERVE's 150-byte external block copies bytes 0-147, so its +149 is this field's first character
  FixedText<68> ReceiveQueueDirectory;  // +215
  FixedText<68> LogQueueDirectory;   // +283
  FixedText<68> FontDirectory;       // +351 C9: the record's rule holds, SETUP sets fax directory + "FONTS\" at every write (StampForWrite); QSERVE does not read it
  FixedText<13> LargeFontFile;       // +419
  FixedText<13> SmallFontFile;       // +432
  FixedText<68> SoftwareDirectory;   // +445
  FixedText<13> FirmwareFile;        // +513: the firmware itself answers to "DOWNLOAD.MDB"
  uint16_t BoardIoBase = 0;          // +526
  uint8_t BoardSetting = 0;          // +528: kept for QSERVE's event engine; SETUP keeps it
  uint8_t ManagerEms = 0;            // +529: 1 = QSERVE does not use EMS
  uint8_t CasMultiplex = 0;          // +530 C6: kept as read by SETUP (unlike FAX.CFG's, which it forces to CBh); QSERVE and "QSERVE /u" serve this number
  uint8_t DialMode = 0;              // +531: 'T' tone, 'P' pulse
  uint8_t DialDelay = 0;             // +532: with +533-535 goes to the board's configuration in offset order; which byte feeds which board setting is not fixed
  uint8_t AnswerWait = 0;            // +533
  uint8_t CommaPause = 0;            // +534
  uint8_t DtmfDuration = 0;          // +535
  uint8_t AutoAnswer = 0;            // +536 C5: SETUP stores 0 off / 1 on and that holds; QSERVE reads the byte as rings before answering (so "on" answers on the first ring) and as the CAS 0Fh value
  uint8_t SecondAnswerSetting = 0;   // +537: QSERVE keeps it in its queue counters; no SETUP menu edits it
  uint8_t DialRetries = 0;           // +538: QSERVE uses values above 15 as 15
  uint8_t SpeakerVolume = 0;         // +539
  uint8_t SpeakerAction = 0;         // +540
  uint8_t LineCompensation = 0;      // +541: 32 + level 0-3
  uint8_t BitRates = 0;              // +542: mask (models 1, 2) or model-3 table value
  uint8_t EngineSetting = 0;         // +543: kept for QSERVE's event engine; SETUP keeps it
  FixedText<9> DriverDevice;         // +557 C10: SETUP writes it by model, but QSERVE never reads it and always opens "$TELVDRV"
  uint8_t CompletionSound = 0;       // +570: QSERVE's beeps
  uint8_t HistoryFile = 0;           // +573
  uint16_t LogEntries = 0;           // +574
  uint8_t CallProgress = 0;          // +576: 0 ignore dial tone, 4 check dial tone
  uint8_t KeepNameRule = 0;          // +704: 0 = QSERVE's retries on, resubmits keep the handle of their file name
  uint8_t SpeakerRing = 0;           // +705: 705-714 is the answering block QSERVE keeps for its engine
  uint8_t DistinctiveRing = 0;       // +706
  std::array<RingPatternPair, 4> RingPatterns{};  // +707 C11: defaults 01 07, 01 03, 01 00, 01 00 kept as listed, though pattern 0's flags 07 differ from default mode 3's flag bits 3
  uint8_t AnswerModeCode = 0;        // +715
  uint8_t AnswerMode = 0;            // +716: 0 mostly fax, 1 mostly voice, 2 distinctive ring, 3 own line
  uint8_t RingPattern = 0;           // +717
  uint8_t BoardModel = 0;            // +718: QSERVE's model letter 'B' for 0-2, 'D' for 3, 'E' for 4-5
};

template <class R, class V>
  requires std::same_as<std::remove_const_t<R>, ManagerConfig>
constexpr void VisitFields(R& c, V&& v) {
  v("FaxDirectory", 0, c.FaxDirectory);
  v("DefaultPhonebook", 68, c.DefaultPhonebook);
  v("DefaultLogo", 81, c.DefaultLogo);
  v("SenderName", 94, c.SenderName);
  v("LocalFaxId", 126, c.LocalFaxId);
  v("TaskQueueDirectory", 147, c.TaskQueueDirectory);
  v("ReceiveQueueDirectory", 215, c.ReceiveQueueDirectory);
  v("LogQueueDirectory", 283, c.LogQueueDirectory);
  v("FontDirectory", 351, c.FontDirectory);
  v("LargeFontFile", 419, c.LargeFontFile);
  v("SmallFontFile", 432, c.SmallFontFile);
  v("SoftwareDirectory", 445, c.SoftwareDirectory);
  v("FirmwareFile", 513, c.FirmwareFile);
  v("BoardIoBase", 526, c.BoardIoBase);
  v("BoardSetting", 528, c.BoardSetting);
  v("ManagerEms", 529, c.ManagerEms);
  v("CasMultiplex", 530, c.CasMultiplex);
  v("DialMode", 531, c.DialMode);
  v("DialDelay", 532, c.DialDelay);
  v("AnswerWait", 533, c.AnswerWait);
  v("CommaPause", 534, c.CommaPause);
  v("DtmfDuration", 535, c.DtmfDuration);
  v("AutoAnswer", 536, c.AutoAnswer);
  v("SecondAnswerSetting", 537, c.SecondAnswerSetting);
  v("DialRetries", 538, c.DialRetries);
  v("SpeakerVolume", 539, c.SpeakerVolume);
  v("SpeakerAction", 540, c.SpeakerAction);
  v("LineCompensation", 541, c.LineCompensation);
  v("BitRates", 542, c.BitRates);
  v("EngineSetting", 543, c.EngineSetting);
  v("DriverDevice", 557, c.DriverDevice);
  v("CompletionSound", 570, c.CompletionSound);
  v("HistoryFile", 573, c.HistoryFile);
  v("LogEntries", 574, c.LogEntries);
  v("CallProgress", 576, c.CallProgress);
  v("KeepNameRule", 704, c.KeepNameRule);
  v("SpeakerRing", 705, c.SpeakerRing);
  v("DistinctiveRing", 706, c.DistinctiveRing);
  v("RingPatterns[0].RingNumber", 707, c.RingPatterns[0].RingNumber);
  v("RingPatterns[0].Flags", 708, c.RingPatterns[0].Flags);
  v("RingPatterns[1].RingNumber", 709, c.RingPatterns[1].RingNumber);
  v("RingPatterns[1].Flags", 710, c.RingPatterns[1].Flags);
  v("RingPatterns[2].RingNumber", 711, c.RingPatterns[2].RingNumber);
  v("RingPatterns[2].Flags", 712, c.RingPatterns[2].Flags);
  v("RingPatterns[3].RingNumber", 713, c.RingPatterns[3].RingNumber);
  v("RingPatterns[3].Flags", 714, c.RingPatterns[3].Flags);
  v("AnswerModeCode", 715, c.AnswerModeCode);
  v("AnswerMode", 716, c.AnswerMode);
  v("RingPattern", 717, c.RingPattern);
  v("BoardModel", 718, c.BoardModel);
}

static_assert(kManagerConfigSize == 768);
static_assert(LayoutIsSound<ManagerConfig>());
static_assert(NamedByteMap<ManagerConfig>()[718] && !NamedByteMap<ManagerConfig>()[719]);

// The compiled-in defaults SETUP starts from (and edits) before any file is read.
ManagerConfig DefaultManagerConfig();

}  // namespace records
