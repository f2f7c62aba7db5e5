// The distinct tag names of a document, as the tag pass collects them for
// single-tag discovery.
#ifndef KOMPRIX_TAGS_TAG_NAMES_H_
#define KOMPRIX_TAGS_TAG_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tags/name_hash.h"

namespace komprix {

/// A tag name as TagNames keeps it. A name of up to kWholeLength bytes is
/// kept whole: that covers every name that can be learned and the closing
/// name of each. Of a longer name only its first kWholeLength bytes, its
/// length and a hash of its body are kept: enough to tell names apart, to
/// match a closing name to its opener and to count towards the capacity, so
/// that a tag of any length costs a few bytes. (Two long names alike in
/// length, first bytes and hash would count as one; long names are never
/// learned.) The body is what a closing name shares with its opener: the
/// bytes behind the first byte, and behind the "/" of a closing name ("</x>"
/// and "<x>" both have the body "x>").
struct TagName {
  static constexpr std::size_t kWholeLength = 65;

  /// The whole name, or its first kWholeLength bytes.
  std::string text;
  std::uint64_t length = 0;
  NameHash::Digest bodyHash;
  /// A "/" anywhere in the name.
  bool slash = false;

  /// The name `name` as it is kept.
  static TagName of(std::string_view name);
  bool whole() const { return length == text.size(); }
  /// The name's second byte is "/".
  bool closing() const { return text.size() >= 2 && text[1] == '/'; }
  /// Where the body begins in a name that has these first bytes.
  static std::size_t bodyStart(std::string_view first) {
    if (first.size() >= 2 && first[1] == '/') return 2;
    return first.empty() ? 0 : 1;
  }
};

/// The distinct tag names of a document in order of first appearance.
class TagNames {
 public:
  static constexpr std::size_t kCapacity = 200;

  /// Adds `name` unless it is empty or already held. A name past the
  /// capacity is not added; overflowed() then tells that names were lost.
  void add(std::string_view name);
  void add(TagName name);
  std::size_t count() const { return names_.size(); }
  /// Their texts: whole names, and the first bytes of longer ones.
  const std::vector<std::string>& names() const { return names_; }
  const std::vector<TagName>& entries() const { return entries_; }
  bool overflowed() const { return overflowed_; }

 private:
  std::vector<TagName> entries_;
  std::vector<std::string> names_;
  // Whole names by their text, longer ones by a key longer than any whole name.
  std::unordered_set<std::string> lookup_;
  bool overflowed_ = false;
};

}  // namespace komprix

#endif  // KOMPRIX_TAGS_TAG_NAMES_H_
