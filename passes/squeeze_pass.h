// The squeeze pass: joins the lines of the working copy into one running
// text, dropping the line ends, the blank lines and the blanks at both ends
// of every line, and keeping the lines of scripts and preformatted text.
#ifndef KOMPRIX_PASSES_SQUEEZE_PASS_H_
#define KOMPRIX_PASSES_SQUEEZE_PASS_H_

#include <cstdint>
#include <memory>

#include "base/byte_stream.h"
#include "passes/pass_frame.h"
#include "passes/raw_text.h"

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
  /// A pass that writes to `output`, for an input whose last line end lies
  /// just before the 0-based `restStart` (see findRestStart).
  ///
  /// A line is the bytes between two line ends (CR or LF). A line of blanks
  /// only is dropped; any other line loses its leading and trailing blanks
  /// and is written behind a separator blank, except the first one written.
  /// Inside the content of script, pre, textarea, listing and xmp, CR and LF
  /// are content bytes: they end no line, so such an element's text keeps its
  /// line ends and its blanks, and its line ends at the first line end after
  /// its closing tag. No tag counts from a "<!--" outside content to the next
  /// "-->". A last line without a line end (one whose raw element runs to
  /// the end of the input included) is written unchanged (behind a blank when
  /// text came before it and it does not begin with one), then CR LF.
  ///
  /// Memory stays small: blanks are held as counts, never as a line. Only a
  /// line that begins with blanks, for which it cannot yet tell whether it is
  /// the last one, is kept where it can be taken back: in the output's
  /// buffer, which hands over what came before the line when it fills up; a
  /// line longer than the buffer in a scratch file of `scratch` (which holds
  /// it in memory while it is small), so that the input is read once.
  SqueezePass(ByteSink& output, std::uint64_t restStart, ScratchSpace& scratch);
  ~SqueezePass() override;

  /// Where the input is written; closing it ends the pass and closes the
  /// output.
  ByteSink& input() { return input_; }
  /// The figures, complete once the input is closed.
  const SqueezeStats& stats() const { return stats_; }
  /// Bytes set aside in the scratch file and taken back from it: of
  /// lines that could have been the last one and were longer than the
  /// output's buffer.
  std::uint64_t bytesReadAgain() const { return bytesReadAgain_; }

  /// Where the unterminated rest of `input` begins at the latest: just behind
  /// its last line end (its length when it ends with one, 0 when it holds
  /// none). Found from the end, so that it usually costs one read; for an
  /// input without any line end it reads the whole input once.
  static std::uint64_t findRestStart(ByteSource& input);

 private:
  // What the bytes read last belong to, as far as raw elements go.
  enum class Markup : std::uint8_t { kText, kComment, kStartTag, kContent };
  // Where the output of a line that may be the rest is kept.
  enum class Kept : std::uint8_t { kInBuffer, kSetAside };

  void consume(const InputBlock& block) override;
  void finish(const InputBlock& tail) override;
  // Takes the bytes of a tag from `p` on; where the scan goes on.
  const char* readTag(const char* p, const char* stop);
  // The scans of [p, stop) in each markup, up to a change of markup; each
  // returns where the scan goes on. Outside content every line end ends the
  // line (from `piece` on) at once; `end` is the block's end.
  const char* scanText(const char* p, const char* stop, const char* end, const char*& piece,
                       TagStartFinder& text);
  const char* scanContent(const char* p, const char* stop, TagStartFinder& closing);
  // In a comment or a start tag: up to its ">", or to a line end, which is
  // set in `lineStop`.
  const char* scanToTagEnd(const char* p, const char* stop, const char*& lineStop);
  // Follows the markup of [p, stop), a part of the rest, in a block that ends
  // at `end`.
  void trackMarkup(const char* p, const char* stop, const char* end);
  // A piece of a line, a line end, and a piece of the unterminated rest.
  void linePiece(const char* p, const char* end);
  void beginLine(std::uint64_t leadingBlanks);
  void lineEnd();
  void restPiece(const char* p, const char* end);
  // The line read so far never ends: it is the rest.
  void lineBecomesRest();
  // Output of a line, kept where it can be taken back while it may still be
  // the rest.
  void put(const char* p, std::size_t n) {
    if (kept_ == Kept::kInBuffer && (!mayBeRest_ || n <= output_.room())) {
      output_.write(p, n);
    } else {
      putElsewhere(p, n);
    }
  }
  void putBlanks(std::uint64_t n) {
    if (kept_ == Kept::kInBuffer && (!mayBeRest_ || n <= output_.room())) {
      output_.writeBlanks(n);
    } else {
      putBlanksElsewhere(n);
    }
  }
  void putElsewhere(const char* p, std::size_t n);
  void putBlanksElsewhere(std::uint64_t n);
  // The output's buffer lacks room for `n` more bytes of the line: makes
  // room, or the line's output leaves the buffer.
  bool makeRoom(std::uint64_t n);
  void keepLineElsewhere();
  // Writes what was kept of the line, from its `from`-th byte on.
  void writeSetAside(std::uint64_t from);

  PassOutput output_;
  const std::uint64_t restStart_;
  SqueezeStats stats_;
  bool somethingWritten_ = false;
  bool inLine_ = false;
  bool contentSeen_ = false;
  bool inRest_ = false;
  std::uint64_t pendingBlanks_ = 0;  // blanks read but not written yet
  std::uint64_t lineBytes_ = 0;      // bytes of the squeezed line written so far
  std::uint64_t leadingBlanks_ = 0;  // blanks trimmed at the line's start
  // A line that may still be the rest and differs from it in front: its
  // output from lineOut_ on is in the output's buffer or in aside_.
  bool mayBeRest_ = false;
  bool separated_ = false;  // the line was written behind a separator blank
  Kept kept_ = Kept::kInBuffer;
  std::uint64_t lineOut_ = 0;
  ScratchSpace& scratch_;
  std::unique_ptr<ScratchFile> aside_;
  std::unique_ptr<char[]> chunk_;  // for copying what was kept
  std::uint64_t bytesReadAgain_ = 0;
  Markup markup_ = Markup::kText;
  int element_ = -1;
  TagReader reader_;
  PassInput input_;
};

}  // namespace komprix

#endif  // KOMPRIX_PASSES_SQUEEZE_PASS_H_
