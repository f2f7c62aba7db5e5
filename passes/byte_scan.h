// Scanning a block for the few bytes a pass reacts to, so that the spans in
// between can be handled whole instead of byte by byte.
#ifndef KOMPRIX_PASSES_BYTE_SCAN_H_
#define KOMPRIX_PASSES_BYTE_SCAN_H_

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
