// What komprix prints of a run's figures: the texts and pieces of each block.
#include "driver/run_report.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/pass_runs.h"

namespace komprix {
namespace {

// A console over a string, with commentary on or off.
struct Screen {
  explicit Screen(bool commentary = true) : report(console, commentary) {}
  std::ostringstream out;
  Console console{out};
  Report report;
};

struct DisplayCase {
  const char* name;
  std::vector<std::string> entries;
  std::string shown;  // with commentary on
};

TEST(RunReportTest, ListDisplay) {
  std::vector<std::string> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back("<entry" + std::to_string(i) + ">");
  const DisplayCase cases[] = {
      {"two entries", {"<br>", "<img>"}, "Ausnahmen: <br> <img> \n"},
      {"a file of blank lines", {}, "\n"},
      {"entries byte for byte", {" <br>", "<BR>", "<br> "}, "Ausnahmen:  <br> <BR> <br>  \n"},
      {"a CR inside an entry", {"<b\rr>"}, "Ausnahmen: <b\rr> \n"},
      // The first entry is one piece with "Ausnahmen: "; the line breaks only
      // between entries.
      {"more than a line", twelve,
       "Ausnahmen: <entry0> <entry1> <entry2> <entry3> <entry4> <entry5> <entry6> \n"
       "<entry7> <entry8> <entry9> <entry10> <entry11> \n"},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    Screen on;
    writeListDisplay(on.report, ExceptionList(c.entries));
    EXPECT_EQ(c.shown, on.out.str());
    // Without commentary only the line end remains.
    Screen off(false);
    writeListDisplay(off.report, ExceptionList(c.entries));
    EXPECT_EQ("\n", off.out.str());
  }
}

TEST(RunReportTest, PassBlocksOfTheWorkedExamples) {
  Screen s;
  MemorySink sink;
  MemorySource squeezed("a\r\nb\r\nc\r\n");
  writeSqueezeReport(s.report, runSqueezePass(squeezed, sink));
  MemorySource commented("ab<!-- x -->cd");
  writeCommentReport(s.report, runCommentPass(commented, sink));
  TagPassResult tags;
  tags.blankCount = 2;
  tags.measuredLength = 101;
  writeTagReport(s.report, tags);
  EXPECT_EQ(
      "\n"
      "Urspruenglich waren in 3 Zeilen 10 Bytes enthalten.\n"
      "Gespart wurden 7 Sonderzeichen, 0 Leerbytes und-3 entfernbare Blanks.\n"
      "Gespeichert wurden 3 Zeilen mit 6 Bytes.\n"
      "Es gab 1 Kommentar(e) mit 10 Bytes.\n"
      "Damit betrug die Zwischenlaenge 4 Bytes.\n"
      "Es gab weitere 2 Blanks zu sparen.\n"
      "Damit betrug die Zwischenlaenge 101 Bytes.\n",
      s.out.str());

  Screen off(false);
  writeSqueezeReport(off.report, runSqueezePass(squeezed, sink));
  writeCommentReport(off.report, CommentResult());
  writeTagReport(off.report, tags);
  writeFinalBalance(off.report, PageFigures());
  EXPECT_EQ("", off.out.str());
}

TEST(RunReportTest, FinalBalance) {
  // A 1000-byte input whose anchor pass left 800 bytes, with three blanks
  // put in and with none.
  PageFigures f;
  f.squeeze.initialBytes = 1001;
  f.anchors.measuredLength = 800;
  f.anchors.blanksAdded = 3;
  Screen s;
  writeFinalBalance(s.report, f);
  f.anchors.blanksAdded = 0;
  writeFinalBalance(s.report, f);
  EXPECT_EQ(
      "Nochmal-3 Blank(s) gespart.\n"
      "Damit betrug die Endlaenge 800 Bytes.\n"
      "Gespart wurden somit 201 Bytes ( 20.08%).\n"
      "Nochmal 0 Blank(s) gespart.\n"
      "Damit betrug die Endlaenge 800 Bytes.\n"
      "Gespart wurden somit 201 Bytes ( 20.08%).\n",
      s.out.str());
}

std::string boxText(const std::string& name) {
  std::string s;
  for (const std::string& line : SingleTagDiscovery::box(name)) s += line + "\n";
  return s;
}

TEST(RunReportTest, DiscoveryBoxesOrTheOverflowLine) {
  Discovery learned;
  learned.added = {"<img>", "<br>"};
  Screen s(false);  // the boxes show whatever the commentary switch says
  writeDiscovery(s.console, learned);
  EXPECT_EQ(boxText("<img>") + boxText("<br>"), s.out.str());

  Discovery overflowed;
  overflowed.overflowed = true;
  Screen o(false);
  writeDiscovery(o.console, overflowed);
  EXPECT_EQ("Mehr als 200 verschiedene Tags: keine neuen Einzelkommandos nachgetragen.\n",
            o.out.str());

  Screen none;
  writeDiscovery(none.console, Discovery());
  EXPECT_EQ("", none.out.str());
}

}  // namespace
}  // namespace komprix
