// Single-tag discovery: finds the tags a document uses without a closing
// partner, announces the new ones and adds them to the exception list.
#ifndef KOMPRIX_TAGS_SINGLE_TAG_DISCOVERY_H_
#define KOMPRIX_TAGS_SINGLE_TAG_DISCOVERY_H_

#include <string>
#include <string_view>
#include <vector>

#include "tags/exception_list.h"
#include "tags/tag_pass.h"

namespace komprix {

/// What discovery learned for a document.
struct Discovery {
  /// The single tags added to the list, in document order.
  std::vector<std::string> added;
  /// The document held more names than TagNames keeps: nothing was added.
  bool overflowed = false;
};

class SingleTagDiscovery {
 public:
  /// One flag per name: true for a single tag, a name without any "/" whose
  /// closing form ("/" behind its first byte) the document does not hold.
  static std::vector<bool> classify(const TagNames& names);

  /// True for a name that can be learned: "<", an optional "!" or "?", a
  /// letter a to z, then only letters, digits, "-", "_", ":" or ".", then
  /// ">", at most 64 bytes in all. `<br>`, `<!doctype>`, `<?xml>`,
  /// `<svg:rect>` look like tags; what scripts leave, such as
  /// `<0&&r.exec(n)>`, does not.
  static bool looksLikeTag(std::string_view name);

  /// Adds every single tag that looks like a tag and that the list does not
  /// hold yet, in document order, until the list is full. When the document
  /// held more names than TagNames keeps, its classification cannot be
  /// trusted and nothing is added. The caller saves the list when it grew.
  static Discovery run(const TagNames& names, ExceptionList& list);

  /// The four 50-byte lines of the box announcing `name`.
  static std::vector<std::string> box(const std::string& name);
};

}  // namespace komprix

#endif  // KOMPRIX_TAGS_SINGLE_TAG_DISCOVERY_H_
