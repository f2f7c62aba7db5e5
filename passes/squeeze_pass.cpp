#include "passes/squeeze_pass.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "passes/byte_scan.h"

namespace komprix {

namespace {
constexpr std::size_t kBackScanChunk = 64 * 1024;
}  // namespace

std::uint64_t SqueezePass::findRestStart(ByteSource& input) {
  std::unique_ptr<char[]> chunk(new char[kBackScanChunk]);
  std::uint64_t end = input.length();
  while (end > 0) {
    std::uint64_t begin = end > kBackScanChunk ? end - kBackScanChunk : 0;
    std::size_t size = static_cast<std::size_t>(end - begin);
    std::size_t got = 0;
    while (got < size) {
      std::size_t n = input.readAt(begin + got, chunk.get() + got, size - got);
      if (n == 0) return 0;  // cannot happen: a source throws when it is cut
      got += n;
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

SqueezePass::SqueezePass(ByteSink& output, std::uint64_t restStart)
    : output_(output), restStart_(restStart), input_(*this) {}

void SqueezePass::linePiece(const char* p, const char* end) {
  if (p == end) return;
  inLine_ = true;
  if (!contentSeen_) {
    const char* content = skipBlanks(p, end);
    if (content == end) {
      pendingBlanks_ += static_cast<std::uint64_t>(end - p);
      return;
    }
    stats_.removableBlanks += static_cast<std::int64_t>(
        pendingBlanks_ + static_cast<std::uint64_t>(content - p));
    pendingBlanks_ = 0;
    contentSeen_ = true;
    // Every squeezed line gets its separator blank; the first one written
    // goes without it, so the text never begins with a blank.
    if (somethingWritten_) output_.writeByte(' ');
    somethingWritten_ = true;
    p = content;
  }
  const char* last = trimBlanks(p, end);
  if (last == p) {
    pendingBlanks_ += static_cast<std::uint64_t>(end - p);
    return;
  }
  // Blanks inside the line are written as they stand.
  output_.writeBlanks(pendingBlanks_);
  output_.write(p, static_cast<std::size_t>(last - p));
  lineBytes_ += pendingBlanks_ + static_cast<std::uint64_t>(last - p);
  pendingBlanks_ = static_cast<std::uint64_t>(end - last);
}

void SqueezePass::lineEnd() {
  if (!inLine_) return;
  ++stats_.lineCount;
  if (!contentSeen_) {
    stats_.blankBytes += static_cast<std::int64_t>(pendingBlanks_);
  } else {
    stats_.removableBlanks += static_cast<std::int64_t>(pendingBlanks_) - 1;
    ++stats_.squeezedLines;
    stats_.squeezedBytes += static_cast<std::int64_t>(lineBytes_) + 1;
  }
  inLine_ = contentSeen_ = false;
  pendingBlanks_ = lineBytes_ = 0;
}

void SqueezePass::restPiece(const char* p, const char* end) {
  if (p == end) return;
  if (!inRest_) {
    inRest_ = true;
    if (somethingWritten_ && *p != ' ') output_.writeByte(' ');
  }
  output_.write(p, static_cast<std::size_t>(end - p));
}

void SqueezePass::consume(const InputBlock& block) {
  const char* p = block.begin;
  const char* end = block.end;
  // The part of the block in front of the rest is cut into lines.
  const char* linesEnd = restStart_ <= block.offset          ? p
                         : restStart_ >= block.endPosition() ? end
                                                             : block.at(restStart_);
  while (p < linesEnd) {
    const char* stop = findEither(p, linesEnd, '\r', '\n');
    linePiece(p, stop);
    if (stop == linesEnd) break;
    lineEnd();
    p = stop + 1;
  }
  restPiece(linesEnd, end);
}

void SqueezePass::finish(const InputBlock& tail) {
  if (inRest_) output_.write("\r\n", 2);
  stats_.initialBytes = static_cast<std::int64_t>(tail.offset) + 1;
  output_.close();
}

}  // namespace komprix
