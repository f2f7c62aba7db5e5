// komprix_genpage: writes a large generated page for the benchmarks, or a
// tree of small ones.
//
//   komprix_genpage SEED SIZE FILE
//   komprix_genpage --tree SEED COUNT MIN MAX DIR
//
// SIZE, MIN and MAX are in bytes, or with the suffix K, M or G for 10^3,
// 10^6 or 10^9. The tree holds COUNT pages of MIN to MAX bytes (each of its
// own seed, sizes spread evenly), 200 to a directory DIR/d000, DIR/d001, ...
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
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

// The tree of small pages.
int writeTree(char** argv) {
  std::uint64_t seed = 0, count = 0, low = 0, high = 0;
  if (!parseSize(argv[2], &seed) || !parseSize(argv[3], &count) || !parseSize(argv[4], &low) ||
      !parseSize(argv[5], &high) || high < low) {
    std::fprintf(stderr, "usage: komprix_genpage --tree SEED COUNT MIN MAX DIR\n");
    return 2;
  }
  const std::string dir = argv[6];
  std::mt19937_64 random(seed);
  komprix::FileSystem& fs = komprix::systemFileSystem();
  std::uint64_t bytes = 0;
  try {
    for (std::uint64_t i = 0; i < count; ++i) {
      char sub[32];
      std::snprintf(sub, sizeof sub, "/d%03llu", static_cast<unsigned long long>(i / 200));
      if (i % 200 == 0) fs.makeDirectories(dir + sub, 0777);
      char name[32];
      std::snprintf(name, sizeof name, "/p%05llu.html", static_cast<unsigned long long>(i));
      const std::uint64_t size = low + random() % (high - low + 1);
      std::unique_ptr<komprix::ByteSink> out = fs.createFile(dir + sub + name);
      bytes += komprix::bench::generatePage(seed * 1000003 + i, size, *out);
      out->close();
    }
  } catch (const komprix::IoError& e) {
    std::fprintf(stderr, "komprix_genpage: %s\n", e.what());
    return 1;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(bytes));
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--tree") return writeTree(argv);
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
