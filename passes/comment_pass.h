// The comment pass: removes the HTML comments.
#ifndef KOMPRIX_PASSES_COMMENT_PASS_H_
#define KOMPRIX_PASSES_COMMENT_PASS_H_

#include <cstdint>

#include "driver/console_report.h"
#include "passes/byte_stream.h"

namespace komprix {

struct CommentResult {
  /// Comments removed; a nested comment counts once.
  std::int64_t commentCount = 0;
  /// Bytes the removed comments took out.
  std::int64_t commentBytes = 0;
  /// Length of the output.
  std::int64_t measuredLength = 0;
};

class CommentPass {
 public:
  /// Copies `input` to `output` less every comment, and closes the output.
  ///
  /// A comment runs from a "<!--" met outside any comment through the "-->"
  /// that brings the depth back to 0; a "<!--" inside a comment nests. The
  /// closing mark may use the dashes of the opening one ("<!-->"). A "-->"
  /// outside any comment is text. A comment still open at the end of the
  /// input is not removed: its bytes are written unchanged and not counted.
  static CommentResult run(ByteSource& input, ByteSink& output);

  static void report(Report& report, const CommentResult& result);
};

}  // namespace komprix

#endif  // KOMPRIX_PASSES_COMMENT_PASS_H_
