// Elements whose content a pass takes as it stands: scripts, style sheets,
// preformatted text. The passes know them by their tags only. A start tag is
// "<" + a name + one of blank, TAB, CR, LF, FF, "/" or ">", its name in
// either case ("<PRE class=x>" counts, "<prefix>" does not); the content
// begins after the next ">" and ends before "</" + the same name + one of the
// same bytes, or runs to the end of the input. Inside content no other tag is
// looked at.
#ifndef KOMPRIX_PASSES_RAW_TEXT_H_
#define KOMPRIX_PASSES_RAW_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>



namespace komprix {

/// The bytes that end a tag's name.
inline bool endsTagName(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '/' || c == '>';
}

/// A few element names of at most eight letters each.
class ElementNames {
 public:
  static constexpr int kMaxNames = 8;
  static constexpr int kMaxLength = 8;

  /// `names` in lower case.
  constexpr ElementNames(std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
      names_[count_] = name;
      keys_[count_] = keyOf(name);
      firstLetters_ |= std::uint32_t{1} << (name[0] - 'a');
      ++count_;
    }
  }

  /// The element whose name is the `length` letters of `key` (see keyOf),
  /// or -1.
  int find(std::uint64_t key, int length) const {
    for (int i = 0; i < count_; ++i) {
      if (keys_[i] == key && static_cast<int>(names_[i].size()) == length) return i;
    }
    return -1;
  }
  std::string_view name(int element) const { return names_[element]; }
  int size() const { return count_; }
  /// True when a name begins with the lower-case letter `c`.
  bool mayBegin(char c) const { return (firstLetters_ >> (c - 'a')) & 1; }

  /// Lower-case letters packed into a number, the first in the lowest byte.
  static constexpr std::uint64_t keyOf(std::string_view letters) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < letters.size(); ++i) {
      key |= static_cast<std::uint64_t>(static_cast<unsigned char>(letters[i])) << (8 * i);
    }
    return key;
  }

 private:
  std::string_view names_[kMaxNames] = {};
  std::uint64_t keys_[kMaxNames] = {};
  std::uint32_t firstLetters_ = 0;
  int count_ = 0;
};

/// The raw elements of the squeeze pass: their line ends are content.
inline constexpr ElementNames kSqueezeRawElements{"script", "pre", "textarea", "listing", "xmp"};
/// The raw elements of the comment pass: a "<!--" in their content is text.
inline constexpr ElementNames kCommentRawElements{"script",  "style",  "textarea", "title",
                                                  "xmp",     "iframe", "noembed",  "noframes"};

/// Reads a tag one byte at a time from the byte after its "<", so that a tag
/// may be cut by the end of a block (and, in the comment pass, by a comment
/// the pass takes out) and still be recognised.
class TagReader {
 public:
  enum Outcome {
    kMore,        // the byte belongs to the tag; the next one decides
    kNone,        // no tag of interest: the byte is not part of one
    kStartTag,    // a start tag: the byte is the one after its name
    kClosingTag,  // the closing tag: the byte is the one after its name
    kCommentStart,  // "<!--": the byte is its last "-"
  };

  explicit TagReader(const ElementNames& names) : names_(names) {}

  /// After a "<" outside content: a start tag of one of the names, or, with
  /// `comments`, the "<!--" of a comment.
  void readStart(bool comments) {
    step_ = comments ? kAfterOpenOrBang : kAfterOpen;
    key_ = 0;
    length_ = 0;
  }
  /// After a "<" inside the content of `element`: its closing tag.
  void readClosing(int element) {
    step_ = kAfterClosingOpen;
    element_ = element;
    length_ = 0;
  }
  bool reading() const { return step_ != kIdle; }
  /// True while the name of a start tag is read (a comment may cut it).
  bool readingStart() const { return step_ == kAfterOpen || step_ == kName; }
  /// The element of the tag found.
  int element() const { return element_; }

  Outcome take(char c) {
    const char lower = static_cast<char>(c | 0x20);
    const bool letter = lower >= 'a' && lower <= 'z';
    switch (step_) {
      case kIdle:
        return kNone;
      case kAfterOpenOrBang:
        if (c == '!') {
          step_ = kBang;
          return kMore;
        }
        [[fallthrough]];
      case kAfterOpen:
        if (!letter || !names_.mayBegin(lower)) return done(kNone);
        step_ = kName;
        [[fallthrough]];
      case kName:
        if (letter) {
          if (length_ == ElementNames::kMaxLength) return done(kNone);
          key_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(lower)) << (8 * length_++);
          return kMore;
        }
        if (!endsTagName(c)) return done(kNone);
        element_ = names_.find(key_, length_);
        return done(element_ < 0 ? kNone : kStartTag);
      case kBang:
        if (c != '-') return done(kNone);
        step_ = kBangDash;
        return kMore;
      case kBangDash:
        return done(c == '-' ? kCommentStart : kNone);
      case kAfterClosingOpen:
        if (c != '/') return done(kNone);
        step_ = kClosingName;
        return kMore;
      case kClosingName: {
        const std::string_view name = names_.name(element_);
        if (static_cast<std::size_t>(length_) < name.size()) {
          if (!letter || lower != name[static_cast<std::size_t>(length_)]) return done(kNone);
          ++length_;
          return kMore;
        }
        return done(endsTagName(c) ? kClosingTag : kNone);
      }
    }
    return done(kNone);
  }

 private:
  enum Step : std::uint8_t {
    kIdle, kAfterOpen, kAfterOpenOrBang, kName, kBang, kBangDash, kAfterClosingOpen, kClosingName
  };
  Outcome done(Outcome o) {
    step_ = kIdle;
    return o;
  }

  const ElementNames& names_;
  Step step_ = kIdle;
  int length_ = 0;
  int element_ = -1;
  std::uint64_t key_ = 0;
};

/// The pairs of bytes behind a "<" with which the tags a pass looks for may
/// begin, their letters folded to lower case: a table of all 65536 pairs, so
/// that the many tags of other elements cost one look each. The folding sets
/// bit 5 of every byte, so that some other bytes pass too (CR as "-", NUL as
/// a blank): a caller checks the bytes themselves.
class TagPrefixes {
 public:
  /// The first two letters of each of `names`, the pairs in `more`, and,
  /// unless `second` is 0, each name's first letter followed by `second`.
  TagPrefixes(const ElementNames& names, std::initializer_list<std::string_view> more,
              char second = 0) {
    forEachPair(names, more, second, [this](char a, char b) { add(a, b); });
  }

  /// Calls `f` with each pair that the arguments above make.
  template <typename F>
  static void forEachPair(const ElementNames& names, std::initializer_list<std::string_view> more,
                          char second, F f) {
    for (int i = 0; i < names.size(); ++i) {
      f(names.name(i)[0], names.name(i)[1]);
      if (second != 0) f(names.name(i)[0], second);
    }
    for (std::string_view pair : more) f(pair[0], pair[1]);
  }
  /// True when the two bytes behind the "<" at `lt` may begin such a tag.
  bool mayBegin(const char* lt) const {
    // The two bytes as one little-endian number, both folded at once.
    std::uint16_t pair;
    std::memcpy(&pair, lt + 1, 2);
    const unsigned i = pair | 0x2020u;
    return (bits_[i >> 6] >> (i & 63)) & 1;
  }

 private:
  static unsigned index(char a, char b) {
    return static_cast<unsigned>(static_cast<unsigned char>(b | 0x20)) << 8 |
           static_cast<unsigned char>(a | 0x20);
  }
  void add(char a, char b) {
    const unsigned i = index(a, b);
    bits_[i >> 6] |= std::uint64_t{1} << (i & 63);
  }
  std::uint64_t bits_[1024] = {};
};

/// The bytes a TagStartFinder stops at: a "<" followed by one of a few
/// pairs of bytes, letters folded to lower case; with `lineEnds`, CR and LF
/// as well. The scan may also stop at some other "<" (a caller checks the
/// pair again with TagPrefixes): with AVX2 it looks at both bytes behind the
/// "<" through tables of their halves, without AVX2 at the first byte only.
struct TagStarts {
  /// Each byte that may follow the "<" has a bit; a byte belongs to a bit
  /// when the tables of both its halves have it.
  std::uint8_t firstLow[16], firstHigh[16];
  /// The bits of the first bytes that each second byte may follow.
  std::uint8_t secondLow[16], secondHigh[16];
  /// Without AVX2: the first letters lie in [low, high], or the byte is
  /// `more1` or `more2`.
  char low, high, more1, more2;
  bool lineEnds;
};

/// The starts of the pairs of a TagPrefixes made of the same arguments.
TagStarts tagStartsOf(const ElementNames& names, std::initializer_list<std::string_view> more,
                      char second, bool lineEnds);

/// Bit i of masks[w] tells whether the byte at p + 64 w + i may be one of
/// `starts`, for `windows` windows of 64 bytes. Reads from `p` up to, not
/// including, `readEnd`, which lies 65 bytes or more behind the last
/// window's start. With AVX2 where the processor has it.
void tagStartMasks(const TagStarts& starts, const char* p, std::size_t windows,
                   const char* readEnd, std::uint64_t* masks);

/// For tests: tagStartMasks() with AVX2 where the processor has it (as it
/// is at the start), or without. Returns whether AVX2 is used now.
bool useAvx2ForTagStarts(bool avx2);

/// The starts of closing tags: "<" followed by "/".
const TagStarts& closingTagStarts();

/// The positions of the bytes of `starts` in a span, one after the other,
/// from masks of 64 bytes at a time: most tags of other elements (closing
/// tags, "<a", "<div", ...) are passed over without a look of their own. A
/// "<" among the span's last two bytes is always a position. The 64 bytes
/// behind the span must be readable (a block of PassInput is followed by as
/// many).
class TagStartFinder {
 public:
  explicit TagStartFinder(const TagStarts& starts) : starts_(starts) {}

  void reset(const char* p, const char* end) {
    base_ = p;
    end_ = end;
    fill();
  }

  /// The next position, or the span's end when there is none.
  const char* next() {
    while (mask_ == 0) {
      if (++index_ >= filled_) {
        base_ += 64 * filled_;
        if (base_ >= end_) return end_;
        fill();
      } else {
        mask_ = masks_[index_];
      }
    }
    const char* hit = base_ + 64 * index_ + __builtin_ctzll(mask_);
    mask_ &= mask_ - 1;
    return hit;
  }

 private:
  static constexpr std::size_t kWindows = 8;

  void fill() {
    index_ = 0;
    if (base_ >= end_) {
      filled_ = 0;
      mask_ = 0;
      return;
    }
    const std::size_t left = static_cast<std::size_t>(end_ - base_);
    filled_ = left >= 64 * kWindows ? kWindows : (left + 63) / 64;
    tagStartMasks(starts_, base_, filled_, end_ + 64, masks_);
    if (left <= 64 * filled_) {
      const std::size_t tail = left - 64 * (filled_ - 1);
      if (tail < 64) masks_[filled_ - 1] &= (std::uint64_t{1} << tail) - 1;
      // The bytes behind a "<" among the span's last two may lie beyond it,
      // unknown yet: such a "<" is always a position.
      for (std::size_t i = left >= 2 ? left - 2 : 0; i < left; ++i) {
        if (base_[i] == '<') masks_[i / 64] |= std::uint64_t{1} << (i % 64);
      }
    }
    mask_ = masks_[0];
  }

  TagStarts starts_;
  const char* base_ = nullptr;
  const char* end_ = nullptr;
  std::size_t index_ = 0;
  std::size_t filled_ = 0;
  std::uint64_t mask_ = 0;
  std::uint64_t masks_[kWindows];
};

}  // namespace komprix

#endif  // KOMPRIX_PASSES_RAW_TEXT_H_
