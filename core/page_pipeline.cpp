#include "core/page_pipeline.h"

namespace komprix {

PageFigures compressPage(ByteSource& input, const ExceptionList& exceptions,
                         const PageSinks& sinks, ScratchSpace& scratch) {
  // Built from the last pass to the first, each writing into the next.
  AnchorPass anchor;  // measured only
  TeeSink tagged{sinks.tagged, &anchor.input()};
  TeeSink outline{sinks.outline};
  TagPass tags(exceptions, tagged, outline, scratch);
  TeeSink delivered{sinks.delivered, &tags.input()};
  CommentPass comments(delivered, scratch);
  TeeSink squeezed{sinks.squeezed, &comments.input()};
  SqueezePass squeeze(squeezed, SqueezePass::findRestStart(input), input);
  TeeSink read{sinks.workingCopy, &squeeze.input()};
  // Closing the first pass's input closes each pass and sink in turn.
  pump(input, read);

  PageFigures figures;
  figures.squeeze = squeeze.stats();
  figures.comments = comments.result();
  figures.tags = tags.result();
  figures.anchors = anchor.result();
  return figures;
}

}  // namespace komprix
