// The built program run in a fresh directory: what it prints and the files
// it leaves, byte for byte.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "tests/test_util.h"

namespace komprix {
namespace {

using testing::crlf;
using testing::runKomprix;
using testing::snapshot;
using testing::TempDir;
using Files = std::map<std::string, std::string>;

// What a run prints first when commentary is on. With /nocomment the second banner is left out, so
// those tests start from startBanner() alone.
const std::string kBanners = testing::startBanner() + testing::commentaryBanner();
// Printed for a missing input and for an empty one alike: the text names the working copy,
// komprix.dti, not the input. What was wrong with the input itself goes to stderr.
const std::string kMissing =
    "\nDatei komprix.dti existiert nicht.\n\n\nSTOP nach der Arbeitskopie.\n";

// A run without a file name ends with status 2, against 1 for an input that cannot be used. The
// usage goes to stdout behind the banners, stderr stays empty, and no file may appear in the
// directory.
TEST(EndToEndTest, NoArgumentsShowsTheUsage) {
  TempDir dir;
  testing::RunResult r = runKomprix(dir.path(), {});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ(kBanners +
                "\nKeinen Dateinamen uebergeben.\n"
                "Anwendung: komprix.exe Dateiname[.htm] [/nocls] [/[no]comment] [/nokill] [/copy]\n"
                "\n\nSTOP nach der Kommandozeile.\n",
            r.out);
  EXPECT_EQ("", r.err);
  EXPECT_TRUE(snapshot(dir.path()).empty());
}

struct MissingCase {
  const char* name;
  Files before;  // the directory before the run
  std::vector<std::string> arguments;
  std::string out;
  std::string err;
};

// The leftover cases matter most: a komprix.dti from an earlier run must be gone afterwards, or
// the old page could pass for the new input.
TEST(EndToEndTest, MissingOrEmptyInputStopsAfterTheWorkingCopy) {
  const MissingCase cases[] = {
      {"missing", {}, {"page.htm"}, kBanners + kMissing, "komprix: page.htm: nicht gefunden\n"},
      {"empty", {{"page.htm", ""}}, {"page.htm"}, kBanners + kMissing,
       "komprix: page.htm: ist leer\n"},
      {"missing, leftover working copy", {{"komprix.dti", "old text\r\n"}}, {"page"},
       kBanners + kMissing, "komprix: page.htm: nicht gefunden\n"},
      {"empty, leftover working copy", {{"komprix.dti", "old"}, {"page.htm", ""}},
       {"page.htm"}, kBanners + kMissing, "komprix: page.htm: ist leer\n"},
      {"without commentary", {{"KOMPRIX.SNG", "<br>\r\n"}}, {"/nocomment", "page.htm"},
       testing::startBanner() + kMissing, "komprix: page.htm: nicht gefunden\n"},
  };
  for (const MissingCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, bytes] : c.before) testing::writeFile(dir.file(name), bytes);
    testing::RunResult r = runKomprix(dir.path(), c.arguments);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
    Files expected = c.before;
    // Erasing a name that is not there does nothing, so the cases without a leftover working copy
    // need no branch.
    expected.erase("komprix.dti");
    EXPECT_EQ(expected, snapshot(dir.path()));
  }
}

// Seven lines, 114 bytes with their CR LF pairs. The page has one comment, one tag without a
// closing form (<br>), a blank behind "</a>" and blanks in front of tags, so each figure in the
// expected reports can be worked out by hand.
const std::string kPage =
    crlf("<html>") + crlf(" <body>") + crlf("  <!-- Kopf -->") +
    crlf("  <p>Hallo <b>Welt</b><br>") + crlf("  <a href=\"x.htm\">mehr</a> </p>") +
    crlf(" </body>") + crlf("</html>");
// 85 bytes. The two blanks behind <body> are those that stood on either side of the comment: lines
// are joined before the comment goes, and what is left is not joined again.
const std::string kCompressed =
    "<html> <body>  <p>Hallo <b>Welt</b><br> <a href=\"x.htm\">mehr</a> </p> </body> </html>";
// The report up to the tag pass. It counts one byte more than the page holds, 115 for 114, and 115
// - 15 - 0 - 1 gives the 99 of the third line. The comment "<!-- Kopf -->" has 13 bytes, and 85 is
// the size of kCompressed.
const std::string kReport =
    "\nDie Datei PAGE.HTM wird komprimiert.\n"
    "\n"
    "Urspruenglich waren in 7 Zeilen 115 Bytes enthalten.\n"
    "Gespart wurden 15 Sonderzeichen, 0 Leerbytes und 1 entfernbare Blanks.\n"
    "Gespeichert wurden 7 Zeilen mit 99 Bytes.\n"
    "Es gab 1 Kommentar(e) mit 13 Bytes.\n"
    "Damit betrug die Zwischenlaenge 85 Bytes.\n";
// Shown when a run meets a tag that must be added to the exception list. It is a constant of its
// own because it stands between the two halves of the report, and because /nocomment does not
// suppress it.
const std::string kBrBox =
    "##################################################\n"
    "# Neues Einzelkommando, wird nachgetragen        #\n"
    "# <br>                                           #\n"
    "##################################################\n";
// The tag pass takes 85 bytes to 78, yet only 2 blanks are counted: the second one behind <body>
// and the one behind "Hallo". The other 5 each follow directly on a ">" and are dropped uncounted.
// The balance is 115 - 78 = 37 bytes, and 37 / 115 is 32.17%.
const std::string kBalance =
    "Es gab weitere 2 Blanks zu sparen.\n"
    "Damit betrug die Zwischenlaenge 78 Bytes.\n"
    "Nochmal 0 Blank(s) gespart.\n"
    "Damit betrug die Endlaenge 78 Bytes.\n"
    "Gespart wurden somit 37 Bytes ( 32.17%).\n";

// Joins the lines of an expected outline; the last one ends in CR LF too.
std::string outlineOf(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += crlf(l);
  return s;
}

// The first run meets <br> before it is known, so the outline drifts right.
const std::string kFirstOutline = outlineOf(
    {"<html>", "  <body>", "    <p>", "      Hallo", "      <b>", "        Welt", "      </b>",
     "      <br>", "        <a href=\"x.htm\">", "          mehr", "        </a>", "      </p>",
     "    </body>", "  </html>"});
// With <br> on the exception list it leaves the level alone. <a> therefore stands at level 3, six
// blanks, instead of level 4, and "</html>" comes back to the left edge.
const std::string kLearnedOutline = outlineOf(
    {"<html>", "  <body>", "    <p>", "      Hallo", "      <b>", "        Welt", "      </b>",
     "      <br>", "      <a href=\"x.htm\">", "        mehr", "      </a>", "    </p>",
     "  </body>", "</html>"});

// The snapshot is compared as a whole, so a file too many fails as surely as a wrong byte. The
// input stays as it was, its copy is komprix.dti, and the new tag is recorded in KOMPRIX.SNG for
// the next run.
TEST(EndToEndTest, CompleteRunPrintsTheReportAndDeliversTheResults) {
  TempDir dir;
  testing::writeFile(dir.file("page.htm"), kPage);
  testing::RunResult r = runKomprix(dir.path(), {"page.htm"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(kBanners + kReport + kBrBox + kBalance, r.out);
  EXPECT_EQ((Files{{"page.htm", kPage},
                   {"komprix.dti", kPage},
                   {"KOMPRIX.DBM", kCompressed},
                   {"komprix.dto", kCompressed},
                   {"komprix.dts", kFirstOutline},
                   {"page.kpt", kCompressed},
                   {"page.kps", kFirstOutline},
                   {"KOMPRIX.SNG", crlf("<br>")}}),
            snapshot(dir.path()));
}

// Both runs share one directory, since the KOMPRIX.SNG left by the first is what the second reads.
// The second names the list, shows no box and must not enter <br> again.
TEST(EndToEndTest, SecondRunUsesTheLearnedSingleTags) {
  TempDir dir;
  testing::writeFile(dir.file("page.htm"), kPage);
  ASSERT_EQ(0, runKomprix(dir.path(), {"page.htm"}).status);
  testing::RunResult r = runKomprix(dir.path(), {"page.htm"});
  EXPECT_EQ(kBanners + "Ausnahmen: <br> \n" + kReport + kBalance, r.out);
  EXPECT_EQ(kLearnedOutline, testing::readFile(dir.file("page.kps")));
  EXPECT_EQ(crlf("<br>"), testing::readFile(dir.file("KOMPRIX.SNG")));
}

TEST(EndToEndTest, NoKillKeepsTheIntermediateFiles) {
  TempDir dir;
  testing::writeFile(dir.file("page.htm"), kPage);
  ASSERT_EQ(0, runKomprix(dir.path(), {"page.htm", "/nokill"}).status);
  Files files = snapshot(dir.path());
  // The 8 files of a complete run plus KOMPRIX.DAM and KOMPRIX.DCM. The count comes before the
  // lookups below, because operator[] would add an entry for a missing name.
  EXPECT_EQ(10u, files.size());
  // One less than the 99 bytes of the report, which counts one byte more than the file holds.
  // Taking away the 13 bytes of the comment gives the 85 of kCompressed.
  EXPECT_EQ(98u, files["KOMPRIX.DAM"].size());
  // The 78 bytes of the balance. The blank behind "</a>" is the one the tag pass keeps, as it
  // would show between a link and the text after it.
  EXPECT_EQ("<html><body><p>Hallo<b>Welt</b><br><a href=\"x.htm\">mehr</a> </p></body></html>",
            files["KOMPRIX.DCM"]);
}

// The list starts with a tag the page does not use: <br> must be added behind <hr>, not replace
// it. The option also stands in front of the file name here, so the order of arguments is covered
// as well.
TEST(EndToEndTest, NoCommentShowsOnlyBannerListLineAndBoxes) {
  TempDir dir;
  testing::writeFile(dir.file("page.htm"), kPage);
  testing::writeFile(dir.file("KOMPRIX.SNG"), crlf("<hr>"));
  testing::RunResult r = runKomprix(dir.path(), {"/nocomment", "page.htm"});
  EXPECT_EQ(testing::startBanner() + "\n" + kBrBox, r.out);
  EXPECT_EQ(crlf("<hr>") + crlf("<br>"), testing::readFile(dir.file("KOMPRIX.SNG")));
  EXPECT_EQ(kCompressed, testing::readFile(dir.file("page.kpt")));
}

// The option is typed in capitals to show that its case does not matter. After the run the
// original page survives only as komprix.dti.
TEST(EndToEndTest, CopyReplacesTheInput) {
  TempDir dir;
  testing::writeFile(dir.file("page.htm"), kPage);
  ::chmod(dir.file("page.htm").c_str(), 0640);
  ASSERT_EQ(0, runKomprix(dir.path(), {"/COPY", "page.htm"}).status);
  EXPECT_EQ(kCompressed, testing::readFile(dir.file("page.htm")));
  EXPECT_EQ(kCompressed, testing::readFile(dir.file("page.kpt")));
  EXPECT_EQ(kPage, testing::readFile(dir.file("komprix.dti")));
  struct stat st;
  ASSERT_EQ(0, ::stat(dir.file("page.htm").c_str(), &st));
  // The mask drops the file type bits. A replaced input must keep its permissions, and 0640
  // differs from the mode a new file usually gets.
  EXPECT_EQ(0640u, st.st_mode & 07777);
}

// Ties the name typed on the command line to the file found, the name shown and the names of the
// results.
struct NamingCase {
  const char* name;
  std::string inputFile;               // created with kPage
  std::vector<std::string> arguments;
  std::string shownInput;              // in "Die Datei ... wird komprimiert."
  std::string resultBase;              // where .kpt and .kps appear
};

// The shown name is the typed one in capitals, but an added ".htm" stays in small letters. Results
// follow the typed name, not the file's: "page.htm" finds Page.HTM and gives page.kpt. In
// "./site.old/page" the dot of the directory is no extension, so ".htm" is still added.
TEST(EndToEndTest, NamesOfInputAndResults) {
  const NamingCase cases[] = {
      {"no extension", "page.htm", {"page"}, "PAGE.htm", "page"},
      {"case differs from the typed name", "Page.HTM", {"page.htm"}, "PAGE.HTM", "page"},
      {"upper-case name without extension", "page.htm", {"PAGE"}, "PAGE.htm", "PAGE"},
      {"in a directory", "site/page.html", {"site/page.html"}, "SITE/PAGE.HTML", "site/page"},
      {"dotted directory", "site.old/page.htm", {"./site.old/page"}, "./SITE.OLD/PAGE.htm",
       "./site.old/page"},
  };
  for (const NamingCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::size_t slash = c.inputFile.rfind('/');
    if (slash != std::string::npos) ::mkdir(dir.file(c.inputFile.substr(0, slash)).c_str(), 0755);
    testing::writeFile(dir.file(c.inputFile), kPage);
    testing::RunResult r = runKomprix(dir.path(), c.arguments);
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.out.find("\nDie Datei " + c.shownInput + " wird komprimiert.\n"))
        << r.out;
    EXPECT_EQ(kCompressed, testing::readFile(dir.file(c.resultBase + ".kpt")));
    EXPECT_EQ(kFirstOutline, testing::readFile(dir.file(c.resultBase + ".kps")));
    // Results go next to the input, but the working files stay in the current directory even when
    // the input lies in another one.
    EXPECT_EQ(kCompressed, testing::readFile(dir.file("KOMPRIX.DBM")));
  }
}

// In a shell ${IFS} stands for blanks, so some of these names hold a whole command without holding
// a blank. Were a name handed to a shell, the touch would leave a file that the snapshot shows.
TEST(EndToEndTest, ShellCharactersInTheNameAreOnlyAName) {
  // A name with a blank is refused before anything is written; the others
  // are compressed under their own names.
  const std::string names[] = {"a;touch${IFS}x.htm", "$(touch y).htm", "`touch z`.htm",
                               "b|touch${IFS}w.htm", "c&&touch v.htm", "d'$(touch${IFS}u)'"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    TempDir dir;
    // The last name has no dot, so the program looks for it with ".htm" added, and the input has
    // to be created under that name.
    std::string input = name.find('.') == std::string::npos ? name + ".htm" : name;
    testing::writeFile(dir.file(input), kPage);
    testing::RunResult r = runKomprix(dir.path(), {name});
    Files files = snapshot(dir.path());
    if (name.find(' ') != std::string::npos) {
      EXPECT_EQ(1, r.status);
      EXPECT_EQ("komprix: " + name + ": Namen mit Leerzeichen werden nicht unterstuetzt\n", r.err);
      // Nothing but the input may be there: the refusal comes even before the working copy is
      // made.
      EXPECT_EQ((Files{{input, kPage}}), files);
      continue;
    }
    EXPECT_EQ(0, r.status) << r.err;
    // Cutting at the first dot is enough, as no input name here has more than one.
    std::string base = input.substr(0, input.find('.'));
    EXPECT_EQ(kCompressed, files[base + ".kpt"]);
    EXPECT_EQ(kFirstOutline, files[base + ".kps"]);
    EXPECT_EQ(8u, files.size());  // the input, the results and the working files only
  }
}

// Both words work as the first argument, print no banner and write no file. Only the first line of
// the help is compared in full.
TEST(EndToEndTest, HelpAndVersion) {
  TempDir dir;
  testing::RunResult help = runKomprix(dir.path(), {"--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_EQ("Anwendung: komprix.exe Dateiname[.htm] [/nocls] [/[no]comment] [/nokill] [/copy]",
            help.out.substr(0, help.out.find('\n')));
  EXPECT_NE(std::string::npos, help.out.find("/nokill"));
  EXPECT_EQ("", help.err);
  testing::RunResult version = runKomprix(dir.path(), {"--version"});
  EXPECT_EQ(0, version.status);
  EXPECT_EQ("komprix 1.06\nCopyright (c) 2026 The KOMPRIX developers. Lizenz: MIT.\n",
            version.out);
  EXPECT_TRUE(snapshot(dir.path()).empty());
  // Anywhere else it is an ordinary word: here a further word, ignored.
  testing::writeFile(dir.file("page.htm"), kPage);
  testing::RunResult run = runKomprix(dir.path(), {"page.htm", "--help"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("komprix: nur page.htm wird komprimiert, ignoriert: --help\n", run.err);
  EXPECT_EQ(kCompressed, testing::readFile(dir.file("page.kpt")));
}

// `before` may hold the content "<dir>", a marker that asks for a directory of that name instead
// of a file.
struct StatusCase {
  const char* name;
  Files before;
  std::vector<std::string> arguments;
  int status;
  std::string err;
  bool unchanged;  // the run stops before it writes anything
};

// The cases with a blank also provide my.htm: a program that cut "my page.htm" at the blank would
// find an input and compress it, with /copy even overwrite it. Blanks around a name are trimmed
// instead, so " page.htm " is a complete run.
TEST(EndToEndTest, ExitStatusesOfCommandLines) {
  const StatusCase cases[] = {
      {"complete run", {{"page.htm", kPage}}, {"page.htm"}, 0, "", false},
      {"no file name", {{"page.htm", kPage}}, {"/nocls"}, 2, "", true},
      {"missing input", {}, {"page.htm"}, 1, "komprix: page.htm: nicht gefunden\n", true},
      {"empty input", {{"page.htm", ""}}, {"page"}, 1, "komprix: page.htm: ist leer\n", true},
      {"unreadable input", {{"page.htm", "<dir>"}}, {"page.htm"}, 1,
       "komprix: Fehler beim Lesen von page.htm: Is a directory\n", true},
      {"a blank inside an argument", {{"my.htm", kPage}, {"my page.htm", kPage}},
       {"my page.htm"}, 1, "komprix: my page.htm: Namen mit Leerzeichen werden nicht unterstuetzt\n",
       true},
      {"a blank inside an argument, with /copy", {{"my.htm", kPage}, {"my page.htm", kPage}},
       {"my page.htm", "/copy"}, 1,
       "komprix: my page.htm: Namen mit Leerzeichen werden nicht unterstuetzt\n", true},
      {"blanks around a name are no blank inside it", {{"page.htm", kPage}}, {" page.htm "}, 0,
       "", false},
      {"further words", {{"a.htm", kPage}, {"b.htm", kPage}, {"c.htm", kPage}},
       {"a.htm", "b.htm", "c.htm"}, 0, "komprix: nur a.htm wird komprimiert, ignoriert: b.htm c.htm\n",
       false},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, bytes] : c.before) {
      if (bytes == "<dir>") {
        ::mkdir(dir.file(name).c_str(), 0755);
      } else {
        testing::writeFile(dir.file(name), bytes);
      }
    }
    // Read back from the directory rather than taken from c.before, where "<dir>" is a marker and
    // not a content.
    const Files before = snapshot(dir.path());
    testing::RunResult r = runKomprix(dir.path(), c.arguments);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.err, r.err);
    if (c.unchanged) {
      EXPECT_EQ(before, snapshot(dir.path()));
    } else {
      EXPECT_NE(before, snapshot(dir.path()));
    }
  }
}

TEST(EndToEndTest, WorkingFileThatCannotBeCreated) {
  TempDir dir;
  testing::writeFile(dir.file("page.htm"), kPage);
  // A directory in the place of a working file makes creating that file fail, whatever rights the
  // test runs with.
  ASSERT_EQ(0, ::mkdir(dir.file("KOMPRIX.DAM").c_str(), 0755));
  testing::RunResult r = runKomprix(dir.path(), {"page.htm"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("komprix: Fehler beim Anlegen von KOMPRIX.DAM: Is a directory\n", r.err);
  EXPECT_EQ(kPage, testing::readFile(dir.file("page.htm")));
}

// The figures of the report against the sizes of the files the run left.
void checkFiguresMatchFiles(const std::string& page) {
  // Runs in a directory of its own, so an exception list from an earlier run cannot change the
  // figures. /nokill is needed because KOMPRIX.DCM is measured below. The function returns void,
  // as ASSERT_EQ requires.
  TempDir dir;
  testing::writeFile(dir.file("page.htm"), page);
  testing::RunResult r = runKomprix(dir.path(), {"page.htm", "/nokill", "/nocls"});
  ASSERT_EQ(0, r.status) << r.err;
  // Finds match `nth` of the pattern, counted from 0, and returns its first group. A missing
  // figure is reported with ADD_FAILURE, which unlike ASSERT_* can be used where a value is
  // returned; the -1 then lets the other checks go on.
  auto number = [&](const std::string& pattern, int nth = 0) -> long long {
    std::regex re(pattern);
    auto it = std::sregex_iterator(r.out.begin(), r.out.end(), re);
    for (int i = 0; i < nth && it != std::sregex_iterator(); ++i) ++it;
    if (it == std::sregex_iterator()) {
      ADD_FAILURE() << "no '" << pattern << "' in\n" << r.out;
      return -1;
    }
    return std::stoll((*it)[1]);
  };
  Files files = snapshot(dir.path());
  long long initial = number("waren in -?\\d+ Zeilen (\\d+) Bytes");
  // The same words appear twice in the report, so the order tells them apart: first the length
  // without comments, then the length after the tag pass.
  long long uncommented = number("Zwischenlaenge (\\d+) Bytes", 0);
  long long tagged = number("Zwischenlaenge (\\d+) Bytes", 1);
  // The report gives blanks saved, so a negative number means the text grew. The sign is turned
  // here to make it an addition to the tagged length.
  long long added = -number("Nochmal ?(-?\\d+) Blank");
  long long final = number("Endlaenge (\\d+) Bytes");
  long long saved = number("somit (-?\\d+) Bytes");
  // The report's initial length is one more than the file's size, as with kPage: 114 bytes, shown
  // as 115.
  EXPECT_EQ(static_cast<long long>(page.size()) + 1, initial);
  EXPECT_EQ(static_cast<long long>(files["KOMPRIX.DBM"].size()), uncommented);
  EXPECT_EQ(static_cast<long long>(files["page.kpt"].size()), uncommented);
  EXPECT_EQ(static_cast<long long>(files["KOMPRIX.DCM"].size()), tagged);
  EXPECT_EQ(tagged + added, final);
  EXPECT_EQ(initial - final, saved);
  char percent[32];
  // The width of 6 pads small shares with a blank, as in "( 32.17%)", so the search must use the
  // same format. The share is taken of the initial length, extra byte included.
  std::snprintf(percent, sizeof percent, "(%6.2f%%)", (initial - final) * 100.0 / initial);
  EXPECT_NE(std::string::npos, r.out.find(percent)) << percent;
}

// A script keeps its lines and its "<!--", a style sheet its "<!--", and
// preformatted text its lines and blanks; other comments go.
TEST(EndToEndTest, ScriptsAndPreformattedTextKeepWorking) {
  const std::string page =
      crlf("<html>") + crlf("  <head>") + crlf("    <script><!--") +
      crlf("      var a = 1 // eins") + crlf("      b()") + crlf("    //--></script>") +
      crlf("    <style><!-- p { color: red } --></style>") + crlf("  </head>") +
      crlf("  <body>") + crlf("    <pre>") + crlf("  zwei  Blanks") + crlf("    </pre>") +
      crlf("    <!-- weg -->") + crlf("    <p>Text</p>") + crlf("  </body>") + crlf("</html>");
  const std::string compressed =
      "<html> <head> <script><!--\r\n      var a = 1 // eins\r\n      b()\r\n"
      "    //--></script> <style><!-- p { color: red } --></style> </head> <body> <pre>\r\n"
      "  zwei  Blanks\r\n    </pre>  <p>Text</p> </body> </html>";
  TempDir dir;
  testing::writeFile(dir.file("page.htm"), page);
  testing::RunResult r = runKomprix(dir.path(), {"page.htm", "/nocomment"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(compressed, testing::readFile(dir.file("page.kpt")));
  // A second run is needed for the figures, since /nocomment above keeps the report from being
  // printed.
  checkFiguresMatchFiles(page);
}

TEST(EndToEndTest, ReportFiguresMatchTheFilesOnRealPages) {
  checkFiguresMatchFiles(testing::readFile(std::string(KOMPRIX_SOURCE_DIR) + "/samples/page.htm"));
  // Pages of the benchmark corpus, where it is at hand; they are not shipped.
  const std::string corpus = std::string(KOMPRIX_SOURCE_DIR) + "/../shared/corpus/";
  int found = 0;
  for (const char* page : {"git-rebase.html", "web-bbc-home.html", "lua52-manual.html"}) {
    // Opening the file is the test for its presence; a page that is not there is passed over
    // without a failure.
    std::ifstream in(corpus + page);
    if (!in) continue;
    ++found;
    SCOPED_TRACE(page);
    checkFiguresMatchFiles(testing::readFile(corpus + page));
  }
  // By now the sample page has been checked. The skip makes it visible that none of the corpus
  // pages were, instead of letting the test pass silently.
  if (found == 0) GTEST_SKIP() << "no corpus pages at " << corpus;
}

}  // namespace
}  // namespace komprix
