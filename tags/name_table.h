// What closing a tag does to the outline's nesting level, found once per
// distinct name instead of at every tag.
#ifndef KOMPRIX_TAGS_NAME_TABLE_H_
#define KOMPRIX_TAGS_NAME_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace komprix {

/// A name's first 16 bytes as two words, zero past its end, and its length:
/// all of a short name, and what a table compares first.
struct NameKey {
  std::uint64_t w0 = 0, w1 = 0;
  std::size_t length = 0;

  /// The key of the `length` bytes at `p`; 16 bytes from `p` must be readable.
  static NameKey of(const char* p, std::size_t length) {
    // A window over sixteen 0xff bytes and sixteen zeros gives the mask of
    // the first `length` bytes, whatever the byte order.
    static const unsigned char kOnes[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                            0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const unsigned char* mask = kOnes + 16 - (length < 16 ? length : 16);
    NameKey k;
    std::uint64_t m0, m1;
    std::memcpy(&k.w0, p, 8);
    std::memcpy(&k.w1, p + 8, 8);
    std::memcpy(&m0, mask, 8);
    std::memcpy(&m1, mask + 8, 8);
    k.w0 &= m0;
    k.w1 &= m1;
    k.length = length;
    return k;
  }
};

/// The level steps of up to kMaxNames names of at most kMaxLength bytes; the
/// lookup of a known name costs a hash of two words and their comparison.
/// Names that do not fit take the long way each time.
class NameTable {
 public:
  static constexpr std::size_t kSlotBits = 10;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  static constexpr std::size_t kMaxNames = kSlots / 2;
  static constexpr std::size_t kMaxLength = 64;

  struct Entry {
    std::uint64_t w0 = 0, w1 = 0;
    std::uint32_t tailOffset = 0;  // in tails_: the bytes past the first 16
    std::uint8_t length = 0;
    bool used = false;
    std::int8_t step = 0;  // -1 closes a level, +1 opens one
  };

  NameTable() : slots_(kSlots) {}

  /// The entry of the name `key`, whose bytes are at `bytes` (read only past
  /// its first 16), or null; `slot` is then where it goes.
  const Entry* find(const NameKey& key, const char* bytes, std::size_t* slot) const {
    const std::uint64_t h =
        (key.w0 ^ (key.w1 * 0x9e3779b97f4a7c15ull) ^ key.length) * 0xff51afd7ed558ccdull;
    std::size_t i = static_cast<std::size_t>(h >> (64 - kSlotBits));
    while (slots_[i].used) {
      const Entry& e = slots_[i];
      if (e.w0 == key.w0 && e.w1 == key.w1 && e.length == key.length &&
          (key.length <= 16 ||
           std::memcmp(tails_.data() + e.tailOffset, bytes + 16, key.length - 16) == 0)) {
        return &e;
      }
      i = (i + 1) & (kSlots - 1);
    }
    *slot = i;
    return nullptr;
  }

  bool canAdd(std::size_t length) const { return count_ < kMaxNames && length <= kMaxLength; }

  /// Adds the name `key` with the bytes `bytes` at the `slot` find() gave.
  void add(std::size_t slot, const NameKey& key, const char* bytes, std::int8_t step);

 private:
  std::vector<Entry> slots_;
  std::string tails_;
  std::size_t count_ = 0;
};

}  // namespace komprix

#endif  // KOMPRIX_TAGS_NAME_TABLE_H_
