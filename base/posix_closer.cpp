// The threads that close large files while the run goes on.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "base/posix_internal.h"

namespace komprix {
namespace posix {

namespace {
// One thread while one is enough; another while every one is busy, up to
// one per core, since a file system frees several files at once about as
// fast as one (komprix-site replaces many pages' results together).
class Reaper {
 public:
  static Reaper& instance() {
    static Reaper reaper;
    return reaper;
  }
  void closeLater(int fd) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A thread woken for a file counts as idle until it takes one.
      if (fds_.size() >= idle_ && !failed_ && threads_.size() < maxThreads_) start();
      if (!threads_.empty()) {
        fds_.push_back(fd);
        fd = -1;
      }
    }
    if (fd >= 0) {
      // No thread to be had: the run itself pays for the close.
      ::close(fd);
      return;
    }
    wake_.notify_one();
  }
  ~Reaper() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (pthread_t thread : threads_) ::pthread_join(thread, nullptr);
  }

 private:
  Reaper() {
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    maxThreads_ = static_cast<std::size_t>(std::clamp(cores, 1L, 16L));
  }

  void start() {
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    // It only closes: a small stack, so that a process short of memory
    // still gets it.
    ::pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    if (::pthread_create(&thread, &attributes, serve, this) == 0) {
      threads_.push_back(thread);
      ++idle_;
    } else {
      failed_ = true;
    }
    ::pthread_attr_destroy(&attributes);
  }

  static void* serve(void* self) {
    static_cast<Reaper*>(self)->serve();
    return nullptr;
  }

  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !fds_.empty(); });
      if (fds_.empty()) return;
      int fd = fds_.front();
      fds_.pop_front();
      --idle_;
      lock.unlock();
      ::close(fd);
      lock.lock();
      ++idle_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<int> fds_;
  std::vector<pthread_t> threads_;
  std::size_t maxThreads_ = 1;
  std::size_t idle_ = 0;  // threads waiting for a file
  bool stopping_ = false;
  bool failed_ = false;
};

}  // namespace

void closeLater(int fd) { Reaper::instance().closeLater(fd); }

}  // namespace posix
}  // namespace komprix
