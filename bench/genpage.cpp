// komprix_genpage: writes a large generated page for the benchmarks.
//
//   komprix_genpage SEED SIZE FILE
//
// SIZE is in bytes, or with the suffix K, M or G for 10^3, 10^6 or 10^9.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/page_generator.h"
#include "base/file_system.h"

namespace {

bool parseSize(const std::string& text, std::uint64_t* size) {
  char* end = nullptr;
  unsigned long long n = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str()) return false;
  std::string suffix = end;
  std::uint64_t factor = 1;
  if (suffix == "K" || suffix == "k") factor = 1000;
  else if (suffix == "M") factor = 1000 * 1000;
  else if (suffix == "G") factor = 1000 * 1000 * 1000;
  else if (!suffix.empty()) return false;
  *size = static_cast<std::uint64_t>(n) * factor;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = 0, size = 0;
  if (argc != 4 || !parseSize(argv[1], &seed) || !parseSize(argv[2], &size)) {
    std::fprintf(stderr, "usage: komprix_genpage SEED SIZE[K|M|G] FILE\n");
    return 2;
  }
  try {
    std::unique_ptr<komprix::ByteSink> out = komprix::systemFileSystem().createFile(argv[3]);
    std::uint64_t length = komprix::bench::generatePage(seed, size, *out);
    out->close();
    std::printf("%llu\n", static_cast<unsigned long long>(length));
  } catch (const komprix::IoError& e) {
    std::fprintf(stderr, "komprix_genpage: %s\n", e.what());
    return 1;
  }
  return 0;
}
