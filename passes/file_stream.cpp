#include "passes/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace komprix {

FileSource::FileSource(const std::string& name) : name_(name) {
  // Without waiting for a writer, should the name be a FIFO.
  fd_ = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) throw IoError(name_, "Oeffnen", errno);
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    int e = errno;
    ::close(fd_);
    throw IoError(name_, "Lesen", e);
  }
  // Only a regular file has a length and can be read by position.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd_);
    if (S_ISDIR(st.st_mode)) throw IoError(name_, "Lesen", EISDIR);
    throw IoError(name_, "Lesen", "keine gewoehnliche Datei");
  }
  length_ = static_cast<std::uint64_t>(st.st_size);
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t FileSource::readAt(std::uint64_t offset, char* buffer,
                               std::size_t size) {
  for (;;) {
    ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw IoError(name_, "Lesen", errno);
  }
}

FileSink::FileSink(const std::string& name) : name_(name) {
  // A FIFO that nobody reads would stop the run for good; it is refused.
  // Other files take blocking writes as usual.
  fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd_ < 0 && errno == ENXIO) throw IoError(name_, "Anlegen", "keine gewoehnliche Datei");
  if (fd_ < 0) throw IoError(name_, "Anlegen", errno);
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

FileSink::~FileSink() {
  if (fd_ >= 0) ::close(fd_);
}

void FileSink::write(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(name_, "Schreiben", errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void FileSink::close() {
  if (fd_ < 0) return;
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw IoError(name_, "Schreiben", errno);
}

namespace {

constexpr int kMaxLinks = 40;

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a chain of symbolic links ends in (which need not exist yet).
std::string followLinks(const std::string& target) {
  std::string path = target;
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0) throw IoError(target, "Anlegen", errno);
    std::string next(link.data(), static_cast<std::size_t>(n));
    path = next[0] == '/' ? next : directoryOf(path) + next;
  }
  throw IoError(target, "Anlegen", ELOOP);
}

mode_t creationMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

ReplacementFile::ReplacementFile(const std::string& target, bool durable)
    : target_(target), resolved_(followLinks(target)), durable_(durable) {
  std::string pattern = directoryOf(resolved_) + ".komprix-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  struct stat st;
  const bool exists = ::stat(resolved_.c_str(), &st) == 0;
  // Renaming over a device, a FIFO or a directory would put it aside for a
  // plain file (as root even /dev/null): only a regular file is replaced.
  if (exists && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) throw IoError(target_, "Anlegen", EISDIR);
    throw IoError(target_, "Anlegen", "keine gewoehnliche Datei");
  }
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) throw IoError(target_, "Anlegen", errno);
  temp_ = name.data();
  mode_t mode = exists ? (st.st_mode & 07777) : creationMode();
  // The bits are a courtesy; a file system that cannot keep them still
  // receives the bytes.
  (void)::fchmod(fd_, mode);
}

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void ReplacementFile::write(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(target_, "Schreiben", errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void ReplacementFile::close() {
  if (fd_ < 0) return;
  if (durable_ && ::fsync(fd_) != 0) throw IoError(target_, "Schreiben", errno);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw IoError(target_, "Schreiben", errno);
  if (::rename(temp_.c_str(), resolved_.c_str()) != 0) {
    throw IoError(target_, "Schreiben", errno);
  }
  temp_.clear();
  if (durable_) {
    // The rename itself reaches the disk with the directory.
    std::string dir = directoryOf(resolved_);
    int dirFd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      (void)::fsync(dirFd);
      ::close(dirFd);
    }
  }
}

}  // namespace komprix
