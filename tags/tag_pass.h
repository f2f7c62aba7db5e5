// The tag pass: drops the blanks around tags, collects the tag names of the
// document, and writes the indented outline of its tags and texts.
#ifndef KOMPRIX_TAGS_TAG_PASS_H_
#define KOMPRIX_TAGS_TAG_PASS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "driver/console_report.h"
#include "passes/byte_stream.h"
#include "tags/exception_list.h"

namespace komprix {

/// The distinct tag names of a document in order of first appearance.
class TagNames {
 public:
  static constexpr std::size_t kCapacity = 200;

  /// Adds `name` unless it is empty or already held. A name past the
  /// capacity is not added; overflowed() then tells that names were lost.
  void add(const std::string& name);
  bool contains(const std::string& name) const {
    return name.empty() || lookup_.count(name) != 0;
  }
  std::size_t count() const { return names_.size(); }
  const std::vector<std::string>& names() const { return names_; }
  bool overflowed() const { return overflowed_; }

 private:
  std::vector<std::string> names_;
  std::unordered_set<std::string> lookup_;
  bool overflowed_ = false;
};

struct TagPassResult {
  TagNames names;
  /// Blanks dropped in front of a "<".
  std::int64_t blankCount = 0;
  /// Length of the output.
  std::int64_t measuredLength = 0;
};

/// The outline indents at most this many levels deep; the nesting level
/// itself counts on, so that closing tags bring the indentation back. So no
/// line has more than 2 x kMaxIndentLevel blanks in front of it, and the
/// outline grows with the page, not with its square.
constexpr std::int64_t kMaxIndentLevel = 100;

/// The tag pass over input that arrives in blocks: construct it over the
/// output and the outline, hand it the input's blocks in order, then call
/// finish().
class TagScanner {
 public:
  static constexpr std::size_t kLookBehind = 4;
  static constexpr std::size_t kPadding = 64;

  /// A segment of the outline longer than 64 KiB is set aside in a scratch
  /// file from `scratch`, made when the first such segment comes.
  TagScanner(const ExceptionList& exceptions, ByteSink& output, ByteSink& outline,
             ScratchSpace& scratch = memoryScratch());
  ~TagScanner();
  TagScanner(const TagScanner&) = delete;
  TagScanner& operator=(const TagScanner&) = delete;

  /// The input's next bytes, [p, end). The kLookBehind bytes before `p` hold
  /// the input's bytes before it (0 before its first byte), and kPadding
  /// bytes behind `end` may be read.
  void block(const char* p, const char* end);
  /// Writes the outline's last line, closes the outline and then the output,
  /// and returns the result.
  TagPassResult finish();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

class TagPass {
 public:
  explicit TagPass(const ExceptionList& exceptions, ScratchSpace& scratch = memoryScratch())
      : exceptions_(exceptions), scratch_(scratch) {}

  /// Copies `input` to `output` less the blanks the pass can spare, writes
  /// the outline to `outline` (every line ended by CR LF), and closes both.
  ///
  /// Outside a tag, blanks in front of a "<" are dropped and counted, a blank
  /// right after a ">" is dropped (unless it follows "</a>"), and blanks at
  /// the end are dropped. A tag's name is its text up to its first blank,
  /// letters A to Z in lower case, closed by ">". Tags open and close nesting
  /// levels for the outline's indentation, except the tags the exception
  /// list holds. A ">" outside any tag is text.
  TagPassResult run(ByteSource& input, ByteSink& output, ByteSink& outline);

  static void report(Report& report, const TagPassResult& result);

 private:
  const ExceptionList& exceptions_;
  ScratchSpace& scratch_;
};

}  // namespace komprix

#endif  // KOMPRIX_TAGS_TAG_PASS_H_
