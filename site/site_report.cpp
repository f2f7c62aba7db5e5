#include "site/site_report.h"

#include <cstdio>


namespace komprix {

SiteConsole::SiteConsole(const SiteStreams& streams, bool progress)
    : streams_(streams), out_(streams.out, streams.outIsTerminal), progress_(progress) {}

void SiteConsole::notice(const std::string& text) {
  std::lock_guard<std::mutex> hold(mutex_);
  clearLocked();
  out_.flush();
  streams_.err << "komprix-site: " << (streams_.errIsTerminal ? escapeControls(text) : text)
               << '\n';
  streams_.err.flush();
}

bool SiteConsole::write(const std::function<void(Console&)>& write) {
  std::lock_guard<std::mutex> hold(mutex_);
  clearLocked();
  write(out_);
  out_.flush();
  return static_cast<bool>(streams_.out);
}

void SiteConsole::progress(const std::string& text) {
  if (!progress_) return;
  std::lock_guard<std::mutex> hold(mutex_);
  streams_.err << '\r' << text << "\x1b[K";
  streams_.err.flush();
  shown_ = true;
}

void SiteConsole::clearProgress() {
  std::lock_guard<std::mutex> hold(mutex_);
  clearLocked();
}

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
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) out_.consolePiece(pieces[i]);
    out_.consoleLine(pieces.empty() ? std::string() : pieces.back());
  } else {
    for (const std::string& piece : pieces) streams_.out << piece;
    streams_.out << '\n';
  }
  out_.flush();
  return static_cast<bool>(streams_.out);
}

void SiteConsole::clearLocked() {
  if (!shown_) return;
  streams_.err << "\r\x1b[K";
  streams_.err.flush();
  shown_ = false;
}

namespace {

float savedPercent(std::uint64_t before, std::uint64_t after) {
  return komprix::savedPercent(static_cast<std::int64_t>(before), static_cast<std::int64_t>(after));
}

std::string count(std::uint64_t n) { return countText(static_cast<std::int64_t>(n)); }

}  // namespace

std::vector<std::string> pageLine(const std::string& shownPath, std::uint64_t before,
                                  std::uint64_t after, const std::vector<std::string>& replaced,
                                  const std::vector<std::string>& wouldWrite) {
  std::vector<std::string> pieces = {
      shownPath + ":", count(before) + " Bytes, .kpt" + count(after) + " Bytes, gespart",
      percentText(before == 0 ? 0.0f : savedPercent(before, after))};
  for (std::size_t i = 0; i < replaced.size(); ++i) {
    pieces.push_back((i == 0 ? ", ersetzt die Ergebnisse von " : ", ") + replaced[i]);
  }
  for (std::size_t i = 0; i < wouldWrite.size(); ++i) {
    pieces.push_back((i == 0 ? ", wuerde schreiben: " : ", ") + wouldWrite[i]);
  }
  pieces.push_back(".");
  return pieces;
}

std::string sharedResultsNotice(const std::string& earlier, const std::string& later,
                                const std::vector<std::string>& files) {
  std::string names;
  for (const std::string& f : files) names += (names.empty() ? "" : ", ") + f;
  return names + ": von " + earlier + " und " + later + " geschrieben; es bleiben die von " +
         later;
}

void writeSummary(Console& console, const SiteTotals& totals,
                  const std::vector<std::string>& learned, bool dryRun) {
  console.consoleLine("");
  if (dryRun) console.consoleLine("Probelauf: nichts wurde geschrieben.");
  if (totals.pages == 0) {
    console.consoleLine(dryRun ? "Es wuerde keine Seite komprimiert."
                               : "Es wurde keine Seite komprimiert.");
  } else {
    console.consolePiece("Urspruenglich waren in" + count(totals.pages) + " Seite(n)");
    console.consoleLine(count(totals.bytesBefore) + " Bytes enthalten.");
    console.consoleLine((dryRun ? "Damit betruege die Laenge der komprimierten Texte"
                                : "Damit betrug die Laenge der komprimierten Texte") +
                        count(totals.bytesAfter) + " Bytes.");
    const std::int64_t saved = static_cast<std::int64_t>(totals.bytesBefore) -
                               static_cast<std::int64_t>(totals.bytesAfter);
    console.consolePiece((dryRun ? "Gespart wuerden somit" : "Gespart wurden somit") +
                         countText(saved) + " Bytes (");
    console.consolePiece(percentText(savedPercent(totals.bytesBefore, totals.bytesAfter)));
    console.consoleLine(").");
    if (dryRun) console.consoleLine("Geschrieben wuerden" + count(totals.files) + " Datei(en).");
  }
  if (totals.failed > 0) {
    console.consoleLine("Fehlgeschlagen sind" + count(totals.failed) +
                        " Seite(n) oder Verzeichnis(se).");
  }
  if (learned.empty()) {
    console.consoleLine("Keine neuen Einzelkommandos.");
    return;
  }
  // As the exception list is shown: each entry one piece, behind a blank.
  const std::string head =
      dryRun ? "Neue Einzelkommandos, nicht gespeichert: " : "Neue Einzelkommandos: ";
  for (std::size_t i = 0; i < learned.size(); ++i) {
    const std::string entry = console.shown(learned[i]) + " ";
    console.consolePiece(i == 0 ? head + entry : entry);
  }
  console.consoleLine("");
}

std::string progressText(std::uint64_t done, std::uint64_t all, std::uint64_t bytes,
                         double seconds) {
  char text[128];
  const double mb = static_cast<double>(bytes) / 1e6;
  const double rate = seconds > 0 ? mb / seconds : 0.0;
  if (all > 0) {
    std::snprintf(text, sizeof text, "%llu von %llu Seiten, %.1f MB, %.1f MB/s",
                  static_cast<unsigned long long>(done), static_cast<unsigned long long>(all),
                  mb, rate);
  } else {
    std::snprintf(text, sizeof text, "%llu Seiten, %.1f MB, %.1f MB/s",
                  static_cast<unsigned long long>(done), mb, rate);
  }
  return text;
}

}  // namespace komprix
