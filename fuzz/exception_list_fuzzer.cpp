// The exception list loaded from any file bytes: at most 100 entries, none of
// them blank, none holding a line end, none longer than 64 bytes; every entry
// is found; what save would write loads again as the same list; the reads may
// be cut anywhere.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_helpers.h"
#include "tags/exception_list.h"
#include "tests/memory_streams.h"

namespace {
using namespace komprix;

constexpr std::size_t kMaxInput = 16 * 1024;

std::vector<std::string> entriesOf(const ExceptionList& list) {
  std::vector<std::string> entries;
  for (std::size_t i = 1; i <= list.count(); ++i) entries.push_back(list.entry(i));
  return entries;
}

std::vector<std::string> load(const std::string& bytes, std::size_t maxRead) {
  MemorySource source(bytes, maxRead);
  return ExceptionList::entriesOf(source);
}

// The bytes save writes for a list no other directory shares.
std::string fileText(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& e : entries) text += e + "\r\n";
  return text;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  fuzz::FuzzInput in = fuzz::splitInput(data, size, 2);
  if (in.text.empty()) return 0;  // an empty file is deleted, never loaded

  const ExceptionList list(load(in.text, static_cast<std::size_t>(-1)));
  FUZZ_CHECK(list.count() <= ExceptionList::kCapacity, "the list never exceeds its capacity");
  for (std::size_t i = 1; i <= list.count(); ++i) {
    const std::string& e = list.entry(i);
    FUZZ_CHECK(e.find_first_not_of(' ') != std::string::npos, "no entry is empty or blank");
    FUZZ_CHECK(e.find('\n') == std::string::npos, "no entry holds a line end");
    FUZZ_CHECK(e.size() <= ExceptionList::kLongestEntry, "no entry is longer than a learned name");
    FUZZ_CHECK(list.contains(e), "every entry is found");
  }

  FUZZ_CHECK(load(in.text, in.maxRead) == entriesOf(list), "the entries do not depend on the reads");

  if (list.count() > 0) {
    FUZZ_CHECK(load(fileText(entriesOf(list)), static_cast<std::size_t>(-1)) == entriesOf(list),
               "a saved list loads as it was");
  }
  return 0;
}
