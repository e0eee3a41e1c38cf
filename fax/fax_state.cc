/*
 * Turns the send state into a flat byte image and back. Each RestartField holds a size and a
 * pointer into the live SendState, so FieldBytes and SetFieldBytes work on the state in place, and
 * saving and restoring walk the same lists in the same order. SaveToImage appends the fields one
 * after another; RestoreFromImage cuts the image up by the same sizes, then asks RestoreChecks
 * whether the result can stand.
 */
#include "fax/fax_state.h"

#include <algorithm>

namespace fax {

// The order of this list is the image layout: moving an entry or resizing an array makes existing
// images unreadable. The descriptors point into s, so they are good only while s lives.
std::vector<RestartField> RestartFields(SendState& s) {
  auto raw = [](int n, auto& a) {
    RestartField f{n, a.size()};
    f.bytes = a.data();
    return f;
  };
  auto word = [](int n, uint16_t& w) {
    RestartField f{n, 2};
    f.word = &w;
    return f;
  };
  auto byte = [](int n, uint8_t& b) {
    RestartField f{n, 1};
    f.byte = &b;
    return f;
  };
  // Twenty 16-bit entries make the 40 bytes.
  RestartField stack{13, 40};
  stack.words = s.back_stack.data();
  return {word(1, s.file_count),        raw(2, s.files),
          raw(3, s.browse_pattern),     word(4, s.browser_display),
          word(5, s.browser_directory), word(6, s.file_selection),
          word(7, s.destination_count), raw(8, s.destinations),
          raw(9, s.phonebook),          word(10, s.highlighted_entry),
          word(11, s.second_counter),   word(12, s.back_pointer),
          stack,                        word(14, s.send_kind),
          word(15, s.current_menu),     raw(16, s.header),
          word(17, s.exit_code),        byte(18, s.destination_type),
          byte(19, s.text_size),        byte(20, s.cover_text_size),
          byte(21, s.resolution),       raw(22, s.cover_text),
          raw(23, s.received_path),     word(24, s.selected_handle),
          word(25, s.file_number),      raw(26, s.save_directory),
          raw(27, s.send_directory),    raw(28, s.changed_marks),
          word(29, s.send_word),        byte(30, s.retry_mode),
          byte(31, s.forward_mode),     word(32, s.highlighted_handle)};
}

RestartField RetriedHeaderField(SendState& s) {
  RestartField f{33, kControlHeaderBytes};
  f.bytes = s.retried_header.data();
  return f;
}

std::vector<RestartField> ScreenFields(SendState& s) {
  RestartField when{34, s.scheduled.size()};
  when.bytes = s.scheduled.data();
  RestartField hidden{35, 2 * s.hidden_items.size()};
  hidden.words = s.hidden_items.data();
  RestartField titles{36, s.titles.size()};
  titles.bytes = s.titles.data();
  return {when, hidden, titles};
}

std::vector<uint8_t> FieldBytes(const RestartField& f) {
  std::vector<uint8_t> b(f.size);
  if (f.bytes) std::copy(f.bytes, f.bytes + f.size, b.begin());
  if (f.word) b = {static_cast<uint8_t>(*f.word), static_cast<uint8_t>(*f.word >> 8)};
  if (f.byte) b = {*f.byte};
  if (f.words)
    for (size_t i = 0; i < f.size / 2; ++i) {
      b[2 * i] = static_cast<uint8_t>(f.words[i]);
      b[2 * i + 1] = static_cast<uint8_t>(f.words[i] >> 8);
    }
  return b;
}

// A length other than f.size leaves the state untouched. Numbers come low byte first: 0x34, 0x12
// gives 0x1234.
void SetFieldBytes(const RestartField& f, std::span<const uint8_t> b) {
  if (b.size() != f.size) return;
  if (f.bytes) std::copy(b.begin(), b.end(), f.bytes);
  if (f.word) *f.word = static_cast<uint16_t>(b[0] | b[1] << 8);
  if (f.byte) *f.byte = b[0];
  if (f.words)
    for (size_t i = 0; i < f.size / 2; ++i)
      f.words[i] = static_cast<uint16_t>(b[2 * i] | b[2 * i + 1] << 8);
}

bool RestoreChecks(const SendState& s) {
  if (s.file_count > kMaxSelected || s.destination_count > kMaxSelected) return false;
  if (s.back_pointer > 20 || s.current_menu > 31) return false;
  // Live entries run from back_pointer to the end, so 20 means an empty stack and nothing to
  // check.
  for (size_t i = s.back_pointer; i < s.back_stack.size(); ++i)
    if (s.back_stack[i] > 31) return false;
  return true;
}

bool RestoreFromImage(SendState& s, std::span<const uint8_t> image) {
  size_t at = 0;
  auto take = [&](const RestartField& f) {
    // at never passes image.size(), so the subtraction cannot wrap.
    if (image.size() - at < f.size) return false;
    SetFieldBytes(f, image.subspan(at, f.size));
    at += f.size;
    return true;
  };
  bool ok = true;
  for (const RestartField& f : RestartFields(s))
    if (!(ok = take(f))) break;
  // Both values tested here come from the image itself, so the whole first list must be restored
  // before this decision.
  if (ok && s.retry_mode && s.current_menu == 3) {
    ok = take(RetriedHeaderField(s));
    s.have_retried_header = ok;
  }
  if (ok)
    for (const RestartField& f : ScreenFields(s))
      if (!(ok = take(f))) break;
  if (!ok || !RestoreChecks(s)) {
    // Fields go straight into s before they are checked, so a late failure has to wipe the ones
    // already written.
    s = SendState{};
    return false;
  }
  return true;
}

std::vector<uint8_t> SaveToImage(SendState& s) {
  std::vector<uint8_t> out;
  for (const RestartField& f : RestartFields(s)) {
    std::vector<uint8_t> b = FieldBytes(f);
    out.insert(out.end(), b.begin(), b.end());
  }
  if (s.retry_mode && s.current_menu == 3 && s.have_retried_header) {
    std::vector<uint8_t> b = FieldBytes(RetriedHeaderField(s));
    out.insert(out.end(), b.begin(), b.end());
  }
  for (const RestartField& f : ScreenFields(s)) {
    std::vector<uint8_t> b = FieldBytes(f);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

}  // namespace fax
