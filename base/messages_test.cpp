#include "base/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace komprix {
namespace {

struct FormatCase {
  const char* pattern;
  std::vector<std::string> args;
  const char* expected;
};

// The pieces go where the pattern says, in order or by number, so that a
// translation can reorder them; what is no placeholder stays as it is.
TEST(MessagesTest, FormatTextPlacesThePartsAsThePatternSays) {
  const FormatCase cases[] = {
      {"%s: nicht gefunden", {"a.htm"}, "a.htm: nicht gefunden"},
      {"Fehler beim Lesen von %s: %s", {"a.htm", "Permission denied"},
       "Fehler beim Lesen von a.htm: Permission denied"},
      {"%2$s, then %1$s", {"first", "second"}, "second, then first"},
      {"%1$s: von %2$s und %3$s; die von %3$s", {"f", "a", "b"}, "f: von a und b; die von b"},
      {"Gespart%s Bytes (", {" 12"}, "Gespart 12 Bytes ("},
      {"100%% von %s", {"x"}, "100% von x"},
      // Parts that hold "%s" are not read again.
      {"%s und %s", {"%s", "b"}, "%s und b"},
      // A "%" of no placeholder, also at the end, and missing parts.
      {"50% %d %", {}, "50% %d %"},
      {"%0$s %12", {"a"}, "%0$s %12"},
      {"%s %s %3$s", {"a"}, "a  "},
      {"", {"a"}, ""},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    const std::vector<std::string_view> parts(c.args.begin(), c.args.end());
    const std::string text = formatText(c.pattern, parts);
    EXPECT_EQ(c.expected, text);
  }
}

}  // namespace
}  // namespace komprix
