// Send page imaging: turns text files, the cover page, the page header line and PCX/DCX pages
// into 1728-dot rows (216 bytes, a set bit white), each row run-length coded as in PCX, and
// collects the codes in 2048-byte blocks for the board's write-data command. Text lines are
// read and paginated by one reader that the submit check counts pages with too, so the page
// counts QSERVE logs and prints match the pages it sends. Work is resumable: a page is produced
// in bounded pieces and a board that takes nothing leaves the rest queued here.
// Calls the built-in fonts (manager/fonts.h) and nothing of the machine: the file data comes
// through a ByteSource and the blocks leave through a BlockSink.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace manager {

constexpr size_t kFaxRowBytes = 216;
constexpr size_t kBlockBytes = 2048;
constexpr size_t kBlockHandOver = 2046;  // a block is handed over once it holds this much
constexpr size_t kPcxHeaderBytes = 128;
constexpr uint32_t kDcxMagic = 987654321;
constexpr size_t kDcxTableEntries = 1024;
constexpr size_t kTextLineMax = 256;
extern const std::array<uint8_t, 8> kBlankRow;  // FFh x 6, DBh, FFh: 216 white bytes

// Random-access bytes of a file: the bytes read at `offset` (fewer at the end), or a negative
// DOS error.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual int Read(uint32_t offset, std::span<uint8_t> out) = 0;
  virtual uint32_t Size() = 0;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> data) : data_(data) {}
  int Read(uint32_t offset, std::span<uint8_t> out) override;
  uint32_t Size() override { return static_cast<uint32_t>(data_.size()); }

 private:
  std::span<const uint8_t> data_;
};

// ---- text lines and pagination

struct TextLine {
  std::array<uint8_t, kTextLineMax> bytes{};
  uint16_t length = 0;
  bool form_feed = false;    // the line ended with FF: the page ends too
  bool end = false;          // the text ended (end of file or Ctrl-Z) with this line
  bool has_content = false;  // a printable byte, or a line end (an empty line counts)
};
struct TextCursor {
  uint32_t offset = 0;
  bool ended = false;
};
// Reads one line of at most `width` characters: CR LF or LF ends it, FF ends it and the page,
// Ctrl-Z the text; the byte after ESC is text; a longer line continues on the next one. 0 or a
// negative DOS error.
int ReadTextLine(ByteSource& src, TextCursor& at, int width, TextLine& line);

// The page rule: `lines_per_page` lines a page (0: pages end only at form feeds); a page that
// ends is only counted once something follows it, and two form feeds make an empty page.
struct TextPagination {
  int lines_per_page = 0;
  uint16_t pages = 1;
  int line = 0;
  bool page_break = false;
  bool by_form_feed = false;
  // Takes a line; returns how many pages began with it (0 or 1).
  int Take(const TextLine& l);
};
// Lines a page of a file record: its inches byte (0 = 11, FFh = no limit) and eighths, at 6
// lines an inch (8 compressed).
int TextLinesPerPage(int8_t inches, uint8_t eighths, bool compressed);
// The page count of a whole text file; a negative DOS error when it cannot be read.
int CountTextPages(ByteSource& src, int lines_per_page, bool compressed);

// ---- run coding and blocks

// Codes the first `used` bytes of `line` and white for the rest of the 216 (PcxRunCoding).
void CodeLine(std::span<const uint8_t> line, size_t used, std::vector<uint8_t>& out);

// Takes bytes for the board: returns how many it took (0 = no room now) or negative on failure.
using BlockSink = std::function<int(std::span<const uint8_t>)>;

// The codes waiting for the board, in blocks that never split a run pair.
struct BlockQueue {
  std::deque<std::vector<uint8_t>> ready;
  std::vector<uint8_t> current;
  uint32_t bytes_sent = 0;
  void Append(const uint8_t* codes, size_t n);  // one code: 1 or 2 bytes
  void AppendCodes(std::span<const uint8_t> codes);
  size_t Pending() const;
  // Hands blocks to the board (the unfinished one too when `all`), at most `tries` commands.
  // 0 when all went, 1 when the board took nothing or the tries ran out (the rest is kept),
  // -1 when the sink failed.
  int Flush(const BlockSink& sink, bool all, int tries = 8);
  void Clear();
};

// ---- pages

enum class Font : uint8_t { kNormal = 0, kCompressed = 1 };
struct DateTimeText {
  std::string date, time;  // in the DOS country's formats
};

struct PcxHeader {
  uint16_t xmin = 0, ymin = 0, xmax = 0, ymax = 0, bytes_per_line = 0;
};
// The page check: manufacturer 0Ah, version 2 up, encoding 1, 1 bit, one plane, xmax below
// 1728 and not below xmin, ymax not below ymin, bytes per line from (width + 7) / 8 up and
// no row wider than 216 with its left offset. 0 or FD7Eh.
uint16_t PcxPageCheck(std::span<const uint8_t> header, PcxHeader* out = nullptr);

enum class Produced : uint8_t { kMore, kPageEnd, kTextEnd };

// The page producer of one event.
class PageImager {
 public:
  BlockQueue out;
  bool fine = true;          // fine resolution: every scan line is sent twice
  uint32_t page_lines = 0;   // scan lines of the page in fine units
  uint32_t bytes_source = 0; // source bytes of the running page consumed (PCX)

  // Text drawing.
  uint16_t DrawTextLine(std::span<const uint8_t> text, Font font);  // characters consumed
  void EmitBlankLines(uint32_t fine_lines);
  void PadPage(uint32_t fine_lines);  // blank lines up to that length

  // A text file's page: `at` and `pages` are kept across pages of the file.
  void StartTextPage(ByteSource* src, Font font, int lines_per_page);
  // A PCX page at `offset` of `src` (a DCX page ends at `end`, 0 = the file's end). 0 or FD7Eh.
  uint16_t StartPcxPage(ByteSource* src, uint32_t offset, uint32_t end);
  // Produces rows of the running page until about `budget` bytes are queued or it ends. 0 and
  // the outcome, or a code (FD00h - DOS error, FD7Eh).
  uint16_t Produce(size_t budget, Produced& outcome);
  // The text position, for the page starts of the resend list.
  TextCursor text_cursor;
  TextPagination pagination;

  // The cover page (normal font) and the header line of pages after the first.
  struct Cover {
    std::string to, from, cover_text;
    uint32_t total_pages = 0;
    DateTimeText when;
  };
  void CoverPage(const Cover& c);
  void HeaderLine(std::string_view to, std::string_view from, const DateTimeText& when,
                  uint32_t page, uint32_t total);

 private:
  enum class Kind : uint8_t { kNone, kText, kPcx } kind_ = Kind::kNone;
  ByteSource* src_ = nullptr;
  Font font_ = Font::kNormal;
  int width_ = 80;
  int lines_on_page_ = 0;
  // PCX state
  PcxHeader pcx_{};
  uint32_t pcx_at_ = 0, pcx_end_ = 0;
  uint32_t rows_left_ = 0;
  uint8_t run_count_ = 0, run_value_ = 0;
  std::array<uint8_t, 512> chunk_{};
  uint32_t chunk_at_ = 0, chunk_len_ = 0;
  int NextPcxByte(uint8_t& b);  // 1, 0 at the end, negative on a read error
  uint16_t PcxRow(std::array<uint8_t, kFaxRowBytes>& row);
  void EmitRow(std::span<const uint8_t> row, size_t used, int copies);
  void TextOfCover(std::string_view text);
};

}  // namespace manager
