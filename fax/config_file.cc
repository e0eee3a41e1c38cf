/*
 * Writes changed configuration fields to disk by one of two routes. PatchFaxConfig applies the
 * patches to the caller's record, then overwrites those byte ranges in the existing file if it is
 * long enough. Otherwise it writes the whole record to a temporary file and swaps that in by
 * delete and rename.
 */
#include "fax/config_file.h"

#include <algorithm>

#include "records/field.h"

namespace fax {

ConfigPatch TextPatch(size_t offset, size_t width, const std::string& text) {
  ConfigPatch p{offset, std::vector<uint8_t>(width, 0)};
  records::PutText(p.bytes, 0, width, text);
  return p;
}

int PatchFaxConfig(DosLibrary& dos, const std::string& path, std::span<const ConfigPatch> patches,
                   ConfigRecord& record) {
  size_t needed = 0;
  for (const ConfigPatch& p : patches) {
    // A patch reaching past the record is skipped here and again in the write loop, so record and
    // file take the same patches.
    if (p.offset + p.bytes.size() > record.size()) continue;
    std::copy(p.bytes.begin(), p.bytes.end(), record.begin() + static_cast<std::ptrdiff_t>(p.offset));
    needed = std::max(needed, p.offset + p.bytes.size());
  }
  auto fail = [&dos] {
    int e = dos.last_error ? dos.last_error : 29;  // write fault
    dos.last_error = 0;
    return e;
  };
  int h = dos.DosOpen(path, kOpenReadWrite);
  // Seeking to the end yields the file's length. A patch of 20 bytes at offset 100 needs a file of
  // at least 120.
  if (h >= 0 && dos.DosSeek(h, 0, 2) >= static_cast<int64_t>(needed)) {
    bool whole = true;
    for (const ConfigPatch& p : patches) {
      if (p.offset + p.bytes.size() > record.size()) continue;
      whole = whole && dos.DosSeek(h, static_cast<int32_t>(p.offset), 0) >= 0 &&
              dos.DosWrite(h, p.bytes) == static_cast<int>(p.bytes.size());
    }
    // DosClose stands first so that the handle is closed even when a write has failed.
    whole = dos.DosClose(h) == 0 && whole;
    if (!whole) return fail();
    dos.last_error = 0;
    return 0;
  }
  if (h >= 0) dos.DosClose(h);
  dos.last_error = 0;
  // Written beside the old file first: a full disk or a failed write leaves the old one.
  std::string dir = path.substr(0, path.find_last_of("\\:") + 1);
  std::string fresh = dir + "FAXCFG.$$$";
  h = dos.DosOpen(fresh, kOpenWrite | kOpenCreate | kOpenTruncate);
  if (h < 0) return fail();
  bool whole = dos.DosWrite(h, record) == static_cast<int>(record.size());
  whole = dos.DosClose(h) == 0 && whole;
  if (whole) {
    // DOS does not rename onto an existing name, so the old file must go first.
    dos.DosDelete(path);
    dos.last_error = 0;
    whole = dos.DosRename(fresh, path) == 0;
  }
  if (!whole) {
    // The code is fetched before the cleanup, whose own DOS call could replace last_error.
    int e = fail();
    dos.DosDelete(fresh);
    dos.last_error = 0;
    return e;
  }
  return 0;
}

}  // namespace fax
