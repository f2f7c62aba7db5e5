/*
 * Turns the words of the command line into options and paths, or into one message that says what
 * is wrong. getopt_long does the splitting; each value is checked as it is read, and the first
 * error ends the parse. Only when all words are read are the options checked against each other,
 * since paths and options may come in any order. getopt_long works on global variables, so a parse
 * holds a lock from its reset to its end.
 */
#include "site/site_options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/messages.h"

namespace komprix {

namespace {

// Starts above any character, so these values cannot meet a short option's letter or the ':' and
// '?' of getopt_long.
enum LongOnly { kCopy = 1000, kHelp, kVersion, kOutline, kJson, kInclude, kExclude };

// Options with a short form return its letter and share its case. An optional value is taken only
// after "=": in "--outline x", x is a path. The row of nulls ends the table for getopt_long and
// longOptionsFor alike.
const option kLongOptions[] = {
    {"jobs", required_argument, nullptr, 'j'},
    {"copy", no_argument, nullptr, kCopy},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"output", required_argument, nullptr, 'o'},
    {"outline", optional_argument, nullptr, kOutline},
    {"dry-run", no_argument, nullptr, 'n'},
    {"json", no_argument, nullptr, kJson},
    {"include", required_argument, nullptr, kInclude},
    {"exclude", required_argument, nullptr, kExclude},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// Options that take no value, for the message when one was given.
bool takesNoValue(int c) {
  // Must name the value of each no_argument row above; one left out would be reported by badOption
  // as an unknown short option.
  return c == kCopy || c == kHelp || c == kVersion || c == kJson || c == 'v' || c == 'q' ||
         c == 'n';
}

// A pattern fnmatch reads as meant: every "[" closed.
bool validPattern(const std::string& pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // The character after a backslash is skipped, so "\[" opens no set.
    if (pattern[i] == '\\') {
      ++i;
    } else if (pattern[i] == '[') {
      std::size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
      // A "]" right at the start of a set is a member, not its end: "[]a]" is valid, "[]" is not.
      if (j < pattern.size() && pattern[j] == ']') ++j;
      while (j < pattern.size() && pattern[j] != ']') ++j;
      if (j >= pattern.size()) return false;
      i = j;
    }
  }
  return true;
}

// A count of jobs: digits only, at least 1.
bool readJobs(const char* text, unsigned& jobs) {
  // strtoul itself would accept blanks and signs and wrap "-1" to a huge count, so the first
  // character must be a digit.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long n = std::strtoul(text, &end, 10);
  if (*end != '\0' || n == 0) return false;
  // Too many jobs are no error: 100 becomes 64, and so does a number that overflows. errno was
  // cleared above because strtoul sets it only on failure.
  jobs = errno == ERANGE || n > kMaxJobs ? kMaxJobs : static_cast<unsigned>(n);
  return true;
}

// The long options that `word` ("--ver", "--ver=x") abbreviates.
std::vector<std::string> longOptionsFor(const std::string& word) {
  std::vector<std::string> names;
  if (word.compare(0, 2, "--") != 0) return names;
  // For "--ver=x" the "=" is at 5 and 3 characters remain, "ver". Without "=", npos - 2 is still
  // far past the end, and substr takes the rest.
  const std::string given = word.substr(2, word.find('=') - 2);
  for (const option* o = kLongOptions; o->name != nullptr; ++o) {
    if (std::string(o->name).compare(0, given.size(), given) == 0) names.push_back(o->name);
  }
  return names;
}

// What the options together cannot mean; empty when they can.
std::string conflictOf(const SiteOptions& o) {
  if (o.paths.empty()) return _("kein Pfad angegeben");
  const bool dash = std::find(o.paths.begin(), o.paths.end(), "-") != o.paths.end();
  if (dash && o.paths.size() > 1) return _("'-' (die Standardeingabe) muss der einzige Pfad sein");
  // This branch returns in any case, so the checks after it concern real paths only.
  if (o.filter()) {
    if (!o.outputDir.empty()) return _("'-' schreibt auf die Standardausgabe, nicht nach --output");
    if (o.copyBack) return _("'-' und --copy schliessen einander aus");
    if (o.json) return _("'-' und --json schliessen einander aus");
    if (o.dryRun) return _("'-' und --dry-run schliessen einander aus");
    // Standard output already carries the text, so the outline needs a file of its own.
    if (o.outline && o.outlineFile.empty()) {
      return _("'-' braucht --outline=DATEI fuer die Gliederung");
    }
    return std::string();
  }
  if (!o.outlineFile.empty()) return _("--outline=DATEI gilt nur fuer '-'");
  if (o.outline && o.outputDir.empty()) return _("--outline gilt nur mit --output");
  if (o.copyBack && !o.outputDir.empty()) return _("--copy und --output schliessen einander aus");
  return std::string();
}

// getopt_long keeps its place in globals.
std::mutex gGetopt;

// What is wrong with the option `word` that getopt_long did not take:
// getopt_long tells the three cases apart by optopt alone.
std::string badOption(const std::string& word, const std::string& longName) {
  if (optopt == 0) {
    const std::vector<std::string> meant = longOptionsFor(word);
    // optopt is 0 for unknown and ambiguous long options alike; the table decides. "--ver" fits
    // --verbose and --version and is ambiguous.
    if (meant.size() <= 1) return formatText(_("unbekannte Option '%s'"), {longName});
    std::string names;
    for (const std::string& m : meant) names += " --" + m;
    // The names follow the colon, each behind a blank.
    return formatText(_("die Option '%s' ist mehrdeutig; moeglich sind:%s"), {longName, names});
  }
  // For a value given to an option that takes none, optopt holds that option's value: 'v' for
  // "--verbose=3".
  if (takesNoValue(optopt)) return formatText(_("die Option '%s' nimmt keinen Wert"), {longName});
  // Within a cluster like "-vxq" the word before optind need not be the one being read, so the
  // letter comes from optopt.
  const std::string shortName = {'-', static_cast<char>(optopt)};
  return formatText(_("unbekannte Option '%s'"), {shortName});
}


}  // namespace

ParsedOptions parseSiteOptions(const std::vector<std::string>& arguments, unsigned cores) {
  ParsedOptions parsed;
  SiteOptions& o = parsed.options;
  // 0 cores, an unknown number, gives 1 job; 8 give 8 and 100 give 64.
  o.jobs = cores == 0 ? 1 : cores > kMaxJobs ? kMaxJobs : cores;

  std::vector<std::string> words;
  words.push_back("komprix-site");
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into `words`, which must not grow from here on.
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  // Held until the return, as optarg, optind and optopt are still read after each call, in
  // badOption too.
  std::lock_guard<std::mutex> hold(gGetopt);
  optind = 0;  // GNU: start afresh
  opterr = 0;  // the messages are ours, in the user's language
  for (;;) {
    // The leading ':' makes a missing value come back as ':' instead of '?', so it gets its own
    // message.
    const int c = getopt_long(argc, argv.data(), ":j:vqo:n", kLongOptions, nullptr);
    if (c == -1) break;
    // The word of the option just read, for the messages.
    const std::string word = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    const std::string longName = word.substr(0, word.find('='));
    switch (c) {
      case 'j':
        if (!readJobs(optarg, o.jobs)) {
          parsed.error = formatText(_("ungueltige Zahl von Jobs: '%s'"), {optarg});
        }
        break;
      case kCopy: o.copyBack = true; break;
      // Of -v and -q the last one given wins.
      case 'v': o.verbose = true; o.quiet = false; break;
      case 'q': o.quiet = true; o.verbose = false; break;
      case 'o':
        o.outputDir = optarg;
        if (o.outputDir.empty()) {
          // When the empty value was a word of its own, `word` is that value and names no option,
          // so "-o" is used.
          const std::string name = word.compare(0, 2, "--") == 0 ? longName : "-o";
          parsed.error = formatText(_("die Option '%s' braucht einen Wert"), {name});
        }
        break;
      case kOutline:
        o.outline = true;
        if (optarg != nullptr) o.outlineFile = optarg;
        break;
      case 'n': o.dryRun = true; break;
      case kJson: o.json = true; break;
      case kInclude:
      case kExclude:
        if (!validPattern(optarg)) {
          parsed.error = formatText(_("ungueltiges Muster: '%s'"), {optarg});
        } else {
          (c == kInclude ? o.includes : o.excludes).push_back(optarg);
        }
        break;
      case kHelp: o.help = true; break;
      case kVersion: o.version = true; break;
      case ':':
        parsed.error = formatText(_("die Option '%s' braucht einen Wert"), {word});
        break;
      default:
        parsed.error = badOption(word, longName);
        break;
    }
    // Leaves with the options half read; the next parse resets optind.
    if (!parsed.error.empty()) return parsed;
  }
  // getopt_long by default moves the paths behind the options, so "site -v b" leaves site and b
  // here.
  for (int i = optind; i < argc; ++i) o.paths.push_back(argv[i]);
  // --help and --version need no path and skip the check of conflicts.
  if (o.help || o.version) return parsed;
  parsed.error = conflictOf(o);
  return parsed;
}

namespace {

// The usage line, of the help and of the hint after a usage error.
const char* const kUsage = N_("Anwendung: komprix-site [OPTIONEN] PFAD...\n");

}  // namespace

// The help in paragraphs, each a text of the catalog.
std::string siteHelpText() {
  // kUsage is only marked for the catalog and is translated here, once main has set the locale.
  // Each paragraph is looked up by its exact German text, so a changed letter loses its
  // translation until the catalogs follow.
  return std::string(_(kUsage)) + "\n" +
         _("Komprimiert die Seiten einer Site: jede Datei PFAD und in jedem Verzeichnis\n"
           "PFAD und darunter jede Datei, deren Name auf .htm oder .html endet (gross\n"
           "oder klein); symbolischen Verweisen darin wird nicht gefolgt. Die Seiten\n"
           "werden in der Reihenfolge ihrer Pfade genommen, und die Ergebnisse sind\n"
           "die von \"komprix SEITE /nocls\", Seite fuer Seite im aktuellen Verzeichnis.\n") +
         "\n" +
         _("  -j, --jobs=N       N Seiten zugleich (Vorgabe: die Zahl der Prozessorkerne)\n"
           "      --copy         ersetzt auch jede Seite durch ihren komprimierten Text\n"
           "  -o, --output=DIR   schreibt eine Kopie der Site nach DIR, jede Seite als ihren\n"
           "                     komprimierten Text, und nichts in die Site\n"
           "      --outline      mit -o: auch die Gliederung jeder Seite nach DIR\n"
           "  -n, --dry-run      rechnet alles, schreibt nichts und sagt, was es schriebe\n"
           "      --include=MUSTER  Seiten sind die Dateien, deren Pfad MUSTER trifft\n"
           "      --exclude=MUSTER  keine Seite, deren Pfad MUSTER trifft\n"
           "  -v, --verbose      eine Zeile je Seite\n"
           "  -q, --quiet        keine Zusammenfassung und keine Fortschrittsanzeige\n"
           "      --json         ein JSON-Objekt je Seite und eines fuer den Lauf\n"
           "      --help         zeigt diese Hilfe\n"
           "      --version      zeigt die Version\n"
           "\n"
           "Mit - als einzigem PFAD: eine Seite von der Standardeingabe, ihr Text auf die\n"
           "Standardausgabe, ihre Gliederung mit --outline=DATEI in DATEI.\n") +
         "\n" +
         _("Ergebnisse neben jeder Seite:\n"
           "  NAME.kpt    der komprimierte Text\n"
           "  NAME.kps    die Gliederung der Tags und Texte\n"
           "Im aktuellen Verzeichnis: die gelernten Einzelkommandos KOMPRIX.SNG.\n") +
         "\n" + _("Mehr in: man komprix-site\n");
}

std::string siteVersionText() {
  return std::string("komprix-site 1.06\n") +
         _("Copyright (c) 2026 The KOMPRIX developers. Lizenz: MIT.\n");
}

std::string siteUsageHint() {
  // Uses the help's own usage line, so the two cannot drift apart.
  return std::string(_(kUsage)) + _("Mehr mit: komprix-site --help\n");
}

}  // namespace komprix
