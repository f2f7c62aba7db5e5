#include "passes/comment_pass.h"

#include <algorithm>

#include "passes/byte_scan.h"

namespace komprix {

namespace {
constexpr std::size_t kCopyChunk = 64 * 1024;

// Writes the bytes [from, to) of what `reader` reads by position (the
// pass's input, or the scratch file that kept a comment).
template <typename Reader>
void copyRange(Reader& reader, std::uint64_t from, std::uint64_t to, PassOutput& out) {
  std::unique_ptr<char[]> chunk(new char[kCopyChunk]);
  while (from < to) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, to - from));
    const std::size_t got = reader.readAt(from, chunk.get(), want);
    if (got == 0) break;
    out.write(chunk.get(), got);
    from += got;
  }
}
}  // namespace

CommentPass::CommentPass(ByteSink& output, ScratchSpace& scratch, ByteSource* rereadable)
    : output_(output), scratch_(scratch), rereadable_(rereadable), input_(*this) {}

CommentPass::~CommentPass() = default;

// The marks are found by scanning for one byte of them and checking the
// bytes around it in the block and its four-byte look-behind. Outside a
// comment that byte is the "!" of "<!--", which is rare in pages; the two
// bytes that complete the mark lie behind it, so a "!" is looked at once its
// mark's last byte has been read. Inside a comment both marks end in a byte
// ("-" of "<!--", ">" of "-->") that is looked at where it stands.
//
// Bytes outside comments are copied in spans. Up to three bytes at the end of
// a block are held back, since they may begin a "<!--" that the next block
// completes; they are still in the next block's look-behind.
void CommentPass::consume(const InputBlock& block) {
  const std::uint64_t offset = block.offset;
  const char* end = block.end;
  const std::uint64_t blockEnd = block.endPosition();

  while (true) {
    if (depth_ == 0) {
      // A "!" at position x completes its mark at x + 2.
      std::uint64_t from = std::max(resume_, offset >= 2 ? offset - 2 : 0);
      if (blockEnd < 2 || from >= blockEnd - 2) {
        resume_ = std::max(from, resume_);
        break;
      }
      const char* bang = findByte(block.at(from), end - 2, '!');
      if (bang == end - 2) {
        resume_ = blockEnd - 2;
        break;
      }
      std::uint64_t x = block.positionOf(bang);
      resume_ = x + 1;
      if (x >= 1 && bang[-1] == '<' && bang[1] == '-' && bang[2] == '-') {
        outerStart_ = x - 1;
        output_.write(block.at(written_), static_cast<std::size_t>(outerStart_ - written_));
        written_ = outerStart_;
        keptTo_ = outerStart_;
        depth_ = 1;
        resume_ = x + 3;
      }
    } else {
      std::uint64_t from = std::max(resume_, offset);
      if (from >= blockEnd) break;
      const char* mark = findEither(block.at(from), end, '-', '>');
      if (mark == end) {
        resume_ = blockEnd;
        break;
      }
      std::uint64_t x = block.positionOf(mark);
      resume_ = x + 1;
      if (*mark == '>') {
        if (mark[-1] == '-' && mark[-2] == '-') {
          if (--depth_ == 0) {
            ++result_.commentCount;
            result_.commentBytes += static_cast<std::int64_t>(x + 1 - outerStart_);
            written_ = x + 1;
            // What was kept of it is not needed any more.
            if (kept_) kept_->clear();
          }
        }
      } else if (x >= 3 && mark[-1] == '-' && mark[-2] == '!' && mark[-3] == '<') {
        ++depth_;
      }
    }
  }
  if (depth_ == 0) {
    if (blockEnd >= 3 && blockEnd - 3 > written_) {
      output_.write(block.at(written_), static_cast<std::size_t>(blockEnd - 3 - written_));
      written_ = blockEnd - 3;
    }
  } else if (rereadable_ == nullptr) {
    keepOpenComment(block);
  }
}

void CommentPass::keepOpenComment(const InputBlock& block) {
  const std::uint64_t blockEnd = block.endPosition();
  // The bytes from the comment's "<" on lie in this block or its look-behind.
  const char* from = block.at(keptTo_);
  const std::size_t n = static_cast<std::size_t>(blockEnd - keptTo_);
  keptTo_ = blockEnd;
  if (!kept_) kept_ = scratch_.createScratch();
  kept_->write(from, n);
}

void CommentPass::finish(const InputBlock& tail) {
  const std::uint64_t length = tail.offset;
  if (depth_ == 0) {
    // The last bytes held back, in the tail's look-behind.
    output_.write(tail.at(written_), static_cast<std::size_t>(length - written_));
  } else if (rereadable_ != nullptr) {
    // The comment never closed: its bytes are written as they stand, read
    // again from the "<" that opened it.
    copyRange(*rereadable_, written_, length, output_);
  } else if (kept_) {
    copyRange(*kept_, 0, kept_->size(), output_);
  }
  result_.measuredLength = static_cast<std::int64_t>(output_.close());
}

}  // namespace komprix
