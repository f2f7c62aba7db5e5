// Writing behind the passes: the sinks of a run take their bytes at once and
// a thread of their own hands them to the files, so that the passes go on
// while the system copies the bytes into its cache or waits for the disk.
#ifndef KOMPRIX_CORE_WRITE_BEHIND_H_
#define KOMPRIX_CORE_WRITE_BEHIND_H_

#include <cstddef>
#include <memory>

#include "base/byte_stream.h"

namespace komprix {

class WriteBehind {
 public:
  /// At most `maxQueued` bytes wait at any time; a run that gets that far
  /// ahead of its files waits for them. Without `threaded`, the sinks write
  /// at once: for a small page a thread costs more than it saves.
  explicit WriteBehind(bool threaded = true, std::size_t maxQueued = 2u << 20);
  /// Writes what is queued, drops any failure, and ends the thread.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  /// A sink that writes to `target` behind the caller, in order. A failure
  /// of the target shows at the sink's next write or at its close; the bytes
  /// after it are dropped. Closing the sink waits for its bytes and closes
  /// the target. `target` must outlive the sink.
  std::unique_ptr<ByteSink> behind(ByteSink& target);

 private:
  class Queue;
  class Sink;
  std::unique_ptr<Queue> queue_;
};

}  // namespace komprix

#endif  // KOMPRIX_CORE_WRITE_BEHIND_H_
