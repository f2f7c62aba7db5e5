// The tag pass and the single-tag discovery on any bytes, with an exception
// list that the input picks: the output is the input less some blanks, every
// outline line ends with CR LF, TagNames keeps at most 200 names and the
// exception list at most 100 entries; the result agrees with the byte rules
// wherever the reads are cut.
//
// Every unclosed tag indents the lines after it, up to 100 levels, so the
// outline can hold some 400 bytes per tag besides the text: it is streamed
// into a sink that checks and hashes it, and its length is held to that
// bound. Two bytes stand for long runs, so that small inputs still make
// texts and tags longer than the output's buffer, which the pass holds in
// memory or, past a bound, in a scratch file: the run with reads cut short
// holds only a few KiB in memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_helpers.h"
#include "passes/pass_frame.h"
#include "tags/exception_list.h"
#include "tags/outline.h"
#include "tags/single_tag_discovery.h"
#include "tags/tag_pass.h"
#include "tests/reference_passes.h"
#include "tests/pass_runs.h"

namespace {
using namespace komprix;

constexpr std::size_t kMaxInput = 16 * 1024;
// The byte-rule oracle takes one step per byte and holds its whole outline
// in memory: it is asked for a short text, or for one with few tags.
constexpr std::size_t kMaxCompared = 4 * 1024;
constexpr std::size_t kMaxComparedTags = 256;

// The byte 01h stands for a run of letters, 02h for a run of blanks, each
// longer than half the output's buffer, so that a segment with both leaves
// it; at most two are expanded, and further ones stay single bytes.
constexpr std::size_t kRun = PassOutput::kBufferSize / 2 + 64;
constexpr int kMaxRuns = 2;
// What the run with reads cut short holds of a long segment in memory.
constexpr std::size_t kSmallBound = 4 * 1024;

std::string expandRuns(const std::string& text) {
  std::string out;
  int runs = 0;
  for (char c : text) {
    if ((c == '\x01' || c == '\x02') && runs < kMaxRuns) {
      out.append(kRun, c == '\x01' ? 'x' : ' ');
      ++runs;
    } else {
      out += c;
    }
  }
  return out;
}

// The exception list that the control byte picks: any of a few entries,
// among them some that can never match a name, and then fillers up to or near
// the list's capacity.
ExceptionList listFor(std::uint8_t control) {
  static const char* const kEntries[] = {"<br>", "<p>", "<img>", "<a>", "<BR>", "<b >"};
  ExceptionList list;
  for (int i = 0; i < 6; ++i) {
    if (control & (1u << i)) list.append(kEntries[i]);
  }
  static const std::size_t kFillTo[] = {0, 95, 99, ExceptionList::kCapacity};
  std::size_t fillTo = kFillTo[control >> 6];
  for (std::size_t i = 1; list.count() < fillTo; ++i) list.append("<f" + std::to_string(i) + ">");
  return list;
}

bool hasSlash(const std::string& s) { return s.find('/') != std::string::npos; }

// A name that may be learned, as the rule says it: "<", maybe "!" or "?", a
// letter, then letters, digits and "-_:.", then ">"; 64 bytes at most.
bool looksLikeTag(const std::string& name) {
  static const std::string kLetters = "abcdefghijklmnopqrstuvwxyz";
  static const std::string kInName = kLetters + "0123456789-_:.";
  if (name.size() > 64 || name.size() < 3 || name.front() != '<' || name.back() != '>') {
    return false;
  }
  std::string inner = name.substr(1, name.size() - 2);
  if (inner[0] == '!' || inner[0] == '?') inner.erase(0, 1);
  return !inner.empty() && kLetters.find(inner[0]) != std::string::npos &&
         inner.find_first_not_of(kInName) == std::string::npos;
}

// The classification rule taken literally: a name without "/" is single
// unless some name with a "/" becomes it when its second byte is removed.
std::vector<bool> singlesByTheRule(const std::vector<std::string>& names) {
  std::vector<bool> single(names.size(), false);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (hasSlash(names[i])) continue;
    single[i] = true;
    for (const std::string& other : names) {
      if (hasSlash(other) && other.size() >= 2 &&
          other.substr(0, 1) + other.substr(2) == names[i]) {
        single[i] = false;
        break;
      }
    }
  }
  return single;
}

struct Run {
  TagPassResult result;
  std::string output;
  fuzz::DigestSink outline;
};

void runPass(const ExceptionList& list, const std::string& text, std::size_t maxRead,
             std::size_t segmentInMemory, Run& run) {
  MemorySource source(text, maxRead);
  MemorySink out;
  {
    TagPass pass(list, out, run.outline, memoryScratch(), segmentInMemory);
    pump(source, pass.input());
    run.result = pass.result();
  }
  run.output = out.data();
}

void checkNames(const TagNames& names) {
  FUZZ_CHECK(names.count() <= TagNames::kCapacity, "TagNames never exceeds its capacity");
  FUZZ_CHECK(!names.overflowed() || names.count() == TagNames::kCapacity,
             "names are lost only when TagNames is full");
  for (const TagName& name : names.entries()) {
    const std::string& text = name.text;
    FUZZ_CHECK(text.size() >= 2 && text.front() == '<', "a name begins with \"<\"");
    FUZZ_CHECK(name.whole() ? text.back() == '>' : text.size() == TagName::kWholeLength,
               "a whole name ends with \">\"; of a longer one its first bytes are kept");
    FUZZ_CHECK(text.find(' ') == std::string::npos, "a name holds no blank");
    for (char c : text) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'), "a name holds no capital");
  }
}

// `wholeNames` are the names in full, when the byte rules were asked.
void checkDiscovery(const TagNames& names, ExceptionList list,
                    const std::vector<std::string>* wholeNames) {
  std::vector<bool> single = SingleTagDiscovery::classify(names);
  if (wholeNames != nullptr) {
    FUZZ_CHECK(single == singlesByTheRule(*wholeNames), "classification follows the rule");
  }

  const std::size_t before = list.count();
  const Discovery learned = SingleTagDiscovery::run(names, list);
  const std::size_t added = learned.added.size();
  FUZZ_CHECK(list.count() <= ExceptionList::kCapacity, "the list never exceeds its capacity");
  FUZZ_CHECK(list.count() == before + added, "the count grows by the entries added");
  FUZZ_CHECK(learned.overflowed == names.overflowed(), "an overflow is told");
  if (names.overflowed()) {
    FUZZ_CHECK(added == 0, "nothing is learned from a document with names lost");
    return;
  }
  for (std::size_t i = before + 1; i <= list.count(); ++i) {
    const std::string& entry = list.entry(i);
    FUZZ_CHECK(learned.added[i - before - 1] == entry, "what was added is told, in order");
    FUZZ_CHECK(looksLikeTag(entry), "only names that look like tags are added");
    bool found = false;
    for (std::size_t k = 0; k < names.count(); ++k) {
      if (names.entries()[k].whole() && names.names()[k] == entry) found = single[k];
    }
    FUZZ_CHECK(found, "only single tags of the document are added");
  }
  if (list.count() < ExceptionList::kCapacity) {
    for (std::size_t k = 0; k < names.count(); ++k) {
      if (single[k] && looksLikeTag(names.names()[k])) {
        FUZZ_CHECK(names.entries()[k].whole(), "a name that can be learned is kept whole");
        FUZZ_CHECK(list.contains(names.names()[k]), "every single tag is known after");
      }
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  fuzz::FuzzInput in = fuzz::splitInput(data, size, 2);
  in.text = expandRuns(in.text);
  const ExceptionList list = listFor(in.extra);

  Run whole;
  runPass(list, in.text, static_cast<std::size_t>(-1), TagPass::kSegmentInMemory, whole);
  const TagPassResult& r = whole.result;
  FUZZ_CHECK(r.measuredLength == static_cast<std::int64_t>(whole.output.size()),
             "the measured length is the output's length");
  FUZZ_CHECK(fuzz::isWithout(in.text, whole.output, ' '),
             "the output is the input less some blanks, in order");
  FUZZ_CHECK(r.blankCount >= 0 &&
                 static_cast<std::size_t>(r.blankCount) <= in.text.size() - whole.output.size(),
             "only dropped blanks are counted");
  FUZZ_CHECK(whole.outline.closes() == 1, "the outline is closed once");
  FUZZ_CHECK(whole.outline.tail() == "\r\n", "the outline's last line ends with CR LF");
  if (in.text.find_first_of("\r\n") == std::string::npos) {
    FUZZ_CHECK(whole.outline.linesWellFormed(), "every outline line ends with CR LF");
  }
  // Each "<" adds at most the blanks and line ends of a flush besides the
  // text, and the end a line of blanks more.
  const std::uint64_t tags = static_cast<std::uint64_t>(std::count(in.text.begin(), in.text.end(), '<'));
  FUZZ_CHECK(whole.outline.count() <= whole.output.size() + kFlushExtra * tags + kFlushExtra / 2,
             "the outline grows with the page, not with its square");
  checkNames(r.names);

  Run cut;
  runPass(list, in.text, in.maxRead, kSmallBound, cut);
  FUZZ_CHECK(cut.output == whole.output && cut.outline.digest() == whole.outline.digest() &&
                 reference::keptForms(cut.result.names) == reference::keptForms(r.names) &&
                 cut.result.blankCount == r.blankCount,
             "the result does not depend on where the reads are cut, nor on what memory holds");

  reference::Tagged slow;
  const bool compared = in.text.size() <= kMaxCompared || tags <= kMaxComparedTags;
  if (compared) {
    slow = reference::tagPass(in.text, list);
    FUZZ_CHECK(slow.output == whole.output, "the text agrees with the byte rules");
    FUZZ_CHECK(slow.outline.size() == whole.outline.count() &&
                   fuzz::DigestSink::digestOf(slow.outline) == whole.outline.digest(),
               "the outline agrees with the byte rules");
    FUZZ_CHECK(reference::keptForms(slow.names) == reference::keptForms(r.names) &&
                   slow.namesOverflowed == r.names.overflowed(),
               "the names agree with the byte rules");
    FUZZ_CHECK(slow.blankCount == r.blankCount, "the blank count agrees with the byte rules");
  }

  checkDiscovery(r.names, list, compared ? &slow.names : nullptr);
  return 0;
}
