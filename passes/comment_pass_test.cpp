#include "passes/comment_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/reference_passes.h"

namespace komprix {
namespace {

struct Uncommented {
  std::string output;
  CommentResult result;
};

// The pass over a source, which it reads again for a comment that never
// closes; or, `fed`, as a sink written in pieces of `chunk` bytes, which
// keeps such a comment aside itself.
Uncommented removeComments(const std::string& input,
                           std::size_t chunk = static_cast<std::size_t>(-1), bool fed = false) {
  MemorySink sink;
  Uncommented r;
  if (fed) {
    CommentPass pass(sink);
    for (std::size_t at = 0; at < input.size(); at += chunk) {
      pass.input().write(input.data() + at, std::min(chunk, input.size() - at));
    }
    pass.input().close();
    r.result = pass.result();
  } else {
    MemorySource source(input, chunk);
    r.result = CommentPass::run(source, sink);
  }
  r.output = sink.data();
  return r;
}

struct CommentCase {
  const char* name;
  std::string input;
  std::string output;
  std::int64_t count;
  std::int64_t bytes;
};

TEST(CommentPassTest, Table) {
  const CommentCase cases[] = {
      {"worked example", "ab<!-- x -->cd", "abcd", 1, 10},
      {"no marks", "abc", "abc", 0, 0},
      {"empty", "", "", 0, 0},
      {"at the start", "<!--x-->ab", "ab", 1, 8},
      {"at the end", "ab<!--x-->", "ab", 1, 8},
      {"back to back", "<!--a--><!--b-->", "", 2, 16},
      {"closing with the opening dashes", "<!-->", "", 1, 5},
      {"three dashes", "<!--->", "", 1, 6},
      {"nested counts every byte", "<!-- a <!-- b --> c -->", "", 1, 23},
      {"first close only lowers the depth", "<!-- <!-- x --> y --> z", " z", 1, 21},
      {"unterminated comment stays", "ab<!-- cd", "ab<!-- cd", 0, 0},
      {"unterminated nested comment stays", "ab<!-- <!-- x --> cd", "ab<!-- <!-- x --> cd", 0, 0},
      {"comment closed, next one open", "a<!--b-->c<!--d", "ac<!--d", 1, 8},
      {"line ends around a comment stay", "x\r\n<!--c-->\r\ny", "x\r\n\r\ny", 1, 8},
      {"spaced marks are text", "<! -- x -- >", "<! -- x -- >", 0, 0},
      {"close without an open comment is text", "a-->b", "a-->b", 0, 0},
      {"stray close, then a comment", "a-->b<!--c-->d", "a-->bd", 1, 8},
      {"conditional comment of real pages",
       "<p><!--[if gt IE 8]><!--><b>x</b><!--<![endif]--></p>",
       "<p><!--[if gt IE 8]><!--><b>x</b><!--<![endif]--></p>", 0, 0},
      {"mark split over many bytes", "a<!<!--x--->b", "a<!b", 1, 9},
  };
  for (const CommentCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t chunk : {static_cast<std::size_t>(-1), std::size_t{1}, std::size_t{3}}) {
      Uncommented r = removeComments(c.input, chunk);
      EXPECT_EQ(c.output, r.output);
      EXPECT_EQ(c.count, r.result.commentCount);
      EXPECT_EQ(c.bytes, r.result.commentBytes);
      EXPECT_EQ(static_cast<std::int64_t>(c.output.size()), r.result.measuredLength);
    }
    reference::Uncommented slow = reference::removeComments(c.input);
    EXPECT_EQ(c.output, slow.output);
    EXPECT_EQ(c.bytes, slow.result.commentBytes);
  }
}

TEST(CommentPassTest, ReportOfTheWorkedExample) {
  std::ostringstream out;
  Console console(out);
  Report report(console, true);
  CommentPass::report(report, removeComments("ab<!-- x -->cd").result);
  EXPECT_EQ(
      "Es gab 1 Kommentar(e) mit 10 Bytes.\n"
      "Damit betrug die Zwischenlaenge 4 Bytes.\n",
      out.str());
}

TEST(CommentPassTest, AgreesWithTheByteRulesOnGeneratedInput) {
  std::mt19937 random(99);
  const std::string alphabet = "<!-->a-";
  for (int i = 0; i < 30000; ++i) {
    std::string input(random() % 48, ' ');
    for (char& c : input) c = alphabet[random() % alphabet.size()];
    std::size_t chunk = 1 + random() % 8;
    Uncommented fast = removeComments(input, chunk, i % 2 == 1);
    reference::Uncommented slow = reference::removeComments(input);
    ASSERT_EQ(slow.output, fast.output) << "input " << input << " chunk " << chunk;
    EXPECT_EQ(slow.result.commentCount, fast.result.commentCount) << input;
    EXPECT_EQ(slow.result.commentBytes, fast.result.commentBytes) << input;
    // Whole ranges are taken out, and they are what the count says.
    EXPECT_EQ(static_cast<std::int64_t>(input.size() - fast.output.size()),
              fast.result.commentBytes);
  }
}

TEST(CommentPassTest, RawTextAgreesWithTheByteRulesOnGeneratedInput) {
  // Pieces of markup that the raw-text rules react to, and near misses.
  const std::vector<std::string> pieces = {
      "<script>", "</script>", "<SCRIPT ", "<scr", "ipt", "</scr", "<style>", "</style\n",
      "<title>", "</TITLE>", "<textarea>", "</textarea", "<iframe ", "</iframe>", "<noembed>",
      "</noembed>", "<noframes>", "</noframes>", "<xmp>", "</xmp>", "<pre>", "</pre>",
      "<scripts>", "<titles>", "<!--", "-->", "<!-->", "--", "<", ">", "!", "-", "/", " ",
      "a", "\r\n"};
  // The scan for tags looks at both bytes behind a "<" with AVX2, at one
  // without: both must find every tag.
  for (bool avx2 : {true, false}) {
    SCOPED_TRACE(useAvx2ForTagStarts(avx2) ? "with AVX2" : "without AVX2");
    std::mt19937 random(28);
    for (int i = 0; i < 30000; ++i) {
      std::string input;
      for (std::size_t n = random() % 20; n > 0; --n) input += pieces[random() % pieces.size()];
      std::size_t chunk = 1 + random() % 8;
      Uncommented fast = removeComments(input, chunk, i % 2 == 1);
      reference::Uncommented slow = reference::removeComments(input);
      ASSERT_EQ(slow.output, fast.output)
          << "input " << ::testing::PrintToString(input) << " chunk " << chunk;
      EXPECT_EQ(slow.result.commentCount, fast.result.commentCount) << input;
      EXPECT_EQ(slow.result.commentBytes, fast.result.commentBytes) << input;
    }
  }
  useAvx2ForTagStarts(true);
}

TEST(CommentPassTest, CommentsAcrossBlocks) {
  // Comments and text far longer than a block, cut at many places.
  std::string text;
  std::string expected;
  std::mt19937 random(5);
  for (int i = 0; i < 200; ++i) {
    std::string plain(random() % 5000, 'p');
    text += plain;
    expected += plain;
    text += "<!--" + std::string(random() % 70000, '-') + "-->";
  }
  text += "<!-- open";
  expected += "<!-- open";
  EXPECT_EQ(expected, removeComments(text).output);
  EXPECT_EQ(expected, removeComments(text, 4093).output);
  EXPECT_EQ(expected, removeComments(text, 4093, true).output);
  EXPECT_EQ(expected, removeComments(text, 200000, true).output);
  // A comment left open across many blocks.
  text += std::string(300000, 'x') + "<!-- <!-- -->";
  expected += std::string(300000, 'x') + "<!-- <!-- -->";
  EXPECT_EQ(expected, removeComments(text, 65536, true).output);
  EXPECT_EQ(expected, removeComments(text, 7, true).output);
}

}  // namespace
}  // namespace komprix
