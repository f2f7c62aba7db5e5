#include "tags/tag_pass.h"

#include "passes/byte_scan.h"
#include "passes/pass_frame.h"

namespace komprix {

void TagNames::add(const std::string& name) {
  if (contains(name)) return;
  if (names_.size() >= kCapacity) {
    overflowed_ = true;
    return;
  }
  names_.push_back(name);
  lookup_.insert(name);
}

namespace {

bool blankOnly(std::string_view s) {
  return s.find_first_not_of(' ') == std::string_view::npos;
}

char lowerLetter(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The state of the pass across blocks. Bytes are handled in spans between the
// bytes "<" and ">"; the input's byte before the current one and the four
// before it come from the block's look-behind.
class TagScanner {
 public:
  TagScanner(const ExceptionList& exceptions, PassOutput& out,
             PassOutput& outline, TagPassResult& result)
      : exceptions_(exceptions), out_(out), outline_(outline), result_(result) {}

  void block(const char* p, const char* end) {
    while (p < end) {
      const char* stop = findEither(p, end, '<', '>');
      if (depth_ > 0) {
        inTag(p, stop);
      } else {
        text(p, stop);
      }
      if (stop == end) return;
      if (*stop == '<') {
        openTag();
      } else if (depth_ > 0) {
        inTag(stop, stop + 1);
        closeTag();
      } else {
        // A ">" outside any tag is text like any other byte.
        write(stop, 1);
      }
      p = stop + 1;
    }
  }

  void finish() {
    // The last segment as one line; blanks still held are dropped uncounted.
    outline_.writeLine(segment_);
  }

 private:
  // Bytes written to the output join the segment of the outline.
  void write(const char* p, std::size_t n) {
    if (held_ > 0) {
      out_.writeBlanks(held_);
      segment_.append(held_, ' ');
      held_ = 0;
    }
    out_.write(p, n);
    segment_.append(p, n);
  }

  // Bytes inside a tag, none of them "<" or ">" but possibly a closing ">"
  // handed over alone: all written, and they join the tag text.
  void inTag(const char* p, const char* end) {
    if (p == end) return;
    write(p, static_cast<std::size_t>(end - p));
    if (tagHasBlank_) return;
    // Only the tag text up to its first blank makes the name.
    const char* blank = findByte(p, end, ' ');
    for (const char* q = p; q < blank; ++q) tagPrefix_ += lowerLetter(*q);
    if (blank != end) tagHasBlank_ = true;
  }

  // Text outside tags, holding no "<" or ">".
  void text(const char* p, const char* end) {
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

  void openTag() {
    ++depth_;
    tagPrefix_.clear();
    tagHasBlank_ = false;
    // Blanks in front of a tag are spared.
    result_.blankCount += static_cast<std::int64_t>(held_);
    held_ = 0;
    flushSegment();
    const char lt = '<';
    inTag(&lt, &lt + 1);
  }

  void closeTag() {
    --depth_;
    name_ = tagPrefix_;
    if (tagHasBlank_) name_ += '>';
    if (tagPrefix_.size() >= 2 && tagPrefix_[0] == '<' && tagPrefix_[1] == '/') {
      opening_.assign(1, '<');
      opening_.append(name_, 2, std::string::npos);
      if (!exceptions_.contains(opening_)) --level_;
      if (level_ < 1) level_ = 0;
    } else if (!exceptions_.contains(name_)) {
      ++level_;
    }
    result_.names.add(name_);
  }

  // The outline's lines for the segment, written when the next tag begins.
  void flushSegment() {
    if (blankOnly(segment_)) return;
    std::string_view seg(segment_);
    bool closing = seg.size() >= 2 && seg[0] == '<' && seg[1] == '/';
    if (!closing && level_ > 1) outline_.writeBlanks(2);
    std::size_t gt = seg.find('>');
    std::size_t head = gt == std::string_view::npos ? 0 : gt + 1;
    if (seg.size() > head) {
      if (!blankOnly(seg.substr(0, head))) outline_.writeLine(seg.substr(0, head));
      std::string_view rest = seg.substr(head);
      if (!blankOnly(rest)) {
        outline_.writeBlanks(2 * static_cast<std::uint64_t>(level_));
        outline_.writeLine(rest);
      }
    } else {
      outline_.writeLine(seg);
    }
    // These blanks begin the next line.
    if (level_ > 0) outline_.writeBlanks(2 * static_cast<std::uint64_t>(level_) - 2);
    segment_.clear();
  }

  const ExceptionList& exceptions_;
  PassOutput& out_;
  PassOutput& outline_;
  TagPassResult& result_;

  std::int64_t depth_ = 0;  // never below 0: a ">" at depth 0 is text
  std::int64_t level_ = 0;  // nesting level of the outline, never below 0
  std::uint64_t held_ = 0;  // blanks outside tags not written yet
  std::string segment_;     // bytes written since the last outline flush
  std::string tagPrefix_;   // tag text up to its first blank, in lower case
  bool tagHasBlank_ = false;
  std::string name_;
  std::string opening_;
};

}  // namespace

TagPassResult TagPass::run(ByteSource& source, ByteSink& sink,
                           ByteSink& outlineSink) {
  TagPassResult result;
  PassInput input(source);
  PassOutput output(sink);
  PassOutput outline(outlineSink);
  TagScanner scanner(exceptions_, output, outline, result);
  while (input.nextBlock()) scanner.block(input.blockBegin(), input.blockEnd());
  scanner.finish();
  outline.close();
  result.measuredLength = static_cast<std::int64_t>(output.close());
  return result;
}

void TagPass::report(Report& report, const TagPassResult& r) {
  report.reportLine("Es gab weitere" + countText(r.blankCount) + " Blanks zu sparen.");
  report.reportLine("Damit betrug die Zwischenlaenge" + countText(r.measuredLength) +
                    " Bytes.");
}

}  // namespace komprix
