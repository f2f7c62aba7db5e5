#include "base/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace komprix {

std::size_t MemorySource::readAt(std::uint64_t offset, char* buffer,
                                 std::size_t size) {
  if (offset >= data_.size()) return 0;
  std::size_t n = std::min({size, maxRead_,
                            static_cast<std::size_t>(data_.size() - offset)});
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

void pump(ByteSource& source, ByteSink& sink) {
  // Each piece is read behind the four bytes before it and followed by
  // padding, so that the first pass reads it where it is.
  constexpr std::size_t kLookBehind = 4;
  std::unique_ptr<char[]> buffer(new char[kLookBehind + kPumpChunk + kBlockPadding]);
  std::memset(buffer.get(), 0, kLookBehind);
  char* data = buffer.get() + kLookBehind;
  for (std::uint64_t at = 0, length = source.length(); at < length;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPumpChunk, length - at));
    std::size_t got = source.readAt(at, data, want);
    if (got == 0) break;
    std::memset(data + got, 0, kBlockPadding);
    sink.writeBlock(data, got);
    // A piece shorter than four bytes leaves older bytes in the look-behind.
    std::memmove(buffer.get(), data + got - kLookBehind, kLookBehind);
    at += got;
  }
  sink.close();
}

std::unique_ptr<ScratchFile> MemoryScratchSpace::createScratch() {
  return std::make_unique<MemoryScratch>();
}

ScratchSpace& memoryScratch() {
  static MemoryScratchSpace space;
  return space;
}

}  // namespace komprix
