/*
 * Builds the byte sequences a set 1 keyboard sends, from tables of named keys and of US layout
 * characters. A key name is stripped of its modifier prefixes, its own stroke is built, and the
 * modifiers are wrapped around that. A character is either turned into a key name, looked up in
 * the layout table, or typed as a decimal code on the keypad. Output is appended to the caller's
 * vector, and a failed call leaves that vector as it was.
 */
#include "platform/console/keys.h"

#include <cctype>
#include <string>

namespace platform::console {

namespace {

constexpr uint8_t kShift = 0x2A, kCtrl = 0x1D, kAlt = 0x38;

struct NamedKey {
  const char* name;
  uint8_t code;
  bool grey;  // sent with the E0 prefix
};

constexpr NamedKey kNamed[] = {
    {"Esc", 0x01, false},      {"Backspace", 0x0E, false}, {"Tab", 0x0F, false},
    {"Enter", 0x1C, false},    {"Space", 0x39, false},     {"CapsLock", 0x3A, false},
    {"F1", 0x3B, false},       {"F2", 0x3C, false},        {"F3", 0x3D, false},
    {"F4", 0x3E, false},       {"F5", 0x3F, false},        {"F6", 0x40, false},
    {"F7", 0x41, false},       {"F8", 0x42, false},        {"F9", 0x43, false},
    {"F10", 0x44, false},      {"F11", 0x57, false},       {"F12", 0x58, false},
    {"NumLock", 0x45, false},  {"ScrollLock", 0x46, false},
    {"Home", 0x47, true},      {"Up", 0x48, true},         {"PgUp", 0x49, true},
    {"Left", 0x4B, true},      {"Right", 0x4D, true},      {"End", 0x4F, true},
    {"Down", 0x50, true},      {"PgDn", 0x51, true},       {"Ins", 0x52, true},
    {"Del", 0x53, true},       {"Kp7", 0x47, false},       {"Kp8", 0x48, false},
    {"Kp9", 0x49, false},      {"Kp4", 0x4B, false},       {"Kp5", 0x4C, false},
    {"Kp6", 0x4D, false},      {"Kp1", 0x4F, false},       {"Kp2", 0x50, false},
    {"Kp3", 0x51, false},      {"Kp0", 0x52, false},       {"Kp*", 0x37, false},
    {"Kp-", 0x4A, false},      {"Kp+", 0x4E, false},
};

// Characters of the US layout: unshifted, shifted, scan code.
struct CharKey {
  char plain, shifted;
  uint8_t code;
};
constexpr CharKey kChars[] = {
    {'1', '!', 0x02}, {'2', '@', 0x03}, {'3', '#', 0x04}, {'4', '$', 0x05}, {'5', '%', 0x06},
    {'6', '^', 0x07}, {'7', '&', 0x08}, {'8', '*', 0x09}, {'9', '(', 0x0A}, {'0', ')', 0x0B},
    {'-', '_', 0x0C}, {'=', '+', 0x0D}, {'q', 'Q', 0x10}, {'w', 'W', 0x11}, {'e', 'E', 0x12},
    {'r', 'R', 0x13}, {'t', 'T', 0x14}, {'y', 'Y', 0x15}, {'u', 'U', 0x16}, {'i', 'I', 0x17},
    {'o', 'O', 0x18}, {'p', 'P', 0x19}, {'[', '{', 0x1A}, {']', '}', 0x1B}, {'a', 'A', 0x1E},
    {'s', 'S', 0x1F}, {'d', 'D', 0x20}, {'f', 'F', 0x21}, {'g', 'G', 0x22}, {'h', 'H', 0x23},
    {'j', 'J', 0x24}, {'k', 'K', 0x25}, {'l', 'L', 0x26}, {';', ':', 0x27}, {'\'', '"', 0x28},
    {'`', '~', 0x29}, {'\\', '|', 0x2B}, {'z', 'Z', 0x2C}, {'x', 'X', 0x2D}, {'c', 'C', 0x2E},
    {'v', 'V', 0x2F}, {'b', 'B', 0x30}, {'n', 'N', 0x31}, {'m', 'M', 0x32}, {',', '<', 0x33},
    {'.', '>', 0x34}, {'/', '?', 0x35}, {' ', ' ', 0x39},
};

// A linear search over both columns. Space has the same character in both, so it counts as
// unshifted; '!' gives code 02h with shifted set. On failure the outputs are not written.
bool FindChar(char ch, uint8_t* code, bool* shifted) {
  for (const CharKey& k : kChars) {
    if (k.plain == ch || k.shifted == ch) {
      *code = k.code;
      *shifted = k.shifted == ch && k.plain != ch;
      return true;
    }
  }
  return false;
}

// Appends the make code, then the break code, which is the make code with bit 7 set. A grey key
// has E0 before both: Up gives E0 48 E0 C8, while Kp8 gives 48 C8.
void Stroke(uint8_t code, bool grey, std::vector<uint8_t>* out) {
  if (grey) out->push_back(0xE0);
  out->push_back(code);
  if (grey) out->push_back(0xE0);
  out->push_back(static_cast<uint8_t>(code | 0x80));
}

// Presses the modifiers in order, sends the key, then releases them in reverse, so they stay held
// for the whole stroke. Ctrl+Alt around 1F 9F gives 1D 38 1F 9F B8 9D.
void WithModifiers(const std::vector<uint8_t>& mods, const std::vector<uint8_t>& key,
                   std::vector<uint8_t>* out) {
  for (uint8_t m : mods) out->push_back(m);
  out->insert(out->end(), key.begin(), key.end());
  for (auto it = mods.rbegin(); it != mods.rend(); ++it)
    out->push_back(static_cast<uint8_t>(*it | 0x80));
}

}  // namespace

bool KeyScanCodes(std::string_view name, std::vector<uint8_t>* codes) {
  std::vector<uint8_t> mods;
  // One pass tries Shift, Ctrl and Alt in that order; passes repeat until none matches, so
  // "Alt+Ctrl+Del" needs two to strip both. Modifiers are pressed in the order they were stripped.
  for (;;) {
    struct Prefix {
      std::string_view text;
      uint8_t code;
    };
    bool found = false;
    for (Prefix p : {Prefix{"Shift+", kShift}, Prefix{"Ctrl+", kCtrl}, Prefix{"Alt+", kAlt}}) {
      // The name must be longer than the prefix, so something is left to look up: "Ctrl++" leaves
      // "+".
      if (name.size() > p.text.size() && name.substr(0, p.text.size()) == p.text) {
        mods.push_back(p.code);
        name.remove_prefix(p.text.size());
        found = true;
      }
    }
    if (!found) break;
  }
  std::vector<uint8_t> key;
  if (name == "Break") {
    // Break exists only as Ctrl with nothing else; Shift+Ctrl+Break and a bare Break are refused.
    if (mods.size() != 1 || mods[0] != kCtrl) return false;
    key = {0xE0, 0x46, 0xE0, 0xC6};
  } else if (name == "PrtSc") {
    key = {0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0xB7, 0xE0, 0xAA};
  } else if (name.size() == 1) {
    uint8_t code;
    bool shifted;
    // Letter case does not imply Shift here: "Alt+S" and "Alt+s" are the same stroke, and a
    // capital needs "Shift+".
    char ch = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    if (!FindChar(ch, &code, &shifted)) return false;
    // Punctuation from the shifted column brings its own Shift, pressed before the other
    // modifiers: "Ctrl+!" is Shift, Ctrl, then the 1 key.
    if (shifted) mods.insert(mods.begin(), kShift);
    Stroke(code, false, &key);
  } else {
    const NamedKey* k = nullptr;
    for (const NamedKey& n : kNamed)
      if (name == n.name) k = &n;
    if (!k) return false;
    Stroke(k->code, k->grey, &key);
  }
  WithModifiers(mods, key, codes);
  return true;
}

bool CharScanCodes(uint8_t ch, std::vector<uint8_t>* codes) {
  // These codes have keys of their own and must be taken before the Ctrl range below, where 0Dh
  // would become Ctrl+M and 09h Ctrl+I.
  switch (ch) {
    case '\r':
    case '\n': return KeyScanCodes("Enter", codes);
    case '\t': return KeyScanCodes("Tab", codes);
    case 0x08: return KeyScanCodes("Backspace", codes);
    case 0x1B: return KeyScanCodes("Esc", codes);
    default: break;
  }
  if (ch >= 0x01 && ch <= 0x1A) {
    std::string name = "Ctrl+";
    // 01h is 'a' and 1Ah is 'z', so 03h gives "Ctrl+c".
    name += static_cast<char>('a' + ch - 1);
    return KeyScanCodes(name, codes);
  }
  if (ch >= 0x80) {
    // Alt held while the code is typed on the keypad.
    static constexpr uint8_t kPad[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B,
                                         0x4C, 0x4D, 0x47, 0x48, 0x49};
    std::vector<uint8_t> digits;
    // Three digits are typed, most significant first, and kPad is indexed by digit: E1h is 225, so
    // the keys are 50h, 50h, 4Ch.
    for (int div : {100, 10, 1}) Stroke(kPad[ch / div % 10], false, &digits);
    WithModifiers({kAlt}, digits, codes);
    return true;
  }
  uint8_t code;
  bool shifted;
  // What is left without a key, such as 00h, 1Ch or 7Fh, fails here.
  if (!FindChar(static_cast<char>(ch), &code, &shifted)) return false;
  std::vector<uint8_t> key;
  Stroke(code, false, &key);
  WithModifiers(shifted ? std::vector<uint8_t>{kShift} : std::vector<uint8_t>{}, key, codes);
  return true;
}

}  // namespace platform::console
