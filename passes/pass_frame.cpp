#include "passes/pass_frame.h"

#include <algorithm>
#include <cstring>

namespace komprix {

PassInput::PassInput(BlockConsumer& pass, std::size_t blockSize)
    : pass_(pass),
      blockSize_(blockSize == 0 ? 1 : blockSize),
      buffer_(new char[kLookBehind + blockSize_ + kPadding]) {
  // Only the look-behind needs a value before the first block: clearing the
  // whole buffer would cost a page fault per page for a small input.
  std::memset(buffer_.get(), 0, kLookBehind);
}

void PassInput::write(const char* data, std::size_t size) {
  char* begin = buffer_.get() + kLookBehind;
  while (size > 0) {
    const std::size_t n = std::min(size, blockSize_);
    std::memcpy(begin, data, n);
    // The padding holds no input, but scans read it: it must have a value.
    std::memset(begin + n, 0, kPadding);
    pass_.consume(InputBlock{begin, begin + n, taken_});
    // The block's last four bytes become the look-behind of the next one. A
    // block shorter than four bytes leaves older bytes in the look-behind,
    // which is why the move starts at the end less four and not at begin.
    std::memmove(buffer_.get(), begin + n - kLookBehind, kLookBehind);
    taken_ += n;
    data += n;
    size -= n;
  }
}

void PassInput::close() {
  if (closed_) return;
  closed_ = true;
  char* begin = buffer_.get() + kLookBehind;
  std::memset(begin, 0, kPadding);
  pass_.finish(InputBlock{begin, begin, taken_});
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

}  // namespace komprix
