#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/test_util.h"

namespace komprix {
namespace {

struct ParseCase {
  const char* commandLine;
  const char* fileName;
  bool copyBack, noClear, keepFiles, commentary;
};

RunOptions parse(const std::string& commandLine) {
  CommandTail tail = readCommandTail({commandLine});
  return parseCommandLine(tail.text, tail.typed);
}

void expectParsed(const ParseCase& c) {
  RunOptions o = parse(c.commandLine);
  SCOPED_TRACE(std::string("command line '") + c.commandLine + "'");
  EXPECT_EQ(c.fileName, o.fileName);
  EXPECT_EQ(c.copyBack, o.copyBack);
  EXPECT_EQ(c.noClear, o.noClear);
  EXPECT_EQ(c.keepFiles, o.keepFiles);
  EXPECT_EQ(c.commentary, o.commentary);
}

TEST(ParseCommandLineTest, Table) {
  const ParseCase cases[] = {
      {"", "", false, false, false, true},
      {"   ", "", false, false, false, true},
      {"page.htm", "PAGE.HTM", false, false, false, true},
      {"page.htm /nocls", "PAGE.HTM", false, true, false, true},
      {"/NoComment page.htm", "PAGE.HTM", false, false, false, false},
      {"page.htm /nocomment /comment", "PAGE.HTM", false, false, false, true},
      {"page.htm /comment /nocomment", "PAGE.HTM", false, false, false, true},
      {"page.htm/nokill", "PAGE.HTM", false, false, true, true},
      {"/copy/nokill page.htm", "PAGE.HTM", true, false, true, true},
      {"a.htm b.htm", "A.HTM", false, false, false, true},
      {"/nokill /nokill page.htm", "/NOKILL", false, false, true, true},
      {"/nocls /nokill", "", false, true, true, true},
      {"page.htm /line", "PAGE.HTM", false, false, false, true},
      {"/line", "", false, false, false, true},
      {"/COPY PAGE", "PAGE", true, false, false, true},
      {"/other page.htm", "/OTHER", false, false, false, true},
      {"page.htm /other", "PAGE.HTM", false, false, false, true},
      {"  \tpage.htm", "\tPAGE.HTM", false, false, false, true},
      {"dir/sub.d/Page", "DIR/SUB.D/PAGE", false, false, false, true},
  };
  for (const ParseCase& c : cases) expectParsed(c);
}

// A keyword counts only where a switch can stand: at the end of the tail,
// before a blank, or right before a keyword; elsewhere, inside a path, it is
// part of the name.
TEST(ParseCommandLineTest, KeywordsInsidePathsArePartOfTheName) {
  const ParseCase cases[] = {
      {"site/copy/page.htm", "SITE/COPY/PAGE.HTM", false, false, false, true},
      {"Site/Copy/Page.htm", "SITE/COPY/PAGE.HTM", false, false, false, true},
      {"site/copyright.htm", "SITE/COPYRIGHT.HTM", false, false, false, true},
      {"blog/comments.htm", "BLOG/COMMENTS.HTM", false, false, false, true},
      {"news/lines.htm", "NEWS/LINES.HTM", false, false, false, true},
      {"p/copyage.htm", "P/COPYAGE.HTM", false, false, false, true},
      {"x/nocomments/page.htm /nocomment", "X/NOCOMMENTS/PAGE.HTM", false, false, false, false},
      {"dir/nocls.d/page.htm", "DIR/NOCLS.D/PAGE.HTM", false, false, false, true},
      // Right before another keyword a switch still stands.
      {"a.htm/copy/nokill", "A.HTM", true, false, true, true},
      {"A.HTM/COPY/NOKILL", "A.HTM", true, false, true, true},
      {"page.htm/NoKill", "PAGE.HTM", false, false, true, true},
      {"page.htm/nocls/copy /line", "PAGE.HTM", true, true, false, true},
      // The first occurrence that stands as a switch is removed; an earlier
      // one inside the name stays.
      {"site/copy/page.htm /copy", "SITE/COPY/PAGE.HTM", true, false, false, true},
      {"/nocomment blog/comments.htm/comment", "BLOG/COMMENTS.HTM", false, false, false, true},
      {"/nocomment blog/comments.htm", "BLOG/COMMENTS.HTM", false, false, false, false},
      // The rule looks at the keyword's bytes only: a directory whose name
      // begins with a keyword lets the one before it stand.
      {"site/copy/lines.htm", "SITE/LINES.HTM", true, false, false, true},
  };
  for (const ParseCase& c : cases) expectParsed(c);
}

TEST(ParseCommandLineTest, TypedNameKeepsItsCase) {
  RunOptions o = parse("/NoKill Site/Index.Html /copy");
  EXPECT_EQ("SITE/INDEX.HTML", o.fileName);
  EXPECT_EQ("Site/Index.Html", o.typedFileName);
  EXPECT_TRUE(o.copyBack);
  EXPECT_TRUE(o.keepFiles);
  RunOptions inPath = parse("Site/Copy/Page.htm");
  EXPECT_EQ("Site/Copy/Page.htm", inPath.typedFileName);
}

TEST(ReadCommandTailTest, ArgumentsJoinedWithSingleBlanks) {
  CommandTail tail = readCommandTail({"  a.htm", "/NoCls", "x\ty"});
  EXPECT_EQ("A.HTM /NOCLS X\tY", tail.text);
  EXPECT_EQ("a.htm /NoCls x\ty", tail.typed);
  EXPECT_EQ("", readCommandTail({}).text);
}

// The start of a run as runProgram makes it: the usage block when no file
// name was given; `goesOn` tells whether one was.
std::string start(const std::vector<std::string>& args, bool terminal, bool* goesOn) {
  std::ostringstream out;
  Console console(out, terminal);
  const RunOptions options = beginRun(console, readCommandTail(args));
  *goesOn = !options.fileName.empty();
  if (!*goesOn) writeUsage(console);
  return out.str();
}

const char kUsage[] =
    "\n"
    "Keinen Dateinamen uebergeben.\n"
    "Anwendung: komprix.exe Dateiname[.htm] [/nocls] [/[no]comment] [/nokill] [/copy]\n"
    "\n\nSTOP nach der Kommandozeile.\n";
const char kClear[] = "\x1b[2J\x1b[H";

TEST(StartRunTest, EmptyCommandLineShowsUsageWithoutClearing) {
  bool goesOn = true;
  std::string out = start({}, true, &goesOn);
  EXPECT_FALSE(goesOn);
  EXPECT_EQ(testing::startBanner() + testing::commentaryBanner() + kUsage, out);
}

TEST(StartRunTest, FileNameClearsTheScreenOnATerminal) {
  bool goesOn = false;
  EXPECT_EQ(testing::startBanner() + kClear + testing::commentaryBanner(),
            start({"page.htm"}, true, &goesOn));
  EXPECT_TRUE(goesOn);
  EXPECT_EQ(testing::startBanner() + testing::commentaryBanner(),
            start({"page.htm", "/nocls"}, true, &goesOn));
  EXPECT_EQ(testing::startBanner() + kClear, start({"/nocomment", "page.htm"}, true, &goesOn));
}

TEST(StartRunTest, SwitchesOnlyStopWithUsage) {
  bool goesOn = true;
  EXPECT_EQ(testing::startBanner() + testing::commentaryBanner() + kUsage,
            start({"/nocls", "/nokill"}, true, &goesOn));
  EXPECT_FALSE(goesOn);
  // Without commentary the usage block still appears, after a cleared screen.
  EXPECT_EQ(testing::startBanner() + kClear + kUsage, start({"/nocomment"}, true, &goesOn));
}

}  // namespace
}  // namespace komprix
