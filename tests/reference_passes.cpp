#include "tests/reference_passes.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string_view>

#include "base/ascii.h"
#include "tests/reference_frame.h"
#include "tests/memory_streams.h"

namespace komprix {
namespace reference {

namespace {
bool allBlanks(const std::string& s) {
  return s.find_first_not_of(' ') == std::string::npos;
}

char lowerLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when the bytes of `text` before `end` end with `mark`, its letters in
// either case, and the match begins at `from` or later.
bool endsWithFolded(const std::string& text, std::size_t end, std::size_t from,
                    const std::string& mark) {
  if (end < mark.size() || end - mark.size() < from) return false;
  const std::size_t at = end - mark.size();
  for (std::size_t i = 0; i < mark.size(); ++i) {
    if (lowerLetter(text[at + i]) != mark[i]) return false;
  }
  return true;
}

bool endsTagName(char b) {
  return b == ' ' || b == '\t' || b == '\r' || b == '\n' || b == '\f' || b == '/' || b == '>';
}

// The elements whose content a pass takes as it stands, followed through the
// bytes one at a time. A start tag is "<" + a name + one of the bytes of
// endsTagName(); its content begins after the next ">" and ends before "</"
// + the same name + one of those bytes. Inside content no other tag counts.
// With `commentsHideTags`, no tag counts from a "<!--" outside content to
// the next "-->", whose dashes may be those of the "<!--".
class RawElements {
 public:
  RawElements(std::vector<std::string> names, bool commentsHideTags)
      : names_(std::move(names)), commentsHideTags_(commentsHideTags) {}

  /// Takes the next byte; true when it lies inside an element's content.
  bool feed(char b) {
    seen_ += b;
    const std::size_t last = seen_.size() - 1;
    switch (state_) {
      case kText:
        if (commentsHideTags_ && endsWithFolded(seen_, seen_.size(), since_, "<!--")) {
          state_ = kComment;
          since_ = seen_.size() - 4;
          return false;
        }
        if (!endsTagName(b)) return false;
        for (const std::string& name : names_) {
          if (endsWithFolded(seen_, last, since_, "<" + name)) {
            state_ = kStartTag;
            element_ = name;
            // The byte after the name is the start tag's first: maybe its ">".
            if (b == '>') {
              state_ = kContent;
              since_ = seen_.size();
            }
            return false;
          }
        }
        return false;
      case kComment:
        if (endsWithFolded(seen_, seen_.size(), since_ + 2, "-->")) {
          state_ = kText;
          since_ = seen_.size();
        }
        return false;
      case kStartTag:
        if (b == '>') {
          state_ = kContent;
          since_ = seen_.size();
        }
        return false;
      case kContent:
        if (endsTagName(b) && endsWithFolded(seen_, last, since_, "</" + element_)) {
          // The byte after the closing tag's name is outside the content.
          state_ = kText;
          since_ = last;
          return false;
        }
        return true;
    }
    return false;
  }
  /// True when the next byte fed would lie inside an element's content, as
  /// long as it is no byte that ends a tag's name.
  bool inContent() const { return state_ == kContent; }

 private:
  enum State { kText, kComment, kStartTag, kContent };
  std::vector<std::string> names_;
  bool commentsHideTags_;
  State state_ = kText;
  std::string element_;
  std::string seen_;
  std::size_t since_ = 0;  // where the state began: its marks lie from here on
};

RawElements squeezeRawElements() {
  return RawElements({"script", "pre", "textarea", "listing", "xmp"}, true);
}
RawElements commentRawElements() {
  return RawElements({"script", "style", "textarea", "title", "xmp", "iframe", "noembed",
                      "noframes"},
                     false);
}
}  // namespace

Squeezed squeeze(const std::string& input) {
  Squeezed r;
  MemorySource source(input);
  MemorySink sink;
  PassFrame frame(source, sink);
  std::string lineBuffer;
  bool firstWritten = false;
  SqueezeStats& s = r.stats;
  RawElements raw = squeezeRawElements();
  for (std::uint64_t p = 1; p <= frame.inputLength(); ++p) {
    char b = frame.readByte(p);
    ++s.initialBytes;
    // Inside the content of a raw element CR and LF are content bytes.
    if (raw.feed(b) || (b != '\r' && b != '\n')) {
      lineBuffer += b;
      continue;
    }
    if (!lineBuffer.empty()) {
      ++s.lineCount;
      if (allBlanks(lineBuffer)) {
        s.blankBytes += static_cast<std::int64_t>(lineBuffer.size());
      } else {
        std::size_t first = lineBuffer.find_first_not_of(' ');
        std::size_t last = lineBuffer.find_last_not_of(' ');
        std::string line = lineBuffer.substr(first, last - first + 1);
        s.removableBlanks += static_cast<std::int64_t>(lineBuffer.size() - line.size());
        // Every line gets its separator.
        line.insert(line.begin(), ' ');
        --s.removableBlanks;
        frame.writeText(firstWritten ? line : line.substr(1));
        firstWritten = true;
        s.squeezedBytes += static_cast<std::int64_t>(line.size());
        ++s.squeezedLines;
      }
    }
    lineBuffer.clear();
  }
  if (!lineBuffer.empty()) {
    if (firstWritten && lineBuffer[0] != ' ') frame.writeText(" ");
    // No line end is added inside an element's content.
    if (raw.inContent()) {
      frame.writeText(lineBuffer);
    } else {
      frame.writeLine(lineBuffer);
    }
  }
  ++s.initialBytes;
  frame.closePass();
  r.output = sink.data();
  return r;
}

Uncommented removeComments(const std::string& input) {
  Uncommented r;
  MemorySource source(input);
  MemorySink sink;
  PassFrame frame(source, sink);
  ByteWindow& w = frame.window();
  w.clearWindow();
  std::int64_t depth = 0;
  std::uint64_t outerOpen = 0;  // position of the "<" that opened at depth 0
  // Followed through the bytes written, which are those outside comments.
  RawElements raw = commentRawElements();
  auto write = [&](std::string_view bytes) {
    frame.writeText(bytes);
    for (char b : bytes) raw.feed(b);
  };
  for (std::uint64_t p = 1; p <= frame.inputLength(); ++p) {
    w.shiftIn(frame.readByte(p));
    if (depth > 0 && w.lastThree() == "-->") {
      --depth;
      w.clearWindow();
      if (depth == 0) {
        ++r.result.commentCount;
        r.result.commentBytes += static_cast<std::int64_t>(p - outerOpen + 1);
      }
    }
    // At depth 0 the bytes before the "<" are written: inside a raw
    // element's content a "<!--" is text.
    if (w.lastFour() == "<!--" && (depth > 0 || !raw.inContent())) {
      if (depth == 0) outerOpen = p - 3;
      ++depth;
    }
    if (depth == 0) write(w.prev3());
  }
  if (depth == 0) {
    write(w.prev2());
    write(w.prev1());
    write(w.current());
  } else {
    for (std::uint64_t p = outerOpen; p <= frame.inputLength(); ++p) {
      frame.writeText(std::string(1, frame.readByte(p)));
    }
  }
  r.result.measuredLength = static_cast<std::int64_t>(frame.closePass());
  r.output = sink.data();
  return r;
}

Anchored addAnchorBlanks(const std::string& input) {
  Anchored r;
  MemorySource source(input);
  MemorySink sink;
  PassFrame frame(source, sink);
  ByteWindow& w = frame.window();
  w.clearWindow();
  for (std::uint64_t p = 1; p <= frame.inputLength(); ++p) {
    std::string leaving(w.leaving());
    w.shiftIn(frame.readByte(p));
    if (w.lastFour() == "<a h" && leaving != ">") {
      frame.writeText(" ");
      ++r.result.blanksAdded;
    }
    frame.writeText(w.prev3());
  }
  frame.flushWindow();
  r.result.measuredLength = static_cast<std::int64_t>(frame.closePass());
  r.output = sink.data();
  return r;
}

Tagged tagPass(const std::string& input, const ExceptionList& exceptions,
               std::int64_t maxIndentLevel) {
  Tagged r;
  MemorySource source(input);
  MemorySink sink;
  PassFrame frame(source, sink);
  ByteWindow& w = frame.window();
  w.clearWindow();
  std::int64_t depth = 0;
  std::int64_t level = 0;
  std::string held, segment, tagText;
  std::vector<std::string> names;
  std::set<std::string> known;

  auto write = [&](const std::string& bytes) {
    frame.writeText(bytes);
    segment += bytes;
  };
  auto line = [&](const std::string& bytes) { r.outline += bytes + "\r\n"; };
  auto flush = [&] {
    if (allBlanks(segment)) return;
    const std::int64_t indent = std::min(level, maxIndentLevel);
    if (segment.compare(0, 2, "</") != 0 && level > 1) r.outline += "  ";
    std::size_t gt = segment.find('>');
    std::size_t p = gt == std::string::npos ? 0 : gt + 1;
    if (segment.size() > p) {
      std::string head = segment.substr(0, p);
      std::string rest = segment.substr(p);
      if (!allBlanks(head)) line(head);
      if (!allBlanks(rest)) line(std::string(2 * indent, ' ') + rest);
    } else {
      line(segment);
    }
    if (level > 0) r.outline += std::string(2 * indent - 2, ' ');
    segment.clear();
  };

  for (std::uint64_t pos = 1; pos <= frame.inputLength(); ++pos) {
    std::string lastFour(w.fourBefore());
    w.shiftIn(frame.readByte(pos));
    const char b = w.current()[0];
    const std::string prev(w.prev1());
    if (b == '<') {
      // A "<" opens a tag: the blanks held in front of it are spared and
      // counted, and the segment before it goes to the outline.
      ++depth;
      tagText.clear();
      r.blankCount += static_cast<std::int64_t>(held.size());
      held.clear();
      flush();
    }
    // Every byte: inside a tag it is written and joins the tag text; outside,
    // a blank right after a ">" is dropped (unless it follows "</a>"), other
    // blanks are held, and any other byte is written behind the held blanks.
    if (depth > 0) {
      tagText += asciiLower(b);
      write(std::string(1, b));
    } else if (prev == ">") {
      if (b != ' ' || lastFour == "</a>") write(std::string(1, b));
    } else if (b == ' ') {
      held += ' ';
    } else {
      write(held + b);
      held.clear();
    }
    // A ">" that closes a tag: the tag's name moves the nesting level unless
    // the exception list holds its opening form, and joins the names.
    if (b == '>' && depth > 0) {
      --depth;
      std::size_t blank = tagText.find(' ');
      std::string name = blank == std::string::npos ? tagText : tagText.substr(0, blank) + ">";
      if (tagText.compare(0, 2, "</") == 0) {
        if (!exceptions.contains("<" + name.substr(2))) --level;
        if (level < 1) level = 0;
      } else if (!exceptions.contains(name)) {
        ++level;
      }
      if (!name.empty() && known.count(name) == 0) {
        if (names.size() < TagNames::kCapacity) {
          names.push_back(name);
          known.insert(name);
        } else {
          r.namesOverflowed = true;
        }
      }
    }
  }
  line(segment);
  frame.closePass();
  r.output = sink.data();
  r.names = names;
  return r;
}

std::vector<std::string> keptForms(const TagNames& names) {
  std::vector<std::string> forms;
  for (const TagName& n : names.entries()) {
    if (n.whole()) {
      forms.push_back(n.text);
    } else {
      char hash[40];
      std::snprintf(hash, sizeof hash, "%016llx%016llx",
                    static_cast<unsigned long long>(n.bodyHash.hi),
                    static_cast<unsigned long long>(n.bodyHash.lo));
      forms.push_back(n.text + "... (" + std::to_string(n.length) + " bytes" +
                      (n.slash ? ", a slash" : "") + ", body " + hash + ")");
    }
  }
  return forms;
}

std::vector<std::string> keptForms(const std::vector<std::string>& wholeNames) {
  TagNames names;
  for (const std::string& name : wholeNames) names.add(name);
  return keptForms(names);
}

std::string copyingPass(const std::string& input, std::uint64_t* measuredLength) {
  MemorySource source(input);
  MemorySink sink;
  PassFrame frame(source, sink);
  frame.window().clearWindow();
  for (std::uint64_t p = 1; p <= frame.inputLength(); ++p) {
    frame.window().shiftIn(frame.readByte(p));
    frame.writeText(frame.window().prev3());
  }
  frame.flushWindow();
  std::uint64_t length = frame.closePass();
  if (measuredLength) *measuredLength = length;
  return sink.data();
}

}  // namespace reference
}  // namespace komprix
