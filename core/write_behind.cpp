#include "core/write_behind.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/process.h"

namespace komprix {

namespace {

// Bytes the queue copied, and keeps for reuse once written.
struct Bytes {
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;
};

// One write or the close of a stream, shared by its files: done when every
// file has taken it.
struct Piece {
  std::uint64_t seq;
  const char* data;
  std::size_t size;
  BlockBuffer* lent;  // released when done; else the bytes are in `copy`
  Bytes copy;
  std::size_t left;  // files that have yet to take it
  bool close;
};

struct Stream;

// One file of a stream: the pieces before `next` it has taken.
struct File {
  Stream* stream;
  ByteSink* sink;
  std::size_t index;  // its place among the stream's files
  std::uint64_t next = 0;
  bool busy = false;      // a writer is on it
  bool ready = false;     // it waits in the queue for a writer
  bool atClose = false;   // it waits for the other files to take their bytes
};

// The pieces of one stream that a file still has to take, in order; each
// file takes them in order, so they are done in order.
struct Stream {
  std::deque<Piece> pieces;
  std::vector<File> files;
  std::uint64_t nextSeq = 0;
  // The first failure in the order of the bytes, then of the files: what a
  // single writer taking the files in turn would have met first.
  std::exception_ptr failure;
  std::uint64_t failedSeq = 0;
  std::size_t failedFile = 0;

  Piece& piece(std::uint64_t seq) {
    return pieces[static_cast<std::size_t>(seq - pieces.front().seq)];
  }
  bool hasWork(const File& f) const { return f.next < nextSeq; }
  // Nothing after the first failure reaches a file.
  bool wanted(std::uint64_t seq, std::size_t file) const {
    return !failure || seq < failedSeq || (seq == failedSeq && file < failedFile);
  }
  void fail(std::uint64_t seq, std::size_t file, std::exception_ptr e) {
    if (!failure || seq < failedSeq || (seq == failedSeq && file < failedFile)) {
      failure = std::move(e);
      failedSeq = seq;
      failedFile = file;
    }
  }
};

}  // namespace

unsigned WriteBehind::writersFor(unsigned cores) {
  return std::max(1u, std::min(3u, cores > 0 ? cores - 1 : 0u));
}

class WriteBehind::Queue {
 public:
  // As many writers as the system gives threads, up to `writers`; none is
  // an error (std::system_error) that leaves no thread behind.
  Queue(std::size_t maxQueued, unsigned writers) : maxQueued_(maxQueued) {
    for (unsigned i = 0; i < writers; ++i) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        if (!threads_.empty()) break;
        throw;
      }
    }
  }

  ~Queue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  unsigned writers() const { return static_cast<unsigned>(threads_.size()); }

  void write(Stream& s, const char* data, std::size_t size, BlockBuffer* lent) {
    if (s.files.empty()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    throwIfFailed(s, lock);
    // A run that has got far enough ahead waits for its files, until half
    // the bound is free: waiting for each block in turn would cost a system
    // call on each side for every block.
    if (queued_ > 0 && queued_ + size > maxQueued_) {
      waitDone(lock, [&] { return queued_ <= maxQueued_ / 2 || s.failure; });
    }
    throwIfFailed(s, lock);
    Bytes copy;
    if (lent != nullptr) {
      lent->keep();
    } else {
      copy = spare();
      lock.unlock();
      if (copy.capacity < size) {
        copy.data.reset(new char[size]);
        copy.capacity = size;
      }
      std::memcpy(copy.data.get(), data, size);
      data = copy.data.get();
      lock.lock();
    }
    queued_ += size;
    add(s, Piece{s.nextSeq, data, size, lent, std::move(copy), s.files.size(), false});
  }

  void close(Stream& s) {
    if (s.files.empty()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    add(s, Piece{s.nextSeq, nullptr, 0, nullptr, {}, s.files.size(), true});
    waitDone(lock, [&] { return s.pieces.empty(); });
    if (s.failure) std::rethrow_exception(s.failure);
  }

  // Waits until nothing of `s` is queued any more, so that it may go.
  void forget(Stream& s) {
    std::unique_lock<std::mutex> lock(mutex_);
    waitDone(lock, [&] { return s.pieces.empty(); });
  }

 private:
  // A failure shows once every file has come as far as it: then it is the
  // first of the stream's, whichever file a writer met it in first.
  void throwIfFailed(Stream& s, std::unique_lock<std::mutex>& lock) {
    if (!s.failure) return;
    waitDone(lock, [&] { return s.pieces.empty(); });
    std::rethrow_exception(s.failure);
  }

  // The caller waits for the writers, which are all awake meanwhile.
  template <typename Until>
  void waitDone(std::unique_lock<std::mutex>& lock, Until until) {
    if (until()) return;
    wakeWriters();
    ++waiting_;
    done_.wait(lock, until);
    --waiting_;
  }

  // Waking a writer costs the caller a system call, and one for each block
  // would take a good part of its time: idle writers are woken once a few
  // pieces wait, and whenever the caller waits for them.
  void wakeWriters() {
    if (unwoken_ == 0) return;
    unwoken_ = 0;
    if (idle_ > 0) wake_.notify_all();
  }

  void add(Stream& s, Piece piece) {
    s.pieces.push_back(std::move(piece));
    ++s.nextSeq;
    for (File& f : s.files) {
      if (!f.busy && !f.ready) {
        f.ready = true;
        ready_.push_back(&f);
      }
    }
    if (++unwoken_ >= kWakeAfter || s.pieces.back().close) wakeWriters();
  }

  // The buffer of an earlier copy, so that its memory is used again.
  Bytes spare() {
    if (spares_.empty()) return {};
    Bytes b = std::move(spares_.back());
    spares_.pop_back();
    spareBytes_ -= b.capacity;
    return b;
  }

  // A piece every file has taken: its buffer goes back to its owner, or is
  // kept for the next copy while what waits and what is kept stay within
  // the bound.
  void done(Stream& s) {
    Piece& p = s.pieces.front();
    queued_ -= p.size;
    if (p.lent != nullptr) p.lent->release();
    if (p.copy.capacity > 0 && queued_ + spareBytes_ + p.copy.capacity <= maxQueued_) {
      spareBytes_ += p.copy.capacity;
      spares_.push_back(std::move(p.copy));
    }
    s.pieces.pop_front();
    // Every file has its bytes: the files that wait may close.
    if (!s.pieces.empty() && s.pieces.front().close) {
      for (File& f : s.files) {
        if (f.atClose) {
          f.atClose = false;
          f.ready = true;
          ready_.push_back(&f);
        }
      }
    }
  }

  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (ready_.empty() && !stopping_) {
        ++idle_;
        wake_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
        --idle_;
      }
      if (ready_.empty()) return;
      File& f = *ready_.front();
      ready_.pop_front();
      f.ready = false;
      f.busy = true;
      Stream& s = *f.stream;
      Piece& p = s.piece(f.next);
      if (p.close && s.pieces.front().seq != p.seq) {
        // A file is closed only once every file of the stream has all its
        // bytes, so that none is closed after a failure of another.
        f.busy = false;
        f.atClose = true;
        continue;
      }
      const bool wanted = s.wanted(p.seq, f.index);
      lock.unlock();
      std::exception_ptr failure;
      if (wanted) {
        try {
          if (p.close) {
            f.sink->close();
          } else {
            f.sink->write(p.data, p.size);
          }
        } catch (...) {
          failure = std::current_exception();
        }
      }
      lock.lock();
      if (failure) s.fail(p.seq, f.index, failure);
      ++f.next;
      f.busy = false;
      if (--p.left == 0) done(s);
      // The file goes to the back, so that the writers share the files.
      if (s.hasWork(f)) {
        f.ready = true;
        ready_.push_back(&f);
      }
      // The caller waits for room or for this stream's end.
      if (waiting_ > 0 && (queued_ <= maxQueued_ / 2 || s.pieces.empty())) done_.notify_all();
    }
  }

  // Pieces added before idle writers are woken. Fewer than a ring's buffers
  // may wait unwoken, so that a ring that waits for one is never left
  // waiting.
  static constexpr unsigned kWakeAfter = 4;
  static_assert(kWakeAfter <= BlockRing::kMostBuffers, "no ring may wait for writers not woken");

  const std::size_t maxQueued_;
  std::mutex mutex_;
  std::condition_variable wake_;  // the writers: a file has work
  std::condition_variable done_;  // the callers: a piece is done
  std::deque<File*> ready_;
  std::vector<Bytes> spares_;
  std::size_t queued_ = 0;
  std::size_t spareBytes_ = 0;
  unsigned unwoken_ = 0;  // pieces added since the writers were last woken
  unsigned idle_ = 0;     // writers waiting for work
  unsigned waiting_ = 0;  // callers waiting for the writers
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

class WriteBehind::Sink : public ByteSink {
 public:
  Sink(Queue* queue, const std::vector<ByteSink*>& files) : queue_(queue) {
    for (ByteSink* f : files) {
      if (f != nullptr) stream_.files.push_back(File{&stream_, f, stream_.files.size()});
    }
  }
  ~Sink() override {
    if (queue_ != nullptr) queue_->forget(stream_);
  }
  void write(const char* data, std::size_t size) override {
    if (size == 0) return;
    if (queue_ == nullptr) {
      for (File& f : stream_.files) f.sink->write(data, size);
    } else {
      queue_->write(stream_, data, size, nullptr);
    }
  }
  void writeLent(const char* data, std::size_t size, BlockBuffer& buffer) override {
    if (size == 0) return;
    if (queue_ == nullptr) {
      write(data, size);
    } else {
      queue_->write(stream_, data, size, &buffer);
    }
  }
  void close() override {
    if (closed_) return;
    closed_ = true;
    if (queue_ == nullptr) {
      for (File& f : stream_.files) f.sink->close();
    } else {
      queue_->close(stream_);
    }
  }

 private:
  Queue* queue_;  // null: written at once
  Stream stream_;
  bool closed_ = false;
};

namespace {
// Where the system gives no thread, the sinks write at once.
template <typename Queue>
std::unique_ptr<Queue> startQueue(std::size_t maxQueued, unsigned writers) {
  try {
    return std::make_unique<Queue>(maxQueued, writers);
  } catch (const std::system_error&) {
    return nullptr;
  }
}
}  // namespace

WriteBehind::WriteBehind(bool threaded, std::size_t maxQueued, unsigned writers)
    : queue_(threaded ? startQueue<Queue>(maxQueued,
                                          writers > 0 ? writers : writersFor(onlineCores()))
                      : nullptr) {}

WriteBehind::~WriteBehind() = default;

unsigned WriteBehind::writers() const { return queue_ ? queue_->writers() : 0; }

std::unique_ptr<ByteSink> WriteBehind::behind(std::vector<ByteSink*> files) {
  return std::make_unique<Sink>(queue_.get(), files);
}

}  // namespace komprix
