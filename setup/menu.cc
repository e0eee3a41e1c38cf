/*
 * Runs a tree of menus, choice lists and forms, one descriptor per call. Run opens and draws the
 * current descriptor, handles keys until the user moves on, and changes current to the child or
 * parent to run next; it becomes null when the root is left. A value under the highlight is edited
 * in field_, a working copy which LeaveField checks and stores before the highlight may move.
 * last_key_ tells the next call how the previous one ended, and FixChoiceIndexes repairs stored
 * choices outside that loop.
 */
#include "setup/menu.h"

#include <algorithm>

namespace setup {

namespace {

constexpr int kLastRow = 21;
constexpr uint8_t kCheckMark = 0xFB;

// A choice list has labels but no child descriptors; choosing in it sets its own highlight.
bool IsList(const Descriptor& d) { return d.kind == ItemKind::kMenu && d.items.empty(); }

}  // namespace

bool MenuEngine::Editable(const Descriptor& item) const {
  // Depends on the order of ItemKind: a kind placed between these two becomes an editable field.
  return item.kind >= ItemKind::kTargetDrive && item.kind <= ItemKind::kForm;
}

// Layout reserves this many columns and Draw fills them, so it must allow for the widest choice,
// not the one shown at the moment.
int MenuEngine::ValueWidth(const Descriptor& item) const {
  if (item.kind == ItemKind::kMenu && item.choice_item) {
    size_t w = 0;
    for (const std::string& c : item.labels) w = std::max(w, c.size());
    return static_cast<int>(w);
  }
  if (Editable(item)) return item.width;
  if (item.kind == ItemKind::kHotKeyAction && item.formatter) return 24;
  return 0;
}

std::string MenuEngine::ValueText(const Descriptor& item) const {
  if (item.kind == ItemKind::kMenu && item.choice_item) {
    size_t i = static_cast<size_t>(item.highlight);
    // An index past the labels, or a negative one turned into a huge size_t, yields an empty text
    // instead of a bad access.
    return i < item.labels.size() ? item.labels[i] : std::string();
  }
  if ((item.kind == ItemKind::kByte || item.kind == ItemKind::kWord) && item.number)
    return Dec(*item.number);
  if (Editable(item) && item.text) return *item.text;
  if (item.kind == ItemKind::kHotKeyAction && item.formatter) return item.formatter();
  return {};
}

void MenuEngine::Layout(Descriptor& d) {
  int n = static_cast<int>(d.labels.size());
  // Centres short menus: 10 labels give top 6 and bottom 17, with ten rows inside. Beyond 18
  // labels the window stays at rows 2 to 21 and the list scrolls.
  int top = n <= 18 ? (18 - n) / 2 + 2 : 2;
  int bottom = std::min(top + n + 1, kLastRow);
  size_t label = 0;
  int value = 0;
  for (size_t i = 0; i < d.labels.size(); ++i) {
    label = std::max(label, d.labels[i].size());
    if (i < d.items.size()) value = std::max(value, ValueWidth(*d.items[i]));
  }
  // Two columns separate label and value and two more pad the sides. Labels of 20 and values of 8
  // give 32, so the window runs from column 23 to 56. A long title widens it, up to 76 inside.
  int inner = static_cast<int>(label) + (value ? value + 2 : 0) + 2;
  inner = std::max(inner, static_cast<int>(d.title.size()) + 2);
  inner = std::min(inner, 76);
  int left = (80 - inner - 2) / 2;
  d.window = Window{top, left, bottom, left + inner + 1, ui_.attr().list, ui_.attr().list};
}

void MenuEngine::Draw(Descriptor& d) {
  const Window& w = d.window;
  int visible = w.bottom - w.top - 1;
  size_t label = 0;
  for (const std::string& l : d.labels) label = std::max(label, l.size());
  for (int row = 0; row < visible; ++row) {
    int i = d.first + row;
    int r = w.top + 1 + row;
    ui_.Fill(r, w.left + 1, r, w.right - 1, ' ', w.text_attr);
    if (i >= static_cast<int>(d.labels.size())) continue;
    std::string text = d.labels[static_cast<size_t>(i)];
    const Descriptor* item = static_cast<size_t>(i) < d.items.size() ? d.items[static_cast<size_t>(i)] : nullptr;
    if (item && item->accepted) {
      // The mark replaces the first space of the label, so nothing shifts. A label without a space
      // shows no mark.
      size_t blank = text.find(' ');
      if (blank != std::string::npos) text[blank] = static_cast<char>(kCheckMark);
    }
    uint8_t attr = i == d.highlight ? ui_.attr().highlight : w.text_attr;
    ui_.PutText(r, w.left + 2, text, attr, static_cast<int>(label));
    if (item) {
      int width = ValueWidth(*item);
      // The offset must match the column Run computes for the edit field, or the field would open
      // beside its value.
      if (width) ui_.PutText(r, w.left + 4 + static_cast<int>(label), ValueText(*item), w.text_attr, width);
    }
  }
}

void MenuEngine::BottomLine(const Descriptor& d) {
  std::string line = "Help = F1  ";
  line += d.parent ? "Previous = Esc  " : "Exit = Esc  ";
  const Descriptor* item = static_cast<size_t>(d.highlight) < d.items.size()
                               ? d.items[static_cast<size_t>(d.highlight)] : nullptr;
  // Tested first because a list is of kind kMenu too and would otherwise be described by the
  // highlighted item.
  if (IsList(d)) line += "Select = \x18\x19  Done = Enter";
  else if (item && item->kind == ItemKind::kMenu && item->choice_item) line += "Display List = Enter";
  else if (item && (item->kind == ItemKind::kAction || item->kind == ItemKind::kHotKeyAction))
    line += "Action = Enter";
  else if (item && Editable(*item)) line += "Edit = \x1B\x1A Home End Del Ins ";
  else line += "Select = Enter";
  if (d.accept) line += "  Accept = F10";
  ui_.BottomLine(line);
}

void MenuEngine::OpenField(const Descriptor& item) {
  // A nul-ended item gives up one column to the terminator: width 13 edits 12 characters. The line
  // is padded to that length, and FieldKey keeps it constant.
  int width = item.width - (item.nul_ended ? 1 : 0);
  field_.line = ValueText(item).substr(0, static_cast<size_t>(std::max(width, 0)));
  field_.line.resize(static_cast<size_t>(std::max(width, 0)), ' ');
  field_.cursor = 0;
  field_.edited = false;
  field_.changed = false;
  in_field_ = true;
}

void MenuEngine::FieldKey(const Descriptor& item, uint16_t key) {
  Field& f = field_;
  int width = static_cast<int>(f.line.size());
  switch (key) {
    case kKeyLeft: if (f.cursor > 0) --f.cursor; f.edited = true; return;
    // The cursor may stand one past the last column; typing is ignored there, but Backspace still
    // works.
    case kKeyRight: if (f.cursor < width) ++f.cursor; f.edited = true; return;
    case kKeyHome: f.cursor = 0; f.edited = true; return;
    case kKeyEnd: {
      size_t e = f.line.find_last_not_of(' ');
      // Goes just behind the last non-blank: 6 for "C:\FAX" followed by spaces.
      f.cursor = e == std::string::npos ? 0 : std::min(static_cast<int>(e) + 1, width);
      f.edited = true;
      return;
    }
    case kKeyIns: ui_.ToggleInsert(); f.edited = true; return;
    case kKeyDel:
      if (f.cursor < width) {
        f.line.erase(static_cast<size_t>(f.cursor), 1);
        f.line.push_back(' ');
        f.changed = true;
      }
      f.edited = true;
      return;
    case kKeyBackspace:
      if (f.cursor > 0) {
        f.line.erase(static_cast<size_t>(--f.cursor), 1);
        f.line.push_back(' ');
        f.changed = true;
      }
      f.edited = true;
      return;
    default: break;
  }
  // The filter decides which characters are accepted and may return a different one. Without a
  // filter nothing can be typed.
  int ch = KeyChar(key) && item.filter ? item.filter(KeyChar(key)) : -1;
  if (ch < 0 || f.cursor >= width) return;
  // Typing at once replaces the old value. A cursor or editing key beforehand sets edited, and the
  // old text is then kept.
  if (!f.edited) f.line.assign(static_cast<size_t>(width), ' ');  // the first key clears
  f.edited = true;
  f.changed = true;
  if (ui_.insert_mode()) {
    f.line.insert(f.line.begin() + f.cursor, static_cast<char>(ch));
    // Cuts off what insertion pushed out: X typed at cursor 1 of "ABCD" gives "AXBC".
    f.line.resize(static_cast<size_t>(width));
  } else {
    f.line[static_cast<size_t>(f.cursor)] = static_cast<char>(ch);
  }
  ++f.cursor;
}

// Returns false to hold the user in the field with the typed text intact; in_field_ then stays
// true, so Run doesn't reload it. An untouched value passes without checks, even one that would
// fail them.
bool MenuEngine::LeaveField(Descriptor& item) {
  if (!field_.changed) {
    in_field_ = false;
    return true;
  }
  std::string text = Trim(field_.line);
  if (item.kind == ItemKind::kByte || item.kind == ItemKind::kWord) {
    // A blank field counts as 0 and is refused if the minimum is higher.
    uint32_t v = text.empty() ? 0 : ParseDec(text);
    if (v < static_cast<uint32_t>(item.minimum) || v > static_cast<uint32_t>(item.maximum)) {
      ui_.Message("ERROR: INCORRECT VALUE.\r\n\nThe minimum value for this option is \xFF\x05 and "
                  "the maximum value is \xFF\x05.  Please enter a new value.",
                  {item.minimum, item.maximum});
      return false;
    }
    uint16_t old = item.number ? *item.number : 0;
    // Stored before the callback runs, so the callback can see the new value through the item. If
    // it returns 0 the old number is put back.
    if (item.number) *item.number = static_cast<uint16_t>(item.kind == ItemKind::kByte ? v & 0xFF : v);
    if (item.select && item.select(0, item) == 0) {
      if (item.number) *item.number = old;
      return false;
    }
    in_field_ = false;
    return true;
  }
  std::string value = text;
  // Items that aren't nul-ended are stored at full width, padded with spaces; the others are
  // stored trimmed.
  if (!item.nul_ended) value.resize(static_cast<size_t>(item.width), ' ');
  char drive = text.empty() ? ' ' : static_cast<char>(text[0] & ~0x20);
  std::string message;
  if (item.kind == ItemKind::kPath) {
    PathProblem p = CheckPathRules(text, true, text.size() > 1 && drive_exists_ && drive_exists_(drive));
    message = PathProblemMessage(p, text);
  } else if (item.kind == ItemKind::kTargetDrive || item.kind == ItemKind::kSourceDrive ||
             item.kind == ItemKind::kForm) {
    if (text.empty())
      message = "WARNING: DRIVE LETTER MUST BE SPECIFIED.\r\n\n'" + text +
                "' doesn't contain a drive letter, like C.";
    else if (item.kind == ItemKind::kTargetDrive && (drive == 'A' || drive == 'B'))
      message = PathProblemMessage(PathProblem::kTargetDrive, text);
    else if (!drive_exists_ || !drive_exists_(drive))
      message = PathProblemMessage(PathProblem::kNoDrive, text);
    else if (item.kind != ItemKind::kTargetDrive && drive != 'A' && drive != 'B')
      message = "ERROR: INVALID SOURCE DRIVE.\r\n\nDrive '" + text.substr(0, 1) +
                "' is not a floppy drive.  Specify a floppy drive for the drive to copy from.";
  }
  if (!message.empty()) {
    ui_.Message(message);
    return false;
  }
  std::string old = item.text ? *item.text : std::string();
  if (item.text) *item.text = value;
  // A form's select is left out here because Run calls it when Enter is pressed in the form
  // itself.
  if (item.select && item.kind != ItemKind::kForm && item.select(0, item) == 0) {
    if (item.text) *item.text = old;
    return false;
  }
  in_field_ = false;
  return true;
}

void MenuEngine::Help(const Descriptor& item) {
  Window w{4, 10, 17, 70, ui_.attr().box, ui_.attr().box};
  if (!ui_.OpenWindow(w, " Help ")) return;
  std::string text = item.help;
  if ((item.kind == ItemKind::kByte || item.kind == ItemKind::kWord) && item.number)
    text += "\r\n\nCurrent value: " + Dec(*item.number) + ", default value: " +
            Dec(item.default_value) + ", range: " + Dec(static_cast<uint32_t>(item.minimum)) +
            " - " + Dec(static_cast<uint32_t>(item.maximum)) + ".";
  ui_.FormatText(w, text);
  ui_.ReadKey();
  ui_.CloseWindow(w);
}

void MenuEngine::Close(Descriptor& d) {
  // The open flag keeps a window from being closed twice, and makes the next Run lay the menu out
  // again.
  if (d.open) ui_.CloseWindow(d.window);
  d.open = false;
}

int MenuEngine::Run(Descriptor*& current) {
  Descriptor& d = *current;
  int n = static_cast<int>(d.labels.size());
  in_field_ = false;
  if (!d.open) {
    Layout(d);
    if (!ui_.OpenWindow(d.window, d.title)) {
      ui_.AllocationMessage("Video Memory Save");
      // A window that can't be opened is treated like Esc: control goes back to the parent, whose
      // highlight stays put.
      current = d.parent;
      last_key_ = kKeyEsc;
      return 0;
    }
    d.open = true;
  } else if (last_key_ != kKeyEsc && n > 0) {
    // Wraps round, so the last of five items is followed by the first. After Esc in the child the
    // highlight doesn't move.
    d.highlight = (d.highlight + 1) % n;  // after a value was chosen the next item is offered
  }
  int visible = std::max(d.window.bottom - d.window.top - 1, 1);
  auto keep_visible = [&] {
    if (d.highlight < d.first) d.first = d.highlight;
    // Scrolls just far enough: with 18 visible rows, highlight 20 sets first to 3.
    if (d.highlight >= d.first + visible) d.first = d.highlight - visible + 1;
  };
  keep_visible();
  for (;;) {
    Draw(d);
    BottomLine(d);
    Descriptor* item = static_cast<size_t>(d.highlight) < d.items.size()
                           ? d.items[static_cast<size_t>(d.highlight)] : nullptr;
    int row = d.window.top + 1 + d.highlight - d.first;
    int col = 0;
    if (item && Editable(*item)) {
      size_t label = 0;
      for (const std::string& l : d.labels) label = std::max(label, l.size());
      col = d.window.left + 4 + static_cast<int>(label);
      // Loaded once on arrival at the item. Later passes redraw field_, which holds what has been
      // typed.
      if (!in_field_) OpenField(*item);
      ui_.PutText(row, col, field_.line, ui_.attr().field, static_cast<int>(field_.line.size()));
      // A cursor one past the end is shown on the last column, inside the window.
      ui_.SetCursor(row, col + std::min(field_.cursor, std::max(static_cast<int>(field_.line.size()) - 1, 0)));
      ui_.CursorShape(ui_.insert_mode());
    } else {
      ui_.HideCursor();
    }
    uint16_t key = ui_.ReadKey();
    // Run before a key that moves or closes, so an invalid value keeps the user where they are.
    auto leave = [&] { return !in_field_ || !item || LeaveField(*item); };
    switch (key) {
      case kKeyUp:
      case kKeyDown:
        if (!leave() || n == 0) continue;
        // Adding n before the modulo keeps Up from going negative: from 0 of 5 it reaches 4.
        d.highlight = key == kKeyUp ? (d.highlight + n - 1) % n : (d.highlight + 1) % n;
        keep_visible();
        continue;
      case kKeyPgUp:
      case kKeyPgDn: {
        if (!leave() || n == 0) continue;
        // The first press goes to the edge of the visible page, the next one a page further. With
        // 40 items and 18 rows, PgDn from 5 goes to 17, then to 35 with first at 18.
        int edge = key == kKeyPgUp ? d.first : std::min(d.first + visible, n) - 1;
        if (d.highlight != edge) {
          d.highlight = edge;
        } else if (key == kKeyPgUp) {
          d.highlight = std::max(d.highlight - visible, 0);
          d.first = d.highlight;
        } else {
          d.highlight = std::min(d.highlight + visible, n - 1);
          d.first = std::max(d.highlight - visible + 1, 0);
        }
        keep_visible();
        continue;
      }
      case kKeyF1:
        Help(item ? *item : d);
        continue;
      case kKeyF10: {
        if (!leave()) continue;
        if (!d.accept) continue;
        // A result other than kMenuAccepted leaves the menu open.
        if (d.accept(d.highlight, d) != kMenuAccepted) continue;
        // Back to the last position confirmed with Enter, which is also the value returned.
        d.highlight = d.saved_highlight;
        d.first = d.saved_first;
        d.accepted = true;
        Close(d);
        current = d.parent;
        if (d.kind == ItemKind::kForm && current) {  // a form closes its parent's window too
          Close(*current);
          current = current->parent;
        }
        last_key_ = kKeyF10;
        return d.highlight;
      }
      case kKeyEnter: {
        if (!leave()) continue;
        if (d.kind != ItemKind::kMenu && d.kind != ItemKind::kForm) continue;
        uint16_t r = d.select ? d.select(d.highlight, d) : kMenuAccepted;
        if (r == kMenuAccepted || r == kMenuStay) {
          // Confirmed by Enter, so a later Esc or F10 returns to this position.
          d.saved_highlight = d.highlight;
          d.saved_first = d.first;
        }
        if (r == kMenuStay) continue;
        if (r == kMenuAccepted) {
          last_key_ = kKeyEnter;
          if (!d.items.empty()) {
            // The parent's window stays open under the child, so the next Run on it takes the
            // branch that advances the highlight. This needs items and labels to run in parallel.
            current = d.items[static_cast<size_t>(d.highlight)];
            return d.highlight;
          }
          Close(d);  // a choice list: the choice stays at its highlight
          current = d.parent;
          return d.highlight;
        }
        // Other results of select cancel the menu as Esc does. The field was already left above,
        // so the Esc case tests the key before calling leave again.
        [[fallthrough]];
      }
      case kKeyEsc:
        // Esc checks a changed field as well, so a bad value has to be corrected before the menu
        // can be left.
        if (key == kKeyEsc && !leave()) continue;
        d.highlight = d.saved_highlight;
        d.first = d.saved_first;
        Close(d);
        current = d.parent;
        last_key_ = kKeyEsc;
        return 0;
      default:
        if (in_field_ && item) FieldKey(*item, key);
        continue;
    }
  }
}

// Walks the tree and resets a choice that lies past its list, for instance 7 in a list of three,
// to 0. Choice items are not descended into; other items with children are.
void FixChoiceIndexes(Ui& ui, Descriptor& root) {
  for (size_t i = 0; i < root.items.size(); ++i) {
    Descriptor& item = *root.items[i];
    if (item.kind == ItemKind::kMenu && item.choice_item) {
      if (item.highlight >= static_cast<int>(item.labels.size())) {
        std::string label = i < root.labels.size() ? Trim(root.labels[i]) : std::string();
        ui.Message("ERROR: BAD INDEX.\r\n\nInvalid selection index for \xFF\x01.  Reverting to a "
                   "minimum index.",
                   {label});
        item.highlight = item.saved_highlight = 0;
        // Lets the owning menu's accept step take over the corrected choice, as F10 would.
        if (root.accept) root.accept(root.highlight, root);
      }
    } else if (!item.items.empty()) {
      FixChoiceIndexes(ui, item);
    }
  }
}

}  // namespace setup
