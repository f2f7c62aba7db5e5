// The run: names and working files, the passes in their order, the final
// balance, the clean-up and the delivery of the results.
#ifndef KOMPRIX_DRIVER_RUN_SEQUENCE_H_
#define KOMPRIX_DRIVER_RUN_SEQUENCE_H_

#include <ostream>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/file_system.h"

namespace komprix {

/// The working files, all in the current directory.
inline constexpr const char* kWorkingCopy = "komprix.dti";
inline constexpr const char* kExceptionFile = "KOMPRIX.SNG";
inline constexpr const char* kSqueezed = "KOMPRIX.DAM";
inline constexpr const char* kUncommented = "KOMPRIX.DBM";
inline constexpr const char* kTagged = "KOMPRIX.DCM";
inline constexpr const char* kOutline = "komprix.dts";
inline constexpr const char* kAnchored = "komprix.dto";

/// The names of one run's input and results.
struct RunNames {
  /// The input: the file name itself when its last part holds a ".", else
  /// the file name followed by ".htm".
  std::string inputName;
  /// The file name up to the first "." of its last part.
  std::string baseName;
  std::string resultName;   // baseName + ".kpt": the compressed text
  std::string tagListName;  // baseName + ".kps": the outline
};

/// Derives the names from a file name. Only the part after the last "/" is
/// searched for the dot, so that "./page.htm" or "../site.old/page" keep
/// their directories; a backslash is an ordinary character.
RunNames deriveNames(const std::string& fileName);

/// The whole run for the program's arguments (without the program's name),
/// over the files of `fs`. Returns the exit status: 0 for a complete run, 1
/// after a failure (a missing or empty input included), 2 for a command
/// line without a file name.
int runProgram(FileSystem& fs, const std::vector<std::string>& arguments,
               const RunStreams& streams);

}  // namespace komprix

#endif  // KOMPRIX_DRIVER_RUN_SEQUENCE_H_
