#include "passes/squeeze_pass.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "passes/byte_scan.h"

namespace komprix {

namespace {
constexpr std::size_t kBackScanChunk = 64 * 1024;
constexpr std::size_t kCopyChunk = 64 * 1024;
}  // namespace

std::uint64_t SqueezePass::findRestStart(ByteSource& input) {
  std::unique_ptr<char[]> chunk(new char[kBackScanChunk]);
  std::uint64_t end = input.length();
  while (end > 0) {
    std::uint64_t begin = end > kBackScanChunk ? end - kBackScanChunk : 0;
    std::size_t size = static_cast<std::size_t>(end - begin);
    for (std::size_t got = 0; got < size;) {
      got += readSome(input, begin + got, chunk.get() + got, size - got);
    }
    // The later of the last CR and the last LF.
    const char* cr = static_cast<const char*>(::memrchr(chunk.get(), '\r', size));
    const char* lf = static_cast<const char*>(::memrchr(chunk.get(), '\n', size));
    const char* last = cr == nullptr || (lf != nullptr && lf > cr) ? lf : cr;
    if (last != nullptr) return begin + static_cast<std::uint64_t>(last - chunk.get()) + 1;
    end = begin;
  }
  return 0;
}

SqueezePass::SqueezePass(ByteSink& output, std::uint64_t restStart, ScratchSpace& scratch)
    : output_(output),
      restStart_(restStart),
      scratch_(scratch),
      reader_(kSqueezeRawElements),
      input_(*this) {}

SqueezePass::~SqueezePass() = default;

void SqueezePass::linePiece(const char* p, const char* end) {
  if (p == end) return;
  inLine_ = true;
  if (!contentSeen_) {
    const char* content = skipBlanks(p, end);
    if (content == end) {
      pendingBlanks_ += static_cast<std::uint64_t>(end - p);
      return;
    }
    beginLine(pendingBlanks_ + static_cast<std::uint64_t>(content - p));
    pendingBlanks_ = 0;
    p = content;
  }
  const char* last = trimBlanks(p, end);
  if (last == p) {
    pendingBlanks_ += static_cast<std::uint64_t>(end - p);
    return;
  }
  // Blanks inside the line are written as they stand.
  putBlanks(pendingBlanks_);
  put(p, static_cast<std::size_t>(last - p));
  lineBytes_ += pendingBlanks_ + static_cast<std::uint64_t>(last - p);
  pendingBlanks_ = static_cast<std::uint64_t>(end - last);
}

void SqueezePass::beginLine(std::uint64_t leadingBlanks) {
  contentSeen_ = true;
  leadingBlanks_ = leadingBlanks;
  // Every squeezed line gets its separator blank; the first one written
  // goes without it, so the text never begins with a blank.
  separated_ = somethingWritten_;
  somethingWritten_ = true;
  // A line that never ends (its raw element runs past the input's last line
  // end) is the rest, written as it stands: it keeps its leading blanks and
  // gets no separator. That differs from the line's own output in front
  // when the line begins with blanks, so such a line's output is kept where
  // it can be taken back until the line ends.
  mayBeRest_ = leadingBlanks > (separated_ ? 1u : 0u);
  lineOut_ = output_.written();
  if (separated_) put(" ", 1);
}

void SqueezePass::putElsewhere(const char* p, std::size_t n) {
  if (kept_ == Kept::kInBuffer) {
    if (makeRoom(n)) {
      output_.write(p, n);
      return;
    }
    keepLineElsewhere();
  }
  aside_->write(p, n);
}

void SqueezePass::putBlanksElsewhere(std::uint64_t n) {
  if (kept_ == Kept::kInBuffer) {
    if (makeRoom(n)) {
      output_.writeBlanks(n);
      return;
    }
    keepLineElsewhere();
  }
  while (n > 0) {
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, PassOutput::kSlack));
    aside_->write(PassOutput::kBlanks, k);
    n -= k;
  }
}

bool SqueezePass::makeRoom(std::uint64_t n) {
  // What came before the line is written for good; the line moves to the
  // buffer's start, where it stays as long as it fits.
  output_.flushBefore(lineOut_);
  return n <= output_.room();
}

void SqueezePass::keepLineElsewhere() {
  // What the line wrote moves to a scratch file, and the rest of the line
  // follows it there.
  if (!aside_) aside_ = scratch_.createScratch();
  const std::uint64_t n = output_.written() - lineOut_;
  aside_->write(output_.bufferedFrom(lineOut_), static_cast<std::size_t>(n));
  output_.takeBack(lineOut_);
  kept_ = Kept::kSetAside;
}

void SqueezePass::writeSetAside(std::uint64_t from) {
  if (!chunk_) chunk_.reset(new char[kCopyChunk]);
  const std::uint64_t to = aside_->size();
  bytesReadAgain_ += to - from;
  while (from < to) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, kCopyChunk));
    const std::size_t got = readSome(*aside_, from, chunk_.get(), want);
    output_.write(chunk_.get(), got);
    from += got;
  }
  aside_->clear();
}

void SqueezePass::lineEnd() {
  if (!inLine_) return;
  ++stats_.lineCount;
  if (!contentSeen_) {
    stats_.blankBytes += static_cast<std::int64_t>(pendingBlanks_);
  } else {
    stats_.removableBlanks += static_cast<std::int64_t>(leadingBlanks_ + pendingBlanks_) - 1;
    ++stats_.squeezedLines;
    stats_.squeezedBytes += static_cast<std::int64_t>(lineBytes_) + 1;
    if (kept_ == Kept::kSetAside) writeSetAside(0);
  }
  inLine_ = contentSeen_ = mayBeRest_ = false;
  kept_ = Kept::kInBuffer;
  pendingBlanks_ = lineBytes_ = leadingBlanks_ = 0;
}

void SqueezePass::lineBecomesRest() {
  // Nothing of it is trimmed, and it is in no figure. Written behind its
  // separator or none, without its leading blanks, it has them instead.
  if (mayBeRest_ && kept_ == Kept::kInBuffer) keepLineElsewhere();
  if (kept_ == Kept::kSetAside) {
    output_.writeBlanks(leadingBlanks_);
    writeSetAside(separated_ ? 1 : 0);
  }
  output_.writeBlanks(pendingBlanks_);
  inLine_ = contentSeen_ = mayBeRest_ = false;
  kept_ = Kept::kInBuffer;
  pendingBlanks_ = lineBytes_ = leadingBlanks_ = 0;
  inRest_ = true;
}

void SqueezePass::restPiece(const char* p, const char* end) {
  if (p == end) return;
  if (!inRest_) {
    inRest_ = true;
    if (somethingWritten_ && *p != ' ') output_.writeByte(' ');
  }
  output_.write(p, static_cast<std::size_t>(end - p));
}

const char* SqueezePass::readTag(const char* p, const char* stop) {
  for (; p < stop; ++p) {
    switch (reader_.take(*p)) {
      case TagReader::kMore:
        break;
      case TagReader::kNone:
        return p;
      case TagReader::kStartTag:
        // The byte after the name is the start tag's first; its ">" may be
        // that byte.
        markup_ = Markup::kStartTag;
        element_ = reader_.element();
        return p;
      case TagReader::kClosingTag:
        // The byte after the name is outside the content: a CR or LF there
        // ends the line.
        markup_ = Markup::kText;
        return p;
      case TagReader::kCommentStart:
        markup_ = Markup::kComment;
        return p + 1;
    }
  }
  return stop;  // the tag goes on in the next block
}

// Outside content the pass stops at CR, LF and "<", and passes over the
// tags of other elements on the two bytes behind their "<"; in a comment or
// a start tag it stops at CR, LF and ">", inside content only at "</". A
// tag of interest is read byte by byte from its "<", so that a block may end
// anywhere in it. Bytes are handed to the line in pieces between line ends.
void SqueezePass::consume(const InputBlock& block) {
  static const TagStarts textStarts = tagStartsOf(kSqueezeRawElements, {"!-"}, 0, true);
  const char* p = block.begin;
  const char* end = block.end;
  // The part of the block in front of the rest is cut into lines.
  const char* linesEnd = restStart_ <= block.offset          ? p
                         : restStart_ >= block.endPosition() ? end
                                                             : block.at(restStart_);
  if (p < linesEnd) {
    const char* piece = p;
    if (reader_.reading()) p = readTag(p, linesEnd);
    TagStartFinder text(textStarts);
    TagStartFinder closing(closingTagStarts());
    while (p < linesEnd) {
      const char* lineStop = linesEnd;  // the line end, once found
      switch (markup_) {
        case Markup::kText:
          p = scanText(p, linesEnd, end, piece, text);
          break;
        case Markup::kContent:
          p = scanContent(p, linesEnd, closing);
          break;
        case Markup::kComment:
        case Markup::kStartTag:
          p = scanToTagEnd(p, linesEnd, lineStop);
          break;
      }
      if (lineStop == linesEnd) continue;
      linePiece(piece, lineStop);
      lineEnd();
      p = piece = lineStop + 1;
    }
    linePiece(piece, linesEnd);
  }
  if (linesEnd != end) {
    // A line still open at the input's last line end never ends: it held a
    // raw element whose line end never came.
    if (!inRest_ && inLine_) lineBecomesRest();
    restPiece(linesEnd, end);
    trackMarkup(linesEnd, end, end);
  }
}

const char* SqueezePass::scanText(const char* p, const char* stop, const char* end,
                                  const char*& piece, TagStartFinder& text) {
  static const TagPrefixes prefixes(kSqueezeRawElements, {"!-"});
  text.reset(p, stop);
  for (const char* hit = text.next(); hit != stop; hit = text.next()) {
    if (*hit != '<') {
      linePiece(piece, hit);
      lineEnd();
      piece = hit + 1;
      continue;
    }
    // The two bytes behind a "<" at the block's end are not read yet.
    if (hit + 2 < end && !prefixes.mayBegin(hit)) continue;
    reader_.readStart(true);
    const char* next = readTag(hit + 1, stop);
    if (markup_ != Markup::kText) return next;
    // No tag of interest, or one that goes on in the next block: the bytes
    // read hold no line end and no "<".
  }
  return stop;
}

const char* SqueezePass::scanContent(const char* p, const char* stop, TagStartFinder& closing) {
  // CR and LF are content here: only the closing tag ends it.
  closing.reset(p, stop);
  for (const char* lt = closing.next(); lt != stop; lt = closing.next()) {
    reader_.readClosing(element_);
    const char* next = readTag(lt + 1, stop);
    if (markup_ != Markup::kContent) return next;
  }
  return stop;
}

const char* SqueezePass::scanToTagEnd(const char* p, const char* stop, const char*& lineStop) {
  const char* hit = findAnyOf3(p, stop, '\r', '\n', '>');
  if (hit == stop) return stop;
  if (*hit != '>') {
    lineStop = hit;
    return hit;
  }
  // The "-->" may use the dashes of the "<!--": they lie in the block or
  // its look-behind.
  if (markup_ == Markup::kStartTag) {
    markup_ = Markup::kContent;
  } else if (hit[-1] == '-' && hit[-2] == '-') {
    markup_ = Markup::kText;
  }
  return hit + 1;
}

// The rest holds no line end; of its markup only what it ends in counts.
void SqueezePass::trackMarkup(const char* p, const char* stop, const char* end) {
  static const TagPrefixes prefixes(kSqueezeRawElements, {"!-"});
  static const TagStarts textStarts = tagStartsOf(kSqueezeRawElements, {"!-"}, 0, true);
  if (reader_.reading()) p = readTag(p, stop);
  TagStartFinder text(textStarts);
  TagStartFinder closing(closingTagStarts());
  while (p < stop) {
    switch (markup_) {
      case Markup::kText:
      case Markup::kContent: {
        const bool inText = markup_ == Markup::kText;
        TagStartFinder& finder = inText ? text : closing;
        finder.reset(p, stop);
        p = stop;
        for (const char* lt = finder.next(); lt != stop; lt = finder.next()) {
          if (inText && (*lt != '<' || (lt + 2 < end && !prefixes.mayBegin(lt)))) continue;
          if (inText) {
            reader_.readStart(true);
          } else {
            reader_.readClosing(element_);
          }
          const Markup before = markup_;
          const char* next = readTag(lt + 1, stop);
          if (markup_ != before) {
            p = next;
            break;
          }
        }
        break;
      }
      case Markup::kComment:
      case Markup::kStartTag: {
        const char* gt = findByte(p, stop, '>');
        if (gt == stop) {
          p = stop;
        } else {
          if (markup_ == Markup::kStartTag) {
            markup_ = Markup::kContent;
          } else if (gt[-1] == '-' && gt[-2] == '-') {
            markup_ = Markup::kText;
          }
          p = gt + 1;
        }
        break;
      }
    }
  }
}

void SqueezePass::finish(const InputBlock& tail) {
  // The input ended inside raw text, or behind it before a line end.
  if (!inRest_ && inLine_) lineBecomesRest();
  // The rest is ended by CR LF, but not one that ends inside an element's
  // content: there a line end would be part of its text.
  if (inRest_ && markup_ != Markup::kContent) output_.write("\r\n", 2);
  stats_.initialBytes = static_cast<std::int64_t>(tail.offset) + 1;
  output_.close();
}

}  // namespace komprix
