/*
 * Writes what a site run has to say and builds the texts for it. Notices and the progress line go
 * to the error stream, page lines, raw text and the summary to the output. One mutex in the
 * console keeps texts from several threads apart, and what is printed there first wipes a progress
 * line still standing. The text builders below share no state and return strings or pieces for the
 * caller to print.
 */
#include "site/site_report.h"

#include <cstdio>

#include "base/messages.h"

namespace komprix {

SiteConsole::SiteConsole(const SiteStreams& streams, bool progress)
    : streams_(streams), out_(streams.out, streams.outIsTerminal), progress_(progress) {}

// The output is flushed before the error text, so that both appear in the order they were written
// when they share a terminal. Control characters are escaped only for a terminal; a redirected
// error stream gets the text as it is.
void SiteConsole::notice(const std::string& text) {
  std::lock_guard<std::mutex> hold(mutex_);
  clearLocked();
  out_.flush();
  streams_.err << "komprix-site: " << (streams_.errIsTerminal ? escapeControls(text) : text)
               << '\n';
  streams_.err.flush();
}

// The callback runs with the mutex held, so it must not call this object's locking methods: the
// mutex is not recursive and the thread would block itself.
bool SiteConsole::write(const std::function<void(Console&)>& write) {
  std::lock_guard<std::mutex> hold(mutex_);
  clearLocked();
  write(out_);
  out_.flush();
  // Asked only after the flush, since a failed write may not show before the buffer is emptied.
  return static_cast<bool>(streams_.out);
}

void SiteConsole::progress(const std::string& text) {
  if (!progress_) return;
  std::lock_guard<std::mutex> hold(mutex_);
  // The carriage return starts over on the same line, and the escape sequence erases what a longer
  // earlier text leaves behind. No newline follows, so shown_ records that a line has to be wiped.
  streams_.err << '\r' << text << "\x1b[K";
  streams_.err.flush();
  shown_ = true;
}

void SiteConsole::clearProgress() {
  std::lock_guard<std::mutex> hold(mutex_);
  clearLocked();
}

// Adds neither newline nor escaping; the text must bring both.
bool SiteConsole::raw(const std::string& text) {
  std::lock_guard<std::mutex> hold(mutex_);
  clearLocked();
  streams_.out << text;
  streams_.out.flush();
  return static_cast<bool>(streams_.out);
}

bool SiteConsole::line(const std::vector<std::string>& pieces) {
  std::lock_guard<std::mutex> hold(mutex_);
  clearLocked();
  if (streams_.outIsTerminal) {
    // Written as i + 1 < size because size() - 1 would wrap around for an empty list.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) out_.consolePiece(pieces[i]);
    out_.consoleLine(pieces.empty() ? std::string() : pieces.back());
  } else {
    // Pieces are joined without separators, so each carries its own blanks.
    for (const std::string& piece : pieces) streams_.out << piece;
    streams_.out << '\n';
  }
  out_.flush();
  return static_cast<bool>(streams_.out);
}

// The caller must hold the mutex. Without a progress line standing, no escape sequence reaches the
// error stream.
void SiteConsole::clearLocked() {
  if (!shown_) return;
  streams_.err << "\r\x1b[K";
  streams_.err.flush();
  shown_ = false;
}

namespace {

float savedPercent(std::uint64_t before, std::uint64_t after) {
  // The qualification is needed: unqualified, the name would find this very function and recurse
  // without end.
  return komprix::savedPercent(static_cast<std::int64_t>(before), static_cast<std::int64_t>(after));
}

std::string count(std::uint64_t n) { return countText(static_cast<std::int64_t>(n)); }

}  // namespace

// A page of length 0 shows 0 percent, having no base to compute from. Only the first name of a
// list carries the introducing words: for a and b, the pieces are ", ersetzt die Ergebnisse von a"
// and ", b".
std::vector<std::string> pageLine(const std::string& shownPath, std::uint64_t before,
                                  std::uint64_t after, const std::vector<std::string>& replaced,
                                  const std::vector<std::string>& wouldWrite) {
  std::vector<std::string> pieces = {
      shownPath + ":",
      // TRANSLATORS: each %s is a count with a blank in front of it.
      formatText(_("%s Bytes, .kpt%s Bytes, gespart"), {count(before), count(after)}),
      percentText(before == 0 ? 0.0f : savedPercent(before, after))};
  for (std::size_t i = 0; i < replaced.size(); ++i) {
    pieces.push_back(i == 0 ? formatText(_(", ersetzt die Ergebnisse von %s"), {replaced[i]})
                            : ", " + replaced[i]);
  }
  for (std::size_t i = 0; i < wouldWrite.size(); ++i) {
    pieces.push_back(i == 0 ? formatText(_(", wuerde schreiben: %s"), {wouldWrite[i]})
                            : ", " + wouldWrite[i]);
  }
  pieces.push_back(".");
  return pieces;
}

std::string sharedResultsNotice(const std::string& earlier, const std::string& later,
                                const std::vector<std::string>& files) {
  std::string names;
  for (const std::string& f : files) names += (names.empty() ? "" : ", ") + f;
  return formatText(_("%1$s: von %2$s und %3$s geschrieben; es bleiben die von %3$s"),
                    {names, earlier, later});
}

void writeSummary(Console& console, const SiteTotals& totals,
                  const std::vector<std::string>& learned, bool dryRun) {
  // Each piece a text of the catalog with its count in it, so that a
  // language may place it in its own order.
  console.consoleLine("");
  if (dryRun) console.consoleLine(_("Probelauf: nichts wurde geschrieben."));
  if (totals.pages == 0) {
    console.consoleLine(dryRun ? _("Es wuerde keine Seite komprimiert.")
                               : _("Es wurde keine Seite komprimiert."));
  } else {
    // TRANSLATORS: here and below, %s is a count with a blank in front of
    // it; the percentage that follows "Bytes (" is a piece of its own.
    console.consolePiece(formatText(_("Urspruenglich waren in%s Seite(n)"), {count(totals.pages)}));
    console.consoleLine(formatText(_("%s Bytes enthalten."), {count(totals.bytesBefore)}));
    console.consoleLine(
        formatText(dryRun ? _("Damit betruege die Laenge der komprimierten Texte%s Bytes.")
                          : _("Damit betrug die Laenge der komprimierten Texte%s Bytes."),
                   {count(totals.bytesAfter)}));
    // Signed, because results can be longer than their inputs: 100 bytes before and 120 after give
    // -20, where unsigned numbers would wrap.
    const std::int64_t saved = static_cast<std::int64_t>(totals.bytesBefore) -
                               static_cast<std::int64_t>(totals.bytesAfter);
    console.consolePiece(formatText(
        dryRun ? _("Gespart wuerden somit%s Bytes (") : _("Gespart wurden somit%s Bytes ("),
        {countText(saved)}));
    console.consolePiece(percentText(savedPercent(totals.bytesBefore, totals.bytesAfter)));
    console.consoleLine(").");
    if (dryRun) {
      console.consoleLine(formatText(_("Geschrieben wuerden%s Datei(en)."), {count(totals.files)}));
    }
  }
  // Outside the branch above, so that a run in which every page failed still reports it.
  if (totals.failed > 0) {
    console.consoleLine(formatText(_("Fehlgeschlagen sind%s Seite(n) oder Verzeichnis(se)."),
                                   {count(totals.failed)}));
  }
  if (learned.empty()) {
    console.consoleLine(_("Keine neuen Einzelkommandos."));
    return;
  }
  // As the exception list is shown: each entry one piece, behind a blank.
  const std::string head =
      dryRun ? _("Neue Einzelkommandos, nicht gespeichert: ") : _("Neue Einzelkommandos: ");
  for (std::size_t i = 0; i < learned.size(); ++i) {
    const std::string entry = console.shown(learned[i]) + " ";
    console.consolePiece(i == 0 ? head + entry : entry);
  }
  console.consoleLine("");
}

// With all at 0 the total is unknown and left out. For 10 of 40 pages, 3000000 bytes and 2
// seconds, the text is "10 von 40 Seiten, 3.0 MB, 1.5 MB/s".
std::string progressText(std::uint64_t done, std::uint64_t all, std::uint64_t bytes,
                         double seconds) {
  // The numbers as in C, whatever the language: the program leaves
  // LC_NUMERIC alone.
  auto tenths = [](double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return std::string(text);
  };
  const double mb = static_cast<double>(bytes) / 1e6;
  // The first call comes with 0 seconds, which must not become a divisor.
  const double rate = seconds > 0 ? mb / seconds : 0.0;
  if (all > 0) {
    return formatText(_("%s von %s Seiten, %s MB, %s MB/s"),
                      {std::to_string(done), std::to_string(all), tenths(mb), tenths(rate)});
  }
  return formatText(_("%s Seiten, %s MB, %s MB/s"),
                    {std::to_string(done), tenths(mb), tenths(rate)});
}

}  // namespace komprix
