// The passes' rules taken literally, one byte per step through the pass
// frame's window and readByte. Slow and simple: the fast passes, which work
// on whole blocks, must give the same bytes and figures on every input.
#ifndef KOMPRIX_TESTS_REFERENCE_PASSES_H_
#define KOMPRIX_TESTS_REFERENCE_PASSES_H_

#include <string>
#include <vector>

#include "passes/anchor_pass.h"
#include "passes/comment_pass.h"
#include "passes/squeeze_pass.h"
#include "tags/exception_list.h"
#include "tags/tag_pass.h"

namespace komprix {
namespace reference {

struct Squeezed {
  std::string output;
  SqueezeStats stats;
};
Squeezed squeeze(const std::string& input);

struct Uncommented {
  std::string output;
  CommentResult result;
};
Uncommented removeComments(const std::string& input);

struct Anchored {
  std::string output;
  AnchorResult result;
};
Anchored addAnchorBlanks(const std::string& input);

struct Tagged {
  std::string output;
  std::string outline;
  /// The distinct names, whole, at most TagNames::kCapacity of them.
  std::vector<std::string> names;
  bool namesOverflowed = false;
  std::int64_t blankCount = 0;
};
/// The outline indents at most `maxIndentLevel` levels deep.
Tagged tagPass(const std::string& input, const ExceptionList& exceptions,
               std::int64_t maxIndentLevel = kMaxIndentLevel);

/// Names as TagNames keeps them, one string each: a whole name as it is, a
/// longer one as its first bytes, its length and the hash of its body.
std::vector<std::string> keptForms(const TagNames& names);
std::vector<std::string> keptForms(const std::vector<std::string>& wholeNames);

/// A pass of the frame that copies its input through the window.
std::string copyingPass(const std::string& input, std::uint64_t* measuredLength);

}  // namespace reference
}  // namespace komprix

#endif  // KOMPRIX_TESTS_REFERENCE_PASSES_H_
