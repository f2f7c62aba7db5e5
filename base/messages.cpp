/*
 * Looks texts up through gettext and fills their placeholders in one pass over the pattern.
 */
#include "base/messages.h"

#include <libintl.h>

namespace komprix {

const char* _(const char* text) { return ::dgettext(kTextDomain, text); }

std::string formatText(std::string_view pattern, const std::vector<std::string_view>& parts) {
  std::string text;
  std::size_t next = 0;  // the part of the next plain "%s"
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      text += pattern[i];
      continue;
    }
    if (pattern.compare(i, 2, "%%") == 0) {
      text += '%';
      ++i;
      continue;
    }
    // "%s", or "%N$s" with N from 1.
    std::size_t end = i + 1;
    std::size_t position = 0;
    while (end < pattern.size() && pattern[end] >= '0' && pattern[end] <= '9') {
      position = position * 10 + static_cast<std::size_t>(pattern[end] - '0');
      ++end;
    }
    const bool numbered = end > i + 1;
    if (numbered && position > 0 && pattern.compare(end, 2, "$s") == 0) {
      // A number beyond the parts inserts nothing, yet the placeholder is still consumed.
      if (position <= parts.size()) text += parts[position - 1];
      // Leaves i on the closing "s", which the loop then steps over: for "%2$s" at 0, end is 2 and
      // i becomes 3.
      i = end + 1;
    } else if (!numbered && pattern.compare(end, 1, "s") == 0) {
      if (next < parts.size()) text += parts[next];
      ++next;
      i = end;
    } else {
      // Copies the "%" alone; the characters after it follow in later rounds.
      text += '%';
    }
  }
  return text;
}

}  // namespace komprix
