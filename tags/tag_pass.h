// The tag pass: drops the blanks around tags, collects the tag names of the
// document, and writes the indented outline of its tags and texts.
#ifndef KOMPRIX_TAGS_TAG_PASS_H_
#define KOMPRIX_TAGS_TAG_PASS_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/byte_stream.h"
#include "passes/pass_frame.h"
#include "tags/exception_list.h"
#include "tags/outline.h"
#include "tags/tag_names.h"

namespace komprix {

class TagScanner;

struct TagPassResult {
  TagNames names;
  /// Blanks dropped in front of a "<".
  std::int64_t blankCount = 0;
  /// Length of the output.
  std::int64_t measuredLength = 0;
};

class TagPass : private BlockConsumer {
 public:
  /// How much of a segment of the outline is held in memory once it has to
  /// leave the output's buffer; the rest waits in a scratch file, read once.
  /// The long scripts and data of real pages fit (the longest segment of the
  /// corpus, a page's data in a script, is 1.05 MB), and a run's memory stays
  /// bounded whatever the page.
  static constexpr std::size_t kSegmentInMemory = std::size_t{2} << 20;

  /// A pass that copies its input to `output` less the blanks it can spare
  /// and writes the outline to `outline` (every line ended by CR LF).
  ///
  /// Outside a tag, blanks in front of a "<" are dropped and counted, a blank
  /// right after a ">" is dropped (unless it follows "</a>"), and blanks at
  /// the end are dropped. A tag's name is its text up to its first blank,
  /// letters A to Z in lower case, closed by ">". Tags open and close nesting
  /// levels for the outline's indentation, except the tags the exception
  /// list holds. A ">" outside any tag is text. A segment of the outline that
  /// has to leave the output's buffer is held in memory up to
  /// `segmentInMemory` bytes, the rest in a scratch file from `scratch`.
  TagPass(const ExceptionList& exceptions, ByteSink& output, ByteSink& outline,
          ScratchSpace& scratch, std::size_t segmentInMemory = kSegmentInMemory);
  ~TagPass() override;

  /// Where the input is written; closing it ends the pass and closes the
  /// outline, then the output.
  ByteSink& input() { return input_; }
  /// The figures, complete once the input is closed.
  const TagPassResult& result() const { return result_; }

 private:
  void consume(const InputBlock& block) override;
  void finish(const InputBlock& tail) override;

  std::unique_ptr<TagScanner> scanner_;
  TagPassResult result_;
  PassInput input_;
};

}  // namespace komprix

#endif  // KOMPRIX_TAGS_TAG_PASS_H_
