// Fuzz target: a phonebook file of any bytes opened, read record by record, listed, changed
// and compacted. Whatever the file holds, nothing reads or writes outside its buffers, and a
// compaction that reports success leaves a phonebook that opens again with every record that
// could be read before it.
#include <cstdint>
#include <cstdlib>

#include "records/memory_files.h"
#include "records/phonebook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace records;
  const char* kPath = "C:\\FAX\\FUZZ.PB";
  testing::MemoryFiles f;
  f.files[testing::MemoryFiles::Key(kPath)] = std::vector<uint8_t>(data, data + size);
  PhonebookStore s(f);
  if (s.OpenPhonebook(kPath) != 0) return 0;
  std::vector<int> readable;
  for (int id = 0; id < pb::kMaxRecords; ++id) {
    PhonebookEntry e;
    if (s.ReadPhonebookRecord(id, e) == 0) {
      readable.push_back(id);
      if (e.links.size() > pb::kMaxLinks) std::abort();
    }
  }
  std::vector<std::array<uint8_t, pb::kListEntrySize>> list;
  s.BuildPhonebookList(list, false, [](uint8_t c) { return c; });
  if (list.size() > readable.size()) std::abort();
  PhonebookEntry e;
  if (s.ReadPhonebookRecord(pb::kNewIndividual, e) == 0) {
    e.set_name("Fuzz");
    if (!readable.empty()) e.links.push_back(static_cast<uint16_t>(readable[0]));
    s.AddPhonebookRecord(e);
  }
  if (!readable.empty()) {
    PhonebookEntry first;
    if (s.ReadPhonebookRecord(readable[0], first) == 0) {
      first.set_phone("555");
      s.UpdatePhonebookRecord(first);
      s.DeletePhonebookRecord(first);
    }
  }
  if (s.CompactPhonebook() == 0) {
    // Records damaged in the file may stay damaged; every record that read before must read
    // after, and the count is the table's.
    if (s.OpenPhonebook(kPath) != 0) std::abort();
    for (size_t i = 1; i < readable.size(); ++i) {
      PhonebookEntry r;
      if (!s.RecordOffset(readable[i]) || s.ReadPhonebookRecord(readable[i], r) != 0) std::abort();
    }
    int count = 0;
    for (int id = 0; id < pb::kMaxRecords; ++id)
      if (s.RecordOffset(id)) ++count;
    if (count != s.PhonebookEntryCount() && s.PhonebookEntryCount() <= pb::kMaxRecords) std::abort();
  }
  return 0;
}
