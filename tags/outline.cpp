/*
 * Writes the lines that are not composed in place: those too large for the buffer's room and those
 * of a segment held in a SegmentStore. Blanks left by the previous flush go out first, and a flush
 * leaves its own in pending_ for the line after it.
 */
#include "tags/outline.h"

#include "tags/segment_store.h"

namespace komprix {

static_assert(PassOutput::kShortCopy - 1 <= PassOutput::kSlack && 64 - 1 <= PassOutput::kSlack,
              "the fixed-size stores of a line in place stay within the slack");

// With pieces of 65536 bytes, 150000 bytes go out as 65536, 65536 and 18928.
void writeInPieces(PassOutput& out, const char* s, std::uint64_t n) {
  while (n > kOutlinePiece) {
    out.write(s, kOutlinePiece);
    s += kOutlinePiece;
    n -= kOutlinePiece;
  }
  out.write(s, static_cast<std::size_t>(n));
}

void Outline::writeLine(const char* s, std::uint64_t n, bool padded) {
  if (n == 0) {
    // An empty segment may have no bytes to point at.
  } else if (padded) {
    out_.writePadded(s, static_cast<std::size_t>(n));
  } else {
    writeInPieces(out_, s, n);
  }
  out_.write("\r\n", 2);
}

// Reads pending_ but leaves it unchanged; the calling flush() sets it afterwards.
void Outline::writeLines(const FlushLines& lines, const SegmentFacts& f, const char* s,
                         bool padded) {
  out_.writeBlanks(pending_ + lines.lead);
  if (lines.head) writeLine(s, f.head, padded);
  if (lines.rest) {
    out_.writeBlanks(lines.indent);
    writeLine(s + f.head, f.size - f.head, padded);
  }
}

// A non-closing segment of 12 bytes with head 5 at level 3 gives bytes 0 to 4 behind pending_ + 2
// blanks, bytes 5 to 11 behind 6, and 4 blanks pending. The store is not emptied here.
bool Outline::flush(const SegmentFacts& f, std::int64_t level, SegmentStore& store) {
  FlushLines lines;
  if (!flushLines(f, level, &lines)) return false;
  out_.writeBlanks(pending_ + lines.lead);
  if (lines.head) {
    store.copyTo(0, f.head, out_);
    out_.write("\r\n", 2);
  }
  if (lines.rest) {
    out_.writeBlanks(lines.indent);
    store.copyTo(f.head, f.size, out_);
    out_.write("\r\n", 2);
  }
  pending_ = lines.trail;
  return true;
}

void Outline::last(const char* s, std::uint64_t size, bool padded) {
  out_.writeBlanks(pending_);
  pending_ = 0;
  writeLine(s, size, padded);
}

void Outline::last(SegmentStore& store) {
  out_.writeBlanks(pending_);
  pending_ = 0;
  store.copyTo(0, store.size(), out_);
  out_.write("\r\n", 2);
}

}  // namespace komprix
