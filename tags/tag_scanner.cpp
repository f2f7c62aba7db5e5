#include "tags/tag_scanner.h"

#include <algorithm>

namespace komprix {

static_assert(kBlockLookBehind >= 4, "text() looks back at a \"</a>\" in front of a blank");
static_assert(kBlockPadding >= 16 - 1, "a tag's name is read 16 bytes at a time");

namespace {

// What a tag does to the nesting level: a closing tag ("</x>") lowers it and
// any other raises it, unless the exception list holds its opening form.
std::int8_t levelStep(bool closing, bool listed) {
  if (listed) return 0;
  return closing ? -1 : 1;
}

}  // namespace

TagScanner::TagScanner(const ExceptionList& exceptions, ByteSink& output, ByteSink& outline,
                       ScratchSpace& scratch, std::size_t segmentInMemory)
    : exceptions_(exceptions), out_(output), outline_(outline), store_(scratch, segmentInMemory) {
  // The entries that could be the opening form of a name too long to keep
  // whole, held as the names are: a closing name's opening form is one byte
  // shorter than the name. The body of an opening form runs from its second
  // byte.
  for (std::size_t i = 1; i <= exceptions.count(); ++i) {
    const std::string& entry = exceptions.entry(i);
    if (entry.size() < TagName::kWholeLength || entry[0] != '<') continue;
    TagName e;
    e.length = entry.size();
    e.bodyHash = NameHash::of(std::string_view(entry).substr(1));
    longExceptions_.push_back(std::move(e));
  }
}

TagPassResult TagScanner::finish() {
  // Blanks still held are dropped uncounted.
  if (keptUpTo_ != segmentStart_) keepBuffered();
  if (store_.empty()) {
    const std::uint64_t written = out_.written();
    outline_.last(out_.bufferedFrom(segmentStart_), written - segmentStart_, true);
  } else {
    outline_.last(store_);
  }
  outline_.close();
  result_.measuredLength = static_cast<std::int64_t>(out_.close());
  return std::move(result_);
}

// The held blanks, in front of the bytes being written. Out of line, so
// that the common case stays small.
__attribute__((noinline)) void TagScanner::writeHeld() {
  std::uint64_t n = held_;
  held_ = 0;
  while (n > 0) {
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, PassOutput::kSlack));
    put(PassOutput::kBlanks, k);
    n -= k;
  }
}

// put() when the buffer is about to go to the sink with the segment in it:
// the segment's bytes there, and these, are kept first.
__attribute__((noinline)) void TagScanner::putAside(const char* p, std::size_t n) {
  keepBuffered();
  store_.append(p, n);
  out_.write(p, n);
  keptUpTo_ = out_.written();
}

// Keeps the segment's bytes still in the output's buffer.
void TagScanner::keepBuffered() {
  const std::uint64_t written = out_.written();
  if (written > keptUpTo_) {
    store_.append(out_.bufferedFrom(keptUpTo_), static_cast<std::size_t>(written - keptUpTo_));
  }
  keptUpTo_ = written;
}

// Text outside tags, holding no "<" and no ">" but possibly a last ">".
inline __attribute__((always_inline)) void TagScanner::text(const char* p, const char* end) {
  if (p == end) return;
  if (p[-1] == '>' && *p == ' ') {
    // One blank right after a ">" is dropped, except after "</a>".
    if (p[-4] == '<' && p[-3] == '/' && p[-2] == 'a') write(p, 1);
    ++p;
  }
  const char* content = skipBlanks(p, end);
  if (content == end) {
    held_ += static_cast<std::uint64_t>(end - p);
    return;
  }
  const char* last = trimBlanks(content, end);
  write(p, static_cast<std::size_t>(last - p));
  held_ = static_cast<std::uint64_t>(end - last);
}

inline __attribute__((always_inline)) void TagScanner::openTag(const char* lt) {
  ++depth_;
  name_.clear();
  pending_ = lt;
  // Blanks in front of a tag are spared.
  result_.blankCount += static_cast<std::int64_t>(held_);
  held_ = 0;
  flushSegment();
}

void TagScanner::block(const char* p, const char* end) {
  const char* from = p;  // the first byte not handled yet
  pending_ = p;
  // A finder of its own, whose state the compiler keeps in registers.
  MarkFinder marks('<', '>');
  marks.reset(p, end);
  while (true) {
    const char* stop = marks.next();
    if (stop == end) break;
    if (*stop == '<') {
      if (depth_ > 0) {
        write(from, static_cast<std::size_t>(stop - from));
      } else {
        text(from, stop);
      }
      openTag(stop);
      from = stop;  // the "<" is the tag's first byte
    } else {
      if (depth_ > 0) {
        write(from, static_cast<std::size_t>(stop + 1 - from));
        closeTag(stop);
      } else {
        // A ">" outside any tag is text like any other byte.
        text(from, stop + 1);
      }
      // Either way the ">" is the last byte written.
      if (headEnd_ == 0) headEnd_ = out_.written();
      from = stop + 1;
    }
  }
  if (depth_ > 0) {
    write(from, static_cast<std::size_t>(end - from));
    // The tag goes on in the next block: its text so far is taken now.
    name_.gather(pending_, end);
  } else {
    text(from, end);
  }
}

// A short name the table does not hold.
__attribute__((noinline)) void TagScanner::closeShort(const NameKey& key, std::size_t slot) {
  // The name as written and lowered.
  char bytes[16], lowered[16];
  std::memcpy(bytes, &key.w0, 8);
  std::memcpy(bytes + 8, &key.w1, 8);
  for (std::size_t i = 0; i < key.length; ++i) lowered[i] = asciiLower(bytes[i]);
  closeNamed(std::string_view(lowered, key.length), key, bytes, slot);
}

// A name gathered across blocks, or longer than shortName() takes.
__attribute__((noinline)) void TagScanner::closeGathered(const char* gt) {
  name_.gather(pending_, gt + 1);
  pending_ = gt + 1;
  if (!name_.whole()) {
    closeLong();
    return;
  }
  const NameKey key = name_.key();
  const char* bytes = name_.view().data();
  std::size_t slot = 0;
  if (const NameTable::Entry* e = names_.find(key, bytes, &slot)) {
    applyStep(e->step);
    return;
  }
  closeNamed(name_.view(), key, bytes, slot);
}

// A name met for the first time, or one the table does not take: what it
// does to the level, and its place among the names.
__attribute__((noinline)) void TagScanner::closeNamed(std::string_view name, const NameKey& key,
                                                      const char* bytes, std::size_t slot) {
  const bool closing = name.size() >= 2 && name[0] == '<' && name[1] == '/';
  bool listed;
  if (closing) {
    opening_.assign(1, '<');
    opening_.append(name.data() + 2, name.size() - 2);
    listed = exceptions_.contains(opening_);
  } else {
    listed = exceptions_.contains(name);
  }
  const std::int8_t step = levelStep(closing, listed);
  applyStep(step);
  // TagNames ignores a name it holds, so one call per distinct name does.
  result_.names.add(name);
  if (names_.canAdd(key.length)) names_.add(slot, key, bytes, step);
}

// A tag whose name is too long to keep whole: the exception list's long
// entries are compared by their length and the hash of their body.
__attribute__((noinline)) void TagScanner::closeLong() {
  TagName name = name_.longName();
  const bool closing = name.closing() && name.text[0] == '<';
  const std::uint64_t openingLength = closing ? name.length - 1 : name.length;
  bool listed = false;
  for (const TagName& entry : longExceptions_) {
    if (entry.length == openingLength && entry.bodyHash == name.bodyHash) listed = true;
  }
  applyStep(levelStep(closing, listed));
  result_.names.add(std::move(name));
}

// flushSegment() of a segment that is kept, all or in part.
__attribute__((noinline)) void TagScanner::flushKept() {
  keepBuffered();
  const SegmentFacts facts = store_.facts(headEnd_ == 0 ? 0 : headEnd_ - segmentStart_);
  const bool done = store_.inMemory() ? outline_.flush(facts, level_, store_.data(), false)
                                      : outline_.flush(facts, level_, store_);
  if (done) startSegment();
}

void TagScanner::startSegment() {
  segmentStart_ = keptUpTo_ = out_.written();
  headEnd_ = 0;
  if (!store_.empty()) store_.clear();
}

}  // namespace komprix
