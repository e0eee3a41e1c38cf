#include "overlays/laser/temp_files.h"

#include <map>
#include <string>

namespace lzr {

namespace {

// One line per event: the letter, the full DOS path, CR LF.
constexpr char kTemporary = 'T', kKept = 'K';
constexpr uint16_t kChunk = 512;
// A list longer than this was not written by a job (at most 1,000 macros and their fonts).
constexpr size_t kMaxListBytes = 1 << 20;

void Append(Host& host, char what, std::string_view path) {
  if (host.temp_list.empty()) return;
  std::string line = what + host.FullPath(path) + "\r\n";
  uint16_t h = 0;
  if (host.Open(host.temp_list, 2, h) != 0 && host.Create(host.temp_list, h) != 0) return;
  uint32_t end = 0;
  FarPtr buf = host.MemAlloc(uint16_t(line.size()));
  if (!buf.IsNull() && host.Seek(h, 0, SeekFrom::kEnd, end) == 0) {
    host.mem().Write(buf, std::span<const uint8_t>(
                              reinterpret_cast<const uint8_t*>(line.data()), line.size()));
    uint16_t done = 0;
    host.Write(h, buf, uint16_t(line.size()), done);
  }
  host.MemFree(buf);
  host.Close(h);
}

}  // namespace

void NoteTemporary(Host& host, std::string_view path) { Append(host, kTemporary, path); }
void NoteKept(Host& host, std::string_view path) { Append(host, kKept, path); }

void ClearTemporaryFiles(Host& host) {
  if (host.temp_list.empty()) return;
  uint16_t h = 0;
  if (host.Open(host.temp_list, 0, h) != 0) return;
  std::string text;
  FarPtr buf = host.MemAlloc(kChunk);
  for (uint16_t done = 0; !buf.IsNull() && text.size() < kMaxListBytes;) {
    if (host.Read(h, buf, kChunk, done) != 0 || done == 0) break;
    std::string part(done, '\0');
    host.mem().Read(buf, std::span<uint8_t>(reinterpret_cast<uint8_t*>(part.data()), done));
    text += part;
  }
  host.MemFree(buf);
  host.Close(h);
  // The last word on a file counts: a macro made permanent after its definition stays.
  std::map<std::string, char> last;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    if (end > at + 1 && (text[at] == kTemporary || text[at] == kKept))
      last[text.substr(at + 1, end - at - 1)] = text[at];
    at = end + 1;
  }
  for (const auto& [path, what] : last)
    if (what == kTemporary) host.Delete(path);
  host.Delete(host.temp_list);
}

}  // namespace lzr
