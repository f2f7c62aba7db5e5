// Working files as byte sources and sinks.
#ifndef KOMPRIX_PASSES_FILE_STREAM_H_
#define KOMPRIX_PASSES_FILE_STREAM_H_

#include <cstdint>
#include <string>

#include "passes/byte_stream.h"

namespace komprix {

/// A regular file opened for reading by position. Throws IoError when it
/// cannot be opened or read, or is no regular file (a FIFO is not waited on).
class FileSource : public ByteSource {
 public:
  explicit FileSource(const std::string& name);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::uint64_t length() const override { return length_; }
  std::size_t readAt(std::uint64_t offset, char* buffer,
                     std::size_t size) override;
  std::string name() const override { return name_; }

 private:
  std::string name_;
  int fd_ = -1;
  std::uint64_t length_ = 0;
};

/// A file created afresh, or emptied, for writing. Every write and the close
/// are checked; a failure throws IoError naming the file. A FIFO that nobody
/// reads is refused rather than waited on.
class FileSink : public ByteSink {
 public:
  explicit FileSink(const std::string& name);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  void write(const char* data, std::size_t size) override;
  void close() override;

 private:
  std::string name_;
  int fd_ = -1;
};

/// A file that replaces `target` whole: written beside it under a temporary
/// name and renamed over it by close(), so that the target is either as it
/// was or wholly new. An existing target keeps its permission bits; a target
/// that is a symbolic link is followed, so that the file it points to is
/// replaced; a target that is no regular file (a device, a FIFO, a directory)
/// is refused. Without a successful close() the temporary file is removed and
/// the target stays as it was. `durable` makes close() wait until the bytes
/// are on the disk before the rename.
class ReplacementFile : public ByteSink {
 public:
  explicit ReplacementFile(const std::string& target, bool durable = false);
  ~ReplacementFile() override;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  void write(const char* data, std::size_t size) override;
  void close() override;
  /// The temporary file, for copies the kernel makes.
  int fd() const { return fd_; }

 private:
  std::string target_;
  std::string resolved_;
  std::string temp_;
  int fd_ = -1;
  bool durable_;
};

}  // namespace komprix

#endif  // KOMPRIX_PASSES_FILE_STREAM_H_
