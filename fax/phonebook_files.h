// The phonebook store's file calls made through FAX's DOS layer, so that every phonebook
// read and write is a DOS call of the program (with its critical-error handling).
// HOTSEND carries the same layer and so the same adapter. Calls fax/dos_library only.
#pragma once

#include "fax/dos_library.h"
#include "records/phonebook.h"

namespace fax {

class DosPhonebookFiles : public records::PhonebookFiles {
 public:
  explicit DosPhonebookFiles(DosLibrary& dos) : dos_(dos) {}
  int Open(std::string_view path, bool write) override {
    return Result(dos_.DosOpen(path, write ? kOpenReadWrite : kOpenRead));
  }
  int Create(std::string_view path) override {
    return Result(dos_.DosOpen(path, kOpenReadWrite | kOpenCreate | kOpenTruncate));
  }
  int Read(int handle, std::span<uint8_t> out) override {
    dos_.last_error = 0;
    return Result(dos_.DosRead(handle, out));
  }
  int Write(int handle, std::span<const uint8_t> in) override {
    dos_.last_error = 0;
    return Result(dos_.DosWrite(handle, in));
  }
  int64_t Seek(int handle, int32_t offset, uint8_t origin) override {
    int64_t r = dos_.DosSeek(handle, offset, origin);
    last_error = dos_.last_error;
    return r;
  }
  int Close(int handle) override { return Result(dos_.DosClose(handle)); }
  int Delete(std::string_view path) override { return Result(dos_.DosDelete(path)); }
  int Rename(std::string_view from, std::string_view to) override {
    return Result(dos_.DosRename(from, to));
  }
  bool Exists(std::string_view path) override { return dos_.FileExists(path) == 1; }

 private:
  int Result(int r) {
    last_error = dos_.last_error;
    return r;
  }
  DosLibrary& dos_;
};

}  // namespace fax
