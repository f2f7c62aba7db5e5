#include "tags/exception_list.h"

#include <gtest/gtest.h>


#include "tests/memory_file_system.h"
#include "tests/test_util.h"
#include "tests/memory_streams.h"

namespace komprix {
namespace {

std::vector<std::string> entriesIn(const std::string& bytes) {
  MemorySource source(bytes, 5);
  return ExceptionList::entriesOf(source);
}

struct LoadCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> entries;
};

TEST(ExceptionListTest, LoadTable) {
  const LoadCase cases[] = {
      {"two entries", "<br>\r\n<img>\r\n", {"<br>", "<img>"}},
      {"blank lines only", "\r\n   \r\n\r\n", {}},
      {"blank lines skipped", "\r\n<br>\r\n  \r\n<hr>\r\n", {"<br>", "<hr>"}},
      {"entries byte for byte", " <br>\r\n<BR>\r\n<br> \r\n<br>\r\n",
       {" <br>", "<BR>", "<br> ", "<br>"}},
      {"LF line ends and a last line without one", "<br>\n<hr>", {"<br>", "<hr>"}},
      {"a CR not before LF belongs to the entry", "<b\rr>\r\n", {"<b\rr>"}},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.entries, entriesIn(c.bytes));
  }
}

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
  EXPECT_FALSE(list.contains("<br"));
  for (std::size_t i = 1; i < ExceptionList::kCapacity; ++i) {
    EXPECT_TRUE(list.append("<x" + std::to_string(i) + ">"));
  }
  EXPECT_FALSE(list.append("<full>"));
  EXPECT_FALSE(list.contains("<full>"));
  EXPECT_EQ(ExceptionList::kCapacity, list.count());
  testing::MemoryFileSystem fs;
  list.save(fs, "KOMPRIX.SNG");
  EXPECT_EQ("<br>\r\n<x1>\r\n", fs.file("KOMPRIX.SNG").substr(0, 12));
}

struct FileLoad {
  std::vector<std::string> entries;
  bool shown = false;  // the file held bytes: the console shows them
};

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
    std::string file;                              // before the runs
    std::vector<std::vector<std::string>> learned;  // by each run, in order of saving
    std::string after;
  };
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::MemoryFileSystem fs;
    fs.addFile("shared/KOMPRIX.SNG", c.file);
    std::vector<ExceptionList> lists(c.learned.size());
    for (std::size_t i = 0; i < lists.size(); ++i) {
      fs.addLink("d" + std::to_string(i) + "/KOMPRIX.SNG", "shared/KOMPRIX.SNG");
      lists[i].load(fs, "d" + std::to_string(i) + "/KOMPRIX.SNG");
    }
    for (std::size_t i = 0; i < lists.size(); ++i) {
      for (const std::string& tag : c.learned[i]) lists[i].append(tag);
      lists[i].save(fs, "d" + std::to_string(i) + "/KOMPRIX.SNG");
    }
    EXPECT_EQ(c.after, fs.file("shared/KOMPRIX.SNG"));
  }
}

}  // namespace
}  // namespace komprix
