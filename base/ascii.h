// Case in the program's sense: only the letters A to Z have a case; every
// other byte, those of UTF-8 and other code pages included, is left as it is.
#ifndef KOMPRIX_BASE_ASCII_H_
#define KOMPRIX_BASE_ASCII_H_

#include <string_view>

namespace komprix {

inline char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline char asciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

/// The same bytes but for the case of A to Z.
inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace komprix

#endif  // KOMPRIX_BASE_ASCII_H_
