#include "tags/exception_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "passes/file_stream.h"

namespace komprix {

namespace {
constexpr std::size_t kReadChunk = 16 * 1024;

bool blankOnly(std::string_view line) {
  return line.find_first_not_of(' ') == std::string_view::npos;
}
}  // namespace

void ExceptionList::load(const std::string& fileName, Report& report) {
  entries_.clear();
  lookup_.clear();
  longest_ = 0;
  struct stat st;
  if (::stat(fileName.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw IoError(fileName, "Lesen", errno);
  }
  if (S_ISREG(st.st_mode) && st.st_size == 0) {
    // An empty list file is never left behind.
    if (::unlink(fileName.c_str()) != 0 && errno != ENOENT) {
      throw IoError(fileName, "Loeschen", errno);
    }
    return;
  }
  FileSource source(fileName);
  if (source.length() == 0) return;
  loadFrom(source, report);
}

void ExceptionList::loadFrom(ByteSource& source, Report& report) {
  entries_.clear();
  lookup_.clear();
  longest_ = 0;
  std::unique_ptr<char[]> chunk(new char[kReadChunk]);
  std::string line;
  std::uint64_t offset = 0;
  const std::uint64_t length = source.length();
  while (offset < length && entries_.size() < kCapacity) {
    std::size_t got = source.readAt(offset, chunk.get(), kReadChunk);
    if (got == 0) break;
    offset += got;
    for (std::size_t i = 0; i < got && entries_.size() < kCapacity; ++i) {
      char c = chunk[i];
      if (c != '\n') {
        line += c;
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      addLine(line, report);
      line.clear();
    }
  }
  if (!line.empty() && entries_.size() < kCapacity) addLine(line, report);
  // The list file was not empty: this line end appears whatever the
  // commentary switch says.
  report.console().consoleLine("");
}

void ExceptionList::addLine(std::string_view line, Report& report) {
  if (blankOnly(line)) return;
  report.reportPiece(entries_.empty() ? "Ausnahmen: " + std::string(line) + " "
                                      : std::string(line) + " ");
  entries_.emplace_back(line);
  lookup_.emplace(line);
  longest_ = std::max(longest_, line.size());
}

bool ExceptionList::contains(std::string_view name) const {
  // No entry can equal a name longer than the longest, and such a name
  // (often a whole script caught as a tag) is not worth copying.
  if (name.size() > longest_) return false;
  return lookup_.count(std::string(name)) != 0;
}

bool ExceptionList::append(std::string_view name) {
  if (entries_.size() >= kCapacity) return false;
  entries_.emplace_back(name);
  lookup_.emplace(name);
  longest_ = std::max(longest_, name.size());
  return true;
}

std::string ExceptionList::fileText() const {
  std::string text;
  for (const std::string& e : entries_) {
    text += e;
    text += "\r\n";
  }
  return text;
}

void ExceptionList::save(const std::string& fileName) const {
  ReplacementFile file(fileName);
  std::string text = fileText();
  file.write(text.data(), text.size());
  file.close();
}

}  // namespace komprix
