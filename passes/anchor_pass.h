// The anchor pass: a blank in front of every link opening that does not
// follow a tag.
#ifndef KOMPRIX_PASSES_ANCHOR_PASS_H_
#define KOMPRIX_PASSES_ANCHOR_PASS_H_

#include <cstdint>
#include <memory>

#include "base/byte_stream.h"
#include "passes/pass_frame.h"

namespace komprix {

struct AnchorResult {
  std::int64_t blanksAdded = 0;
  /// Length of the output: the run's final length.
  std::int64_t measuredLength = 0;
};

class AnchorPass : private BlockConsumer {
 public:
  /// A pass that copies its input to `output` with one blank put in front of
  /// every "<a h" (exactly these four bytes) whose preceding byte is not ">";
  /// one at the very start counts as not preceded by ">".
  explicit AnchorPass(ByteSink& output);
  /// The same pass that only measures its output: nothing is written.
  AnchorPass();

  /// Where the input is written; closing it ends the pass and closes the
  /// output.
  ByteSink& input() { return input_; }
  /// The figures, complete once the input is closed.
  const AnchorResult& result() const { return result_; }

 private:
  void consume(const InputBlock& block) override;
  void finish(const InputBlock& tail) override;

  // Null when the output is only measured.
  std::unique_ptr<PassOutput> output_;
  AnchorResult result_;
  std::uint64_t written_ = 0;  // input bytes before this have been written
  PassInput input_;
};

}  // namespace komprix

#endif  // KOMPRIX_PASSES_ANCHOR_PASS_H_
