// A hash of the bytes of a tag name, by which names too long to keep whole
// are told apart and matched with their closing names.
#ifndef KOMPRIX_TAGS_NAME_HASH_H_
#define KOMPRIX_TAGS_NAME_HASH_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace komprix {

/// A 128-bit hash of bytes handed over in any pieces: the same bytes give
/// the same digest however they were cut.
class NameHash {
 public:
  struct Digest {
    std::uint64_t lo = 0, hi = 0;
    bool operator==(const Digest& o) const { return lo == o.lo && hi == o.hi; }
    bool operator!=(const Digest& o) const { return !(*this == o); }
  };

  void update(const char* p, std::size_t n);
  Digest digest() const;
  static Digest of(std::string_view bytes) {
    NameHash h;
    h.update(bytes.data(), bytes.size());
    return h.digest();
  }

 private:
  void mix(std::uint64_t word);

  std::uint64_t a_ = 0x243f6a8885a308d3ull;
  std::uint64_t b_ = 0x13198a2e03707344ull;
  std::uint64_t length_ = 0;
  unsigned char carry_[8] = {};
  std::size_t carried_ = 0;
};

}  // namespace komprix

#endif  // KOMPRIX_TAGS_NAME_HASH_H_
