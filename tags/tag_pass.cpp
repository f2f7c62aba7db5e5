#include "tags/tag_pass.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "passes/byte_scan.h"
#include "passes/pass_frame.h"

namespace komprix {

void TagNames::add(const std::string& name) {
  if (contains(name)) return;
  if (names_.size() >= kCapacity) {
    overflowed_ = true;
    return;
  }
  names_.push_back(name);
  lookup_.insert(name);
}

namespace {

// Empty or blanks only; text seldom begins with a blank, so the first byte
// usually decides.
bool blankOnly(std::string_view s) {
  return s.empty() || (s[0] == ' ' && s.find_first_not_of(' ') == std::string_view::npos);
}

char lowerLetter(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The first 16 bytes of a name as two words, the bytes past its end cleared,
// read from memory that holds at least 16 bytes from `p`.
struct NameWords {
  std::uint64_t w0, w1;
};
inline NameWords nameWords(const char* p, std::size_t length) {
  // A window over sixteen 0xff bytes and sixteen zeros gives the mask of the
  // first `length` bytes, whatever the byte order.
  static const unsigned char kOnes[32] = {
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
      0xff, 0xff, 0xff, 0xff, 0xff, 0,    0,    0,    0,    0,    0,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
  const unsigned char* mask = kOnes + 16 - (length < 16 ? length : 16);
  std::uint64_t w0, w1, m0, m1;
  std::memcpy(&w0, p, 8);
  std::memcpy(&w1, p + 8, 8);
  std::memcpy(&m0, mask, 8);
  std::memcpy(&m1, mask + 8, 8);
  return NameWords{w0 & m0, w1 & m1};
}

// What closing a tag does to the nesting level, found once per distinct name
// instead of at every tag: the lookups in the exception list and TagNames
// then cost a hash of two words and their comparison. The table holds a
// bounded number of names up to kMaxLength bytes; the rest take the long way
// each time.
class NameTable {
 public:
  static constexpr std::size_t kSlotBits = 10;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  static constexpr std::size_t kMaxNames = kSlots / 2;
  static constexpr std::size_t kMaxLength = 64;

  struct Entry {
    NameWords words{0, 0};
    std::uint32_t tailOffset = 0;  // in tails_: the bytes past the first 16
    std::uint8_t length = 0;
    bool used = false;
    std::int8_t step = 0;  // -1 closes a level, +1 opens one
  };

  NameTable() : slots_(kSlots) {}

  // The entry of `name`, or null; `slot` is where it goes when null. The
  // name must be followed by at least 16 readable bytes.
  const Entry* find(std::string_view name, std::size_t* slot) const {
    const NameWords w = nameWords(name.data(), name.size());
    std::uint64_t h = (w.w0 ^ (w.w1 * 0x9e3779b97f4a7c15ull) ^ name.size()) *
                      0xff51afd7ed558ccdull;
    std::size_t i = static_cast<std::size_t>(h >> (64 - kSlotBits));
    while (slots_[i].used) {
      const Entry& e = slots_[i];
      if (e.words.w0 == w.w0 && e.words.w1 == w.w1 && e.length == name.size() &&
          (name.size() <= 16 ||
           std::memcmp(tails_.data() + e.tailOffset, name.data() + 16, name.size() - 16) == 0)) {
        return &e;
      }
      i = (i + 1) & (kSlots - 1);
    }
    *slot = i;
    return nullptr;
  }

  bool canAdd(std::string_view name) const {
    return count_ < kMaxNames && name.size() <= kMaxLength;
  }

  void add(std::size_t slot, std::string_view name, std::int8_t step) {
    Entry& e = slots_[slot];
    e.words = nameWords(name.data(), name.size());
    e.tailOffset = static_cast<std::uint32_t>(tails_.size());
    e.length = static_cast<std::uint8_t>(name.size());
    e.used = true;
    e.step = step;
    if (name.size() > 16) tails_.append(name.data() + 16, name.size() - 16);
    ++count_;
  }

 private:
  std::vector<Entry> slots_;
  std::string tails_;
  std::size_t count_ = 0;
};

// Bytes that grow at the end without being cleared first, with 16 bytes of
// room behind them for whole-vector stores and loads.
class NameBuffer {
 public:
  static constexpr std::size_t kSlack = 16;

  NameBuffer() { extend(64); }
  void clear() { size_ = 0; }
  /// Room for `n` more bytes behind the current end; setEnd() tells how many
  /// of them were written.
  char* extend(std::size_t n) {
    if (size_ + n + kSlack > capacity_) {
      std::size_t capacity = std::max(2 * capacity_, size_ + n + kSlack);
      std::unique_ptr<char[]> bytes(new char[capacity]());
      if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
      bytes_ = std::move(bytes);
      capacity_ = capacity;
    }
    return bytes_.get() + size_;
  }
  void setEnd(const char* end) { size_ = static_cast<std::size_t>(end - bytes_.get()); }
  std::string_view view() const { return std::string_view(bytes_.get(), size_); }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Copies [p, end) up to its first blank to `*d` with the letters A to Z in
// lower case, advancing `*d`; true when a blank ended the copy. The 15 bytes
// behind `end` must be readable, and `*d` must have room for 15 bytes more
// than it gets.
inline bool lowerUpToBlank(const char* p, const char* end, char** d) {
#if defined(__SSE2__)
  const __m128i beforeA = _mm_set1_epi8('A' - 1);
  const __m128i afterZ = _mm_set1_epi8('Z' + 1);
  const __m128i caseBit = _mm_set1_epi8(0x20);
  const __m128i blanks = _mm_set1_epi8(' ');
  while (p < end) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed comparisons: bytes from 128 on are negative and stay as they are.
    __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(x, beforeA), _mm_cmpgt_epi8(afterZ, x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(*d),
                     _mm_add_epi8(x, _mm_and_si128(upper, caseBit)));
    std::size_t take = end - p < 16 ? static_cast<std::size_t>(end - p) : 16;
    unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, blanks))) &
                    ((1u << take) - 1);
    if (hits != 0) {
      *d += __builtin_ctz(hits);
      return true;
    }
    *d += take;
    p += take;
  }
  return false;
#else
  for (; p < end; ++p) {
    if (*p == ' ') return true;
    *(*d)++ = lowerLetter(*p);
  }
  return false;
#endif
}

// The state of the pass across blocks. Bytes are handled in spans between the
// bytes "<" and ">"; the input's byte before the current one and the four
// before it come from the block's look-behind.
//
// The segment, the bytes written since the last outline flush, is read back
// from the output's buffer; when the buffer is about to go to the sink, the
// segment's bytes in it are kept aside. A segment too long to keep (a page
// without tags, a long script) is streamed instead: a look ahead in the input
// to the segment's end tells how its lines will look, and its bytes go to the
// outline as they are written, so memory stays bounded.
class TagScanner {
 public:
  TagScanner(const ExceptionList& exceptions, const InputBlock& input, ByteSource& source,
             PassOutput& out, PassOutput& outline, TagPassResult& result)
      : exceptions_(exceptions), input_(input), source_(source), out_(out),
        outline_(outline), result_(result) {}

  // A block of PassInput: its padding lets the marks be found in masks and
  // short spans be copied in one move.
  void block(const char* p, const char* end) {
    const char* from = p;  // the first byte not handled yet
    marks_.reset(p, end);
    while (true) {
      const char* stop = marks_.next();
      if (stop == end) {
        if (depth_ > 0) {
          inTag(from, end);
        } else {
          text(from, end);
        }
        return;
      }
      if (*stop == '<') {
        if (depth_ > 0) {
          inTag(from, stop);
        } else {
          text(from, stop);
        }
        openTag();
        from = stop;  // the "<" is the tag's first byte
      } else {
        if (depth_ > 0) {
          inTag(from, stop + 1);
          closeTag();
        } else {
          // A ">" outside any tag is text like any other byte.
          text(from, stop + 1);
        }
        // Either way the ">" is the last byte written.
        if (headEnd_ == 0) headEnd_ = out_.written();
        from = stop + 1;
      }
    }
  }

  void finish() {
    // The last segment as one line; blanks still held are dropped uncounted.
    if (streaming_) {
      outline_.write("\r\n", 2);
      return;
    }
    outline_.writeLine(segment());
  }

 private:
  // Bytes written to the output join the segment of the outline. `p` lies
  // in the current block.
  void write(const char* p, std::size_t n) {
    if (held_ > 0) writeHeld(p);
    if (!streaming_ && n <= out_.room()) {
      out_.writePadded(p, n);
      return;
    }
    writeAside(p, n);
  }

  // write() when the segment is streamed or the buffer is full: kept out of
  // line, so that the common case stays small.
  __attribute__((noinline)) void writeAside(const char* p, std::size_t n) {
    if (streaming_) {
      streamBytes(p, n);
    } else if (n > out_.room()) {
      // The buffer is about to go to the sink with the segment in it.
      if (segmentLength() + n > kMaxKept) {
        startStreaming(p);
        streamBytes(p, n);
      } else {
        keepSegment();
        spill_.append(p, n);
        out_.write(p, n);
        keptUpTo_ = out_.written();
        return;
      }
    }
    out_.writePadded(p, n);
  }

  // The held blanks, in front of the bytes at `p`.
  __attribute__((noinline)) void writeHeld(const char* p) {
    std::uint64_t n = held_;
    held_ = 0;
    if (streaming_) {
      streamBlanks(n);
    } else if (n > out_.room()) {
      if (segmentLength() + n > kMaxKept) {
        startStreaming(p);
        streamBlanks(n);
      } else {
        keepSegment();
        spill_.append(static_cast<std::size_t>(n), ' ');
        out_.writeBlanks(n);
        keptUpTo_ = out_.written();
        return;
      }
    }
    out_.writeBlanks(n);
  }

  std::uint64_t segmentLength() const { return out_.written() - segmentStart_; }

  // What the input holds from a position to the end of the segment being
  // written.
  struct Ahead {
    bool endsAtTag = false;  // a "<" ends it, not the input's end
    bool hasGt = false;      // a ">" comes before that end
    std::int64_t level = 0;  // the nesting level at that end
  };

  // Runs the rules that move the nesting level, from the 0-based input
  // position `from` (with the state the pass has there) to the next "<".
  Ahead lookAhead(std::uint64_t from) const {
    Ahead a;
    a.level = level_;
    std::int64_t depth = depth_;
    std::string name(name_.view());
    bool hasBlank = tagHasBlank_;
    const std::uint64_t length = source_.length();
    std::unique_ptr<char[]> chunk(new char[kAheadChunk]);
    for (std::uint64_t pos = from; pos < length;) {
      std::size_t got = source_.readAt(
          pos, chunk.get(),
          static_cast<std::size_t>(std::min<std::uint64_t>(kAheadChunk, length - pos)));
      if (got == 0) {
        break;
      }
      pos += got;
      const char* q = chunk.get();
      const char* end = q + got;
      while (q < end) {
        if (depth == 0) {
          // Outside tags only the next mark matters.
          q = findEither(q, end, '<', '>');
          if (q == end) break;
          if (*q == '<') {
            a.endsAtTag = true;
            return a;
          }
          a.hasGt = true;
          ++q;
          continue;
        }
        char b = *q++;
        if (b == '<') {
          a.endsAtTag = true;
          return a;
        }
        if (!hasBlank) {
          if (b == ' ') {
            hasBlank = true;
            name += '>';
          } else {
            name += lowerLetter(b);
          }
        }
        if (b == '>') {
          a.hasGt = true;
          --depth;
          a.level += stepFor(name);
          if (a.level < 0) a.level = 0;
        }
      }
    }
    return a;
  }

  // Switches to streaming the segment: its bytes so far go to the outline
  // now, the bytes from `p` on as they are written.
  void startStreaming(const char* p) {
    const Ahead a = lookAhead(input_.positionOf(p));
    const std::string_view seg = segment();
    streaming_ = true;
    toEnd_ = !a.endsAtTag;
    streamLevel_ = a.level;
    inHead_ = headEnd_ != 0 || a.hasGt;
    restStarted_ = false;
    restBlanks_ = 0;
    if (!toEnd_) {
      bool closing = seg.size() >= 2 && seg[0] == '<' && seg[1] == '/';
      if (!closing && streamLevel_ > 1) outline_.writeBlanks(2);
    }
    streamBytes(seg.data(), seg.size());
    spill_.clear();
    keptUpTo_ = segmentStart_;
  }

  // Bytes of a streamed segment, as flushSegment() would write them.
  void streamBytes(const char* p, std::size_t n) {
    if (toEnd_) {
      // The last segment: one line, as it stands.
      outline_.write(p, n);
      return;
    }
    if (inHead_) {
      const void* gt = std::memchr(p, '>', n);
      if (gt == nullptr) {
        outline_.write(p, n);
        return;
      }
      std::size_t k = static_cast<std::size_t>(static_cast<const char*>(gt) - p) + 1;
      outline_.write(p, k);
      outline_.write("\r\n", 2);
      inHead_ = false;
      p += k;
      n -= k;
    }
    if (!restStarted_) {
      // A rest of blanks only is no line.
      const char* content = skipBlanks(p, p + n);
      restBlanks_ += static_cast<std::uint64_t>(content - p);
      if (content == p + n) return;
      outline_.writeBlanks(2 * static_cast<std::uint64_t>(streamLevel_) + restBlanks_);
      restBlanks_ = 0;
      restStarted_ = true;
      n -= static_cast<std::size_t>(content - p);
      p = content;
    }
    outline_.write(p, n);
  }

  void streamBlanks(std::uint64_t n) {
    if (!toEnd_ && !inHead_ && !restStarted_) {
      restBlanks_ += n;
    } else {
      outline_.writeBlanks(n);
    }
  }

  // The end of a streamed segment at the "<" the look ahead found.
  void endStreaming() {
    if (restStarted_) outline_.write("\r\n", 2);
    if (level_ > 0) outline_.writeBlanks(2 * static_cast<std::uint64_t>(level_) - 2);
    streaming_ = false;
    startSegment();
  }

  // Copies the segment's bytes still in the output's buffer aside.
  void keepSegment() {
    std::uint64_t written = out_.written();
    if (written > keptUpTo_) {
      spill_.append(out_.bufferedFrom(keptUpTo_),
                    static_cast<std::size_t>(written - keptUpTo_));
    }
    keptUpTo_ = written;
  }

  std::string_view segment() {
    std::uint64_t written = out_.written();
    if (keptUpTo_ == segmentStart_) {
      return std::string_view(written == segmentStart_ ? "" : out_.bufferedFrom(segmentStart_),
                              static_cast<std::size_t>(written - segmentStart_));
    }
    keepSegment();
    return spill_;
  }

  void startSegment() {
    segmentStart_ = keptUpTo_ = out_.written();
    headEnd_ = 0;
    spill_.clear();
    // A huge segment is no reason to keep its memory.
    if (spill_.capacity() > kKeepCapacity) std::string().swap(spill_);
  }

  // Bytes inside a tag, none of them "<" or ">" except a first "<" and a
  // last ">": all written, and they join the tag text.
  void inTag(const char* p, const char* end) {
    if (p == end) return;
    write(p, static_cast<std::size_t>(end - p));
    if (tagHasBlank_) return;
    // Only the tag text up to its first blank makes the name, which then
    // ends in a ">" of its own.
    char* d = name_.extend(static_cast<std::size_t>(end - p) + 1);
    if (lowerUpToBlank(p, end, &d)) {
      *d++ = '>';
      tagHasBlank_ = true;
    }
    name_.setEnd(d);
  }

  // Text outside tags, holding no "<" and no ">" but possibly a last one.
  void text(const char* p, const char* end) {
    if (p == end) return;
    if (p[-1] == '>' && *p == ' ') {
      // One blank right after a ">" is dropped, except after "</a>".
      if (p[-4] == '<' && p[-3] == '/' && p[-2] == 'a') write(p, 1);
      ++p;
    }
    const char* content = skipBlanks(p, end);
    if (content == end) {
      held_ += static_cast<std::uint64_t>(end - p);
      return;
    }
    const char* last = trimBlanks(content, end);
    write(p, static_cast<std::size_t>(last - p));
    held_ = static_cast<std::uint64_t>(end - last);
  }

  void openTag() {
    ++depth_;
    name_.clear();
    tagHasBlank_ = false;
    // Blanks in front of a tag are spared.
    result_.blankCount += static_cast<std::int64_t>(held_);
    held_ = 0;
    flushSegment();
  }

  // What closing a tag of this name does to the nesting level.
  std::int8_t stepFor(std::string_view name) const {
    if (name.size() <= NameTable::kMaxLength) {
      // The table reads 16 bytes past a name.
      char padded[NameTable::kMaxLength + 16] = {};
      std::memcpy(padded, name.data(), name.size());
      std::size_t slot = 0;
      if (const NameTable::Entry* e = names_.find(std::string_view(padded, name.size()), &slot)) {
        return e->step;
      }
    }
    if (name.size() >= 2 && name[0] == '<' && name[1] == '/') {
      std::string opening = "<" + std::string(name.substr(2));
      return exceptions_.contains(opening) ? 0 : -1;
    }
    return exceptions_.contains(name) ? 0 : 1;
  }

  void closeTag() {
    --depth_;
    const std::string_view name = name_.view();
    std::size_t slot = 0;
    if (const NameTable::Entry* e = names_.find(name, &slot)) {
      applyStep(e->step);
      return;
    }
    std::int8_t step = 0;
    if (name.size() >= 2 && name[0] == '<' && name[1] == '/') {
      opening_.assign(1, '<');
      opening_.append(name.data() + 2, name.size() - 2);
      if (!exceptions_.contains(opening_)) step = -1;
    } else if (!exceptions_.contains(name)) {
      step = 1;
    }
    applyStep(step);
    // TagNames ignores a name it holds, so one call per distinct name does.
    result_.names.add(std::string(name));
    if (names_.canAdd(name)) names_.add(slot, name, step);
  }

  void applyStep(std::int8_t step) {
    // A closing tag never takes the level below 0.
    level_ += step;
    if (level_ < 0) level_ = 0;
  }

  // The outline's lines for a segment: `head` bytes up to its first ">" on a
  // line of their own, the rest indented by the level, and the blanks that
  // begin the next line. The writer takes blanks(n) and line(bytes).
  template <typename Writer>
  static void segmentLines(Writer& w, std::string_view seg, std::size_t head,
                           std::uint64_t level) {
    bool closing = seg.size() >= 2 && seg[0] == '<' && seg[1] == '/';
    if (!closing && level > 1) w.blanks(2);
    if (seg.size() > head) {
      std::string_view first = seg.substr(0, head);
      if (!blankOnly(first)) w.line(first);
      std::string_view rest = seg.substr(head);
      if (!blankOnly(rest)) {
        w.blanks(2 * level);
        w.line(rest);
      }
    } else {
      w.line(seg);
    }
    // These blanks begin the next line.
    if (level > 0) w.blanks(2 * level - 2);
  }

  // Composes the lines in the outline's buffer, keeping the fill level in a
  // register instead of reloading it after every store; the fixed-size
  // copies write into the slack behind what reserve() promised.
  struct InPlaceLines {
    char* d;
    bool padded;
    void blanks(std::uint64_t n) {
      // Whole stores of kSlack blanks; the slack behind the room takes the excess.
      for (std::uint64_t i = 0; i < n; i += PassOutput::kSlack) {
        std::memcpy(d + i, PassOutput::kBlanks, PassOutput::kSlack);
      }
      d += n;
    }
    void line(std::string_view bytes) {
      std::memcpy(d, bytes.data(), padded && bytes.size() <= PassOutput::kShortCopy
                                       ? PassOutput::kShortCopy
                                       : bytes.size());
      d += bytes.size();
      d[0] = '\r';
      d[1] = '\n';
      d += 2;
    }
  };

  // Writes the lines through the outline's usual calls, for segments or
  // indentation too large to compose in place.
  struct WrittenLines {
    PassOutput& out;
    bool padded;
    void blanks(std::uint64_t n) { out.writeBlanks(n); }
    void line(std::string_view bytes) {
      if (padded) {
        out.writePadded(bytes.data(), bytes.size());
      } else {
        out.writeText(bytes);
      }
      out.write("\r\n", 2);
    }
  };

  // The outline's lines for the segment, written when the next tag begins.
  void flushSegment() {
    if (streaming_) {
      endStreaming();
      return;
    }
    std::string_view seg = segment();
    if (blankOnly(seg)) return;
    // The segment is read from the output's buffer unless it had to be kept
    // aside; then it lacks the readable bytes behind it that padded copies
    // need.
    const bool padded = keptUpTo_ == segmentStart_;
    // The head runs through the segment's first ">", if any.
    std::size_t head = headEnd_ == 0 ? 0 : static_cast<std::size_t>(headEnd_ - segmentStart_);
    const std::uint64_t level = static_cast<std::uint64_t>(level_);
    // The most the lines can take: three line ends and 2 + 2L + 2L - 2 blanks,
    // each blank run rounded up to whole stores.
    char* d = outline_.reserve(seg.size() + 4 * level + 6 + 3 * PassOutput::kSlack);
    if (d != nullptr) {
      InPlaceLines lines{d, padded};
      segmentLines(lines, seg, head, level);
      outline_.commit(lines.d);
    } else {
      WrittenLines lines{outline_, padded};
      segmentLines(lines, seg, head, level);
    }
    startSegment();
  }

  static constexpr std::size_t kKeepCapacity = 1 << 20;
  // Segments up to this long are kept whole; longer ones are streamed.
  static constexpr std::uint64_t kMaxKept = 64 * 1024;
  static constexpr std::size_t kAheadChunk = 64 * 1024;

  const ExceptionList& exceptions_;
  const InputBlock& input_;
  ByteSource& source_;
  PassOutput& out_;
  PassOutput& outline_;
  TagPassResult& result_;
  NameTable names_;
  MarkFinder marks_{'<', '>'};

  std::int64_t depth_ = 0;  // never below 0: a ">" at depth 0 is text
  std::int64_t level_ = 0;  // nesting level of the outline, never below 0
  std::uint64_t held_ = 0;  // blanks outside tags not written yet
  std::uint64_t segmentStart_ = 0;  // output position of the segment's first byte
  std::uint64_t keptUpTo_ = 0;      // the segment's bytes before this are in spill_
  std::uint64_t headEnd_ = 0;       // output position behind its first ">"; 0: none yet
  std::string spill_;
  // A streamed segment: whether it runs to the input's end (one raw line),
  // the level at its end, whether its head's ">" is still to come, and the
  // blanks its rest begins with, held until the rest shows more.
  bool streaming_ = false;
  bool toEnd_ = false;
  std::int64_t streamLevel_ = 0;
  bool inHead_ = false;
  bool restStarted_ = false;
  std::uint64_t restBlanks_ = 0;
  // The name of the current tag so far: its text up to its first blank, in
  // lower case, and a ">" once the blank has been met.
  NameBuffer name_;
  bool tagHasBlank_ = false;
  std::string opening_;
};

}  // namespace

namespace {
// Hands the blocks of the input to the scanner.
class TagBlocks : public BlockConsumer {
 public:
  TagBlocks(const ExceptionList& exceptions, ByteSource& source, PassOutput& out,
            PassOutput& outline, TagPassResult& result)
      : scanner_(exceptions, block_, source, out, outline, result) {}
  void consume(const InputBlock& block) override {
    block_ = block;
    scanner_.block(block.begin, block.end);
  }
  void finish(const InputBlock&) override { scanner_.finish(); }

 private:
  InputBlock block_{nullptr, nullptr, 0};
  TagScanner scanner_;
};
}  // namespace

TagPassResult TagPass::run(ByteSource& source, ByteSink& sink,
                           ByteSink& outlineSink) {
  TagPassResult result;
  PassOutput output(sink);
  PassOutput outline(outlineSink);
  TagBlocks blocks(exceptions_, source, output, outline, result);
  PassInput input(blocks);
  pump(source, input);
  outline.close();
  result.measuredLength = static_cast<std::int64_t>(output.close());
  return result;
}

// For now the input is set aside and the pass run over it when it is
// complete.
class TagPass::Spool : public ByteSink {
 public:
  Spool(TagPass& pass, ByteSink& output, ByteSink& outline, ScratchSpace& scratch)
      : pass_(pass), output_(output), outline_(outline), file_(scratch.createScratch()) {}
  void write(const char* data, std::size_t size) override { file_->write(data, size); }
  void close() override {
    if (closed_) return;
    closed_ = true;
    struct Source : ByteSource {
      ScratchFile& f;
      explicit Source(ScratchFile& file) : f(file) {}
      std::uint64_t length() const override { return f.size(); }
      std::size_t readAt(std::uint64_t o, char* b, std::size_t n) override { return f.readAt(o, b, n); }
    } source(*file_);
    pass_.result_ = pass_.run(source, output_, outline_);
  }

 private:
  TagPass& pass_;
  ByteSink& output_;
  ByteSink& outline_;
  std::unique_ptr<ScratchFile> file_;
  bool closed_ = false;
};

TagPass::TagPass(const ExceptionList& exceptions, ByteSink& output, ByteSink& outline,
                 ScratchSpace& scratch)
    : exceptions_(exceptions), spool_(std::make_unique<Spool>(*this, output, outline, scratch)) {}

TagPass::TagPass(const ExceptionList& exceptions) : exceptions_(exceptions) {}

TagPass::~TagPass() = default;

ByteSink& TagPass::input() { return *spool_; }

void TagPass::report(Report& report, const TagPassResult& r) {
  report.reportLine("Es gab weitere" + countText(r.blankCount) + " Blanks zu sparen.");
  report.reportLine("Damit betrug die Zwischenlaenge" + countText(r.measuredLength) +
                    " Bytes.");
}

}  // namespace komprix
