// The bytes of a segment of the outline that had to leave the output's
// buffer before the segment ended.
#ifndef KOMPRIX_TAGS_SEGMENT_STORE_H_
#define KOMPRIX_TAGS_SEGMENT_STORE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/byte_stream.h"
#include "passes/pass_frame.h"
#include "tags/outline.h"

namespace komprix {

/// Holds a segment's first `inMemory` bytes in memory and the rest in a
/// scratch file of `scratch`, made for the first segment that needs it and
/// used for every later one. It learns what the flush rule asks as the
/// bytes come, so that the scratch file is read once, when the segment's
/// lines are written.
class SegmentStore {
 public:
  SegmentStore(ScratchSpace& scratch, std::size_t inMemory);
  SegmentStore(const SegmentStore&) = delete;
  SegmentStore& operator=(const SegmentStore&) = delete;

  void append(const char* p, std::size_t n);
  std::uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  /// All of it is in memory, at data().
  bool inMemory() const { return size_ == memory_.size(); }
  const char* data() const { return memory_.data(); }
  /// The facts of the segment held, whose head is its first `head` bytes.
  SegmentFacts facts(std::uint64_t head) const;
  /// Writes the bytes [from, to) to `out`.
  void copyTo(std::uint64_t from, std::uint64_t to, PassOutput& out);
  /// Empties it for the next segment.
  void clear();

 private:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  // What is read back from the scratch file at a time.
  static constexpr std::size_t kChunk = kOutlinePiece;

  ScratchSpace& scratch_;
  std::size_t inMemory_;
  std::string memory_;                // the first bytes
  std::unique_ptr<ScratchFile> file_;  // the rest
  std::unique_ptr<char[]> chunk_;      // what is read back from it
  std::uint64_t size_ = 0;
  char first_[2] = {};
  std::uint64_t firstNonBlank_ = kNone;  // the position of the first byte that is no blank
  std::uint64_t nonBlankEnd_ = 0;        // the position behind the last one
};

}  // namespace komprix

#endif  // KOMPRIX_TAGS_SEGMENT_STORE_H_
