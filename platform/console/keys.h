// Keys by name and by character, as the make and break scan codes (set 1, E0 prefixes) the
// keyboard sends for them: what scripts and the terminal feed the keyboard controller.
// Names: letters, digits and punctuation as typed, "Esc", "Enter", "Tab", "Backspace",
// "Space", "F1"-"F12", the grey keys "Up" "Down" "Left" "Right" "Home" "End" "PgUp" "PgDn"
// "Ins" "Del", "Kp0"-"Kp9", "Kp*" "Kp-" "Kp+", "Ctrl+Break", "PrtSc", "CapsLock",
// "NumLock", with prefixes "Shift+", "Ctrl+", "Alt+" in any combination ("Alt+S").
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace platform::console {

// False for a name that is not a key.
bool KeyScanCodes(std::string_view name, std::vector<uint8_t>* codes);
// The key strokes that type `ch` on a US keyboard (Shift as needed, Ctrl for 01h-1Ah);
// false for a character no key gives. Characters 80h-FFh are typed as Alt + keypad digits.
bool CharScanCodes(uint8_t ch, std::vector<uint8_t>* codes);

}  // namespace platform::console
