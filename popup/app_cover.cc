// The cover page editor: 36 lines of 78 characters with word wrap, line split and join, a
// text file read in and the page saved to a file.
#include <algorithm>

#include "popup/app_session.h"

namespace popup {

namespace {

// The window shows 10 of the 36 lines, so its first line can be at most 26.
constexpr int kLines = 36, kWidth = 78, kWindow = 10, kTopMax = kLines - kWindow;
// These keys have negative codes, which keeps them apart from the characters 32 to 255 that the
// editor inserts.
constexpr int kCtrlHome = -0x77, kCtrlEnd = -0x75;

// A line of blanks alone counts as having no indent.
int LeadingBlanks(const std::string& s) {
  size_t n = s.find_first_not_of(' ');
  return n == std::string::npos ? 0 : static_cast<int>(n);
}

// With nothing but blanks, find_last_not_of gives npos and npos + 1 wraps to 0, so the whole
// string is erased.
void CutTrailing(std::string& s) { s.erase(s.find_last_not_of(' ') + 1); }

}  // namespace

// The result has 36 entries whatever the text, and the editor indexes it on that basis. Lines
// after the 36th and characters after column 78 are dropped.
std::vector<std::string> SplitCoverText(std::string_view text) {
  std::vector<std::string> lines(kLines);
  size_t p = 0;
  // p may equal the text's size: empty text, or text ending in LF, gives one more empty line and
  // then stops.
  for (int i = 0; i < kLines && p <= text.size(); ++i) {
    size_t e = text.find('\n', p);
    std::string line(text.substr(p, e == std::string_view::npos ? std::string_view::npos : e - p));
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    lines[i] = line.substr(0, kWidth);
    if (e == std::string_view::npos) break;
    p = e + 1;
  }
  return lines;
}

// Empty lines at the end vanish with the trailing CR and LF, while those in between stay: "A", "",
// "B" and 33 empty lines give A, two CR LF pairs and B. A last line of blanks stops the trimming.
std::string JoinCoverText(const std::vector<std::string>& lines) {
  std::string t;
  for (const std::string& l : lines) t += l + "\r\n";
  while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.pop_back();
  return t;
}

namespace app {

namespace {

bool AnyText(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find_first_not_of(' ') != std::string::npos;
  });
}

}  // namespace

// Returns 1 with the accepted name in st.last_file, or 0 on Esc or an empty name. Every refusal
// goes round the loop, which draws the box again, and both ways out restore the screen beneath.
int Session::AskFileName(bool saving) {
  int h = 4, w = 78, top = (rows - h) / 2, left = 1;
  auto saved = SaveRect(top, left, h, w);
  int result = 0;
  for (;;) {
    scr.ScrSetColor(at.normal);
    scr.ScrDrawBox(top, left, h, w, fax::kStyleDouble, ' ');
    Put(top + 1, left + 2, " Enter file name: ", at.normal);
    std::string name = Str(st.last_file);
    int cursor = static_cast<int>(name.size());
    int k = EditField(name, 74, 79, top + 2, left + 2, 0, 0, ' ', cursor);
    if (k == key::kEsc || name.empty()) break;
    // The upper-cased part serves the check alone; the name is kept as typed, with its path.
    std::string part(fax::FileNamePart(name));
    dos.UpperFileName(part);
    if (!IsValidPopupFileName(part)) {
      ErrorBox({"Invalid file name."});
      continue;
    }
    // Storing the name before the overwrite question means that after a "no" the field comes up
    // with the same name, ready to be changed.
    SetText(st.last_file, name);
    if (saving && FileExists(name) == 1 &&
        AskYesNo({name, "This file already exists."}, "Do you want to overwrite it? ", true) != 1)
      continue;
    result = 1;
    break;
  }
  RestoreRect(top, left, h, w, saved);
  return result;
}

// The file is read into out, and the caller's lines are replaced only once reading has succeeded.
// Returns 1 if they were replaced and 0 if the user gave up or a DOS error was shown.
int Session::InsertTextFile(std::vector<std::string>& lines) {
  if (!AskFileName(false)) return 0;
  std::string name = Str(st.last_file);
  int slot = dos.BufOpen(name, fax::kOpenRead);
  if (slot < 0) {
    ShowDosError(dos.last_error, name);
    return 0;
  }
  std::vector<std::string> out;
  bool more = false, failed = false;
  std::string line;
  bool end = false;
  while (!end) {
    line.clear();
    // Tells a last line without LF, which is kept, from the end of the file right after an LF,
    // which adds no line.
    bool any = false;
    for (;;) {
      int c = dos.BufGetc(slot);
      if (c < 0) {
        end = true;
        failed = dos.last_error != 0 && dos.last_error != 13;
        break;
      }
      any = true;
      if (c == '\n') break;
      if (c == '\r') continue;
      // Characters past 512 are read and thrown away until the LF, which bounds the memory one
      // line can take.
      if (line.size() >= 512) continue;
      // Tabs go to the next multiple of 8, so a tab after two characters adds six blanks. As 512
      // is itself a multiple of 8, a tab cannot push the line past the limit.
      if (c == '\t') line.append(8 - line.size() % 8, ' ');
      else line += static_cast<char>(c);
    }
    if (end && !any) break;
    // A long line is laid over as many editor lines as it needs, cut without wrapping.
    size_t p = 0;
    // The test comes at the end so that an empty line still takes one editor line. A line of 200
    // characters takes three, of 78, 78 and 44.
    do {
      if (static_cast<int>(out.size()) == kLines) {
        more = true;
        break;
      }
      out.push_back(line.substr(p, kWidth));
      p += kWidth;
    } while (p < line.size());
    if (more) break;
  }
  dos.BufClose(slot);
  if (failed) {
    SetText(st.cover_text, "");
    ShowDosError(dos.last_error, name);
    return 0;
  }
  // Pads a short file to 36 lines, the count the editor relies on.
  out.resize(kLines);
  lines = out;
  if (more)
    Message({"There was more text in the disk file than ",
             "could fit on the cover page.  Some text from ",
             "the end of the file was not included in the ", "cover page."});
  return 1;
}

void Session::SaveTextToFile(const std::vector<std::string>& lines) {
  if (!AnyText(lines)) {
    Message({"There is no cover page text to save."});
    return;
  }
  if (!AskFileName(true)) return;
  std::string name = Str(st.last_file);
  int h = dos.DosOpen(name, fax::kOpenWrite | fax::kOpenCreate | fax::kOpenTruncate);
  if (h < 0) {
    ShowDosError(dos.last_error, name);
    return;
  }
  // Blank lines at the end are not written. AnyText has already shown that some line has text, so
  // the search stops at a real line.
  int last = kLines - 1;
  while (last >= 0 && lines[last].find_first_not_of(' ') == std::string::npos) --last;
  for (int i = 0; i <= last; ++i) {
    std::string l = lines[i] + "\r\n";
    std::span<const uint8_t> b(reinterpret_cast<const uint8_t*>(l.data()), l.size());
    // DOS reports a full disk as a short count without an error, so the count is compared too, and
    // such a write is shown as code 8. The loop then stops, but the file is still closed.
    if (dos.DosWrite(h, b) != static_cast<int>(l.size())) {
      ShowDosError(dos.last_error ? dos.last_error : 8, name);
      break;
    }
  }
  dos.DosClose(h);
}

// Edits a copy of the stored text and returns the key that ended it, F10 or Esc. The screen
// beneath and the help context are put back on both ways out.
int Session::CoverEditor() {
  int saved_help = help_context;
  help_context = 4;
  auto saved = SaveRect(4, 0, 17, 80);
  scr.ScrSetColor(at.normal);
  scr.ScrDrawBox(4, 0, 17, 80, fax::kStyleDouble, ' ');
  CenterText("Cover page text editor", 5, at.highlight);
  for (int r : {6, 17}) {
    Put(r, 0, "\xC7", at.normal);
    Fill(r, 1, 78, 0xC4, at.normal);
    Put(r, 79, "\xB6", at.normal);
  }
  DrawKeyLabel({key::kF1, "Help="}, 18, 2);
  DrawKeyLabel({key::kF7, "Insert text file="}, 18, 30);
  DrawKeyLabel({key::kEsc, "Cancel="}, 19, 2);
  DrawKeyLabel({key::kF8, "Save text to file="}, 19, 30);
  DrawKeyLabel({key::kF10, "Done="}, 19, 70);
  std::vector<std::string> lines = SplitCoverText(Str(st.cover_text));
  int top = 0, line = 0, col = 0;
  bool insert = true;
  int result = key::kEsc;
  auto last_full = [&] { return lines[kLines - 1].find_first_not_of(' ') != std::string::npos; };
  // A new line below `at` holding `text`, indented like line `at`; line 36 drops out.
  auto insert_line = [&](int at, std::string text) {
    // The parameter hides the session's colours of the same name. The indent is read before the
    // insertion, and it is returned so that the caller can place the cursor there.
    int indent = LeadingBlanks(lines[at]);
    lines.insert(lines.begin() + at + 1, std::string(static_cast<size_t>(indent), ' ') + text);
    lines.resize(kLines);
    return indent;
  };
  for (;;) {
    line = std::clamp(line, 0, kLines - 1);
    if (line < top) top = line;
    if (line >= top + kWindow) top = line - kWindow + 1;
    top = std::clamp(top, 0, kTopMax);
    col = std::clamp(col, 0, static_cast<int>(lines[line].size()));
    for (int r = 0; r < kWindow; ++r) {
      Fill(7 + r, 1, kWidth, ' ', at.field);
      Put(7 + r, 1, lines[top + r], at.field);
    }
    scr.VidSetCursorPos(7 + line - top, 1 + col);
    if (insert) scr.VidCursorNormal();
    else scr.VidCursorInsert();
    int k = ReadKey();
    // This refers into lines, and insert_line may move the vector's storage, so cur must not be
    // used after that call.
    std::string& cur = lines[line];
    if (k >= 32 && k < 256) {
      char ch = static_cast<char>(k);
      // Overtyping replaces a character and so cannot wrap. At the end of the line it falls
      // through to the insertion below.
      if (!insert && col < static_cast<int>(cur.size())) {
        cur[col++] = ch;
        continue;
      }
      if (static_cast<int>(cur.size()) < kWidth) {
        cur.insert(cur.begin() + col, ch);
        ++col;
        continue;
      }
      if (last_full() || line == kLines - 1) {
        Beep();
        continue;
      }
      // Word wrap: the last word goes to a new line below.
      cur.insert(cur.begin() + col, ch);
      ++col;
      // The line now has 79 characters. With the last blank at 70, the line keeps 70 characters
      // and the 8 after the blank are carried down. Without a usable blank, the cut is at column
      // 78.
      size_t blank = cur.find_last_of(' ');
      if (blank == std::string::npos || blank == 0) blank = kWidth;
      std::string carried = cur.substr(blank == static_cast<size_t>(kWidth) ? kWidth : blank + 1);
      cur.erase(blank);
      CutTrailing(cur);
      int indent = insert_line(line, carried);
      // The cursor follows the carried word only if it stood past the cut. In that example a
      // cursor at 79 lands 8 columns after the new line's indent.
      if (col > static_cast<int>(blank)) {
        col = indent + col - static_cast<int>(blank == static_cast<size_t>(kWidth) ? kWidth : blank + 1);
        ++line;
      }
      continue;
    }
    if (k == key::kEnter) {
      if (last_full() || line == kLines - 1) {
        Beep();
        continue;
      }
      // The text after the cursor loses its leading blanks and takes the indent of the line above.
      // Enter at column 6 of "  Dear Sir" leaves "  Dear" and a new line "  Sir" with the cursor
      // at column 2.
      std::string rest = cur.substr(static_cast<size_t>(col));
      cur.erase(static_cast<size_t>(col));
      CutTrailing(cur);
      size_t b = rest.find_first_not_of(' ');
      rest = b == std::string::npos ? "" : rest.substr(b);
      col = insert_line(line, rest);
      ++line;
    } else if (k == key::kDelete) {
      if (col < static_cast<int>(cur.size())) {
        cur.erase(static_cast<size_t>(col), 1);
      } else if (line < kLines - 1) {
        // At the end of a line, Delete pulls up the next one without its indent, with one blank
        // between the two if neither is empty.
        std::string next = lines[line + 1];
        size_t b = next.find_first_not_of(' ');
        next = b == std::string::npos ? "" : next.substr(b);
        std::string joined = cur + (cur.empty() || next.empty() ? "" : " ") + next;
        CutTrailing(joined);
        // When all of it fits, the next line is removed and the page padded back to 36 lines;
        // otherwise the text is divided again between the same two lines.
        if (static_cast<int>(joined.size()) < kWidth) {
          cur = joined;
          lines.erase(lines.begin() + line + 1);
          lines.resize(kLines);
        } else {
          // Position 78 is searched as well, so words that fill the 78 columns exactly before a
          // blank stay on this line.
          size_t cut = joined.find_last_of(' ', kWidth);
          if (cut == std::string::npos) cut = kWidth;
          cur = joined.substr(0, cut);
          CutTrailing(cur);
          std::string remainder = joined.substr(std::min(joined.size(), cut + 1));
          lines[line + 1] = remainder;
        }
      }
    } else if (k == key::kBackspace) {
      // Backspace works within the line; at column 0 it beeps and does not join lines.
      if (col > 0) cur.erase(static_cast<size_t>(--col), 1);
      else Beep();
    } else if (k == key::kInsert) {
      insert = !insert;
    } else if (k == key::kLeft) {
      col = std::max(0, col - 1);
    } else if (k == key::kRight) {
      col = std::min(static_cast<int>(cur.size()), col + 1);
    } else if (k == key::kHome) {
      col = 0;
    } else if (k == key::kEnd) {
      col = static_cast<int>(cur.size());
    } else if (k == key::kDown) {
      if (line < kLines - 1) ++line;
    } else if (k == key::kUp) {
      if (line > 0) --line;
    } else if (k == key::kPgDn) {
      // Paging moves window and cursor by 9 of the 10 visible lines, so one line stays in view as
      // a link.
      top = std::min(kTopMax, top + 9);
      line = std::min(kLines - 1, line + 9);
    } else if (k == key::kPgUp) {
      top = std::max(0, top - 9);
      line = std::max(0, line - 9);
    } else if (k == kCtrlHome) {
      line = top = 0;
    } else if (k == kCtrlEnd) {
      line = kLines - 1;
      top = kTopMax;
    } else if (k == key::kF7) {
      if (AnyText(lines) &&
          AskYesNo({"You've already entered some cover page text.  When you",
                    "read cover page text from a disk file into the editor, all",
                    "the cover page text that you've already entered will be", "overwritten."},
                   "Are you sure you want to overwrite the existing text? ", true) != 1)
        continue;
      // The cursor returns to the top only when the text was replaced; after a cancelled name it
      // stays where it was.
      if (InsertTextFile(lines)) line = top = col = 0;
    } else if (k == key::kF8) {
      SaveTextToFile(lines);
    } else if (k == key::kF10) {
      // The edited page is stored here and not on Esc, which leaves result at its starting value.
      SetText(st.cover_text, JoinCoverText(lines));
      result = key::kF10;
      break;
    } else if (k == key::kEsc) {
      // A page without text is left at once, as there is nothing to lose; otherwise an answer
      // other than yes goes back to editing.
      if (!AnyText(lines) ||
          AskYesNo({"If you've made any text changes, they will be",
                    "lost when you leave the cover page text editor."},
                   "Do you really want to exit? ", true) == 1)
        break;
    } else {
      Beep();
    }
  }
  RestoreRect(4, 0, 17, 80, saved);
  help_context = saved_help;
  return result;
}

}  // namespace app

}  // namespace popup
