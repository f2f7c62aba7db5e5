/*
 * Serves reads by copying from strings at a given offset, and hands out scratch files that each
 * own a separate growing string.
 */
#include "tests/memory_streams.h"

#include <algorithm>
#include <cstring>

namespace komprix {

std::size_t MemorySource::readAt(std::uint64_t offset, char* buffer, std::size_t size) {
  // Must precede the subtraction below, which would wrap for an offset past the end.
  if (offset >= data_.size()) return 0;
  // With 10 bytes, offset 8, size 4 and maxRead_ 3, this gives 2.
  std::size_t n = std::min({size, maxRead_, static_cast<std::size_t>(data_.size() - offset)});
  std::memcpy(buffer, data_.data() + offset, n);
  return n;
}

namespace {

class MemoryScratch : public ScratchFile {
 public:
  void write(const char* data, std::size_t size) override { data_.append(data, size); }
  std::uint64_t size() const override { return data_.size(); }
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    if (offset >= data_.size()) return 0;
    std::size_t n = std::min(size, static_cast<std::size_t>(data_.size() - offset));
    std::memcpy(buffer, data_.data() + offset, n);
    return n;
  }
  void clear() override { data_.clear(); }

 private:
  std::string data_;
};

}  // namespace

std::unique_ptr<ScratchFile> MemoryScratchSpace::createScratch() {
  return std::make_unique<MemoryScratch>();
}

ScratchSpace& memoryScratch() {
  // One instance serves every caller; it holds no data itself.
  static MemoryScratchSpace space;
  return space;
}

}  // namespace komprix
