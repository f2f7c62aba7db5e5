// The comment pass on any bytes: the input with whole comments taken out,
// the bytes taken out being those counted, and the same result as the byte
// rules wherever the reads are cut, with the tag scan of AVX2 or without.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_helpers.h"
#include "passes/comment_pass.h"
#include "passes/raw_text.h"
#include "tests/reference_passes.h"
#include "tests/pass_runs.h"

namespace {
constexpr std::size_t kMaxInput = 16 * 1024;
constexpr std::int64_t kShortestComment = 5;  // "<!-->"

bool sameResult(const komprix::CommentResult& a, const komprix::CommentResult& b) {
  return a.commentCount == b.commentCount && a.commentBytes == b.commentBytes &&
         a.measuredLength == b.measuredLength;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace komprix;
  if (size > kMaxInput) return 0;
  fuzz::FuzzInput in = fuzz::splitInput(data, size);

  const auto whole = fuzz::runInMemory(runCommentPass, in.text);
  const std::string& text = whole.output;
  const CommentResult& r = whole.result;

  FUZZ_CHECK(r.measuredLength == static_cast<std::int64_t>(text.size()),
             "the measured length is the output's length");
  FUZZ_CHECK(static_cast<std::int64_t>(text.size()) + r.commentBytes ==
                 static_cast<std::int64_t>(in.text.size()),
             "every byte taken out is counted, and no other");
  FUZZ_CHECK(r.commentBytes >= kShortestComment * r.commentCount,
             "a comment is at least \"<!-->\"");
  FUZZ_CHECK(fuzz::isSubsequence(in.text, text), "bytes are only taken out, in order");
  if (r.commentCount == 0) FUZZ_CHECK(text == in.text, "without a comment nothing changes");
  if (in.text.find("<!--") == std::string::npos) {
    FUZZ_CHECK(r.commentCount == 0, "no comment without an opening mark");
  }

  // The cut run scans for tags with AVX2 or without, by the read size.
  useAvx2ForTagStarts(in.maxRead % 2 == 0);
  const auto cut = fuzz::runInMemory(runCommentPass, in.text, in.maxRead);
  useAvx2ForTagStarts(true);
  FUZZ_CHECK(cut.output == text && sameResult(cut.result, r),
             "the output does not depend on where the reads are cut");

  // Fed as a sink, in pieces, it keeps a comment that spans pieces aside
  // instead of reading it again.
  MemorySink fedSink;
  CommentPass fed(fedSink, memoryScratch());
  for (std::size_t at = 0; at < in.text.size(); at += in.maxRead) {
    fed.input().write(in.text.data() + at, std::min(in.maxRead, in.text.size() - at));
  }
  fed.input().close();
  FUZZ_CHECK(fedSink.data() == text && sameResult(fed.result(), r),
             "fed in pieces it gives the same");

  reference::Uncommented slow = reference::removeComments(in.text);
  FUZZ_CHECK(slow.output == text, "the text agrees with the byte rules");
  FUZZ_CHECK(sameResult(slow.result, r), "the figures agree with the byte rules");
  return 0;
}
