#include "passes/pass_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "tests/memory_streams.h"

namespace komprix {
namespace {

// Keeps every block as it was handed over, with its look-behind.
class BlockRecorder : public BlockConsumer {
 public:
  struct Seen {
    std::uint64_t offset;
    std::string lookBehind;
    std::string bytes;
  };
  void consume(const InputBlock& b) override {
    seen.push_back({b.offset, std::string(b.begin - 4, 4), std::string(b.begin, b.end)});
    for (std::size_t i = 0; i < PassInput::kPadding; ++i) padding += b.end[i];
  }
  void finish(const InputBlock& tail) override {
    finished = true;
    tailOffset = tail.offset;
    tailLookBehind = std::string(tail.begin - 4, 4);
  }
  std::vector<Seen> seen;
  std::string padding;
  bool finished = false;
  std::uint64_t tailOffset = 0;
  std::string tailLookBehind;
};

TEST(PassInputTest, BlocksCarryTheFourBytesBeforeThem) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char>('A' + i % 26);
  auto before = [&text](std::uint64_t off) {
    std::string s;
    for (int back = 4; back >= 1; --back) {
      s += off >= static_cast<std::uint64_t>(back) ? text[off - back] : '\0';
    }
    return s;
  };
  // Each write is one block, or several of the block size at most.
  for (std::size_t chunk : {1u, 2u, 3u, 5u, 64u, 1000u}) {
    SCOPED_TRACE(chunk);
    BlockRecorder recorder;
    PassInput input(recorder, 7);
    for (std::size_t at = 0; at < text.size(); at += chunk) {
      input.write(text.data() + at, std::min(chunk, text.size() - at));
    }
    EXPECT_FALSE(recorder.finished);
    input.close();
    std::string seen;
    for (const BlockRecorder::Seen& b : recorder.seen) {
      EXPECT_EQ(seen.size(), b.offset);
      EXPECT_LE(b.bytes.size(), 7u);
      EXPECT_EQ(before(b.offset), b.lookBehind);
      seen += b.bytes;
    }
    EXPECT_EQ(text, seen);
    EXPECT_TRUE(recorder.finished);
    EXPECT_EQ(text.size(), recorder.tailOffset);
    EXPECT_EQ(before(text.size()), recorder.tailLookBehind);
    EXPECT_EQ(std::string(recorder.padding.size(), '\0'), recorder.padding);
    EXPECT_EQ(text.size(), input.taken());
  }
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

// Bytes kept back for a while (the squeeze pass keeps a line it may still
// take back) are handed on by flushBefore() and taken back by takeBack():
// the next pass sees the bytes in order, each block behind the four bytes
// before it, whatever was flushed before where.
TEST(PassOutputTest, FlushBeforeAndTakeBackKeepTheBlocksInOrder) {
  for (std::size_t early : {0u, 1u, 3u, 4u, 5u, 100u}) {
    SCOPED_TRACE(early);
    BlockRecorder recorder;
    PassInput next(recorder);
    PassOutput out(next);
    std::string expected;
    for (int round = 0; round < 3; ++round) {
      const std::string text(early, static_cast<char>('a' + round));
      out.write(text.data(), text.size());
      expected += text;
      const std::uint64_t kept = out.written();
      out.write("KEPT", 4);
      out.flushBefore(kept);
      EXPECT_TRUE(out.holds(kept));
      out.write("more", 4);
      out.takeBack(kept + 4);
      out.write("!", 1);
      expected += "KEPT!";
    }
    EXPECT_EQ(expected.size(), out.close());
    std::string seen;
    for (const BlockRecorder::Seen& b : recorder.seen) {
      EXPECT_EQ(seen.size(), b.offset);
      std::string before = std::string(4, '\0') + seen;
      EXPECT_EQ(before.substr(before.size() - 4), b.lookBehind);
      seen += b.bytes;
    }
    EXPECT_EQ(expected, seen);
  }
}

// A sink that fails on its Nth write, as a full disk would.
class FailingSink : public ByteSink {
 public:
  explicit FailingSink(int failAt) : failAt_(failAt) {}
  void write(const char*, std::size_t) override {
    if (++writes_ == failAt_) throw IoError("KOMPRIX.DAM", FileAction::kWrite, ENOSPC);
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

}  // namespace
}  // namespace komprix
