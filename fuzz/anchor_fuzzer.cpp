// The anchor pass on any bytes: the input with blanksAdded blanks put in,
// each in front of a "<a h", and the same result as the byte rules wherever
// the reads are cut.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_helpers.h"
#include "passes/anchor_pass.h"
#include "tests/reference_passes.h"
#include "tests/pass_runs.h"

namespace {
constexpr std::size_t kMaxInput = 16 * 1024;

// Counts the "<a h" that the pass must find: those not right after a ">".
std::int64_t marksToMark(const std::string& text) {
  std::int64_t n = 0;
  for (std::size_t at = text.find("<a h"); at != std::string::npos;
       at = text.find("<a h", at + 1)) {
    if (at == 0 || text[at - 1] != '>') ++n;
  }
  return n;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace komprix;
  if (size > kMaxInput) return 0;
  fuzz::FuzzInput in = fuzz::splitInput(data, size);

  const auto whole = fuzz::runInMemory(runAnchorPass, in.text);
  const std::string& text = whole.output;
  const AnchorResult& r = whole.result;

  FUZZ_CHECK(r.measuredLength == static_cast<std::int64_t>(text.size()),
             "the measured length is the output's length");
  FUZZ_CHECK(text.size() == in.text.size() + static_cast<std::size_t>(r.blanksAdded),
             "the output is the input's length plus blanksAdded");
  FUZZ_CHECK(fuzz::isWithout(text, in.text, ' '), "only blanks are put in");
  FUZZ_CHECK(r.blanksAdded == marksToMark(in.text), "one blank per unmarked \"<a h\"");

  const auto cut = fuzz::runInMemory(runAnchorPass, in.text, in.maxRead);
  FUZZ_CHECK(cut.output == text && cut.result.blanksAdded == r.blanksAdded &&
                 cut.result.measuredLength == r.measuredLength,
             "the output does not depend on where the reads are cut");

  reference::Anchored slow = reference::addAnchorBlanks(in.text);
  FUZZ_CHECK(slow.output == text && slow.result.blanksAdded == r.blanksAdded,
             "the result agrees with the byte rules");
  return 0;
}
