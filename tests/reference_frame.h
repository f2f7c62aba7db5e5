// The pass frame taken literally, for the byte-rule oracle of the tests: an
// input read one byte per step by its 1-based position, an output written
// byte for byte, and the four-byte sliding window the window passes look
// through. The passes themselves work on whole blocks instead.
#ifndef KOMPRIX_TESTS_REFERENCE_FRAME_H_
#define KOMPRIX_TESTS_REFERENCE_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/byte_stream.h"

namespace komprix {

/// `current` is the byte just read, `prev1` to `prev3` the bytes read one to
/// three steps earlier. A slot is empty until a byte reaches it.
class ByteWindow {
 public:
  void clearWindow() { filled_ = 0; }
  void shiftIn(char b) {
    bytes_[0] = bytes_[1];
    bytes_[1] = bytes_[2];
    bytes_[2] = bytes_[3];
    bytes_[3] = b;
    if (filled_ < 4) ++filled_;
  }

  std::string_view current() const { return slot(0); }
  std::string_view prev1() const { return slot(1); }
  std::string_view prev2() const { return slot(2); }
  std::string_view prev3() const { return slot(3); }

  /// prev2, prev1, current: after the shift, the bytes at p-2 to p.
  std::string_view lastThree() const { return tail(3); }
  /// prev3 to current: after the shift, the bytes at p-3 to p.
  std::string_view lastFour() const { return tail(4); }
  /// The same four slots taken before the shift: the bytes at p-4 to p-1.
  std::string_view fourBefore() const { return tail(4); }
  /// prev3 taken before the shift: the byte that drops out at this step.
  std::string_view leaving() const { return slot(3); }

 private:
  std::string_view slot(std::size_t age) const {
    return age < filled_ ? std::string_view(bytes_ + 3 - age, 1) : std::string_view();
  }
  std::string_view tail(std::size_t n) const {
    std::size_t k = n < filled_ ? n : filled_;
    return std::string_view(bytes_ + 4 - k, k);
  }

  char bytes_[4] = {0, 0, 0, 0};
  std::size_t filled_ = 0;
};

/// One pass's input, read by position, its output and its window.
class PassFrame {
 public:
  PassFrame(ByteSource& source, ByteSink& sink) : source_(source), sink_(sink) {}

  ByteWindow& window() { return window_; }
  std::uint64_t inputLength() const { return source_.length(); }
  /// The byte at the 1-based `position`.
  char readByte(std::uint64_t position) {
    char b = 0;
    source_.readAt(position - 1, &b, 1);
    return b;
  }
  void writeText(std::string_view bytes) {
    if (!bytes.empty()) sink_.write(bytes.data(), bytes.size());
    written_ += bytes.size();
  }
  void writeLine(std::string_view bytes) {
    writeText(bytes);
    writeText("\r\n");
  }
  /// Writes prev2, prev1 and current, in this order.
  void flushWindow() {
    writeText(window_.prev2());
    writeText(window_.prev1());
    writeText(window_.current());
  }
  /// Completes the output and returns its length: the measured length.
  std::uint64_t closePass() {
    sink_.close();
    return written_;
  }

 private:
  ByteSource& source_;
  ByteSink& sink_;
  ByteWindow window_;
  std::uint64_t written_ = 0;
};

}  // namespace komprix

#endif  // KOMPRIX_TESTS_REFERENCE_FRAME_H_
