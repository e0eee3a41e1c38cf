// DOS names compare without regard to case: both sides upper-cased.
#pragma once

#include <string>
#include <string_view>

namespace platform::zip {

inline std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return u;
}

}  // namespace platform::zip
