// Scratch files that stay in memory while they are small: what a pass sets
// aside (a comment that spans blocks, a long segment of the outline) is
// mostly short, and needs a file only when it grows.
#ifndef KOMPRIX_BASE_SPILLING_SCRATCH_H_
#define KOMPRIX_BASE_SPILLING_SCRATCH_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_stream.h"

namespace komprix {

/// Hands out scratch files that hold their first `inMemory` bytes in memory
/// and move to a scratch file of `files` when they grow beyond. The memory
/// of a scratch file that is dropped is kept for the next, so that one page
/// after another costs no allocation: a space serves one thread, and holds
/// at most `inMemory` bytes for each scratch file alive at once.
class SpillingScratchSpace : public ScratchSpace {
 public:
  SpillingScratchSpace(ScratchSpace& files, std::size_t inMemory);
  ~SpillingScratchSpace() override;
  std::unique_ptr<ScratchFile> createScratch() override;

 private:
  class File;
  ScratchSpace& files_;
  std::size_t inMemory_;
  std::vector<std::string> idle_;  // memory of scratch files dropped
};

}  // namespace komprix

#endif  // KOMPRIX_BASE_SPILLING_SCRATCH_H_
