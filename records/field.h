// Fields of on-disk records: little-endian numbers and fixed-width NUL-padded texts at
// explicit offsets of a byte array, and the layout walk a record type describes itself with.
// Depends on the standard library only; every record in records/ is built on it.
//
// A record type R provides `static constexpr size_t kSize`, a member `raw` (the bytes as
// read, so that bytes no field names are written back unchanged) and a function found by
// argument lookup, `VisitFields(R& r, V&& v)`, that calls `v(name, offset, r.Field)` for every
// named field in offset order. ParseRecord, SerializeRecord, LayoutIsSound and the dump all
// walk that one list, so a layout is written once.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace records {

// True when [offset, offset + width) lies inside a buffer of `size` bytes (no overflow).
constexpr bool Fits(size_t size, size_t offset, size_t width) {
  return offset <= size && width <= size - offset;
}

// Reads outside the buffer give 0 and writes outside it are dropped: a caller that checked
// its lengths never sees either, and one that did not cannot touch memory past the end.
constexpr uint8_t GetU8(std::span<const uint8_t> b, size_t off) {
  return Fits(b.size(), off, 1) ? b[off] : 0;
}
constexpr uint16_t GetU16(std::span<const uint8_t> b, size_t off) {
  return Fits(b.size(), off, 2) ? static_cast<uint16_t>(b[off] | b[off + 1] << 8) : 0;
}
constexpr uint32_t GetU32(std::span<const uint8_t> b, size_t off) {
  if (!Fits(b.size(), off, 4)) return 0;
  return uint32_t{b[off]} | uint32_t{b[off + 1]} << 8 | uint32_t{b[off + 2]} << 16 |
         uint32_t{b[off + 3]} << 24;
}
constexpr void PutU8(std::span<uint8_t> b, size_t off, uint8_t v) {
  if (Fits(b.size(), off, 1)) b[off] = v;
}
constexpr void PutU16(std::span<uint8_t> b, size_t off, uint16_t v) {
  if (!Fits(b.size(), off, 2)) return;
  b[off] = static_cast<uint8_t>(v);
  b[off + 1] = static_cast<uint8_t>(v >> 8);
}
constexpr void PutU32(std::span<uint8_t> b, size_t off, uint32_t v) {
  if (!Fits(b.size(), off, 4)) return;
  for (size_t i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A text field: the characters before the first NUL within the width (all of them when
// there is none).
inline std::string GetText(std::span<const uint8_t> b, size_t off, size_t width) {
  if (!Fits(b.size(), off, width)) return {};
  auto field = b.subspan(off, width);
  auto end = std::find(field.begin(), field.end(), uint8_t{0});
  return std::string(field.begin(), end);
}
// Stores at most width - 1 characters so the text stays NUL-terminated; zero-pads the rest.
constexpr void PutText(std::span<uint8_t> b, size_t off, size_t width, std::string_view text) {
  if (width == 0 || !Fits(b.size(), off, width)) return;
  size_t n = std::min(text.size(), width - 1);
  for (size_t i = 0; i < width; ++i)
    b[off + i] = i < n ? static_cast<uint8_t>(text[i]) : uint8_t{0};
}

// A fixed-width text member of a record. It keeps all W bytes as read, including any bytes
// after the NUL, so that reading and writing a record is byte for byte.
template <size_t W>
struct FixedText {
  static_assert(W >= 1);
  static constexpr size_t kWidth = W;
  std::array<uint8_t, W> bytes{};

  std::string Text() const { return GetText(bytes, 0, W); }
  constexpr void Assign(std::string_view text) { PutText(bytes, 0, W, text); }
  // Bytes after the terminating NUL that are not zero (a file written by something else).
  constexpr bool HasTrailingBytes() const {
    auto nul = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    return nul != bytes.end() && std::any_of(nul, bytes.end(), [](uint8_t c) { return c != 0; });
  }
};

// Width in the record of each kind of field member.
template <class T> struct FieldWidth;
template <> struct FieldWidth<uint8_t> : std::integral_constant<size_t, 1> {};
template <> struct FieldWidth<uint16_t> : std::integral_constant<size_t, 2> {};
template <> struct FieldWidth<uint32_t> : std::integral_constant<size_t, 4> {};
template <size_t W> struct FieldWidth<FixedText<W>> : std::integral_constant<size_t, W> {};
template <class T> inline constexpr size_t kFieldWidth = FieldWidth<std::remove_const_t<T>>::value;

constexpr void ReadField(std::span<const uint8_t> b, size_t off, uint8_t& f) { f = GetU8(b, off); }
constexpr void ReadField(std::span<const uint8_t> b, size_t off, uint16_t& f) { f = GetU16(b, off); }
constexpr void ReadField(std::span<const uint8_t> b, size_t off, uint32_t& f) { f = GetU32(b, off); }
template <size_t W>
constexpr void ReadField(std::span<const uint8_t> b, size_t off, FixedText<W>& f) {
  if (Fits(b.size(), off, W)) std::copy_n(b.begin() + off, W, f.bytes.begin());
}
constexpr void WriteField(std::span<uint8_t> b, size_t off, uint8_t f) { PutU8(b, off, f); }
constexpr void WriteField(std::span<uint8_t> b, size_t off, uint16_t f) { PutU16(b, off, f); }
constexpr void WriteField(std::span<uint8_t> b, size_t off, uint32_t f) { PutU32(b, off, f); }
template <size_t W>
constexpr void WriteField(std::span<uint8_t> b, size_t off, const FixedText<W>& f) {
  if (Fits(b.size(), off, W)) std::copy_n(f.bytes.begin(), W, b.begin() + off);
}

// Visitors over a record's field list.
struct FieldReader {
  std::span<const uint8_t> bytes;
  template <class T>
  constexpr void operator()(const char*, size_t off, T& field) const { ReadField(bytes, off, field); }
};
struct FieldWriter {
  std::span<uint8_t> bytes;
  template <class T>
  constexpr void operator()(const char*, size_t off, const T& field) const {
    WriteField(bytes, off, field);
  }
};
// Fields in strictly ascending, non-overlapping order, each inside the record.
struct LayoutCheck {
  size_t size;
  size_t end = 0;
  bool sound = true;
  template <class T>
  constexpr void operator()(const char*, size_t off, const T&) {
    if (off < end || !Fits(size, off, kFieldWidth<T>)) sound = false;
    end = off + kFieldWidth<T>;
  }
};
// Marks the bytes some field names.
template <size_t N>
struct NamedBytes {
  std::array<bool, N> named{};
  template <class T>
  constexpr void operator()(const char*, size_t off, const T&) {
    for (size_t i = off; i < off + kFieldWidth<T> && i < N; ++i) named[i] = true;
  }
};

template <class R>
constexpr bool LayoutIsSound() {
  R r{};
  LayoutCheck check{R::kSize};
  VisitFields(r, check);
  return check.sound && check.end <= R::kSize;
}

template <class R>
constexpr std::array<bool, R::kSize> NamedByteMap() {
  R r{};
  NamedBytes<R::kSize> mark;
  VisitFields(r, mark);
  return mark.named;
}

// The record from exactly kSize bytes; bytes no field names are kept in `raw`.
template <class R>
constexpr R ParseRecord(std::span<const uint8_t, R::kSize> bytes) {
  R r{};
  std::copy(bytes.begin(), bytes.end(), r.raw.begin());
  VisitFields(r, FieldReader{bytes});
  return r;
}

// The kSize bytes of the record: `raw` with every named field laid over it.
template <class R>
constexpr std::array<uint8_t, R::kSize> SerializeRecord(const R& r) {
  std::array<uint8_t, R::kSize> out = r.raw;
  VisitFields(r, FieldWriter{out});
  return out;
}

}  // namespace records
