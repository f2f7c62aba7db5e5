// The command line and the names derived from it, on any arguments: the file
// name holds no blank and is the typed word in upper case; a switch added at
// the end is found and changes nothing else; the names keep their directory,
// and the results lie beside the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/run_sequence.h"
#include "fuzz/fuzz_helpers.h"

namespace {
using namespace komprix;

constexpr std::size_t kMaxInput = 4 * 1024;

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void checkNames(const std::string& fileName) {
  RunNames n = deriveNames(fileName);
  FUZZ_CHECK(n.resultName == n.baseName + ".kpt", "the result is the base name plus .kpt");
  FUZZ_CHECK(n.tagListName == n.baseName + ".kps", "the tag list is the base name plus .kps");
  FUZZ_CHECK(n.inputName == fileName || n.inputName == fileName + ".htm",
             "the input is the name, or the name plus .htm");
  FUZZ_CHECK(n.inputName.compare(0, n.baseName.size(), n.baseName) == 0,
             "the base name begins the input name");
  FUZZ_CHECK(directoryOf(n.resultName) == directoryOf(n.inputName) &&
                 directoryOf(n.tagListName) == directoryOf(n.inputName),
             "the results lie in the input's directory");
  std::string lastPart = n.baseName.substr(directoryOf(n.baseName).size());
  FUZZ_CHECK(lastPart.find('.') == std::string::npos,
             "the base name's last part holds no dot");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  // The arguments are the input's pieces between NUL bytes, as argv has them.
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.emplace_back();
    } else {
      arguments.back() += static_cast<char>(data[i]);
    }
  }
  if (size == 0) arguments.clear();

  CommandTail tail = readCommandTail(arguments);
  FUZZ_CHECK(tail.text.size() == tail.typed.size() && tail.text == upper(tail.typed),
             "the tail is the typed tail in upper case");
  FUZZ_CHECK(tail.text.empty() || tail.text[0] != ' ', "the tail has no leading blank");

  RunOptions options = parseCommandLine(tail.text, tail.typed);
  FUZZ_CHECK(options.fileName.find(' ') == std::string::npos, "a file name never holds a blank");
  FUZZ_CHECK(options.fileName == upper(options.typedFileName),
             "the file name is the typed word in upper case");
  if (tail.text.empty()) {
    FUZZ_CHECK(options.fileName.empty() && options.commentary && !options.copyBack &&
                   !options.noClear && !options.keepFiles,
               "an empty tail gives the defaults");
  }
  RunOptions plain = parseCommandLine(tail.text);
  FUZZ_CHECK(plain.fileName == options.fileName && plain.typedFileName == options.fileName,
             "without the typed tail the typed name is the file name");
  if (!options.fileName.empty()) {
    checkNames(options.fileName);
    checkNames(options.typedFileName);
  }

  // A switch at the end of the command line always stands, and takes nothing
  // from the name: keyword bytes inside the words before it stay theirs.
  for (const char* keyword : {"/copy", "/nokill"}) {
    const bool copy = keyword[1] == 'c';
    if (copy ? options.copyBack : options.keepFiles) continue;
    std::vector<std::string> more = arguments;
    more.push_back(keyword);
    CommandTail longer = readCommandTail(more);
    RunOptions o = parseCommandLine(longer.text, longer.typed);
    FUZZ_CHECK(copy ? o.copyBack : o.keepFiles, "a switch at the end is found");
    FUZZ_CHECK(o.fileName == options.fileName && o.typedFileName == options.typedFileName,
               "a switch at the end leaves the file name as it was");
    FUZZ_CHECK((copy ? o.keepFiles == options.keepFiles : o.copyBack == options.copyBack) &&
                   o.noClear == options.noClear && o.commentary == options.commentary,
               "a switch at the end leaves the other switches as they were");
  }
  return 0;
}
