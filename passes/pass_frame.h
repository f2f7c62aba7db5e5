// What all passes share: an input taken in large blocks that can be looked
// back into, an output written byte for byte through a buffer, and the
// measured length of the output a pass wrote.
#ifndef KOMPRIX_PASSES_PASS_FRAME_H_
#define KOMPRIX_PASSES_PASS_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/byte_stream.h"

namespace komprix {

/// One block of a pass's input: the bytes [begin, end), which are the
/// input's from the 0-based `offset` on. The four bytes before `begin` are
/// readable and hold the input's bytes before the block (0 before its first
/// byte, a byte no mark of any pass contains), so that a pass can look back
/// across a block's start; behind `end` lie PassInput::kPadding more bytes of
/// no meaning that may be read, so that a scan can load whole vectors across
/// the block's end.
struct InputBlock {
  const char* begin;
  const char* end;
  std::uint64_t offset;

  /// 0-based input position of `p`, a pointer into the block.
  std::uint64_t positionOf(const char* p) const {
    return offset + static_cast<std::uint64_t>(p - begin);
  }
  /// The byte at the 0-based `position`, which must lie in the block or in
  /// the four bytes before it.
  const char* at(std::uint64_t position) const {
    return begin + static_cast<std::ptrdiff_t>(position - offset);
  }
  /// Position just past the block.
  std::uint64_t endPosition() const { return positionOf(end); }
};

/// What a pass does with its input: each block in turn, then the end.
class BlockConsumer {
 public:
  virtual ~BlockConsumer() = default;
  virtual void consume(const InputBlock& block) = 0;
  /// The input is complete; `tail` is an empty block at its end, whose
  /// look-behind holds the input's last bytes.
  virtual void finish(const InputBlock& tail) = 0;
};

/// The input side of a pass: a sink that hands what is written to it to the
/// pass as blocks, each copied behind the four bytes before it and padded.
/// Every write becomes one block, or several of kBlockSize at most, so that
/// whoever writes decides where blocks are cut (tests cut them anywhere).
/// Closing it ends the pass.
class PassInput : public ByteSink {
 public:
  static constexpr std::size_t kLookBehind = kBlockLookBehind;
  static constexpr std::size_t kBlockSize = 128 * 1024;
  static constexpr std::size_t kPadding = kBlockPadding;

  explicit PassInput(BlockConsumer& pass, std::size_t blockSize = kBlockSize);

  void write(const char* data, std::size_t size) override;
  /// Hands the bytes to the pass where they are, without a copy.
  void writeBlock(const char* data, std::size_t size) override;
  void close() override;
  /// Bytes written so far: once closed, the input's length.
  std::uint64_t taken() const { return taken_; }

 private:
  // Keeps the last four bytes taken as the look-behind of what comes next.
  void keepLookBehind(const char* data, std::size_t size);

  // Where a block is copied to, behind its look-behind: made by the first
  // write() that copies, for blocks handed over in place need none.
  char* copyBuffer();

  BlockConsumer& pass_;
  std::size_t blockSize_;
  // The look-behind of the next block, and the padding of the empty block
  // at the end.
  char tail_[kLookBehind + kPadding] = {};
  std::unique_ptr<char[]> buffer_;
  std::uint64_t taken_ = 0;
  bool closed_ = false;
};

/// The output side of a pass: bytes exactly as the pass hands them over,
/// gathered into large writes; nothing is added but the CR LF of writeLine.
class PassOutput {
 public:
  static constexpr std::size_t kBufferSize = 128 * 1024;

  explicit PassOutput(ByteSink& sink);

  void write(const char* data, std::size_t size) {
    if (size <= kBufferSize - used_) {
      std::memcpy(data_ + used_, data, size);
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
      std::memcpy(data_ + used_, data, kShortCopy);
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
    data_[used_++] = b;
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
      std::memcpy(data_ + used_, kBlanks, kSlack);
      used_ += static_cast<std::size_t>(count);
    } else {
      writeManyBlanks(count);
    }
  }

  /// Room to compose up to `size` bytes in place, followed by kSlack more
  /// bytes that may be overwritten; null when the buffer lacks the room.
  /// commit() then tells where the bytes end.
  char* reserve(std::size_t size) {
    return size <= kBufferSize - used_ ? data_ + used_ : nullptr;
  }
  void commit(const char* end) { used_ = static_cast<std::size_t>(end - data_); }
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
    return data_ + static_cast<std::size_t>(from - flushed_);
  }
  /// True when the bytes from `from` on are all still in the buffer.
  bool holds(std::uint64_t from) const { return from >= flushed_; }
  /// Drops the bytes written from the output position `from` on, which must
  /// all still be in the buffer (holds(from)).
  void takeBack(std::uint64_t from) { used_ = static_cast<std::size_t>(from - flushed_); }
  /// Hands the bytes before the output position `from` to the sink and moves
  /// those from it on to the buffer's start, where they can still be taken
  /// back (holds(from) must be true).
  void flushBefore(std::uint64_t from);
  /// Hands everything to the sink and closes it; returns the output's length,
  /// the measured length that the reports print.
  std::uint64_t close();

 private:
  void flush();
  void writeLarge(const char* data, std::size_t size);
  void writeManyBlanks(std::uint64_t count);

  ByteSink& sink_;
  // Four bytes of look-behind, the buffer, and the slack behind it: a
  // buffer that goes to the sink is laid out for a pass to read in place.
  // It is not lent: a pass writes its output in many small pieces, and
  // writing them into a buffer a writer has just read costs the pass more
  // than the writer's copy of the whole block.
  std::unique_ptr<char[]> buffer_;
  char* data_;
  std::size_t used_ = 0;
  std::uint64_t flushed_ = 0;
};

}  // namespace komprix

#endif  // KOMPRIX_PASSES_PASS_FRAME_H_
