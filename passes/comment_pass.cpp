#include "passes/comment_pass.h"

#include <algorithm>

#include "passes/byte_scan.h"
#include "passes/pass_frame.h"

namespace komprix {

// The marks are found by scanning for one byte of them and checking the
// bytes around it in the block and its four-byte look-behind. Outside a
// comment that byte is the "!" of "<!--", which is rare in pages; the two
// bytes that complete the mark lie behind it, so a "!" is looked at once its
// mark's last byte has been read. Inside a comment both marks end in a byte
// ("-" of "<!--", ">" of "-->") that is looked at where it stands.
//
// Bytes outside comments are copied in spans. Up to three bytes at the end of
// a block are held back, since they may begin a "<!--" that the next block
// completes.
CommentResult CommentPass::run(ByteSource& source, ByteSink& sink) {
  CommentResult result;
  PassFrame frame(source, sink);
  PassInput& input = frame.input();
  PassOutput& output = frame.output();

  std::int64_t depth = 0;
  std::uint64_t written = 0;     // input bytes before this are written or dropped
  std::uint64_t resume = 0;      // the next input position to look at
  std::uint64_t outerStart = 0;  // "<" of the "<!--" that opened at depth 0

  while (input.nextBlock()) {
    const std::uint64_t offset = input.blockOffset();
    const char* end = input.blockEnd();
    const std::uint64_t blockEnd = input.positionOf(end);

    while (true) {
      if (depth == 0) {
        // A "!" at position x completes its mark at x + 2.
        std::uint64_t from = std::max(resume, offset >= 2 ? offset - 2 : 0);
        if (blockEnd < 2 || from >= blockEnd - 2) {
          resume = std::max(from, resume);
          break;
        }
        const char* bang = findByte(input.at(from), end - 2, '!');
        if (bang == end - 2) {
          resume = blockEnd - 2;
          break;
        }
        std::uint64_t x = input.positionOf(bang);
        resume = x + 1;
        if (x >= 1 && bang[-1] == '<' && bang[1] == '-' && bang[2] == '-') {
          outerStart = x - 1;
          input.copyRange(written, outerStart, output);
          written = outerStart;
          depth = 1;
          resume = x + 3;
        }
      } else {
        std::uint64_t from = std::max(resume, offset);
        if (from >= blockEnd) break;
        const char* mark = findEither(input.at(from), end, '-', '>');
        if (mark == end) {
          resume = blockEnd;
          break;
        }
        std::uint64_t x = input.positionOf(mark);
        resume = x + 1;
        if (*mark == '>') {
          if (mark[-1] == '-' && mark[-2] == '-') {
            if (--depth == 0) {
              ++result.commentCount;
              result.commentBytes += static_cast<std::int64_t>(x + 1 - outerStart);
              written = x + 1;
            }
          }
        } else if (x >= 3 && mark[-1] == '-' && mark[-2] == '!' && mark[-3] == '<') {
          ++depth;
        }
      }
    }
    if (depth == 0 && blockEnd >= 3 && blockEnd - 3 > written) {
      input.copyRange(written, blockEnd - 3, output);
      written = blockEnd - 3;
    }
  }
  // The rest of the input; when a comment is still open this includes it,
  // read again from the "<" that opened it.
  input.copyRange(written, input.inputLength(), output);

  result.measuredLength = static_cast<std::int64_t>(frame.closePass());
  return result;
}

void CommentPass::report(Report& report, const CommentResult& r) {
  report.reportPiece("Es gab" + countText(r.commentCount) + " Kommentar(e) mit");
  report.reportLine(countText(r.commentBytes) + " Bytes.");
  report.reportLine("Damit betrug die Zwischenlaenge" + countText(r.measuredLength) +
                    " Bytes.");
}

}  // namespace komprix
