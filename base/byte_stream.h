// Byte sources and sinks: what every pass reads from and writes to.
//
// The passes never see a file: each is a sink that takes the bytes of its
// input and writes its output to another sink, and a ByteSource is pumped
// into the first, so that the same code runs over working files, over text
// held in memory (tests, benchmarks, fuzzing), over synthetic inputs, and as
// one pipeline from the input to the results.
#ifndef KOMPRIX_BASE_BYTE_STREAM_H_
#define KOMPRIX_BASE_BYTE_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace komprix {

/// Random-access input of a pass.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  /// The input's length in bytes; a pass takes it once, before its first step.
  virtual std::uint64_t length() const = 0;
  /// Reads up to `size` bytes from the 0-based `offset` into `buffer` and
  /// returns how many it read; fewer than asked is allowed, 0 only at the end.
  /// A source that cannot deliver its bytes throws IoError.
  virtual std::size_t readAt(std::uint64_t offset, char* buffer,
                             std::size_t size) = 0;
  /// What the notices call the source: its file's name.
  virtual std::string name() const { return "der Eingabe"; }
};

/// The readable bytes before a block handed over with writeBlock(), which
/// hold the bytes written before it: a pass's marks are at most this long.
inline constexpr std::size_t kBlockLookBehind = 4;
/// The readable bytes behind a block handed over with writeBlock().
inline constexpr std::size_t kBlockPadding = 64;

/// The buffer of a block lent to sinks with writeLent(): a sink that writes
/// the bytes later keeps the buffer instead of copying them, and the buffer
/// stays as it is until each keep() is matched by a release(), which may come
/// from another thread.
class BlockBuffer {
 public:
  virtual void keep() = 0;
  virtual void release() = 0;

 protected:
  ~BlockBuffer() = default;
};

/// Output of a pass.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(const char* data, std::size_t size) = 0;
  /// write() for bytes laid out for a pass to read where they are: the
  /// kBlockLookBehind bytes before `data` are readable and hold the bytes
  /// written before them (0 before the first), and kBlockPadding readable
  /// bytes follow, of no meaning. A pass's input then takes them without a copy.
  virtual void writeBlock(const char* data, std::size_t size) { write(data, size); }
  /// writeBlock() for bytes in `buffer`, which a sink may keep until it has
  /// written them instead of copying them.
  virtual void writeLent(const char* data, std::size_t size, BlockBuffer& buffer) {
    (void)buffer;
    writeBlock(data, size);
  }
  /// Completes the output; a sink that could not store its bytes says so
  /// here at the latest.
  virtual void close() {}
};

/// Hands every write to several sinks in turn, and closes them in turn.
class TeeSink : public ByteSink {
 public:
  TeeSink() = default;
  TeeSink(std::initializer_list<ByteSink*> sinks) {
    for (ByteSink* s : sinks) add(s);
  }
  /// Adds `sink` unless it is null.
  void add(ByteSink* sink) {
    if (sink != nullptr) sinks_.push_back(sink);
  }
  void write(const char* data, std::size_t size) override {
    for (ByteSink* s : sinks_) s->write(data, size);
  }
  void writeBlock(const char* data, std::size_t size) override {
    for (ByteSink* s : sinks_) s->writeBlock(data, size);
  }
  void writeLent(const char* data, std::size_t size, BlockBuffer& buffer) override {
    for (ByteSink* s : sinks_) s->writeLent(data, size, buffer);
  }
  void close() override {
    for (ByteSink* s : sinks_) s->close();
  }

 private:
  std::vector<ByteSink*> sinks_;
};

/// Buffers for blocks handed over with writeLent(), each laid out as
/// writeBlock() asks: kBlockLookBehind bytes, room for the block, `slack`
/// bytes behind it. A buffer that a sink keeps is used again only once it is
/// released, so that a writer behind the passes writes the bytes where they
/// are; the next block goes to another, made when none is free, at most
/// `most` in all; when every one is kept, the next block waits for one. A
/// sink that keeps buffers releases them without waiting for the ring's
/// owner, as long as no more than `most` - 1 of a ring's are kept.
class BlockRing {
 public:
  static constexpr std::size_t kMostBuffers = 16;

  BlockRing(std::size_t capacity, std::size_t slack, std::size_t most = kMostBuffers);
  /// Buffers still kept are freed by their last release, so that a ring that
  /// goes early (a run that fails) never waits for the sinks.
  ~BlockRing();
  BlockRing(const BlockRing&) = delete;
  BlockRing& operator=(const BlockRing&) = delete;

  /// The room of the current buffer, its look-behind before it.
  char* data() const { return data_; }
  /// The current buffer, lent with the block in it.
  BlockBuffer& buffer();
  /// Once the first `used` bytes of data() went to the sinks: the room for
  /// the next block, whose look-behind holds the bytes before it (0 before
  /// the first; fewer than four bytes leave older ones in it).
  char* next(std::size_t used);
  /// The buffers made so far.
  std::size_t buffers() const;

 private:
  class Slot;
  struct Shared;
  Shared* shared_;  // freed by the ring or by the last release after it
  char* data_;
};

/// The size of the pieces in which pump() moves a source.
inline constexpr std::size_t kPumpChunk = 128 * 1024;

/// Writes the whole of `source`, in order, to `sink`, then closes the sink.
void pump(ByteSource& source, ByteSink& sink);

/// readAt() for a reader that needs the bytes: one that delivers none before
/// the end has lost them (a file cut while it was read), an IoError.
std::size_t readSome(ByteSource& source, std::uint64_t offset, char* buffer, std::size_t size);

/// Bytes a pass sets aside while it cannot tell yet where they go (a long
/// segment of the outline, a comment that may never close): appended with
/// write(), read back by position, emptied for the next use.
class ScratchFile : public ByteSink {
 public:
  /// Bytes appended since the last clear().
  virtual std::uint64_t size() const = 0;
  /// Reads up to `size` bytes from the 0-based `offset`; fewer only at the
  /// end.
  virtual std::size_t readAt(std::uint64_t offset, char* buffer,
                             std::size_t size) = 0;
  virtual void clear() = 0;
};

/// readAt() of a scratch file that must hold the bytes asked for: one that
/// delivers none before its end has lost them, an IoError.
std::size_t readSome(ScratchFile& file, std::uint64_t offset, char* buffer, std::size_t size);

/// Where a pass gets its scratch files: memory in tests, unnamed temporary
/// files in a run, so that a page of any size keeps memory small.
class ScratchSpace {
 public:
  virtual ~ScratchSpace() = default;
  virtual std::unique_ptr<ScratchFile> createScratch() = 0;
};

}  // namespace komprix

#endif  // KOMPRIX_BASE_BYTE_STREAM_H_
