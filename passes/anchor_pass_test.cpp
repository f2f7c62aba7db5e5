/*
 * Runs the anchor pass over a table of short inputs and over random strings, and holds its output,
 * its count of blanks and its measured length against written expectations and
 * reference::addAnchorBlanks. Inputs are cut into small chunks, so that the four bytes of "<a h"
 * often arrive in different ones. The random test also feeds a pass that has no output, which must
 * reach the same figures while writing nothing.
 */
#include "passes/anchor_pass.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <random>
#include <sstream>

#include "tests/reference_passes.h"
#include "tests/pass_runs.h"

namespace komprix {
namespace {

struct Anchored {
  std::string output;
  AnchorResult result;
};

Anchored addBlanks(const std::string& input, std::size_t chunk = static_cast<std::size_t>(-1)) {
  MemorySource source(input, chunk);
  MemorySink sink;
  Anchored r;
  r.result = runAnchorPass(source, sink);
  r.output = sink.data();
  return r;
}

struct AnchorCase {
  std::string input;
  std::string output;
};

TEST(AnchorPassTest, Table) {
  const AnchorCase cases[] = {
      {"x<a href", "x <a href"},
      {"><a href", "><a href"},
      {"</a><a href", "</a><a href"},
      {"x <a href", "x  <a href"},
      {"<a href", " <a href"},
      {"<A HREF", "<A HREF"},
      {"<a  href", "<a  href"},
      {"<a\thref", "<a\thref"},
      {"<a name=x>", "<a name=x>"},
      {"<a ", "<a "},
      {"", ""},
      {"<a h<a h", " <a h <a h"},
      {"x<a hx<a h", "x <a hx <a h"},
  };
  for (const AnchorCase& c : cases) {
    // Chunks of one or two bytes are shorter than "<a h", so they always cut it; the largest
    // std::size_t sets no limit.
    for (std::size_t chunk : {static_cast<std::size_t>(-1), std::size_t{1}, std::size_t{2}}) {
      Anchored r = addBlanks(c.input, chunk);
      EXPECT_EQ(c.output, r.output) << c.input;
      EXPECT_EQ(static_cast<std::int64_t>(c.output.size() - c.input.size()), r.result.blanksAdded);
      EXPECT_EQ(static_cast<std::int64_t>(c.output.size()), r.result.measuredLength);
    }
    EXPECT_EQ(c.output, reference::addAnchorBlanks(c.input).output);
  }
}

TEST(AnchorPassTest, AgreesWithTheByteRulesOnGeneratedInput) {
  std::mt19937 random(7);
  // Five bytes drawn evenly form "<a h" at a given position about once in 625 times.
  const std::string alphabet = "<a h>";
  for (int i = 0; i < 30000; ++i) {
    std::string input(random() % 40, ' ');
    for (char& c : input) c = alphabet[random() % alphabet.size()];
    std::size_t chunk = 1 + random() % 6;
    Anchored fast = addBlanks(input, chunk);
    reference::Anchored slow = reference::addAnchorBlanks(input);
    ASSERT_EQ(slow.output, fast.output) << "input '" << input << "' chunk " << chunk;
    EXPECT_EQ(slow.result.blanksAdded, fast.result.blanksAdded);
    EXPECT_EQ(static_cast<std::int64_t>(input.size()) + fast.result.blanksAdded,
              fast.result.measuredLength);
    // Only measured, it finds the same.
    AnchorPass measured;
    // An input of 7 bytes with chunk 3 goes in as 3, 3 and 1; an empty one is closed without a
    // write.
    for (std::size_t at = 0; at < input.size(); at += chunk) {
      measured.input().write(input.data() + at, std::min(chunk, input.size() - at));
    }
    measured.input().close();
    EXPECT_EQ(slow.result.blanksAdded, measured.result().blanksAdded);
    EXPECT_EQ(slow.result.measuredLength, measured.result().measuredLength);
  }
}

}  // namespace
}  // namespace komprix
