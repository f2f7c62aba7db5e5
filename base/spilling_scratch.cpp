/*
 * Keeps the contents of a scratch file in a string until a write would pass the limit, then moves
 * them to a file from the underlying space and sends all further calls there. Each string comes
 * from the space's idle list and returns to it when its file is destroyed, so the space must
 * outlive the files it hands out.
 */
#include "base/spilling_scratch.h"

#include <algorithm>
#include <cstring>

namespace komprix {

class SpillingScratchSpace::File : public ScratchFile {
 public:
  File(SpillingScratchSpace& space, std::string memory)
      : space_(space), memory_(std::move(memory)) {}
  ~File() override {
    memory_.clear();
    space_.idle_.push_back(std::move(memory_));
  }

  void write(const char* data, std::size_t size) override {
    // Exactly inMemory_ bytes still fit: with a limit of 8, writes of 5 and 3 stay, and one more
    // byte moves all 9.
    if (!file_ && memory_.size() + size <= space_.inMemory_) {
      memory_.append(data, size);
      return;
    }
    if (!file_) {
      // Too large for memory: what it holds moves to a file, for good.
      file_ = space_.files_.createScratch();
      file_->write(memory_.data(), memory_.size());
      memory_.clear();
    }
    file_->write(data, size);
  }
  std::uint64_t size() const override { return file_ ? file_->size() : memory_.size(); }
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    if (file_) return file_->readAt(offset, buffer, size);
    if (offset >= memory_.size()) return 0;
    const std::size_t n = std::min(size, static_cast<std::size_t>(memory_.size() - offset));
    std::memcpy(buffer, memory_.data() + offset, n);
    return n;
  }
  void clear() override {
    // A file that has moved stays moved: file_ is emptied but kept, so later writes go there
    // however short they are.
    memory_.clear();
    if (file_) file_->clear();
  }

 private:
  SpillingScratchSpace& space_;
  std::string memory_;
  std::unique_ptr<ScratchFile> file_;
};

SpillingScratchSpace::SpillingScratchSpace(ScratchSpace& files, std::size_t inMemory)
    : files_(files), inMemory_(inMemory) {}

SpillingScratchSpace::~SpillingScratchSpace() = default;

std::unique_ptr<ScratchFile> SpillingScratchSpace::createScratch() {
  std::string memory;
  if (!idle_.empty()) {
    memory = std::move(idle_.back());
    idle_.pop_back();
  } else {
    memory.reserve(inMemory_);
  }
  return std::make_unique<File>(*this, std::move(memory));
}

}  // namespace komprix
