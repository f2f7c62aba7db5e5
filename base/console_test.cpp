#include "base/console.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace komprix {
namespace {

struct NumberCase {
  float value;
  const char* text;
};

TEST(NumberTextTest, Table) {
  const NumberCase cases[] = {
      {0.0f, " 0"},
      {-0.0f, " 0"},
      {7.0f, " 7"},
      {-7.0f, "-7"},
      {-3.0f, "-3"},
      {1234567.0f, " 1234567"},
      {9999999.0f, " 9999999"},
      {10000000.0f, " 1E+07"},
      {12345678.0f, " 1.234568E+07"},
      {0.5f, " .5"},
      {12.25f, " 12.25"},
      {1.0f / 3.0f, " .3333333"},
      {1e-7f, " .0000001"},
      {1e-8f, " 1E-08"},
      // The eighth digit is exactly 5: half up, where printf rounds to even.
      {12345665.0f, " 1.234567E+07"},
      {16777216.0f, " 1.677722E+07"},
      // 16,777,217 has no single-precision form; it becomes 16,777,216.
      {16777217.0f, " 1.677722E+07"},
      {5000000000.0f, " 5E+09"},
      {-12345678.0f, "-1.234568E+07"},
      {100.0f, " 100"},
      {1200000.0f, " 1200000"},
      {0.0625f, " .0625"},
      {std::numeric_limits<float>::max(), " 3.402823E+38"},
      {std::numeric_limits<float>::denorm_min(), " 1.401298E-45"},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(c.text, numberText(c.value)) << "value " << c.value;
  }
}

TEST(NumberTextTest, CountsGoThroughSinglePrecision) {
  EXPECT_EQ(" 800", countText(800));
  EXPECT_EQ("-3", countText(-3));
  EXPECT_EQ(" 9999999", countText(9999999));
  EXPECT_EQ(" 1.677722E+07", countText(16777217));
  EXPECT_EQ(" 5E+09", countText(5000000000LL));
}

TEST(PercentTextTest, Table) {
  const NumberCase cases[] = {
      {20.0799f, " 20.08%"}, {5.5f, "  5.50%"},     {0.0f, "  0.00%"},
      {100.0f, "100.00%"},   {-0.5f, " -0.50%"},    {-12.5f, "-12.50%"},
      {1234.5f, "%1234.50%"}, {0.125f, "  0.13%"},  {-0.125f, " -0.13%"},
      {99.994f, " 99.99%"},  {99.995f, "100.00%"},  {-40.0f, "-40.00%"},
      {-400.0f, "%-400.00%"}, {0.004f, "  0.00%"},
      // A negative value keeps its sign when it rounds to 0.00; -0 is zero.
      {-0.004f, " -0.00%"},  {-0.0f, "  0.00%"},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(c.text, percentText(c.value)) << "value " << c.value;
    EXPECT_GE(percentText(c.value).size(), 7u);
  }
}

TEST(PercentTextTest, FinalBalanceExample) {
  // 1000 bytes read (1001 with the added one), 800 left.
  float percent = static_cast<float>(201) * 100.0f / static_cast<float>(1001);
  EXPECT_EQ(" 20.08%", percentText(percent));
}

TEST(PercentTextTest, APageThatGrowsByOneByteSavedANegativeShare) {
  // 20,000 bytes without a line end: the squeezed text is the page and a
  // CR LF, one more than the 20,001 counted.
  float percent = static_cast<float>(-1) * 100.0f / static_cast<float>(20001);
  EXPECT_EQ(" -0.00%", percentText(percent));
}

TEST(ConsoleTest, PieceThatDoesNotFitStartsANewLine) {
  std::ostringstream out;
  Console console(out);
  console.consolePiece(std::string(70, 'a'));
  console.consolePiece(std::string(10, 'b'));  // ends exactly at column 80
  console.consolePiece("c");
  console.consoleLine("d");
  EXPECT_EQ(std::string(70, 'a') + std::string(10, 'b') + "\ncd\n", out.str());
}

TEST(ConsoleTest, NoExtraLineEndAtColumnZero) {
  std::ostringstream out;
  Console console(out);
  console.consolePiece(std::string(100, 'x'));  // wider than a line: as it is
  EXPECT_EQ(std::string(100, 'x'), out.str());
  console.consoleLine("");  // past column 80 even an empty text does not fit
  EXPECT_EQ(std::string(100, 'x') + "\n\n", out.str());
  console.consoleLine(std::string(120, 'y'));
  EXPECT_EQ(std::string(100, 'x') + "\n\n" + std::string(120, 'y') + "\n", out.str());
  EXPECT_EQ(0u, console.column());
}

TEST(ConsoleTest, LongTextAfterAPieceBreaksOnce) {
  std::ostringstream out;
  Console console(out);
  console.consolePiece("ab");
  console.consoleLine(std::string(90, 'z'));
  EXPECT_EQ("ab\n" + std::string(90, 'z') + "\n", out.str());
}

TEST(ConsoleTest, ClearScreenOnlyOnATerminal) {
  std::ostringstream pipe, terminal;
  Console(pipe, false).clearScreen();
  Console(terminal, true).clearScreen();
  EXPECT_EQ("", pipe.str());
  EXPECT_EQ("\x1b[2J\x1b[H", terminal.str());
}

TEST(ReportTest, CommentarySwitchGatesReportLinesOnly) {
  std::ostringstream out;
  Console console(out);
  Report silent(console, false);
  silent.reportPiece("a");
  silent.reportLine("b");
  silent.console().consoleLine("c");
  Report loud(console, true);
  loud.reportPiece("Damit betrug die Endlaenge" + countText(800));
  loud.reportLine(" Bytes.");
  EXPECT_EQ("c\nDamit betrug die Endlaenge 800 Bytes.\n", out.str());
}

// Every control a terminal obeys is shown as text, in 8 bits and in UTF-8;
// the UTF-8 of other text, whose bytes reach into 80h to 9Fh, stays.
TEST(EscapeControlsTest, Table) {
  const struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain text", "plain text"},
      {"\x1b]0;title\x07", "^[]0;title^G"},
      {"\x7f\x9b" "2J", "^?\\x9b2J"},
      {"\xc2\x9d" "0;title\xc2\x9c", "\\xc2\\x9d0;title\\xc2\\x9c"},
      {"\xc2\x90" "q\xc2\x80\xc2\x9f", "\\xc2\\x90q\\xc2\\x80\\xc2\\x9f"},
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},
      {"\xc2\xa0 \xc2\xbb gr\xc3\xbc\xc3\x9f \xe2\x82\xac", "\xc2\xa0 \xc2\xbb gr\xc3\xbc\xc3\x9f \xe2\x82\xac"},
      {"\xc2", "\xc2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.shown, escapeControls(c.text)) << ::testing::PrintToString(c.text);
  }
}

TEST(StopNoticeTest, TwoEmptyLinesThenTheNotice) {
  std::ostringstream out;
  Console console(out);
  writeStopNotice(console, "STOP nach der Kommandozeile.");
  EXPECT_EQ("\n\nSTOP nach der Kommandozeile.\n", out.str());
}

}  // namespace
}  // namespace komprix
