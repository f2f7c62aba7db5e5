// The outline: the lines the tag pass writes for the text between tags.
//
// A segment, the bytes the pass wrote since the last flush, becomes lines
// when the next tag begins (the flush) and the last segment the last line.
// What the flush writes depends on a few facts of the segment and on the
// nesting level at that moment; the bytes in front of the segment's rest
// (its indentation, and whether it is split at all) are known only then,
// so a segment is held whole until it ends.
#ifndef KOMPRIX_TAGS_OUTLINE_H_
#define KOMPRIX_TAGS_OUTLINE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/byte_stream.h"
#include "passes/pass_frame.h"

namespace komprix {

/// The outline indents at most this many levels deep; the nesting level
/// itself counts on, so that closing tags bring the indentation back, and
/// the outline grows with the page, not with its square.
constexpr std::int64_t kMaxIndentLevel = 100;

/// How deep a line at this nesting level is indented, in levels.
inline std::uint64_t indentLevel(std::int64_t level) {
  return static_cast<std::uint64_t>(std::min(level, kMaxIndentLevel));
}

/// The most a flush writes besides the segment's bytes: at most two line
/// ends, and 2 + 2L blanks in front of its lines and 2L - 2 that begin the
/// next line, L at most kMaxIndentLevel.
constexpr std::uint64_t kFlushExtra = 2 * 2 + 4 * kMaxIndentLevel;

/// What the flush rule needs to know of a segment.
struct SegmentFacts {
  std::uint64_t size = 0;
  /// Its bytes through its first ">"; 0 when it has none.
  std::uint64_t head = 0;
  /// It begins with "</".
  bool closing = false;
  /// It is empty or blanks only.
  bool blank = true;
  /// Behind the head there are no bytes or blanks only.
  bool restBlank = true;

  /// The facts of the `size` bytes at `s`.
  static SegmentFacts of(const char* s, std::uint64_t size, std::uint64_t head) {
    SegmentFacts f;
    f.size = size;
    f.head = head;
    f.closing = size >= 2 && std::memcmp(s, "</", 2) == 0;
    // Text seldom begins with a blank, so the first byte usually decides.
    auto blankOnly = [s](std::uint64_t from, std::uint64_t to) {
      if (from == to || s[from] != ' ') return from == to;
      for (std::uint64_t i = from; i < to; ++i) {
        if (s[i] != ' ') return false;
      }
      return true;
    };
    f.blank = blankOnly(0, size);
    f.restBlank = blankOnly(head, size);
    return f;
  }
};

/// The lines of one flush.
struct FlushLines {
  /// Blanks in front of the first line, besides those the last flush left.
  std::uint64_t lead = 0;
  /// The head, bytes [0, head), is a line.
  bool head = false;
  /// The rest, bytes [head, size), is a line behind `indent` blanks.
  bool rest = false;
  std::uint64_t indent = 0;
  /// Blanks that begin the next line.
  std::uint64_t trail = 0;
};

/// The flush rule: the lines of a segment at nesting level `level` (which
/// already holds the effect of the tag that opened it). False when the
/// segment is empty or blanks only: it is then no line and stays.
inline bool flushLines(const SegmentFacts& s, std::int64_t level, FlushLines* lines) {
  if (s.blank) return false;
  const std::uint64_t indent = indentLevel(level);
  // Below the first level, a segment that is no closing tag gets two
  // blanks more.
  lines->lead = !s.closing && level > 1 ? 2 : 0;
  // A head ends with its ">", so it is never blanks only; without one the
  // whole segment is the rest. A segment that ends with its first ">" is
  // one line, the head.
  lines->head = s.head > 0;
  lines->rest = s.size > s.head && !s.restBlank;
  lines->indent = 2 * indent;
  lines->trail = level > 0 ? 2 * indent - 2 : 0;
  return true;
}

class SegmentStore;

/// A long line goes to the outline's sink in pieces of at most this many
/// bytes, through the outline's buffer, so that no sink behind it has to
/// take a whole segment at once.
constexpr std::size_t kOutlinePiece = 64 * 1024;
static_assert(kOutlinePiece < PassOutput::kBufferSize, "a piece goes through the buffer");
/// Writes the `n` bytes at `s` to `out` in pieces of kOutlinePiece.
void writeInPieces(PassOutput& out, const char* s, std::uint64_t n);

/// Writes the outline's lines through a buffer of its own.
class Outline {
 public:
  explicit Outline(ByteSink& sink) : out_(sink) {}

  /// The flush of a segment held whole in memory at `s`: in the buffer of a
  /// PassOutput (`padded`: kShortCopy readable bytes follow it) or kept
  /// aside. False when it is no line and stays.
  bool flush(const SegmentFacts& f, std::int64_t level, const char* s, bool padded) {
    FlushLines lines;
    if (!flushLines(f, level, &lines)) return false;
    char* d = out_.reserve(static_cast<std::size_t>(f.size + kFlushExtra));
    if (d == nullptr) {
      writeLines(lines, f, s, padded);
    } else {
      // Composed in place, the fill level kept in a register; the
      // fixed-size stores write into the slack behind what reserve()
      // promised, and what follows overwrites them.
      d = blanks(d, pending_ + lines.lead);
      if (lines.head) d = line(d, s, f.head, padded);
      if (lines.rest) d = line(blanks(d, lines.indent), s + f.head, f.size - f.head, padded);
      out_.commit(d);
    }
    pending_ = lines.trail;
    return true;
  }
  /// The flush of a segment kept in `store`, each of its bytes read once.
  bool flush(const SegmentFacts& f, std::int64_t level, SegmentStore& store);

  /// The last segment: one line as it stands, behind the blanks the last
  /// flush left; an empty line when nothing was written.
  void last(const char* s, std::uint64_t size, bool padded);
  void last(SegmentStore& store);

  void close() { out_.close(); }

 private:
  static char* blanks(char* d, std::uint64_t n) {
#if defined(__SSE2__)
    // 64 at a time: the indentation is rarely deeper, and a first run, whose
    // lines go 200 blanks deep, takes few rounds.
    const __m128i b = _mm_set1_epi8(' ');
    std::uint64_t i = 0;
    do {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), b);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 16), b);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 32), b);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 48), b);
      i += 64;
    } while (i < n);
#else
    std::memset(d, ' ', static_cast<std::size_t>(n));
#endif
    return d + n;
  }
  // The bytes and CR LF. A line of up to 32 bytes followed by padding is one
  // fixed-size copy, one of 32 to 64 bytes two that overlap.
  static char* line(char* d, const char* s, std::uint64_t n, bool padded) {
    constexpr std::size_t k = PassOutput::kShortCopy;
    if (padded && n <= k) {
      std::memcpy(d, s, k);
    } else if (n <= 2 * k && n >= k) {
      std::memcpy(d, s, k);
      std::memcpy(d + n - k, s + n - k, k);
    } else {
      std::memcpy(d, s, static_cast<std::size_t>(n));
    }
    d += n;
    std::memcpy(d, "\r\n", 2);
    return d + 2;
  }
  // The flush when the buffer lacks the room to compose it in place.
  void writeLines(const FlushLines& lines, const SegmentFacts& f, const char* s, bool padded);
  void writeLine(const char* s, std::uint64_t n, bool padded);

  PassOutput out_;
  // The blanks that begin the next line, written in front of it.
  std::uint64_t pending_ = 0;
};

}  // namespace komprix

#endif  // KOMPRIX_TAGS_OUTLINE_H_
