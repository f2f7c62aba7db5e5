/*
 * Checks how the bytes of a list file become entries, how lookups and appends treat them, and how
 * a save merges with what the file holds by then. Parsing cases go straight to entriesOf through a
 * memory source. The rest run load, append and save against an in-memory file system and compare
 * the resulting file bytes. The sharing tests depend on order: lists are loaded first and saved
 * afterwards, so that a later save meets a file that has changed since its own load.
 */
#include "tags/exception_list.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/memory_file_system.h"
#include "tests/test_util.h"
#include "tests/memory_streams.h"

namespace komprix {
namespace {

// Parses `bytes` without a file system, so load()'s handling of missing and empty files plays no
// part. A null `skipped` is passed on, and entriesOf then reports no count.
std::vector<std::string> entriesIn(const std::string& bytes, std::size_t* skipped = nullptr) {
  MemorySource source(bytes, 5);
  return ExceptionList::entriesOf(source, skipped);
}

struct LoadCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> entries;
  std::size_t skipped = 0;  // lines too long to be entries
};

// The length limit applies after one CR before the LF is taken off. 64 bytes plus CR LF count 65,
// less one is 64: an entry. 64 bytes plus CR CR LF count 66, less one is 65: skipped. The same
// subtraction makes blanks plus CR LF a blank line, since the CR was the one byte counted as not
// blank; with an `x` among the blanks one such byte remains, and the line is skipped for its
// length.
TEST(ExceptionListTest, LoadTable) {
  const LoadCase cases[] = {
      {"two entries", "<br>\r\n<img>\r\n", {"<br>", "<img>"}},
      {"blank lines only", "\r\n   \r\n\r\n", {}},
      {"blank lines skipped", "\r\n<br>\r\n  \r\n<hr>\r\n", {"<br>", "<hr>"}},
      {"entries byte for byte", " <br>\r\n<BR>\r\n<br> \r\n<br>\r\n",
       {" <br>", "<BR>", "<br> ", "<br>"}},
      {"LF line ends and a last line without one", "<br>\n<hr>", {"<br>", "<hr>"}},
      {"a CR not before LF belongs to the entry", "<b\rr>\r\n", {"<b\rr>"}},
      {"64 bytes are an entry, the CR LF behind them not counted",
       "<" + std::string(62, 'a') + ">\r\n<" + std::string(62, 'b') + ">",
       {"<" + std::string(62, 'a') + ">", "<" + std::string(62, 'b') + ">"}},
      {"65 bytes are skipped, with LF, CR LF or no line end",
       "<" + std::string(63, 'a') + ">\n<br>\r\n<" + std::string(63, 'b') + ">\r\n<hr>\n<" +
           std::string(63, 'c') + ">",
       {"<br>", "<hr>"}, 3},
      {"a CR of its own makes a line of 64 bytes 65", std::string(64, 'x') + "\r\r\n<br>\r\n",
       {"<br>"}, 1},
      {"a long line of blanks is a blank line", std::string(100000, ' ') + "\r\n<br>", {"<br>"}},
      {"a long line of blanks and one byte is skipped",
       std::string(100000, ' ') + "x" + std::string(100, ' ') + "\r\n<br>", {"<br>"}, 1},
      {"a long line of bytes of any kind is skipped whole",
       std::string(300000, '\0') + "\r\n" + std::string(70, '\r') + "\n<br>", {"<br>"}, 2},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t skipped = 0;
    EXPECT_EQ(c.entries, entriesIn(c.bytes, &skipped));
    EXPECT_EQ(c.skipped, skipped);
  }
}

// A file of one long line: the list is what the lines after it hold, and
// load() tells how many were skipped.
TEST(ExceptionListTest, LoadTellsOfTheLinesItSkipped) {
  testing::MemoryFileSystem fs;
  fs.addFile("KOMPRIX.SNG", std::string(5u << 20, 'x') + "\r\n<br>\r\n<" + std::string(80, 'y') +
                                ">\r\n");
  ExceptionList list;
  EXPECT_TRUE(list.load(fs, "KOMPRIX.SNG"));
  ASSERT_EQ(1u, list.count());
  EXPECT_EQ("<br>", list.entry(1));
  EXPECT_EQ(2u, list.skipped());
  // The same list object loads again: the count describes the latest file, so the 2 from before
  // must not carry over.
  fs.addFile("KOMPRIX.SNG", "<br>\r\n");
  EXPECT_TRUE(list.load(fs, "KOMPRIX.SNG"));
  EXPECT_EQ(0u, list.skipped());
}

// Reading stops once 100 entries are held, so of <t0> to <t149> the last one kept is <t99>.
TEST(ExceptionListTest, LinesPastTheCapacityAreIgnored) {
  std::string bytes;
  for (int i = 0; i < 150; ++i) bytes += "<t" + std::to_string(i) + ">\r\n";
  const std::vector<std::string> entries = entriesIn(bytes);
  ASSERT_EQ(ExceptionList::kCapacity, entries.size());
  EXPECT_EQ("<t99>", entries.back());
}

TEST(ExceptionListTest, ContainsAppendAndSave) {
  ExceptionList list;
  EXPECT_FALSE(list.contains("<br>"));
  EXPECT_TRUE(list.append("<br>"));
  EXPECT_TRUE(list.contains("<br>"));
  EXPECT_FALSE(list.contains("<BR>"));
  // Three bytes are within the longest entry's four, so this name passes the length check and is
  // refused by the lookup itself: a prefix is no match.
  EXPECT_FALSE(list.contains("<br"));
  // Starts at 1 because <br> already takes one place: 1 + 99 fills the capacity of 100.
  for (std::size_t i = 1; i < ExceptionList::kCapacity; ++i) {
    EXPECT_TRUE(list.append("<x" + std::to_string(i) + ">"));
  }
  EXPECT_FALSE(list.append("<full>"));
  // A refused append must leave the lookup set untouched as well as the entries, or contains()
  // would know a tag that save() never writes.
  EXPECT_FALSE(list.contains("<full>"));
  EXPECT_EQ(ExceptionList::kCapacity, list.count());
  testing::MemoryFileSystem fs;
  list.save(fs, "KOMPRIX.SNG");
  // Twelve bytes are the first two lines, four characters and CR LF each.
  EXPECT_EQ("<br>\r\n<x1>\r\n", fs.file("KOMPRIX.SNG").substr(0, 12));
}

struct FileLoad {
  std::vector<std::string> entries;
  bool shown = false;  // the file held bytes: the console shows them
};

// Uses a fresh list for each call, so nothing from an earlier load can show up in the result.
// Positions run from 1 to count(), as entry() expects.
FileLoad loadFile(FileSystem& fs) {
  ExceptionList list;
  FileLoad r;
  r.shown = list.load(fs, "KOMPRIX.SNG");
  for (std::size_t i = 1; i <= list.count(); ++i) r.entries.push_back(list.entry(i));
  return r;
}

TEST(ExceptionListTest, MissingAndEmptyFiles) {
  testing::MemoryFileSystem fs;
  FileLoad missing = loadFile(fs);
  EXPECT_TRUE(missing.entries.empty());
  EXPECT_FALSE(missing.shown);
  EXPECT_FALSE(fs.exists("KOMPRIX.SNG"));

  fs.addFile("KOMPRIX.SNG", "");
  FileLoad empty = loadFile(fs);
  EXPECT_TRUE(empty.entries.empty());
  EXPECT_FALSE(empty.shown);
  EXPECT_FALSE(fs.exists("KOMPRIX.SNG"));  // an empty list file is deleted
}

// The second <br> survives because duplicates are dropped only among entries added since the load;
// what the file itself holds is taken over as it stands, including the blank at the end of `<BR>
// `.
TEST(ExceptionListTest, SaveWritesCrLfLinesWithoutTheBlankOnes) {
  testing::MemoryFileSystem fs;
  fs.addFile("KOMPRIX.SNG", "\r\n<br>\n  \r\n<BR> \r\n<br>");
  ExceptionList list;
  EXPECT_TRUE(list.load(fs, "KOMPRIX.SNG"));
  list.append("<img>");
  list.save(fs, "KOMPRIX.SNG");
  EXPECT_EQ((std::map<std::string, std::string>{
                {"KOMPRIX.SNG", "<br>\r\n<BR> \r\n<br>\r\n<img>\r\n"}}),
            fs.tree());
}

// Runs in several directories whose lists link to one file each load it,
// learn, and save: each save keeps what the others saved before it.
TEST(ExceptionListTest, ASharedListKeepsWhatEveryRunLearned) {
  struct Case {
    const char* name;
    std::optional<std::string> file;               // before the runs, if any
    std::vector<std::vector<std::string>> learned;  // by each run, in order of saving
    std::string after;
  };
  // The file starts with one entry, which leaves 99 places: the tags <t0> to <t98> fit, and the
  // runs after them find the file full and add nothing, although append() succeeded on their own
  // short lists.
  std::vector<std::vector<std::string>> many;
  std::string manyAfter = "<br>\r\n";
  for (int i = 0; i < 120; ++i) {
    many.push_back({"<t" + std::to_string(i) + ">"});
    if (i < 99) manyAfter += "<t" + std::to_string(i) + ">\r\n";
  }
  const Case cases[] = {
      {"one run alone saves what it loaded and learned", "<br>\r\n\r\n<br>\r\n",
       {{"<img>", "<hr>"}}, "<br>\r\n<br>\r\n<img>\r\n<hr>\r\n"},
      {"two runs learn one tag each", "<br>\r\n", {{"<img>"}, {"<hr>"}},
       "<br>\r\n<img>\r\n<hr>\r\n"},
      {"a tag both runs learned is held once", "<br>\r\n", {{"<img>", "<hr>"}, {"<hr>", "<p>"}},
       "<br>\r\n<img>\r\n<hr>\r\n<p>\r\n"},
      {"the capacity holds for the whole", "<br>\r\n", many, manyAfter},
      {"the file does not exist yet: the first run creates it", std::nullopt,
       {{"<img>"}, {"<hr>", "<img>"}, {"<p>"}}, "<img>\r\n<hr>\r\n<p>\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::MemoryFileSystem fs;
    if (c.file) fs.addFile("shared/KOMPRIX.SNG", *c.file);
    // Every list is loaded before the first save. Loading each one just before its save would let
    // it see the earlier runs' tags already, and the merge inside save() would go untested.
    std::vector<ExceptionList> lists(c.learned.size());
    for (std::size_t i = 0; i < lists.size(); ++i) {
      fs.addSymbolicLink("d" + std::to_string(i) + "/KOMPRIX.SNG", "shared/KOMPRIX.SNG");
      lists[i].load(fs, "d" + std::to_string(i) + "/KOMPRIX.SNG");
    }
    for (std::size_t i = 0; i < lists.size(); ++i) {
      for (const std::string& tag : c.learned[i]) lists[i].append(tag);
      lists[i].save(fs, "d" + std::to_string(i) + "/KOMPRIX.SNG");
    }
    EXPECT_EQ(c.after, fs.file("shared/KOMPRIX.SNG"));
  }
}

// Two runs that both found no file: the second creates it while the first
// writes its own. The first does not replace it, but keeps what it holds.
TEST(ExceptionListTest, AListCreatedMeanwhileIsKept) {
  testing::MemoryFileSystem fs;
  fs.addSymbolicLink("a/KOMPRIX.SNG", "shared/KOMPRIX.SNG");
  fs.addSymbolicLink("b/KOMPRIX.SNG", "shared/KOMPRIX.SNG");
  ExceptionList first, second;
  first.load(fs, "a/KOMPRIX.SNG");
  second.load(fs, "b/KOMPRIX.SNG");
  first.append("<img>");
  second.append("<hr>");
  // The hook runs the second save inside the first one's commit, after the first found no file to
  // lock. That commit then fails with FileChanged, and save() goes round again, this time locking
  // the file and reading <hr> from it. Hence <hr> comes before <img> in the result.
  fs.onStep(testing::MemoryFileSystem::Op::kCommit, "a/KOMPRIX.SNG", 1,
            [&second](testing::MemoryFileSystem& now) { second.save(now, "b/KOMPRIX.SNG"); });
  first.save(fs, "a/KOMPRIX.SNG");
  EXPECT_EQ("<hr>\r\n<img>\r\n", fs.file("shared/KOMPRIX.SNG"));
  EXPECT_EQ("-> shared/KOMPRIX.SNG", fs.tree().at("a/KOMPRIX.SNG")) << "the link stays a link";
}

TEST(ExceptionListTest, SaveSaysWhenItWaitsForTheLock) {
  testing::MemoryFileSystem fs;
  fs.addFile("KOMPRIX.SNG", "<br>\r\n");
  ExceptionList list;
  list.load(fs, "KOMPRIX.SNG");
  list.append("<img>");
  int told = 0;
  list.save(fs, "KOMPRIX.SNG", [&told] { ++told; });
  EXPECT_EQ(0, told) << "a free lock is taken without a word";
  fs.holdFileLock("KOMPRIX.SNG");
  // Saving does not change the list, so <img> still counts as added since the load and is offered
  // again; it is found in the file and not written twice.
  list.save(fs, "KOMPRIX.SNG", [&told] { ++told; });
  EXPECT_EQ(1, told);
  EXPECT_EQ("<br>\r\n<img>\r\n", fs.file("KOMPRIX.SNG"));
}

}  // namespace
}  // namespace komprix
