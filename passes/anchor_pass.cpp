#include "passes/anchor_pass.h"

#include <algorithm>

#include "passes/byte_scan.h"

namespace komprix {

AnchorPass::AnchorPass(ByteSink& output)
    : output_(std::make_unique<PassOutput>(output)), input_(*this) {}

AnchorPass::AnchorPass() : input_(*this) {}

// A "<" at position x is looked at once the block holding x + 3, the mark's
// last byte, has been read; the byte in front of it lies in the block or its
// look-behind. The last three bytes of a block are held back, since a blank
// may have to go in front of them; they are still in the next block's
// look-behind.
void AnchorPass::consume(const InputBlock& block) {
  const std::uint64_t offset = block.offset;
  const char* end = block.end;
  const std::uint64_t blockEnd = block.endPosition();
  if (blockEnd < 3) return;
  const std::uint64_t from = std::max(offset >= 3 ? offset - 3 : 0, written_);
  const char* p = block.at(from);
  const char* last = end - 3;  // a "<" here ends its mark past the block
  while (p < last) {
    // "<a" is rare enough in pages to be looked for as a pair.
    p = findPair(p, last, '<', 'a');
    if (p == last) break;
    if (p[2] == ' ' && p[3] == 'h' && p[-1] != '>') {
      const std::uint64_t x = block.positionOf(p);
      if (output_) {
        output_->write(block.at(written_), static_cast<std::size_t>(x - written_));
        output_->writeByte(' ');
      }
      written_ = x;
      ++result_.blanksAdded;
    }
    ++p;
  }
  if (blockEnd - 3 > written_) {
    if (output_) {
      output_->write(block.at(written_), static_cast<std::size_t>(blockEnd - 3 - written_));
    }
    written_ = blockEnd - 3;
  }
}

void AnchorPass::finish(const InputBlock& tail) {
  if (!output_) {
    // Every input byte and every blank put in.
    result_.measuredLength = static_cast<std::int64_t>(tail.offset) + result_.blanksAdded;
    return;
  }
  output_->write(tail.at(written_), static_cast<std::size_t>(tail.offset - written_));
  result_.measuredLength = static_cast<std::int64_t>(output_->close());
}

}  // namespace komprix
