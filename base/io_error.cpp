/*
 * Builds the exceptions that end work on a file, each carrying its finished notice as what(). The
 * IoError constructors meet in the one that takes a std::string reason: it picks the action's
 * pattern and puts file and reason into it. The reasons defined here are merely marked with N_(),
 * so their translation is looked up when an exception is built, after the program has had its
 * chance to set a locale.
 */
#include "base/io_error.h"

#include <cstring>

#include "base/messages.h"

namespace komprix {

namespace {

// Each action's notice whole, the file and the reason placed as a language
// needs them.
const char* noticeOf(FileAction action) {
  switch (action) {
    case FileAction::kCreate: return _("Fehler beim Anlegen von %s: %s");
    case FileAction::kRead: return _("Fehler beim Lesen von %s: %s");
    case FileAction::kWrite: return _("Fehler beim Schreiben von %s: %s");
    case FileAction::kRemove: return _("Fehler beim Loeschen von %s: %s");
    case FileAction::kLock: return _("Fehler beim Sperren von %s: %s");
  }
  // Reached by no named action. The switch has no default, so a compiler can warn when a new
  // FileAction lacks its case.
  return _("Fehler beim Bearbeiten von %s: %s");
}

}  // namespace

const char* const kNotRegular = N_("keine gewoehnliche Datei");
const char* const kGotShorter = N_("die Datei ist kuerzer geworden, waehrend sie gelesen wurde");
const char* const kIsTheInput = N_("das ist die Eingabedatei");
const char* const kForeignLink = N_(
    "Verweis eines anderen Benutzers in einem gemeinsamen Verzeichnis, ihm wird nicht gefolgt");
const char* const kLinkInTree =
    N_("ein symbolischer Verweis, ihm wird im Baum nicht gefolgt");
const char* const kUnreadableDirectory =
    N_("das Verzeichnis ist nicht lesbar, und ohne Leserecht laesst es sich nicht sperren");

IoError::IoError(const std::string& file, FileAction action, int errnoValue)
    : IoError(file, action, std::string(std::strerror(errnoValue))) {}

// A plain C string picks this overload and is looked up in the catalog; a reason that is already
// translated must come as std::string.
IoError::IoError(const std::string& file, FileAction action, const char* ownReason)
    : IoError(file, action, std::string(_(ownReason))) {}

IoError::IoError(const std::string& file, FileAction action, const std::string& reason)
    : std::runtime_error(formatText(noticeOf(action), {file, reason})),
      file_(file),
      action_(action),
      reason_(reason) {}

FileChanged::FileChanged(const std::string& file)
    : std::runtime_error(
          formatText(_("%s hat sich waehrend des Laufs geaendert, nicht ersetzt"), {file})),
      file_(file) {}

}  // namespace komprix
