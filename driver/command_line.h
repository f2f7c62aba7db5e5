// The command line: the command tail, its switches and the file name, and
// the start of every run (banners, screen, usage block).
#ifndef KOMPRIX_DRIVER_COMMAND_LINE_H_
#define KOMPRIX_DRIVER_COMMAND_LINE_H_

#include <string>
#include <vector>

#include "base/console.h"

namespace komprix {

/// What the command line asks for; filled once, read-only afterwards.
struct RunOptions {
  /// The file name in upper case, as the messages show it; empty when none
  /// was given.
  std::string fileName;
  /// The same word with its case as typed: the name the file system is
  /// asked for.
  std::string typedFileName;
  /// The words after the file name, which the run ignores, as typed.
  std::vector<std::string> ignoredWords;
  bool copyBack = false;    // "/copy"
  bool noClear = false;     // "/nocls"
  bool keepFiles = false;   // "/nokill"
  bool commentary = true;   // off with "/nocomment", on again with "/comment"
};

/// The command tail: the arguments joined with single blanks, leading blanks
/// removed. `text` has the letters a to z in upper case, `typed` keeps the
/// case; both have the same length and positions.
struct CommandTail {
  std::string text;
  std::string typed;
};

CommandTail readCommandTail(const std::vector<std::string>& arguments);

/// Picks the switches out of the prepared tail and takes the file name.
/// `typedTail`, when given, is the tail with its case kept and yields
/// `typedFileName`; otherwise that is `fileName`.
RunOptions parseCommandLine(const std::string& tail,
                            const std::string& typedTail = std::string());

/// The start of every run: the start-up banner, the switches, the screen,
/// the commentary banner.
RunOptions beginRun(Console& console, const CommandTail& tail);
/// The usage block and the early stop, for a command line without a file
/// name.
void writeUsage(Console& console);

/// The first argument that holds a blank between other bytes (a file name
/// with a blank, which the command line would cut in two), or null.
const std::string* argumentWithBlank(const std::vector<std::string>& arguments);

/// What `komprix --help` and `komprix --version` print.
std::string helpText();
std::string versionText();

}  // namespace komprix

#endif  // KOMPRIX_DRIVER_COMMAND_LINE_H_
