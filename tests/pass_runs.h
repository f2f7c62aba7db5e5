// Each pass over a whole source into a sink, its scratch files in memory:
// how tests, benchmarks and fuzz targets run one pass by itself. A run of
// the program feeds the passes block by block through the page pipeline.
#ifndef KOMPRIX_TESTS_PASS_RUNS_H_
#define KOMPRIX_TESTS_PASS_RUNS_H_

#include "base/byte_stream.h"
#include "passes/anchor_pass.h"
#include "passes/comment_pass.h"
#include "passes/squeeze_pass.h"
#include "tags/exception_list.h"
#include "tags/tag_pass.h"
#include "tests/memory_streams.h"

namespace komprix {

/// Squeezes `input` into `output` and closes the output.
SqueezeStats runSqueezePass(ByteSource& input, ByteSink& output);
/// Copies `input` to `output` less every comment, and closes the output.
CommentResult runCommentPass(ByteSource& input, ByteSink& output);
/// The tag pass over `input`: its text to `output`, its outline to `outline`.
TagPassResult runTagPass(const ExceptionList& exceptions, ByteSource& input, ByteSink& output,
                         ByteSink& outline, ScratchSpace& scratch = memoryScratch());
/// The anchor pass over `input` into `output`.
AnchorResult runAnchorPass(ByteSource& input, ByteSink& output);

}  // namespace komprix

#endif  // KOMPRIX_TESTS_PASS_RUNS_H_
