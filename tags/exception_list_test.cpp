#include "tags/exception_list.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/memory_file_system.h"
#include "tests/test_util.h"

namespace komprix {
namespace {

struct Loaded {
  std::vector<std::string> entries;
  std::string console;
};

Loaded loadBytes(const std::string& bytes, bool commentary) {
  std::ostringstream out;
  Console console(out);
  Report report(console, commentary);
  MemorySource source(bytes, 5);
  ExceptionList list;
  list.loadFrom(source, report);
  Loaded r;
  for (std::size_t i = 1; i <= list.count(); ++i) r.entries.push_back(list.entry(i));
  r.console = out.str();
  return r;
}

struct LoadCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> entries;
  std::string console;  // with commentary on
};

TEST(ExceptionListTest, LoadTable) {
  const LoadCase cases[] = {
      {"two entries", "<br>\r\n<img>\r\n", {"<br>", "<img>"}, "Ausnahmen: <br> <img> \n"},
      {"blank lines only", "\r\n   \r\n\r\n", {}, "\n"},
      {"blank lines skipped", "\r\n<br>\r\n  \r\n<hr>\r\n", {"<br>", "<hr>"},
       "Ausnahmen: <br> <hr> \n"},
      {"entries byte for byte", " <br>\r\n<BR>\r\n<br> \r\n<br>\r\n",
       {" <br>", "<BR>", "<br> ", "<br>"}, "Ausnahmen:  <br> <BR> <br>  <br> \n"},
      {"LF line ends and a last line without one", "<br>\n<hr>", {"<br>", "<hr>"},
       "Ausnahmen: <br> <hr> \n"},
      {"a CR not before LF belongs to the entry", "<b\rr>\r\n", {"<b\rr>"},
       "Ausnahmen: <b\rr> \n"},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded on = loadBytes(c.bytes, true);
    EXPECT_EQ(c.entries, on.entries);
    EXPECT_EQ(c.console, on.console);
    // Without commentary only the line end remains.
    EXPECT_EQ("\n", loadBytes(c.bytes, false).console);
  }
}

TEST(ExceptionListTest, DisplayBreaksBetweenEntries) {
  std::string bytes;
  for (int i = 0; i < 12; ++i) bytes += "<entry" + std::to_string(i) + ">\r\n";
  Loaded r = loadBytes(bytes, true);
  EXPECT_EQ(
      "Ausnahmen: <entry0> <entry1> <entry2> <entry3> <entry4> <entry5> <entry6> \n"
      "<entry7> <entry8> <entry9> <entry10> <entry11> \n",
      r.console);
}

TEST(ExceptionListTest, LinesPastTheCapacityAreIgnored) {
  std::string bytes;
  for (int i = 0; i < 150; ++i) bytes += "<t" + std::to_string(i) + ">\r\n";
  Loaded r = loadBytes(bytes, false);
  ASSERT_EQ(ExceptionList::kCapacity, r.entries.size());
  EXPECT_EQ("<t99>", r.entries.back());
}

TEST(ExceptionListTest, ContainsAppendAndFileText) {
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
  EXPECT_EQ("<br>\r\n<x1>\r\n", list.fileText().substr(0, 12));
}

struct FileLoad {
  std::vector<std::string> entries;
  std::string console;
};

FileLoad loadFile(FileSystem& fs) {
  std::ostringstream out;
  Console console(out);
  Report report(console, true);
  ExceptionList list;
  list.load(fs, "KOMPRIX.SNG", report);
  FileLoad r;
  for (std::size_t i = 1; i <= list.count(); ++i) r.entries.push_back(list.entry(i));
  r.console = out.str();
  return r;
}

TEST(ExceptionListTest, MissingAndEmptyFiles) {
  testing::MemoryFileSystem fs;
  FileLoad missing = loadFile(fs);
  EXPECT_TRUE(missing.entries.empty());
  EXPECT_EQ("", missing.console);
  EXPECT_FALSE(fs.exists("KOMPRIX.SNG"));

  fs.addFile("KOMPRIX.SNG", "");
  FileLoad empty = loadFile(fs);
  EXPECT_TRUE(empty.entries.empty());
  EXPECT_EQ("", empty.console);
  EXPECT_FALSE(fs.exists("KOMPRIX.SNG"));  // an empty list file is deleted
}

TEST(ExceptionListTest, SaveWritesCrLfLinesWithoutTheBlankOnes) {
  testing::MemoryFileSystem fs;
  fs.addFile("KOMPRIX.SNG", "\r\n<br>\n  \r\n<BR> \r\n<br>");
  std::ostringstream out;
  Console console(out);
  Report report(console, false);
  ExceptionList list;
  list.load(fs, "KOMPRIX.SNG", report);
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
    std::ostringstream out;
    Console console(out);
    Report report(console, false);
    for (std::size_t i = 0; i < lists.size(); ++i) {
      fs.addLink("d" + std::to_string(i) + "/KOMPRIX.SNG", "shared/KOMPRIX.SNG");
      lists[i].load(fs, "d" + std::to_string(i) + "/KOMPRIX.SNG", report);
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
