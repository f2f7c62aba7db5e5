#include "tags/tag_pass.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/file_system.h"
#include "base/messages.h"
#include "passes/byte_scan.h"

namespace komprix {

void NameHash::mix(std::uint64_t w) {
  a_ = (a_ ^ w) * 0x9e3779b97f4a7c15ull;
  a_ ^= a_ >> 29;
  b_ = (b_ + w) * 0xc2b2ae3d27d4eb4full;
  b_ = (b_ << 31) | (b_ >> 33);
}

void NameHash::update(const char* p, std::size_t n) {
  if (n == 0) return;
  length_ += n;
  if (carried_ > 0) {
    std::size_t take = std::min(n, sizeof carry_ - carried_);
    std::memcpy(carry_ + carried_, p, take);
    carried_ += take;
    p += take;
    n -= take;
    if (carried_ < sizeof carry_) return;
    std::uint64_t w;
    std::memcpy(&w, carry_, 8);
    mix(w);
    carried_ = 0;
  }
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    mix(w);
  }
  std::memcpy(carry_, p, n);
  carried_ = n;
}

NameHash::Digest NameHash::digest() const {
  NameHash h = *this;
  if (h.carried_ > 0) {
    unsigned char last[8] = {};
    std::memcpy(last, h.carry_, h.carried_);
    std::uint64_t w;
    std::memcpy(&w, last, 8);
    h.mix(w);
  }
  // The length tells apart bytes that differ only in trailing zeros.
  h.mix(h.length_);
  auto fmix = [](std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    return k ^ (k >> 33);
  };
  Digest d;
  d.lo = fmix(h.a_ ^ (h.b_ >> 7));
  d.hi = fmix(h.b_ + d.lo);
  return d;
}

TagName TagName::of(std::string_view name) {
  TagName n;
  n.text.assign(name.substr(0, kWholeLength));
  n.length = name.size();
  n.bodyHash = NameHash::of(name.substr(bodyStart(name)));
  n.slash = name.find('/') != std::string_view::npos;
  return n;
}

namespace {
// A long name's key in TagNames: longer than any whole name, so that the two
// kinds never meet.
std::string longKey(const TagName& n) {
  std::string key = n.text;
  key.append(reinterpret_cast<const char*>(&n.length), sizeof n.length);
  key.append(reinterpret_cast<const char*>(&n.bodyHash), sizeof n.bodyHash);
  return key;
}
}  // namespace

void TagNames::add(std::string_view name) {
  if (name.empty()) return;
  if (name.size() <= TagName::kWholeLength && lookup_.count(std::string(name)) != 0) return;
  add(TagName::of(name));
}

void TagNames::add(TagName name) {
  if (name.length == 0) return;
  std::string key = name.whole() ? name.text : longKey(name);
  if (lookup_.count(key) != 0) return;
  if (names_.size() >= kCapacity) {
    overflowed_ = true;
    return;
  }
  names_.push_back(name.text);
  entries_.push_back(std::move(name));
  lookup_.insert(std::move(key));
}

namespace {

// Empty or blanks only; text seldom begins with a blank, so the first byte
// usually decides.
bool blankOnly(std::string_view s) {
  return s.empty() || (s[0] == ' ' && s.find_first_not_of(' ') == std::string_view::npos);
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
    *(*d)++ = (*p >= 'A' && *p <= 'Z') ? static_cast<char>(*p - 'A' + 'a') : *p;
  }
  return false;
#endif
}

// The name of the current tag as it is gathered: its text up to its first
// blank, letters A to Z in lower case. Only the first kKept bytes are kept;
// of a longer name its length, a hash of its body and whether it holds a
// "/" past them, so that a tag of any length costs the same few bytes.
class NameBuffer {
 public:
  static constexpr std::size_t kKept = TagName::kWholeLength;

  void clear() { size_ = length_ = 0; }
  /// Appends the bytes of [p, end) up to its first blank, lowered; true
  /// when a blank ended them. The 15 bytes behind `end` must be readable.
  bool gather(const char* p, const char* end) {
    if (whole()) {
      // Lowered in place as far as the kept bytes go; the stores may run
      // into the slack behind them.
      const char* stop = static_cast<std::size_t>(end - p) <= kKept - size_ ? end : p + (kKept - size_);
      char* d = bytes_ + size_;
      const bool blank = lowerUpToBlank(p, stop, &d);
      size_ = length_ = static_cast<std::size_t>(d - bytes_);
      if (blank || stop == end) return blank;
      p = stop;
    }
    return gatherLong(p, end);
  }
  void push(char c) {
    if (size_ < kKept) {
      bytes_[size_++] = c;
      ++length_;
    } else {
      append(&c, 1);
    }
  }
  bool whole() const { return length_ == size_; }
  /// The whole name, followed by at least 16 readable bytes.
  std::string_view view() const { return std::string_view(bytes_, size_); }
  /// A name that is not whole, as TagNames keeps it.
  TagName longName() const {
    TagName n;
    n.text.assign(bytes_, size_);
    n.length = length_;
    n.bodyHash = hash_.digest();
    n.slash = slash_ || std::memchr(bytes_, '/', size_) != nullptr;
    return n;
  }

 private:
  // Past the kept bytes: lowered a chunk at a time on the stack and hashed.
  __attribute__((noinline)) bool gatherLong(const char* p, const char* end) {
    constexpr std::size_t kChunk = 256;
    char lowered[kChunk + 16];
    while (p < end) {
      const char* stop = static_cast<std::size_t>(end - p) <= kChunk ? end : p + kChunk;
      char* d = lowered;
      const bool blank = lowerUpToBlank(p, stop, &d);
      append(lowered, static_cast<std::size_t>(d - lowered));
      if (blank) return true;
      p = stop;
    }
    return false;
  }

  void append(const char* s, std::size_t n) {
    const std::size_t take = std::min(n, kKept - size_);
    std::memcpy(bytes_ + size_, s, take);
    size_ += take;
    if (take < n) {
      if (length_ + take == size_) {
        // The name outgrows the kept bytes: its body so far is in them.
        const std::size_t body = TagName::bodyStart(view());
        hash_ = NameHash();
        hash_.update(bytes_ + body, size_ - body);
        slash_ = false;
      }
      hash_.update(s + take, n - take);
      if (std::memchr(s + take, '/', n - take) != nullptr) slash_ = true;
    }
    length_ += n;
  }

  // The kept bytes, then room for the 16-byte stores of lowerUpToBlank and
  // for the 16-byte loads of NameTable.
  char bytes_[kKept + 32] = {};
  std::size_t size_ = 0;
  std::uint64_t length_ = 0;
  NameHash hash_;
  bool slash_ = false;
};

// The outline's rules. A segment, the bytes written since the last flush,
// becomes the outline's lines when the next tag begins, and the last segment
// its last line. Every place that writes outline lines goes through these
// two, over a `Lines` that holds the segment somewhere and writes the lines
// somewhere; it offers size(), closing() (the segment begins with "</"),
// blankOnly(from, to), blanks(n) and line(from, to), the bytes [from, to)
// of the segment followed by CR LF.

// How deep a line at this nesting level is indented.
std::uint64_t indentLevel(std::int64_t level) {
  return static_cast<std::uint64_t>(std::min(level, kMaxIndentLevel));
}

// The lines of a segment at a flush, with the nesting level at that moment:
// the head, the bytes through its first ">" (`head` bytes; 0 when it has
// none), on a line of its own; the rest indented by the level; and the
// blanks that begin the next line. False when the segment is empty or blanks
// only: it is then no line and stays.
template <typename Lines>
bool segmentLines(Lines& w, std::uint64_t head, std::int64_t level) {
  const std::uint64_t size = w.size();
  if (w.blankOnly(0, size)) return false;
  const std::uint64_t indent = indentLevel(level);
  if (!w.closing() && level > 1) w.blanks(2);
  if (size > head) {
    if (!w.blankOnly(0, head)) w.line(0, head);
    if (!w.blankOnly(head, size)) {
      w.blanks(2 * indent);
      w.line(head, size);
    }
  } else {
    w.line(0, size);
  }
  // These blanks begin the next line.
  if (level > 0) w.blanks(2 * indent - 2);
  return true;
}

// The last segment: one line as it stands, behind the blanks the last flush
// left; an empty line when nothing was written.
template <typename Lines>
void lastLine(Lines& w) {
  w.line(0, w.size());
}

// The most segmentLines() writes besides the segment's bytes: three line
// ends and 2 + 2L + 2L - 2 blanks, each blank run rounded up to whole stores.
std::size_t linesOverhead(std::int64_t level) {
  return 4 * static_cast<std::size_t>(indentLevel(level)) + 6 + 3 * PassOutput::kSlack;
}

// A segment held in memory: in the output's buffer, where readable bytes
// follow it (`padded`), or kept aside, where they do not.
struct HeldSegment {
  std::string_view seg;
  bool padded;
  std::uint64_t size() const { return seg.size(); }
  bool closing() const { return seg.size() >= 2 && seg[0] == '<' && seg[1] == '/'; }
  bool blankOnly(std::uint64_t from, std::uint64_t to) const {
    return komprix::blankOnly(seg.substr(static_cast<std::size_t>(from),
                                         static_cast<std::size_t>(to - from)));
  }
};

// Lines composed in the outline's buffer, keeping the fill level in a
// register instead of reloading it after every store; the fixed-size copies
// write into the slack behind what reserve() promised.
struct InPlaceLines : HeldSegment {
  char* d;
  void blanks(std::uint64_t n) {
    // Whole stores of kSlack blanks; the slack behind the room takes the excess.
    for (std::uint64_t i = 0; i < n; i += PassOutput::kSlack) {
      std::memcpy(d + i, PassOutput::kBlanks, PassOutput::kSlack);
    }
    d += n;
  }
  void line(std::uint64_t from, std::uint64_t to) {
    const std::size_t n = static_cast<std::size_t>(to - from);
    std::memcpy(d, seg.data() + from,
                padded && n <= PassOutput::kShortCopy ? PassOutput::kShortCopy : n);
    d += n;
    d[0] = '\r';
    d[1] = '\n';
    d += 2;
  }
};

// Lines written through the outline's usual calls, when its buffer lacks
// the room to compose them in place.
struct WrittenLines : HeldSegment {
  PassOutput& out;
  void blanks(std::uint64_t n) { out.writeBlanks(n); }
  void line(std::uint64_t from, std::uint64_t to) {
    const std::size_t n = static_cast<std::size_t>(to - from);
    if (padded) {
      out.writePadded(seg.data() + from, n);
    } else {
      out.write(seg.data() + from, n);
    }
    out.write("\r\n", 2);
  }
};

// Lines of a segment too long to keep in memory, read back from its scratch
// file a chunk at a time.
class ScratchLines {
 public:
  ScratchLines(ScratchFile& file, PassOutput& out, char* chunk, std::size_t chunkSize)
      : file_(file), out_(out), chunk_(chunk), chunkSize_(chunkSize) {}

  std::uint64_t size() const { return file_.size(); }
  bool closing() {
    char first[2];
    return size() >= 2 && read(0, first, 2) == 2 && first[0] == '<' && first[1] == '/';
  }
  bool blankOnly(std::uint64_t from, std::uint64_t to) {
    while (from < to) {
      std::size_t got = read(from, chunk_, chunkLength(from, to));
      if (skipBlanks(chunk_, chunk_ + got) != chunk_ + got) return false;
      from += got;
    }
    return true;
  }
  void blanks(std::uint64_t n) { out_.writeBlanks(n); }
  void line(std::uint64_t from, std::uint64_t to) {
    while (from < to) {
      std::size_t got = read(from, chunk_, chunkLength(from, to));
      out_.write(chunk_, got);
      from += got;
    }
    out_.write("\r\n", 2);
  }

 private:
  std::size_t chunkLength(std::uint64_t from, std::uint64_t to) const {
    return static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize_, to - from));
  }
  std::size_t read(std::uint64_t offset, char* into, std::size_t n) {
    std::size_t got = file_.readAt(offset, into, n);
    if (got == 0) {
      throw IoError(_("einer Hilfsdatei"), FileAction::kRead, kGotShorter);
    }
    return got;
  }

  ScratchFile& file_;
  PassOutput& out_;
  char* chunk_;
  std::size_t chunkSize_;
};

}  // namespace

// The state of the pass across blocks. Bytes are handled in spans between the
// bytes "<" and ">"; the input's byte before the current one and the four
// before it come from the block's look-behind.
//
// The segment is read back from the output's buffer at the flush. When the
// buffer is about to go to the sink, the segment's bytes in it are kept
// aside first: in memory up to kMaxKept bytes, beyond that (a page without
// tags, a long script) in a scratch file, so that memory stays bounded.
class TagScanner::Impl {
 public:
  Impl(const ExceptionList& exceptions, ByteSink& output, ByteSink& outline,
       ScratchSpace& scratch)
      : exceptions_(exceptions), out_(output), outline_(outline), scratchSpace_(scratch) {
    // The entries that could be the opening form of a name too long to keep
    // whole, held as the names are: a closing name's opening form is one
    // byte shorter than the name. The body of an opening form runs from its
    // second byte.
    for (std::size_t i = 1; i <= exceptions.count(); ++i) {
      const std::string& entry = exceptions.entry(i);
      if (entry.size() < TagName::kWholeLength || entry[0] != '<') continue;
      TagName e;
      e.length = entry.size();
      e.bodyHash = NameHash::of(std::string_view(entry).substr(1));
      longExceptions_.push_back(std::move(e));
    }
  }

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

  TagPassResult finish() {
    // Blanks still held are dropped uncounted.
    writeLines(level_, [](auto& lines) {
      lastLine(lines);
      return true;
    });
    outline_.close();
    result_.measuredLength = static_cast<std::int64_t>(out_.close());
    return std::move(result_);
  }

 private:
  // Bytes written to the output join the segment of the outline. `p` lies
  // in the current block.
  void write(const char* p, std::size_t n) {
    if (held_ > 0) writeHeld();
    put(p, n);
  }

  void put(const char* p, std::size_t n) {
    if (n <= out_.room()) {
      out_.writePadded(p, n);
      return;
    }
    putAside(p, n);
  }

  // The held blanks, in front of the bytes being written.
  __attribute__((noinline)) void writeHeld() {
    std::uint64_t n = held_;
    held_ = 0;
    while (n > 0) {
      std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, PassOutput::kSlack));
      put(PassOutput::kBlanks, k);
      n -= k;
    }
  }

  // put() when the buffer is about to go to the sink with the segment in
  // it: the segment's bytes there, and these, are kept first. Out of line,
  // so that the common case stays small.
  __attribute__((noinline)) void putAside(const char* p, std::size_t n) {
    keepBuffered();
    keep(p, n);
    out_.write(p, n);
    keptUpTo_ = out_.written();
  }

  // Keeps the segment's bytes still in the output's buffer.
  void keepBuffered() {
    const std::uint64_t written = out_.written();
    if (written > keptUpTo_) {
      keep(out_.bufferedFrom(keptUpTo_), static_cast<std::size_t>(written - keptUpTo_));
    }
    keptUpTo_ = written;
  }

  void keep(const char* p, std::size_t n) {
    if (!inScratch_ && kept_.size() + n > kMaxKept) {
      // Too long to keep in memory: what is kept so far moves to the scratch
      // file, made for the first such segment and used for every later one.
      if (!scratch_) scratch_ = scratchSpace_.createScratch();
      scratch_->write(kept_.data(), kept_.size());
      kept_.clear();
      inScratch_ = true;
    }
    if (inScratch_) {
      scratch_->write(p, n);
    } else {
      kept_.append(p, n);
    }
  }

  // Writes the segment's outline lines by `rule`, which takes a Lines over
  // the segment wherever it is held and returns false when the segment stays.
  template <typename Rule>
  void writeLines(std::int64_t level, Rule rule) {
    if (keptUpTo_ != segmentStart_) keepBuffered();
    bool done;
    if (inScratch_) {
      if (!chunk_) chunk_.reset(new char[kChunk]);
      ScratchLines lines(*scratch_, outline_, chunk_.get(), kChunk);
      done = rule(lines);
    } else {
      // Bytes read from the output's buffer are followed by more that may
      // be read; bytes kept aside, or none, are not.
      const std::uint64_t written = out_.written();
      const bool padded = keptUpTo_ == segmentStart_ && written > segmentStart_;
      const std::string_view seg =
          padded ? std::string_view(out_.bufferedFrom(segmentStart_),
                                    static_cast<std::size_t>(written - segmentStart_))
                 : std::string_view(kept_);
      char* d = outline_.reserve(seg.size() + linesOverhead(level));
      if (d != nullptr) {
        InPlaceLines lines{{seg, padded}, d};
        done = rule(lines);
        outline_.commit(lines.d);
      } else {
        WrittenLines lines{{seg, padded}, outline_};
        done = rule(lines);
      }
    }
    if (done) startSegment();
  }

  // The outline's lines for the segment, written when the next tag begins.
  void flushSegment() {
    const std::uint64_t head = headEnd_ == 0 ? 0 : headEnd_ - segmentStart_;
    const std::int64_t level = level_;
    writeLines(level, [head, level](auto& lines) { return segmentLines(lines, head, level); });
  }

  void startSegment() {
    segmentStart_ = keptUpTo_ = out_.written();
    headEnd_ = 0;
    kept_.clear();
    if (inScratch_) {
      scratch_->clear();
      inScratch_ = false;
    }
  }

  // Bytes inside a tag, none of them "<" or ">" except a first "<" and a
  // last ">": all written, and they join the tag text.
  void inTag(const char* p, const char* end) {
    if (p == end) return;
    write(p, static_cast<std::size_t>(end - p));
    if (tagHasBlank_) return;
    // Only the tag text up to its first blank makes the name, which then
    // ends in a ">" of its own.
    if (name_.gather(p, end)) {
      name_.push('>');
      tagHasBlank_ = true;
    }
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

  // What a tag does to the nesting level: a closing tag ("</x>") lowers it
  // and any other raises it, unless the exception list holds its opening
  // form.
  static std::int8_t levelStep(bool closing, bool listed) {
    if (listed) return 0;
    return closing ? -1 : 1;
  }

  void closeTag() {
    --depth_;
    if (!name_.whole()) {
      closeLongTag();
      return;
    }
    const std::string_view name = name_.view();
    std::size_t slot = 0;
    if (const NameTable::Entry* e = names_.find(name, &slot)) {
      applyStep(e->step);
      return;
    }
    const bool closing = name.size() >= 2 && name[0] == '<' && name[1] == '/';
    bool listed;
    if (closing) {
      opening_.assign(1, '<');
      opening_.append(name.data() + 2, name.size() - 2);
      listed = exceptions_.contains(opening_);
    } else {
      listed = exceptions_.contains(name);
    }
    const std::int8_t step = levelStep(closing, listed);
    applyStep(step);
    // TagNames ignores a name it holds, so one call per distinct name does.
    result_.names.add(name);
    if (names_.canAdd(name)) names_.add(slot, name, step);
  }

  // A tag whose name is too long to keep whole: the exception list's long
  // entries are compared by their length and the hash of their body.
  __attribute__((noinline)) void closeLongTag() {
    TagName name = name_.longName();
    const bool closing = name.closing() && name.text[0] == '<';
    const std::uint64_t openingLength = closing ? name.length - 1 : name.length;
    bool listed = false;
    for (const TagName& entry : longExceptions_) {
      if (entry.length == openingLength && entry.bodyHash == name.bodyHash) listed = true;
    }
    applyStep(levelStep(closing, listed));
    result_.names.add(std::move(name));
  }

  void applyStep(std::int8_t step) {
    // A closing tag never takes the level below 0.
    level_ += step;
    if (level_ < 0) level_ = 0;
  }

  // Segments up to this long are kept in memory; longer ones in the scratch
  // file, which is read back in chunks of kChunk bytes.
  static constexpr std::size_t kMaxKept = 64 * 1024;
  static constexpr std::size_t kChunk = 64 * 1024;

  const ExceptionList& exceptions_;
  std::vector<TagName> longExceptions_;
  PassOutput out_;
  PassOutput outline_;
  ScratchSpace& scratchSpace_;
  TagPassResult result_;
  NameTable names_;
  MarkFinder marks_{'<', '>'};

  std::int64_t depth_ = 0;  // never below 0: a ">" at depth 0 is text
  std::int64_t level_ = 0;  // nesting level of the outline, never below 0
  std::uint64_t held_ = 0;  // blanks outside tags not written yet
  std::uint64_t segmentStart_ = 0;  // output position of the segment's first byte
  std::uint64_t keptUpTo_ = 0;      // the segment's bytes before this are kept
  std::uint64_t headEnd_ = 0;       // output position behind its first ">"; 0: none yet
  // The kept bytes: in kept_, or all in scratch_ once inScratch_.
  std::string kept_;
  std::unique_ptr<ScratchFile> scratch_;
  bool inScratch_ = false;
  std::unique_ptr<char[]> chunk_;
  // The name of the current tag so far, with a ">" once the blank that ends
  // it has been met.
  NameBuffer name_;
  bool tagHasBlank_ = false;
  std::string opening_;
};

TagScanner::TagScanner(const ExceptionList& exceptions, ByteSink& output, ByteSink& outline,
                       ScratchSpace& scratch)
    : impl_(std::make_unique<Impl>(exceptions, output, outline, scratch)) {}

TagScanner::~TagScanner() = default;

void TagScanner::block(const char* p, const char* end) { impl_->block(p, end); }

TagPassResult TagScanner::finish() { return impl_->finish(); }


TagPass::TagPass(const ExceptionList& exceptions, ByteSink& output, ByteSink& outline,
                 ScratchSpace& scratch)
    : scanner_(exceptions, output, outline, scratch), input_(*this) {}

void TagPass::consume(const InputBlock& block) { scanner_.block(block.begin, block.end); }

void TagPass::finish(const InputBlock&) { result_ = scanner_.finish(); }

}  // namespace komprix
