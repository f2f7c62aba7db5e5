// The squeeze pass: joins the lines of the working copy into one running
// text, dropping the line ends, the blank lines and the blanks at both ends
// of every line.
#ifndef KOMPRIX_PASSES_SQUEEZE_PASS_H_
#define KOMPRIX_PASSES_SQUEEZE_PASS_H_

#include <cstdint>

#include "driver/console_report.h"
#include "passes/byte_stream.h"

namespace komprix {

/// The figures of the squeeze pass's report.
struct SqueezeStats {
  /// Bytes read plus one: the base of the final balance.
  std::int64_t initialBytes = 0;
  /// Lines ended by CR or LF that held at least one byte.
  std::int64_t lineCount = 0;
  /// Bytes of the lines that held blanks only.
  std::int64_t blankBytes = 0;
  /// Blanks trimmed from the ends of lines, less one per separator blank.
  std::int64_t removableBlanks = 0;
  std::int64_t squeezedLines = 0;
  /// Length of the squeezed lines, each with its separator blank.
  std::int64_t squeezedBytes = 0;
};

class SqueezePass {
 public:
  /// Squeezes `input` into `output` and closes the output.
  ///
  /// A line is the bytes between two line ends (CR or LF). A line of blanks
  /// only is dropped; any other line loses its leading and trailing blanks
  /// and is written behind a separator blank, except the first one written.
  /// A last line without a line end is written unchanged (behind a blank when
  /// text came before it and it does not begin with one), then CR LF.
  /// Memory stays constant: blanks are held as counts, never as a line.
  static SqueezeStats run(ByteSource& input, ByteSink& output);

  /// The report block: an empty line and three lines of figures.
  static void report(Report& report, const SqueezeStats& stats);
};

}  // namespace komprix

#endif  // KOMPRIX_PASSES_SQUEEZE_PASS_H_
