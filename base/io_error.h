// How work on files ends early: a file service that failed (IoError, with
// one verb per action for the notices), and a stop that was asked for.
#ifndef KOMPRIX_BASE_IO_ERROR_H_
#define KOMPRIX_BASE_IO_ERROR_H_

#include <stdexcept>
#include <string>

namespace komprix {

/// What a run was doing with a file when it failed; each has its own notice.
enum class FileAction { kCreate, kRead, kWrite, kRemove, kLock };

/// A file service that failed: the file, what was being done, and the reason.
/// The run ends with "Fehler beim <Verb> von FILE: reason" as its notice, the
/// verb "Anlegen", "Lesen", "Schreiben", "Loeschen" or "Sperren" (in
/// komprix-site in the user's language).
class IoError : public std::runtime_error {
 public:
  /// The system's reason for `errnoValue`.
  IoError(const std::string& file, FileAction action, int errnoValue);
  /// A reason of the program's own (kNotRegular and the like): a text of
  /// the catalog, shown in the user's language.
  IoError(const std::string& file, FileAction action, const char* ownReason);
  /// A reason as it is to be shown, such as another IoError's.
  IoError(const std::string& file, FileAction action, const std::string& reason);
  const std::string& file() const { return file_; }
  FileAction action() const { return action_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string file_;
  FileAction action_;
  std::string reason_;
};

/// Reasons of the program's own, beside the system's.
extern const char* const kNotRegular;  // a FIFO, a device, a socket
extern const char* const kGotShorter;  // a file cut while it was read
extern const char* const kIsTheInput;  // a result that would replace its input
extern const char* const kForeignLink;  // another user's symbolic link, not followed
extern const char* const kUnreadableDirectory;  // a directory lock without read permission
extern const char* const kLinkInTree;  // a link where a walk saw a file or directory

/// A file that was to be replaced is no longer the file that was read: it
/// was saved again, cut or renamed over meanwhile, and stays as it is now.
class FileChanged : public std::runtime_error {
 public:
  explicit FileChanged(const std::string& file);
  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

/// Thrown where a stop that was asked for (a signal) ends work under way:
/// whatever the work had begun is left as if it had not begun.
struct Stopped {};

}  // namespace komprix

#endif  // KOMPRIX_BASE_IO_ERROR_H_
