#include "fax/phonebook_screen.h"

#include "fax/ui/errors.h"

namespace fax {

namespace {

constexpr std::string_view kLongNames[3] = {"Fax machine", "File transfer", "Modem"};
constexpr int kFirstRow = 5;

void Draw(ui::Ui& ui, PhonebookScreen& p) {
  ui::ScreenLib& s = ui.scr;
  s.ScrSetColor(ui.colours.normal);
  for (int row = 3; row < ui.rows - 2; ++row) s.ScrFillChars(' ', ui.columns, row, 0);
  s.ScrSetColor(ui.colours.title);
  s.ScrPutString(" Phonebook: " + p.phonebook + " ", 3, 1);
  s.ScrSetColor(ui.colours.normal);
  s.ScrPutString("Name", 4, 2);
  s.ScrPutString("Fax phone #", 4, 35);
  s.ScrPutString("Hardware type", 4, 59);
  s.ScrPutString("Type", 4, 74);
  s.ScrSetColor(ui.colours.list);
  for (size_t i = 0; i < p.entries.size() && kFirstRow + static_cast<int>(i) < ui.rows - 2; ++i)
    s.ScrPutString(records::FormatPhonebookRow(p.entries[i], p.phones[i], true, ui.columns - 1, kLongNames),
                   kFirstRow + static_cast<int>(i), 0);
}

}  // namespace

void InstallPhonebookScreen(ui::Menus& menus, DosLibrary& dos, PhonebookScreen& p) {
  for (ui::MenuRecord& m : menus.table) {
    if (m.title != "Phonebook Entry Menu") continue;
    m.on_enter = [&menus, &dos, &p] {
      DosPhonebookFiles files(dos);
      records::PhonebookStore book(files);
      std::string path = p.fax_directory + p.phonebook;
      p.entries.clear();
      p.phones.clear();
      int r = book.OpenPhonebook(path);
      if (r == 0) r = book.BuildPhonebookList(p.entries, false, [&dos](uint8_t c) { return dos.UpperChar(c); });
      for (const ListEntry& e : p.entries) {
        records::PhonebookEntry rec;
        p.phones.push_back(book.ReadPhonebookRecord(records::GetU16(e, records::pb::kListId), rec) == 0
                               ? rec.phone()
                               : std::string());
      }
      book.ClosePhonebook();
      Draw(menus.ui, p);
      if (r) ui::ReportError(menus.ui, static_cast<int16_t>(r), path.c_str());
    };
  }
}

}  // namespace fax
