#include "passes/comment_pass.h"

#include <algorithm>

#include "passes/byte_scan.h"

namespace komprix {

namespace {
constexpr std::size_t kCopyChunk = 64 * 1024;

// Writes the bytes [from, to) of the scratch file that kept a comment.
void copyRange(ScratchFile& kept, std::uint64_t from, std::uint64_t to, PassOutput& out) {
  std::unique_ptr<char[]> chunk(new char[kCopyChunk]);
  while (from < to) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, to - from));
    const std::size_t got = readSome(kept, from, chunk.get(), want);
    out.write(chunk.get(), got);
    from += got;
  }
}
}  // namespace

CommentPass::CommentPass(ByteSink& output, ScratchSpace& scratch)
    : output_(output),
      scratch_(scratch),
      reader_(kCommentRawElements),
      input_(*this) {}

CommentPass::~CommentPass() = default;

void CommentPass::openComment(const InputBlock& block, std::uint64_t at) {
  outerStart_ = at;
  output_.write(block.at(written_), static_cast<std::size_t>(outerStart_ - written_));
  written_ = outerStart_;
  keptTo_ = outerStart_;
  depth_ = 1;
  resume_ = at + 4;
}

// Outside comments the pass follows the raw elements in the bytes it
// writes. In text it stops at "<" and passes over the tags of other
// elements on the two bytes behind it; in a start tag it stops at its ">" and
// at a "<" that may begin "<!--", inside content only at "</". A "<" is
// looked at once the bytes that would complete its "<!--" are read: up to
// three bytes at the end of a block wait for the next block, in whose
// look-behind they still are. A tag's name is read byte by byte, so that a
// block, or a comment the pass takes out, may cut it.
bool CommentPass::scanText(const InputBlock& block) {
  // A name may also begin with a comment right behind its "<" or its
  // first letter: "<<!-- -->script>" is what the pass writes as "<script>".
  static const TagPrefixes prefixes(kCommentRawElements, {"!-", "<!"}, '<');
  static const TagStarts textStarts = tagStartsOf(kCommentRawElements, {"!-", "<!"}, '<', false);
  if (reader_.reading()) return readTag(block);
  const char* end = block.end;
  const std::uint64_t blockEnd = block.endPosition();
  const std::uint64_t from = resume_;
  switch (markup_) {
    case Markup::kText: {
      if (blockEnd < 3 || from + 3 >= blockEnd) return false;
      const char* limit = end - 3;
      TagStartFinder starts(textStarts);
      starts.reset(block.at(from), limit);
      for (const char* x = starts.next(); x != limit; x = starts.next()) {
        if (!prefixes.mayBegin(x)) continue;
        const std::uint64_t at = block.positionOf(x);
        resume_ = at + 1;
        if (x[1] != '!') {
          reader_.readStart(false);
          return true;
        }
        // The table folds case: a CR behind the "!" passes it as a "-".
        if (x[2] == '-' && x[3] == '-') {
          openComment(block, at);
          return true;
        }
      }
      resume_ = blockEnd - 3;
      return false;
    }
    case Markup::kStartTag: {
      // A comment inside a start tag is removed like any other.
      const char* x = findEither(block.at(from), end, '<', '>');
      if (x == end) {
        resume_ = blockEnd;
        return false;
      }
      const std::uint64_t at = block.positionOf(x);
      if (*x == '>') {
        markup_ = Markup::kContent;
      } else if (at + 3 >= blockEnd) {
        resume_ = at;
        return false;
      } else if (x[1] == '!' && x[2] == '-' && x[3] == '-') {
        openComment(block, at);
        return true;
      }
      resume_ = at + 1;
      return true;
    }
    case Markup::kContent: {
      // A "<!--" is text here: only the closing tag ends the content.
      TagStartFinder closing(closingTagStarts());
      closing.reset(block.at(from), end);
      const char* x = closing.next();
      if (x == end) {
        resume_ = blockEnd;
        return false;
      }
      reader_.readClosing(element_);
      resume_ = block.positionOf(x) + 1;
      return true;
    }
  }
  return false;
}

bool CommentPass::readTag(const InputBlock& block) {
  const std::uint64_t blockEnd = block.endPosition();
  for (std::uint64_t at = resume_; at < blockEnd; ++at) {
    const char* c = block.at(at);
    if (*c == '<' && reader_.readingStart()) {
      // A comment may cut the name of a start tag: what counts is the tag
      // the pass writes.
      if (at + 3 >= blockEnd) {
        resume_ = at;
        return false;
      }
      if (c[1] == '!' && c[2] == '-' && c[3] == '-') {
        openComment(block, at);
        return true;
      }
    }
    const TagReader::Outcome outcome = reader_.take(*c);
    if (outcome == TagReader::kMore) continue;
    if (outcome == TagReader::kStartTag) {
      markup_ = Markup::kStartTag;
      element_ = reader_.element();
    } else if (outcome == TagReader::kClosingTag) {
      markup_ = Markup::kText;
    }
    // The byte that decided is looked at again: it may be a start tag's ">"
    // or the "<" of the next tag.
    resume_ = at;
    return true;
  }
  resume_ = blockEnd;
  return false;
}

// The marks are found by scanning for one byte of them and checking the
// bytes around it in the block and its four-byte look-behind. Outside a
// comment that byte is the "<" of "<!--" (see scanText); inside a comment
// both marks end in a byte ("-" of "<!--", ">" of "-->") that is looked at
// where it stands.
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
      if (!scanText(block)) break;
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
  } else {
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
  } else if (kept_) {
    // The comment never closed: its bytes are written as they stand.
    copyRange(*kept_, 0, kept_->size(), output_);
  }
  result_.measuredLength = static_cast<std::int64_t>(output_.close());
}

}  // namespace komprix
