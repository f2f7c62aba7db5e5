/*
 * Stores a new name in the slot that a failed find() reported.
 */
#include "tags/name_table.h"

namespace komprix {

// canAdd() must hold first: a find() that misses stops only at a free slot.
void NameTable::add(std::size_t slot, const NameKey& key, const char* bytes, std::int8_t step) {
  Entry& e = slots_[slot];
  e.w0 = key.w0;
  e.w1 = key.w1;
  e.tailOffset = static_cast<std::uint32_t>(tails_.size());
  e.length = static_cast<std::uint8_t>(key.length);
  e.used = true;
  e.step = step;
  if (key.length > 16) tails_.append(bytes + 16, key.length - 16);
  ++count_;
}

}  // namespace komprix
