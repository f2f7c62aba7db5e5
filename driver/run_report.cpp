/*
 * Turns the figures of a run into German text and computes little itself: sums, differences and a
 * sign. Blocks that go through Report depend on its commentary switch, while text sent straight to
 * Console appears regardless. The two notice functions only return a string, which the caller
 * prints.
 */
#include "driver/run_report.h"

namespace komprix {

void writeListDisplay(Report& report, const ExceptionList& list) {
  Console& console = report.console();
  // Entries count from 1. The first forms one piece with the heading, so a line break cannot fall
  // between them; an empty list skips the loop and leaves just the line end.
  for (std::size_t i = 1; i <= list.count(); ++i) {
    const std::string entry = console.shown(list.entry(i)) + " ";
    report.reportPiece(i == 1 ? "Ausnahmen: " + entry : entry);
  }
  console.consoleLine("");
}

// The returned text has no program name and no line end, since Notices::line adds both.
std::string skippedEntriesNotice(const std::string& name, std::size_t skipped) {
  return name + ": " + std::to_string(skipped) + " Zeile(n) laenger als " +
         std::to_string(ExceptionList::kLongestEntry) +
         " Bytes uebergangen, so lange Tags lernt kein Lauf";
}

std::string listLockNotice(const std::string& name) {
  return "warte auf einen anderen Lauf, der " + name + " sperrt";
}

void writeSqueezeReport(Report& report, const SqueezeStats& s) {
  report.reportLine("");
  report.reportPiece("Urspruenglich waren in" + countText(s.lineCount) + " Zeilen");
  report.reportLine(countText(s.initialBytes) + " Bytes enthalten.");
  // Three lines give 2 * 3 + 1 = 7. The texts have no blank before a figure because countText
  // brings its own, which a minus sign replaces: "in 3" but "und-3".
  report.reportPiece("Gespart wurden" + countText(2 * s.lineCount + 1) + " Sonderzeichen,");
  report.reportPiece(countText(s.blankBytes) + " Leerbytes und");
  report.reportLine(countText(s.removableBlanks) + " entfernbare Blanks.");
  report.reportPiece("Gespeichert wurden" + countText(s.squeezedLines) + " Zeilen");
  report.reportLine(" mit" + countText(s.squeezedBytes) + " Bytes.");
}

void writeCommentReport(Report& report, const CommentResult& r) {
  report.reportPiece("Es gab" + countText(r.commentCount) + " Kommentar(e) mit");
  report.reportLine(countText(r.commentBytes) + " Bytes.");
  report.reportLine("Damit betrug die Zwischenlaenge" + countText(r.measuredLength) + " Bytes.");
}

void writeDiscovery(Console& console, const Discovery& discovery) {
  // An overflow ends the function here, so names in `added` get no box.
  if (discovery.overflowed) {
    console.consoleLine(
        "Mehr als 200 verschiedene Tags: keine neuen Einzelkommandos nachgetragen.");
    return;
  }
  for (const std::string& name : discovery.added) {
    for (const std::string& line : SingleTagDiscovery::box(name)) console.consoleLine(line);
  }
}

void writeTagReport(Report& report, const TagPassResult& r) {
  report.reportLine("Es gab weitere" + countText(r.blankCount) + " Blanks zu sparen.");
  report.reportLine("Damit betrug die Zwischenlaenge" + countText(r.measuredLength) + " Bytes.");
}

// With 1001 initial bytes and a final length of 800, the balance is 201 bytes or 20.08%. Blanks
// the anchor pass added count against the saving, hence the negated figure.
void writeFinalBalance(Report& report, const PageFigures& figures) {
  const std::int64_t initialBytes = figures.squeeze.initialBytes;
  const std::int64_t finalLength = figures.anchors.measuredLength;
  report.reportLine("Nochmal" + countText(-figures.anchors.blanksAdded) + " Blank(s) gespart.");
  report.reportLine("Damit betrug die Endlaenge" + countText(finalLength) + " Bytes.");
  report.reportPiece("Gespart wurden somit" + countText(initialBytes - finalLength) + " Bytes (");
  report.reportPiece(percentText(savedPercent(initialBytes, finalLength)));
  report.reportLine(").");
}

}  // namespace komprix
