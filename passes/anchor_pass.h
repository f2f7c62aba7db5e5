// The anchor pass: a blank in front of every link opening that does not
// follow a tag.
#ifndef KOMPRIX_PASSES_ANCHOR_PASS_H_
#define KOMPRIX_PASSES_ANCHOR_PASS_H_

#include <cstdint>

#include "driver/console_report.h"
#include "passes/byte_stream.h"

namespace komprix {

struct AnchorResult {
  std::int64_t blanksAdded = 0;
  /// Length of the output: the run's final length.
  std::int64_t measuredLength = 0;
};

class AnchorPass {
 public:
  /// Copies `input` to `output` with one blank put in front of every "<a h"
  /// (exactly these four bytes) whose preceding byte is not ">"; one at the
  /// very start counts as not preceded by ">". Closes the output.
  static AnchorResult run(ByteSource& input, ByteSink& output);

  /// "Nochmal-3 Blank(s) gespart.": the added blanks, negated.
  static void report(Report& report, const AnchorResult& result);
};

}  // namespace komprix

#endif  // KOMPRIX_PASSES_ANCHOR_PASS_H_
