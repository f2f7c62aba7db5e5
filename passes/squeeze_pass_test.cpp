#include "passes/squeeze_pass.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "tests/reference_passes.h"

namespace komprix {
namespace {

struct Squeezed {
  std::string output;
  SqueezeStats stats;
};

Squeezed squeeze(const std::string& input, std::size_t chunk = static_cast<std::size_t>(-1)) {
  MemorySource source(input, chunk);
  MemorySink sink;
  Squeezed r;
  r.stats = SqueezePass::run(source, sink);
  r.output = sink.data();
  return r;
}

void expectSameStats(const SqueezeStats& a, const SqueezeStats& b) {
  EXPECT_EQ(a.initialBytes, b.initialBytes);
  EXPECT_EQ(a.lineCount, b.lineCount);
  EXPECT_EQ(a.blankBytes, b.blankBytes);
  EXPECT_EQ(a.removableBlanks, b.removableBlanks);
  EXPECT_EQ(a.squeezedLines, b.squeezedLines);
  EXPECT_EQ(a.squeezedBytes, b.squeezedBytes);
}

struct SqueezeCase {
  const char* name;
  std::string input;
  std::string output;
  SqueezeStats stats;  // initialBytes, lineCount, blankBytes, removable, lines, bytes
};

TEST(SqueezePassTest, Table) {
  const SqueezeCase cases[] = {
      {"three lines", "a\r\nb\r\nc\r\n", "a b c", {10, 3, 0, -3, 3, 6}},
      {"a line ending in a blank keeps its separator", "foo\r\nbar \r\n", "foo bar",
       {12, 2, 0, -1, 2, 8}},
      {"first line has no separator", "foo\r\n", "foo", {6, 1, 0, -1, 1, 4}},
      {"rest after text gets a blank", "foo\r\nbar", "foo bar\r\n", {9, 1, 0, -1, 1, 4}},
      {"no line end at all", "abc", "abc\r\n", {4, 0, 0, 0, 0, 0}},
      {"lone CR and LF end lines", "a\rb\nc\r\n", "a b c", {8, 3, 0, -3, 3, 6}},
      {"inner blanks stay", "Hallo  Welt\r\n", "Hallo  Welt", {14, 1, 0, -1, 1, 12}},
      {"blank line dropped and counted", "   \r\nx\r\n", "x", {9, 2, 3, -1, 1, 2}},
      {"tabs are content", "\tx\t\r\ny\r\n", "\tx\t y", {9, 2, 0, -2, 2, 6}},
      {"both ends trimmed", "  a  \r\n  b\r\n", "a b", {13, 2, 0, 4, 2, 4}},
      {"empty", "", "", {1, 0, 0, 0, 0, 0}},
      {"line ends only", "\r\n\r\n\n", "", {6, 0, 0, 0, 0, 0}},
      {"rest beginning with a blank is unchanged", "x\r\n  y", "x  y\r\n", {7, 1, 0, -1, 1, 2}},
      {"rest of blanks only", "   ", "   \r\n", {4, 0, 0, 0, 0, 0}},
      {"rest with nothing before it", "\r\n  x ", "  x \r\n", {7, 0, 0, 0, 0, 0}},
      {"rest after blank lines only", "  \nx", "x\r\n", {5, 1, 2, 0, 0, 0}},
      {"NUL and high bytes are content", std::string("\0\r\n\xff", 4), std::string("\0 \xff\r\n", 5),
       {5, 1, 0, -1, 1, 2}},
  };
  for (const SqueezeCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t chunk : {static_cast<std::size_t>(-1), std::size_t{1}, std::size_t{2}}) {
      Squeezed r = squeeze(c.input, chunk);
      EXPECT_EQ(c.output, r.output);
      expectSameStats(c.stats, r.stats);
    }
    reference::Squeezed slow = reference::squeeze(c.input);
    EXPECT_EQ(c.output, slow.output);
    expectSameStats(c.stats, slow.stats);
  }
}

TEST(SqueezePassTest, ReportOfTheWorkedExample) {
  std::ostringstream out;
  Console console(out);
  Report report(console, true);
  SqueezePass::report(report, squeeze("a\r\nb\r\nc\r\n").stats);
  EXPECT_EQ(
      "\n"
      "Urspruenglich waren in 3 Zeilen 10 Bytes enthalten.\n"
      "Gespart wurden 7 Sonderzeichen, 0 Leerbytes und-3 entfernbare Blanks.\n"
      "Gespeichert wurden 3 Zeilen mit 6 Bytes.\n",
      out.str());
  std::ostringstream quiet;
  Console silent(quiet);
  Report off(silent, false);
  SqueezePass::report(off, squeeze("a\r\n").stats);
  EXPECT_EQ("", quiet.str());
}

std::string randomText(std::mt19937& random, const std::string& alphabet, std::size_t maxLength) {
  std::string s(random() % (maxLength + 1), ' ');
  for (char& c : s) c = alphabet[random() % alphabet.size()];
  return s;
}

TEST(SqueezePassTest, AgreesWithTheByteRulesOnGeneratedInput) {
  std::mt19937 random(2024);
  for (int i = 0; i < 20000; ++i) {
    std::string input = randomText(random, "  \r\n\ta", 60);
    std::size_t chunk = 1 + random() % 9;
    Squeezed fast = squeeze(input, chunk);
    reference::Squeezed slow = reference::squeeze(input);
    ASSERT_EQ(slow.output, fast.output) << "input " << ::testing::PrintToString(input);
    expectSameStats(slow.stats, fast.stats);

    // At most one line end, at the very end.
    std::size_t end = fast.output.find_first_of("\r\n");
    if (end != std::string::npos) {
      EXPECT_EQ(fast.output.size() - 2, end);
    }

    // With every line ended by CR LF and none empty the figures add up.
    std::string lines;
    for (char c : input) {
      if (c == '\r' || c == '\n') continue;
      lines += c;
      if (random() % 4 == 0) lines += "\r\n";
    }
    lines += "a\r\n";
    SqueezeStats s = squeeze(lines, chunk).stats;
    EXPECT_EQ(s.initialBytes,
              2 * s.lineCount + 1 + s.blankBytes + s.removableBlanks + s.squeezedBytes);
  }
}

// Pieces of markup that the raw-text rules react to, and near misses.
const std::vector<std::string>& rawPieces() {
  static const std::vector<std::string> pieces = {
      "<pre>", "</pre>", "<PRE ", "<Pre\r\n", "</pre ", "</PRE\n", "<script", "</script>",
      "<ScRiPt/>", "</script", "<textarea>", "</textarea\t", "<listing>", "</listing>",
      "<xmp>", "</xmp>", "<prefix>", "<scripts>", "</pres>", "<!--", "-->", "<!-->", "--",
      "<", ">", "/", "!", "-", " ", "  ", "\r\n", "\n", "\r", "a", "\f", "\t"};
  return pieces;
}

std::string randomMarkup(std::mt19937& random, std::size_t maxPieces) {
  const std::vector<std::string>& pieces = rawPieces();
  std::string s;
  for (std::size_t n = random() % (maxPieces + 1); n > 0; --n) s += pieces[random() % pieces.size()];
  return s;
}

// The scan for tags looks at both bytes behind a "<" with AVX2, at one
// without: both must find every tag.
TEST(SqueezePassTest, RawTextAgreesWithTheByteRulesOnGeneratedInput) {
  for (bool avx2 : {true, false}) {
    SCOPED_TRACE(useAvx2ForTagStarts(avx2) ? "with AVX2" : "without AVX2");
    std::mt19937 random(28);
    for (int i = 0; i < 20000; ++i) {
      const std::string input = randomMarkup(random, 24);
      const std::size_t chunk = 1 + random() % 9;
      Squeezed fast = squeeze(input, chunk);
      reference::Squeezed slow = reference::squeeze(input);
      ASSERT_EQ(slow.output, fast.output)
          << "input " << ::testing::PrintToString(input) << " chunk " << chunk;
      expectSameStats(slow.stats, fast.stats);
    }
  }
  useAvx2ForTagStarts(true);
}

TEST(SqueezePassTest, LongLineNeedsNoMemoryOfItsOwn) {
  // Ten blocks of text in one line, then the rest: output as the rules say.
  std::string line(10 * 128 * 1024, 'x');
  for (std::size_t i = 0; i < line.size(); i += 7) line[i] = ' ';
  line[0] = 'a';
  line.back() = 'z';
  Squeezed r = squeeze("  " + line + "  \r\n" + line);
  EXPECT_EQ(line + " " + line + "\r\n", r.output);
  EXPECT_EQ(3, r.stats.removableBlanks);  // two leading, two trailing, one separator
}

}  // namespace
}  // namespace komprix
