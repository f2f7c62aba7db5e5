#include "tags/exception_list.h"

#include <gtest/gtest.h>

#include <sstream>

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

FileLoad loadFile(const std::string& path) {
  std::ostringstream out;
  Console console(out);
  Report report(console, true);
  ExceptionList list;
  list.load(path, report);
  FileLoad r;
  for (std::size_t i = 1; i <= list.count(); ++i) r.entries.push_back(list.entry(i));
  r.console = out.str();
  return r;
}

TEST(ExceptionListTest, MissingAndEmptyFiles) {
  testing::TempDir dir;
  const std::string path = dir.file("KOMPRIX.SNG");
  FileLoad missing = loadFile(path);
  EXPECT_TRUE(missing.entries.empty());
  EXPECT_EQ("", missing.console);
  EXPECT_FALSE(testing::fileExists(path));

  testing::writeFile(path, "");
  FileLoad empty = loadFile(path);
  EXPECT_TRUE(empty.entries.empty());
  EXPECT_EQ("", empty.console);
  EXPECT_FALSE(testing::fileExists(path));  // an empty list file is deleted
}

TEST(ExceptionListTest, SaveWritesCrLfLinesWithoutTheBlankOnes) {
  testing::TempDir dir;
  const std::string path = dir.file("KOMPRIX.SNG");
  testing::writeFile(path, "\r\n<br>\n  \r\n<BR> \r\n<br>");
  std::ostringstream out;
  Console console(out);
  Report report(console, false);
  ExceptionList list;
  list.load(path, report);
  list.append("<img>");
  list.save(path);
  EXPECT_EQ("<br>\r\n<BR> \r\n<br>\r\n<img>\r\n", testing::readFile(path));
  EXPECT_EQ((std::map<std::string, std::string>{{"KOMPRIX.SNG", testing::readFile(path)}}),
            testing::snapshot(dir.path()));
}

}  // namespace
}  // namespace komprix
