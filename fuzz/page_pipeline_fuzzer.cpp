// One page through the pipeline on any bytes: every sink holds what the
// passes' byte rules give one after another, whatever the list, wherever
// the input's writes are cut, and with the tag scan of AVX2 or without.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/page_pipeline.h"
#include "fuzz/fuzz_helpers.h"
#include "passes/raw_text.h"
#include "tests/reference_passes.h"
#include "tests/memory_streams.h"

namespace {
constexpr std::size_t kMaxInput = 16 * 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace komprix;
  if (size > kMaxInput) return 0;
  fuzz::FuzzInput in = fuzz::splitInput(data, size, 2);
  // The list: empty, or the single tags the page itself teaches.
  ExceptionList list;
  const reference::Squeezed squeezed = reference::squeeze(in.text);
  const reference::Uncommented uncommented = reference::removeComments(squeezed.output);
  if (in.extra & 1) {
    for (const std::string& name : reference::tagPass(uncommented.output, list).names) {
      if (name.find('/') == std::string::npos && name.size() <= 64) list.append(name);
    }
  }
  const reference::Tagged tagged = reference::tagPass(uncommented.output, list);
  const reference::Anchored anchored = reference::addAnchorBlanks(tagged.output);

  MemorySource input(in.text, in.maxRead);
  MemorySink copy, squeezedSink, delivered, taggedSink, outline;
  PageSinks sinks;
  sinks.workingCopy = &copy;
  sinks.squeezed = &squeezedSink;
  sinks.delivered = &delivered;
  sinks.tagged = &taggedSink;
  sinks.outline = &outline;
  // The passes scan for tags with AVX2 or without.
  useAvx2ForTagStarts((in.extra & 2) == 0);
  const PageFigures f = compressPage(input, list, sinks, memoryScratch());
  useAvx2ForTagStarts(true);

  FUZZ_CHECK(copy.data() == in.text, "the working copy is the input");
  FUZZ_CHECK(squeezedSink.data() == squeezed.output, "the squeezed text");
  FUZZ_CHECK(delivered.data() == uncommented.output, "the delivered text");
  FUZZ_CHECK(taggedSink.data() == tagged.output, "the tag pass's text");
  FUZZ_CHECK(outline.data() == tagged.outline, "the outline");
  FUZZ_CHECK(f.squeeze.initialBytes == squeezed.stats.initialBytes, "initialBytes");
  FUZZ_CHECK(f.comments.commentBytes == uncommented.result.commentBytes, "comment bytes");
  FUZZ_CHECK(f.tags.blankCount == tagged.blankCount, "blank count");
  FUZZ_CHECK(f.anchors.blanksAdded == anchored.result.blanksAdded, "blanks added");
  FUZZ_CHECK(f.anchors.measuredLength == anchored.result.measuredLength, "final length");
  return 0;
}
