/*
 * Runs one pass alone: each function builds the pass around its sink, pumps the whole source
 * through the pass's input and then reads the figures the pass gathered.
 */
#include "tests/pass_runs.h"

namespace komprix {

SqueezeStats runSqueezePass(ByteSource& input, ByteSink& output) {
  // findRestStart() examines the source before pump() reads it, so the source must allow reading
  // twice.
  SqueezePass pass(output, SqueezePass::findRestStart(input), memoryScratch());
  pump(input, pass.input());
  return pass.stats();
}

CommentResult runCommentPass(ByteSource& input, ByteSink& output) {
  CommentPass pass(output, memoryScratch());
  pump(input, pass.input());
  return pass.result();
}

TagPassResult runTagPass(const ExceptionList& exceptions, ByteSource& input, ByteSink& output,
                         ByteSink& outline, ScratchSpace& scratch) {
  TagPass pass(exceptions, output, outline, scratch);
  pump(input, pass.input());
  return pass.result();
}

AnchorResult runAnchorPass(ByteSource& input, ByteSink& output) {
  AnchorPass pass(output);
  pump(input, pass.input());
  return pass.result();
}

}  // namespace komprix
