// Each pass over text held in memory, fed what it reads in a run: the
// squeeze pass the page, the comment pass the squeezed text, the tag pass the
// text without comments (with the single tags learned from it, as in a run
// after the first; tag-first/ is the first run, with an empty list), the
// anchor pass the tag pass's output. Outputs are counted, not kept. Bytes per
// second are those of the pass's input.
//
//   komprix_pass_bench [--page=FILE] [--size=BYTES] [benchmark flags]
//
// The real page is FILE, else $KOMPRIX_BENCH_PAGE, else the largest .html
// page of $KOMPRIX_CORPUS (default: the corpus beside the repository). The
// generated page has --size bytes, else $KOMPRIX_BENCH_SIZE, else 32 MB.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/page_generator.h"
#include "passes/anchor_pass.h"
#include "passes/comment_pass.h"
#include "base/file_system.h"
#include "passes/squeeze_pass.h"
#include "tags/exception_list.h"
#include "tags/outline.h"
#include "tags/single_tag_discovery.h"
#include "tags/tag_pass.h"
#include "tests/pass_runs.h"

namespace komprix {
namespace {

struct Workload {
  std::string name;
  std::string page;
  std::string squeezed;
  std::string uncommented;
  std::string tagged;
  ExceptionList singles;
};

std::unique_ptr<Workload> prepare(const std::string& name, std::string page) {
  auto w = std::make_unique<Workload>();
  w->name = name;
  w->page = std::move(page);
  {
    MemorySource in(w->page);
    MemorySink out;
    runSqueezePass(in, out);
    w->squeezed = out.data();
  }
  {
    MemorySource in(w->squeezed);
    MemorySink out;
    runCommentPass(in, out);
    w->uncommented = out.data();
  }
  {
    // The first run learns the single tags; the benchmark is of the runs
    // after it.
    MemorySource in(w->uncommented);
    CountingSink out, outline;
    TagPassResult first = runTagPass(ExceptionList(), in, out, outline);
    SingleTagDiscovery::run(first.names, w->singles);
  }
  {
    MemorySource in(w->uncommented);
    MemorySink out;
    CountingSink outline;
    runTagPass(w->singles, in, out, outline);
    w->tagged = out.data();
  }
  return w;
}

void finish(benchmark::State& state, const std::string& input) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}

// read_again_bytes: input the pass read a second time (of lines that could
// have been the unterminated last one and did not fit into the output's
// buffer).
void squeezeBench(benchmark::State& state, const Workload* w) {
  std::uint64_t readAgain = 0;
  for (auto _ : state) {
    MemorySource in(w->page);
    CountingSink out;
    SqueezePass pass(out, SqueezePass::findRestStart(in), memoryScratch());
    pump(in, pass.input());
    readAgain = pass.bytesReadAgain();
    benchmark::DoNotOptimize(out.count());
  }
  state.counters["read_again_bytes"] = static_cast<double>(readAgain);
  finish(state, w->page);
}

void commentBench(benchmark::State& state, const Workload* w) {
  for (auto _ : state) {
    MemorySource in(w->squeezed);
    CountingSink out;
    benchmark::DoNotOptimize(runCommentPass(in, out));
  }
  finish(state, w->squeezed);
}

void tagBench(benchmark::State& state, const Workload* w) {
  std::uint64_t outlineBytes = 0;
  for (auto _ : state) {
    MemorySource in(w->uncommented);
    CountingSink out, outline;
    benchmark::DoNotOptimize(runTagPass(w->singles, in, out, outline));
    outlineBytes = outline.count();
  }
  state.counters["outline_bytes"] = static_cast<double>(outlineBytes);
  finish(state, w->uncommented);
}

// The first run on a page: no single tag is known yet, so each opens a
// level that never closes. The outline must still grow with the page alone:
// outline_bound is what the blanks and line ends of a flush per "<" besides
// the text allow.
void firstRunTagBench(benchmark::State& state, const Workload* w) {
  const ExceptionList none;
  std::uint64_t outlineBytes = 0, outputBytes = 0;
  for (auto _ : state) {
    MemorySource in(w->uncommented);
    CountingSink out, outline;
    benchmark::DoNotOptimize(runTagPass(none, in, out, outline));
    outlineBytes = outline.count();
    outputBytes = out.count();
  }
  const std::uint64_t tags = static_cast<std::uint64_t>(
      std::count(w->uncommented.begin(), w->uncommented.end(), '<'));
  state.counters["outline_bytes"] = static_cast<double>(outlineBytes);
  state.counters["outline_bound"] =
      static_cast<double>(outputBytes + kFlushExtra * tags + kFlushExtra / 2);
  finish(state, w->uncommented);
}

void anchorBench(benchmark::State& state, const Workload* w) {
  for (auto _ : state) {
    MemorySource in(w->tagged);
    CountingSink out;
    benchmark::DoNotOptimize(runAnchorPass(in, out));
  }
  finish(state, w->tagged);
}

std::string readWhole(const std::string& path) {
  std::unique_ptr<ByteSource> source = systemFileSystem().openSource(path);
  std::string data(static_cast<std::size_t>(source->length()), '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    std::size_t n = source->readAt(got, &data[got], data.size() - got);
    if (n == 0) break;
    got += n;
  }
  data.resize(got);
  return data;
}

// The largest .html file in `dir`, or empty.
std::string largestPage(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::string();
  std::string best;
  off_t bestSize = -1;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".html") != 0) continue;
    struct stat st;
    std::string path = dir + "/" + name;
    if (::stat(path.c_str(), &st) == 0 && st.st_size > bestSize) {
      bestSize = st.st_size;
      best = path;
    }
  }
  ::closedir(d);
  return best;
}

const char* envOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::string baseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace
}  // namespace komprix

int main(int argc, char** argv) {
  using namespace komprix;
  std::string page = envOr("KOMPRIX_BENCH_PAGE", "");
  std::uint64_t size = std::strtoull(envOr("KOMPRIX_BENCH_SIZE", "32000000"), nullptr, 10);
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--page=", 0) == 0) {
      page = arg.substr(7);
    } else if (arg.rfind("--size=", 0) == 0) {
      size = std::strtoull(arg.c_str() + 7, nullptr, 10);
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (page.empty()) page = largestPage(envOr("KOMPRIX_CORPUS", KOMPRIX_CORPUS_DIR));

  std::vector<std::unique_ptr<Workload>> workloads;
  workloads.push_back(prepare("generated", bench::generatePage(1, size)));
  if (page.empty()) {
    std::fprintf(stderr, "no corpus page found: only the generated page is measured\n");
  } else {
    try {
      workloads.push_back(prepare(baseName(page), readWhole(page)));
    } catch (const IoError& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  for (const auto& w : workloads) {
    const Workload* p = w.get();
    benchmark::RegisterBenchmark(("squeeze/" + p->name).c_str(), squeezeBench, p);
    benchmark::RegisterBenchmark(("comment/" + p->name).c_str(), commentBench, p);
    benchmark::RegisterBenchmark(("tag/" + p->name).c_str(), tagBench, p);
    benchmark::RegisterBenchmark(("tag-first/" + p->name).c_str(), firstRunTagBench, p);
    benchmark::RegisterBenchmark(("anchor/" + p->name).c_str(), anchorBench, p);
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
