#include "tags/tag_pass.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "tests/reference_passes.h"

namespace komprix {
namespace {

ExceptionList listOf(const std::vector<std::string>& entries) {
  ExceptionList list;
  for (const std::string& e : entries) list.append(e);
  return list;
}

struct Tagged {
  std::string output;
  std::string outline;
  TagPassResult result;
};

Tagged tagPass(const std::string& input, const ExceptionList& exceptions,
               std::size_t chunk = static_cast<std::size_t>(-1)) {
  MemorySource source(input, chunk);
  MemorySink sink, outline;
  Tagged r;
  r.result = TagPass(exceptions).run(source, sink, outline);
  r.output = sink.data();
  r.outline = outline.data();
  return r;
}

std::string lines(const std::vector<std::string>& ls) {
  std::string s;
  for (const std::string& l : ls) s += l + "\r\n";
  return s;
}

const char kExample[] =
    "<HTML><BODY BGCOLOR=white><P>Hello <B>World</B> and <a href=x.htm>more</a> "
    "text<BR>end</P></BODY></HTML>";
const char kExampleOutput[] =
    "<HTML><BODY BGCOLOR=white><P>Hello<B>World</B>and<a href=x.htm>more</a> "
    "text<BR>end</P></BODY></HTML>";

TEST(TagPassTest, WorkedExample) {
  Tagged r = tagPass(kExample, listOf({"<br>"}));
  EXPECT_EQ(kExampleOutput, r.output);
  EXPECT_EQ(lines({"<HTML>", "  <BODY BGCOLOR=white>", "    <P>", "      Hello", "      <B>",
                   "        World", "      </B>", "      and", "      <a href=x.htm>",
                   "        more", "      </a>", "       text", "      <BR>", "      end",
                   "    </P>", "  </BODY>", "</HTML>"}),
            r.outline);
  EXPECT_EQ((std::vector<std::string>{"<html>", "<body>", "<p>", "<b>", "</b>", "<a>", "</a>",
                                      "<br>", "</p>", "</body>", "</html>"}),
            r.result.names.names());
  EXPECT_EQ(2, r.result.blankCount);
  EXPECT_EQ(static_cast<std::int64_t>(r.output.size()), r.result.measuredLength);
}

TEST(TagPassTest, WorkedExampleWithoutExceptions) {
  Tagged r = tagPass(kExample, ExceptionList());
  EXPECT_EQ(kExampleOutput, r.output);
  EXPECT_EQ(lines({"<HTML>", "  <BODY BGCOLOR=white>", "    <P>", "      Hello", "      <B>",
                   "        World", "      </B>", "      and", "      <a href=x.htm>",
                   "        more", "      </a>", "       text", "      <BR>", "        end",
                   "      </P>", "    </BODY>", "  </HTML>"}),
            r.outline);
  EXPECT_EQ(11u, r.result.names.count());
}

struct TagCase {
  const char* name;
  std::string input;
  std::vector<std::string> exceptions;
  std::string output;
  std::string outline;
  std::vector<std::string> names;
  std::int64_t blankCount;
};

TEST(TagPassTest, Table) {
  const TagCase cases[] = {
      {"empty input", "", {}, "", "\r\n", {}, 0},
      {"text only", "abc\r\nd", {}, "abc\r\nd", "abc\r\nd\r\n", {}, 0},
      {"two blanks between words stay", "a  b", {}, "a  b", "a  b\r\n", {}, 0},
      {"blanks before a tag are counted", "a   <b>", {}, "a<b>", "a\r\n<b>\r\n", {"<b>"}, 3},
      {"blanks at the start are counted", "  <b>", {}, "<b>", "<b>\r\n", {"<b>"}, 2},
      {"one blank after a tag is dropped", "<b>  x", {}, "<b> x", "<b> x\r\n", {"<b>"}, 0},
      {"the second blank is counted before a tag", "<b>  <i>", {}, "<b><i>",
       "<b>\r\n<i>\r\n", {"<b>", "<i>"}, 1},
      {"the blank after </a> stays", "</a> x", {}, "</a> x", "</a> x\r\n", {"</a>"}, 0},
      {"after </A> it does not", "</A> x", {}, "</A>x", "</A>x\r\n", {"</a>"}, 0},
      {"blanks at the end are dropped uncounted", "<b>x  ", {}, "<b>x", "<b>x\r\n", {"<b>"}, 0},
      {"blanks inside a tag stay", "<a  href = x >", {}, "<a  href = x >",
       "<a  href = x >\r\n", {"<a>"}, 0},
      {"a > outside any tag is text", "<b>x>y<i>z", {}, "<b>x>y<i>z",
       "<b>\r\n  x>y\r\n<i>z\r\n", {"<b>", "<i>"}, 0},
      {"a > at the very start is text", "> <b>", {}, "><b>", ">\r\n<b>\r\n", {"<b>"}, 0},
      {"a < inside a tag restarts the tag text", "<a <b>c>d", {}, "<a <b>c>d",
       "<a \r\n<b>c>d\r\n", {"<b>", "<b>c>"}, 0},
      {"the level never goes below 0", "</p></p><p>x", {}, "</p></p><p>x",
       "</p>\r\n</p>\r\n<p>x\r\n", {"</p>", "<p>"}, 0},
      {"a known single tag at level 1 is not indented", "<p><br>x</p>", {"<br>"},
       "<p><br>x</p>", "<p>\r\n<br>\r\n  x\r\n</p>\r\n", {"<p>", "<br>", "</p>"}, 0},
      {"a closing tag of a single tag keeps the level", "<p></br>x<i>", {"<br>"},
       "<p></br>x<i>", "<p>\r\n</br>\r\n  x\r\n<i>\r\n", {"<p>", "</br>", "<i>"}, 0},
      {"a line break stays in the name", "<a\r\nhref=x>", {}, "<a\r\nhref=x>",
       "<a\r\nhref=x>\r\n", {"<a\r\nhref=x>"}, 0},
      {"names fold A to Z only", "<P>\xc4<p>", {}, "<P>\xc4<p>", "<P>\r\n  \xc4\r\n<p>\r\n",
       {"<p>"}, 0},
      {"<br/> keeps its slash", "<BR/>", {}, "<BR/>", "<BR/>\r\n", {"<br/>"}, 0},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t chunk : {static_cast<std::size_t>(-1), std::size_t{1}, std::size_t{3}}) {
      Tagged r = tagPass(c.input, listOf(c.exceptions), chunk);
      EXPECT_EQ(c.output, r.output);
      EXPECT_EQ(c.outline, r.outline);
      EXPECT_EQ(c.names, r.result.names.names());
      EXPECT_EQ(c.blankCount, r.result.blankCount);
    }
    reference::Tagged slow = reference::tagPass(c.input, listOf(c.exceptions));
    EXPECT_EQ(c.output, slow.output);
    EXPECT_EQ(c.outline, slow.outline);
    EXPECT_EQ(c.names, slow.names);
  }
}

TEST(TagPassTest, Report) {
  std::ostringstream out;
  Console console(out);
  Report report(console, true);
  TagPass::report(report, tagPass(kExample, listOf({"<br>"})).result);
  EXPECT_EQ(
      "Es gab weitere 2 Blanks zu sparen.\n"
      "Damit betrug die Zwischenlaenge 101 Bytes.\n",
      out.str());
}

TEST(TagPassTest, NamesStopAtTheCapacity) {
  std::string input;
  for (int i = 0; i < 250; ++i) input += "<t" + std::to_string(i) + ">";
  Tagged r = tagPass(input, ExceptionList());
  EXPECT_EQ(TagNames::kCapacity, r.result.names.count());
  EXPECT_TRUE(r.result.names.overflowed());
  EXPECT_EQ("<t199>", r.result.names.names().back());
  Tagged small = tagPass("<a><b></a>", ExceptionList());
  EXPECT_FALSE(small.result.names.overflowed());
}

TEST(TagPassTest, AgreesWithTheByteRulesOnGeneratedInput) {
  std::mt19937 random(11);
  const std::string alphabet = "<<>>/aAbB  h\r";
  const ExceptionList lists[] = {ExceptionList(), listOf({"<b>", "<a>", "</a>", "<>"})};
  for (int i = 0; i < 30000; ++i) {
    std::string input(random() % 40, ' ');
    for (char& c : input) c = alphabet[random() % alphabet.size()];
    const ExceptionList& list = lists[i % 2];
    std::size_t chunk = 1 + random() % 7;
    Tagged fast = tagPass(input, list, chunk);
    reference::Tagged slow = reference::tagPass(input, list);
    ASSERT_EQ(slow.output, fast.output) << "input '" << input << "'";
    ASSERT_EQ(slow.outline, fast.outline) << "input '" << input << "'";
    EXPECT_EQ(slow.names, fast.result.names.names());
    EXPECT_EQ(slow.blankCount, fast.result.blankCount);
    // Every outline line ends with CR LF.
    EXPECT_EQ("\r\n", fast.outline.substr(fast.outline.size() - 2));
  }
}

// Inputs long enough that segments, tags and runs of blanks straddle the
// output's buffer and the input's blocks, and that there are more distinct
// names, and longer ones, than the pass keeps worked out.
TEST(TagPassTest, AgreesWithTheByteRulesOnLargeInput) {
  std::mt19937 random(5);
  // Tags that open and close about equally often, so that the outline's
  // indentation stays moderate, with stray marks and blanks between them.
  auto randomMarkup = [&random](std::size_t tokens) {
    const char* const pieces[] = {"<a>", "</a>", "<B x>", "</b>", " ", "   ", "x",
                                  "<",   ">",    "\r",   "<a h", "</a> "};
    std::string s;
    for (std::size_t i = 0; i < tokens; ++i) s += pieces[random() % 12];
    return s;
  };
  std::string distinct, longNames;
  for (int i = 0; i < 1500; ++i) {
    distinct += "<t" + std::to_string(i) + " x>y </t" + std::to_string(i % 700) + ">";
    longNames += "<" + std::string(60 + i % 20, 'n') + "> z";
  }
  const std::string longText(300000, 'w');
  std::string blanks = "<p>a" + std::string(200000, ' ') + "b" + std::string(300000, ' ') + "<i>";
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"a long text between two tags", "<p> x" + longText + " y <b>z</b>"},
      {"a long tag", "<a " + longText + "> t </a> u"},
      {"a long tag without a blank", "<a" + longText + "> t </a> u"},
      {"long runs of blanks", blanks},
      {"many distinct names", distinct},
      {"long names", longNames},
      {"random markup", randomMarkup(200000)},
      // Segments too long to keep, streamed to the outline.
      {"text without any tag", std::string(200000, 'w') + "  x y  " + longText + "  "},
      {"a long text to the end", "<p>a</p> <b>" + longText + " z "},
      {"a long first segment", "x " + longText + " y <b>z</b>"},
      {"a long run of blanks in a text", "<p>a" + std::string(300000, ' ') + "b<i>c</i>"},
      {"a long segment with no >", "<a b" + longText + "<i>"},
      {"a long segment in an open tag", "<<b>" + std::string(300000, ' ') + "c> d <i>"},
      {"levels change behind the head", "<p><<b><i " + longText + ">x</i><b></b>> <p>y"},
      {"a closing tag behind the head", "<p><q><<b></q " + longText + ">x<i>y"},
      {"a long rest of blanks in a tag", "<p><<x>" + std::string(300000, ' ') + "<b>"},
  };
  const ExceptionList lists[] = {
      ExceptionList(),
      listOf({"<b>", "<t3>", "<t650>", "</t5>", "<" + std::string(70, 'n') + ">"})};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const ExceptionList& list : lists) {
      reference::Tagged slow = reference::tagPass(c.input, list);
      for (std::size_t chunk : {static_cast<std::size_t>(-1), std::size_t{4093}}) {
        Tagged fast = tagPass(c.input, list, chunk);
        ASSERT_EQ(slow.output, fast.output);
        ASSERT_EQ(slow.outline, fast.outline);
        EXPECT_EQ(slow.names, fast.result.names.names());
        EXPECT_EQ(slow.namesOverflowed, fast.result.names.overflowed());
        EXPECT_EQ(slow.blankCount, fast.result.blankCount);
      }
    }
  }
}

}  // namespace
}  // namespace komprix
