// FAX's viewing side: the text viewer screen ("Read a File"), History with its Print, Clear
// and Move, the hand-over of PCX and DCX images to the outside viewer (VFNAME.TMP and the
// restart exit 129 for a path or 134 for a received file "<handle>_<n>"), the Read and Print
// of the file browsers, the forward "View", and the printing of a file through the text,
// PostScript or graphics printing driver (with the Draft or Quality question).
// The received-fax screens reach it through the entry points below.
// Calls fax/session.h, fax/text_viewer.h, fax/image_print.h, fax/print_job.h,
// fax/task_submit.h (the file probe) and fax/ui.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "fax/cas_client.h"
#include "fax/image_print.h"
#include "fax/session.h"
#include "fax/text_viewer.h"

namespace fax {

constexpr int kMenuReadFile = 4, kMenuHistory = 31;
constexpr int16_t kErrHistoryEmpty = 293, kErrHistoryCopy = 271;

// The file the viewers are given: a path, or a received event's file.
struct ViewedFile {
  std::string path;               // empty for a received file
  uint8_t kind = static_cast<uint8_t>(kQueueReceived);
  uint16_t handle = 0xFFFF;
  int file_number = -1;           // -1 for a path
  bool received() const { return file_number >= 0; }
  // The name in messages and in VFNAME.TMP: the path, or the handle in decimal, "_", the
  // file number.
  std::string name() const;
};

struct ViewerScreens {
  explicit ViewerScreens(Session& session) : s(session) {}
  Session& s;
  ViewedFile file;
  TextViewer viewer;
  int handle = -1;      // the viewed file's DOS handle while a viewer shows it
  int top = 0;          // first line shown
  bool cover = false;   // the file is an event's cover text (its own Print and Save)
  // "Save" of a received text file shown in the viewer (the received-fax actions own it).
  std::function<int()> save_received;
  // "Save" of an event's cover text ("View Event Cover"), when the event screens own it.
  std::function<int()> save_cover;
};

struct SendScreens;

// Hooks the viewer screens into the menu table (menus 4, 24's History and 31).
void InstallViewerScreens(ViewerScreens& screens);
// The Read and Print of the file browsers (menus 3 and 8) and the forward "View" (menu 9).
void InstallBrowserViewing(Session& s, SendScreens& send);

// "Read" of a received file: the text viewer (its menu index) for a text, kMenuExit once the
// image went to the outside viewer, or `stay` after a failure (shown).
int ReadEventFile(Session& s, uint8_t kind, uint16_t handle, uint16_t file_number, int stay);
// The same for a path (the file browsers, the forward copy).
int ReadPath(Session& s, const std::string& path, int stay);
// Prints a received file: text or PostScript through the print job, an image through the
// graphics printing driver. `mode` (kPrintModeAsk, kPrintDraft, kPrintQuality) is asked once
// for an image and kept for the files after it. 0, 1 cancelled, -1 when the mode question was
// left with Esc, or an error code (shown, but for a missing file on the Received list).
int PrintEventFile(Session& s, uint8_t kind, uint16_t handle, uint16_t file_number, int& mode);
// The same for an open file (closed afterwards).
int PrintOpenFile(Session& s, int handle, const std::string& name, int& mode);
// An event's cover text, written to `path`, in the text viewer with the cover's Print and
// Save; the next menu.
int ViewCoverText(Session& s, const std::string& path);
// "History" of the Log: the History screen, or `stay` when there is none to show (shown).
int ViewHistory(Session& s, int stay);

}  // namespace fax
