/*
 * Checks the command line parser of the site tool through tables of argument lists. Each list goes
 * to parseSiteOptions with a fixed core count, and the result is compared as text: the options
 * flattened by summary() when the parse succeeds, or the error message when it fails. A last test
 * varies the core count instead, to pin down the default number of jobs. The cases share no state,
 * so their order does not matter.
 */
#include "site/site_options.h"

#include <gtest/gtest.h>

namespace komprix {
namespace {

// The options as one line: "j4 copy v q help version | path path".
std::string summary(const SiteOptions& o) {
  // The job count is written even when no option set it, the rest only when set. The order is
  // fixed here, not taken from the arguments: "--dry-run --copy" gives "copy n".
  std::string s = "j" + std::to_string(o.jobs);
  if (o.copyBack) s += " copy";
  if (o.verbose) s += " v";
  if (o.quiet) s += " q";
  if (o.help) s += " help";
  if (o.version) s += " version";
  if (!o.outputDir.empty()) s += " o=" + o.outputDir;
  // The parentheses matter: + binds tighter than ?:, so without them the literal plus a bool would
  // become the condition, a non-null pointer, and nothing would be appended.
  if (o.outline) s += " outline" + (o.outlineFile.empty() ? "" : "=" + o.outlineFile);
  if (o.dryRun) s += " n";
  if (o.json) s += " json";
  for (const std::string& i : o.includes) s += " +" + i;
  for (const std::string& e : o.excludes) s += " -" + e;
  // The bar is written even without paths, hence "j6 help |". It keeps a path such as "-v" apart
  // from the options.
  s += " |";
  for (const std::string& p : o.paths) s += " " + p;
  return s;
}

struct OptionsCase {
  // Without the program name: the first element is already an option or a path.
  std::vector<std::string> arguments;
  std::string expected;  // summary(), or the error
};

TEST(SiteOptionsTest, ReadsGnuStyleOptions) {
  const OptionsCase cases[] = {
      {{"site"}, "j6 | site"},
      {{"-j", "3", "site"}, "j3 | site"},
      {{"-j3", "--copy", "a", "b"}, "j3 copy | a b"},
      {{"--jobs=2", "site", "-v"}, "j2 v | site"},  // options after the paths too
      {{"--jobs", "2", "site"}, "j2 | site"},
      {{"-vq", "site"}, "j6 q | site"},  // the later of the two wins
      {{"-q", "--verbose", "site"}, "j6 v | site"},
      {{"--verb", "--co", "site"}, "j6 copy v | site"},  // unambiguous abbreviations
      {{"-j", "100000", "site"}, "j64 | site"},           // beyond the limit: the limit
      {{"-j", "99999999999999999999999", "site"}, "j64 | site"},
      {{"--", "-v", "--copy"}, "j6 | -v --copy"},  // paths that look like options
      {{"--help"}, "j6 help |"},
      {{"--version", "x"}, "j6 version | x"},
      {{"-o", "out", "--outline", "site"}, "j6 o=out outline | site"},
      {{"--output=out", "-n", "--json", "site"}, "j6 o=out n json | site"},
      {{"--dry-run", "--copy", "site"}, "j6 copy n | site"},
      {{"--include=*.shtml", "--include", "*.htm", "--exclude=vendor/*", "site"},
       "j6 +*.shtml +*.htm -vendor/* | site"},
      {{"-", "--outline=page.kps"}, "j6 outline=page.kps | -"},
      {{"-"}, "j6 | -"},
  };
  for (const OptionsCase& c : cases) {
    ParsedOptions parsed = parseSiteOptions(c.arguments, 6);
    // An error takes the place of the summary, so a case that fails to parse shows its message
    // instead of leftover options.
    EXPECT_EQ(c.expected, parsed.error.empty() ? summary(parsed.options) : parsed.error)
        << ::testing::PrintToString(c.arguments);
  }
}

TEST(SiteOptionsTest, UsageErrorsSayWhatIsWrong) {
  // "--ver" fits both --verbose and --version and is refused, while "--verb" in the table above
  // fits only one. In "-vx" the message names the bad letter, not the whole group.
  const OptionsCase cases[] = {
      {{}, "kein Pfad angegeben"},
      {{"-v", "-q"}, "kein Pfad angegeben"},
      {{"-j"}, "die Option '-j' braucht einen Wert"},
      {{"site", "--jobs"}, "die Option '--jobs' braucht einen Wert"},
      {{"-j", "0", "site"}, "ungueltige Zahl von Jobs: '0'"},
      {{"--jobs=-2", "site"}, "ungueltige Zahl von Jobs: '-2'"},
      {{"-j", "4x", "site"}, "ungueltige Zahl von Jobs: '4x'"},
      {{"--jobs=", "site"}, "ungueltige Zahl von Jobs: ''"},
      {{"-x", "site"}, "unbekannte Option '-x'"},
      {{"-vx", "site"}, "unbekannte Option '-x'"},
      {{"--fast", "site"}, "unbekannte Option '--fast'"},
      {{"--jobs=2", "--ver", "site"},
       "die Option '--ver' ist mehrdeutig; moeglich sind: --verbose --version"},
      {{"--copy=yes", "site"}, "die Option '--copy' nimmt keinen Wert"},
      {{"--quiet=1", "site"}, "die Option '--quiet' nimmt keinen Wert"},
      {{"--json=1", "site"}, "die Option '--json' nimmt keinen Wert"},
      {{"-o", "", "site"}, "die Option '-o' braucht einen Wert"},
      {{"--exclude=[ab", "site"}, "ungueltiges Muster: '[ab'"},
      {{"-", "site"}, "'-' (die Standardeingabe) muss der einzige Pfad sein"},
      {{"-", "-o", "out"}, "'-' schreibt auf die Standardausgabe, nicht nach --output"},
      {{"-", "--outline"}, "'-' braucht --outline=DATEI fuer die Gliederung"},
      {{"-", "--json"}, "'-' und --json schliessen einander aus"},
      {{"--outline=x", "site"}, "--outline=DATEI gilt nur fuer '-'"},
      {{"--outline", "site"}, "--outline gilt nur mit --output"},
      {{"--copy", "-o", "out", "site"}, "--copy und --output schliessen einander aus"},
  };
  for (const OptionsCase& c : cases) {
    ParsedOptions parsed = parseSiteOptions(c.arguments, 6);
    EXPECT_EQ(c.expected, parsed.error) << ::testing::PrintToString(c.arguments);
  }
}

TEST(SiteOptionsTest, JobsDefaultToTheCoresWithinTheLimit) {
  // A core count of 0 still gives one job, unlike an explicit "-j 0", which is an error.
  EXPECT_EQ(1u, parseSiteOptions({"s"}, 0).options.jobs);
  EXPECT_EQ(15u, parseSiteOptions({"s"}, 15).options.jobs);
  // The default is capped just as a number given with -j is.
  EXPECT_EQ(kMaxJobs, parseSiteOptions({"s"}, 1000).options.jobs);
}

}  // namespace
}  // namespace komprix
