// The comment pass: removes the HTML comments, except in scripts, style
// sheets and the other elements whose content is text.
#ifndef KOMPRIX_PASSES_COMMENT_PASS_H_
#define KOMPRIX_PASSES_COMMENT_PASS_H_

#include <cstdint>
#include <memory>

#include "base/byte_stream.h"
#include "passes/pass_frame.h"
#include "passes/raw_text.h"

namespace komprix {

struct CommentResult {
  /// Comments removed; a nested comment counts once.
  std::int64_t commentCount = 0;
  /// Bytes the removed comments took out.
  std::int64_t commentBytes = 0;
  /// Length of the output.
  std::int64_t measuredLength = 0;
};

class CommentPass : private BlockConsumer {
 public:
  /// A pass that copies its input to `output` less every comment.
  ///
  /// A comment runs from a "<!--" met outside any comment through the "-->"
  /// that brings the depth back to 0; a "<!--" inside a comment nests. The
  /// closing mark may use the dashes of the opening one ("<!-->"). A "-->"
  /// outside any comment is text. A comment still open at the end of the
  /// input is not removed: its bytes are written unchanged and not counted.
  /// A "<!--" inside the content of script, style, textarea, title, xmp,
  /// iframe, noembed or noframes is text; those elements are recognised in
  /// the bytes the pass writes, so a tag that a comment cuts in two counts
  /// as the tag it becomes.
  /// Until it closes, a comment that spans blocks is kept in a scratch file
  /// of `scratch`.
  CommentPass(ByteSink& output, ScratchSpace& scratch);
  ~CommentPass() override;

  /// Where the input is written; closing it ends the pass and closes the
  /// output.
  ByteSink& input() { return input_; }
  /// The figures, complete once the input is closed.
  const CommentResult& result() const { return result_; }

 private:
  // What the bytes written last belong to, as far as raw elements go.
  enum class Markup : std::uint8_t { kText, kStartTag, kContent };

  void consume(const InputBlock& block) override;
  void finish(const InputBlock& tail) override;
  // Scans text outside comments; true when a comment opened.
  bool scanText(const InputBlock& block);
  // Takes the bytes of a tag; true when a comment opened inside its name.
  bool readTag(const InputBlock& block);
  void openComment(const InputBlock& block, std::uint64_t at);
  // Keeps the open comment's bytes up to the block's end.
  void keepOpenComment(const InputBlock& block);

  PassOutput output_;
  ScratchSpace& scratch_;
  CommentResult result_;
  std::int64_t depth_ = 0;
  std::uint64_t written_ = 0;     // input bytes before this are written or dropped
  std::uint64_t resume_ = 0;      // the next input position to look at
  std::uint64_t outerStart_ = 0;  // "<" of the "<!--" that opened at depth 0
  // The open comment's bytes from outerStart_ to keptTo_, while it is open
  // across blocks; made when the first such comment comes.
  std::unique_ptr<ScratchFile> kept_;
  std::uint64_t keptTo_ = 0;
  Markup markup_ = Markup::kText;
  int element_ = -1;
  TagReader reader_;
  PassInput input_;
};

}  // namespace komprix

#endif  // KOMPRIX_PASSES_COMMENT_PASS_H_
