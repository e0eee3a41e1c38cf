// The services every FAX screen shares, over the screen library: the screen start-up with
// its size check and the mouse set-up, the attributes from FAX.CFG's colours, the version
// screen, the framed message box every error and notice uses, the "working" box, labelled
// value fields, printf-like message formatting and the help viewer that pages through the
// help files (F1, and the error help reached from a message box).
// Calls fax/ui/screen.h, fax/ui/input.h (keys) and the DOS layer's reader (help files).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fax/ui/ui.h"

namespace fax::ui {

// One argument of FormatMessage: a text (%s), a 16-bit number (%d, %x) or a far pointer (%p).
struct FormatArg {
  enum Kind { kText, kNumber, kPointer } kind;
  std::string text;
  int32_t number = 0;
  FarPtr pointer;
  FormatArg(const char* s) : kind(kText), text(s ? s : "") {}
  FormatArg(std::string s) : kind(kText), text(std::move(s)) {}
  FormatArg(int n) : kind(kNumber), number(n) {}
  FormatArg(FarPtr p) : kind(kPointer), pointer(p) {}
};

std::string FormatMessage(std::string_view format, std::span<const FormatArg> args);
inline std::string FormatString(std::string_view format, std::initializer_list<FormatArg> args) {
  return FormatMessage(format, std::span<const FormatArg>(args.begin(), args.size()));
}

// 0, or -1 when the screen is smaller than 80 columns or 25 rows.
int ScreenStartup(Ui& ui);
// Flag 1 draws the version screen and starts its 3-second deadline; flag 0 waits for it.
void ShowVersionScreen(Ui& ui, int flag);
void PutCentered(Ui& ui, std::string_view text, int row);

// The message box's text lines: at most 7 of at most 62 characters.
std::vector<std::string> WrapBoxText(std::string_view text);
void MessageBox(Ui& ui, std::string_view format, std::initializer_list<FormatArg> args);

void ShowWorkingBox(Ui& ui, std::string_view text, bool blink);
void HideWorkingBox(Ui& ui);
void DrawLabelledField(Ui& ui, int row, std::string_view label, std::string_view value,
                       int label_column, int value_column);
void DrawDividerTick(Ui& ui, int row, int column);
// Paints, in `attr`, each stretch of `text` (written at row, column) that leads up to an "=",
// counted from the start or from a double blank, and a last stretch after a double blank.
void PaintKeyStretches(Ui& ui, std::string_view text, int row, int column, uint8_t attr);

// --- help files
constexpr int kHelpEntries = 205;
constexpr int kHelpIndexBytes = kHelpEntries * 6;
constexpr int16_t kTopicContinued = -2;
constexpr int kHelpPageLines = 14, kHelpLineWidth = 52;
struct HelpEntry {
  int16_t topic = 0;
  uint32_t offset = 0;
};
std::vector<HelpEntry> ParseHelpIndex(std::span<const uint8_t, kHelpIndexBytes> bytes);
// The screen lines of a page read from `text` (which may run past the page): up to 14 lines
// of up to 52 characters, a longer line continuing on the next.
std::vector<std::string> HelpPageLines(std::span<const uint8_t> text);
// The first entry shown for a topic (kinds 1 and 2 always 0); 0 when none matches.
int HelpFirstEntry(const std::vector<HelpEntry>& index, int kind, int topic);
// Moves from entry `shown` (first page `first`) by a key: PgDn, End, PgUp, Home.
int HelpMove(const std::vector<HelpEntry>& index, int first, int shown, int key);
// Shows the help window until it is closed. Topics outside 0-204 do nothing.
void ShowHelp(Ui& ui, int kind, int topic);

}  // namespace fax::ui
