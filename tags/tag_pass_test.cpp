#include "tags/tag_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>

#include "bench/page_generator.h"
#include "passes/pass_frame.h"
#include "tags/outline.h"
#include "tests/reference_passes.h"
#include "tests/pass_runs.h"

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

// The pass over `source`, holding `segmentInMemory` bytes of a long segment
// in memory and the rest in a scratch file of `scratch`.
Tagged runPass(ByteSource& source, const ExceptionList& exceptions,
               ScratchSpace& scratch = memoryScratch(),
               std::size_t segmentInMemory = TagPass::kSegmentInMemory) {
  MemorySink sink, outline;
  Tagged r;
  {
    TagPass pass(exceptions, sink, outline, scratch, segmentInMemory);
    pump(source, pass.input());
    r.result = pass.result();
  }
  r.output = sink.data();
  r.outline = outline.data();
  return r;
}

Tagged tagPass(const std::string& input, const ExceptionList& exceptions,
               std::size_t chunk = static_cast<std::size_t>(-1)) {
  MemorySource source(input, chunk);
  return runPass(source, exceptions);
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

// A name is kept whole up to 65 bytes; of a longer one its first 65 bytes,
// its length and a hash of the rest, so that names of any length can be
// told apart and counted and none costs more than a few bytes.
TEST(TagNamesTest, LongNamesAreKeptByTheirFirstBytesAndAHash) {
  const std::string whole = "<" + std::string(63, 'a') + ">";  // 65 bytes
  const std::string a = "<" + std::string(100, 'a') + ">";
  const std::string b = "<" + std::string(99, 'a') + "b>";
  TagNames names;
  for (const std::string& n : {whole, a, b, a, whole, std::string(50000, 'a')}) names.add(n);
  ASSERT_EQ(4u, names.count());
  EXPECT_EQ(whole, names.names()[0]);
  EXPECT_TRUE(names.entries()[0].whole());
  for (std::size_t i : {1, 2, 3}) {
    EXPECT_FALSE(names.entries()[i].whole());
    EXPECT_EQ(TagName::kWholeLength, names.names()[i].size());
  }
  EXPECT_EQ(a.substr(0, 65), names.names()[1]);
  EXPECT_EQ(102u, names.entries()[1].length);
  EXPECT_EQ(50000u, names.entries()[3].length);
  EXPECT_NE(names.entries()[1].bodyHash, names.entries()[2].bodyHash);
  // A closing name and its opener share the body.
  EXPECT_EQ(TagName::of(a).bodyHash, TagName::of("</" + a.substr(1)).bodyHash);

  TagNames full;
  for (int i = 0; i < 201; ++i) full.add("<" + std::string(70, 'n') + std::to_string(i) + ">");
  EXPECT_EQ(TagNames::kCapacity, full.count());
  EXPECT_TRUE(full.overflowed());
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
    EXPECT_EQ(reference::keptForms(slow.names), reference::keptForms(fast.result.names));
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
  std::string distinct, longNames, longPairs;
  for (int i = 0; i < 1500; ++i) {
    distinct += "<t" + std::to_string(i) + " x>y </t" + std::to_string(i % 700) + ">";
    longNames += "<" + std::string(60 + i % 20, 'n') + "> z";
  }
  // Opened five levels deep, so that a closing tag that wrongly lowers the
  // level shows.
  longPairs = "<p><p><p><p><p>";
  for (int i = 0; i < 300; ++i) {
    std::string name = std::string(60 + i % 50, 'n');
    longPairs += "<" + name + " a=1>x</" + name + "> <" + name + ">y</" + name + "X> <" + name +
                 "/>";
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
      {"long names and their closing tags", longPairs},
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
  // Among the entries some of 64 to 100 bytes, about as long as a name that
  // is kept whole or the opening form of a closing one.
  const ExceptionList lists[] = {
      ExceptionList(),
      listOf({"<b>", "<t3>", "<t650>", "</t5>", "<" + std::string(70, 'n') + ">",
              "<" + std::string(62, 'n') + ">", "<" + std::string(63, 'n') + ">",
              "<" + std::string(64, 'n') + ">", "<" + std::string(98, 'n') + ">"})};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const ExceptionList& list : lists) {
      reference::Tagged slow = reference::tagPass(c.input, list);
      for (std::size_t chunk : {static_cast<std::size_t>(-1), std::size_t{4093}}) {
        Tagged fast = tagPass(c.input, list, chunk);
        ASSERT_EQ(slow.output, fast.output);
        ASSERT_EQ(slow.outline, fast.outline);
        EXPECT_EQ(reference::keptForms(slow.names), reference::keptForms(fast.result.names));
        EXPECT_EQ(slow.namesOverflowed, fast.result.names.overflowed());
        EXPECT_EQ(slow.blankCount, fast.result.blankCount);
      }
    }
  }
}

// Long texts compared without printing them: where they first differ.
::testing::AssertionResult sameBytes(const std::string& expected, const std::string& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  std::size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i]) ++i;
  std::size_t from = i < 20 ? 0 : i - 20;
  return ::testing::AssertionFailure()
         << "expected " << expected.size() << " bytes, got " << actual.size()
         << "; they differ from byte " << i << ": expected "
         << ::testing::PrintToString(expected.substr(from, 60)) << ", got "
         << ::testing::PrintToString(actual.substr(from, 60));
}

// A source whose reads end at each of `cuts` (ascending), so that the pass's
// input blocks end there, and in blocks of PassInput's size between them.
class CutSource : public ByteSource {
 public:
  CutSource(const std::string& data, std::vector<std::size_t> cuts)
      : data_(data), cuts_(std::move(cuts)) {}
  std::uint64_t length() const override { return data_.size(); }
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    std::size_t to = data_.size();
    for (std::size_t cut : cuts_) {
      if (cut > offset) {
        to = std::min(to, cut);
        break;
      }
    }
    const std::size_t n = std::min<std::size_t>(size, to - static_cast<std::size_t>(offset));
    std::memcpy(buffer, data_.data() + offset, n);
    return n;
  }

 private:
  const std::string& data_;
  std::vector<std::size_t> cuts_;
};

// The pass over `input` cut at `cuts`.
Tagged scanInBlocks(const std::string& input, const ExceptionList& exceptions,
                    std::vector<std::size_t> cuts,
                    std::size_t segmentInMemory = TagPass::kSegmentInMemory) {
  CutSource source(input, std::move(cuts));
  return runPass(source, exceptions, memoryScratch(), segmentInMemory);
}

// Two pages on which the outline once went wrong where a segment longer than
// the pass then kept in memory (64 KiB) met the end of an input block or of
// the output's buffer. Each is the text the tag pass reads in a run of the
// page; the pass holds 64 KiB of a segment in memory, and its own bound.
TEST(TagPassTest, LongSegmentsAtTheEdgeOfABlock) {
  const std::string x(131062, 'x'), y(65534, 'y'), w(65536, 'w');
  const struct {
    const char* name;
    std::string input;
    std::vector<std::string> outline;
  } cases[] = {
      {"a long closing tag whose \"<\" ends an input block",
       "<p><p><p>" + x + "</" + y + "><b>\r\n",
       {"<p>", "  <p>", "    <p>", "      " + x, "    </" + y + ">", "  <b>\r\n"}},
      {"a long tag that does not fit in the output's buffer, then text",
       "<p>" + x + "xxxx<b><" + w + ">caption<i>\r\n",
       {"<p>", "  " + x + "xxxx", "  <b>", "    <" + w + ">", "      caption", "    <i>\r\n"}},
      {"the same tag unclosed at the end", "<p>" + x + "xxxx<b><" + w,
       {"<p>", "  " + x + "xxxx", "  <b>", "  <" + w}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string slow = reference::tagPass(c.input, ExceptionList()).outline;
    for (std::size_t bound : {std::size_t{64 * 1024}, TagPass::kSegmentInMemory}) {
      MemorySource source(c.input);
      const Tagged fast = runPass(source, ExceptionList(), memoryScratch(), bound);
      EXPECT_TRUE(sameBytes(lines(c.outline), fast.outline)) << "bound " << bound;
      EXPECT_TRUE(sameBytes(slow, fast.outline)) << "bound " << bound;
    }
  }
}

// Where segments meet the edges of blocks matters to the pass: the input
// arrives in blocks, the output's buffer goes to the sink when full, and a
// segment that has to leave the buffer is held in memory up to a bound and
// in a scratch file past it. Segments of every shape, a little shorter and
// a little longer than the bound and longer than the buffer, are placed so
// that they begin a few bytes before the output's buffer fills, and the
// input is cut at every byte around their first "<", their first ">" and
// their end: with a bound of 64 KiB, and a few with the pass's own.
TEST(TagPassTest, LongSegmentsAgreeWithTheByteRulesAtEveryEdge) {
  const std::size_t kBuffer = PassOutput::kBufferSize;
  const std::size_t kBound = 64 * 1024;
  const std::size_t kOwnBound = TagPass::kSegmentInMemory;
  // Text the pass writes as it is, `length` bytes in short writes, that
  // leaves the level as it found it.
  auto filler = [](std::size_t length) {
    std::string s;
    while (s.size() + 16 <= length) s += "<u>zzzzzzzzz</u>";
    s.append(length - s.size(), 'z');
    return s;
  };
  // A segment of `n` bytes and what follows it.
  const struct {
    const char* name;
    std::string (*make)(std::size_t n);
  } shapes[] = {
      {"text behind a tag", [](std::size_t n) { return "<p>" + std::string(n - 3, 'x') + "<b>"; }},
      {"text behind a head of 40 bytes",
       [](std::size_t n) { return "<a " + std::string(36, 'v') + ">" + std::string(n - 40, 'x') + "<b>"; }},
      {"a tag that runs on, then text",
       [](std::size_t n) { return "<" + std::string(n - 9, 'w') + ">caption<i>"; }},
      {"a tag that never closes", [](std::size_t n) { return "<" + std::string(n - 1, 'w') + "<i>"; }},
      {"a closing tag", [](std::size_t n) { return "</" + std::string(n - 3, 'y') + "><b>"; }},
      {"a tag with attributes, then text",
       [](std::size_t n) { return "<a " + std::string(n - 7, 'v') + "> t </a> u"; }},
      {"held blanks in a text",
       [](std::size_t n) { return "<p>a" + std::string(n - 5, ' ') + "b<i>"; }},
      {"a rest of blanks in a tag",
       [](std::size_t n) { return "<<x>" + std::string(n - 4, ' ') + "<b>"; }},
      {"text to the end", [](std::size_t n) { return "<p>" + std::string(n - 3, 'x'); }},
  };
  struct Placement {
    std::size_t length;  // of the segment
    std::size_t room;    // left in the output's buffer where it begins, about
    std::size_t bound;   // of what the pass holds in memory
  };
  std::vector<Placement> placements;
  // The filler's writes are up to 9 bytes long: a room below that may or
  // may not take the last of them.
  for (std::size_t room : {0, 1, 2, 3, 4, 6, 9, 12}) {
    placements.push_back({kBound - 40, room, kBound});
    placements.push_back({kBound + 40, room, kBound});
  }
  placements.push_back({kBound + 40, 100000, kBound});
  for (std::size_t room : {std::size_t{1}, kBound}) {
    placements.push_back({2 * kBuffer + 100, room, kBound});
  }
  for (std::size_t room : {3, 100000}) {
    placements.push_back({kOwnBound - 40, room, kOwnBound});
    placements.push_back({kOwnBound + 40, room, kOwnBound});
  }
  const ExceptionList list = listOf({"<u>", "<i>"});
  for (const auto& shape : shapes) {
    for (const Placement& at : placements) {
      const std::string prefix = "<p><p><p>" + filler(kBuffer - at.room - 9);
      // Dropped blanks put the segment's input position 3 bytes past its
      // output position, so that the edges of the two do not coincide.
      const std::string input = prefix + "   " + shape.make(at.length);
      SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(at.length) + " bytes, room " +
                   std::to_string(at.room) + ", bound " + std::to_string(at.bound));
      const std::size_t start = prefix.size() + 3;
      const std::size_t gt = input.find('>', start);
      const std::size_t end = std::min(input.find('<', start + 1), input.size());
      // A cut at `start` makes the "<" a block's first byte, one byte
      // later its last; `gt` and `end` likewise for the first ">" and the
      // next "<", if there are any.
      std::vector<std::size_t> cuts{0, start, start + 1, start + 2, start + at.length / 2};
      for (std::size_t edge : {gt, end}) {
        if (edge < input.size()) cuts.insert(cuts.end(), {edge, edge + 1});
      }
      reference::Tagged slow = reference::tagPass(input, list);
      for (std::size_t cut : cuts) {
        Tagged fast = scanInBlocks(input, list, {cut}, at.bound);
        ASSERT_TRUE(sameBytes(slow.output, fast.output)) << "cut at " << cut;
        ASSERT_TRUE(sameBytes(slow.outline, fast.outline)) << "cut at " << cut;
        EXPECT_EQ(reference::keptForms(slow.names), reference::keptForms(fast.result.names));
        EXPECT_EQ(slow.blankCount, fast.result.blankCount);
      }
    }
  }
}

// A tag's name is found in the input's bytes when the tag lies in one block
// and its name fits in 16 bytes, and gathered across blocks otherwise; the
// pass looks names up as they are written and lowered. Tags of each kind,
// met three times (later times from what the pass learned), with the input
// cut at every byte and at every two neighbouring bytes.
TEST(TagPassTest, NamesAgreeWithTheByteRulesWhereverATagIsCut) {
  const std::string tags[] = {
      "<p>", "<P>", "<>", "< >", "<br/>", "<BR/>", "</P>", "</p >", "<a href=x>", "<A HREF=x>",
      "<abcdefghijklmn>",     // 16 bytes
      "<abcdefghijklmno>",    // 17
      "<ABCDEFGHIJKLMNOP>",   // 18
      "<abcdefghijklm x>",    // a blank as the 15th byte
      "<abcdefghijklmn x>",   // the 16th
      "<abcdefghijklmno x>",  // the 17th
      "<a\r\nb>", "<\xc4\xd6>", "<a <b>c>", "<x>y>", "<" + std::string(70, 'n') + ">",
  };
  const ExceptionList lists[] = {
      ExceptionList(), listOf({"<p>", "<br/>", "<abcdefghijklmn>", "<abcdefghijklmno>", "<>"})};
  for (const std::string& tag : tags) {
    SCOPED_TRACE(tag);
    const std::string input = "<div>" + tag + "t " + tag + "</div>" + tag + " u</p><P>";
    for (const ExceptionList& list : lists) {
      const reference::Tagged slow = reference::tagPass(input, list);
      for (std::size_t cut = 0; cut < input.size(); ++cut) {
        for (const std::vector<std::size_t>& cuts :
             {std::vector<std::size_t>{cut}, std::vector<std::size_t>{cut, cut + 1}}) {
          const Tagged fast = scanInBlocks(input, list, cuts);
          ASSERT_EQ(slow.output, fast.output) << "cut at " << cut;
          ASSERT_EQ(slow.outline, fast.outline) << "cut at " << cut;
          ASSERT_EQ(reference::keptForms(slow.names), reference::keptForms(fast.result.names))
              << "cut at " << cut;
        }
      }
    }
  }
}

// Counts the scratch files the pass asks for and the bytes it writes to
// them and reads back.
class CountingScratchSpace : public ScratchSpace {
 public:
  std::unique_ptr<ScratchFile> createScratch() override {
    ++created;
    return std::make_unique<File>(*this, memoryScratch().createScratch());
  }
  int created = 0;
  std::uint64_t written = 0, read = 0;

 private:
  class File : public ScratchFile {
   public:
    File(CountingScratchSpace& space, std::unique_ptr<ScratchFile> file)
        : space_(space), file_(std::move(file)) {}
    void write(const char* data, std::size_t size) override {
      space_.written += size;
      file_->write(data, size);
    }
    std::uint64_t size() const override { return file_->size(); }
    std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
      const std::size_t n = file_->readAt(offset, buffer, size);
      space_.read += n;
      return n;
    }
    void clear() override { file_->clear(); }

   private:
    CountingScratchSpace& space_;
    std::unique_ptr<ScratchFile> file_;
  };
};

// A segment that has to leave the output's buffer is held in memory up to a
// bound; only what lies past it goes to a scratch file, one for the page,
// and is read back once, when its lines are written, or never, when the
// rule leaves it out.
TEST(TagPassTest, ALongSegmentIsReadBackOnceAndOnlyPastWhatMemoryHolds) {
  const std::uint64_t kBound = 64 * 1024;
  const std::uint64_t kOwnBound = TagPass::kSegmentInMemory;
  const std::string text(300000, 'x'), blanks(300000, ' '), longer(kOwnBound - 1000, 'y');
  const struct {
    const char* name;
    std::string input;
    std::uint64_t bound;
    int created;
    std::uint64_t written, read;  // the bytes of the segments past the bound
  } cases[] = {
      {"short segments only", "<p>" + std::string(60000, 'x') + "<b>" + std::string(60000, 'y'),
       kBound, 0, 0, 0},
      {"segments that memory holds", "<p>" + longer + "<b>" + longer + "</b>", kOwnBound, 0, 0, 0},
      {"segments past the bound, the last one a tag",
       "<p>" + text + "<b>" + text + "</b><i " + text + ">", kBound, 1,
       (300003 - kBound) * 2 + (300004 - kBound), (300003 - kBound) * 2 + (300004 - kBound)},
      // The blanks of the second segment's rest are no line.
      {"held blanks in a text, then a rest of blanks in a tag",
       "<p>a" + blanks + "b<<x>" + blanks + "<b>", kBound, 1,
       (300005 - kBound) + (300003 - kBound), 300005 - kBound},
      {"one text to the end", "<p>" + text, kBound, 1, 300003 - kBound, 300003 - kBound},
      {"a page past the pass's own bound", "<p>" + longer + longer, kOwnBound, 1,
       2 * longer.size() + 3 - kOwnBound, 2 * longer.size() + 3 - kOwnBound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingScratchSpace scratch;
    MemorySource source(c.input);
    const Tagged fast = runPass(source, ExceptionList(), scratch, c.bound);
    EXPECT_EQ(c.created, scratch.created);
    EXPECT_EQ(c.written, scratch.written);
    EXPECT_EQ(c.read, scratch.read);
    EXPECT_TRUE(sameBytes(reference::tagPass(c.input, ExceptionList()).outline, fast.outline));
  }
}

// The outline's lines, each without its CR LF.
std::vector<std::string> splitLines(const std::string& outline) {
  std::vector<std::string> result;
  for (std::size_t from = 0; from < outline.size();) {
    std::size_t end = outline.find("\r\n", from);
    result.push_back(outline.substr(from, end - from));
    from = end + 2;
  }
  return result;
}

std::size_t leadingBlanks(const std::string& line) {
  return std::min(line.find_first_not_of(' '), line.size());
}

std::string repeat(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

// Past 100 levels the indentation stops growing, and only there does the
// outline differ from the one the levels alone would give: the lines are
// the same but for their leading blanks, and once the closing tags bring
// the level back to 100 they are the same again.
TEST(TagPassTest, IndentationStopsAtOneHundredLevels) {
  auto nested = [](int depth, const std::string& inside) {
    return repeat("<div>", depth) + inside + repeat("</div>", depth);
  };
  const struct {
    const char* name;
    std::string input;
    bool deeperThan100;
  } cases[] = {
      {"100 levels", nested(100, "x"), false},
      {"101 levels", nested(101, "x"), true},
      {"150 levels", nested(150, "<a>x</a> y"), true},
      {"unclosed tags", repeat("<p>t", 300), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Tagged fast = tagPass(c.input, ExceptionList());
    const reference::Tagged capped = reference::tagPass(c.input, ExceptionList());
    const reference::Tagged uncapped =
        reference::tagPass(c.input, ExceptionList(), std::numeric_limits<std::int64_t>::max());
    ASSERT_TRUE(sameBytes(capped.outline, fast.outline));
    if (!c.deeperThan100) {
      EXPECT_TRUE(sameBytes(uncapped.outline, fast.outline));
      continue;
    }
    const std::vector<std::string> got = splitLines(fast.outline);
    const std::vector<std::string> deep = splitLines(uncapped.outline);
    ASSERT_EQ(deep.size(), got.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      const std::size_t indent = leadingBlanks(got[i]), deepIndent = leadingBlanks(deep[i]);
      EXPECT_EQ(deep[i].substr(deepIndent), got[i].substr(indent)) << "line " << i + 1;
      if (deepIndent <= 198) {
        EXPECT_EQ(deepIndent, indent) << "line " << i + 1;
      } else {
        EXPECT_LE(indent, deepIndent) << "line " << i + 1;
        EXPECT_GE(indent, 198u) << "line " << i + 1;
      }
      if (indent != deepIndent) ++differ;
    }
    EXPECT_GT(differ, 0u);
  }
  // The lines of 150 levels that pass the bound: the 101st "<div>" on, the
  // link inside and the texts around it, and the closing tags down to level
  // 100.
  const std::vector<std::string> outline = splitLines(tagPass(cases[2].input, ExceptionList()).outline);
  const std::string deepest(200, ' ');
  EXPECT_EQ(deepest + "<div>", outline[100]);  // opens level 101
  EXPECT_EQ(deepest + "<div>", outline[149]);
  EXPECT_EQ(deepest + "<a>", outline[150]);
  EXPECT_EQ(deepest + "x", outline[151]);
  EXPECT_EQ(std::string(198, ' ') + "</a>", outline[152]);
  EXPECT_EQ(deepest + " y", outline[153]);
  EXPECT_EQ(std::string(198, ' ') + "</div>", outline[154]);  // level 150 to 149
  EXPECT_EQ(std::string(198, ' ') + "</div>", outline[204]);  // level 100 to 99
  EXPECT_EQ(std::string(196, ' ') + "</div>", outline[205]);
  EXPECT_EQ("</div>", outline.back());
}

// Counts an outline's bytes and lines, and the lines indented by 200 blanks
// or more, as it streams past.
class IndentCountingSink : public ByteSink {
 public:
  void write(const char* data, std::size_t size) override {
    bytes += size;
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] == '\n') {
        ++lines;
        blanks_ = 0;
        lineStart_ = true;
      } else if (lineStart_ && data[i] == ' ') {
        if (++blanks_ == 200) ++deepLines;
      } else {
        lineStart_ = false;
      }
    }
  }
  std::uint64_t bytes = 0, lines = 0, deepLines = 0;

 private:
  std::uint64_t blanks_ = 0;
  bool lineStart_ = true;
};

// A first run with an empty exception list: every single tag of a
// generated page opens a level that never closes, and most lines end up at
// the deepest indentation. The outline still grows only with the page:
// each "<" adds at most the blanks and line ends of a flush besides the
// text, and the end a line of blanks more.
TEST(TagPassTest, FirstRunOnAGeneratedPageStaysWithinALinearOutline) {
  const std::string page = bench::generatePage(1, 3000000);
  MemorySource source(page);
  CountingSink sink;
  IndentCountingSink outline;
  runTagPass(ExceptionList(), source, sink, outline);
  const std::uint64_t tags = static_cast<std::uint64_t>(std::count(page.begin(), page.end(), '<'));
  EXPECT_LE(outline.bytes, sink.count() + kFlushExtra * tags + kFlushExtra / 2);
  EXPECT_GT(outline.deepLines, outline.lines / 2);
}

}  // namespace
}  // namespace komprix
