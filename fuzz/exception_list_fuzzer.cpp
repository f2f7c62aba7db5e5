// The exception list loaded from any file bytes: at most 100 entries, none of
// them blank, none holding a line end; every entry is found; what save would
// write loads again as the same list; the reads may be cut anywhere.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_helpers.h"
#include "tags/exception_list.h"

namespace {
using namespace komprix;

constexpr std::size_t kMaxInput = 16 * 1024;

std::vector<std::string> entriesOf(const ExceptionList& list) {
  std::vector<std::string> entries;
  for (std::size_t i = 1; i <= list.count(); ++i) entries.push_back(list.entry(i));
  return entries;
}

// Loads `bytes` (not empty) and returns what the console showed.
std::string load(ExceptionList& list, const std::string& bytes, std::size_t maxRead,
                 bool commentary) {
  MemorySource source(bytes, maxRead);
  std::ostringstream screen;
  Console console(screen);
  Report report(console, commentary);
  list.loadFrom(source, report);
  return screen.str();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  fuzz::FuzzInput in = fuzz::splitInput(data, size, 2);
  if (in.text.empty()) return 0;  // an empty file is deleted, never loaded
  const bool commentary = (in.extra & 1) != 0;

  ExceptionList list;
  std::string shown = load(list, in.text, static_cast<std::size_t>(-1), commentary);
  FUZZ_CHECK(list.count() <= ExceptionList::kCapacity, "the list never exceeds its capacity");
  for (std::size_t i = 1; i <= list.count(); ++i) {
    const std::string& e = list.entry(i);
    FUZZ_CHECK(e.find_first_not_of(' ') != std::string::npos, "no entry is empty or blank");
    FUZZ_CHECK(e.find('\n') == std::string::npos, "no entry holds a line end");
    FUZZ_CHECK(list.contains(e), "every entry is found");
  }
  FUZZ_CHECK(!shown.empty() && shown.back() == '\n', "the display ends with a line end");
  if (commentary && list.count() > 0) {
    FUZZ_CHECK(shown.find("Ausnahmen: " + list.entry(1) + " ") != std::string::npos,
               "the display begins with the first entry");
  } else {
    FUZZ_CHECK(shown == "\n", "without entries or commentary one empty line is shown");
  }

  ExceptionList cut;
  load(cut, in.text, in.maxRead, commentary);
  FUZZ_CHECK(entriesOf(cut) == entriesOf(list), "the entries do not depend on the reads");

  if (list.count() > 0) {
    ExceptionList again;
    load(again, list.fileText(), static_cast<std::size_t>(-1), false);
    FUZZ_CHECK(entriesOf(again) == entriesOf(list), "a saved list loads as it was");
  }
  return 0;
}
