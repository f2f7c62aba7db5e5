#include "site/site_options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace komprix {

namespace {

enum LongOnly { kCopy = 1000, kHelp, kVersion };

const option kLongOptions[] = {
    {"jobs", required_argument, nullptr, 'j'},
    {"copy", no_argument, nullptr, kCopy},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// A count of jobs: digits only, at least 1.
bool readJobs(const char* text, unsigned& jobs) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long n = std::strtoul(text, &end, 10);
  if (*end != '\0' || n == 0) return false;
  jobs = errno == ERANGE || n > kMaxJobs ? kMaxJobs : static_cast<unsigned>(n);
  return true;
}

// The long options that `word` ("--ver", "--ver=x") abbreviates.
std::vector<std::string> longOptionsFor(const std::string& word) {
  std::vector<std::string> names;
  if (word.compare(0, 2, "--") != 0) return names;
  const std::string given = word.substr(2, word.find('=') - 2);
  for (const option* o = kLongOptions; o->name != nullptr; ++o) {
    if (std::string(o->name).compare(0, given.size(), given) == 0) names.push_back(o->name);
  }
  return names;
}

// getopt_long keeps its place in globals.
std::mutex gGetopt;

}  // namespace

ParsedOptions parseSiteOptions(const std::vector<std::string>& arguments, unsigned cores) {
  ParsedOptions parsed;
  SiteOptions& o = parsed.options;
  o.jobs = cores == 0 ? 1 : cores > kMaxJobs ? kMaxJobs : cores;

  std::vector<std::string> words;
  words.push_back("komprix-site");
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  std::lock_guard<std::mutex> hold(gGetopt);
  optind = 0;  // GNU: start afresh
  opterr = 0;  // the messages are ours, in German
  for (;;) {
    const int c = getopt_long(argc, argv.data(), ":j:vq", kLongOptions, nullptr);
    if (c == -1) break;
    // The word of the option just read, for the messages.
    const std::string word = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    const std::string longName = word.substr(0, word.find('='));
    switch (c) {
      case 'j':
        if (!readJobs(optarg, o.jobs)) {
          parsed.error = std::string("ungueltige Zahl von Jobs: '") + optarg + "'";
        }
        break;
      case kCopy: o.copyBack = true; break;
      case 'v': o.verbose = true; o.quiet = false; break;
      case 'q': o.quiet = true; o.verbose = false; break;
      case kHelp: o.help = true; break;
      case kVersion: o.version = true; break;
      case ':':
        parsed.error = "die Option '" + word + "' braucht einen Wert";
        break;
      default:
        // getopt_long tells the three cases apart by optopt alone.
        if (optopt == 0) {
          const std::vector<std::string> meant = longOptionsFor(word);
          if (meant.size() > 1) {
            parsed.error = "die Option '" + longName + "' ist mehrdeutig; moeglich sind:";
            for (const std::string& m : meant) parsed.error += " --" + m;
          } else {
            parsed.error = "unbekannte Option '" + longName + "'";
          }
        } else if (optopt >= kCopy || optopt == 'v' || optopt == 'q') {
          parsed.error = "die Option '" + longName + "' nimmt keinen Wert";
        } else {
          parsed.error = std::string("unbekannte Option '-") + static_cast<char>(optopt) + "'";
        }
        break;
    }
    if (!parsed.error.empty()) return parsed;
  }
  for (int i = optind; i < argc; ++i) o.paths.push_back(argv[i]);
  if (!o.help && !o.version && o.paths.empty()) parsed.error = "kein Pfad angegeben";
  return parsed;
}

std::string siteHelpText() {
  return "Anwendung: komprix-site [OPTIONEN] PFAD...\n"
         "\n"
         "Komprimiert die Seiten einer Site: jede Datei PFAD und in jedem Verzeichnis\n"
         "PFAD und darunter jede Datei, deren Name auf .htm oder .html endet (gross\n"
         "oder klein); symbolischen Verweisen darin wird nicht gefolgt. Die Seiten\n"
         "werden in der Reihenfolge ihrer Pfade genommen, und die Ergebnisse sind\n"
         "die von \"komprix SEITE /nocls\", Seite fuer Seite im aktuellen Verzeichnis.\n"
         "\n"
         "  -j, --jobs=N   N Seiten zugleich (Vorgabe: die Zahl der Prozessorkerne)\n"
         "      --copy     ersetzt auch jede Seite durch ihren komprimierten Text\n"
         "  -v, --verbose  eine Zeile je Seite\n"
         "  -q, --quiet    keine Zusammenfassung und keine Fortschrittsanzeige\n"
         "      --help     zeigt diese Hilfe\n"
         "      --version  zeigt die Version\n"
         "\n"
         "Ergebnisse neben jeder Seite:\n"
         "  NAME.kpt    der komprimierte Text\n"
         "  NAME.kps    die Gliederung der Tags und Texte\n"
         "Im aktuellen Verzeichnis: die gelernten Einzelkommandos KOMPRIX.SNG.\n"
         "\n"
         "Mehr in: man komprix-site\n";
}

std::string siteVersionText() {
  return "komprix-site 1.06\n"
         "Copyright (c) 2026 The KOMPRIX developers. Lizenz: MIT.\n";
}

std::string siteUsageHint() {
  return "Anwendung: komprix-site [OPTIONEN] PFAD...\n"
         "Mehr mit: komprix-site --help\n";
}

}  // namespace komprix
