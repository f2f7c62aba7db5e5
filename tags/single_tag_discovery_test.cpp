/*
 * Checks which names count as single, which of those can be learned, how the box is laid out and
 * what a run adds to the list. Names go through TagNames first, so the code under test sees them
 * distinct, in order and cut when long. Runs work on a copy of the list, so one list can serve
 * several cases.
 */
#include "tags/single_tag_discovery.h"

#include <gtest/gtest.h>

#include <sstream>

namespace komprix {
namespace {

// Empty and repeated names are dropped here, so flags line up with the input only when its names
// are distinct.
TagNames namesOf(const std::vector<std::string>& names) {
  TagNames t;
  for (const std::string& n : names) t.add(n);
  return t;
}

struct ClassifyCase {
  std::vector<std::string> names;
  std::vector<bool> single;
};

TEST(SingleTagDiscoveryTest, ClassifyTable) {
  // Names past 65 bytes are kept by their first bytes, length and a hash:
  // whole and kept names must still find each other.
  auto name = [](const char* front, std::size_t xs, const char* back) {
    return front + std::string(xs, 'x') + back;
  };
  // A "/" anywhere keeps a name from being single, but only one in second place can clear an
  // opener: "<a/>" leaves "<a>" single, and "<//b>" would need an opener "</b>". The x counts
  // straddle the 65 bytes kept whole: with 62 both forms are whole (64 and 65 bytes), with 63 the
  // opener is whole at 65 and the closing name cut at 66, with 64 both are cut. In the last case
  // the "/" lies past the kept bytes and still counts.
  const ClassifyCase cases[] = {
      {{}, {}},
      {{"<p>", "</p>"}, {false, false}},
      {{"</p>", "<p>"}, {false, false}},
      {{"<p>", "<br>", "<img>"}, {true, true, true}},
      {{"<br/>", "</p>"}, {false, false}},
      {{"<a>", "<a/>", "/a>"}, {true, false, false}},
      {{"<ab>", "<a/b>", "</ab>"}, {false, false, false}},
      {{"<b>", "<//b>"}, {true, false}},
      {{name("<", 62, ">"), name("</", 62, ">")}, {false, false}},
      {{name("</", 63, ">"), name("<", 63, ">")}, {false, false}},
      {{name("<", 64, ">"), name("</", 64, ">")}, {false, false}},
      {{name("<", 100, ">"), name("</", 100, ">")}, {false, false}},
      {{name("<", 100, ">"), name("</", 99, "y>"), name("</", 101, ">")}, {true, false, false}},
      {{name("<", 100, "/>"), name("<", 100, ">")}, {false, true}},
  };
  for (const ClassifyCase& c : cases) {
    EXPECT_EQ(c.single, SingleTagDiscovery::classify(namesOf(c.names)))
        << ::testing::PrintToString(c.names);
  }
}

TEST(SingleTagDiscoveryTest, BoxIsFourLinesOfFifty) {
  std::vector<std::string> box = SingleTagDiscovery::box("<img>");
  ASSERT_EQ(4u, box.size());
  EXPECT_EQ(std::string(50, '#'), box[0]);
  EXPECT_EQ("# Neues Einzelkommando, wird nachgetragen" + std::string(7, ' ') + " #", box[1]);
  EXPECT_EQ("# <img>" + std::string(41, ' ') + " #", box[2]);
  EXPECT_EQ(std::string(50, '#'), box[3]);
  for (const std::string& line : box) EXPECT_EQ(50u, line.size());

  // The name has 62 bytes, of which the 46 between the frame's "# " and " #" are shown.
  std::string longName = "<" + std::string(60, 'x') + ">";
  EXPECT_EQ("# " + longName.substr(0, 46) + " #", SingleTagDiscovery::box(longName)[2]);
}

struct Found {
  Discovery discovery;
  std::vector<std::string> entries;  // of the list afterwards
};

Found discover(const TagNames& names, ExceptionList list) {
  Found f;
  f.discovery = SingleTagDiscovery::run(names, list);
  for (std::size_t i = 1; i <= list.count(); ++i) f.entries.push_back(list.entry(i));
  return f;
}

using Names = std::vector<std::string>;

TEST(SingleTagDiscoveryTest, NewSingleTagsInDocumentOrderWithOneSave) {
  ExceptionList list;
  list.append("<hr>");
  // "<br/>" is not single and does not pair with "<br>", whose closing form is "</br>"; "<hr>" is
  // single but already listed.
  Found d = discover(namesOf({"<p>", "<img>", "<hr>", "</p>", "<br>", "<br/>", "</b>"}), list);
  EXPECT_EQ((Names{"<img>", "<br>"}), d.discovery.added);
  EXPECT_EQ((Names{"<hr>", "<img>", "<br>"}), d.entries);
}

TEST(SingleTagDiscoveryTest, NothingNewNothingSaved) {
  ExceptionList list;
  list.append("<br>");
  // The last name is single, but at 102 bytes it is not held whole, so the run skips it.
  for (const std::vector<std::string>& names :
       {std::vector<std::string>{}, {"<p>", "</p>"}, {"<br>"}, {"</p>"}, {"<br/>"},
        {"<" + std::string(100, 'x') + ">"}}) {
    Found d = discover(namesOf(names), list);
    EXPECT_TRUE(d.discovery.added.empty());
    EXPECT_EQ((Names{"<br>"}), d.entries);
  }
}

// Only names that look like tags are learned; the rest, whatever a script's
// "<" made of the text behind it, get no box and stay out of the list.
TEST(SingleTagDiscoveryTest, OnlyNamesThatLookLikeTagsAreLearned) {
  const struct {
    std::string name;
    bool learned;
  } cases[] = {
      {"<br>", true},
      {"<!doctype>", true},
      {"<?xml>", true},
      {"<my-el>", true},
      {"<svg:rect>", true},
      {"<h1>", true},
      {"<a.b_c-d:9>", true},
      {"<" + std::string(62, 'x') + ">", true},  // 64 bytes
      {"<" + std::string(63, 'x') + ">", false},  // 65 bytes
      {"<0&&r.exec(n)||[],{browser:t[1]||\"\",vers>", false},
      {"<'+a+'>", false},
      {"<!>", false},
      {"<?>", false},
      {"<>", false},
      {"<!!a>", false},
      {"<!-->", false},
      {"<1a>", false},
      {"<-a>", false},
      {"<a=b>", false},
      {"<\xc4>", false},
      {"<a\xc4>", false},
      {"<a\r\nhref=x>", false},
      {"<x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    EXPECT_EQ(c.learned, SingleTagDiscovery::looksLikeTag(c.name));
    // The "<p>" pair cancels out, so only the tested name can be learned. A name of 65 bytes is
    // still held whole, so there looksLikeTag alone turns it down.
    Found d = discover(namesOf({"<p>", c.name, "</p>"}), ExceptionList());
    EXPECT_EQ(c.learned ? Names{c.name} : Names{}, d.discovery.added);
    EXPECT_EQ(c.learned ? Names{c.name} : Names{}, d.entries);
  }
}

TEST(SingleTagDiscoveryTest, TooManyNamesAddNothing) {
  TagNames names;
  // One name more than the 200 that fit. Those held could all be learned, so only the overflow
  // check explains the empty result.
  for (int i = 0; i < 201; ++i) names.add("<t" + std::to_string(i) + ">");
  ASSERT_TRUE(names.overflowed());
  Found d = discover(names, ExceptionList());
  EXPECT_TRUE(d.discovery.overflowed);
  EXPECT_TRUE(d.discovery.added.empty());
  EXPECT_TRUE(d.entries.empty());
}

TEST(SingleTagDiscoveryTest, AFullListAnnouncesNothingItCannotAdd) {
  ExceptionList list;
  // Room is left for one entry: "<img>" takes it, and the refused "<br>" ends the run unreported.
  for (std::size_t i = 0; i + 1 < ExceptionList::kCapacity; ++i) {
    list.append("<x" + std::to_string(i) + ">");
  }
  Found d = discover(namesOf({"<img>", "<br>"}), list);
  EXPECT_EQ((Names{"<img>"}), d.discovery.added);
  EXPECT_EQ(ExceptionList::kCapacity, d.entries.size());
}

}  // namespace
}  // namespace komprix
