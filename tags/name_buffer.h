// The name of the tag being read: its text up to its first blank, the
// letters A to Z in lower case, closed by ">".
#ifndef KOMPRIX_TAGS_NAME_BUFFER_H_
#define KOMPRIX_TAGS_NAME_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ascii.h"
#include "tags/name_hash.h"
#include "tags/name_table.h"
#include "tags/tag_names.h"

namespace komprix {

#if defined(__SSE2__)
/// asciiLower() of 16 bytes at once.
inline __m128i asciiLower16(__m128i x) {
  // Signed comparisons: bytes from 128 on are negative and stay as they are.
  const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('A' - 1)),
                                      _mm_cmpgt_epi8(_mm_set1_epi8('Z' + 1), x));
  return _mm_add_epi8(x, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}
#endif

/// The name of a tag whose text, "<" to ">", is [lt, gt] in one block, as
/// it is written (the letters A to Z not lowered), when it is at most 16
/// bytes long and the text holds no ">" before `gt`: most names are, and
/// their key is then made without a copy. False otherwise. The 16 bytes from
/// `lt` must be readable.
inline bool shortName(const char* lt, const char* gt, NameKey* key) {
#if defined(__SSE2__)
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lt));
  // The byte that ends the name: the first blank, or the ">" (which comes
  // first when the text is shorter than 16 bytes).
  const unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8('>')))));
  if (ends == 0) return false;
  const int end = __builtin_ctz(ends);
  if (lt[end] == '>' && lt + end != gt) return false;
  // The bytes before it, then ">", then zeros.
  const __m128i positions = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i at = _mm_set1_epi8(static_cast<char>(end));
  const __m128i name =
      _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi8(at, positions), x),
                   _mm_and_si128(_mm_cmpeq_epi8(at, positions), _mm_set1_epi8('>')));
  key->w0 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(name));
  key->w1 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(name, name)));
  key->length = static_cast<std::size_t>(end) + 1;
  return true;
#else
  char bytes[16] = {};
  std::size_t n = 0;
  for (; n < 16 && lt[n] != ' ' && lt[n] != '>'; ++n) bytes[n] = lt[n];
  if (n == 16 || (lt[n] == '>' && lt + n != gt)) return false;
  bytes[n] = '>';
  *key = NameKey::of(bytes, n + 1);
  return true;
#endif
}

/// The name of the current tag as it is gathered piece by piece, for a tag
/// that spans blocks or whose name is longer than shortName() takes. Only
/// the first kKept bytes are kept; of a longer name its length, a hash of
/// its body and whether it holds a "/" past them, so that a tag of any
/// length costs the same few bytes.
class NameBuffer {
 public:
  static constexpr std::size_t kKept = TagName::kWholeLength;

  void clear() {
    size_ = length_ = 0;
    ended_ = false;
  }
  bool empty() const { return length_ == 0; }
  /// Appends the tag text [p, end) up to its first blank, lowered; once a
  /// blank ended the name, with the ">" that closes it, further text is
  /// ignored. The 15 bytes behind `end` must be readable.
  void gather(const char* p, const char* end) {
    if (ended_) return;
    if (take(p, end)) {
      push('>');
      ended_ = true;
    }
  }
  /// A blank has ended the name.
  bool ended() const { return ended_; }
  bool whole() const { return length_ == size_; }
  /// The whole name, followed by at least 16 readable bytes.
  std::string_view view() const { return std::string_view(bytes_, size_); }
  NameKey key() const { return NameKey::of(bytes_, size_); }
  /// A name that is not whole, as TagNames keeps it.
  TagName longName() const;

 private:
  bool take(const char* p, const char* end);
  void push(char c);
  bool takeLong(const char* p, const char* end);
  void append(const char* s, std::size_t n);

  // The kept bytes, then room for the 16-byte stores of the lowering and
  // for the 16-byte loads of NameKey::of.
  char bytes_[kKept + 32] = {};
  std::size_t size_ = 0;
  std::uint64_t length_ = 0;
  NameHash hash_;
  bool slash_ = false;
  bool ended_ = false;
};

}  // namespace komprix

#endif  // KOMPRIX_TAGS_NAME_BUFFER_H_
