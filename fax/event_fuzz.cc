// Fuzz target: a control file as the manager hands it over, read by the list and detail
// readers of every queue. Lines keep the screen width, counts and texts stay within FAX's
// buffers, and a far end's file names come out as safe DOS names.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fax/event_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> image(data, size);
  auto stamp = [](uint32_t) { return std::string("Mar 14, 1995 10:00am"); };
  auto none = [](int16_t) { return std::string(); };
  auto check = [](bool ok) {
    if (!ok) std::abort();
  };
  for (int queue : {fax::kQueuePending, fax::kQueueReceived, fax::kQueueLog}) {
    for (bool fax_only : {false, true}) {
      fax::ControlFile f;
      auto src = fax::ImageSource(image);
      if (fax::ReadControlFile(src, fax::ControlRead::kAll, fax::kMaxEventFiles, f) != 0) return 0;
      check(f.cover.size() < fax::kCoverTextBytes && f.file_count <= fax::kMaxEventFiles &&
            f.records.size() <= static_cast<size_t>(f.file_count));
      fax::ControlFile scan;
      fax::ReadControlFile(src, fax::ControlRead::kHeader, 0, scan);
      fax::ReadControlRecords(src, fax::ReceivedRecordLimit(scan, fax_only), scan);
      fax::EventListEntry e;
      fax::FillListEntry(queue == fax::kQueueReceived ? scan : f, queue, fax_only, e);
      check(fax::EventListLine(e, 80, stamp).size() == 80);
      for (const fax::FormRow& r : fax::EventForm(f, queue, stamp, none)) check(r.value.size() < 256);
      for (const fax::EventFileEntry& file : fax::EventFiles(f)) {
        check(file.name.size() <= 31 && file.path.size() <= 80 && file.status <= 5);
        check(fax::EventFileLine(file, true, false).size() == 38);
        std::string safe = fax::SafeDosName(file.name);
        check(!safe.empty() && safe.size() <= 12 && safe.find_first_of("\\/:*?") == std::string::npos);
      }
      std::vector<std::string> names;
      fax::CollectForwardNames(f, "C:\\FAX\\", names);
      for (const std::string& n : names) check(fax::IsForwardCopyName(n));
    }
  }
  for (const fax::GroupMember& g : fax::GroupMembers(image, 1000))
    check(fax::GroupMemberLine(g).size() == 80);
  return 0;
}
