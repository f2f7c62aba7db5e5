// What all passes share: reading an input by position in large blocks,
// writing an output byte for byte through a buffer, the four-byte window, and
// the measured length of the output a window pass wrote.
#ifndef KOMPRIX_PASSES_PASS_FRAME_H_
#define KOMPRIX_PASSES_PASS_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "passes/byte_stream.h"

namespace komprix {

class PassOutput;

/// The input side of a pass. The input's length is taken once, when the
/// input is set up; it is then read from its first byte to its last in blocks.
/// In memory every block is preceded by the four bytes before it, so that a
/// pass can look back across a block's start; before the input's first byte
/// these read as 0, a byte no mark of any pass contains. Behind every block
/// lie kPadding more bytes of no meaning that may be read, so that a scan can
/// load whole vectors across the block's end.
class PassInput {
 public:
  static constexpr std::size_t kLookBehind = 4;
  static constexpr std::size_t kBlockSize = 128 * 1024;
  static constexpr std::size_t kPadding = 64;

  explicit PassInput(ByteSource& source, std::size_t blockSize = kBlockSize);

  std::uint64_t inputLength() const { return length_; }

  /// Reads the next block; false when the whole input has been read.
  bool nextBlock();
  const char* blockBegin() const { return begin_; }
  const char* blockEnd() const { return end_; }
  /// 0-based position of blockBegin() in the input.
  std::uint64_t blockOffset() const { return offset_; }
  /// 0-based position of `p`, a pointer into the current block.
  std::uint64_t positionOf(const char* p) const {
    return offset_ + static_cast<std::uint64_t>(p - begin_);
  }
  /// The byte at the 0-based `position`, which must lie in the current block
  /// or in the four bytes before it.
  const char* at(std::uint64_t position) const {
    return begin_ + static_cast<std::ptrdiff_t>(position - offset_);
  }

  /// The byte at the 1-based `position` (1 to inputLength()), read by
  /// position from the source (buffered).
  char readByte(std::uint64_t position);
  /// Writes the input's bytes at the 0-based positions [from, to) to `out`,
  /// read again by position where they are no longer in memory.
  void copyRange(std::uint64_t from, std::uint64_t to, PassOutput& out);

 private:
  ByteSource& source_;
  std::uint64_t length_;
  std::size_t blockSize_;
  std::unique_ptr<char[]> buffer_;
  const char* begin_;
  const char* end_;
  std::uint64_t offset_ = 0;
  std::uint64_t next_ = 0;
  // A small window of the input kept for readByte, apart from the blocks.
  std::unique_ptr<char[]> cache_;
  std::uint64_t cacheOffset_ = 0;
  std::size_t cacheSize_ = 0;
};

/// The output side of a pass: bytes exactly as the pass hands them over,
/// gathered into large writes; nothing is added but the CR LF of writeLine.
class PassOutput {
 public:
  static constexpr std::size_t kBufferSize = 128 * 1024;

  explicit PassOutput(ByteSink& sink);

  void write(const char* data, std::size_t size) {
    if (size <= kBufferSize - used_) {
      std::memcpy(buffer_.get() + used_, data, size);
      used_ += size;
    } else {
      writeLarge(data, size);
    }
  }
  /// write() for bytes that are followed by at least kShortCopy - 1 more
  /// readable bytes (a block of PassInput, the buffer of a PassOutput): a
  /// short span is then one fixed-size copy instead of a call.
  void writePadded(const char* data, std::size_t size) {
    if (size <= kShortCopy && size <= kBufferSize - used_) {
      std::memcpy(buffer_.get() + used_, data, kShortCopy);
      used_ += size;
    } else {
      write(data, size);
    }
  }
  static constexpr std::size_t kShortCopy = 32;
  void writeText(std::string_view bytes) {
    // An empty window slot has no data pointer, which memcpy must not see.
    if (!bytes.empty()) write(bytes.data(), bytes.size());
  }
  void writeByte(char b) {
    if (used_ == kBufferSize) flush();
    buffer_[used_++] = b;
  }
  /// Writes the bytes, then CR LF.
  void writeLine(std::string_view bytes) {
    writeText(bytes);
    write("\r\n", 2);
  }
  /// Writes `count` blanks.
  void writeBlanks(std::uint64_t count) {
    // Indentation is short and frequent: one fixed-size store, of which the
    // slack behind the buffer takes what is not wanted.
    if (count <= kSlack && count <= kBufferSize - used_) {
      std::memcpy(buffer_.get() + used_, kBlanks, kSlack);
      used_ += static_cast<std::size_t>(count);
    } else {
      writeManyBlanks(count);
    }
  }

  /// Room to compose up to `size` bytes in place, followed by kSlack more
  /// bytes that may be overwritten; null when the buffer lacks the room.
  /// commit() then tells where the bytes end.
  char* reserve(std::size_t size) {
    return size <= kBufferSize - used_ ? buffer_.get() + used_ : nullptr;
  }
  void commit(const char* end) { used_ = static_cast<std::size_t>(end - buffer_.get()); }
  static constexpr std::size_t kSlack = 64;
  /// kSlack blanks, for fixed-size copies of indentation.
  static const char kBlanks[kSlack];

  /// Bytes written so far.
  std::uint64_t written() const { return flushed_ + used_; }
  /// Bytes that can be written before the buffer goes to the sink.
  std::size_t room() const { return kBufferSize - used_; }
  /// The bytes written from the 0-based output position `from` on, which
  /// must not have gone to the sink yet (holds(from)). They are followed by
  /// at least kShortCopy readable bytes.
  const char* bufferedFrom(std::uint64_t from) const {
    return buffer_.get() + static_cast<std::size_t>(from - flushed_);
  }
  /// True when the bytes from `from` on are all still in the buffer.
  bool holds(std::uint64_t from) const { return from >= flushed_; }
  /// Hands everything to the sink and closes it; returns the output's length.
  std::uint64_t close();

 private:
  void flush();
  void writeLarge(const char* data, std::size_t size);
  void writeManyBlanks(std::uint64_t count);

  ByteSink& sink_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  std::uint64_t flushed_ = 0;
};

/// The four-byte sliding window through which the window passes look at the
/// text: `current` is the byte just read, `prev1` to `prev3` the bytes read
/// one to three steps earlier. A slot is empty until a byte reaches it.
class ByteWindow {
 public:
  void clearWindow() { filled_ = 0; }
  void shiftIn(char b) {
    bytes_[0] = bytes_[1];
    bytes_[1] = bytes_[2];
    bytes_[2] = bytes_[3];
    bytes_[3] = b;
    if (filled_ < 4) ++filled_;
  }

  std::string_view current() const { return slot(0); }
  std::string_view prev1() const { return slot(1); }
  std::string_view prev2() const { return slot(2); }
  std::string_view prev3() const { return slot(3); }

  /// prev2, prev1, current: after the shift, the bytes at p-2 to p.
  std::string_view lastThree() const { return tail(3); }
  /// prev3 to current: after the shift, the bytes at p-3 to p.
  std::string_view lastFour() const { return tail(4); }
  /// The same four slots taken before the shift: the bytes at p-4 to p-1.
  std::string_view fourBefore() const { return tail(4); }
  /// prev3 taken before the shift: the byte that drops out at this step.
  std::string_view leaving() const { return slot(3); }

 private:
  std::string_view slot(std::size_t age) const {
    return age < filled_ ? std::string_view(bytes_ + 3 - age, 1)
                         : std::string_view();
  }
  std::string_view tail(std::size_t n) const {
    std::size_t k = n < filled_ ? n : filled_;
    return std::string_view(bytes_ + 4 - k, k);
  }

  char bytes_[4] = {0, 0, 0, 0};
  std::size_t filled_ = 0;
};

/// One pass's input, output and window.
class PassFrame {
 public:
  PassFrame(ByteSource& source, ByteSink& sink) : input_(source), output_(sink) {}

  PassInput& input() { return input_; }
  PassOutput& output() { return output_; }
  ByteWindow& window() { return window_; }

  std::uint64_t inputLength() const { return input_.inputLength(); }
  char readByte(std::uint64_t position) { return input_.readByte(position); }
  void writeText(std::string_view bytes) { output_.writeText(bytes); }
  void writeLine(std::string_view bytes) { output_.writeLine(bytes); }
  /// Writes prev2, prev1 and current, in this order.
  void flushWindow();
  /// Completes the output and returns its length: the measured length that
  /// the reports print.
  std::uint64_t closePass() { return output_.close(); }

 private:
  PassInput input_;
  PassOutput output_;
  ByteWindow window_;
};

}  // namespace komprix

#endif  // KOMPRIX_PASSES_PASS_FRAME_H_
