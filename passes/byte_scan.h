// Scanning a block for the few bytes a pass reacts to, so that the spans in
// between can be handled whole instead of byte by byte.
#ifndef KOMPRIX_PASSES_BYTE_SCAN_H_
#define KOMPRIX_PASSES_BYTE_SCAN_H_

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace komprix {

/// The first `c` in [p, end), or `end`.
inline const char* findByte(const char* p, const char* end, char c) {
  if (p >= end) return end;
  const void* hit = std::memchr(p, static_cast<unsigned char>(c),
                                static_cast<std::size_t>(end - p));
  return hit ? static_cast<const char*>(hit) : end;
}

/// The first byte in [p, end) that is `a` or `b`, or `end`.
inline const char* findEither(const char* p, const char* end, char a, char b) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  while (end - p >= 32) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    unsigned mx = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb))));
    unsigned my = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(y, va), _mm_cmpeq_epi8(y, vb))));
    unsigned m = mx | (my << 16);
    if (m != 0) return p + __builtin_ctz(m);
    p += 32;
  }
#endif
  for (; p < end; ++p) {
    if (*p == a || *p == b) return p;
  }
  return end;
}

/// The first byte in [p, end) that is `a`, `b` or `c`, or `end`.
inline const char* findAnyOf3(const char* p, const char* end, char a, char b, char c) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  const __m128i vc = _mm_set1_epi8(c);
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)), _mm_cmpeq_epi8(x, vc))));
    if (m != 0) return p + __builtin_ctz(m);
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (*p == a || *p == b || *p == c) return p;
  }
  return end;
}

/// The first position in [p, end) that holds `a` followed by `b`, or `end`.
/// The byte at `end` is read as the partner of a last `a`, so it must exist.
inline const char* findPair(const char* p, const char* end, char a, char b) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(y, vb))));
    if (m != 0) return p + __builtin_ctz(m);
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (p[0] == a && p[1] == b) return p;
  }
  return end;
}

/// The positions of the bytes `a` and `b` in a span, one after the other,
/// from masks of 64 bytes at a time: cheaper than a scan from each hit when
/// hits are close together. The 63 bytes behind the span must be readable
/// (a block of PassInput is followed by as many).
class MarkFinder {
 public:
  MarkFinder(char a, char b) : a_(a), b_(b) {}

  void reset(const char* p, const char* end) {
    base_ = p;
    end_ = end;
    mask_ = p < end ? maskAt(p) : 0;
  }

  /// The next position, or the span's end when there is none.
  const char* next() {
    while (mask_ == 0) {
      base_ += 64;
      if (base_ >= end_) return end_;
      mask_ = maskAt(base_);
    }
    const char* hit = base_ + __builtin_ctzll(mask_);
    mask_ &= mask_ - 1;
    return hit;
  }

 private:
  // The hits in [p, p + 64), cut at the end.
  std::uint64_t maskAt(const char* p) const {
    std::uint64_t m = 0;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a_);
    const __m128i vb = _mm_set1_epi8(b_);
    for (int i = 0; i < 4; ++i) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      std::uint64_t part = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb))));
      m |= part << (16 * i);
    }
#else
    for (int i = 0; i < 64; ++i) {
      if (p[i] == a_ || p[i] == b_) m |= std::uint64_t{1} << i;
    }
#endif
    if (end_ - p < 64) m &= (std::uint64_t{1} << (end_ - p)) - 1;
    return m;
  }

  char a_, b_;
  const char* base_ = nullptr;
  const char* end_ = nullptr;
  std::uint64_t mask_ = 0;
};

/// The first byte in [p, end) that is not a blank, or `end`.
inline const char* skipBlanks(const char* p, const char* end) {
  while (p < end && *p == ' ') ++p;
  return p;
}

/// One past the last byte in [begin, end) that is not a blank, or `begin`.
inline const char* trimBlanks(const char* begin, const char* end) {
  while (end > begin && end[-1] == ' ') --end;
  return end;
}

}  // namespace komprix

#endif  // KOMPRIX_PASSES_BYTE_SCAN_H_
