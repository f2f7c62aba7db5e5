#include "tags/exception_list.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace komprix {

namespace {
constexpr std::size_t kReadChunk = 16 * 1024;

std::string textOf(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& e : entries) {
    text += e;
    text += "\r\n";
  }
  return text;
}
}  // namespace

void ExceptionList::clear() {
  entries_.clear();
  lookup_.clear();
  longest_ = 0;
  loaded_ = 0;
  skipped_ = 0;
}

void ExceptionList::add(std::string_view entry) {
  entries_.emplace_back(entry);
  lookup_.emplace(entry);
  longest_ = std::max(longest_, entry.size());
}

ExceptionList::ExceptionList(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    if (entries_.size() == kCapacity) break;
    add(entry);
  }
  loaded_ = entries_.size();
}

bool ExceptionList::load(FileSystem& fs, const std::string& fileName) {
  clear();
  const FileInfo info = fs.fileInfo(fileName);
  if (!info.exists()) return false;
  if (info.kind == FileInfo::Kind::kRegular && info.size == 0) {
    // An empty list file is never left behind; a link to one stays, since
    // the user made it to share the list it will hold.
    fs.removeEmptyFile(fileName);
    return false;
  }
  std::unique_ptr<ByteSource> source = fs.openSource(fileName);
  if (source->length() == 0) return false;
  for (const std::string& entry : entriesOf(*source, &skipped_)) add(entry);
  loaded_ = entries_.size();
  return true;
}

namespace {
// The lines of a list file, one at a time: a line is kept while it may still
// be an entry, and of a longer one only its length and whether it holds more
// than blanks.
class LineReader {
 public:
  explicit LineReader(std::vector<std::string>& entries, std::size_t& skipped)
      : entries_(entries), skipped_(skipped) {}
  bool full() const { return entries_.size() >= ExceptionList::kCapacity; }
  /// Takes bytes of the current line (no LF among them).
  void add(const char* data, std::size_t size) {
    if (size == 0) return;
    // One byte more than an entry may hold: a CR that may end the line.
    constexpr std::size_t kKept = ExceptionList::kLongestEntry + 1;
    if (line_.size() < kKept) line_.append(data, std::min(size, kKept - line_.size()));
    length_ += size;
    last_ = data[size - 1];
    // Two bytes other than blanks make it no blank line, whatever ends it.
    const std::string_view bytes(data, size);
    for (std::size_t at = 0; notBlank_ < 2;) {
      at = bytes.find_first_not_of(' ', at);
      if (at == std::string_view::npos) break;
      ++notBlank_;
      ++at;
    }
  }
  /// Ends the current line; `atLineFeed` for one that an LF ends, where a CR
  /// right before it belongs to the line end.
  void end(bool atLineFeed) {
    std::uint64_t length = length_;
    int notBlank = notBlank_;
    if (atLineFeed && length > 0 && last_ == '\r') {
      --length;
      --notBlank;
    }
    if (notBlank > 0 && length > ExceptionList::kLongestEntry) {
      ++skipped_;
    } else if (notBlank > 0) {
      entries_.emplace_back(line_, 0, static_cast<std::size_t>(length));
    }
    line_.clear();
    length_ = 0;
    notBlank_ = 0;
    last_ = 0;
  }

 private:
  std::vector<std::string>& entries_;
  std::size_t& skipped_;
  std::string line_;         // its first bytes
  std::uint64_t length_ = 0;  // all of its bytes
  int notBlank_ = 0;          // bytes other than blanks, counted up to 2
  char last_ = 0;
};
}  // namespace

std::vector<std::string> ExceptionList::entriesOf(ByteSource& source, std::size_t* skipped) {
  std::vector<std::string> entries;
  std::size_t tooLong = 0;
  LineReader lines(entries, tooLong);
  std::unique_ptr<char[]> chunk(new char[kReadChunk]);
  const std::uint64_t length = source.length();
  bool open = false;  // bytes of a line without its end yet
  for (std::uint64_t offset = 0; offset < length && !lines.full();) {
    std::size_t got = readSome(source, offset, chunk.get(), kReadChunk);
    offset += got;
    for (std::size_t i = 0; i < got && !lines.full();) {
      const char* from = chunk.get() + i;
      const char* lf = static_cast<const char*>(std::memchr(from, '\n', got - i));
      const std::size_t n = lf ? static_cast<std::size_t>(lf - from) : got - i;
      lines.add(from, n);
      open = n > 0 || open;
      i += n;
      if (lf) {
        lines.end(true);
        open = false;
        ++i;
      }
    }
  }
  if (open && !lines.full()) lines.end(false);
  if (skipped) *skipped = tooLong;
  return entries;
}

bool ExceptionList::contains(std::string_view name) const {
  // No entry can equal a name longer than the longest, and such a name
  // (often a whole script caught as a tag) is not worth copying.
  if (name.size() > longest_) return false;
  return lookup_.count(std::string(name)) != 0;
}

bool ExceptionList::append(std::string_view name) {
  if (entries_.size() >= kCapacity) return false;
  add(name);
  return true;
}

void ExceptionList::save(FileSystem& fs, const std::string& fileName,
                         const std::function<void()>& waiting) const {
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<Lock> lock = fs.lockFile(fileName, waiting);
    std::vector<std::string> entries;
    ReplaceOptions options;
    if (lock) {
      std::unique_ptr<ByteSource> now = fs.openSource(fileName);
      entries = entriesOf(*now);
    } else {
      // A file that does not exist holds what was loaded; it is created only
      // while no other run has created it, else that run's file is locked
      // and kept as any shared file.
      entries.assign(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(loaded_));
      options.unchangedSince = FileInfo();
    }
    for (std::size_t i = loaded_; i < entries_.size() && entries.size() < kCapacity; ++i) {
      if (std::find(entries.begin(), entries.end(), entries_[i]) == entries.end()) {
        entries.push_back(entries_[i]);
      }
    }
    std::unique_ptr<Replacement> file = fs.replaceFile(fileName, options);
    const std::string text = textOf(entries);
    file->write(text.data(), text.size());
    try {
      file->commit();
      return;
    } catch (const FileChanged&) {
      // Created meanwhile; a name that lockFile never finds is given up.
      if (lock || attempt == 100) throw;
    }
  }
}
}  // namespace komprix
