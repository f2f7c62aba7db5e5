// The tag pass's work on its input's blocks: the bytes it writes, the tag
// names it collects, the nesting level and the segments of the outline.
// Only the tag pass uses it.
#ifndef KOMPRIX_TAGS_TAG_SCANNER_H_
#define KOMPRIX_TAGS_TAG_SCANNER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "passes/byte_scan.h"
#include "passes/pass_frame.h"
#include "tags/exception_list.h"
#include "tags/name_buffer.h"
#include "tags/name_table.h"
#include "tags/outline.h"
#include "tags/segment_store.h"
#include "tags/tag_pass.h"

namespace komprix {

/// The tag pass over input that arrives in blocks: hand it the input's
/// blocks in order, then call finish().
///
/// Bytes are handled in spans between the bytes "<" and ">", found 64 at a
/// time; the input's byte before a span and the four before it come from
/// the block's look-behind. The segment of the outline is read from the
/// output's buffer at the flush; when the buffer is about to go to the sink,
/// the segment's bytes in it are kept in a SegmentStore first.
class TagScanner {
 public:
  /// A segment's first `segmentInMemory` bytes that must leave the output's
  /// buffer are kept in memory, the rest in a scratch file from `scratch`.
  TagScanner(const ExceptionList& exceptions, ByteSink& output, ByteSink& outline,
             ScratchSpace& scratch, std::size_t segmentInMemory);
  TagScanner(const TagScanner&) = delete;
  TagScanner& operator=(const TagScanner&) = delete;

  /// The input's next bytes, [p, end): the kBlockLookBehind bytes before
  /// `p` hold the input's bytes before it (0 before its first byte), and
  /// kBlockPadding bytes behind `end` may be read.
  void block(const char* p, const char* end);
  /// Writes the outline's last line, closes the outline and then the output,
  /// and returns the result.
  TagPassResult finish();

 private:
  void write(const char* p, std::size_t n) {
    if (held_ > 0) writeHeld();
    put(p, n);
  }
  // Bytes written to the output join the segment; `p` lies in the current
  // block or in PassOutput::kBlanks.
  void put(const char* p, std::size_t n) {
    if (n <= out_.room()) {
      out_.writePadded(p, n);
    } else {
      putAside(p, n);
    }
  }
  void writeHeld();
  void putAside(const char* p, std::size_t n);
  void keepBuffered();

  void text(const char* p, const char* end);
  void openTag(const char* lt);
  void closeTag(const char* gt) {
    --depth_;
    NameKey key;
    if (name_.empty() && shortName(pending_, gt, &key)) {
      // A name of at most 16 bytes is all in its key. The table holds names
      // as they are written, as well as lowered: what a tag does to the
      // level depends on its lowered name alone.
      std::size_t slot = 0;
      if (const NameTable::Entry* e = names_.find(key, nullptr, &slot)) {
        applyStep(e->step);
      } else {
        closeShort(key, slot);
      }
    } else {
      closeGathered(gt);
    }
  }
  void closeShort(const NameKey& key, std::size_t slot);
  void closeGathered(const char* gt);
  // A name not in the table: `name`, lowered, and as the table would hold
  // it, `key` with its bytes at `bytes`, in `slot`.
  void closeNamed(std::string_view name, const NameKey& key, const char* bytes, std::size_t slot);
  void closeLong();
  void applyStep(std::int8_t step) {
    // A closing tag never takes the level below 0.
    level_ += step;
    if (level_ < 0) level_ = 0;
  }
  // The outline's lines for the segment, written when the next tag begins.
  void flushSegment() {
    if (keptUpTo_ != segmentStart_) {
      flushKept();
      return;
    }
    const std::uint64_t size = out_.written() - segmentStart_;
    if (size == 0) return;
    const char* s = out_.bufferedFrom(segmentStart_);
    const std::uint64_t head = headEnd_ == 0 ? 0 : headEnd_ - segmentStart_;
    if (outline_.flush(SegmentFacts::of(s, size, head), level_, s, true)) startSegment();
  }
  void flushKept();
  void startSegment();

  const ExceptionList& exceptions_;
  // The entries that could be the opening form of a name too long to keep whole.
  std::vector<TagName> longExceptions_;
  PassOutput out_;
  Outline outline_;
  SegmentStore store_;
  TagPassResult result_;
  NameTable names_;

  std::int64_t depth_ = 0;  // never below 0: a ">" at depth 0 is text
  std::int64_t level_ = 0;  // nesting level of the outline, never below 0
  std::uint64_t held_ = 0;  // blanks outside tags not written yet
  std::uint64_t segmentStart_ = 0;  // output position of the segment's first byte
  std::uint64_t keptUpTo_ = 0;      // the segment's bytes before this are in store_
  std::uint64_t headEnd_ = 0;       // output position behind its first ">"; 0: none yet
  // The current tag's name: gathered in name_ from the tag text before
  // `pending_`, the first byte of it in this block not taken yet; while
  // name_ is empty, `pending_` is the tag's "<".
  NameBuffer name_;
  const char* pending_ = nullptr;
  std::string opening_;
};

}  // namespace komprix

#endif  // KOMPRIX_TAGS_TAG_SCANNER_H_
