/*
 * Generates HTML pages for tests and benchmarks: a fixed head, random sections until the wanted
 * size is reached, and a fixed end. One seeded generator decides structure, words, blanks and line
 * ends, so an added, dropped or reordered draw changes everything after it. The text passes
 * through a buffer to the sink, and the size test counts both what is buffered and what is
 * written. A page is never cut off: open elements are still closed, so it usually comes out longer
 * than asked.
 */
#include "bench/page_generator.h"
#include "tests/memory_streams.h"

#include <string_view>

namespace komprix {
namespace bench {

namespace {

constexpr std::size_t kFlushAt = 64 * 1024;
constexpr int kMaxSectionDepth = 4;

// Words are picked by index, so adding or moving an entry changes the pages of existing seeds. No
// entry contains an angle bracket or "--", so no word can open a tag or end a comment.
const char* const kWords[] = {
    "the",      "page",     "server",   "request",  "module",   "value",   "string",
    "buffer",   "returns",  "option",   "file",     "directory", "user",   "config",
    "when",     "which",    "default",  "list",     "element",  "table",   "of",
    "and",      "is",       "a",        "to",       "in",       "for",     "with",
    "this",     "that",     "may",      "be",       "used",     "each",    "line",
    "header",   "garden",   "soil",     "water",    "layer",    "north",   "river",
    "history",  "market",   "people",   "number",   "version",  "release", "function",
    "argument", "pointer",  "memory",   "system",   "process",  "signal",  "output",
    "input",    "example",  "section",  "chapter",  "index",    "note",    "&amp;",
    "2024",     "42",       "3.14",     "(see",     "below)",   "e.g.",    "über",
};
constexpr std::size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

// splitmix64: a fixed sequence for a seed on every platform, unlike the
// standard library's distributions.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // Relies on unsigned arithmetic wrapping at 2^64, here and in the multiplications below.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  /// 0 to n - 1.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  /// True once in `n` times.
  bool oneIn(std::size_t n) { return below(n) == 0; }
  // Both ends are included: between(1, 3) is 1 + below(3), so 1, 2 or 3. lo must not exceed hi, as
  // the difference is unsigned.
  std::size_t between(std::size_t lo, std::size_t hi) { return lo + below(hi - lo + 1); }

 private:
  std::uint64_t state_;
};

// Makes a single page: written_ and sections_ start at 0 and are not reset, so run() is meant to
// be called once for each object.
class Page {
 public:
  Page(std::uint64_t seed, std::uint64_t size, ByteSink& out)
      : random_(seed), seed_(seed), size_(size), out_(out) {
    // The extra 4096 bytes leave room for the text that takes the buffer past kFlushAt; a longer
    // one makes it grow.
    buffer_.reserve(kFlushAt + 4096);
  }

  // With a size of 0 the loop makes no section, and the page is only its head and end. The result
  // is the true length, never below the size asked for.
  std::uint64_t run() {
    eol_ = "\r\n";
    line(0, "<!DOCTYPE html>");
    line(0, "<html lang=\"en\">");
    line(0, "<head>");
    line(2, "<meta charset=\"utf-8\">");
    line(2, "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
    line(2, "<title>Generated page " + std::to_string(seed_) + "</title>");
    line(2, "<link rel=\"stylesheet\" href=\"/css/site.css\">");
    line(0, "</head>");
    line(0, "<body>");
    while (!full()) section(1, 2);
    // The last section may have left "\n" here.
    eol_ = "\r\n";
    line(0, "</body>");
    line(0, "</html>");
    // Writes what is left below kFlushAt; only after this does written_ hold the whole length.
    flush();
    return written_;
  }

 private:
  // Adding the buffered bytes makes the answer independent of when the last flush took place.
  bool full() const { return written_ + buffer_.size() >= size_; }

  void put(std::string_view text) {
    buffer_.append(text.data(), text.size());
    // Tested after the append, so a text is never split between two writes to the sink.
    if (buffer_.size() >= kFlushAt) flush();
  }
  void flush() {
    out_.write(buffer_.data(), buffer_.size());
    // Must come before clear(), which sets the size to 0.
    written_ += buffer_.size();
    buffer_.clear();
  }

  // One line: indentation, the text, now and then trailing blanks, the line
  // end of the current section.
  void line(int indent, std::string_view text) {
    buffer_.append(static_cast<std::size_t>(indent), ' ');
    put(text);
    if (random_.oneIn(12)) buffer_.append(random_.between(1, 3), ' ');
    put(eol_);
  }
  // An empty line or one of blanks only, which the squeeze pass drops.
  void gap() {
    if (random_.oneIn(3)) buffer_.append(random_.between(1, 8), ' ');
    put(eol_);
  }

  std::string word() { return kWords[random_.below(kWordCount)]; }
  std::string words(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) s += ' ';
      s += word();
    }
    return s;
  }
  std::string link() {
    return "<a href=\"/docs/" + word() + "/page-" + std::to_string(random_.below(10000)) +
           ".html\">" + words(random_.between(1, 4)) + "</a>";
  }

  // Running text with inline markup, about `n` words.
  std::string inlineText(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) s += ' ';
      // 6 of the 24 values add markup, so about one step in four. Some add several words, up to 4
      // for a link, and the text can thus be longer than n words.
      switch (random_.below(24)) {
        case 0: s += link(); break;
        case 1: s += "<b>" + words(random_.between(1, 3)) + "</b>"; break;
        case 2: s += "<i>" + word() + "</i>"; break;
        case 3: s += "<code>" + word() + "()</code>"; break;
        case 4: s += word() + "<br>"; break;
        case 5: s += "<em>" + words(2) + "</em>"; break;
        default: s += word(); break;
      }
    }
    return s;
  }

  // Writes one section and, by recursion, those inside it. The heading is one level below the
  // depth: h2 at depth 1, h5 at depth 4. The number in the id rises through the whole page, so no
  // two sections share one.
  void section(int depth, int indent) {
    eol_ = random_.oneIn(3) ? "\n" : "\r\n";
    const char* tag = depth == 1 ? "div" : (random_.oneIn(2) ? "section" : "article");
    line(indent, std::string("<") + tag + " class=\"level" + std::to_string(depth) +
                     "\" id=\"s" + std::to_string(sections_++) + "\">");
    line(indent + 2, "<h" + std::to_string(depth + 1) + ">" + words(random_.between(2, 6)) +
                         "</h" + std::to_string(depth + 1) + ">");
    std::size_t items = random_.between(3, 9);
    // When the page is full no further item is begun, but the end tag below is still written at
    // each depth, which keeps the nesting complete.
    for (std::size_t i = 0; i < items && !full(); ++i) {
      if (random_.oneIn(5)) gap();
      // Of ten values, three give a paragraph, five give one other kind each, and the last two a
      // nested section, or a paragraph at the greatest depth.
      switch (random_.below(10)) {
        case 0: case 1: case 2: paragraph(indent + 2); break;
        case 3: list(indent + 2, 1); break;
        case 4: table(indent + 2); break;
        case 5: image(indent + 2); break;
        case 6: comment(indent + 2); break;
        case 7: line(indent + 2, random_.oneIn(2) ? "<hr>" : "<HR>"); break;
        default:
          if (depth < kMaxSectionDepth) {
            // The inner section chooses its own line end; without restoring the outer one, the
            // rest of this section and its end tag would take it over.
            const char* outer = eol_;
            section(depth + 1, indent + 2);
            eol_ = outer;
          } else {
            paragraph(indent + 2);
          }
          break;
      }
    }
    line(indent, std::string("</") + tag + ">");
  }

  void paragraph(int indent) {
    const bool upper = random_.oneIn(10);
    const char* open = upper ? "<P>" : "<p>";
    const char* close = upper ? "</P>" : "</p>";
    // Three shapes, tried in turn: one time in 25 a very long line, a third of the rest one short
    // line, otherwise a block of 1 to 8 text lines between tags on their own lines.
    if (random_.oneIn(25)) {
      // A very long line, as pages made by tools have.
      line(indent, open + inlineText(random_.between(300, 4000)) + close);
      return;
    }
    if (random_.oneIn(3)) {
      line(indent, open + inlineText(random_.between(4, 14)) + close);
      return;
    }
    line(indent, random_.oneIn(4) ? std::string("<p class=\"note\">") : std::string(open));
    std::size_t lines = random_.between(1, 8);
    for (std::size_t i = 0; i < lines; ++i) {
      line(indent + 2, inlineText(random_.between(6, 16)));
    }
    line(indent, close);
  }

  void list(int indent, int nest) {
    const char* tag = random_.oneIn(3) ? "ol" : "ul";
    line(indent, std::string("<") + tag + ">");
    std::size_t items = random_.between(2, 8);
    for (std::size_t i = 0; i < items; ++i) {
      // Lists nest at most three deep, which ends the recursion. The inner list stands inside the
      // item, whose end tag follows on its own line.
      if (nest < 3 && random_.oneIn(6)) {
        line(indent + 2, "<li>" + words(random_.between(1, 3)));
        list(indent + 4, nest + 1);
        line(indent + 2, "</li>");
      } else if (random_.oneIn(2)) {
        line(indent + 2, "<li>" + link() + "</li>");
      } else {
        line(indent + 2, "<li>" + inlineText(random_.between(2, 10)) + "</li>");
      }
    }
    line(indent, std::string("</") + tag + ">");
  }

  void table(int indent) {
    std::size_t columns = random_.between(2, 5);
    line(indent, "<table class=\"data\">");
    line(indent + 2, "<tr>");
    for (std::size_t c = 0; c < columns; ++c) line(indent + 4, "<th>" + word() + "</th>");
    line(indent + 2, "</tr>");
    std::size_t rows = random_.between(1, 8);
    for (std::size_t r = 0; r < rows; ++r) {
      std::string row = "<tr>";
      // Each row has as many cells as the header; about one cell in four holds a right-aligned
      // number.
      for (std::size_t c = 0; c < columns; ++c) {
        row += random_.oneIn(4) ? "<td align=\"right\">" + std::to_string(random_.below(100000))
                                : "<td>" + words(random_.between(1, 3));
        row += "</td>";
      }
      line(indent + 2, row + "</tr>");
    }
    line(indent, "</table>");
  }

  void image(int indent) {
    line(indent, "<img src=\"/img/" + word() + std::to_string(random_.below(1000)) +
                     ".png\" alt=\"" + words(random_.between(1, 4)) + "\" width=\"" +
                     std::to_string(random_.between(16, 800)) + "\" height=\"" +
                     std::to_string(random_.between(16, 600)) + "\">");
  }

  void comment(int indent) {
    if (random_.oneIn(3)) {
      line(indent, "<!--");
      std::size_t lines = random_.between(1, 5);
      for (std::size_t i = 0; i < lines; ++i) line(indent + 2, words(random_.between(3, 10)));
      line(indent, "-->");
    } else {
      line(indent, "<!-- " + words(random_.between(2, 8)) + " -->");
    }
  }

  Random random_;
  std::uint64_t seed_;
  std::uint64_t size_;
  ByteSink& out_;
  std::string buffer_;
  // Bytes already handed to out_, without those in buffer_.
  std::uint64_t written_ = 0;
  std::uint64_t sections_ = 0;
  // Points at string literals only, so saving and restoring the pointer is enough.
  const char* eol_ = "\r\n";
};

}  // namespace

// The tags Page writes without an end tag, by name alone, in lower case and without attributes.
// The list is kept by hand: a new tag of this kind in Page has to be added here too.
const std::vector<std::string>& singleTags() {
  static const std::vector<std::string> tags = {"<!doctype>", "<meta>", "<link>",
                                                "<br>",       "<img>",  "<hr>"};
  return tags;
}

std::uint64_t generatePage(std::uint64_t seed, std::uint64_t size, ByteSink& out) {
  return Page(seed, size, out).run();
}

// Holds the whole page in memory; the returned length is not needed, as the string has it.
std::string generatePage(std::uint64_t seed, std::uint64_t size) {
  MemorySink sink;
  generatePage(seed, size, sink);
  return sink.data();
}

}  // namespace bench
}  // namespace komprix
