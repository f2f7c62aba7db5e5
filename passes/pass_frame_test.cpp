#include "passes/pass_frame.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <random>

#include "passes/file_stream.h"
#include "tests/reference_passes.h"
#include "tests/test_util.h"

namespace komprix {
namespace {

TEST(ByteWindowTest, ViewsGrowWithTheSlots) {
  ByteWindow w;
  EXPECT_EQ("", w.lastFour());
  EXPECT_EQ("", w.leaving());
  const std::string text = "<!--x";
  std::vector<std::string> lastFour, lastThree, fourBefore, leaving;
  for (char c : text) {
    fourBefore.emplace_back(w.fourBefore());
    leaving.emplace_back(w.leaving());
    w.shiftIn(c);
    lastFour.emplace_back(w.lastFour());
    lastThree.emplace_back(w.lastThree());
  }
  EXPECT_EQ((std::vector<std::string>{"<", "<!", "<!-", "<!--", "!--x"}), lastFour);
  EXPECT_EQ((std::vector<std::string>{"<", "<!", "<!-", "!--", "--x"}), lastThree);
  EXPECT_EQ((std::vector<std::string>{"", "<", "<!", "<!-", "<!--"}), fourBefore);
  EXPECT_EQ((std::vector<std::string>{"", "", "", "", "<"}), leaving);
  EXPECT_EQ("x", w.current());
  EXPECT_EQ("-", w.prev1());
  EXPECT_EQ("!", w.prev3());
  w.clearWindow();
  EXPECT_EQ("", w.lastFour());
  EXPECT_EQ("", w.current());
  w.shiftIn('a');
  EXPECT_EQ("a", w.lastFour());
  EXPECT_EQ("", w.prev1());
}

TEST(CopyingPassTest, CarriesEveryByteThrough) {
  const std::string special("\x00\n\r\x1a \xff", 6);
  const std::string inputs[] = {"", "a", "ab", "abc", "abcd", special, special + special};
  for (const std::string& in : inputs) {
    std::uint64_t measured = 99;
    EXPECT_EQ(in, reference::copyingPass(in, &measured));
    EXPECT_EQ(in.size(), measured);
  }
}

TEST(PassInputTest, LookBehindHoldsTheBytesBeforeEachBlock) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char>('A' + i % 26);
  for (std::size_t chunk : {1u, 2u, 3u, 5u, 64u, 1000u}) {
    MemorySource source(text, chunk);
    PassInput input(source, 7);
    std::string seen;
    while (input.nextBlock()) {
      const char* b = input.blockBegin();
      std::uint64_t off = input.blockOffset();
      EXPECT_EQ(seen.size(), off);
      for (int back = 1; back <= 4; ++back) {
        char expected = off >= static_cast<std::uint64_t>(back) ? text[off - back] : '\0';
        EXPECT_EQ(expected, b[-back]) << "chunk " << chunk << " offset " << off;
      }
      seen.append(b, input.blockEnd());
    }
    EXPECT_EQ(text, seen);
  }
}

TEST(PassInputTest, ReadByteAndCopyRangeReadByPosition) {
  std::string text(20000, 'x');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
  MemorySource source(text);
  PassInput input(source, 1024);
  while (input.nextBlock()) {
  }
  EXPECT_EQ(text[0], input.readByte(1));
  EXPECT_EQ(text[19999], input.readByte(20000));
  EXPECT_EQ(text[5000], input.readByte(5001));
  MemorySink sink;
  PassOutput out(sink);
  input.copyRange(100, 15000, out);
  input.copyRange(19990, 20000, out);
  out.close();
  EXPECT_EQ(text.substr(100, 14900) + text.substr(19990), sink.data());
}

TEST(PassOutputTest, LinesBlanksAndLargeWrites) {
  MemorySink sink;
  PassOutput out(sink);
  out.writeText("a");
  out.writeLine("b");
  out.writeBlanks(3);
  std::string big(PassOutput::kBufferSize * 2 + 5, 'z');
  out.write(big.data(), big.size());
  out.writeByte('!');
  out.writeBlanks(PassOutput::kBufferSize + 1);
  EXPECT_EQ(out.written(), 4u + 3u + big.size() + 1 + PassOutput::kBufferSize + 1);
  EXPECT_EQ(out.written(), out.close());
  EXPECT_EQ("ab\r\n   " + big + "!" + std::string(PassOutput::kBufferSize + 1, ' '),
            sink.data());
}

// A sink that fails on its Nth write, as a full disk would.
class FailingSink : public ByteSink {
 public:
  explicit FailingSink(int failAt) : failAt_(failAt) {}
  void write(const char*, std::size_t) override {
    if (++writes_ == failAt_) throw IoError("KOMPRIX.DAM", "Schreiben", ENOSPC);
  }

 private:
  int failAt_;
  int writes_ = 0;
};

TEST(PassOutputTest, AFailingSinkEndsThePassWithItsReason) {
  FailingSink sink(2);
  PassOutput out(sink);
  std::string big(PassOutput::kBufferSize, 'x');
  out.write(big.data(), big.size());
  try {
    out.write(big.data(), big.size());
    out.close();
    FAIL() << "no error";
  } catch (const IoError& e) {
    EXPECT_STREQ("Fehler beim Schreiben von KOMPRIX.DAM: No space left on device", e.what());
  }
}

TEST(FileStreamTest, LargeFileThroughTheWindowUnchanged) {
  testing::TempDir dir;
  std::string text(64u << 20, '\0');
  std::mt19937 random(7);
  for (char& c : text) c = static_cast<char>(random());
  testing::writeFile(dir.file("in"), text);
  FileSource source(dir.file("in"));
  FileSink sink(dir.file("out"));
  PassFrame frame(source, sink);
  std::uint64_t length = frame.inputLength();
  for (std::uint64_t p = 1; p <= length; ++p) {
    frame.window().shiftIn(frame.readByte(p));
    frame.writeText(frame.window().prev3());
  }
  frame.flushWindow();
  EXPECT_EQ(text.size(), frame.closePass());
  EXPECT_TRUE(testing::readFile(dir.file("out")) == text);
}

TEST(FileStreamTest, WriteToAFullDiskNamesTheFile) {
  FileSink sink("/dev/full");
  PassOutput out(sink);
  out.writeText("x");
  try {
    out.close();
    FAIL() << "no error";
  } catch (const IoError& e) {
    EXPECT_STREQ("Fehler beim Schreiben von /dev/full: No space left on device", e.what());
  }
}

TEST(FileStreamTest, OutputThatCannotBeCreated) {
  testing::TempDir dir;
  try {
    FileSink sink(dir.path());
    FAIL() << "no error";
  } catch (const IoError& e) {
    EXPECT_EQ("Fehler beim Anlegen von " + dir.path() + ": Is a directory",
              std::string(e.what()));
  }
}

TEST(ReplacementFileTest, ReplacesWholeOrNotAtAll) {
  testing::TempDir dir;
  const std::string target = dir.file("t");
  testing::writeFile(target, "old");
  ::chmod(target.c_str(), 0640);
  {
    ReplacementFile file(target);
    file.write("ne", 2);
    EXPECT_EQ("old", testing::readFile(target));
  }  // never closed: the target stays
  EXPECT_EQ((std::map<std::string, std::string>{{"t", "old"}}), testing::snapshot(dir.path()));
  {
    ReplacementFile file(target);
    file.write("new", 3);
    file.close();
  }
  EXPECT_EQ((std::map<std::string, std::string>{{"t", "new"}}), testing::snapshot(dir.path()));
  struct stat st;
  ASSERT_EQ(0, ::stat(target.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
}

TEST(ReplacementFileTest, FollowsASymbolicLink) {
  testing::TempDir dir;
  testing::writeFile(dir.file("real"), "old");
  ASSERT_EQ(0, ::symlink("real", dir.file("link").c_str()));
  ReplacementFile file(dir.file("link"));
  file.write("new", 3);
  file.close();
  EXPECT_EQ("new", testing::readFile(dir.file("real")));
  struct stat st;
  ASSERT_EQ(0, ::lstat(dir.file("link").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
}  // namespace komprix
