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
#include <initializer_list>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  /// True when a name begins with the lower-case letter `c`.
  bool mayBegin(char c) const { return (firstLetters_ >> (c - 'a')) & 1; }
  /// The first letters, for a scan that looks for them (at most six).
  int firstLetters(char* out) const {
    int n = 0;
    for (int i = 0; i < 26; ++i) {
      if ((firstLetters_ >> i) & 1) out[n++] = static_cast<char>('a' + i);
    }
    return n;
  }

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

/// Finds the first "<" whose next byte, its letters folded to lower case, is
/// one of a few given bytes (the first letters of the names, "!" for a
/// comment); with `lineEnds`, also the first CR or LF. Tags of other elements
/// are passed over 16 bytes at a time.
class TagStartFinder {
 public:
  /// One to eight bytes in `next`, letters in lower case.
  TagStartFinder(std::string_view next, bool lineEnds) : lineEnds_(lineEnds) {
    // Unused slots repeat the first byte, so that every scan makes the same
    // comparisons.
    for (int i = 0; i < kMaxNext; ++i) {
      next_[i] = next[i < static_cast<int>(next.size()) ? static_cast<std::size_t>(i) : 0];
    }
  }

  /// The first such byte in [p, end), or `end`. The byte at `end` is read as
  /// the partner of a "<" right before it, so it must be readable.
  const char* find(const char* p, const char* end) const {
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i fold = _mm_set1_epi8(0x20);
    __m128i want[kMaxNext];
    for (int i = 0; i < kMaxNext; ++i) want[i] = _mm_set1_epi8(next_[i]);
    while (end - p >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i y = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), fold);
      __m128i hit = _mm_cmpeq_epi8(y, want[0]);
      for (int i = 1; i < kMaxNext; ++i) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(y, want[i]));
      hit = _mm_and_si128(hit, _mm_cmpeq_epi8(x, lt));
      if (lineEnds_) {
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, lf)));
      }
      const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(hit));
      if (m != 0) return p + __builtin_ctz(m);
      p += 16;
    }
#endif
    for (; p < end; ++p) {
      if (lineEnds_ && (*p == '\r' || *p == '\n')) return p;
      if (*p == '<' && wanted(static_cast<char>(p[1] | 0x20))) return p;
    }
    return end;
  }

 private:
  static constexpr int kMaxNext = 8;
  bool wanted(char folded) const {
    for (char c : next_) {
      if (c == folded) return true;
    }
    return false;
  }
  char next_[kMaxNext] = {};
  bool lineEnds_;
};

/// A finder for the "<" of the start tags of `names`, and of the marks that
/// begin with "<" and one of `extra`.
inline TagStartFinder tagStartFinder(const ElementNames& names, std::string_view extra,
                                     bool lineEnds) {
  char next[8];
  int n = names.firstLetters(next);
  for (char c : extra) next[n++] = c;
  return TagStartFinder(std::string_view(next, static_cast<std::size_t>(n)), lineEnds);
}

}  // namespace komprix

#endif  // KOMPRIX_PASSES_RAW_TEXT_H_
