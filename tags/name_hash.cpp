/*
 * Mixes input into two 64-bit states a word at a time, holding back fewer than eight bytes between
 * calls, so word boundaries follow the position in the whole input. digest() finishes a copy, so
 * more bytes may follow.
 */
#include "tags/name_hash.h"

#include <algorithm>
#include <cstring>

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
    // Still no full word: 3 carried bytes and 4 new ones make 7, and nothing is mixed until an
    // eighth comes.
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
  // Fewer than eight bytes are left; zero leaves the carry empty.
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

}  // namespace komprix
