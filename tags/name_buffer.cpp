#include "tags/name_buffer.h"

#include <algorithm>
#include <cstring>

namespace komprix {

namespace {

// Copies [p, end) up to its first blank to `*d` with the letters A to Z in
// lower case, advancing `*d`; true when a blank ended the copy. The 15 bytes
// behind `end` must be readable, and `*d` must have room for 15 bytes more
// than it gets.
bool lowerUpToBlank(const char* p, const char* end, char** d) {
#if defined(__SSE2__)
  const __m128i blanks = _mm_set1_epi8(' ');
  while (p < end) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(*d), asciiLower16(x));
    const std::size_t take = end - p < 16 ? static_cast<std::size_t>(end - p) : 16;
    const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, blanks))) &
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
    *(*d)++ = asciiLower(*p);
  }
  return false;
#endif
}

}  // namespace

bool NameBuffer::take(const char* p, const char* end) {
  if (whole()) {
    // Lowered in place as far as the kept bytes go; the stores may run into
    // the room behind them.
    const char* stop =
        static_cast<std::size_t>(end - p) <= kKept - size_ ? end : p + (kKept - size_);
    char* d = bytes_ + size_;
    const bool blank = lowerUpToBlank(p, stop, &d);
    size_ = length_ = static_cast<std::size_t>(d - bytes_);
    if (blank || stop == end) return blank;
    p = stop;
  }
  return takeLong(p, end);
}

void NameBuffer::push(char c) {
  if (size_ < kKept) {
    bytes_[size_++] = c;
    ++length_;
  } else {
    append(&c, 1);
  }
}

// Past the kept bytes: lowered a chunk at a time on the stack and hashed.
bool NameBuffer::takeLong(const char* p, const char* end) {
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

void NameBuffer::append(const char* s, std::size_t n) {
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

TagName NameBuffer::longName() const {
  TagName n;
  n.text.assign(bytes_, size_);
  n.length = length_;
  n.bodyHash = hash_.digest();
  n.slash = slash_ || std::memchr(bytes_, '/', size_) != nullptr;
  return n;
}

}  // namespace komprix
