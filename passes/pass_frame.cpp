#include "passes/pass_frame.h"

#include <algorithm>
#include <cstring>

namespace komprix {

PassInput::PassInput(BlockConsumer& pass, std::size_t blockSize)
    : pass_(pass), blockSize_(blockSize == 0 ? 1 : blockSize) {}

char* PassInput::copyBuffer() {
  if (!buffer_) buffer_.reset(new char[kLookBehind + blockSize_ + kPadding]);
  return buffer_.get() + kLookBehind;
}

void PassInput::write(const char* data, std::size_t size) {
  if (size == 0) return;
  char* begin = copyBuffer();
  std::memcpy(begin - kLookBehind, tail_, kLookBehind);
  while (size > 0) {
    const std::size_t n = std::min(size, blockSize_);
    std::memcpy(begin, data, n);
    // The padding holds no input, but scans read it: it must have a value.
    std::memset(begin + n, 0, kPadding);
    pass_.consume(InputBlock{begin, begin + n, taken_});
    // The block's last four bytes become the look-behind of the next one. A
    // block shorter than four bytes leaves older bytes in the look-behind,
    // which is why the move starts at the end less four and not at begin.
    std::memmove(begin - kLookBehind, begin + n - kLookBehind, kLookBehind);
    taken_ += n;
    data += n;
    size -= n;
  }
  std::memcpy(tail_, begin - kLookBehind, kLookBehind);
}

void PassInput::writeBlock(const char* data, std::size_t size) {
  // Laid out as the pass needs it: cut into blocks where it lies; the bytes
  // around each are the data's own, or those the writer promises.
  for (std::size_t at = 0; at < size;) {
    const std::size_t n = std::min(size - at, blockSize_);
    pass_.consume(InputBlock{data + at, data + at + n, taken_});
    taken_ += n;
    at += n;
  }
  keepLookBehind(data, size);
}

void PassInput::keepLookBehind(const char* data, std::size_t size) {
  if (size >= kLookBehind) {
    std::memcpy(tail_, data + size - kLookBehind, kLookBehind);
  } else {
    std::memmove(tail_, tail_ + size, kLookBehind - size);
    std::memcpy(tail_ + kLookBehind - size, data, size);
  }
}

void PassInput::close() {
  if (closed_) return;
  closed_ = true;
  // The padding of tail_ is never written: it stays 0.
  char* begin = tail_ + kLookBehind;
  pass_.finish(InputBlock{begin, begin, taken_});
}

const char PassOutput::kBlanks[kSlack] = {
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

PassOutput::PassOutput(ByteSink& sink)
    : sink_(sink),
      buffer_(new char[PassInput::kLookBehind + kBufferSize + kSlack]),
      data_(buffer_.get() + PassInput::kLookBehind) {
  std::memset(buffer_.get(), 0, PassInput::kLookBehind);
}

void PassOutput::flush() {
  if (used_ == 0) return;
  static_assert(kSlack >= kBlockPadding, "the slack pads a block handed over in place");
  // The padding must have a value; what lies behind the bytes is free.
  std::memset(data_ + used_, 0, kBlockPadding);
  sink_.writeBlock(data_, used_);
  // The last four bytes become the look-behind of the next block; fewer
  // than four leave older ones in it.
  std::memmove(buffer_.get(), data_ + used_ - PassInput::kLookBehind, PassInput::kLookBehind);
  flushed_ += used_;
  used_ = 0;
}

void PassOutput::flushBefore(std::uint64_t from) {
  const std::size_t n = static_cast<std::size_t>(from - flushed_);
  if (n == 0) return;
  // The bytes kept follow the block as its padding, of no meaning to it;
  // the padding must have a value where they end early.
  if (used_ < n + kBlockPadding) std::memset(data_ + used_, 0, n + kBlockPadding - used_);
  sink_.writeBlock(data_, n);
  // The four bytes before `from` become the look-behind of what is kept;
  // fewer than four flushed leave older ones in it.
  std::memmove(buffer_.get(), data_ + n - PassInput::kLookBehind, PassInput::kLookBehind);
  std::memmove(data_, data_ + n, used_ - n);
  flushed_ += n;
  used_ -= n;
}

void PassOutput::writeLarge(const char* data, std::size_t size) {
  flush();
  if (size >= kBufferSize) {
    // Too large to gather: it goes as it is, and its end is the look-behind
    // of the next block.
    sink_.write(data, size);
    std::memcpy(buffer_.get(), data + size - PassInput::kLookBehind, PassInput::kLookBehind);
    flushed_ += size;
  } else {
    std::memcpy(data_, data, size);
    used_ = size;
  }
}

void PassOutput::writeManyBlanks(std::uint64_t count) {
  while (count > 0) {
    if (used_ == kBufferSize) flush();
    std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(count, kBufferSize - used_));
    std::memset(data_ + used_, ' ', n);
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
