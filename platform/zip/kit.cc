// The kit's five calls: the catalogue, the selection's sizes and one diskette's extraction.
#include <algorithm>
#include <cstring>

#include "platform/zip/private/archive.h"
#include "platform/zip/private/names.h"
#include "platform/zip/zip.h"

namespace platform::zip {

namespace {

// Reads a diskette set's catalogue, works out which files a selection block names, and copies
// those files from one diskette's archive into a target directory. The catalogue travels between
// calls as text in the caller's buffer, and each call that needs it parses it again, so no state
// is kept here between calls. ReadCatalogue therefore has to fill that buffer before
// FindInCatalogue, SumSizes or ExtractDiskette use it. During extraction one archive handle serves
// both FileReader, for headers, and PackedSource, for member data, so its file position is shared.
// Decoded bytes go through MemberSink into a temporary file, which takes the final name after its
// size and CRC match.
constexpr size_t kMarkerBytes = 64;
constexpr const char* kTempName = "KIT$$$.TMP";

// Turns DOS errors from creating, deleting or renaming in the target into kit codes; a missing
// file or path (2, 3) there means the target is bad. Other values pass through, including 0.
uint16_t FileCode(uint16_t dos) {
  switch (dos) {
    case 2:
    case 3: return kKitBadTarget;
    case 4: return kKitTooManyFiles;
    case 5: return kKitAccessDenied;
    default: return dos;
  }
}

// The catalogue text in a buffer: up to its NUL.
std::string_view CatalogueText(std::span<const uint8_t> buffer) {
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(buffer.data(), 0, buffer.size()));
  size_t n = end ? static_cast<size_t>(end - buffer.data()) : buffer.size();
  return {reinterpret_cast<const char*>(buffer.data()), n};
}

// Leaves in `text` a catalogue that has already parsed, so callers may rely on its form when this
// returns 0. On an error `text` may hold partial data.
uint16_t LoadCatalogue(Files& f, const std::string& source, std::string& text) {
  std::string path = source + kCatalogueName;
  int kind = f.Kind(path);
  if (kind < 0) return kKitNoCatalogue;
  if (kind == 1) return kKitCatalogueIsDir;
  uint16_t h;
  if (uint16_t e = f.Open(path, h)) return e == 2 || e == 3 ? kKitNoCatalogue : e;
  uint32_t size = 0;
  uint16_t e = f.Size(h, size);
  // The limit is checked before the resize, so an oversized file costs no memory. It also keeps
  // the size below 65535, so one Read with its 16-bit count can deliver the whole text.
  if (!e && size > kMaxCatalogueBytes) e = kKitBadCatalogue;
  if (!e) {
    text.resize(size);
    uint16_t done = 0;
    e = f.Read(h, {reinterpret_cast<uint8_t*>(text.data()), text.size()}, done);
    if (!e && done != size) e = kKitBadCatalogue;
  }
  // Reached on success and failure alike once Open has worked, so the handle is released before
  // any error is returned.
  f.Close(h);
  if (e) return e;
  // Parsed just for its verdict; the result is thrown away because callers want the text.
  Catalogue c;
  return ParseCatalogue(text, c);
}

// The names a selection takes, upper-cased.
std::vector<std::string> Selected(const Selection& sel, const Catalogue& c) {
  // The choice word is stored low byte first: bytes 3, 0 give 3. Values from 2 up all lead to the
  // group branch, where the name at +8 decides and the number itself is not used.
  uint16_t choice = static_cast<uint16_t>(sel[0] | (sel[1] << 8));
  std::vector<std::string> names;
  if (choice == 0) {
    for (const CatalogueFile& f : c.files) names.push_back(Upper(f.name));
  } else if (choice == 1) {
    std::string suffix(reinterpret_cast<const char*>(&sel[2]), strnlen(reinterpret_cast<const char*>(&sel[2]), 4));
    for (const std::string& n : ModemFiles(suffix)) names.push_back(Upper(n));
  } else {
    // A 20-character name fills its field with no NUL, so the length is bounded by the field
    // width. A name that matches no group gives an empty list, which selects nothing and is not
    // reported as an error.
    std::string group(reinterpret_cast<const char*>(&sel[8]), strnlen(reinterpret_cast<const char*>(&sel[8]), kGroupNameWidth));
    for (const CatalogueGroup& g : c.groups)
      if (g.name == group)
        for (const std::string& n : g.files) names.push_back(Upper(n));
  }
  return names;
}

// Upper-cases `name` alone, so the entries of `names` must be upper-cased already, as Selected
// leaves them.
bool Contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), Upper(name)) != names.end();
}

class FileReader : public RandomReader {
 public:
  FileReader(Files& f, uint16_t h, uint32_t size) : f_(f), h_(h), size_(size) {}
  uint32_t Size() const override { return size_; }
  bool ReadAt(uint32_t pos, uint8_t* out, size_t n) override {
    // Testing `pos` first keeps `size_ - pos` from wrapping below zero. With size 100, a read of
    // 20 at 90 fails because 20 exceeds the 10 bytes left.
    if (pos > size_ || n > size_ - pos) return false;
    size_t got = 0;
    if (f_.Seek(h_, pos)) return false;
    // Files reports its count in 16 bits, so large reads go in parts of at most 65535 bytes. Short
    // reads are continued; a count of 0 has to fail, or the loop would not end.
    while (got < n) {
      uint16_t done = 0;
      size_t part = std::min<size_t>(n - got, 0xFFFF);
      if (f_.Read(h_, {out + got, part}, done) || done == 0) return false;
      got += done;
    }
    return true;
  }

 private:
  Files& f_;
  uint16_t h_;
  uint32_t size_;
};

// A member's packed bytes through the read buffer.
class PackedSource : public ByteSource {
 public:
  PackedSource(Files& f, uint16_t h, uint32_t left, std::span<uint8_t> buf) : f_(f), h_(h), left_(left), buf_(buf) {}
  int Next() override {
    if (pos_ == fill_) {
      // `left_` stops reading at the end of this member's data, before whatever follows it in the
      // archive. After a failed read `error_` keeps the answer at -1 without trying the file
      // again.
      if (!left_ || error_) return -1;
      uint16_t done = 0;
      size_t want = std::min<size_t>(left_, buf_.size());
      if (f_.Read(h_, buf_.subspan(0, want), done) || done == 0) {
        error_ = true;
        return -1;
      }
      left_ -= done;
      fill_ = done;
      pos_ = 0;
    }
    return buf_[pos_++];
  }

 private:
  Files& f_;
  uint16_t h_;
  uint32_t left_;
  std::span<uint8_t> buf_;
  size_t pos_ = 0, fill_ = 0;
  bool error_ = false;
};

// Decoded bytes into the temporary file through the write buffer, bounded by the member's
// size, with the CRC and the progress on the way.
class MemberSink : public ByteSink {
 public:
  // Keeps a reference to `tick`, so the function object must outlive the sink.
  MemberSink(Files& f, uint16_t h, std::span<uint8_t> buf, uint32_t size, const std::function<bool(uint32_t)>& tick)
      : f_(f), h_(h), buf_(buf), size_(size), tick_(tick) {}
  bool Put(const uint8_t* data, size_t n) override {
    // Accepted bytes are either written or waiting in the buffer, and their sum stays within
    // `size_`, so the subtraction cannot wrap. With size 1000, 512 written and 400 waiting, 88
    // more fit and a Put of 100 is refused whole.
    if (n > size_ - written_ - fill_) {
      code_ = kKitBadCrc;  // more than the header says
      return false;
    }
    while (n) {
      size_t part = std::min(n, buf_.size() - fill_);
      std::memcpy(buf_.data() + fill_, data, part);
      crc_ = Crc32({data, part}, crc_);
      fill_ += part;
      data += part;
      n -= part;
      if (fill_ == buf_.size() && !Flush()) return false;
    }
    return true;
  }
  // Put calls this when the buffer fills; the caller must call it once more at the end for the
  // partly filled buffer. With nothing waiting it returns true without writing or calling `tick_`.
  bool Flush() {
    if (!fill_) return true;
    uint16_t done = 0;
    if (uint16_t e = f_.Write(h_, buf_.subspan(0, fill_), done)) {
      code_ = e == 5 ? kKitAccessDenied : e;
      return false;
    }
    // A DOS write to a full disk succeeds with a short count, so the count has to be compared as
    // well as the error code.
    if (done != fill_) {
      code_ = kKitDiskFull;
      return false;
    }
    written_ += static_cast<uint32_t>(fill_);
    fill_ = 0;
    if (!tick_(written_)) {
      code_ = kKitAborted;
      return false;
    }
    return true;
  }
  uint16_t code() const { return code_; }
  uint32_t written() const { return written_; }
  uint32_t crc() const { return crc_; }

 private:
  Files& f_;
  uint16_t h_;
  std::span<uint8_t> buf_;
  uint32_t size_;
  const std::function<bool(uint32_t)>& tick_;
  size_t fill_ = 0;
  uint32_t written_ = 0, crc_ = 0;
  uint16_t code_ = 0;
};

// The member into `dir` + `temp`, checked; 0 or a kit code. The temporary file is gone
// whenever the result is not 0.
uint16_t WriteMember(Files& f, uint16_t archive, uint32_t start, const Member& m, const std::string& temp,
                     std::span<uint8_t> in_buffer, std::span<uint8_t> out_buffer,
                     const std::function<bool(uint32_t)>& tick) {
  uint16_t out;
  if (uint16_t e = f.Create(temp, out)) return FileCode(e);
  // Reading the local header moved the shared handle, and PackedSource reads on from the current
  // position, so the archive must be placed at the data first.
  uint16_t code = f.Seek(archive, start);
  MemberSink sink(f, out, out_buffer, m.size, tick);
  if (!code) {
    PackedSource src(f, archive, m.packed, in_buffer);
    if (m.method == kMethodImploded) {
      code = Explode(src, m.flags, m.size, sink);
    } else {
      std::vector<uint8_t> chunk(std::min<size_t>(in_buffer.size(), 4096));
      for (uint32_t left = m.packed; left && !code;) {
        size_t n = 0;
        for (; n < chunk.size() && left; ++n, --left) {
          int b = src.Next();
          if (b < 0) break;
          chunk[n] = static_cast<uint8_t>(b);
        }
        // A source that ends early leaves `left` above 0; without this break the outer loop would
        // spin. The short output is then caught by the size check below.
        if (n == 0) break;
        if (!sink.Put(chunk.data(), n)) code = kKitAborted;
      }
    }
    // A refused Put comes back as kKitAborted whatever the cause, so the sink's own code takes
    // precedence. A stored member with 120 packed bytes and size 100 ends as kKitBadCrc this way.
    if (code == kKitAborted || sink.code()) code = sink.code() ? sink.code() : code;
    if (!code && !sink.Flush()) code = sink.code();
    // Has to follow the final Flush, because `written()` counts flushed bytes and not those still
    // in the buffer.
    if (!code && (sink.written() != m.size || sink.crc() != m.crc)) code = kKitBadCrc;
  }
  // The file is closed before it may be deleted, and a failed close counts as a failed member.
  uint16_t closed = f.Close(out);
  if (!code && closed) code = closed;
  if (code) f.Delete(temp);
  return code;
}

}  // namespace

std::vector<std::string> ModemFiles(std::string_view suffix) {
  std::string s(suffix);
  return {"DOWNLOAD." + s, "LIBRARY.FIL", "LOADER." + s, "PRINTERS.DAT", "TELVERIN.SYS", "SETUP.EXE", "TESTCOM.EXE"};
}

// Takes at most 3 suffix characters, so the 4-byte field keeps its NUL, while a group name may
// fill all 20 bytes. Bytes not copied, the reserved word included, stay zero.
Selection MakeSelection(uint16_t choice, std::string_view suffix, std::string_view group) {
  Selection s{};
  s[0] = static_cast<uint8_t>(choice);
  s[1] = static_cast<uint8_t>(choice >> 8);
  std::copy_n(suffix.begin(), std::min<size_t>(suffix.size(), 3), s.begin() + 2);
  std::copy_n(group.begin(), std::min(group.size(), kGroupNameWidth), s.begin() + 8);
  return s;
}

uint16_t OpenCatalogue(Files& f, const std::string& source, std::span<uint8_t>, uint16_t& groups, uint32_t& needed) {
  std::string text;
  if (uint16_t e = LoadCatalogue(f, source, text)) return e;
  Catalogue c;
  // The result can be ignored because LoadCatalogue has just accepted this same text.
  ParseCatalogue(text, c);
  groups = static_cast<uint16_t>(c.groups.size());
  // Counts the NUL that ReadCatalogue adds: a text of 1000 bytes needs a buffer of 1001.
  needed = static_cast<uint32_t>(text.size() + 1);
  return 0;
}

uint16_t ReadCatalogue(Files& f, const std::string& source, std::span<uint8_t> buffer) {
  std::string text;
  if (uint16_t e = LoadCatalogue(f, source, text)) return e;
  if (text.size() + 1 > buffer.size()) return 8;  // DOS: not enough memory
  std::memcpy(buffer.data(), text.data(), text.size());
  buffer[text.size()] = 0;
  return 0;
}

// A catalogue that does not parse gives 0, the same as a name that is absent; `result` is
// untouched in both cases.
int FindInCatalogue(std::string_view name, std::span<const uint8_t> catalogue, CatalogueFile& result) {
  Catalogue c;
  if (ParseCatalogue(CatalogueText(catalogue), c)) return 0;
  for (const CatalogueFile& f : c.files)
    if (Upper(f.name) == Upper(name)) {
      result = f;
      return 1;
    }
  return 0;
}

uint16_t SumSizes(const Selection& selection, std::span<const uint8_t> catalogue, uint32_t cluster_bytes,
                  uint32_t& result) {
  Catalogue c;
  if (ParseCatalogue(CatalogueText(catalogue), c)) return kKitBadCatalogue;
  std::vector<std::string> names = Selected(selection, c);
  uint64_t total = 0;
  uint32_t cluster = std::max<uint32_t>(cluster_bytes, 1);
  // Going through the catalogue's files counts an entry once even if the selection names it twice.
  // With clusters of 2048, 5000 bytes become 7047 / 2048 = 3 clusters, or 6144, and an empty file
  // adds 0. The sum is 64 bits wide and is capped at UINT32_MAX instead of wrapping.
  for (const CatalogueFile& f : c.files)
    if (Contains(names, f.name)) total += (static_cast<uint64_t>(f.size) + cluster - 1) / cluster * cluster;
  result = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
  return 0;
}

uint16_t ExtractDiskette(Files& f, int diskette, const std::string& source, const Selection& selection,
                         const std::string& target, uint16_t flags, std::span<const uint8_t> catalogue,
                         std::span<uint8_t> in_buffer, std::span<uint8_t> out_buffer,
                         const Progress& progress, bool& last) {
  last = false;
  Catalogue c;
  if (ParseCatalogue(CatalogueText(catalogue), c)) return kKitBadCatalogue;
  if (diskette < 1 || diskette > c.diskettes) return kKitWrongDiskette;
  if (in_buffer.size() < kCentralHeaderBytes || out_buffer.empty()) return 8;
  // Later paths are made by plain joining, target + "SETUP.EXE", so the trailing backslash is
  // required.
  if (target.empty() || target.back() != '\\' || f.Kind(target) != 1) return kKitBadTarget;
  // The marker says which diskette of which set this is.
  {
    // The check goes one way: the flag demands the SCANNER set, but without it any set is
    // accepted.
    if ((flags & kSelectScannerSet) && c.set != "SCANNER") return kKitWrongDiskette;
    uint16_t h;
    if (f.Open(source + MarkerName(diskette), h)) return kKitWrongDiskette;
    uint8_t text[kMarkerBytes];
    uint16_t done = 0;
    uint16_t e = f.Read(h, text, done);
    f.Close(h);
    std::string_view got(reinterpret_cast<const char*>(text), done);
    while (!got.empty() && (got.back() == '\n' || got.back() == '\r' || got.back() == 0x1A)) got.remove_suffix(1);
    // Trailing line ends and the DOS end-of-file byte 0x1A have been trimmed, so a marker saved by
    // a text editor still matches. A marker that is missing, unreadable or different gives the
    // same code.
    if (e || got != MarkerText(c.set, diskette)) return kKitWrongDiskette;
  }
  std::string archive_path = source + c.archives[static_cast<size_t>(diskette - 1)];
  if (f.Kind(archive_path) != 0) return kKitNoFiles;
  uint16_t h;
  if (uint16_t e = f.Open(archive_path, h)) return e == 2 || e == 3 ? kKitNoFiles : e;
  uint32_t size = 0;
  uint16_t code = f.Size(h, size);
  std::vector<Member> members;
  FileReader reader(f, h, size);
  // From here on errors go into `code` and not into a return, so that the Close after the loops is
  // reached.
  if (!code) code = ReadCentral(reader, in_buffer, members);
  // Every name and method is checked before anything is written.
  std::vector<std::string> names = Selected(selection, c);
  std::vector<std::pair<Member, std::string>> chosen;  // with the DOS name
  uint64_t total = 0;
  for (Member& m : members) {
    if (code) break;
    std::string dos = m.name;
    std::replace(dos.begin(), dos.end(), '/', '\\');
    size_t slash = dos.find('\\');
    bool ok = slash == std::string::npos ? IsPlainName(dos) : false;
    if (slash != std::string::npos)
      for (const std::string& folder : c.folders)
        if (Upper(dos.substr(0, slash)) == Upper(folder)) ok = IsPlainName(dos.substr(slash + 1));
    // A bad name fails the diskette even when the member is not selected, whereas the method is
    // checked for selected members alone. Names are a plain one or a catalogue folder followed by
    // a plain one. Flag bit 0 marks an encrypted ZIP member, which is refused.
    if (!ok) code = kKitBadTarget;
    else if (Contains(names, dos)) {
      if ((m.flags & 1) || (m.method != kMethodStored && m.method != kMethodImploded)) code = kKitBadMethod;
      total += m.size;
      chosen.emplace_back(m, Upper(dos));
    }
  }
  uint64_t before = 0;
  int shown = -1;
  std::function<bool(uint32_t)> tick;
  for (auto& [m, dos] : chosen) {
    if (code) break;
    size_t slash = dos.find('\\');
    std::string dir = target;
    if (slash != std::string::npos) {
      dir += dos.substr(0, slash);
      // An existing directory is used as it is. After MakeDir, Kind is asked again so that the
      // directory is known to be there.
      if (f.Kind(dir) != 1 && (f.MakeDir(dir) || f.Kind(dir) != 1)) {
        code = kKitCannotMakeDir;
        break;
      }
      dir += "\\";
    }
    // The temporary file is in the member's own directory, so the rename does not have to move it
    // to another one.
    std::string final_path = target + dos, temp = dir + kTempName;
    // `before` holds the sizes of finished members: 50000 before, 50000 written and a total of
    // 200000 give 50. Progress hears of a percentage when it changes, and `shown` starts at -1 so
    // that 0 is reported too. Any nonzero answer aborts.
    tick = [&](uint32_t written) {
      int percent = total ? static_cast<int>((before + written) * 100 / total) : 100;
      if (percent == shown) return true;
      shown = percent;
      return !progress || progress(percent) == 0;
    };
    uint32_t start = 0;
    code = DataStart(reader, m, start);
    if (!code) code = WriteMember(f, h, start, m, temp, in_buffer, out_buffer, tick);
    if (!code) {
      // The member is whole: only now does it replace the file of that name.
      int kind = f.Kind(final_path);
      if (kind == 1) code = kKitBadTarget;
      else if (kind == 0) {
        // The old file goes first because Rename may refuse a name that exists, as HostFiles does.
        if (uint16_t e = f.Delete(final_path)) code = FileCode(e);
      }
      if (!code) {
        if (uint16_t e = f.Rename(temp, final_path)) code = FileCode(e);
      }
      if (code) f.Delete(temp);
    }
    before += m.size;
    // An empty member has nothing to flush, so the sink never called `tick`; this call gives
    // progress its chance to report or abort.
    if (!code && m.size == 0 && !tick(0)) code = kKitAborted;
  }
  f.Close(h);
  if (code) return code;
  last = diskette >= c.diskettes;
  return 0;
}

}  // namespace platform::zip
