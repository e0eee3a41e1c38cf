/*
 * Runs the row coders over whole pages in memory. MemorySink and MemorySource stand at the two
 * ends of a coder as its block callbacks, and the page functions between them feed or collect one
 * row at a time through a row buffer or pointer. The PBM functions convert between files, where a
 * set bit is black, and page images, where it is white.
 */
#include "firmware/kernel/t4_page_image.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "firmware/kernel/pcx_rows.h"
#include "firmware/kernel/t4_codes.h"
#include "firmware/kernel/t4_decode.h"
#include "firmware/kernel/t4_encode.h"

namespace firmware {

PageImage BlankPage(uint16_t rowBytes, uint16_t rows, bool black) {
  PageImage page{rowBytes, rows, {}};
  page.pels.assign(size_t{rowBytes} * rows, black ? 0x00 : 0xFF);
  return page;
}

// The context is the sink itself, so it must stay in place while a coder holds these callbacks.
// Offering space changes nothing in `bytes`; only the count passed to done is appended. With a
// limit of 10 and 8 bytes written, the next offer is 2 bytes.
BlockCallbacks MemorySink::Callbacks() {
  auto get = [](void* context, uint16_t limit) -> BlockStretch {
    auto* sink = static_cast<MemorySink*>(context);
    if (sink->bytes.size() >= sink->limit) return {nullptr, BLOCK_END};
    size_t room = std::min<size_t>({limit, sink->stretch, sink->limit - sink->bytes.size()});
    sink->space.resize(room);
    return {sink->space.data(), static_cast<uint16_t>(room)};
  };
  auto done = [](void* context, uint16_t bytes) {
    auto* sink = static_cast<MemorySink*>(context);
    sink->bytes.insert(sink->bytes.end(), sink->space.begin(), sink->space.begin() + bytes);
  };
  return {get, done, this};
}

BlockCallbacks MemorySource::Callbacks() {
  auto get = [](void* context, uint16_t limit) -> BlockStretch {
    auto* source = static_cast<MemorySource*>(context);
    if (source->at >= source->size) return {nullptr, BLOCK_END};
    // 1000 bytes in stretches of 432 come out as 432, 432 and 136, and then BLOCK_END.
    size_t n = std::min<size_t>({limit, source->stretch, source->size - source->at});
    source->handedOut = n;
    return {const_cast<uint8_t*>(source->data + source->at), static_cast<uint16_t>(n)};
  };
  auto done = [](void* context, uint16_t bytes) {
    auto* source = static_cast<MemorySource*>(context);
    // The position moves only here, so a stretch that was not reported as used is offered again.
    // The cap keeps it from passing the end of the data.
    source->at += std::min<size_t>(bytes, source->handedOut);
  };
  return {get, done, this};
}

// The options must be ones T4EncoderInit accepts, such as a k above 0 for two-dimensional coding
// and an rtcCount of at most 64.
std::vector<uint8_t> EncodeT4Page(const PageImage& page, const T4PageOptions& o) {
  MemorySink sink;
  auto encoder = std::make_unique<T4Encoder>();
  std::vector<uint8_t> row(page.rowBytes);
  T4EncoderInit(*encoder, sink.Callbacks(), row.data(), page.rowBytes, o.twoD, o.eolOn, o.rtcCount,
                o.minLineBits, o.k, o.eolAlign);
  for (unsigned r = 0; r < page.rows; ++r) {
    // The encoder keeps the row pointer from its set-up, so each row is copied into that one
    // buffer before it is coded.
    std::copy_n(page.Row(r), page.rowBytes, row.begin());
    T4EncodeRow(*encoder);
  }
  T4FinishPage(*encoder);
  return sink.bytes;
}

DecodedPage DecodeT4Page(const std::vector<uint8_t>& stream, uint16_t rowBytes, bool twoD,
                         bool eolOn, uint16_t rtcCount, uint16_t stretch, unsigned maxLines) {
  MemorySource source{stream.data(), stream.size(), 0, stretch, 0};
  auto decoder = std::make_unique<T4Decoder>();
  DecodedPage out;
  out.page = BlankPage(rowBytes, 0, false);
  std::vector<uint8_t> row(rowBytes, 0xFF);
  T4DecoderInit(*decoder, source.Callbacks(), row.data(), rowBytes, twoD, eolOn, rtcCount);
  for (unsigned i = 0; i < maxLines; ++i) {
    uint16_t result = T4DecodeLine(*decoder);
    // Stored before the end check, so results is one longer than the row count when the page or
    // data ends, and as long when maxLines stops the loop.
    out.results.push_back(result);
    if (result == T4_PAGE_END || result == T4_NO_MORE_DATA) break;
    out.page.pels.insert(out.page.pels.end(), row.begin(), row.end());
    ++out.page.rows;
  }
  return out;
}

PcxRowsPage DecodePcxRows(const std::vector<uint8_t>& coded, uint16_t rowBytes) {
  MemorySource source{coded.data(), coded.size(), 0, CODER_STRETCH_BYTES, 0};
  PcxRowsPage out{BlankPage(rowBytes, 0, false), PCX_NO_MORE_ROWS};
  std::vector<uint8_t> row(rowBytes, 0xFF);
  PcxDecoder decoder;
  if (PcxDecoderInit(decoder, source.Callbacks(), row.data(), rowBytes) != PCX_RESULT_OK) {
    out.result = PCX_BAD_SETUP;
    return out;
  }
  for (;;) {
    out.result = PcxDecodeRow(decoder);
    // The end brings no row, so it is tested before the append. Any other result but a decoded row
    // is tested after it, which keeps the partial row.
    if (out.result == PCX_NO_MORE_ROWS) return out;
    out.page.pels.insert(out.page.pels.end(), row.begin(), row.end());
    ++out.page.rows;
    if (out.result != PCX_ROW_DECODED) return out;
  }
}

std::vector<uint8_t> EncodePcxRows(const PageImage& page) {
  MemorySink sink;
  auto encoder = std::make_unique<PcxEncoder>();
  PcxEncoderInit(*encoder, sink.Callbacks(), page.pels.data(), page.rowBytes);
  for (unsigned r = 0; r < page.rows; ++r) {
    // The row pointer is moved along the page, so nothing is copied.
    encoder->row = page.Row(r);
    PcxEncodeRow(*encoder);
  }
  return sink.bytes;
}

bool ReadPbm(const std::vector<uint8_t>& file, PageImage& page, std::string& error) {
  size_t at = 0;
  auto skipSpace = [&] {
    while (at < file.size()) {
      if (file[at] == '#') {
        while (at < file.size() && file[at] != '\n') ++at;
      } else if (std::strchr(" \t\r\n", file[at]) != nullptr) {
        ++at;
      } else {
        break;
      }
    }
  };
  auto number = [&](unsigned long& value) {
    skipSpace();
    size_t start = at;
    value = 0;
    // Stopping once the value reaches 100000 keeps it at 999999 or less, so it cannot overflow
    // however many digits follow.
    while (at < file.size() && file[at] >= '0' && file[at] <= '9' && value < 100000) {
      value = value * 10 + (file[at++] - '0');
    }
    return at > start;
  };
  unsigned long width = 0, height = 0;
  if (file.size() < 2 || file[0] != 'P' || file[1] != '4') {
    error = "not a raw PBM (P4) file";
    return false;
  }
  at = 2;
  if (!number(width) || !number(height) || at >= file.size()) {
    error = "bad PBM header";
    return false;
  }
  // Just one separator byte is skipped. Skipping all white space would swallow pels whose byte
  // happens to be a space or a newline.
  ++at;
  if (width == 0 || width % 8 != 0 || width > T4_MAX_WIDTH) {
    error = "PBM width " + std::to_string(width) + " is not a multiple of 8 up to " +
            std::to_string(T4_MAX_WIDTH);
    return false;
  }
  // A height of 0 passes and gives a page without rows. Bytes after the last row are ignored.
  if (height > 0xFFFF || file.size() - at < (width / 8) * height) {
    error = "PBM data shorter than its header says";
    return false;
  }
  page.rowBytes = static_cast<uint16_t>(width / 8);
  page.rows = static_cast<uint16_t>(height);
  page.pels.assign(file.begin() + at, file.begin() + at + page.rowBytes * height);
  for (uint8_t& byte : page.pels) byte = static_cast<uint8_t>(~byte);
  return true;
}

std::vector<uint8_t> PbmOf(const PageImage& page) {
  std::string header =
      "P4\n" + std::to_string(page.rowBytes * 8) + " " + std::to_string(page.rows) + "\n";
  std::vector<uint8_t> file(header.begin(), header.end());
  for (uint8_t byte : page.pels) file.push_back(static_cast<uint8_t>(~byte));
  return file;
}

}  // namespace firmware
