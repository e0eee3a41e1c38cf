// What the phonebook screens do with the store, apart from drawing: the checks of a typed
// individual or group name, the name of a new phonebook, saving an individual (with the
// all-capable flag of its groups) and a group's members (links on both sides), a new entry
// made from the send screens joining the destinations, and printing entries.
// Calls records/phonebook.h, fax/print_job.h and the selected-entry layout.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fax/dos_library.h"
#include "fax/pick_list.h"
#include "fax/print_job.h"
#include "fax/task_submit.h"
#include "records/phonebook.h"

namespace fax {

constexpr int16_t kErrPhoneNoDigit = 261, kErrNameBlank = 266, kErrOnlyInFaxDirectory = 281,
                  kErrDuplicateName = 289;
// A new group saved without a member is not made (the screen says so; no FAX text exists).
constexpr int16_t kErrNoMembers = -1;

// 0, 266 (empty name), 261 (no digit, "M" or "m" in the number) or 289 (another entry of the
// phonebook has the name; upper case compared).
using UpperFn = records::PhonebookStore::UpperFn;
int CheckIndividual(records::PhonebookStore& book, const records::PhonebookEntry& e,
                    const UpperFn& upper);
int CheckGroupName(records::PhonebookStore& book, const records::PhonebookEntry& g,
                   const UpperFn& upper);
// The file name of a phonebook typed for Make: "X" or "X.ANY" become "X.PB"; 281 for a name
// holding ":", "\" or "/", 285 for an invalid one.
int PhonebookFileName(std::string typed, std::string& out);
// "Make": the typed name checked and the phonebook created (and left open) in the fax
// directory; `name` is its file name. 0 or the code; a full disk leaves no file.
int MakePhonebook(records::PhonebookStore& book, const std::string& fax_directory,
                  const std::string& typed, std::string& name);
// Adds or updates an individual; when its hardware type went between fax machine and another
// type, the all-capable flag of each of its groups is worked out again.
int SaveIndividual(records::PhonebookStore& book, records::PhonebookEntry& e, uint8_t old_hardware);
// The group's members become `members` (ids), added and removed on both sides; a group holds
// at most 100 (280). A new group is added first and needs one member.
int SaveGroup(records::PhonebookStore& book, records::PhonebookEntry& g,
              const std::vector<uint16_t>& members);
// A new individual from the send screens joins the destinations, naming the phonebook it was
// saved in.
void AppendSavedDestination(SendState& s, const records::PhonebookEntry& e,
                            const std::string& phonebook);
// The lines of one entry as printed (labelled lines for an individual, the members of a group).
int PrintEntry(PrintJob& job, records::PhonebookStore& book, const records::PhonebookEntry& e,
               std::span<const std::string_view> long_names);
int PrintPhonebook(PrintJob& job, records::PhonebookStore& book, const std::string& name,
                   std::span<const ListEntry> list, std::span<const std::string_view> long_names);

}  // namespace fax
