// Writing behind the passes: the sinks of a run take their bytes at once and
// threads of their own hand them to the files, so that the passes go on
// while the system copies the bytes into its cache or waits for the disk.
#ifndef KOMPRIX_CORE_WRITE_BEHIND_H_
#define KOMPRIX_CORE_WRITE_BEHIND_H_

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

#include "base/byte_stream.h"

namespace komprix {

class WriteBehind {
 public:
  /// The writer threads for a machine with `cores` online cores: one for
  /// each core the passes leave, at least one and at most three (the
  /// system's copying into its cache gains little beyond that).
  static unsigned writersFor(unsigned cores);

  /// From this input length on, komprix writes its files behind the
  /// passes: below it starting the writers costs more than they save.
  static constexpr std::uint64_t kWorthFrom = 512u << 10;

  /// At most `maxQueued` bytes wait at any time; a run that gets that far
  /// ahead of its files waits for them. Without `threaded`, the sinks write
  /// at once: for a small page a thread costs more than it saves. `writers`
  /// threads write (0: writersFor the machine's cores).
  explicit WriteBehind(bool threaded = true, std::size_t maxQueued = 4u << 20,
                       unsigned writers = 0);
  /// Writes what is queued, drops any failure, and ends the threads.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  /// A sink that writes its bytes, in order, to each of `files` (null ones
  /// left out) behind the caller: a block lent to it (writeLent) is kept
  /// until every file has it, anything else is copied once. Each file is
  /// written by one thread at a time, different files by different threads
  /// at once. A failure of a file shows at the sink's next write or at its
  /// close, the first of the stream's failures in the order of its bytes
  /// and then of `files`, as one writer taking the files in turn would have
  /// met it; once it is known, no file of the stream takes more bytes, and
  /// none is closed. Closing the sink waits for its bytes and closes the
  /// files, each once all have their bytes. The files must outlive the sink.
  std::unique_ptr<ByteSink> behind(std::vector<ByteSink*> files);
  std::unique_ptr<ByteSink> behind(std::initializer_list<ByteSink*> files) {
    return behind(std::vector<ByteSink*>(files));
  }
  std::unique_ptr<ByteSink> behind(ByteSink& target) { return behind({&target}); }

  /// The writer threads; 0 when the sinks write at once.
  unsigned writers() const;

 private:
  class Queue;
  class Sink;
  std::unique_ptr<Queue> queue_;
};

}  // namespace komprix

#endif  // KOMPRIX_CORE_WRITE_BEHIND_H_
