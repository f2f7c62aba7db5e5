// komprix_tag_memory_probe: runs the tag pass over a page made up as it is
// read, with the machine's scratch files, and prints the process's peak resident
// set size, so that a test can hold the pass's memory to a bound.
//
//   komprix_tag_memory_probe one-name BYTES      a page that is one tag name
//   komprix_tag_memory_probe names COUNT BYTES   COUNT distinct names of BYTES
//
// Prints "peak_kib P outline_bytes O names N".
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/file_system.h"
#include "tags/exception_list.h"
#include "tags/tag_pass.h"
#include "tests/pass_runs.h"

namespace komprix {
namespace {

// Tags of `tagLength` bytes one after the other: "<", a number that tells
// them apart (none when there is one tag), "n" up to the length, ">".
class TagsSource : public ByteSource {
 public:
  TagsSource(std::uint64_t count, std::uint64_t tagLength)
      : count_(count), tagLength_(tagLength) {}
  std::uint64_t length() const override { return count_ * tagLength_; }
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    std::size_t n = 0;
    for (; n < size && offset + n < length(); ++n) {
      const std::uint64_t tag = (offset + n) / tagLength_, at = (offset + n) % tagLength_;
      char b = 'n';
      if (at == 0) {
        b = '<';
      } else if (at == tagLength_ - 1) {
        b = '>';
      } else if (count_ > 1 && at <= 6) {
        b = static_cast<char>('0' + (tag / pow10(6 - at)) % 10);
      }
      buffer[n] = b;
    }
    return n;
  }

 private:
  static std::uint64_t pow10(std::uint64_t e) {
    std::uint64_t p = 1;
    while (e-- > 0) p *= 10;
    return p;
  }
  std::uint64_t count_, tagLength_;
};

}  // namespace
}  // namespace komprix

int main(int argc, char** argv) {
  using namespace komprix;
  std::uint64_t count = 0, bytes = 0;
  const std::string kind = argc > 1 ? argv[1] : "";
  if (kind == "one-name" && argc == 3) {
    count = 1;
    bytes = std::strtoull(argv[2], nullptr, 10);
  } else if (kind == "names" && argc == 4) {
    count = std::strtoull(argv[2], nullptr, 10);
    bytes = std::strtoull(argv[3], nullptr, 10);
  }
  if (count == 0 || bytes < 8) {
    std::fprintf(stderr,
                 "usage: komprix_tag_memory_probe one-name BYTES | names COUNT BYTES\n");
    return 2;
  }
  try {
    TagsSource page(count, bytes);
    CountingSink output, outline;
    const ExceptionList none;
    // The machine's scratch files: unnamed files in the current directory.
    TagPassResult r = runTagPass(none, page, output, outline, systemFileSystem());
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_kib %ld outline_bytes %llu names %zu\n", usage.ru_maxrss,
                static_cast<unsigned long long>(outline.count()), r.names.count());
  } catch (const IoError& e) {
    std::fprintf(stderr, "komprix_tag_memory_probe: %s\n", e.what());
    return 1;
  }
  return 0;
}
