// The squeeze pass on any bytes: the same text and figures as the byte rules,
// wherever the reads are cut, with the tag scan of AVX2 or without; with no
// start tag of a raw element in the input, at most one line end, at the
// very end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_helpers.h"
#include "passes/raw_text.h"
#include "passes/squeeze_pass.h"
#include "tests/reference_passes.h"
#include "tests/pass_runs.h"

namespace {
constexpr std::size_t kMaxInput = 16 * 1024;

// True when the input may hold the start tag of an element whose line ends
// the pass keeps.
bool mayHoldRawText(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (const char* tag : {"<script", "<pre", "<textarea", "<listing", "<xmp"}) {
    if (lower.find(tag) != std::string::npos) return true;
  }
  return false;
}

bool sameStats(const komprix::SqueezeStats& a, const komprix::SqueezeStats& b) {
  return a.initialBytes == b.initialBytes && a.lineCount == b.lineCount &&
         a.blankBytes == b.blankBytes && a.removableBlanks == b.removableBlanks &&
         a.squeezedLines == b.squeezedLines && a.squeezedBytes == b.squeezedBytes;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace komprix;
  if (size > kMaxInput) return 0;
  fuzz::FuzzInput in = fuzz::splitInput(data, size);

  const auto whole = fuzz::runInMemory(runSqueezePass, in.text);
  const std::string& text = whole.output;
  const SqueezeStats& stats = whole.result;

  FUZZ_CHECK(stats.initialBytes == static_cast<std::int64_t>(in.text.size()) + 1,
             "initialBytes is the input's length plus one");
  if (!mayHoldRawText(in.text)) {
    std::size_t end = text.find_first_of("\r\n");
    FUZZ_CHECK(end == std::string::npos ||
                   (end + 2 == text.size() && text.compare(end, 2, "\r\n") == 0),
               "at most one line end, at the very end");
    if (!in.text.empty() && (in.text.back() == '\r' || in.text.back() == '\n')) {
      FUZZ_CHECK(end == std::string::npos, "an input ending with a line end gives none");
    }
  }

  // The cut run scans for tags with AVX2 or without, by the read size.
  useAvx2ForTagStarts(in.maxRead % 2 == 0);
  const auto cut = fuzz::runInMemory(runSqueezePass, in.text, in.maxRead);
  useAvx2ForTagStarts(true);
  FUZZ_CHECK(cut.output == text && sameStats(cut.result, stats),
             "the output does not depend on where the reads are cut");

  // Fed as a sink, in pieces, as the pipeline feeds it.
  MemorySink fedSink;
  {
    MemorySource source(in.text);
    SqueezePass fed(fedSink, SqueezePass::findRestStart(source), memoryScratch());
    for (std::size_t at = 0; at < in.text.size(); at += in.maxRead) {
      fed.input().write(in.text.data() + at, std::min(in.maxRead, in.text.size() - at));
    }
    fed.input().close();
    FUZZ_CHECK(fedSink.data() == text && sameStats(fed.stats(), stats),
               "fed in pieces it gives the same");
  }

  reference::Squeezed slow = reference::squeeze(in.text);
  FUZZ_CHECK(slow.output == text, "the text agrees with the byte rules");
  FUZZ_CHECK(sameStats(slow.stats, stats), "the figures agree with the byte rules");
  return 0;
}
