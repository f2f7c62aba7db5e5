// The console: lines built from pieces on an 80-column screen, the report
// lines that the commentary switch silences, and the text of numbers.
#ifndef KOMPRIX_BASE_CONSOLE_H_
#define KOMPRIX_BASE_CONSOLE_H_

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/io_error.h"

namespace komprix {

/// Where a program writes: its console text to `out`, its notices to `err`.
struct RunStreams {
  std::ostream& out;
  std::ostream& err;
  bool outIsTerminal = false;
  bool errIsTerminal = false;
  /// Why writing to `out` failed (an errno); null for a stream that cannot
  /// tell.
  std::function<int()> outError;
};

/// The failure of a console that could not be written to: "Fehler beim
/// Schreiben von Standardausgabe: reason", the same for both programs.
IoError consoleFailure(const RunStreams& streams);

/// Writes to an output stream as to an 80-column screen: a text that does
/// not fit on what is left of the line starts on a fresh one.
class Console {
 public:
  static constexpr std::uint64_t kLineWidth = 80;

  /// `isTerminal` tells whether clearing the screen means anything, and
  /// whether text from outside must be made harmless to the screen.
  explicit Console(std::ostream& out, bool isTerminal = false)
      : out_(out), terminal_(isTerminal) {}

  /// Text that comes from a page, a list or a name, as it may be shown: on a
  /// terminal its control bytes (below 20h, 7Fh, 9Bh, and the C1 controls in
  /// UTF-8, C2h 80h to C2h 9Fh) are written as "^[", "\x9b" or "\xc2\x9d",
  /// so that a page cannot set the title or move the cursor; elsewhere it
  /// stays byte for byte.
  std::string shown(std::string_view outside) const;

  /// Writes the text, then a line end.
  void consoleLine(std::string_view text);
  /// Writes the text and stays on the line.
  void consolePiece(std::string_view text);
  /// Clears the screen and puts the cursor at the top left; on a file or a
  /// pipe there is no screen and nothing is written.
  void clearScreen();
  /// Bytes written since the last line end.
  std::uint64_t column() const { return column_; }
  void flush() { out_.flush(); }

 private:
  void place(std::string_view text);

  std::ostream& out_;
  bool terminal_;
  std::uint64_t column_ = 0;
};

/// The report lines of a run: written to the console when commentary is on,
/// dropped when it is off.
class Report {
 public:
  Report(Console& console, bool commentary)
      : console_(console), commentary_(commentary) {}

  void reportLine(std::string_view text) {
    if (commentary_) console_.consoleLine(text);
  }
  void reportPiece(std::string_view text) {
    if (commentary_) console_.consolePiece(text);
  }
  Console& console() { return console_; }

 private:
  Console& console_;
  bool commentary_;
};

/// The text of a number: a blank or a minus, then at most seven significant
/// digits, plainly or in exponent notation ("1.234568E+07").
std::string numberText(float value);
/// numberText of a count, converted to single precision as every printed
/// figure is.
std::string countText(std::int64_t count);
/// The percentage form "###.##_%": a right-aligned field of six characters
/// with two decimals, then "%".
std::string percentText(float value);

/// What was saved of `before` bytes when `after` are left, in percent:
/// computed in single precision in this order, as every printed figure is,
/// the difference formed exactly first.
float savedPercent(std::int64_t before, std::int64_t after);

/// `text` with its control bytes written as "^[" (below 20h, and 7Fh as
/// "^?"), "\x9b" (9Bh) or "\xc2\x9d" (a C1 control in UTF-8, C2h 80h to
/// C2h 9Fh); other UTF-8 text stays as it is.
std::string escapeControls(std::string_view text);

/// The end of an early stop: two empty lines and the stop notice.
void writeStopNotice(Console& console, std::string_view notice);

}  // namespace komprix

#endif  // KOMPRIX_BASE_CONSOLE_H_
