/*
 * Turns the wanted byte pairs behind a "<" into lookup tables, then scans input with them 64 bytes
 * at a time. StartsBuilder makes a TagStarts from the pairs; tagStartMasks() passes it to a mask
 * function that sets one bit for each possible hit. A shared atomic pointer, set from the
 * processor's abilities at start-up, selects the AVX2 or the portable functions, and lineEnds
 * picks one of the two variants. The masks may hold extra "<" but miss no wanted one, so callers
 * check the bytes again.
 */
#include "passes/raw_text.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KOMPRIX_X86 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace komprix {

namespace {

bool isLetter(char c) { return c >= 'a' && c <= 'z'; }

// The starts of `pairs`: each first byte gets a bit of its own.
class StartsBuilder {
 public:
  explicit StartsBuilder(bool lineEnds) {
    starts_ = TagStarts{};
    starts_.lineEnds = lineEnds;
    // No letter yet: a range that holds no byte.
    starts_.low = 127;
    starts_.high = 0;
  }

  // `first` is stored as given while `second` is folded here. The scans fold the byte they compare
  // with `first`, so it must already have bit 5 set, as lower-case letters, "!" and "/" do.
  void add(char first, char second) {
    const std::uint8_t bit = bitOf(first);
    const auto f = static_cast<unsigned char>(first);
    // With "script" and "pre" added in that order, "s" has bit 1 and "p" bit 2. "p" is 0x70, so
    // firstLow[0] and firstHigh[7] get bit 2; "s" (0x73) shares firstHigh[7] but not firstLow[0],
    // so the AND of both halves still tells them apart.
    starts_.firstLow[f & 15] |= bit;
    starts_.firstHigh[f >> 4] |= bit;
    const auto s = static_cast<unsigned char>(second | 0x20);
    starts_.secondLow[s & 15] |= bit;
    starts_.secondHigh[s >> 4] |= bit;
    if (isLetter(first)) {
      // The range also covers letters between the first ones: "l", "p", "s", "t" and "x" give l to
      // x, so "<main" is a hit for the range test.
      if (first < starts_.low) starts_.low = first;
      if (first > starts_.high) starts_.high = first;
    }
  }

  TagStarts done() {
    // Unused bytes of the range test repeat one that is used.
    if (others_ == 0) {
      starts_.more1 = starts_.more2 = starts_.low;
    } else if (others_ == 1) {
      starts_.more2 = starts_.more1;
    }
    return starts_;
  }

 private:
  // Returns the bit of a first byte, giving a new byte the next free one. The pairs may have at
  // most eight different first bytes, one per bit, and at most two that are not letters, as only
  // more1 and more2 hold those.
  std::uint8_t bitOf(char first) {
    for (int i = 0; i < count_; ++i) {
      if (firsts_[i] == first) return static_cast<std::uint8_t>(1u << i);
    }
    firsts_[count_] = first;
    if (!isLetter(first)) (others_++ == 0 ? starts_.more1 : starts_.more2) = first;
    return static_cast<std::uint8_t>(1u << count_++);
  }

  TagStarts starts_;
  char firsts_[8] = {};
  int count_ = 0;
  int others_ = 0;
};

#if defined(__SSE2__)
template <bool kLineEnds>
void masksSse2(const TagStarts& s, const char* p, std::size_t windows, std::uint64_t* masks) {
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i fold = _mm_set1_epi8(0x20);
  // Bytes from 128 on are negative here, and below any letter.
  const __m128i below = _mm_set1_epi8(static_cast<char>(s.low - 1));
  // The compares are strict, hence the bounds one outside the range. With no letter they are 126
  // and 1, and no byte is above the one and below the other.
  const __m128i above = _mm_set1_epi8(static_cast<char>(s.high + 1));
  const __m128i more1 = _mm_set1_epi8(s.more1);
  const __m128i more2 = _mm_set1_epi8(s.more2);
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (std::size_t w = 0; w < windows; ++w, p += 64) {
    std::uint64_t m = 0;
    for (int i = 0; i < 4; ++i) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      // Loading one byte further on lines up each byte's successor with it. The last load ends at
      // p + 65, which is why 65 bytes from a window's start must be readable.
      const __m128i y =
          _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i + 1)), fold);
      __m128i next = _mm_and_si128(_mm_cmpgt_epi8(y, below), _mm_cmpgt_epi8(above, y));
      next = _mm_or_si128(next, _mm_or_si128(_mm_cmpeq_epi8(y, more1), _mm_cmpeq_epi8(y, more2)));
      __m128i hit = _mm_and_si128(next, _mm_cmpeq_epi8(x, lt));
      if (kLineEnds) {
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, lf)));
      }
      m |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit))) << (16 * i);
    }
    masks[w] = m;
  }
}
#else
template <bool kLineEnds>
void masksSse2(const TagStarts& s, const char* p, std::size_t windows, std::uint64_t* masks) {
  for (std::size_t w = 0; w < windows; ++w, p += 64) {
    std::uint64_t m = 0;
    for (int i = 0; i < 64; ++i) {
      const char y = static_cast<char>(p[i + 1] | 0x20);
      const bool next = (y >= s.low && y <= s.high) || y == s.more1 || y == s.more2;
      if ((p[i] == '<' && next) || (kLineEnds && (p[i] == '\r' || p[i] == '\n'))) {
        m |= std::uint64_t{1} << i;
      }
    }
    masks[w] = m;
  }
}
#endif

#if defined(KOMPRIX_X86)
// The bits of the bytes of `v` in the tables of their low and high halves.
__attribute__((target("avx2"))) inline __m256i classes(__m256i v, __m256i low, __m256i high) {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i lo = _mm256_and_si256(v, nibble);
  // The shift works on 16-bit units and drags in bits of the neighbouring byte; the mask removes
  // them.
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
  return _mm256_and_si256(_mm256_shuffle_epi8(low, lo), _mm256_shuffle_epi8(high, hi));
}

// The shuffle looks up within each 128-bit half separately, so both halves need a copy of the
// 16-byte table.
__attribute__((target("avx2"))) inline __m256i table(const std::uint8_t* t) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

template <bool kLineEnds>
__attribute__((target("avx2"))) void masksAvx2(const TagStarts& s, const char* p,
                                               std::size_t windows, const char* readEnd,
                                               std::uint64_t* masks) {
  const __m256i lt = _mm256_set1_epi8('<');
  const __m256i fold = _mm256_set1_epi8(0x20);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i firstLow = table(s.firstLow), firstHigh = table(s.firstHigh);
  const __m256i secondLow = table(s.secondLow), secondHigh = table(s.secondHigh);
  for (std::size_t w = 0; w < windows; ++w, p += 64) {
    // The load at q + 2 in the second half ends at p + 66, but a last window may have only 65
    // readable bytes, as when a span ends one byte into it.
    if (p + 66 > readEnd) {
      // The two bytes behind this window are not all readable.
      masksSse2<kLineEnds>(s, p, windows - w, masks + w);
      return;
    }
    std::uint64_t m = 0;
    for (int i = 0; i < 2; ++i) {
      const char* q = p + 32 * i;
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
      const __m256i y =
          _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1)), fold);
      const __m256i z =
          _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 2)), fold);
      // A bit left in both results means that this second byte may follow this first one. Seconds
      // of one first byte can mix: "sc" and "st" (0x63, 0x74) also let "sd" (0x64) through.
      const __m256i pair = _mm256_and_si256(classes(y, firstLow, firstHigh),
                                            classes(z, secondLow, secondHigh));
      __m256i hit = _mm256_andnot_si256(_mm256_cmpeq_epi8(pair, zero), _mm256_cmpeq_epi8(x, lt));
      if (kLineEnds) {
        hit = _mm256_or_si256(
            hit, _mm256_or_si256(_mm256_cmpeq_epi8(x, cr), _mm256_cmpeq_epi8(x, lf)));
      }
      // The cast to unsigned comes first: a hit in byte 31 makes the int negative, and widening
      // that directly would set bits 32 to 63 too.
      m |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(hit)))
           << (32 * i);
    }
    masks[w] = m;
  }
}
#endif

using MaskFunction = void (*)(const TagStarts&, const char*, std::size_t, const char*,
                              std::uint64_t*);

// Drops `readEnd` to fit MaskFunction; the 65 bytes promised by the caller are enough here.
template <bool kLineEnds>
void masksPortable(const TagStarts& s, const char* p, std::size_t windows, const char*,
                   std::uint64_t* masks) {
  masksSse2<kLineEnds>(s, p, windows, masks);
}

struct MaskFunctions {
  MaskFunction lines;
  MaskFunction tags;
};

constexpr MaskFunctions kPortable{masksPortable<true>, masksPortable<false>};
#if defined(KOMPRIX_X86)
constexpr MaskFunctions kAvx2{masksAvx2<true>, masksAvx2<false>};
#endif

bool hasAvx2() {
#if defined(KOMPRIX_X86)
  // This runs while maskFunctions is being initialised, so the processor data is set up explicitly
  // before it is asked for.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

const MaskFunctions* bestMaskFunctions() {
#if defined(KOMPRIX_X86)
  if (hasAvx2()) return &kAvx2;
#endif
  return &kPortable;
}

// Relaxed order is enough, since the pointer only ever leads to constant tables.
std::atomic<const MaskFunctions*> maskFunctions{bestMaskFunctions()};

}  // namespace

bool useAvx2ForTagStarts(bool avx2) {
  const bool can = avx2 && hasAvx2();
  maskFunctions.store(can ? bestMaskFunctions() : &kPortable, std::memory_order_relaxed);
  return can;
}

TagStarts tagStartsOf(const ElementNames& names, std::initializer_list<std::string_view> more,
                      char second, bool lineEnds) {
  StartsBuilder builder(lineEnds);
  TagPrefixes::forEachPair(names, more, second,
                           [&builder](char a, char b) { builder.add(a, b); });
  return builder.done();
}

const TagStarts& closingTagStarts() {
  static const TagStarts starts = [] {
    // All pairs share the first byte "/", so they take one bit; the letter range stays empty and
    // done() copies "/" into more2.
    StartsBuilder builder(false);
    // "/" followed by any byte.
    for (int b = 0; b < 256; ++b) builder.add('/', static_cast<char>(b));
    return builder.done();
  }();
  return starts;
}

void tagStartMasks(const TagStarts& starts, const char* p, std::size_t windows,
                   const char* readEnd, std::uint64_t* masks) {
  const MaskFunctions* f = maskFunctions.load(std::memory_order_relaxed);
  (starts.lineEnds ? f->lines : f->tags)(starts, p, windows, readEnd, masks);
}

}  // namespace komprix
