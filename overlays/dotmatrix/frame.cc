/*
 * Drives one conversion job from opening the input to the final status. Run opens and measures the
 * input, picks a block size, creates the output and hands control to the interpreter, which pulls
 * bytes through NextByte; Refill feeds it block by block and reports progress before each. A
 * failure anywhere is thrown as a JobFailure and caught in Run, which composes the message and
 * then cleans up. A handle of 0 means "not open" throughout, and the clean-up relies on it to
 * decide what to close and whether to delete the output.
 */
#include "overlays/dotmatrix/frame.h"

#include <algorithm>
#include <exception>

#include "convert/overlay_dos_errors.h"

namespace dotmatrix {

namespace {

constexpr size_t kMaxBlock = 2048, kMinBlock = 64, kWantBlocks = 20;
constexpr uint8_t kOpenRead = 0x00;

// --- message tables
constexpr const char* kUnknown = "Unknown error.";
struct OwnMessage {
  uint8_t number;
  const char* text;
};
// Keyed by the low seven bits of an own status. A number with no entry keeps "Unknown error."; 20
// and 21 depend on the emulation and are chosen in ComposeMessage.
constexpr OwnMessage kOverlayMessageTable[] = {
    {8, "Program terminated by ESC."},
    {9, "Limit of 99 pages exceeded.  Output file not created."},
    {10, "Invalid PCX header"},
    {11, "Invalid PCX file type"},
    {12, "Invalid line width"},
    {13, "Image data format error"},
    {14, "Premature end-of-file"},
    {15, "Disk full during "},
};
constexpr const char* kDotemuFormat =
    "Input file does not appear to be in DOTEMU FX-85 format.  Please verify that correct "
    "printer driver is installed.";
constexpr const char* kDotemuNoOutput =
    "No output file was generated because your print file does not contain any vertical "
    "movement control characters (such as line-feed).";
constexpr const char* kAsciiNoOutput =
    "No output file was generated because your print file does not contain any data.";

// Indexed by bits 11 to 13 of a status, the file kinds by bits 8 and 9: 2200h gives 4 and 2,
// "write" and "output file".
constexpr const char* kOperationNames[] = {"", "open", "close", "read", "write", "seek", "", ""};
constexpr const char* kFileKinds[] = {"", "input file ", "output file ", "PCX input file "};

std::string CutName(std::string_view name) {
  name = name.substr(0, std::min(name.find('\0'), kNameChars));
  return std::string(name);
}

}  // namespace

// 42 becomes three spaces and "42"; a number of more than five digits is not cut.
std::string Field5(uint32_t n) {
  std::string digits = std::to_string(n);
  return digits.size() >= 5 ? digits : std::string(5 - digits.size(), ' ') + digits;
}

OverlayOptions ScanOptions(const std::vector<std::string>& options, Emulation e) {
  OverlayOptions o;
  // The count stops at 255, as a wrap to 0 would switch the option off again.
  auto bump = [](uint8_t& v) { v = static_cast<uint8_t>(v == 0xFF ? v : v + 1); };
  for (const std::string& s : options) {
    if (s.size() < 2) continue;  // no second character to look at
    switch (s[1]) {
      case 'P': bump(o.pcx_output); break;
      case 'D': bump(o.diagnostics); break;
      case 'O': bump(o.skip_format_check); break;
      case 'S': bump(o.silent); break;
      case 'C':
        if (e == Emulation::kAscii) bump(o.compressed);
        break;
      default: break;
    }
  }
  return o;
}

OverlayFrame::OverlayFrame(FramePort& port, Emulation e, std::string_view input,
                           std::string_view output, const OverlayOptions& options)
    : port_(port),
      emulation_(e),
      options_(options),
      input_name_(CutName(input)),
      output_name_(CutName(output)),
      writer_(*this),
      merge_(*this) {}

void OverlayFrame::Diag(std::string_view text) { port_.Print(text); }

void OverlayFrame::Fail(uint16_t status) { throw JobFailure{status}; }

void OverlayFrame::ReportProgress() {
  // With 3 of 10 blocks handed out and 2 pages, the word is 1E02h. The cap at 100 covers short
  // reads, which make more blocks than were counted.
  uint32_t percent = std::min<uint32_t>(100, handed_ * 100 / std::max<uint16_t>(blocks_, 1));
  uint16_t word = static_cast<uint16_t>((percent << 8) | (writer_.pages() & 0xFF));
  if (port_.Progress(word)) Fail(kStatusStopped);
}

void OverlayFrame::Refill() {
  ReportProgress();
  ++handed_;
  // A read fills up to 2048 bytes and is then dealt out in blocks; with 64-byte blocks one read
  // serves 32 refills.
  if (read_left_ == 0) {
    uint16_t got = 0;
    if (port_.Read(input_, read_buf_, got) != 0) Fail(kStatusReadInput);
    read_pos_ = 0;
    read_left_ = std::min<size_t>(got, read_buf_.size());
  }
  size_t n = std::min<size_t>(block_size_, read_left_);
  block_ = read_buf_.data() + read_pos_;
  block_left_ = n;
  read_pos_ += n;
  read_left_ -= n;
  // An empty read is the end of the input; NextByteSlow then stops asking for more.
  if (n == 0) input_ended_ = true;
}

bool OverlayFrame::NextByteSlow(uint8_t& b) {
  // Given-back bytes come first, even after the input has ended.
  if (!pushback_.empty()) {
    b = pushback_.back();
    pushback_.pop_back();
    return true;
  }
  if (block_left_ == 0) {
    if (input_ended_) return false;
    Refill();
    if (block_left_ == 0) return false;
  }
  b = *block_++;
  --block_left_;
  return true;
}

void OverlayFrame::GiveBack(std::span<const uint8_t> bytes) {
  // Stored in reverse: giving back "AB" pushes B, then A, so A is read next. Bytes given back
  // later come before those still waiting.
  pushback_.insert(pushback_.end(), bytes.rbegin(), bytes.rend());
}

JobResult OverlayFrame::Run(Interpreter interpreter) {
  JobResult result;
  try {
    writer_.JobInit(options_.pcx_output != 0);
    if (port_.Open(input_name_, kOpenRead, input_) != 0) {
      // Cleared so that CleanUp does not close a handle that was never opened.
      input_ = 0;
      Fail(kStatusOpenInput);
    }
    uint32_t end = 0, start = 0;
    if (port_.Seek(input_, 2, 0, end) != 0 || port_.Seek(input_, 0, 0, start) != 0)
      Fail(kStatusSeekInput);
    input_size_ = end;
    size_t block = kMaxBlock;
    uint32_t blocks = input_size_ / block + 1;
    // Halves the block until there are at least 20 or it is down to 64 bytes, so small files still
    // show steady progress. For 10000 bytes: 2048 gives 5 blocks, 1024 gives 10, 512 gives 20 and
    // stops.
    while (blocks < kWantBlocks && block > kMinBlock) {
      block /= 2;
      blocks = input_size_ / block + 1;
    }
    block_size_ = static_cast<uint16_t>(block);
    blocks_ = static_cast<uint16_t>(std::min<uint32_t>(blocks, 0xFFFF));
    if (Chatty())
      Diag("Input block count" + Field5(blocks_) + ", size" + Field5(block_size_) + "\r\n\r\n");
    // The output is created only after the input has been opened and measured, so a missing input
    // leaves an existing output file alone.
    if (port_.Create(output_name_, output_) != 0) {
      output_ = 0;
      Fail(kStatusCreateOutput);
    }
    interpreter(*this);
    if (port_.Close(input_) != 0) Fail(kStatusCloseInput);
    input_ = 0;
    merge_.Close();
    if (port_.Close(output_) != 0) Fail(kStatusCloseOutput);
    // Clearing the handle marks the output as complete; if the close fails it stays set, and
    // CleanUp deletes the file.
    output_ = 0;
  } catch (const JobFailure& failure) {
    result.status = failure.status;
    // The message has to be composed before CleanUp, whose own DOS calls could replace the
    // extended error that it asks for.
    result.message = ComposeMessage(result.status);
  } catch (const std::exception&) {
    // Out of host memory, say: nothing may leave the overlay but a status.
    result.status = kStatusInternal;
    result.message = ComposeMessage(result.status);
  }
  CleanUp();
  return result;
}

void OverlayFrame::CleanUp() {
  if (input_ != 0) port_.Close(input_);
  input_ = 0;
  try {
    merge_.Close();
  } catch (const JobFailure&) {
    // errors of the clean-up are ignored
  }
  // A handle still set here means that the job did not finish, so the partial output is removed.
  if (output_ != 0) {
    port_.Close(output_);
    port_.Delete(output_name_);
  }
  output_ = 0;
}

std::string OverlayFrame::ComposeMessage(uint16_t& status) {
  std::string text;
  bool own = (status & 0x8000) != 0;
  uint8_t dos_code = 0;
  if (own) {
    uint8_t number = status & 0x7F;
    text = kUnknown;
    for (const OwnMessage& m : kOverlayMessageTable)
      if (m.number == number) text = m.text;
    if (number == 20 && emulation_ == Emulation::kDotemu) text = kDotemuFormat;
    if (number == 21)
      text = emulation_ == Emulation::kDotemu ? kDotemuNoOutput : kAsciiNoOutput;
  } else {
    dos_code = port_.ExtendedError();
    // The DOS code goes into the caller's status as well: 0900h with error 2 returns as 0902h.
    status = static_cast<uint16_t>((status & 0xFF00) | dos_code);
    text = "DOS error: ";
    if (const convert::OverlayDosError* e = convert::FindOverlayDosError(dos_code))
      text += "'" + std::string(convert::OverlayDosErrorText(*e, true)) + "' ";
    // Keeps the last two of the five columns, so code 2 prints as "( 2)".
    text += "(" + Field5(dos_code).substr(3) + ") during ";
  }
  unsigned file = (status >> 8) & 3;
  // Statuses without a file, such as kStatusStopped, end with the bare message.
  if (file != 0) {
    text += kOperationNames[(status >> 11) & 7];
    text += (own && status != kStatusDiskFull) ? " in " : " on ";
    text += kFileKinds[file];
    const std::string& name = file == 1   ? input_name_
                              : file == 2 ? output_name_
                                          : merge_.path();
    text += "'" + name + "'.";
  }
  // Hints belong to DOS failures only; an own status's low byte is no DOS code.
  if (!own) {
    const convert::OverlayDosError* e = convert::FindOverlayDosError(dos_code);
    if (e != nullptr && e->hint != 0)
      text += "  " + std::string(convert::kOverlayDosHints[e->hint]) + ".";
  }
  return text;
}

}  // namespace dotmatrix
