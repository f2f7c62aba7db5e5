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

#include "base/byte_stream.h"
#include "passes/pass_frame.h"
#include "tags/exception_list.h"

namespace komprix {

/// A 128-bit hash of bytes handed over in any pieces: the same bytes give
/// the same digest however they were cut.
class NameHash {
 public:
  struct Digest {
    std::uint64_t lo = 0, hi = 0;
    bool operator==(const Digest& o) const { return lo == o.lo && hi == o.hi; }
    bool operator!=(const Digest& o) const { return !(*this == o); }
  };

  void update(const char* p, std::size_t n);
  Digest digest() const;
  static Digest of(std::string_view bytes) {
    NameHash h;
    h.update(bytes.data(), bytes.size());
    return h.digest();
  }

 private:
  void mix(std::uint64_t word);

  std::uint64_t a_ = 0x243f6a8885a308d3ull;
  std::uint64_t b_ = 0x13198a2e03707344ull;
  std::uint64_t length_ = 0;
  unsigned char carry_[8] = {};
  std::size_t carried_ = 0;
};

/// A tag name as TagNames keeps it. A name of up to kWholeLength bytes is
/// kept whole: that covers every name that can be learned and the closing
/// name of each. Of a longer name only its first kWholeLength bytes, its
/// length and a hash of its body are kept: enough to tell names apart, to
/// match a closing name to its opener and to count towards the capacity, so
/// that a tag of any length costs a few bytes. (Two long names alike in
/// length, first bytes and hash would count as one; long names are never
/// learned.) The body is what a closing name shares with its opener: the
/// bytes behind the first byte, and behind the "/" of a closing name ("</x>"
/// and "<x>" both have the body "x>").
struct TagName {
  static constexpr std::size_t kWholeLength = 65;

  /// The whole name, or its first kWholeLength bytes.
  std::string text;
  std::uint64_t length = 0;
  NameHash::Digest bodyHash;
  /// A "/" anywhere in the name.
  bool slash = false;

  /// The name `name` as it is kept.
  static TagName of(std::string_view name);
  bool whole() const { return length == text.size(); }
  /// The name's second byte is "/".
  bool closing() const { return text.size() >= 2 && text[1] == '/'; }
  /// Where the body begins in a name that has these first bytes.
  static std::size_t bodyStart(std::string_view first) {
    if (first.size() >= 2 && first[1] == '/') return 2;
    return first.empty() ? 0 : 1;
  }
};

/// The distinct tag names of a document in order of first appearance.
class TagNames {
 public:
  static constexpr std::size_t kCapacity = 200;

  /// Adds `name` unless it is empty or already held. A name past the
  /// capacity is not added; overflowed() then tells that names were lost.
  void add(std::string_view name);
  void add(TagName name);
  std::size_t count() const { return names_.size(); }
  /// Their texts: whole names, and the first bytes of longer ones.
  const std::vector<std::string>& names() const { return names_; }
  const std::vector<TagName>& entries() const { return entries_; }
  bool overflowed() const { return overflowed_; }

 private:
  std::vector<TagName> entries_;
  std::vector<std::string> names_;
  // Whole names by their text, longer ones by a key longer than any whole name.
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
/// itself counts on, so that closing tags bring the indentation back. So a
/// flush adds at most 4 x kMaxIndentLevel blanks and two line ends to the
/// segment's bytes, and the outline grows with the page, not with its square.
constexpr std::int64_t kMaxIndentLevel = 100;

/// The tag pass over input that arrives in blocks: construct it over the
/// output and the outline, hand it the input's blocks in order, then call
/// finish().
class TagScanner {
 public:
  static constexpr std::size_t kLookBehind = kBlockLookBehind;
  static constexpr std::size_t kPadding = kBlockPadding;

  /// A segment of the outline longer than 64 KiB is set aside in a scratch
  /// file from `scratch`, made when the first such segment comes.
  TagScanner(const ExceptionList& exceptions, ByteSink& output, ByteSink& outline,
             ScratchSpace& scratch);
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

class TagPass : private BlockConsumer {
 public:
  /// A pass that copies its input to `output` less the blanks it can spare
  /// and writes the outline to `outline` (every line ended by CR LF).
  ///
  /// Outside a tag, blanks in front of a "<" are dropped and counted, a blank
  /// right after a ">" is dropped (unless it follows "</a>"), and blanks at
  /// the end are dropped. A tag's name is its text up to its first blank,
  /// letters A to Z in lower case, closed by ">". Tags open and close nesting
  /// levels for the outline's indentation, except the tags the exception
  /// list holds. A ">" outside any tag is text. A segment of the outline too
  /// long to keep in memory is set aside in a scratch file from `scratch`.
  TagPass(const ExceptionList& exceptions, ByteSink& output, ByteSink& outline,
          ScratchSpace& scratch);

  /// Where the input is written; closing it ends the pass and closes the
  /// outline, then the output.
  ByteSink& input() { return input_; }
  /// The figures, complete once the input is closed.
  const TagPassResult& result() const { return result_; }

 private:
  void consume(const InputBlock& block) override;
  void finish(const InputBlock& tail) override;

  TagScanner scanner_;
  TagPassResult result_;
  PassInput input_;
};

}  // namespace komprix

#endif  // KOMPRIX_TAGS_TAG_PASS_H_
