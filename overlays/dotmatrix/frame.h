// The frame shared by the DOTEMU (FX-85) and ASCII (text) overlays: options, the three files
// of a job, the input fed to the interpreter in blocks with a progress call before each and
// a give-back area in front, the page writer (rows of 1728 dots to PCX or DCX), the PCX merge
// command, console diagnostics and the error exit that composes the message.
// All file, console and progress traffic goes through a FramePort (DOS in the overlays,
// memory in tests), so this module calls nothing else.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dotmatrix {

// --- page geometry
constexpr int kRowBytes = 216;          // FAX_ROW_BYTES
constexpr int kRowDots = kRowBytes * 8;  // 1728
constexpr int kLeftEdge = 56;           // left margin of both overlays, in dots
constexpr int kMaxPages = 99;

// --- the output records
constexpr uint32_t kDcxMagic = 0x3ADE68B1;
constexpr int kDcxSlots = 100;
constexpr int kDcxHeaderBytes = 4 + 4 * kDcxSlots;  // 404
static_assert(kDcxHeaderBytes == 404);
constexpr int kPcxHeaderBytes = 128;
constexpr uint16_t kPcxYmax = 10;
constexpr int kOutputBufferBytes = 4096;
constexpr int kMaxCodedRow = 2 * kRowBytes;  // 432

// --- ConversionStatus values of these overlays
constexpr uint16_t kStatusOpenInput = 0x0900;
constexpr uint16_t kStatusCreateOutput = 0x0A00;
constexpr uint16_t kStatusOpenMerge = 0x0B00;
constexpr uint16_t kStatusCloseInput = 0x1100;
constexpr uint16_t kStatusCloseOutput = 0x1200;
constexpr uint16_t kStatusCloseMerge = 0x1300;
constexpr uint16_t kStatusReadInput = 0x1900;
constexpr uint16_t kStatusReadMerge = 0x1B00;
constexpr uint16_t kStatusWriteOutput = 0x2200;
constexpr uint16_t kStatusSeekInput = 0x2900;
constexpr uint16_t kStatusSeekOutput = 0x2A00;
constexpr uint16_t kStatusStopped = 0x8008;
constexpr uint16_t kStatusTooManyPages = 0x8009;
constexpr uint16_t kStatusBadPcxHeader = 0x830A;
constexpr uint16_t kStatusBadPcxType = 0x830B;
constexpr uint16_t kStatusBadPcxWidth = 0x830C;
constexpr uint16_t kStatusPcxData = 0x830D;
constexpr uint16_t kStatusPcxEnd = 0x830E;
constexpr uint16_t kStatusDiskFull = 0xA20F;
constexpr uint16_t kStatusWrongFormat = 0x8014;
constexpr uint16_t kStatusNoOutput = 0x8015;
constexpr uint16_t kStatusInternal = 0x8010;  // "Unknown error."

// What the frame needs of DOS. Each call answers 0 or a DOS error code.
class FramePort {
 public:
  virtual ~FramePort() = default;
  virtual uint16_t Open(std::string_view path, uint8_t mode, uint16_t& handle) = 0;
  virtual uint16_t Create(std::string_view path, uint16_t& handle) = 0;
  virtual uint16_t Close(uint16_t handle) = 0;
  virtual uint16_t Read(uint16_t handle, std::span<uint8_t> out, uint16_t& got) = 0;
  virtual uint16_t Write(uint16_t handle, std::span<const uint8_t> data, uint16_t& written) = 0;
  // mode 0 from the start, 1 from the current position, 2 from the end.
  virtual uint16_t Seek(uint16_t handle, uint8_t mode, int32_t offset, uint32_t& position) = 0;
  virtual uint16_t Delete(std::string_view path) = 0;
  // The extended error of the last failed call (DOS 59h).
  virtual uint8_t ExtendedError() = 0;
  // Console text (DOS 09h).
  virtual void Print(std::string_view text) = 0;
  // The ProgressCallback; true when the host asks to stop.
  virtual bool Progress(uint16_t word) = 0;
  // The resident file-name lookup service: the translated name, or nothing when absent.
  virtual std::optional<std::string> TranslatePath(std::string_view path) = 0;
};

enum class Emulation : uint8_t { kDotemu, kAscii };

struct OverlayOptions {
  uint8_t pcx_output = 0, diagnostics = 0, skip_format_check = 0, silent = 0, compressed = 0;
};
// Counts every option whose second character is P, D, O, S (and C in ASCII).
OverlayOptions ScanOptions(const std::vector<std::string>& options, Emulation e);

// Names are cut at this many characters (at the NUL of the caller's string before that).
constexpr size_t kNameChars = 81;

struct JobResult {
  uint16_t status = 0;
  std::string message;  // empty on success
};

class OverlayFrame;

// PcxRunCoding of one 216-byte row into `out` (room for kMaxCodedRow); answers the length.
size_t PcxRunCode(const uint8_t* row, uint8_t* out);

// The page writer: rows to PcxRunCoding into the OutputBuffer, PCX page headers, the DCX
// header and the page heights patched at the end.
class PageWriter {
 public:
  explicit PageWriter(OverlayFrame& frame) : f_(frame) {}
  void JobInit(bool pcx_output);
  void StartPage();
  void EncodeRow(const uint8_t* row);
  void Flush();
  void EndJob();
  uint16_t pages() const { return pages_; }
  uint32_t job_rows() const { return job_rows_; }
  uint32_t page_rows() const { return page_rows_; }

 private:
  void Append(std::span<const uint8_t> bytes);
  void WriteOut(std::span<const uint8_t> bytes);
  void SeekOutput(uint32_t position);

  OverlayFrame& f_;
  bool pcx_ = false;
  std::array<uint8_t, kOutputBufferBytes + kMaxCodedRow> buffer_{};
  size_t fill_ = 0;
  std::array<uint32_t, kDcxSlots + 1> offsets_{};  // slot n = page n
  std::array<uint16_t, kDcxSlots + 1> heights_{};
  uint16_t pages_ = 0;
  uint32_t page_rows_ = 0, job_rows_ = 0;
};

// One PCX merge at a time.
class PcxMerge {
 public:
  explicit PcxMerge(OverlayFrame& frame) : f_(frame) {}
  bool active() const { return handle_ != 0; }
  // After a double quote: parses the command, gives bytes back, opens the image. Returns
  // the byte to go on with and, on success, the command's length in `command_bytes`.
  uint8_t ParseCommand(int position_dots, size_t& command_bytes);
  // Merges the next image row into `row` (216 bytes, 1 = white).
  void MergeRow(uint8_t* row);
  void Close();
  const std::string& path() const { return path_; }

 private:
  void Open(int position_dots);
  bool NextByte(uint8_t& b);

  OverlayFrame& f_;
  uint16_t handle_ = 0;
  char placement_ = 'L';
  int offset_ = 0, width_bytes_ = 0, bytes_per_line_ = 0;
  uint8_t last_mask_ = 0;
  int32_t rows_left_ = 0;
  std::array<uint8_t, 512> buf_{};
  size_t pos_ = 0, left_ = 0;
  std::string path_;
};

// The internal error exit: thrown by Fail, caught by Run.
struct JobFailure {
  uint16_t status;
};

class OverlayFrame {
 public:
  // The interpreter: runs from the first byte to the end of the input, end work included.
  using Interpreter = void (*)(OverlayFrame&);

  OverlayFrame(FramePort& port, Emulation e, std::string_view input, std::string_view output,
               const OverlayOptions& options);
  // The job sequence; on failure the output is deleted.
  JobResult Run(Interpreter interpreter);

  FramePort& port() { return port_; }
  Emulation emulation() const { return emulation_; }
  const OverlayOptions& options() const { return options_; }
  PageWriter& writer() { return writer_; }
  PcxMerge& merge() { return merge_; }
  uint16_t output_handle() const { return output_; }

  // --- input access: false at the end of the input
  bool NextByte(uint8_t& b) {
    if (block_left_ == 0 || !pushback_.empty()) return NextByteSlow(b);
    b = *block_++;
    --block_left_;
    return true;
  }
  // Up to `most` bytes of the input block at hand, taken at once; none while given-back
  // bytes wait or when the block is used up (NextByte then goes on).
  std::span<const uint8_t> TakeInput(size_t most) {
    if (!pushback_.empty()) return {};
    std::span<const uint8_t> bytes(block_, std::min(most, block_left_));
    block_ += bytes.size();
    block_left_ -= bytes.size();
    return bytes;
  }
  // Puts bytes in front of the input; they are read again in order before any new byte.
  void GiveBack(std::span<const uint8_t> bytes);
  size_t given_back() const { return pushback_.size(); }

  // --- the error exit
  [[noreturn]] void Fail(uint16_t status);
  void ReportProgress();  // the progress call, 8008h when asked to stop

  // --- diagnostics (D and not S)
  bool Chatty() const { return options_.diagnostics && !options_.silent; }
  void Diag(std::string_view text);

  const std::string& input_name() const { return input_name_; }
  const std::string& output_name() const { return output_name_; }

 private:
  bool NextByteSlow(uint8_t& b);
  void Refill();
  std::string ComposeMessage(uint16_t& status);
  void CleanUp();

  FramePort& port_;
  Emulation emulation_;
  OverlayOptions options_;
  std::string input_name_, output_name_;
  uint16_t input_ = 0, output_ = 0;
  PageWriter writer_;
  PcxMerge merge_;

  uint32_t input_size_ = 0;
  uint16_t block_size_ = 0, blocks_ = 0;
  uint32_t handed_ = 0;  // 32 bits: a 16-bit product overflows past 655 blocks
  std::array<uint8_t, 2048> read_buf_{};
  size_t read_pos_ = 0, read_left_ = 0;
  const uint8_t* block_ = nullptr;
  size_t block_left_ = 0;
  bool input_ended_ = false;
  std::vector<uint8_t> pushback_;  // reversed: the next byte is at the back
};

// Number fields of the diagnostics: five columns, right-aligned.
std::string Field5(uint32_t n);

}  // namespace dotmatrix
