// Standard output and error as streams that keep the reason of a failed
// write.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/messages.h"
#include "base/process.h"

namespace komprix {

namespace {

// Gathers text in buffer_ and hands it to the descriptor in sync(), the one place here that
// writes. The first failure stays in error_, and from then on sync() returns -1 even when a later
// write goes through. The descriptor is borrowed and never closed here.
class FdBuffer : public std::streambuf {
 public:
  FdBuffer(int fd, bool lineWise) : fd_(fd), lineWise_(lineWise) {
    setp(buffer_, buffer_ + sizeof buffer_);
  }
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    // Emptying the buffer first makes room for c at pptr(). With eof as the argument nothing is
    // stored, and the call is a plain flush.
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
      if (lineWise_ && c == '\n') return sync() == 0 ? c : traits_type::eof();
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize done = 0;
    while (done < n) {
      if (pptr() == epptr() && sync() != 0) return done;
      std::streamsize room = epptr() - pptr();
      std::streamsize take = std::min(room, n - done);
      std::memcpy(pptr(), s + done, static_cast<std::size_t>(take));
      pbump(static_cast<int>(take));
      done += take;
    }
    // On a terminal every line shows when it is written; a failure is kept
    // for error().
    if (lineWise_ && std::memchr(s, '\n', static_cast<std::size_t>(n)) != nullptr) sync();
    return done;
  }
  int sync() override {
    const char* p = pbase();
    while (p < pptr()) {
      ssize_t n = ::write(fd_, p, static_cast<std::size_t>(pptr() - p));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A later failure does not replace the first reason. write() returning 0 sets no errno, so
        // EIO is recorded instead.
        if (error_ == 0) error_ = n < 0 ? errno : EIO;
        // Drops the text that could not be written, so the buffer has room again instead of
        // staying full.
        setp(buffer_, buffer_ + sizeof buffer_);
        return -1;
      }
      // write() may take only a part: when 40 of 100 bytes are taken, the loop goes on with the
      // other 60.
      p += n;
    }
    setp(buffer_, buffer_ + sizeof buffer_);
    return error_ == 0 ? 0 : -1;
  }

 private:
  int fd_;
  bool lineWise_;
  int error_ = 0;
  char buffer_[8192];
};

}  // namespace

SystemStream::SystemStream(int fd)
    : std::ostream(nullptr), terminal_(::isatty(fd) == 1) {
  // On a terminal every line shows when it is written.
  buffer_ = std::make_unique<FdBuffer>(fd, terminal_);
  // Also clears the badbit that starting with a null buffer has set; without this the stream would
  // refuse all output.
  rdbuf(buffer_.get());
}

// Must happen while buffer_ still exists: neither std::ostream nor FdBuffer writes out pending
// text when destroyed.
SystemStream::~SystemStream() { flush(); }

// The cast holds because the constructor stores nothing but an FdBuffer. Text still buffered has
// not been tried yet, so flush before asking for a final answer.
int SystemStream::error() const { return static_cast<FdBuffer*>(buffer_.get())->error(); }

SystemStream& standardOutput() {
  static SystemStream out(1);
  return out;
}

SystemStream& standardError() {
  static SystemStream err(2);
  return err;
}

namespace {

// A page read once from a pipe, then by position from where it was kept.
class KeptSource : public FileSource {
 public:
  explicit KeptSource(std::unique_ptr<ScratchFile> kept) : kept_(std::move(kept)) {
    info_.kind = FileInfo::Kind::kRegular;
    // Read from the member, since the parameter has been moved from. The length is fixed here, so
    // the scratch file must be complete by now.
    info_.size = kept_->size();
    info_.permissions = 0666;
  }
  const FileInfo& info() const override { return info_; }
  std::uint64_t length() const override { return info_.size; }
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    return readSome(*kept_, offset, buffer, size);
  }
  std::string name() const override { return _("Standardeingabe"); }

 private:
  std::unique_ptr<ScratchFile> kept_;
  FileInfo info_;
};

class FdSink : public ByteSink {
 public:
  FdSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  void write(const char* data, std::size_t size) override {
    // Unbuffered: returns only when all bytes are taken, after as many partial writes as that
    // needs, or throws.
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw IoError(name_, FileAction::kWrite, n < 0 ? errno : EIO);
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  std::string name_;
};

}  // namespace

std::unique_ptr<FileSource> readStandardInput(ScratchSpace& scratch) {
  std::unique_ptr<ScratchFile> kept = scratch.createScratch();
  std::unique_ptr<char[]> buffer(new char[kPumpChunk]);
  for (;;) {
    ssize_t n = ::read(0, buffer.get(), kPumpChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw IoError(_("Standardeingabe"), FileAction::kRead, errno);
    // Only 0 means the end of the input; an interrupted read returns -1 and is tried again above.
    if (n == 0) break;
    kept->write(buffer.get(), static_cast<std::size_t>(n));
  }
  return std::make_unique<KeptSource>(std::move(kept));
}

std::unique_ptr<ByteSink> standardOutputSink() {
  return std::make_unique<FdSink>(1, _("Standardausgabe"));
}

}  // namespace komprix
