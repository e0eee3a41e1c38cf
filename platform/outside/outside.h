// Stand-ins for the two outside programs FAX works with, registered like any program:
//  - FRIEZE.COM, a resident graphics printing driver on INT 10h AH = 4Bh. Loaded at the
//    prompt ("FRIEZE /PCL" or "FRIEZE /PS"), it answers FAX's image-printing calls, records
//    the band bitmaps it is handed, rebuilds each page and prints it on LPT1 through INT 17h
//    as PCL raster graphics at 100 dpi (two by two dots in one) or as a PostScript image.
//  - VIEWER.EXE, the image viewer FAX hands over to: it reads VFNAME.TMP, opens the file
//    ("<handle>_<n>" of a received fax through CAS 07h), counts its pages, shows each as a
//    scaled preview in text mode with the code page's block characters (PgUp and PgDn turn
//    the pages, Esc leaves) and starts FAX again with -R and its own directory argument;
//    while FAX hands over again (exit 129 or 134), it shows the next file.
// docs/platform/outside.md tells the calling conventions. Calls platform/dos and
// platform/machine only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/process.h"

namespace platform::outside {

dos::ProgramInfo FriezeProgram();
dos::ProgramInfo ViewerProgram();

// A page as the driver rebuilt it: rows of (width + 7) / 8 bytes, a set bit white as in a
// fax image.
struct FriezePage {
  int width = 0, height = 0;
  std::vector<uint8_t> bits;
};
struct FriezeRecord {
  bool postscript = false;
  std::vector<FriezePage> pages;  // printed, in order
  int bands = 0;                  // bitmaps transferred
  int stops = 0;                  // Esc answered as a stop
};
// The resident driver's record on this machine, or null when none is loaded.
const FriezeRecord* FindFrieze(const Machine& m);

// What the viewer was given, each time it ran on this machine.
struct ViewedImage {
  std::string name;      // as VFNAME.TMP held it
  bool received = false; // a "<handle>_<n>" name opened through CAS 07h
  int pages = 0;         // 0 when the file could not be opened or is no picture
  int pages_shown = 0;   // distinct pages the user turned to
  uint16_t fax_exit = 0; // the exit code of the FAX it started again
};
const std::vector<ViewedImage>& ViewerHistory(const Machine& m);

}  // namespace platform::outside
