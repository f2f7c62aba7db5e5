#include "passes/squeeze_pass.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "passes/byte_scan.h"
#include "passes/pass_frame.h"

namespace komprix {

namespace {

constexpr std::size_t kBackScanChunk = 64 * 1024;

// The 0-based position just behind the input's last line end: where the
// unterminated rest begins (the input's length when it ends with a line end,
// 0 when it holds none). Found from the end, so that it usually costs one
// read; for an input without any line end it reads the whole input once.
std::uint64_t restStart(ByteSource& input, std::uint64_t length) {
  std::unique_ptr<char[]> chunk(new char[kBackScanChunk]);
  std::uint64_t end = length;
  while (end > 0) {
    std::uint64_t begin = end > kBackScanChunk ? end - kBackScanChunk : 0;
    std::size_t size = static_cast<std::size_t>(end - begin);
    std::size_t got = 0;
    while (got < size) {
      std::size_t n = input.readAt(begin + got, chunk.get() + got, size - got);
      if (n == 0) {
        throw IoError(input.name(), "Lesen",
                      "die Datei ist kuerzer geworden, waehrend sie gelesen wurde");
      }
      got += n;
    }
    // The later of the last CR and the last LF.
    const char* cr = static_cast<const char*>(::memrchr(chunk.get(), '\r', size));
    const char* lf = static_cast<const char*>(::memrchr(chunk.get(), '\n', size));
    const char* last = cr == nullptr || (lf != nullptr && lf > cr) ? lf : cr;
    if (last != nullptr) return begin + static_cast<std::uint64_t>(last - chunk.get()) + 1;
    end = begin;
  }
  return 0;
}

// The state of the line being read, kept across blocks.
class Squeezer {
 public:
  Squeezer(PassOutput& out, SqueezeStats& stats) : out_(out), stats_(stats) {}

  // A piece of a line: no CR or LF in it.
  void linePiece(const char* p, const char* end) {
    if (p == end) return;
    inLine_ = true;
    if (!contentSeen_) {
      const char* content = skipBlanks(p, end);
      if (content == end) {
        pendingBlanks_ += static_cast<std::uint64_t>(end - p);
        return;
      }
      stats_.removableBlanks += static_cast<std::int64_t>(
          pendingBlanks_ + static_cast<std::uint64_t>(content - p));
      pendingBlanks_ = 0;
      contentSeen_ = true;
      // Every squeezed line gets its separator blank; the first one written
      // goes without it, so the text never begins with a blank.
      if (somethingWritten_) out_.writeByte(' ');
      somethingWritten_ = true;
      p = content;
    }
    const char* last = trimBlanks(p, end);
    if (last == p) {
      pendingBlanks_ += static_cast<std::uint64_t>(end - p);
      return;
    }
    // Blanks inside the line are written as they stand.
    out_.writeBlanks(pendingBlanks_);
    out_.write(p, static_cast<std::size_t>(last - p));
    lineBytes_ += pendingBlanks_ + static_cast<std::uint64_t>(last - p);
    pendingBlanks_ = static_cast<std::uint64_t>(end - last);
  }

  // A line end: finishes the line if it held anything.
  void lineEnd() {
    if (!inLine_) return;
    ++stats_.lineCount;
    if (!contentSeen_) {
      stats_.blankBytes += static_cast<std::int64_t>(pendingBlanks_);
    } else {
      stats_.removableBlanks += static_cast<std::int64_t>(pendingBlanks_) - 1;
      ++stats_.squeezedLines;
      stats_.squeezedBytes += static_cast<std::int64_t>(lineBytes_) + 1;
    }
    inLine_ = contentSeen_ = false;
    pendingBlanks_ = lineBytes_ = 0;
  }

  // A piece of the unterminated rest, which is written unchanged.
  void restPiece(const char* p, const char* end) {
    if (p == end) return;
    if (!inRest_) {
      inRest_ = true;
      if (somethingWritten_ && *p != ' ') out_.writeByte(' ');
    }
    out_.write(p, static_cast<std::size_t>(end - p));
  }

  void finish() {
    if (inRest_) out_.write("\r\n", 2);
  }

 private:
  PassOutput& out_;
  SqueezeStats& stats_;
  bool somethingWritten_ = false;
  bool inLine_ = false;
  bool contentSeen_ = false;
  bool inRest_ = false;
  std::uint64_t pendingBlanks_ = 0;  // blanks read but not written yet
  std::uint64_t lineBytes_ = 0;      // bytes of the squeezed line written so far
};

}  // namespace

SqueezeStats SqueezePass::run(ByteSource& source, ByteSink& sink) {
  SqueezeStats stats;
  PassInput input(source);
  PassOutput output(sink);
  const std::uint64_t length = input.inputLength();
  const std::uint64_t rest = restStart(source, length);
  Squeezer squeezer(output, stats);

  while (input.nextBlock()) {
    const char* p = input.blockBegin();
    const char* end = input.blockEnd();
    std::uint64_t offset = input.blockOffset();
    // The part of the block in front of the rest is cut into lines.
    const char* linesEnd =
        rest <= offset ? p
                       : (rest >= offset + static_cast<std::uint64_t>(end - p)
                              ? end
                              : p + (rest - offset));
    while (p < linesEnd) {
      const char* stop = findEither(p, linesEnd, '\r', '\n');
      squeezer.linePiece(p, stop);
      if (stop == linesEnd) break;
      squeezer.lineEnd();
      p = stop + 1;
    }
    squeezer.restPiece(linesEnd, end);
  }
  squeezer.finish();
  stats.initialBytes = static_cast<std::int64_t>(length) + 1;
  output.close();
  return stats;
}

void SqueezePass::report(Report& report, const SqueezeStats& s) {
  report.reportLine("");
  report.reportPiece("Urspruenglich waren in" + countText(s.lineCount) + " Zeilen");
  report.reportLine(countText(s.initialBytes) + " Bytes enthalten.");
  report.reportPiece("Gespart wurden" + countText(2 * s.lineCount + 1) +
                     " Sonderzeichen,");
  report.reportPiece(countText(s.blankBytes) + " Leerbytes und");
  report.reportLine(countText(s.removableBlanks) + " entfernbare Blanks.");
  report.reportPiece("Gespeichert wurden" + countText(s.squeezedLines) + " Zeilen");
  report.reportLine(" mit" + countText(s.squeezedBytes) + " Bytes.");
}

}  // namespace komprix
