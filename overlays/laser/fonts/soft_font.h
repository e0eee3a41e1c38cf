// `SoftFont`: the soft-font store of the LZR emulation. Bitmap fonts that print data
// downloads are kept one DOS file each (name.SFT) in the soft-font directory, converted
// from 300 to 200 dots per inch once at download; a list in memory names each font by id
// and attributes. One font file is open at a time (the current font), its offset table in
// memory. Temporary fonts' files are erased when deleted or at the end of the job;
// permanent ones stay and, with the S switch letter A, are found again by a later job.
//
// A file's name is a digest of its attributes, but its header holds the whole identity
// (name, layout, attributes): a file is reused only when that identity matches, so two
// different fonts never share a file. The bitmap buffer belongs to the store alone (never
// the job's general buffer), and `image_stamp()` changes whenever its contents change, so
// an image cached by the interpreter is reused only while the stamp is the one it saw.
//
// Calls the Host (heap, DOS files; find first/next and the DTA through INT 21h), the
// Job (exit code, word 7) and the Menu (soft-font path and letters, file for messages).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "overlays/laser/fonts/request.h"
#include "overlays/laser/fonts/sft_records.h"
#include "overlays/laser/menu.h"
#include "overlays/laser/page.h"

namespace lzr {

enum SFTTYPE : uint8_t { kSftTemporary = 0, kSftPermanent = 1, kSftFound = 2 };
constexpr uint8_t kSftExisted = 0x80;  // the file was there when the font was downloaded
constexpr uint16_t kFoundId = 0xFFF0;
constexpr uint16_t kByAttributes = 0xFFFF;

// Exit codes of the store.
constexpr uint16_t kExitSftGeneral = 30, kExitSftList = 31, kExitSftBuffer = 32,
                   kExitSftCreate = 33, kExitSftOpen = 34, kExitSftRead = 35,
                   kExitSftWrite = 36, kExitSftSeek = 37, kExitSftFull = 38;

constexpr uint16_t kMinBitmapBuffer = 512;
// Print data cannot make the store hold more fonts than this (each one is a file).
constexpr size_t kMaxSoftFonts = 1000;

class SoftFont {
 public:
  SoftFont(Job& job, MotionIndex hmi);
  ~SoftFont();
  SoftFont(const SoftFont&) = delete;
  SoftFont& operator=(const SoftFont&) = delete;

  // False when the store got no memory for its I/O buffer (the job fails with 14).
  bool usable() const { return !scratch_.IsNull(); }
  // 2 success, 0 failure.
  int AddFont(uint16_t id, const KMTfonthdr& header);
  // The 300-dpi bitmap is in the bitmap buffer; 1 success (also for a code already
  // defined), 0 failure.
  int AddChar(uint8_t code, KMTcharhdr header);
  // By id, or by the request's attributes with kByAttributes: 2 selected, 1 none matches,
  // 0 failure.
  int GetFont(uint16_t id, PCLfont& request);
  int GetChar(uint8_t code, PCLchar& out);
  void GetCharBitmapBuffer(uint16_t size);
  void DeSelect() {
    CloseFont();
    selected_ = false;
    printing_.clear();
  }
  // Makes soft font `id` the store's current font for character downloads, leaving the font
  // selected for printing as it is. 0 on a store failure, 1 when there is no such font, 2.
  int TargetFont(uint16_t id);
  void ChgFont(uint16_t id, uint8_t kind);
  void DelFont(uint16_t id);
  void DelFonts(uint8_t kind);
  int CloseFont();
  void RemoveBadFont();

  // What the interpreter reads.
  bool fonts_exist() const { return !list_.empty(); }
  bool selected() const { return selected_; }
  bool building() const { return flags_ & kNew; }  // a header was just downloaded
  bool current() const { return handle_ >= 0; }
  bool defined(uint8_t code) const { return offsets_[code] != 0; }
  uint16_t buffer_request() const { return buffer_request_; }
  uint16_t buffer_size() const { return buffer_size_; }
  FarPtr bitmap_buffer() const { return buffer_; }
  uint32_t image_stamp() const { return stamp_; }
  // Puts a downloaded 300-dpi bitmap into the bitmap buffer; false when it does not fit.
  bool WriteBuffer(std::span<const uint8_t> bits);

  struct Entry {
    uint16_t id = 0;
    std::string name;
    uint8_t kind = 0;
    PCLattr attr;
  };
  const std::vector<Entry>& list() const { return list_; }  // newest first
  const std::string& path() const { return path_; }

 private:
  enum : uint8_t { kNew = 0x01, kOffsetsChanged = 0x02, kProportional = 0x04, kOtherOrient = 0x10 };
  std::string PathOf(const std::string& name) const { return dir_ + name + ".SFT"; }
  void SetCurrentName(const std::string& name) { slot_ = name; }
  int AddToList(const PCLattr& a, const std::string& name, uint16_t id, uint8_t kind);
  int CreateFont(const std::string& name);
  int OpenFont(const std::string& name);
  int GetCharOffsets();
  int PutCharOffsets();
  int PutNewBufReq();
  void DelFromList(size_t i);
  void EraseTmpSft(const std::string& name);
  bool Erasable(const Entry& e) const;
  void FindFonts();
  // 0 no such file, 1 a file whose identity is `want`, 2 a file of another font.
  int Probe(const std::string& name, const KMTfonthdr& want);
  bool Exists(const std::string& name);
  // File I/O of the current font through the scratch buffer; exit codes as the table says.
  void BufferWritten() { ++stamp_, image_code_ = -1; }
  bool Fail(uint16_t exit_code, uint16_t dos);
  bool ReadAt(uint32_t pos, uint8_t* to, uint16_t n);
  bool WriteAt(uint32_t pos, const uint8_t* from, uint16_t n);
  bool WriteEnd(uint32_t& pos, const uint8_t* from, uint16_t n);
  bool FarRead(FarPtr to, uint16_t n);
  bool FarWrite(FarPtr from, uint16_t n);
  bool SeekTo(uint32_t pos, uint16_t fail_code);

  Job& job_;
  Host& host_;
  MotionIndex hmi_;
  uint8_t flags_ = 0;
  bool selected_ = false;
  int32_t handle_ = -1;
  uint8_t layout_ = 0;
  std::array<uint32_t, 256> offsets_{};
  uint16_t buffer_request_ = 0, largest_ = 0, buffer_size_ = 0;
  FarPtr buffer_;
  FarPtr scratch_;  // header and offset table I/O, find-first DTA and pattern
  std::vector<Entry> list_;
  std::string dir_, path_, slot_;  // slot_: the current (open) font's name, "" = none
  // The font selected for printing; downloads into another id make a different font current
  // for a while, and printing opens this one again.
  std::string printing_;
  uint32_t stamp_ = 0;
  int image_code_ = -1;  // the character whose image the buffer holds
};

// ESC )s#W with its data: a bitmap font header becomes soft font `id`; any other header
// drops the current font. 0 on a store failure (the exit code is set), else 1 or 2.
int DownloadFontHeader(SoftFont& sft, uint16_t id, std::span<const uint8_t> data);
// ESC (s#W with its data: character `code` of soft font `id` (the font id named last, as in
// PCL, whichever font is printed with). 0 on a store failure, else 1 (also when the data was
// skipped).
int DownloadCharacter(SoftFont& sft, uint16_t id, uint8_t code, std::span<const uint8_t> data);

}  // namespace lzr
