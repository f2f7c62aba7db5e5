/*
 * Collects a segment piece by piece, filling memory first and then the scratch file, and notes its
 * first two bytes and where its non-blank text begins and ends. facts() answers from these notes
 * without reading the bytes back. copyTo() joins both parts in order.
 */
#include "tags/segment_store.h"

#include <algorithm>

#include "passes/byte_scan.h"

namespace komprix {

SegmentStore::SegmentStore(ScratchSpace& scratch, std::size_t inMemory)
    : scratch_(scratch), inMemory_(inMemory) {}

void SegmentStore::append(const char* p, std::size_t n) {
  if (n == 0) return;
  // "<" and "/" may come in separate calls, so the position counts from the segment's start.
  for (std::size_t i = 0; size_ + i < 2 && i < n; ++i) first_[size_ + i] = p[i];
  const char* end = p + n;
  if (firstNonBlank_ == kNone) {
    const char* q = skipBlanks(p, end);
    if (q != end) firstNonBlank_ = size_ + static_cast<std::uint64_t>(q - p);
  }
  const char* t = trimBlanks(p, end);
  if (t != p) nonBlankEnd_ = size_ + static_cast<std::uint64_t>(t - p);

  // Once bytes have gone to the file, size_ exceeds the memory's size and this stays false, so
  // memory keeps an unbroken prefix.
  if (inMemory()) {
    if (memory_.capacity() < inMemory_) memory_.reserve(inMemory_);
    const std::size_t take = std::min(n, inMemory_ - memory_.size());
    memory_.append(p, take);
    p += take;
  }
  if (p != end) {
    if (!file_) file_ = scratch_.createScratch();
    file_->write(p, static_cast<std::size_t>(end - p));
  }
  size_ += n;
}

SegmentFacts SegmentStore::facts(std::uint64_t head) const {
  SegmentFacts f;
  f.size = size_;
  f.head = head;
  f.closing = size_ >= 2 && first_[0] == '<' && first_[1] == '/';
  f.blank = firstNonBlank_ == kNone;
  // For "<b>" and two blanks, head and nonBlankEnd_ are both 3, so the rest is blank.
  f.restBlank = nonBlankEnd_ <= head;
  return f;
}

void SegmentStore::copyTo(std::uint64_t from, std::uint64_t to, PassOutput& out) {
  const std::uint64_t held = memory_.size();
  if (from < held) {
    const std::uint64_t stop = std::min(to, held);
    writeInPieces(out, memory_.data() + from, stop - from);
    from = stop;
  }
  if (from < to && !chunk_) chunk_.reset(new char[kChunk]);
  while (from < to) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - from));
    // File offsets start behind the memory part: with 100 bytes held, segment position 130 is file
    // position 30.
    const std::size_t got = readSome(*file_, from - held, chunk_.get(), want);
    out.write(chunk_.get(), got);
    from += got;
  }
}

void SegmentStore::clear() {
  // The scratch file is emptied only when this segment used it.
  if (!inMemory()) file_->clear();
  // Must follow the inMemory() test, which compares size_ with this string's size.
  memory_.clear();
  size_ = 0;
  first_[0] = first_[1] = 0;
  firstNonBlank_ = kNone;
  nonBlankEnd_ = 0;
}

}  // namespace komprix
