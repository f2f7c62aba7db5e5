// What the files of base/ that make system calls share: a descriptor that
// closes itself, the temporary files that have a name (which a stop signal
// removes), signals held while such a name comes or goes, and the thread
// that closes large files. Not for use above base/.
#ifndef KOMPRIX_BASE_POSIX_INTERNAL_H_
#define KOMPRIX_BASE_POSIX_INTERNAL_H_

#include <signal.h>
#include <unistd.h>

#include <string>

namespace komprix {
namespace posix {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

/// Notes the name of a temporary file, for the signal handler to remove;
/// returns its slot, or -1 when the name cannot be noted.
int registerTemp(const std::string& name);
void unregisterTemp(int slot);
/// Removes the noted temporary files, then ends the process by `signal`.
void removeTempsAndDie(int signal);

// Signals that would end the process are held while a temporary file gets or
// loses its name, so that the handler never misses one.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~HeldSignals() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t old_;
};

/// A name beside `target` for a temporary file that becomes it by a rename.
std::string tempNameFor(const std::string& target);

/// The tree operations of the machine's file system (posix_tree.cpp).
void makeDirectories(const std::string& name, unsigned permissions);
std::string readLink(const std::string& name);
void replaceWithLink(const std::string& name, const std::string& target);
std::string absolutePath(const std::string& name);

/// Closes `fd` on a thread of its own: the last close of a large file that
/// has lost its name frees its pages and blocks, which on some file systems
/// takes half a second per GB, while the run goes on. The process waits for
/// it only as it ends.
void closeLater(int fd);

}  // namespace posix
}  // namespace komprix

#endif  // KOMPRIX_BASE_POSIX_INTERNAL_H_
