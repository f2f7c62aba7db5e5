// The machine's file system for copying a tree: directories made, links
// read and made again, absolute paths.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/posix_internal.h"

namespace komprix {
namespace posix {

void makeDirectories(const std::string& name, unsigned permissions) {
  for (std::size_t at = 1; at <= name.size(); ++at) {
    if (at < name.size() && name[at] != '/') continue;
    const std::string part = name.substr(0, at);
    if (::mkdir(part.c_str(), static_cast<mode_t>(permissions & 0777)) == 0) continue;
    const int e = errno;
    struct stat st;
    if (e == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    throw IoError(name, FileAction::kCreate, e == EEXIST ? ENOTDIR : e);
  }
}

std::string readLink(const std::string& name) {
  std::vector<char> text(256);
  for (;;) {
    const ssize_t n = ::readlink(name.c_str(), text.data(), text.size());
    if (n < 0) throw IoError(name, FileAction::kRead, errno);
    if (static_cast<std::size_t>(n) < text.size()) return std::string(text.data(), n);
    text.resize(text.size() * 2);
  }
}


std::string absolutePath(const std::string& name) {
  // The longest part of the path that exists, resolved; the rest as it is.
  std::string head = name.empty() ? "." : name;
  std::string tail;
  for (;;) {
    char resolved[PATH_MAX];
    if (::realpath(head.c_str(), resolved) != nullptr) {
      std::string path = resolved;
      if (!tail.empty()) path += (path == "/" ? "" : "/") + tail;
      return path;
    }
    if (head == "." || head == "/") return name;  // nothing of it can be resolved
    const std::size_t slash = head.find_last_of('/');
    if (slash == std::string::npos) {
      tail = tail.empty() ? head : head + "/" + tail;
      head = ".";
    } else if (slash == 0) {
      tail = tail.empty() ? head.substr(1) : head.substr(1) + "/" + tail;
      head = "/";
    } else {
      const std::string last = head.substr(slash + 1);
      tail = tail.empty() ? last : last + "/" + tail;
      head = head.substr(0, slash);
    }
  }
}

}  // namespace posix
}  // namespace komprix
