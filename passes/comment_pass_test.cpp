/*
 * Holds the comment pass against written expectations and against reference::removeComments. Input
 * reaches the pass from a MemorySource through runCommentPass or as direct writes to a
 * CommentPass, and both ways must give the same. Tables pin down single rules, random strings mix
 * them, and long texts make comments and scripts outgrow a block. Each test varies where the input
 * is cut, since the pass carries its depth, its markup state and a half-read tag name from one
 * block to the next.
 */
#include "passes/comment_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/reference_passes.h"
#include "tests/pass_runs.h"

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
    CommentPass pass(sink, memoryScratch());
    // The last piece is cut to what is left: 10 bytes in pieces of 4 go in as 4, 4 and 2.
    for (std::size_t at = 0; at < input.size(); at += chunk) {
      pass.input().write(input.data() + at, std::min(chunk, input.size() - at));
    }
    // Closing makes the pass write the bytes it held back, or the comment that never closed, and
    // set the measured length, so the result is read after it.
    pass.input().close();
    r.result = pass.result();
  } else {
    MemorySource source(input, chunk);
    r.result = runCommentPass(source, sink);
  }
  r.output = sink.data();
  return r;
}

// One table row. `name` only labels a failure; `bytes` counts the marks as well as what stands
// between them, and a comment that never closes adds to neither figure.
struct CommentCase {
  const char* name;
  std::string input;
  std::string output;
  std::int64_t count;
  std::int64_t bytes;
};

TEST(CommentPassTest, Table) {
  // In the row "nested counts every byte" the depth goes 1, 2, 1, 0 and the one comment takes out
  // 7 + 7 + 4 + 5 = 23 bytes. The conditional comment goes 1, 2, 1, 2, 1: its "<!-->" opens and
  // closes a level, so the input ends at depth 1 and everything stays.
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
    // Chunks of 1 and 3 bytes are shorter than "<!--", so that mark is never handed over in one
    // piece.
    for (std::size_t chunk : {static_cast<std::size_t>(-1), std::size_t{1}, std::size_t{3}}) {
      Uncommented r = removeComments(c.input, chunk);
      EXPECT_EQ(c.output, r.output);
      EXPECT_EQ(c.count, r.result.commentCount);
      EXPECT_EQ(c.bytes, r.result.commentBytes);
      EXPECT_EQ(static_cast<std::int64_t>(c.output.size()), r.result.measuredLength);
    }
    // The reference is held to the same rows, so the random tests compare against something the
    // table has checked.
    reference::Uncommented slow = reference::removeComments(c.input);
    EXPECT_EQ(c.output, slow.output);
    EXPECT_EQ(c.bytes, slow.result.commentBytes);
  }
}

// The pass fed as a sink in two writes, cut at `cut`.
Uncommented removeCommentsCutAt(const std::string& input, std::size_t cut) {
  MemorySink sink;
  CommentPass pass(sink, memoryScratch());
  // With `cut` 0 the first write is empty, with `cut` at the input's size the second one is;
  // neither may change the result.
  pass.input().write(input.data(), cut);
  pass.input().write(input.data() + cut, input.size() - cut);
  pass.input().close();
  return {sink.data(), pass.result()};
}

// A "<!--" inside the content of script, style, textarea, title, xmp,
// iframe, noembed or noframes is text; the elements are followed in the
// bytes the pass writes.
TEST(CommentPassTest, RawTextTable) {
  // In "<scr<!--x-->ipt>" the pass meets the second "<" while still reading a start tag's name. It
  // writes "<scr", drops bytes 4 to 11 and goes on with "ipt" at position 12, so the name becomes
  // script and the next "<!--" is content. The rows with a CR behind "<!" reach the exact check
  // for two dashes, since the lookup before it takes a CR for a dash.
  const CommentCase cases[] = {
      {"script", "<script><!--a--></script><!--b-->", "<script><!--a--></script>", 1, 8},
      {"style", "<style><!--a--></style><!--b-->", "<style><!--a--></style>", 1, 8},
      {"textarea", "<textarea><!--a--></textarea><!--b-->", "<textarea><!--a--></textarea>", 1, 8},
      {"title", "<title><!--a--></title><!--b-->", "<title><!--a--></title>", 1, 8},
      {"xmp", "<xmp><!--a--></xmp><!--b-->", "<xmp><!--a--></xmp>", 1, 8},
      {"iframe", "<iframe><!--a--></iframe><!--b-->", "<iframe><!--a--></iframe>", 1, 8},
      {"noembed", "<noembed><!--a--></noembed><!--b-->", "<noembed><!--a--></noembed>", 1, 8},
      {"noframes", "<noframes><!--a--></noframes><!--b-->", "<noframes><!--a--></noframes>", 1, 8},
      {"comments inside pre are removed", "<pre><!--a--></pre><!--b-->", "<pre></pre>", 2, 16},
      {"the wrapper of old scripts", "<script><!-- x = 1; //--></script>",
       "<script><!-- x = 1; //--></script>", 0, 0},
      {"names in other cases", "<SCRIPT><!--a--></Script><!--b-->", "<SCRIPT><!--a--></Script>", 1, 8},
      {"attributes", "<Style type=x><!--a--></STYLE>", "<Style type=x><!--a--></STYLE>", 0, 0},
      {"near-name <scripts>", "<scripts><!--a-->", "<scripts>", 1, 8},
      {"near-name <titles>", "<titles><!--a-->", "<titles>", 1, 8},
      {"near-name <iframes>", "<iframes><!--a-->", "<iframes>", 1, 8},
      {"start tag over two lines", "<script\r\ntype=x><!--a--></script>",
       "<script\r\ntype=x><!--a--></script>", 0, 0},
      {"missing closing tag", "<script><!--a-->", "<script><!--a-->", 0, 0},
      {"a near closing tag closes nothing", "<script><!--a--></scripts><!--b-->",
       "<script><!--a--></scripts><!--b-->", 0, 0},
      {"closing tag followed by text", "<script>a</script>b<!--c-->d", "<script>a</script>bd", 1, 8},
      {"closing tag ended by a blank", "<script>a</script ><!--c-->", "<script>a</script >", 1, 8},
      {"closing tag ended by a slash", "<script>a</script/><!--c-->", "<script>a</script/>", 1, 8},
      {"closing tag ended by a line end", "<script>a</script\n<!--c-->", "<script>a</script\n", 1, 8},
      {"a comment holding a start tag", "<!--<script>--><!--a-->", "", 2, 23},
      {"a nested comment holding a start tag", "<!-- <!-- <script> --> --><!--a-->", "", 2, 34},
      {"<!--> closes at once", "<!--><script><!--a--></script>", "<script><!--a--></script>", 1, 5},
      {"<!---> closes at once", "<!---><style><!--a-->", "<style><!--a-->", 1, 6},
      {"a comment inside a start tag is removed", "<script <!--a-->><!--b--></script>",
       "<script ><!--b--></script>", 1, 8},
      {"a name cut by a comment", "<scr<!--x-->ipt><!--y--></script>", "<script><!--y--></script>", 1,
       8},
      {"a name cut by two comments", "<sc<!--x-->r<!--y-->ipt><!--z-->", "<script><!--z-->", 2, 16},
      {"a comment right behind the <", "<<!--x-->script><!--y-->", "<script><!--y-->", 1, 8},
      {"a comment right behind the first letter", "<s<!--x-->cript><!--y-->", "<script><!--y-->", 1,
       8},
      {"comments between the name and its >", "<script<!--x--><!--y-->><!--z-->", "<script><!--z-->",
       2, 16},
      {"an unterminated comment holding a start tag", "<!-- <script> <!--x-->",
       "<!-- <script> <!--x-->", 0, 0},
      {"a CR in the mark is no dash", "a<!\r--b-->c<!\r-x-->", "a<!\r--b-->c<!\r-x-->", 0, 0},
  };
  for (const CommentCase& c : cases) {
    SCOPED_TRACE(c.name);
    reference::Uncommented slow = reference::removeComments(c.input);
    EXPECT_EQ(c.output, slow.output);
    EXPECT_EQ(c.count, slow.result.commentCount);
    EXPECT_EQ(c.bytes, slow.result.commentBytes);
    for (std::size_t chunk : {static_cast<std::size_t>(-1), std::size_t{1}}) {
      Uncommented r = removeComments(c.input, chunk);
      EXPECT_EQ(c.output, r.output);
      EXPECT_EQ(c.count, r.result.commentCount);
      EXPECT_EQ(c.bytes, r.result.commentBytes);
    }
    // Every split into two writes is tried, both ends included, so each name, mark and closing tag
    // is cut once at each of its bytes.
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
      Uncommented r = removeCommentsCutAt(c.input, cut);
      EXPECT_EQ(c.output, r.output) << "cut at " << cut;
      EXPECT_EQ(c.bytes, r.result.commentBytes) << "cut at " << cut;
    }
  }
}

TEST(CommentPassTest, AgreesWithTheByteRulesOnGeneratedInput) {
  std::mt19937 random(99);
  // The dash stands three times among the seven bytes, which makes marks common: "<!--" starts at
  // a given position with chance 9 in 2401, "-->" with 9 in 343.
  const std::string alphabet = "<!-->a-";
  for (int i = 0; i < 30000; ++i) {
    std::string input(random() % 48, ' ');
    for (char& c : input) c = alphabet[random() % alphabet.size()];
    std::size_t chunk = 1 + random() % 8;
    // Odd rounds write to the pass directly, even ones go through the source, so both ways meet
    // chunks of 1 to 8 bytes.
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
      "a", "\r\n", "\r", "<!"};
  // The scan for tags looks at both bytes behind a "<" with AVX2, at one
  // without: both must find every tag.
  for (bool avx2 : {true, false}) {
    SCOPED_TRACE(useAvx2ForTagStarts(avx2) ? "with AVX2" : "without AVX2");
    // Seeded inside the loop, so both settings see the same 30000 inputs and chunk sizes.
    std::mt19937 random(28);
    for (int i = 0; i < 30000; ++i) {
      std::string input;
      // Up to 19 pieces are joined with nothing between them, so "<scr", "ipt" and ">" can form a
      // start tag, and "<!" and "--" an opening mark.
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
  // The setting belongs to no single pass, so it is put back on for whatever runs next.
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
    // The body is dashes alone, so the scan inside the comment stops at each byte, yet the comment
    // ends only at its ">". With no dashes it is "<!---->", 7 bytes; the longest possible has
    // 70006.
    text += "<!--" + std::string(random() % 70000, '-') + "-->";
  }
  text += "<!-- open";
  expected += "<!-- open";
  EXPECT_EQ(expected, removeComments(text).output);
  // A comment of 70006 bytes spreads over at least 18 pieces of 4093, while a piece of 200000 can
  // hold several comments.
  EXPECT_EQ(expected, removeComments(text, 4093).output);
  EXPECT_EQ(expected, removeComments(text, 4093, true).output);
  EXPECT_EQ(expected, removeComments(text, 200000, true).output);
  // A comment left open across many blocks.
  text += std::string(300000, 'x') + "<!-- <!-- -->";
  // The earlier "<!-- open" is still at depth 1; two more opening marks and one close leave 2, so
  // all 300022 bytes from its "<" on must come out unchanged.
  expected += std::string(300000, 'x') + "<!-- <!-- -->";
  EXPECT_EQ(expected, removeComments(text, 65536, true).output);
  EXPECT_EQ(expected, removeComments(text, 7, true).output);

  // A script over many blocks keeps its "<!--"; the comment behind it goes.
  std::string script = "<script>";
  while (script.size() < 400000) script += "<!-- a < b </p> --> ";
  // Each round adds 20 bytes, so 20000 rounds bring the 8 of "<script>" to 400008. The "</p>" in
  // every round must not end the content, or the comments behind it would be taken out.
  script += "</script>";
  EXPECT_EQ(script + "x", removeComments(script + "<!-- c -->x").output);
  EXPECT_EQ(script + "x", removeComments(script + "<!-- c -->x", 4093).output);
  EXPECT_EQ(script + "x", removeComments(script + "<!-- c -->x", 4093, true).output);
}

}  // namespace
}  // namespace komprix
