/*
 * Turns the program's arguments into a RunOptions and prints the opening lines of a run.
 * readCommandTail joins the arguments into an upper-case tail and a twin with its case kept;
 * beginRun prints a banner, hands both to parseCommandLine and lets the options decide on the
 * screen and the second banner. Parsing cuts the switches out of both strings at the same
 * positions, then takes the first word left as the file name. An empty fileName is how a caller
 * knows to go on to writeUsage.
 */
#include "driver/command_line.h"

#include <cstddef>
#include <string>

#include "base/ascii.h"

namespace komprix {

namespace {

char upperLetter(char c) { return asciiUpper(c); }
char lowerLetter(char c) { return asciiLower(c); }

std::size_t leadingBlanks(const std::string& s) {
  // Only the space counts, not a tab; a string of nothing but blanks yields its size, which substr
  // still accepts.
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return i;
}

enum class Switch { kCopy, kNoClear, kLine, kNoKill, kNoComment, kComment };

struct SwitchWord {
  const char* keyword;
  Switch effect;
};

// In the order in which they are searched: "/nocomment" before "/comment".
constexpr SwitchWord kSwitches[] = {
    {"/copy", Switch::kCopy},         {"/nocls", Switch::kNoClear},
    {"/line", Switch::kLine},         {"/nokill", Switch::kNoKill},
    {"/nocomment", Switch::kNoComment}, {"/comment", Switch::kComment},
};

// On Linux "/" also separates directories, so a keyword's bytes turn up
// inside paths ("site/copy/page.htm", "blog/comments.htm"). A keyword counts
// only where a switch can stand: at the end of the tail, before a blank, or
// right before a keyword of the table ("page.htm/nokill", "/copy/nokill").
bool standsAsSwitch(const std::string& lowered, std::size_t after) {
  if (after == lowered.size() || lowered[after] == ' ') return true;
  for (const SwitchWord& sw : kSwitches) {
    // A tail shorter than the keyword compares unequal. Only the keyword's own bytes are matched,
    // so in "site/copy/lines.htm" the "/line" behind "/copy" lets "/copy" stand, and the name
    // becomes "site/lines.htm".
    if (lowered.compare(after, std::char_traits<char>::length(sw.keyword), sw.keyword) == 0) {
      return true;
    }
  }
  return false;
}

// The first occurrence of `keyword` in `lowered` that stands as a switch.
std::size_t findSwitch(const std::string& lowered, const std::string& keyword) {
  std::size_t at = lowered.find(keyword);
  // A hit inside a path must not hide a later switch: in "site/copy/page.htm /copy" the hit at 4
  // is rejected and the one at 19 returned.
  while (at != std::string::npos && !standsAsSwitch(lowered, at + keyword.size())) {
    at = lowered.find(keyword, at + 1);
  }
  return at;
}

}  // namespace

CommandTail readCommandTail(const std::vector<std::string>& arguments) {
  std::string joined;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += arguments[i];
  }
  CommandTail tail;
  tail.typed = joined.substr(leadingBlanks(joined));
  tail.text = tail.typed;
  // Changing case byte for byte keeps both strings equally long, which parseCommandLine relies on.
  for (char& c : tail.text) c = upperLetter(c);
  return tail;
}

RunOptions parseCommandLine(const std::string& tail,
                            const std::string& typedTail) {
  RunOptions options;
  if (tail.empty()) return options;
  std::string text = tail;
  // A typed tail of another length cannot share positions with `tail`, so the name then comes from
  // `tail` itself.
  std::string typed = typedTail.size() == tail.size() ? typedTail : tail;

  // The order of the table decides, not the order typed: "/comment /nocomment" still ends with
  // commentary on. Each keyword is taken once, so in "/nokill /nokill page.htm" the second one
  // becomes the file name.
  for (const SwitchWord& sw : kSwitches) {
    // Made anew for each keyword, since an erase shifts the positions behind it.
    std::string lowered = text;
    for (char& c : lowered) c = lowerLetter(c);
    std::string keyword(sw.keyword);
    std::size_t at = findSwitch(lowered, keyword);
    if (at == std::string::npos) continue;
    // Only this occurrence is removed, exactly its own characters; any other
    // stays as ordinary text.
    text.erase(at, keyword.size());
    typed.erase(at, keyword.size());
    switch (sw.effect) {
      case Switch::kCopy: options.copyBack = true; break;
      case Switch::kNoClear: options.noClear = true; break;
      // Sets no option, but the word is still removed and so cannot be taken for the file name.
      case Switch::kLine: break;
      case Switch::kNoKill: options.keepFiles = true; break;
      case Switch::kNoComment: options.commentary = false; break;
      case Switch::kComment: options.commentary = true; break;
    }
  }

  std::size_t start = leadingBlanks(text);
  std::size_t blank = text.find(' ', start);
  // Without a blank the name runs to the end; if only switches were given, it is empty.
  std::size_t length = blank == std::string::npos ? std::string::npos : blank - start;
  options.fileName = text.substr(start, length);
  options.typedFileName = typed.substr(start, length);
  // Whatever follows the first blank is dropped; the words are kept for the
  // warning that names them.
  for (std::size_t at = blank; at != std::string::npos && at < typed.size();) {
    // Runs of blanks yield no empty words: "a.htm  b c" gives "b" and "c".
    at = typed.find_first_not_of(' ', at);
    if (at == std::string::npos) break;
    std::size_t next = typed.find(' ', at);
    options.ignoredWords.push_back(typed.substr(at, next == std::string::npos ? next : next - at));
    at = next;
  }
  return options;
}

RunOptions beginRun(Console& console, const CommandTail& tail) {
  console.consoleLine("");
  console.consoleLine("KOMPRIX - Komprimieren von HTML Dateien.");
  console.consoleLine("Freeware, Version 1.06 vom 9. September 2007.");
  console.consoleLine("Siehe auch http://www.example.org/komprix/");

  RunOptions options = parseCommandLine(tail.text, tail.typed);
  // Asks for a non-empty tail, not a file name: "/nocomment" alone clears the screen too, before
  // the usage block.
  if (!tail.text.empty() && !options.noClear) console.clearScreen();

  if (options.commentary) {
    console.consoleLine("KOMPRIX - Komprimieren von HTML Dateien.");
    console.consoleLine("Freeware, Version 1.04 vom 25.03.2004");
    console.consoleLine("Siehe auch http://www.example.org/");
  }
  return options;
}

void writeUsage(Console& console) {
  console.consoleLine("");
  console.consoleLine("Keinen Dateinamen uebergeben.");
  console.consolePiece("Anwendung: komprix.exe Dateiname[.htm] ");
  console.consoleLine("[/nocls] [/[no]comment] [/nokill] [/copy]");
  writeStopNotice(console, "STOP nach der Kommandozeile.");
}

const std::string* argumentWithBlank(const std::vector<std::string>& arguments) {
  for (const std::string& a : arguments) {
    std::size_t first = a.find_first_not_of(' ');
    std::size_t last = a.find_last_not_of(' ');
    // A blank at either end does not count: "my page.htm" has one at 2, before its last byte at
    // 10. The pointer returned refers into `arguments` and lasts no longer than that element.
    if (first != std::string::npos && a.find(' ', first) < last) return &a;
  }
  return nullptr;
}

// The first line repeats the usage text of writeUsage as a separate literal, so a new switch has
// to be added in both.
std::string helpText() {
  return "Anwendung: komprix.exe Dateiname[.htm] [/nocls] [/[no]comment] [/nokill] [/copy]\n"
         "\n"
         "Komprimiert eine HTML-Datei: die Zeilen werden verbunden, die Blanks an\n"
         "ihren Enden und die Kommentare entfernt.\n"
         "\n"
         "  /copy       ersetzt auch die Eingabedatei durch den komprimierten Text\n"
         "  /nocls      loescht den Bildschirm nicht\n"
         "  /nocomment  keine Berichtszeilen\n"
         "  /comment    Berichtszeilen, auch nach /nocomment\n"
         "  /nokill     behaelt die Zwischendateien KOMPRIX.DAM und KOMPRIX.DCM\n"
         "\n"
         "Ergebnisse neben der Eingabedatei:\n"
         "  NAME.kpt    der komprimierte Text\n"
         "  NAME.kps    die Gliederung der Tags und Texte\n"
         "Im aktuellen Verzeichnis: die Arbeitsdateien komprix.dti, KOMPRIX.DBM,\n"
         "komprix.dto, komprix.dts und die gelernten Einzelkommandos KOMPRIX.SNG.\n"
         "\n"
         "Mehr in: man komprix\n";
}

std::string versionText() {
  return "komprix 1.06\n"
         "Copyright (c) 2026 The KOMPRIX developers. Lizenz: MIT.\n";
}

}  // namespace komprix
