// The thread that closes large files while the run goes on.
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/posix_internal.h"

namespace komprix {
namespace posix {

namespace {
class Reaper {
 public:
  static Reaper& instance() {
    static Reaper reaper;
    return reaper;
  }
  void closeLater(int fd) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!started_ && !failed_) start();
      if (started_) {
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
    wake_.notify_one();
    if (started_) ::pthread_join(thread_, nullptr);
  }

 private:
  void start() {
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    // It only closes: a small stack, so that a process short of memory
    // still gets it.
    ::pthread_attr_setstacksize(&attributes, 256 * 1024);
    started_ = ::pthread_create(&thread_, &attributes, serve, this) == 0;
    failed_ = !started_;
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
      lock.unlock();
      ::close(fd);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<int> fds_;
  bool stopping_ = false;
  bool started_ = false;
  bool failed_ = false;
  pthread_t thread_;
};

}  // namespace

void closeLater(int fd) { Reaper::instance().closeLater(fd); }

}  // namespace posix
}  // namespace komprix
