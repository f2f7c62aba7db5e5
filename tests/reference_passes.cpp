#include "tests/reference_passes.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "base/ascii.h"
#include "tests/reference_frame.h"
#include "tests/memory_streams.h"

namespace komprix {
namespace reference {

namespace {
bool allBlanks(const std::string& s) {
  return s.find_first_not_of(' ') == std::string::npos;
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
  for (std::uint64_t p = 1; p <= frame.inputLength(); ++p) {
    char b = frame.readByte(p);
    ++s.initialBytes;
    if (b != '\r' && b != '\n') {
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
    frame.writeLine(lineBuffer);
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
    if (w.lastFour() == "<!--") {
      if (depth == 0) outerOpen = p - 3;
      ++depth;
    }
    if (depth == 0) frame.writeText(w.prev3());
  }
  if (depth == 0) {
    frame.flushWindow();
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
