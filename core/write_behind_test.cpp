// Writing behind: every byte reaches each file of its stream in order, lent
// blocks without a copy and the rest copied once, whatever the number of
// writers; a failing file is reported at the stream's next write or close;
// a run cannot get far ahead of its files.
#include "core/write_behind.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/io_error.h"
#include "tests/memory_file_system.h"

namespace komprix {
namespace {

using testing::MemoryFileSystem;
using Op = MemoryFileSystem::Op;

// A file that keeps its bytes and fails on its Nth write (0: never); the
// bytes are taken in small steps, so that a writer is slow at it.
class SlowSink : public ByteSink {
 public:
  explicit SlowSink(int failAt = 0, const char* name = "") : failAt_(failAt), name_(name) {}
  void write(const char* data, std::size_t size) override {
    if (++writes_ == failAt_) throw std::runtime_error(name_ + " full " + std::to_string(failAt_));
    for (std::size_t i = 0; i < size; ++i) {
      bytes_ += data[i];
      if (i % 64 == 0) std::this_thread::yield();
    }
  }
  void close() override { ++closes_; }
  const std::string& bytes() const { return bytes_; }
  int closes() const { return closes_; }

 private:
  int failAt_;
  std::string name_;
  int writes_ = 0;
  int closes_ = 0;
  std::string bytes_;
};

// Writes a piece the way the passes do: lent from a ring, or to be copied.
void put(ByteSink& sink, BlockRing& ring, const std::string& piece, bool lend) {
  if (!lend) {
    sink.write(piece.data(), piece.size());
    return;
  }
  std::memcpy(ring.data(), piece.data(), piece.size());
  sink.writeLent(ring.data(), piece.size(), ring.buffer());
  ring.next(piece.size());
}

TEST(WriteBehindTest, WritersAreTheCoresThePassesLeaveUpToThree) {
  const unsigned cases[][2] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 3}, {15, 3}};
  for (const auto& c : cases) EXPECT_EQ(c[1], WriteBehind::writersFor(c[0])) << c[0] << " cores";
}

TEST(WriteBehindTest, EachFileGetsItsStreamsBytesInOrderAndCloseWaitsForThem) {
  // At once, one writer, three writers on more files than writers.
  for (unsigned writers : {0u, 1u, 3u}) {
    SCOPED_TRACE(writers);
    SlowSink copy, text1, text2, text3, outline1, outline2;
    std::string expectCopy, expectText, expectOutline;
    {
      WriteBehind behind(writers > 0, 4096, writers);
      EXPECT_EQ(writers, behind.writers());
      std::unique_ptr<ByteSink> read = behind.behind({&copy});
      std::unique_ptr<ByteSink> text = behind.behind({&text1, nullptr, &text2, &text3});
      std::unique_ptr<ByteSink> outline = behind.behind({&outline1, &outline2});
      BlockRing readRing(512, 64), textRing(512, 64);
      for (int i = 0; i < 400; ++i) {
        std::string piece(static_cast<std::size_t>(1 + i % 300), static_cast<char>('a' + i % 26));
        put(*read, readRing, piece, i % 3 != 0);
        expectCopy += piece;
        put(*text, textRing, piece.substr(0, 7), i % 2 == 0);
        expectText += piece.substr(0, 7);
        outline->write(piece.data(), 1);
        expectOutline += piece[0];
      }
      text->close();
      for (const SlowSink* f : {&text1, &text2, &text3}) {
        EXPECT_EQ(expectText, f->bytes()) << "closed, every byte is there";
        EXPECT_EQ(1, f->closes());
      }
      read->close();
      outline->close();
      EXPECT_GE(readRing.buffers(), 1u);
      EXPECT_LE(readRing.buffers(), BlockRing::kMostBuffers);
    }
    EXPECT_EQ(expectCopy, copy.bytes());
    EXPECT_EQ(expectOutline, outline1.bytes());
    EXPECT_EQ(expectOutline, outline2.bytes());
    for (const SlowSink* f : {&copy, &outline1, &outline2}) EXPECT_EQ(1, f->closes());
  }
}

TEST(WriteBehindTest, AFailureShowsAtTheNextWriteOrTheClose) {
  for (unsigned writers : {1u, 3u}) {
    for (bool atClose : {false, true}) {
      SCOPED_TRACE(std::to_string(writers) + (atClose ? " at close" : " at a write"));
      SlowSink before, failing(3), after;
      WriteBehind behind(true, 1 << 20, writers);
      std::unique_ptr<ByteSink> s = behind.behind({&before, &failing, &after});
      for (int i = 0; i < 3; ++i) s->write("x", 1);
      if (atClose) {
        EXPECT_THROW(s->close(), std::runtime_error);
      } else {
        // Sooner or later a write sees it, and then every one.
        bool seen = false;
        for (int i = 0; i < 1000000 && !seen; ++i) {
          try {
            s->write("y", 1);
          } catch (const std::runtime_error&) {
            seen = true;
          }
          std::this_thread::yield();
        }
        EXPECT_TRUE(seen);
        EXPECT_THROW(s->write("z", 1), std::runtime_error);
        EXPECT_THROW(s->close(), std::runtime_error);
      }
      EXPECT_EQ("xx", failing.bytes());
      // The files before it in the stream have the failed piece, those after
      // it not; no file gets a byte after it, and none is closed.
      EXPECT_EQ("xxx", before.bytes().substr(0, 3));
      EXPECT_EQ("xx", after.bytes().substr(0, 2));
      for (const SlowSink* f : {&before, &failing, &after}) {
        EXPECT_EQ(std::string::npos, f->bytes().find('z')) << "nothing after the failure";
        EXPECT_EQ(0, f->closes());
      }
    }
  }
}

TEST(WriteBehindTest, TheFirstFailureInTheStreamsOrderIsTheOneReported) {
  struct Case {
    int firstFailsAt, secondFailsAt;
    const char* reported;
  };
  // The earlier piece first; on the same piece, the earlier file.
  const Case cases[] = {{5, 2, "second full 2"}, {2, 5, "first full 2"}, {4, 4, "first full 4"}};
  for (const Case& c : cases) {
    for (unsigned writers : {0u, 3u}) {
      SCOPED_TRACE(std::to_string(c.firstFailsAt) + " " + std::to_string(c.secondFailsAt) +
                   ", writers " + std::to_string(writers));
      SlowSink first(c.firstFailsAt, "first"), second(c.secondFailsAt, "second");
      // The first file is slow, so that the writer of the second meets its
      // failure first.
      WriteBehind behind(writers > 0, 1 << 20, writers);
      std::unique_ptr<ByteSink> s = behind.behind({&first, &second});
      std::string what;
      try {
        for (int i = 0; i < 8; ++i) {
          const std::string piece(i == 0 ? 4096 : 1, 'x');
          s->write(piece.data(), piece.size());
        }
        s->close();
      } catch (const std::runtime_error& e) {
        what = e.what();
      }
      EXPECT_EQ(c.reported, what);
    }
  }
}

TEST(WriteBehindTest, QueuedBytesStayWithinTheBound) {
  // A file that takes nothing until it is let go: the run may queue what the
  // bound allows, 4 pieces of 1000 bytes within 4096, and no more.
  class Gate : public ByteSink {
   public:
    void write(const char*, std::size_t size) override {
      while (!open.load()) std::this_thread::yield();
      written += size;
    }
    std::atomic<bool> open{false};
    std::atomic<std::size_t> written{0};
  };
  for (bool lend : {false, true}) {
    SCOPED_TRACE(lend);
    Gate gate;
    WriteBehind behind(true, 4096, 2);
    std::unique_ptr<ByteSink> s = behind.behind({&gate});
    std::atomic<int> accepted{0};
    std::thread run([&] {
      BlockRing ring(1000, 64);
      const std::string piece(1000, 'p');
      for (int i = 0; i < 12; ++i) {
        put(*s, ring, piece, lend);
        ++accepted;
      }
      s->close();
    });
    while (accepted.load() < 4) std::this_thread::yield();
    for (int i = 0; i < 20000; ++i) std::this_thread::yield();
    EXPECT_EQ(4, accepted.load()) << "the run waits once 4000 bytes are queued";
    gate.open = true;
    run.join();
    EXPECT_EQ(12000u, gate.written.load());
  }
}

TEST(BlockRingTest, AKeptBufferIsLeftAloneUntilReleased) {
  BlockRing ring(16, 8, 3);
  char* first = ring.data();
  std::memcpy(first, "abcdef", 6);
  // Not kept: the next block goes to the same place, behind the last four
  // bytes.
  char* again = ring.next(6);
  EXPECT_EQ(first, again);
  EXPECT_EQ("cdef", std::string(again - 4, 4));
  std::memcpy(again, "gh", 2);
  BlockBuffer& kept = ring.buffer();
  kept.keep();
  char* other = ring.next(2);
  EXPECT_NE(first, other) << "a kept buffer is not written to";
  EXPECT_EQ("efgh", std::string(other - 4, 4)) << "fewer than four bytes keep older ones";
  EXPECT_EQ("gh", std::string(first, 2));
  EXPECT_EQ(2u, ring.buffers());
  // With every buffer kept, a block waits for one to be released.
  ring.buffer().keep();
  std::memcpy(other, "ijkl", 4);
  BlockBuffer& second = ring.buffer();
  char* thirdData = ring.next(4);
  EXPECT_EQ(3u, ring.buffers());
  BlockBuffer& third = ring.buffer();
  third.keep();
  std::thread releaser([&] { kept.release(); });
  std::memcpy(thirdData, "mnop", 4);
  char* reused = ring.next(4);
  releaser.join();
  EXPECT_EQ(first, reused) << "the released one";
  EXPECT_EQ("mnop", std::string(reused - 4, 4));
  EXPECT_EQ(3u, ring.buffers());
  // What is kept is let go before the ring goes, which waits for it.
  second.release();
  third.release();
}

TEST(BlockRingTest, ARingThatGoesLeavesKeptBuffersToTheirLastRelease) {
  auto ring = std::make_unique<BlockRing>(16, 8);
  std::memcpy(ring->data(), "kept", 4);
  const char* bytes = ring->data();
  BlockBuffer& kept = ring->buffer();
  kept.keep();
  kept.keep();
  ring.reset();  // without waiting for the holders
  kept.release();
  EXPECT_EQ("kept", std::string(bytes, 4)) << "there for its other holder";
  kept.release();
}

// The run's streams over files of the memory file system, as the run sets
// them up: every write and close of each file fails in turn; the failure
// shows with the file's name, and the page itself, whose replacement is in
// the stream, is never replaced.
TEST(WriteBehindTest, EveryFailingFileOperationShowsWithItsName) {
  const std::string page(300000, 'p');
  auto scene = [&page] {
    MemoryFileSystem fs;
    fs.addFile("page.htm", page);
    return fs;
  };
  struct Outcome {
    std::string notice;
    std::map<std::string, std::string> tree;
  };
  // One run: the working copy, the text to three files and the page's
  // replacement, the outline to two; the page is replaced only when all went
  // well.
  auto runOn = [&page](MemoryFileSystem& fs, unsigned writers) {
    Outcome o;
    try {
      std::unique_ptr<ByteSink> copy = fs.createFile("komprix.dti", 0666);
      std::unique_ptr<ByteSink> dbm = fs.createFile("KOMPRIX.DBM", 0666);
      std::unique_ptr<ByteSink> dto = fs.createFile("komprix.dto", 0666);
      std::unique_ptr<ByteSink> dts = fs.createFile("komprix.dts", 0666);
      std::unique_ptr<Replacement> kpt = fs.replaceFile("page.kpt", ReplaceOptions());
      std::unique_ptr<Replacement> input = fs.replaceFile("page.htm", ReplaceOptions());
      std::unique_ptr<Replacement> kps = fs.replaceFile("page.kps", ReplaceOptions());
      {
        WriteBehind behind(writers > 0, 64 * 1024, writers);
        std::unique_ptr<ByteSink> read = behind.behind({copy.get()});
        std::unique_ptr<ByteSink> text =
            behind.behind({dbm.get(), dto.get(), kpt.get(), input.get()});
        std::unique_ptr<ByteSink> outline = behind.behind({dts.get(), kps.get()});
        BlockRing ring(16384, 64);
        for (std::size_t at = 0; at < page.size(); at += 10000) {
          const std::string piece = page.substr(at, 10000);
          put(*read, ring, piece, true);
          text->write(piece.data(), piece.size() / 2);
          outline->write(piece.data(), piece.size());
          outline->write(piece.data(), piece.size());
        }
        read->close();
        text->close();
        outline->close();
      }
      kpt->commit();
      kps->commit();
      input->commit();
    } catch (const IoError& e) {
      o.notice = e.what();
    }
    o.tree = fs.tree();
    return o;
  };
  for (unsigned writers : {0u, 3u}) {
    SCOPED_TRACE(writers);
    MemoryFileSystem clean = scene();
    const Outcome done = runOn(clean, writers);
    ASSERT_EQ("", done.notice);
    ASSERT_EQ(std::string(page.size() / 2, 'p'), done.tree.at("page.htm"));
    std::map<std::pair<Op, std::string>, int> seen;
    for (const MemoryFileSystem::Step& step : clean.journal()) {
      const int nth = ++seen[{step.op, step.name}];
      if (step.op != Op::kWrite && step.op != Op::kClose) continue;
      SCOPED_TRACE(std::string(MemoryFileSystem::opName(step.op)) + " " + step.name + " #" +
                   std::to_string(nth));
      MemoryFileSystem fs = scene();
      fs.failOn(step.op, step.name, nth, EIO);
      const Outcome o = runOn(fs, writers);
      EXPECT_EQ(IoError(step.name, FileAction::kWrite, EIO).what(), o.notice);
      EXPECT_EQ(page, o.tree.at("page.htm")) << "the page stays as it was";
      // Each file holds the start of its stream's bytes, never torn.
      for (const auto& [name, bytes] : o.tree) {
        EXPECT_EQ(std::string::npos, bytes.find_first_not_of('p')) << name;
        if (name != "page.htm") {
          EXPECT_LE(bytes.size(), done.tree.at(name).size()) << name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace komprix
