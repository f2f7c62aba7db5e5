#include "tags/exception_list.h"

#include <algorithm>
#include <memory>

namespace komprix {

namespace {
constexpr std::size_t kReadChunk = 16 * 1024;

bool blankOnly(std::string_view line) {
  return line.find_first_not_of(' ') == std::string_view::npos;
}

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
    // An empty list file is never left behind.
    fs.removeFile(fileName);
    return false;
  }
  std::unique_ptr<ByteSource> source = fs.openSource(fileName);
  if (source->length() == 0) return false;
  for (const std::string& entry : entriesOf(*source)) add(entry);
  loaded_ = entries_.size();
  return true;
}

std::vector<std::string> ExceptionList::entriesOf(ByteSource& source) {
  std::vector<std::string> entries;
  std::unique_ptr<char[]> chunk(new char[kReadChunk]);
  std::string line;
  auto take = [&entries](std::string_view l) {
    if (!blankOnly(l)) entries.emplace_back(l);
  };
  const std::uint64_t length = source.length();
  for (std::uint64_t offset = 0; offset < length && entries.size() < kCapacity;) {
    std::size_t got = readSome(source, offset, chunk.get(), kReadChunk);
    offset += got;
    for (std::size_t i = 0; i < got && entries.size() < kCapacity; ++i) {
      char c = chunk[i];
      if (c != '\n') {
        line += c;
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      take(line);
      line.clear();
    }
  }
  if (!line.empty() && entries.size() < kCapacity) take(line);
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

void ExceptionList::save(FileSystem& fs, const std::string& fileName) const {
  std::unique_ptr<Lock> lock = fs.lockFile(fileName);
  std::vector<std::string> entries;
  if (lock) {
    std::unique_ptr<ByteSource> now = fs.openSource(fileName);
    entries = entriesOf(*now);
  } else {
    // Nobody else can share a file that does not exist: what was loaded is
    // what it holds.
    entries.assign(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(loaded_));
  }
  for (std::size_t i = loaded_; i < entries_.size() && entries.size() < kCapacity; ++i) {
    if (std::find(entries.begin(), entries.end(), entries_[i]) == entries.end()) {
      entries.push_back(entries_[i]);
    }
  }
  std::unique_ptr<Replacement> file = fs.replaceFile(fileName, ReplaceOptions());
  const std::string text = textOf(entries);
  file->write(text.data(), text.size());
  file->commit();
}

}  // namespace komprix
