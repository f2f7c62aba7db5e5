#include "passes/squeeze_pass.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "tests/reference_passes.h"
#include "tests/pass_runs.h"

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
  r.stats = runSqueezePass(source, sink);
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

// The pass fed as a sink in two writes, cut at `cut`.
Squeezed squeezeCutAt(const std::string& input, std::size_t cut) {
  MemorySource source(input);
  MemorySink sink;
  SqueezePass pass(sink, SqueezePass::findRestStart(source), memoryScratch());
  pass.input().write(input.data(), cut);
  pass.input().write(input.data() + cut, input.size() - cut);
  pass.input().close();
  return {sink.data(), pass.stats()};
}

// Inside script, pre, textarea, listing and xmp, CR and LF are content: the
// element's line ends at the first line end after its closing tag.
TEST(SqueezePassTest, RawTextTable) {
  const SqueezeCase cases[] = {
      {"pre", "x\r\n<pre>a \r\n b</pre>\r\ny\r\n", "x <pre>a \r\n b</pre> y", {26, 3, 0, -3, 3, 22}},
      {"script", "<script>\r\nvar a = 1 // one\r\nb()\r\n</script>\r\n",
       "<script>\r\nvar a = 1 // one\r\nb()\r\n</script>", {45, 1, 0, -1, 1, 43}},
      {"textarea", "x\r\n<textarea>a \r\n b</textarea>\r\ny\r\n", "x <textarea>a \r\n b</textarea> y",
       {36, 3, 0, -3, 3, 32}},
      {"listing", "x\r\n<LISTING>a \r\n b</listing>\r\ny\r\n", "x <LISTING>a \r\n b</listing> y",
       {34, 3, 0, -3, 3, 30}},
      {"xmp", "x\r\n<xmp>a \r\n b</xmp>\r\ny\r\n", "x <xmp>a \r\n b</xmp> y", {26, 3, 0, -3, 3, 22}},
      {"names in other cases, attributes", "x\r\n<PRE class=x>a \r\n b</PRE>\r\ny\r\n",
       "x <PRE class=x>a \r\n b</PRE> y", {34, 3, 0, -3, 3, 30}},
      {"closing tag in another case", "x\r\n<Script>a \r\n b</sCRIPT>\r\ny\r\n",
       "x <Script>a \r\n b</sCRIPT> y", {32, 3, 0, -3, 3, 28}},
      {"near-name <prefix>", "<prefix>a\r\nb</prefix>\r\n", "<prefix>a b</prefix>", {24, 2, 0, -2, 2, 21}},
      {"near-name <scripts>", "<scripts>a\r\nb</scripts>\r\n", "<scripts>a b</scripts>",
       {26, 2, 0, -2, 2, 23}},
      {"near-name <pr>", "<pr>a\r\nb\r\n", "<pr>a b", {11, 2, 0, -2, 2, 8}},
      {"start tag over two lines", "<pre\r\n  class=x>a\r\n b</pre>\r\n",
       "<pre class=x>a\r\n b</pre>", {30, 2, 0, 0, 2, 25}},
      {"name ended by a slash", "<pre/>a\r\nb</pre>\r\n", "<pre/>a\r\nb</pre>", {19, 1, 0, -1, 1, 17}},
      {"name ended by a TAB, content after the next >", "<pre\ta\r\nb>c\r\nd</pre>\r\n",
       "<pre\ta b>c\r\nd</pre>", {23, 2, 0, -2, 2, 20}},
      {"name ended by a form feed", "<pre\fx>a\r\nb</pre>\r\n", "<pre\fx>a\r\nb</pre>",
       {20, 1, 0, -1, 1, 18}},
      {"a near closing tag closes nothing", "<pre>a\r\n</pres>\r\nb</pre>\r\n",
       "<pre>a\r\n</pres>\r\nb</pre>", {27, 1, 0, -1, 1, 25}},
      {"closing tag ended by a line end", "<pre>a\r\n</pre\r\n>b\r\n", "<pre>a\r\n</pre >b",
       {20, 2, 0, -2, 2, 17}},
      {"closing tag followed by the line's end", "<pre>a\r\nb</pre>\r\nc\r\n", "<pre>a\r\nb</pre> c",
       {21, 2, 0, -2, 2, 18}},
      {"closing tag followed by more text", "<pre>a\r\nb</pre> c \r\nd\r\n", "<pre>a\r\nb</pre> c d",
       {24, 2, 0, -1, 2, 20}},
      {"blanks in content are never trimmed", "<pre>  \r\n  </pre>\r\n", "<pre>  \r\n  </pre>",
       {20, 1, 0, -1, 1, 18}},
      {"no other tag inside content", "<pre><script>a\r\n</pre>b\r\nc\r\n",
       "<pre><script>a\r\n</pre>b c", {29, 2, 0, -2, 2, 26}},
      {"no comment inside content", "<script><!--\r\n</script>\r\nx\r\n",
       "<script><!--\r\n</script> x", {29, 2, 0, -2, 2, 26}},
      {"two elements in one line", "<pre>a\r\n</pre><xmp>b\r\n</xmp>\r\n",
       "<pre>a\r\n</pre><xmp>b\r\n</xmp>", {31, 1, 0, -1, 1, 29}},
      {"a comment holding a start tag", "<!-- <pre> -->\r\na\r\n", "<!-- <pre> --> a",
       {20, 2, 0, -2, 2, 17}},
      {"a comment over lines holding a start tag", "<!--\r\n<pre>\r\n-->a\r\nb\r\n",
       "<!-- <pre> -->a b", {23, 4, 0, -4, 4, 18}},
      {"<!--> closes at once", "<!--><pre>a\r\nb</pre>\r\n", "<!--><pre>a\r\nb</pre>",
       {23, 1, 0, -1, 1, 21}},
      {"<!---> closes at once", "<!---><pre>a\r\nb</pre>\r\n", "<!---><pre>a\r\nb</pre>",
       {24, 1, 0, -1, 1, 22}},
      // The unterminated last line: written as it stands, in no figure, and
      // ended by CR LF unless it ends inside an element's content.
      {"missing closing tag", "<pre>a\r\n b\r\n", "<pre>a\r\n b\r\n", {13, 0, 0, 0, 0, 0}},
      {"raw element in the last line", "a\r\n<pre>b\r\n c", "a <pre>b\r\n c",
       {14, 1, 0, -1, 1, 2}},
      {"raw element in the last line, behind blanks", "a\r\n  <pre>b\r\n c",
       "a  <pre>b\r\n c", {16, 1, 0, -1, 1, 2}},
      {"closing tag without a line end behind it", "a\r\n <pre>b\r\n</pre>",
       "a <pre>b\r\n</pre>\r\n", {19, 1, 0, -1, 1, 2}},
      {"the first line is the last", "  <pre>\r\nx", "  <pre>\r\nx", {11, 0, 0, 0, 0, 0}},
      {"the input ends in content with a line end", "  <pre>\r\n", "  <pre>\r\n",
       {10, 0, 0, 0, 0, 0}},
      {"raw element behind the last line end", "a\r\n<pre>b</pre>c", "a <pre>b</pre>c\r\n",
       {17, 1, 0, -1, 1, 2}},
      {"an element opened in the rest", "a\r\n<pre>b", "a <pre>b", {10, 1, 0, -1, 1, 2}},
      {"an element opened and closed in the rest", "a\r\n<pre>b</pre>", "a <pre>b</pre>\r\n",
       {16, 1, 0, -1, 1, 2}},
      {"a closing name without its delimiter", "a\r\n<pre>b</pre", "a <pre>b</pre",
       {15, 1, 0, -1, 1, 2}},
      {"a line with a raw element, then the last line", "a\r\n  <pre>b</pre>\r\n  c",
       "a <pre>b</pre>  c\r\n", {23, 2, 0, 0, 2, 15}},
  };
  for (const SqueezeCase& c : cases) {
    SCOPED_TRACE(c.name);
    reference::Squeezed slow = reference::squeeze(c.input);
    EXPECT_EQ(c.output, slow.output);
    expectSameStats(c.stats, slow.stats);
    for (std::size_t chunk : {static_cast<std::size_t>(-1), std::size_t{1}}) {
      Squeezed r = squeeze(c.input, chunk);
      EXPECT_EQ(c.output, r.output);
      expectSameStats(c.stats, r.stats);
    }
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
      Squeezed r = squeezeCutAt(c.input, cut);
      EXPECT_EQ(c.output, r.output) << "cut at " << cut;
      expectSameStats(c.stats, r.stats);
    }
  }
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

// A page whose lines all end in CR LF, none empty: lines of text, some with
// a raw element whose content holds line ends of any kind, empty lines and
// blanks, some with a start tag over two lines or a comment.
std::string pageWithRawText(std::mt19937& random) {
  const char* names[] = {"pre", "SCRIPT", "Textarea", "listing", "xmp"};
  const char* words[] = {"a", "b c", "<p>", "</p>", "<prefix>", "<!-- <pre> -->", "\t", "<!-->"};
  const char* content[] = {"\r\n", "\n", "\r", "\r\n\r\n", " ", "  ", "x", "<!--", "</pres>", "<b>"};
  std::string page;
  for (int line = random() % 12; line >= 0; --line) {
    if (random() % 8 == 0) page += "   \r\n";
    page += std::string(random() % 3, ' ');
    page += words[random() % 8];
    if (random() % 2) {
      const char* name = names[random() % 5];
      page += std::string("<") + name + (random() % 2 ? ">" : "\r\n class=x>");
      for (int n = random() % 6; n > 0; --n) page += content[random() % 10];
      page += std::string("</") + name + (random() % 2 ? ">" : " >");
      if (random() % 2) page += words[random() % 8];
    }
    page += std::string(random() % 3, ' ');
    page += "\r\n";
  }
  return page;
}

TEST(SqueezePassTest, FiguresAddUpOnPagesWithRawText) {
  std::mt19937 random(2028);
  for (int i = 0; i < 3000; ++i) {
    const std::string page = pageWithRawText(random);
    SCOPED_TRACE(::testing::PrintToString(page));
    Squeezed r = squeeze(page, 1 + random() % 9);
    const SqueezeStats& s = r.stats;
    EXPECT_EQ(s.initialBytes,
              2 * s.lineCount + 1 + s.blankBytes + s.removableBlanks + s.squeezedBytes);
    reference::Squeezed slow = reference::squeeze(page);
    ASSERT_EQ(slow.output, r.output);
    expectSameStats(slow.stats, s);
  }
}

// A line that begins with blanks and holds raw text may be the last one,
// which keeps its blanks, until it ends; its output waits where it can be
// taken back. Such lines longer than the output's buffer, and short ones
// that begin just before the buffer fills, end as a line or as the rest.
TEST(SqueezePassTest, LinesThatMayBeTheLastOneAtTheEdgeOfTheBuffer) {
  const std::size_t kBuffer = PassOutput::kBufferSize;
  std::string script;
  while (script.size() < 3 * kBuffer) script += "  f(1)\r\n  // g\n\r";
  const struct {
    const char* name;
    std::size_t before;  // bytes of text lines in front, about
    std::string line;    // the line that may be the last one
  } cases[] = {
      {"a long line", 10, "   <script>" + script + "</script>  \r\nz\r\n"},
      {"a long line that never ends", 10, "   <script>" + script},
      {"a long line, its closing tag the last bytes", 10, "   <script>" + script + "</script>"},
      {"a long line after the first", 2 * kBuffer, "  <pre>" + script + "</pre>\r\n"},
      {"a short line", 0, "  <pre>a\r\n</pre>\r\n"},
      {"a short line that never ends", 0, "  <pre>a\r\nb"},
  };
  for (const auto& c : cases) {
    // The line's output begins where the output's buffer has `room`
    // bytes left.
    for (std::size_t room : {0, 1, 2, 3, 7, 100}) {
      std::string text;
      while (text.size() < kBuffer - room - 100 + c.before) text += "0123456789\r\n";
      const std::size_t out = squeeze(text).output.size();
      text += std::string((kBuffer - room + c.before - out) % kBuffer - 1, 'w') + "\r\n";
      const std::string input = text + c.line;
      SCOPED_TRACE(std::string(c.name) + ", room " + std::to_string(room));
      reference::Squeezed slow = reference::squeeze(input);
      // The pass keeps such a line in a scratch file, whether it reads the
      // input itself or is fed it in pieces.
      for (std::size_t chunk : {static_cast<std::size_t>(-1), std::size_t{4093}}) {
        Squeezed fast = squeeze(input, chunk);
        ASSERT_EQ(slow.output.size(), fast.output.size());
        ASSERT_TRUE(slow.output == fast.output);
        expectSameStats(slow.stats, fast.stats);
      }
      Squeezed fed = squeezeCutAt(input, text.size() + 1);
      ASSERT_TRUE(slow.output == fed.output);
      expectSameStats(slow.stats, fed.stats);
    }
  }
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
