#include "base/file_system.h"

#include <algorithm>
#include <cstring>

#include "base/ascii.h"

namespace komprix {

const char* actionVerb(FileAction action) {
  switch (action) {
    case FileAction::kCreate: return "Anlegen";
    case FileAction::kRead: return "Lesen";
    case FileAction::kWrite: return "Schreiben";
    case FileAction::kRemove: return "Loeschen";
    case FileAction::kLock: return "Sperren";
  }
  return "Bearbeiten";
}

const char* const kNotRegular = "keine gewoehnliche Datei";
const char* const kGotShorter = "die Datei ist kuerzer geworden, waehrend sie gelesen wurde";
const char* const kIsTheInput = "das ist die Eingabedatei";

IoError::IoError(const std::string& file, FileAction action, int errnoValue)
    : IoError(file, action, std::string(std::strerror(errnoValue))) {}

IoError::IoError(const std::string& file, FileAction action, const std::string& reason)
    : std::runtime_error(std::string("Fehler beim ") + actionVerb(action) + " von " + file +
                         ": " + reason),
      file_(file),
      action_(action),
      reason_(reason) {}

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string findInputFile(FileSystem& fs, const std::string& typedName) {
  if (fs.fileInfo(typedName).exists()) return typedName;
  const std::string dir = directoryOf(typedName);
  const std::string base = typedName.substr(dir.size());
  std::vector<std::string> matches;
  for (const std::string& name : fs.listDirectory(dir)) {
    if (equalsIgnoringAsciiCase(name, base) && fs.fileInfo(dir + name).exists()) {
      matches.push_back(name);
    }
  }
  if (matches.empty()) return std::string();
  return dir + *std::min_element(matches.begin(), matches.end());
}

}  // namespace komprix
