#include "passes/anchor_pass.h"

#include <algorithm>

#include "passes/byte_scan.h"
#include "passes/pass_frame.h"

namespace komprix {

// A "<" at position x is looked at once the block holding x + 3, the mark's
// last byte, has been read; the byte in front of it lies in the block or its
// look-behind. The last three bytes of a block are held back, since a blank
// may have to go in front of them.
AnchorResult AnchorPass::run(ByteSource& source, ByteSink& sink) {
  AnchorResult result;
  PassFrame frame(source, sink);
  PassInput& input = frame.input();
  PassOutput& output = frame.output();
  std::uint64_t written = 0;  // input bytes before this have been written

  while (input.nextBlock()) {
    const std::uint64_t offset = input.blockOffset();
    const char* end = input.blockEnd();
    const std::uint64_t blockEnd = input.positionOf(end);
    if (blockEnd >= 3) {
      std::uint64_t from = std::max(offset >= 3 ? offset - 3 : 0, written);
      const char* p = input.at(from);
      const char* last = end - 3;  // a "<" here ends its mark past the block
      while (p < last) {
        // "<a" is rare enough in pages to be looked for as a pair.
        p = findPair(p, last, '<', 'a');
        if (p == last) break;
        if (p[2] == ' ' && p[3] == 'h' && p[-1] != '>') {
          std::uint64_t x = input.positionOf(p);
          input.copyRange(written, x, output);
          output.writeByte(' ');
          written = x;
          ++result.blanksAdded;
        }
        ++p;
      }
      if (blockEnd - 3 > written) {
        input.copyRange(written, blockEnd - 3, output);
        written = blockEnd - 3;
      }
    }
  }
  input.copyRange(written, input.inputLength(), output);
  result.measuredLength = static_cast<std::int64_t>(frame.closePass());
  return result;
}

void AnchorPass::report(Report& report, const AnchorResult& r) {
  report.reportLine("Nochmal" + countText(-r.blanksAdded) + " Blank(s) gespart.");
}

}  // namespace komprix
