// Writing behind: every byte reaches its file in order, a failing file is
// reported at the next write or close, and a run cannot get far ahead.
#include "core/write_behind.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace komprix {
namespace {

// A file that keeps its bytes, can be slow, and fails on its Nth write.
class SlowSink : public ByteSink {
 public:
  explicit SlowSink(int failAt = 0) : failAt_(failAt) {}
  void write(const char* data, std::size_t size) override {
    if (++writes_ == failAt_) throw std::runtime_error("full");
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    bytes_.append(data, size);
  }
  void close() override { ++closes_; }
  const std::string& bytes() const { return bytes_; }
  int closes() const { return closes_; }

 private:
  int failAt_;
  int writes_ = 0;
  int closes_ = 0;
  std::string bytes_;
};

TEST(WriteBehindTest, BytesArriveInOrderAndCloseWaitsForThem) {
  for (bool threaded : {true, false}) {
    SCOPED_TRACE(threaded);
    SlowSink a, b;
    std::string expectA, expectB;
    {
      WriteBehind behind(threaded, 4096);
      std::unique_ptr<ByteSink> sa = behind.behind(a), sb = behind.behind(b);
      for (int i = 0; i < 500; ++i) {
        std::string piece(static_cast<std::size_t>(1 + i % 300), static_cast<char>('a' + i % 26));
        sa->write(piece.data(), piece.size());
        expectA += piece;
        sb->write(piece.data(), 1);
        expectB += piece[0];
      }
      sa->close();
      EXPECT_EQ(expectA, a.bytes()) << "closed, every byte is there";
      EXPECT_EQ(1, a.closes());
      sb->close();
    }
    EXPECT_EQ(expectB, b.bytes());
    EXPECT_EQ(1, b.closes());
  }
}

TEST(WriteBehindTest, AFailureShowsAtTheNextWriteOrTheClose) {
  for (bool atClose : {false, true}) {
    SCOPED_TRACE(atClose);
    SlowSink failing(3);
    WriteBehind behind(true, 1 << 20);
    std::unique_ptr<ByteSink> s = behind.behind(failing);
    for (int i = 0; i < 3; ++i) s->write("x", 1);
    if (atClose) {
      EXPECT_THROW(s->close(), std::runtime_error);
    } else {
      // Sooner or later a write sees it, and then every one.
      bool seen = false;
      for (int i = 0; i < 100000 && !seen; ++i) {
        try {
          s->write("y", 1);
        } catch (const std::runtime_error&) {
          seen = true;
        }
      }
      EXPECT_TRUE(seen);
      EXPECT_THROW(s->write("z", 1), std::runtime_error);
    }
    EXPECT_EQ("xx", failing.bytes().substr(0, 2));
    EXPECT_EQ(std::string::npos, failing.bytes().find('z')) << "nothing after the failure";
  }
}

}  // namespace
}  // namespace komprix
