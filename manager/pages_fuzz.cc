// Fuzz target: the send imaging and the received-page writer on arbitrary input. The first
// byte picks the feed: "T" a text file (normal or compressed by the second byte), "P" a PCX
// page, "D" a DCX file page by page, "R" deliveries to RowSplitWrite (each piece's length in
// the byte before it). Every row that comes out must be 216 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "manager/page_imaging.h"
#include "manager/received_pages.h"

namespace {

using manager::kFaxRowBytes;

class Sink : public manager::PageFile {
 public:
  std::vector<uint8_t> data;
  int Append(std::span<const uint8_t> b) override {
    data.insert(data.end(), b.begin(), b.end());
    return 0;
  }
  int WriteAt(uint32_t at, std::span<const uint8_t> b) override {
    if (at + b.size() > data.size()) data.resize(at + b.size());
    for (size_t i = 0; i < b.size(); ++i) data[at + i] = b[i];
    return 0;
  }
  uint32_t End() override { return static_cast<uint32_t>(data.size()); }
  int Truncate(uint32_t size) override {
    data.resize(size);
    return 0;
  }
};

// Every row of a coded stream stands for exactly 216 bytes.
void CheckRows(std::span<const uint8_t> codes) {
  size_t bytes = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    uint8_t c = codes[i];
    if (c >= 0xC0) {
      if (++i >= codes.size()) std::abort();
      bytes += c & 0x3F;
    } else {
      ++bytes;
    }
    if (bytes > kFaxRowBytes) std::abort();
    if (bytes == kFaxRowBytes) bytes = 0;
  }
  if (bytes) std::abort();
}

void Drain(manager::PageImager& im, std::vector<uint8_t>& all) {
  im.out.Flush([&](std::span<const uint8_t> b) {
    all.insert(all.end(), b.begin(), b.end());
    return static_cast<int>(b.size());
  }, true, 1 << 20);
}

void Pages(manager::PageImager& im, manager::ByteSource& src, bool text, bool dcx) {
  std::vector<uint8_t> all;
  std::vector<uint32_t> table;
  if (dcx) {
    uint8_t t[4 * 64] = {};
    int n = src.Read(4, t);
    for (int i = 0; i + 4 <= n; i += 4) {
      uint32_t v = t[i] | t[i + 1] << 8 | t[i + 2] << 16 | static_cast<uint32_t>(t[i + 3]) << 24;
      if (!v) break;
      table.push_back(v);
    }
  }
  for (size_t page = 0; page < 64; ++page) {
    if (text) {
      im.StartTextPage(&src, manager::Font::kNormal, 66);
    } else {
      uint32_t at = dcx ? (page < table.size() ? table[page] : 0) : 0;
      if (dcx && !at) break;
      uint32_t end = dcx && page + 1 < table.size() ? table[page + 1] : 0;
      if (im.StartPcxPage(&src, at, end)) break;
    }
    manager::Produced p = manager::Produced::kMore;
    uint16_t e = 0;
    for (int guard = 0; guard < 1 << 16 && p == manager::Produced::kMore && !e; ++guard) {
      e = im.Produce(8192, p);
      Drain(im, all);
    }
    if (e || p == manager::Produced::kTextEnd || (!text && !dcx)) break;
  }
  CheckRows(all);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::span<const uint8_t> body(data + 2, size - 2);
  manager::MemorySource src(body);
  manager::PageImager im;
  switch (data[0]) {
    case 'T':
      im.StartTextPage(&src, data[1] & 1 ? manager::Font::kCompressed : manager::Font::kNormal, 66);
      Pages(im, src, true, false);
      break;
    case 'P': Pages(im, src, false, false); break;
    case 'D': Pages(im, src, false, true); break;
    case 'R': {
      Sink f;
      manager::ReceivedFax rx;
      rx.fine = data[1] & 1;
      rx.DcxStart(f);
      rx.PageStart(f);
      size_t start = rx.page_start + manager::kPcxHeaderBytes;
      for (size_t i = 0; i < body.size();) {
        size_t n = std::min<size_t>(body[i], body.size() - i - 1);
        rx.RowSplitWrite(f, body.subspan(i + 1, n));
        i += n + 1;
      }
      CheckRows(std::span<const uint8_t>(f.data).subspan(start));
      uint16_t warning;
      rx.PageEnd(f, warning);
      rx.TableWrite(f);
      break;
    }
    default: break;
  }
  return 0;
}
