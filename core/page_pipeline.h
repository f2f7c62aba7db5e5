// One page through the four passes, as one pipeline: the core of a run,
// without a working file or a name of its own, for komprix and for the site
// program alike.
#ifndef KOMPRIX_CORE_PAGE_PIPELINE_H_
#define KOMPRIX_CORE_PAGE_PIPELINE_H_

#include "passes/anchor_pass.h"
#include "base/byte_stream.h"
#include "passes/comment_pass.h"
#include "passes/squeeze_pass.h"
#include "tags/exception_list.h"
#include "tags/tag_pass.h"

namespace komprix {

/// Where a page's bytes go as the passes make them; every sink may be left
/// out. Each is closed when its bytes are complete.
struct PageSinks {
  ByteSink* workingCopy = nullptr;  // the input, as it was read
  ByteSink* squeezed = nullptr;     // the lines joined
  ByteSink* delivered = nullptr;    // without comments: the compressed text
  ByteSink* tagged = nullptr;       // with the blanks around tags dropped
  ByteSink* outline = nullptr;      // the outline of tags and texts
};

/// What the passes found, for the reports.
struct PageFigures {
  SqueezeStats squeeze;
  CommentResult comments;
  TagPassResult tags;
  AnchorResult anchors;
};

/// Runs the squeeze, comment, tag and anchor passes over `input`, block by
/// block: every pass hands its output to the next as it makes it, so that
/// memory stays small whatever the page, and nothing is written but what
/// `sinks` ask for (the anchor pass's output is only counted). What a pass
/// must set aside for a while goes to `scratch`. Throws what the input or a
/// sink throws; the sinks then hold what reached them.
PageFigures compressPage(ByteSource& input, const ExceptionList& exceptions,
                         const PageSinks& sinks, ScratchSpace& scratch);

}  // namespace komprix

#endif  // KOMPRIX_CORE_PAGE_PIPELINE_H_
