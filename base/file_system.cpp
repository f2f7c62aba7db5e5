/*
 * Tries the typed name as it stands and lists its directory only when that fails, so an exact
 * match wins.
 */
#include "base/file_system.h"

#include <algorithm>
#include <cstring>

#include "base/ascii.h"

namespace komprix {

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  // Keeping the slash lets directory and name be joined as they are: "a/b" gives "a/", "/b" gives
  // "/".
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string findInputFile(FileSystem& fs, const std::string& typedName) {
  if (fs.fileInfo(typedName).exists()) return typedName;
  const std::string dir = directoryOf(typedName);
  const std::string base = typedName.substr(dir.size());
  std::vector<std::string> matches;
  for (const std::string& name : fs.listDirectory(dir)) {
    // A listed link whose target is gone counts as missing.
    if (equalsIgnoringAsciiCase(name, base) && fs.fileInfo(dir + name).exists()) {
      matches.push_back(name);
    }
  }
  if (matches.empty()) return std::string();
  // Listing order does not matter: "PAGE" comes before "Page", since 'A' sorts below 'a'.
  return dir + *std::min_element(matches.begin(), matches.end());
}

}  // namespace komprix
