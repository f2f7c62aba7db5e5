// The squeeze pass: joins the lines of the working copy into one running
// text, dropping the line ends, the blank lines and the blanks at both ends
// of every line.
#ifndef KOMPRIX_PASSES_SQUEEZE_PASS_H_
#define KOMPRIX_PASSES_SQUEEZE_PASS_H_

#include <cstdint>

#include "base/byte_stream.h"
#include "passes/pass_frame.h"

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

class SqueezePass : private BlockConsumer {
 public:
  /// A pass that writes to `output`, for an input whose unterminated rest
  /// begins at the 0-based `restStart` (see findRestStart).
  ///
  /// A line is the bytes between two line ends (CR or LF). A line of blanks
  /// only is dropped; any other line loses its leading and trailing blanks
  /// and is written behind a separator blank, except the first one written.
  /// A last line without a line end is written unchanged (behind a blank when
  /// text came before it and it does not begin with one), then CR LF.
  /// Memory stays constant: blanks are held as counts, never as a line.
  SqueezePass(ByteSink& output, std::uint64_t restStart);

  /// Where the input is written; closing it ends the pass and closes the
  /// output.
  ByteSink& input() { return input_; }
  /// The figures, complete once the input is closed.
  const SqueezeStats& stats() const { return stats_; }

  /// Where the unterminated rest of `input` begins: just behind its last line
  /// end (its length when it ends with one, 0 when it holds none). Found from
  /// the end, so that it usually costs one read; for an input without any
  /// line end it reads the whole input once.
  static std::uint64_t findRestStart(ByteSource& input);

 private:
  void consume(const InputBlock& block) override;
  void finish(const InputBlock& tail) override;
  // A piece of a line, a line end, and a piece of the unterminated rest.
  void linePiece(const char* p, const char* end);
  void lineEnd();
  void restPiece(const char* p, const char* end);

  PassOutput output_;
  const std::uint64_t restStart_;
  SqueezeStats stats_;
  bool somethingWritten_ = false;
  bool inLine_ = false;
  bool contentSeen_ = false;
  bool inRest_ = false;
  std::uint64_t pendingBlanks_ = 0;  // blanks read but not written yet
  std::uint64_t lineBytes_ = 0;      // bytes of the squeezed line written so far
  PassInput input_;
};

}  // namespace komprix

#endif  // KOMPRIX_PASSES_SQUEEZE_PASS_H_
