/*
 * Checks the page generator from outside, through the pages it returns. The first test compares
 * whole pages for equal and unequal seeds, the second passes them to a small stack-based markup
 * checker and looks for the line kinds, and the third sends them through the real squeeze, comment
 * and tag passes. Each test builds its own pages from fixed seeds, so a failure can be repeated.
 */
#include "bench/page_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "passes/comment_pass.h"
#include "passes/squeeze_pass.h"
#include "tags/single_tag_discovery.h"
#include "tags/tag_pass.h"
#include "tests/pass_runs.h"

namespace komprix {
namespace {

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Empty when every element of `page` is closed in order or is a single tag,
// and no "<" or ">" stands outside a tag or comment; else what is wrong.
std::string markupFault(const std::string& page) {
  std::set<std::string> singles(bench::singleTags().begin(), bench::singleTags().end());
  std::vector<std::string> open;
  std::size_t p = 0;
  while (true) {
    // Looks for either bracket, so that a stray ">" in the text is met before the next tag and
    // reported.
    std::size_t lt = page.find_first_of("<>", p);
    if (lt == std::string::npos) break;
    if (page[lt] == '>') return "a > outside a tag at " + std::to_string(lt);
    if (page.compare(lt, 4, "<!--") == 0) {
      std::size_t end = page.find("-->", lt + 4);
      if (end == std::string::npos) return "an open comment";
      // The search also meets the ">" that ends the comment, at end + 2, so only a hit before
      // `end` counts: in "<!--ab-->" `end` is 6 and the hit is 8.
      if (page.find_first_of("<>", lt + 4) < end) return "markup in a comment";
      p = end + 3;
      continue;
    }
    std::size_t gt = page.find_first_of("<>", lt + 1);
    if (gt == std::string::npos || page[gt] != '>') return "an open tag at " + std::to_string(lt);
    std::string text = lower(page.substr(lt, gt - lt));
    // The name ends at the first blank or line end and gets its ">" back, so `<A HREF="x">` gives
    // "<a>", the form in which singleTags() is compared.
    std::string name = text.substr(0, text.find_first_of(" \r\n")) + ">";
    p = gt + 1;
    if (name.compare(0, 2, "</") == 0) {
      // "</td>" becomes "<td>", which must be the innermost open element; closing an outer one
      // first is a fault.
      std::string opening = "<" + name.substr(2);
      if (open.empty() || open.back() != opening) return name + " closes nothing";
      open.pop_back();
    } else if (singles.count(name) == 0) {
      open.push_back(name);
    }
  }
  if (!open.empty()) return open.back() + " is never closed";
  return std::string();
}

TEST(PageGeneratorTest, SameSeedSameBytes) {
  std::string a = bench::generatePage(7, 300000);
  EXPECT_EQ(a, bench::generatePage(7, 300000));
  EXPECT_NE(a, bench::generatePage(8, 300000));
  EXPECT_GE(a.size(), 300000u);
  EXPECT_LT(a.size(), 300000u + bench::kMaxOvershoot);
  CountingSink counted;
  EXPECT_EQ(a.size(), bench::generatePage(7, 300000, counted));
  EXPECT_EQ(a.size(), counted.count());
}

TEST(PageGeneratorTest, WellFormedWithEveryKindOfLine) {
  for (std::uint64_t seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    std::string page = bench::generatePage(seed, 1000000);
    EXPECT_EQ("", markupFault(page));
    EXPECT_NE(std::string::npos, page.find("\r\n"));
    // A ">" right before the LF proves a line that ends without CR.
    EXPECT_NE(std::string::npos, page.find(">\n"));
    EXPECT_NE(std::string::npos, page.find("<a href="));
    std::size_t longest = 0, start = 0;
    for (std::size_t i = 0; i < page.size(); ++i) {
      if (page[i] == '\n') {
        // A CR counts towards the length; text after the last LF does not.
        longest = std::max(longest, i - start);
        start = i + 1;
      }
    }
    EXPECT_GT(longest, 10000u);
  }
}

// The benchmark learns the single tags from a 64 KB page and then runs on a
// large one: the small page must teach all of them, and with them learned the
// outline's indentation must stay bounded.
TEST(PageGeneratorTest, SmallPageTeachesTheSingleTagsAndNestingStaysBounded) {
  std::set<std::string> expected(bench::singleTags().begin(), bench::singleTags().end());
  auto uncommented = [](const std::string& page) {
    MemorySource in(page);
    MemorySink squeezed;
    runSqueezePass(in, squeezed);
    MemorySource in2(squeezed.data());
    MemorySink out;
    runCommentPass(in2, out);
    return out.data();
  };
  for (std::uint64_t seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    std::string text = uncommented(bench::generatePage(seed, 64000));
    MemorySource in(text);
    CountingSink out, outline;
    TagPassResult first = runTagPass(ExceptionList(), in, out, outline);
    ExceptionList learned;
    SingleTagDiscovery::run(first.names, learned);
    std::set<std::string> got;
    // Entries are numbered from 1, hence the loop up to and including count().
    for (std::size_t i = 1; i <= learned.count(); ++i) got.insert(learned.entry(i));
    // Fails on a tag missed as well as on one learned wrongly.
    EXPECT_EQ(expected, got);

    std::string large = uncommented(bench::generatePage(seed, 2000000));
    MemorySource in2(large);
    CountingSink out2;
    MemorySink outline2;
    runTagPass(learned, in2, out2, outline2);
    std::size_t deepest = 0;
    std::istringstream lines(outline2.data());
    for (std::string line; std::getline(lines, line);) {
      // The indent is the number of leading blanks; empty and all-blank lines give npos and are
      // left out.
      std::size_t indent = line.find_first_not_of(' ');
      if (indent != std::string::npos) deepest = std::max(deepest, indent);
    }
    EXPECT_LT(deepest, 60u);
  }
}

}  // namespace
}  // namespace komprix
