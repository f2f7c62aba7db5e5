#include "core/write_behind.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <memory>
#include <vector>

namespace komprix {

// What one sink has written behind: its target, the jobs of its still
// queued, and the first failure of the target.
struct Target {
  explicit Target(ByteSink& to) : sink(to) {}
  ByteSink& sink;
  std::size_t pending = 0;
  std::exception_ptr failure;
};

class WriteBehind::Queue {
 public:
  explicit Queue(std::size_t maxQueued) : maxQueued_(maxQueued), thread_([this] { serve(); }) {}

  ~Queue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void write(Target& t, const char* data, std::size_t size) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (t.failure) std::rethrow_exception(t.failure);
    // A run that has got far enough ahead waits for its files.
    done_.wait(lock, [&] { return queued_ == 0 || queued_ + size <= maxQueued_ || t.failure; });
    if (t.failure) std::rethrow_exception(t.failure);
    Bytes bytes = spare();
    lock.unlock();
    if (bytes.capacity < size) {
      bytes.data.reset(new char[size]);
      bytes.capacity = size;
    }
    std::memcpy(bytes.data.get(), data, size);
    bytes.size = size;
    lock.lock();
    jobs_.push_back(Job{&t, std::move(bytes), false});
    queued_ += size;
    ++t.pending;
    wake_.notify_one();
  }

  void close(Target& t) {
    std::unique_lock<std::mutex> lock(mutex_);
    jobs_.push_back(Job{&t, {}, true});
    ++t.pending;
    wake_.notify_one();
    done_.wait(lock, [&] { return t.pending == 0; });
    if (t.failure) std::rethrow_exception(t.failure);
  }

  // Waits until nothing of `t` is queued any more, so that it may go.
  void forget(Target& t) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return t.pending == 0; });
  }

 private:
  struct Bytes {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
    std::size_t size = 0;
  };
  struct Job {
    Target* target;
    Bytes bytes;
    bool close;
  };

  // The buffer of an earlier job, so that its memory is used again.
  Bytes spare() {
    if (spares_.empty()) return {};
    Bytes b = std::move(spares_.back());
    spares_.pop_back();
    spareBytes_ -= b.capacity;
    return b;
  }

  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      Target& t = *job.target;
      const bool failed = static_cast<bool>(t.failure);
      lock.unlock();
      std::exception_ptr failure;
      if (!failed) {
        try {
          if (job.close) {
            t.sink.close();
          } else {
            t.sink.write(job.bytes.data.get(), job.bytes.size);
          }
        } catch (...) {
          failure = std::current_exception();
        }
      }
      lock.lock();
      if (failure && !t.failure) t.failure = failure;
      queued_ -= job.bytes.size;
      --t.pending;
      // What waits and what is kept for reuse together stay within the bound.
      if (!job.close && queued_ + spareBytes_ + job.bytes.capacity <= maxQueued_) {
        spareBytes_ += job.bytes.capacity;
        spares_.push_back(std::move(job.bytes));
      }
      done_.notify_all();
    }
  }

  const std::size_t maxQueued_;
  std::mutex mutex_;
  std::condition_variable wake_;  // the thread: there is work
  std::condition_variable done_;  // the callers: a job is done
  std::deque<Job> jobs_;
  std::vector<Bytes> spares_;
  std::size_t queued_ = 0;
  std::size_t spareBytes_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

// What a sink written at once needs of the queue: nothing.
class Direct : public ByteSink {
 public:
  explicit Direct(ByteSink& target) : target_(target) {}
  void write(const char* data, std::size_t size) override { target_.write(data, size); }
  void close() override { target_.close(); }

 private:
  ByteSink& target_;
};

class WriteBehind::Sink : public ByteSink {
 public:
  Sink(Queue& queue, ByteSink& target) : queue_(queue), target_(target) {}
  ~Sink() override { queue_.forget(target_); }
  void write(const char* data, std::size_t size) override {
    if (size > 0) queue_.write(target_, data, size);
  }
  void close() override {
    if (closed_) return;
    closed_ = true;
    queue_.close(target_);
  }

 private:
  Queue& queue_;
  Target target_;
  bool closed_ = false;
};

namespace {
// Where the system gives no thread, the sinks write at once.
template <typename Queue>
std::unique_ptr<Queue> startQueue(std::size_t maxQueued) {
  try {
    return std::make_unique<Queue>(maxQueued);
  } catch (const std::system_error&) {
    return nullptr;
  }
}
}  // namespace

WriteBehind::WriteBehind(bool threaded, std::size_t maxQueued)
    : queue_(threaded ? startQueue<Queue>(maxQueued) : nullptr) {}

WriteBehind::~WriteBehind() = default;

std::unique_ptr<ByteSink> WriteBehind::behind(ByteSink& target) {
  if (!queue_) return std::make_unique<Direct>(target);
  return std::make_unique<Sink>(*queue_, target);
}

}  // namespace komprix
