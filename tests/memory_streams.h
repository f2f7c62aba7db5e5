// Byte streams and scratch files held in memory, for tests, benchmarks and
// fuzz targets: a run reads and writes files, these read and write strings.
#ifndef KOMPRIX_TESTS_MEMORY_STREAMS_H_
#define KOMPRIX_TESTS_MEMORY_STREAMS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/byte_stream.h"

namespace komprix {

/// Text held in memory as a source. `maxRead` caps each read, so that tests
/// can cut the input at any size and check the output does not depend on it.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view data,
                        std::size_t maxRead = static_cast<std::size_t>(-1))
      : data_(data), maxRead_(maxRead == 0 ? 1 : maxRead) {}
  std::uint64_t length() const override { return data_.size(); }
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override;

 private:
  std::string_view data_;
  std::size_t maxRead_;
};

/// Collects the output in memory.
class MemorySink : public ByteSink {
 public:
  void write(const char* data, std::size_t size) override { data_.append(data, size); }
  const std::string& data() const { return data_; }

 private:
  std::string data_;
};

/// Counts the bytes written and keeps none: for outputs too large to hold,
/// or that only their length is wanted of.
class CountingSink : public ByteSink {
 public:
  void write(const char*, std::size_t size) override { count_ += size; }
  std::uint64_t count() const { return count_; }

 private:
  std::uint64_t count_ = 0;
};

/// Scratch files held in memory.
class MemoryScratchSpace : public ScratchSpace {
 public:
  std::unique_ptr<ScratchFile> createScratch() override;
};

/// A MemoryScratchSpace for passes run in memory.
ScratchSpace& memoryScratch();

}  // namespace komprix

#endif  // KOMPRIX_TESTS_MEMORY_STREAMS_H_
