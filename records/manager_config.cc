/*
 * Builds the in-memory default ManagerConfig for SETUP to edit. DefaultLogo is left empty, which
 * matters because QSERVE prefixes the fax directory to any non-empty name; raw stays zero as well.
 */
#include "records/manager_config.h"

namespace records {

ManagerConfig DefaultManagerConfig() {
  ManagerConfig c;
  c.FaxDirectory.Assign("C:\\FAX\\");
  c.DefaultPhonebook.Assign("DEFAULT.PB");
  c.SenderName.Assign("Your name here");
  c.LocalFaxId.Assign("123-4567");
  c.TaskQueueDirectory.Assign("C:\\FAX\\QUEUE\\");
  c.ReceiveQueueDirectory.Assign("C:\\FAX\\QUEUE\\");
  c.LogQueueDirectory.Assign("C:\\FAX\\QUEUE\\");
  c.FontDirectory.Assign("C:\\FAX\\");
  c.LargeFontFile.Assign("SYS20X32.FNT");
  c.SmallFontFile.Assign("SYS12X24.FNT");
  c.SoftwareDirectory.Assign("C:\\FAX\\");
  c.FirmwareFile.Assign("DOWNLOAD.MDP");
  c.BoardIoBase = 0xFFFF;
  c.BoardSetting = 3;
  c.ManagerEms = 0;
  c.CasMultiplex = 0xCB;
  c.DialMode = 'T';
  c.DialDelay = 2;
  c.AnswerWait = 45;
  c.CommaPause = 2;
  c.DtmfDuration = 70;
  c.AutoAnswer = 1;
  c.SecondAnswerSetting = 4;
  c.DialRetries = 5;
  c.SpeakerVolume = 2;
  c.SpeakerAction = 1;
  // Base 32 plus level 0; the four levels run from 32 to 35.
  c.LineCompensation = 32;
  c.BitRates = 15;
  c.EngineSetting = 0;
  c.DriverDevice.Assign("PELICAN$");
  c.CompletionSound = 1;
  c.HistoryFile = 0;
  c.LogEntries = 100;
  c.CallProgress = 4;
  c.KeepNameRule = 0;
  c.SpeakerRing = 1;
  c.DistinctiveRing = 0;
  // Ring number first, then flags: the eight bytes at +707 become 01 07 01 03 01 00 01 00.
  c.RingPatterns = {{{1, 0x07}, {1, 0x03}, {1, 0x00}, {1, 0x00}}};
  c.AnswerModeCode = 0;
  c.AnswerMode = 3;
  c.RingPattern = 0;
  c.BoardModel = 0;
  return c;
}

}  // namespace records
