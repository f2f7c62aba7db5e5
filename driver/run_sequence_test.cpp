#include "driver/run_sequence.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>

#include "tests/memory_file_system.h"
#include "tests/test_util.h"

namespace komprix {
namespace {

using testing::MemoryFileSystem;
using Op = MemoryFileSystem::Op;

struct NamesCase {
  const char* fileName;
  const char* inputName;
  const char* baseName;
};

TEST(DeriveNamesTest, Table) {
  const NamesCase cases[] = {
      {"PAGE", "PAGE.htm", "PAGE"},
      {"PAGE.HTML", "PAGE.HTML", "PAGE"},
      {"PAGE.HTM", "PAGE.HTM", "PAGE"},
      {"A.B.C", "A.B.C", "A"},
      {"C:\\WEB\\PAGE.HTM", "C:\\WEB\\PAGE.HTM", "C:\\WEB\\PAGE"},
      // A backslash is an ordinary character: the first dot decides.
      {"C:\\WEB.OLD\\PAGE", "C:\\WEB.OLD\\PAGE", "C:\\WEB"},
      // Only the part after the last "/" is searched for the dot.
      {"./page.htm", "./page.htm", "./page"},
      {"../site.old/page", "../site.old/page.htm", "../site.old/page"},
      {"./dir/page", "./dir/page.htm", "./dir/page"},
      {"/srv/www.example/index.html", "/srv/www.example/index.html", "/srv/www.example/index"},
      {".hidden", ".hidden", ""},
      {"dir/", "dir/.htm", "dir/"},
  };
  for (const NamesCase& c : cases) {
    RunNames n = deriveNames(c.fileName);
    SCOPED_TRACE(c.fileName);
    EXPECT_EQ(c.inputName, n.inputName);
    EXPECT_EQ(c.baseName, n.baseName);
    EXPECT_EQ(std::string(c.baseName) + ".kpt", n.resultName);
    EXPECT_EQ(std::string(c.baseName) + ".kps", n.tagListName);
  }
}

struct InProcess {
  int status = -1;
  std::string out;
  std::string err;
};

// A run of the program over files in memory, its console captured.
InProcess run(MemoryFileSystem& fs, const std::vector<std::string>& arguments) {
  std::ostringstream out, err;
  RunStreams streams{out, err, false, false, nullptr};
  InProcess r;
  r.status = runProgram(fs, arguments, streams);
  r.out = out.str();
  r.err = err.str();
  return r;
}

using testing::crlf;

// A page of several blocks, with comments and a single tag the list does not
// know, so that every kind of file operation happens.
const std::string kPage = testing::pageOf(6000, "<hr>");
const std::string kOldResult = "the result of an earlier run";
const std::string kOldOutline = "the outline of an earlier run";

MemoryFileSystem scene() {
  MemoryFileSystem fs;
  fs.addFile("page.htm", kPage);
  fs.addFile("KOMPRIX.SNG", crlf("<br>"));
  fs.addFile("page.kpt", kOldResult);
  fs.addFile("page.kps", kOldOutline);
  return fs;
}

// The notice the run gives when `op` on `name` fails with EIO.
std::string noticeFor(Op op, const std::string& name) {
  const char* verb = "";
  switch (op) {
    case Op::kOpen:
    case Op::kRead:
    case Op::kInfo: verb = "Lesen"; break;
    case Op::kCreate:
    case Op::kReplace: verb = "Anlegen"; break;
    case Op::kWrite:
    case Op::kClose:
    case Op::kCommit: verb = "Schreiben"; break;
    case Op::kRemove: verb = "Loeschen"; break;
    case Op::kLock: verb = "Sperren"; break;
  }
  // The intermediate files that only /nokill keeps are removed where they
  // would have been created: that is what failed.
  if (op == Op::kRemove && (name == "KOMPRIX.DAM" || name == "KOMPRIX.DCM")) verb = "Anlegen";
  return std::string("komprix: Fehler beim ") + verb + " von " + name + ": " +
         std::strerror(EIO) + "\n";
}

TEST(RunProgramTest, EveryFileOperationThatFailsEndsTheRunWithItsNotice) {
  const std::vector<std::string> commandLines[] = {
      {"page.htm"}, {"page.htm", "/nokill"}, {"page.htm", "/copy"}};
  for (const std::vector<std::string>& arguments : commandLines) {
    SCOPED_TRACE(arguments.back());
    MemoryFileSystem clean = scene();
    ASSERT_EQ(0, run(clean, arguments).status);
    const std::map<std::string, std::string> after = clean.tree();
    const std::string learned = after.at("KOMPRIX.SNG");
    ASSERT_NE(crlf("<br>"), learned) << "the page teaches a tag, so the list is saved";

    // Each operation of the run, the nth of its kind on its file, fails in
    // turn. Looking a name up fails too, but only where the run needs the
    // answer, so it is left out here.
    std::map<std::pair<Op, std::string>, int> seen;
    for (const MemoryFileSystem::Step& step : clean.journal()) {
      const int nth = ++seen[{step.op, step.name}];
      if (step.op == Op::kInfo) continue;
      SCOPED_TRACE(std::string(MemoryFileSystem::opName(step.op)) + " " + step.name + " #" +
                   std::to_string(nth));
      MemoryFileSystem fs = scene();
      fs.failOn(step.op, step.name, nth, EIO);
      InProcess r = run(fs, arguments);
      EXPECT_EQ(1, r.status);
      EXPECT_EQ(noticeFor(step.op, step.name), r.err);
      // The user's files are as they were or wholly new, never torn.
      const std::map<std::string, std::string> tree = fs.tree();
      const bool replaced = tree.at("page.htm") != kPage;
      EXPECT_FALSE(replaced) << "the input is replaced only by a run that succeeds";
      EXPECT_TRUE(tree.at("KOMPRIX.SNG") == crlf("<br>") || tree.at("KOMPRIX.SNG") == learned);
      EXPECT_TRUE(tree.at("page.kpt") == kOldResult || tree.at("page.kpt") == after.at("page.kpt"));
      EXPECT_TRUE(tree.at("page.kps") == kOldOutline || tree.at("page.kps") == after.at("page.kps"));
    }
  }
}

}  // namespace
}  // namespace komprix
