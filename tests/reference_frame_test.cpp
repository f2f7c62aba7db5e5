// The oracle's frame: its window shows what the passes' rules look at, and a
// pass that copies through it loses nothing.
#include "tests/reference_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/reference_passes.h"

namespace komprix {
namespace {

TEST(ByteWindowTest, ViewsGrowWithTheSlots) {
  ByteWindow w;
  EXPECT_EQ("", w.lastFour());
  EXPECT_EQ("", w.leaving());
  const std::string text = "<!--x";
  std::vector<std::string> lastFour, lastThree, fourBefore, leaving;
  for (char c : text) {
    // Both views are taken before the shift, and copied because they point into the window's own
    // bytes, which shiftIn() overwrites.
    fourBefore.emplace_back(w.fourBefore());
    leaving.emplace_back(w.leaving());
    w.shiftIn(c);
    lastFour.emplace_back(w.lastFour());
    lastThree.emplace_back(w.lastThree());
  }
  // Five bytes pass through four slots: the fifth shift pushes out the first byte, so leaving
  // stays empty until that step.
  EXPECT_EQ((std::vector<std::string>{"<", "<!", "<!-", "<!--", "!--x"}), lastFour);
  EXPECT_EQ((std::vector<std::string>{"<", "<!", "<!-", "!--", "--x"}), lastThree);
  EXPECT_EQ((std::vector<std::string>{"", "<", "<!", "<!-", "<!--"}), fourBefore);
  EXPECT_EQ((std::vector<std::string>{"", "", "", "", "<"}), leaving);
  EXPECT_EQ("x", w.current());
  EXPECT_EQ("-", w.prev1());
  EXPECT_EQ("!", w.prev3());
  w.clearWindow();
  EXPECT_EQ("", w.lastFour());
  EXPECT_EQ("", w.current());
  // clearWindow() resets only the fill count; the old bytes stay stored and must not show through
  // prev1().
  w.shiftIn('a');
  EXPECT_EQ("a", w.lastFour());
  EXPECT_EQ("", w.prev1());
}

TEST(CopyingPassTest, CarriesEveryByteThrough) {
  // The explicit length keeps the leading NUL from ending the string.
  const std::string special("\x00\n\r\x1a \xff", 6);
  // Up to three bytes come out only through flushWindow(); with "abcd" the fourth shift writes "a"
  // and the flush "bcd".
  const std::string inputs[] = {"", "a", "ab", "abc", "abcd", special, special + special};
  for (const std::string& in : inputs) {
    std::uint64_t measured = 99;
    EXPECT_EQ(in, reference::copyingPass(in, &measured));
    EXPECT_EQ(in.size(), measured);
  }
}


}  // namespace
}  // namespace komprix
