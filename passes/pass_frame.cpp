#include "passes/pass_frame.h"

#include <algorithm>
#include <cstring>

namespace komprix {

namespace {
constexpr std::size_t kCacheSize = 4096;
constexpr std::size_t kCopyChunk = 64 * 1024;
}  // namespace

PassInput::PassInput(ByteSource& source, std::size_t blockSize)
    : source_(source),
      length_(source.length()),
      blockSize_(blockSize == 0 ? 1 : blockSize),
      buffer_(new char[kLookBehind + blockSize_ + kPadding]) {
  // Only the look-behind needs a value before the first block: clearing the
  // whole buffer would cost a page fault per page for a small input.
  std::memset(buffer_.get(), 0, kLookBehind);
  begin_ = end_ = buffer_.get() + kLookBehind;
}

bool PassInput::nextBlock() {
  if (next_ >= length_) return false;
  // The last four bytes read so far become the look-behind of the new block.
  // A block shorter than four bytes leaves older bytes in the look-behind,
  // which is why the move starts at end_ - 4 and not at begin_.
  std::memmove(buffer_.get(), end_ - kLookBehind, kLookBehind);
  char* begin = buffer_.get() + kLookBehind;
  std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(blockSize_, length_ - next_));
  std::size_t got = source_.readAt(next_, begin, want);
  if (got == 0) {
    throw IoError(source_.name(), "Lesen",
                  "die Datei ist kuerzer geworden, waehrend sie gelesen wurde");
  }
  begin_ = begin;
  end_ = begin + got;
  // The padding holds no input, but scans read it: it must have a value.
  std::memset(begin + got, 0, kPadding);
  offset_ = next_;
  next_ += got;
  return true;
}

char PassInput::readByte(std::uint64_t position) {
  std::uint64_t pos = position - 1;
  if (pos >= offset_ && pos < next_) return *at(pos);
  if (!cache_) cache_.reset(new char[kCacheSize]);
  if (pos < cacheOffset_ || pos >= cacheOffset_ + cacheSize_) {
    cacheOffset_ = pos;
    cacheSize_ = 0;
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kCacheSize, length_ - pos));
    while (cacheSize_ < want) {
      std::size_t got = source_.readAt(pos + cacheSize_, cache_.get() + cacheSize_,
                                       want - cacheSize_);
      if (got == 0) {
        throw IoError(source_.name(), "Lesen",
                      "die Datei ist kuerzer geworden, waehrend sie gelesen wurde");
      }
      cacheSize_ += got;
    }
  }
  return cache_[pos - cacheOffset_];
}

void PassInput::copyRange(std::uint64_t from, std::uint64_t to,
                          PassOutput& out) {
  if (from >= to) return;
  std::uint64_t inMemory = offset_ >= kLookBehind ? offset_ - kLookBehind : 0;
  if (from >= inMemory && to <= next_) {
    out.write(at(from), static_cast<std::size_t>(to - from));
    return;
  }
  std::unique_ptr<char[]> chunk(new char[kCopyChunk]);
  while (from < to) {
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, to - from));
    std::size_t got = source_.readAt(from, chunk.get(), want);
    if (got == 0) {
      throw IoError(source_.name(), "Lesen",
                    "die Datei ist kuerzer geworden, waehrend sie gelesen wurde");
    }
    out.write(chunk.get(), got);
    from += got;
  }
}

const char PassOutput::kBlanks[kSlack] = {
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

PassOutput::PassOutput(ByteSink& sink)
    : sink_(sink), buffer_(new char[kBufferSize + kSlack]) {}

void PassOutput::flush() {
  if (used_ == 0) return;
  sink_.write(buffer_.get(), used_);
  flushed_ += used_;
  used_ = 0;
}

void PassOutput::writeLarge(const char* data, std::size_t size) {
  flush();
  if (size >= kBufferSize) {
    sink_.write(data, size);
    flushed_ += size;
  } else {
    std::memcpy(buffer_.get(), data, size);
    used_ = size;
  }
}

void PassOutput::writeManyBlanks(std::uint64_t count) {
  while (count > 0) {
    if (used_ == kBufferSize) flush();
    std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(count, kBufferSize - used_));
    std::memset(buffer_.get() + used_, ' ', n);
    used_ += n;
    count -= n;
  }
}

std::uint64_t PassOutput::close() {
  flush();
  sink_.close();
  return flushed_;
}

void PassFrame::flushWindow() {
  output_.writeText(window_.prev2());
  output_.writeText(window_.prev1());
  output_.writeText(window_.current());
}

}  // namespace komprix
