// FAX's program state: what start-up sets from FAX.CFG and the manager, the send being
// composed, and the restart file MFATEMP.TMP that carries the whole state through a hand-over
// to the image viewer. The restart file is a sequence of raw little-endian fields without a
// header; RestartFields lists them in file order (field 33 and FAX's own ScreenFields
// follow), and RestoreChecks says which restored values the program can use (counts, the
// back-stack pointer and entries, the menu index).
// Calls nothing.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fax {

constexpr int kMaxSelected = 100;
constexpr size_t kSelectionBytes = 10700;
constexpr size_t kControlHeaderBytes = 383;
constexpr size_t kCoverTextBytes = 2880;
constexpr size_t kCoverPiece = 512;
constexpr size_t kStateMenus = 32, kStateTitleBytes = 40;

struct SendState {
  uint16_t file_count = 0;
  std::array<uint8_t, kSelectionBytes> files{};
  std::array<uint8_t, 80> browse_pattern{};
  uint16_t browser_display = 0, browser_directory = 0, file_selection = 0;
  uint16_t destination_count = 0;
  std::array<uint8_t, kSelectionBytes> destinations{};
  std::array<uint8_t, 13> phonebook{};
  uint16_t highlighted_entry = 0, second_counter = 0;
  uint16_t back_pointer = 20;
  std::array<uint16_t, 20> back_stack{};
  uint16_t send_kind = 0;
  uint16_t current_menu = 0;
  std::array<uint8_t, kControlHeaderBytes> header{};
  uint16_t exit_code = 0;
  uint8_t destination_type = 0, text_size = 0, cover_text_size = 0, resolution = 0;
  std::array<uint8_t, kCoverTextBytes> cover_text{};
  std::array<uint8_t, 80> received_path{};
  uint16_t selected_handle = 0xFFFF, file_number = 0;
  std::array<uint8_t, 68> save_directory{}, send_directory{};
  std::array<uint8_t, 8> changed_marks{};
  uint16_t send_word = 0;
  uint8_t retry_mode = 0, forward_mode = 0;
  uint16_t highlighted_handle = 0xFFFF;
  bool have_retried_header = false;
  std::array<uint8_t, kControlHeaderBytes> retried_header{};
  // Our own, after field 33: what the screens showed beyond the fields above (the send's
  // scheduled time, each menu's hidden items as a bit per item, each menu's title).
  std::array<uint8_t, 4> scheduled{};
  std::array<uint16_t, kStateMenus> hidden_items{};
  std::array<uint8_t, kStateMenus * kStateTitleBytes> titles{};

  // The header a submission fills: the retried event's while retrying (the send screens
  // edit that one), else the one composed.
  std::array<uint8_t, kControlHeaderBytes>& SendHeader() {
    return have_retried_header && (retry_mode || forward_mode) ? retried_header : header;
  }
};

// One field of MFATEMP.TMP: its bytes in the state (numbers are converted around the copy).
struct RestartField {
  int number;
  size_t size;
  uint8_t* bytes = nullptr;    // raw fields
  uint16_t* word = nullptr;    // 16-bit numbers
  uint16_t* words = nullptr;   // the back stack
  uint8_t* byte = nullptr;     // 8-bit numbers
};
// Fields 1-32, and 33 when retry mode is on and the current menu is 3 (decided by the caller
// after field 32 is known).
std::vector<RestartField> RestartFields(SendState& s);
RestartField RetriedHeaderField(SendState& s);
// What follows field 33 (or 32): the scheduled time, the hidden items, the titles.
std::vector<RestartField> ScreenFields(SendState& s);
// Little-endian bytes of a field and back.
std::vector<uint8_t> FieldBytes(const RestartField& f);
void SetFieldBytes(const RestartField& f, std::span<const uint8_t> bytes);
// The restored state is usable: counts within 100, back-stack pointer 0-20 with its live
// entries 0-31, current menu 0-31.
bool RestoreChecks(const SendState& s);
// Restores from a whole file image (what the fuzz target drives): false, with the state back
// to its defaults, when the image is short or fails the checks.
bool RestoreFromImage(SendState& s, std::span<const uint8_t> image);
std::vector<uint8_t> SaveToImage(SendState& s);

}  // namespace fax
