// The thread that closes large files while the run goes on.
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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
      if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
      fds_.push_back(fd);
    }
    wake_.notify_one();
  }
  ~Reaper() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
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
  std::thread thread_;
};

}  // namespace

void closeLater(int fd) { Reaper::instance().closeLater(fd); }

}  // namespace posix
}  // namespace komprix
