/*
 * Does the run's file work with POSIX calls. Copying, removal, length and locking report failures
 * as an IoError with the name and a German verb, while the search and the same-file test answer
 * with an empty name or false. Nothing is kept between calls except by DirectoryLock, whose open
 * descriptor is the lock.
 */
#include "driver/working_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "passes/byte_stream.h"
#include "passes/file_stream.h"

namespace komprix {

namespace {

constexpr std::size_t kCopyBuffer = 256 * 1024;
// The most one kernel call is asked to copy, 1 GiB; longer files take several rounds of the loop.
constexpr std::size_t kKernelChunk = 1u << 30;

const char* kNotRegular = "keine gewoehnliche Datei";

// Owns one descriptor and closes it on every way out, exceptions included. Copying is forbidden
// because two owners would close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens `name` for reading without waiting on a FIFO, and makes sure it is a
// regular file.
int openRegular(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw IoError(name, "Lesen", errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // close() may overwrite errno, so the reason is saved first.
    int e = errno;
    ::close(fd);
    throw IoError(name, "Lesen", e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) throw IoError(name, "Lesen", EISDIR);
    throw IoError(name, "Lesen", kNotRegular);
  }
  return fd;
}

// Folds only A to Z, whatever the locale; bytes outside that range, such as those of umlauts, must
// match exactly.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void copyFile(const std::string& source, const std::string& target,
              bool durable) {
  // The source is opened before the replacement exists, so an unreadable source throws with the
  // target untouched.
  FileDescriptor in(openRegular(source));
  ReplacementFile out(target, durable);
  const std::string what = source + " nach " + target;
  bool kernel = true;
  for (;;) {
    // Null offsets make the kernel use and advance the descriptors' own positions. Each round
    // therefore goes on where the last ended, and so can the read loop below.
    ssize_t n = ::copy_file_range(in.get(), nullptr, out.fd(), nullptr,
                                  kKernelChunk, 0);
    if (n > 0) continue;
    if (n == 0) break;
    if (errno == EINTR) continue;
    // These errors mean that this way of copying is unavailable here, not that the data is bad, so
    // they lead to the fallback; others end the copy.
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
        errno == EOPNOTSUPP || errno == EPERM) {
      kernel = false;
      break;
    }
    throw IoError(what, "Kopieren", errno);
  }
  if (!kernel) {
    // The kernel cannot copy between these files: read and write instead,
    // from where it stopped.
    std::unique_ptr<char[]> buffer(new char[kCopyBuffer]);
    for (;;) {
      ssize_t n = ::read(in.get(), buffer.get(), kCopyBuffer);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        throw IoError(source, "Lesen", errno);
      }
      out.write(buffer.get(), static_cast<std::size_t>(n));
    }
  }
  out.close();
}

void removeFile(const std::string& name) {
  if (::unlink(name.c_str()) == 0 || errno == ENOENT) return;
  // lstat() below sets errno anew, and the notice must give the reason unlink() failed.
  int e = errno;
  // A read-only file system refuses to remove even a file that is not there;
  // the notice then comes from the first file the run cannot create.
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) return;
  throw IoError(name, "Loeschen", e);
}

std::int64_t fileLength(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) {
    // ENOTDIR means that a part of the path is not a directory, so the file cannot exist either.
    if (errno == ENOENT || errno == ENOTDIR) return -1;
    throw IoError(name, "Lesen", errno);
  }
  return static_cast<std::int64_t>(st.st_size);
}

std::string findInputFile(const std::string& typedName) {
  struct stat st;
  if (::stat(typedName.c_str(), &st) == 0) return typedName;
  std::size_t slash = typedName.rfind('/');
  std::string dir = slash == std::string::npos ? "." : typedName.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? typedName : typedName.substr(slash + 1);
  // For "web/Page.htm" the directory and prefix are "web/" and the base is "Page.htm". Without a
  // slash "." is searched but the prefix stays empty, so the result gains no "./". Only the last
  // part of the path is matched without regard to case.
  std::string prefix = slash == std::string::npos ? "" : dir;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::string();
  std::vector<std::string> matches;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // The stat() leaves out names that lead nowhere, such as dangling links.
    if (sameIgnoringCase(name, base) && ::stat((prefix + name).c_str(), &st) == 0) {
      matches.push_back(name);
    }
  }
  ::closedir(d);
  if (matches.empty()) return std::string();
  // readdir() gives no fixed order; taking the smallest name makes the choice repeatable. Of
  // "page.HTM" and "PAGE.htm" the second wins, as "P" sorts before "p".
  return prefix + *std::min_element(matches.begin(), matches.end());
}

bool replacesFile(const std::string& target, const std::string& existing) {
  // Both paths resolved through every link: the same name in the same
  // directory is the same file.
  std::unique_ptr<char, decltype(&std::free)> a(::realpath(target.c_str(), nullptr), &std::free);
  std::unique_ptr<char, decltype(&std::free)> b(::realpath(existing.c_str(), nullptr), &std::free);
  // realpath() yields null for a path that does not exist, so a target not yet created gives
  // false.
  return a && b && std::strcmp(a.get(), b.get()) == 0;
}

DirectoryLock::DirectoryLock(const std::string& directory) {
  fd_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) throw IoError(directory, "Sperren", errno);
  // Blocks until the other holder lets go; a signal merely restarts the wait.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // A file system without locks: the run goes on unguarded.
    if (errno == ENOLCK || errno == EOPNOTSUPP) break;
    int e = errno;
    ::close(fd_);
    // The destructor does not run when a constructor throws, so the descriptor is closed here by
    // hand.
    fd_ = -1;
    throw IoError(directory, "Sperren", e);
  }
}

DirectoryLock::~DirectoryLock() {
  // Closing the descriptor also releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace komprix
