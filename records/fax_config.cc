/*
 * Builds the in-memory default FaxConfig, which reaches a file only through SerializeRecord.
 * Whatever is not assigned here, such as FaxDirectory, the logo texts and raw, stays zero, so
 * bytes no field names serialise as zero.
 */
#include "records/fax_config.h"

namespace records {

FaxConfig DefaultFaxConfig() {
  FaxConfig c;
  c.PrinterDriver.Assign("dotemufx");
  c.PrinterPort.Assign("p1");
  c.PrinterOption.Assign("0001");
  c.DisplayKind.Assign("Aibm");
  c.DisplayMode.Assign("640 200 1");
  c.MouseKind.Assign("m");
  c.PhonebookName.Assign("DEFAULT.PB");
  c.DoubleClickSpeed = 18;
  c.CasMultiplex = 0x00CB;
  c.Colours = {1, 15, 7, 4, 14};
  c.NewestLoggedHandle = 0xFFFF;
  c.SnowFlag = 0;
  c.CoverPage = 1;
  c.Resolution = 0;
  c.TextSize = 0;
  c.ResolutionChoice = 1;
  c.PrinterIndex = 0;
  c.DisplayIndex = 1;
  c.MouseIndex = 0;
  c.SenderName.Assign("Your name here");
  c.SendDirectory.Assign("C:\\FAX\\OUTBOX\\");
  c.SaveDirectory.Assign("C:\\FAX\\INBOX\\");
  c.FaxAlert = 0;
  c.PopupMode = 1;
  c.CapturePort = 2;
  c.HotKeyScan = 0x1F;
  c.HotKeyShift = 0x08;
  c.SwapMedia = 1;
  // Seconds: at HOTSEND's 18 ticks per second this is 108 ticks.
  c.CaptureTimeout = 6;
  c.KeepCopy = 0;
  c.Emulation = 0x99;
  c.NewestReceivedHandle = 0;
  c.ModelLetter = 0;
  return c;
}

}  // namespace records
