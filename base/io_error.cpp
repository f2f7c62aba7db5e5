#include "base/io_error.h"

#include <cstring>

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
const char* const kForeignLink =
    "Verweis eines anderen Benutzers in einem gemeinsamen Verzeichnis, ihm wird nicht gefolgt";
const char* const kUnreadableDirectory =
    "das Verzeichnis ist nicht lesbar, und ohne Leserecht laesst es sich nicht sperren";

IoError::IoError(const std::string& file, FileAction action, int errnoValue)
    : IoError(file, action, std::string(std::strerror(errnoValue))) {}

IoError::IoError(const std::string& file, FileAction action, const std::string& reason)
    : std::runtime_error(std::string("Fehler beim ") + actionVerb(action) + " von " + file +
                         ": " + reason),
      file_(file),
      action_(action),
      reason_(reason) {}

FileChanged::FileChanged(const std::string& file)
    : std::runtime_error(file + " hat sich waehrend des Laufs geaendert, nicht ersetzt"),
      file_(file) {}

}  // namespace komprix
