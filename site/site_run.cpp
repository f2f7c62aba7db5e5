#include "site/site_run.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/messages.h"
#include "base/spilling_scratch.h"
#include "core/page_job.h"
#include "site/site_options.h"
#include "site/site_json.h"
#include "site/site_pool.h"
#include "site/site_report.h"
#include "tags/exception_list.h"
#include "tags/single_tag_discovery.h"

namespace komprix {

namespace {

// The PATH among `paths` that is a directory holding `dir` (or is it), or
// null.
const std::string* treeHolding(FileSystem& fs, const std::string& dir,
                               const std::vector<std::string>& paths) {
  const std::string out = fs.absolutePath(dir);
  for (const std::string& path : paths) {
    if (fs.fileInfo(path).kind != FileInfo::Kind::kDirectory) continue;
    const std::string tree = fs.absolutePath(path);
    if (out == tree || out.compare(0, tree.size() + 1, tree == "/" ? "/" : tree + "/") == 0) {
      return &path;
    }
  }
  return nullptr;
}

// A sink over an output stream: the compressed text of a filter.
class StreamSink : public ByteSink {
 public:
  explicit StreamSink(const SiteStreams& streams) : streams_(streams) {}
  void write(const char* data, std::size_t size) override {
    streams_.out.write(data, static_cast<std::streamsize>(size));
    if (!streams_.out) throw consoleFailure(streams_);
  }
  void close() override {
    streams_.out.flush();
    if (!streams_.out) throw consoleFailure(streams_);
  }

 private:
  const SiteStreams& streams_;
};

// The list as komprix loads it. A list file of length 0 is left until a
// page gets as far as komprix's load, which removes it.
struct LoadedList {
  ExceptionList list;
  bool emptyFile = false;
};

LoadedList loadList(FileSystem& fs, SiteConsole& console) {
  LoadedList loaded;
  const FileInfo listFile = fs.fileInfo(kExceptionFile);
  loaded.emptyFile = listFile.kind == FileInfo::Kind::kRegular && listFile.size == 0;
  if (!loaded.emptyFile) loaded.list.load(fs, kExceptionFile);
  if (loaded.list.skipped() > 0) {
    console.notice(skippedEntriesNotice(kExceptionFile, loaded.list.skipped()));
  }
  return loaded;
}

// A save of the list that waits for another run's lock on it says so.
std::function<void()> listWait(SiteConsole& console) {
  return [&console] { console.notice(listLockNotice(kExceptionFile)); };
}

// "-": one page from standard input, its compressed text to standard output,
// its outline to --outline=FILE, the list used and taught as by any run.
int runFilter(FileSystem& fs, const SiteOptions& options, const SiteStreams& streams,
              const SiteProcess& process, SiteConsole& console) {
  LoadedList loaded = loadList(fs, console);
  SpillingScratchSpace scratch(fs, kJobScratchInMemory);
  if (!process.readInput) throw IoError(_("Standardeingabe"), FileAction::kRead, EBADF);
  std::unique_ptr<FileSource> input = process.readInput(scratch);
  if (input->length() == 0) {
    console.notice(emptyNotice("-"));
    return 1;
  }
  RunNames names;
  names.inputName = "-";
  names.tagListName = options.outlineFile;
  PageJob job(fs, names, PageJob::Options());
  job.useSource(std::move(input), "-");
  StreamSink text(streams);
  RunFileSinks also;
  also.delivered = {&text};
  const PageFigures& figures = job.run(loaded.list, also, scratch);
  job.prepare();
  job.commit();
  const Discovery learned = SingleTagDiscovery::run(figures.tags.names, loaded.list);
  if (!learned.added.empty()) {
    loaded.list.save(fs, kExceptionFile, listWait(console));
  } else if (loaded.emptyFile) {
    fs.removeEmptyFile(kExceptionFile);
  }
  return 0;
}

// The summary of a run that was not stopped: its figures and the tags it
// learned, as text or JSON.
void summarize(SiteConsole& console, const SiteStreams& streams, const SiteOptions& options,
               const SiteTotals& totals, const ExceptionList& before, const ExceptionList& learned,
               SiteOutcome& outcome) {
  std::vector<std::string> added;
  for (std::size_t i = before.count() + 1; i <= learned.count(); ++i) {
    added.push_back(learned.entry(i));
  }
  bool outOk = true;
  if (options.json) {
    outOk = console.raw(summaryJson(totals, added, options.dryRun, outcome.status));
  } else if (!options.quiet) {
    outOk = console.write([&](Console& c) { writeSummary(c, totals, added, options.dryRun); });
  }
  if (!outOk) {
    console.notice(consoleFailure(streams).what());
    outcome.status = 1;
  }
}

// The pages of the trees, worked by the pool, and the list they taught saved.
void runPages(FileSystem& fs, const SiteOptions& options, const SiteStreams& streams,
              const SiteProcess& process, SiteConsole& console, bool progress,
              SiteOutcome& outcome) {
  const LoadedList loaded = loadList(fs, console);
  DirectoryRef output;
  if (!options.outputDir.empty() && !options.dryRun) {
    // Made once the run holds its lock: a run refused makes nothing.
    fs.makeDirectories(options.outputDir, 0777);
    output = fs.openDirectory(options.outputDir);
  }
  const PoolOutcome pool =
      runPool(fs, options, loaded.list, console, process.stopSignal, std::move(output), progress);
  const ExceptionList& learned = pool.learned;
  outcome.signal = pool.signal;
  outcome.status = pool.totals.failed > 0 ? 1 : 0;
  if (!options.dryRun) {
    if (learned.count() > loaded.list.count()) {
      learned.save(fs, kExceptionFile, listWait(console));
    } else if (loaded.emptyFile && pool.listFileTouched) {
      fs.removeEmptyFile(kExceptionFile);
    }
  }
  if (pool.outOfMemory) {
    console.notice(_("nicht genug Speicher"));
    outcome.status = 1;
    return;
  }
  if (pool.outFailed) {
    console.notice(consoleFailure(streams).what());
    outcome.status = 1;
    return;
  }
  if (outcome.signal == 0) {
    summarize(console, streams, options, pool.totals, loaded.list, learned, outcome);
  }
}

}  // namespace

SiteOutcome runSite(FileSystem& fs, const std::vector<std::string>& arguments,
                    const SiteStreams& streams, const SiteProcess& process) {
  SiteOutcome outcome;
  const ParsedOptions parsed = parseSiteOptions(arguments, process.cores);
  const SiteOptions& options = parsed.options;
  if (!parsed.error.empty()) {
    streams.err << "komprix-site: " << parsed.error << '\n' << siteUsageHint();
    streams.err.flush();
    outcome.status = 2;
    return outcome;
  }
  if (options.help || options.version) {
    streams.out << (options.help ? siteHelpText() : siteVersionText());
    streams.out.flush();
    outcome.status = streams.out ? 0 : 1;
    return outcome;
  }

  const bool progress = streams.errIsTerminal && !options.quiet && !options.filter();
  SiteConsole console(streams, progress);
  try {
    if (!options.outputDir.empty()) {
      // An output tree inside a tree it copies would be copied into itself.
      if (const std::string* tree = treeHolding(fs, options.outputDir, options.paths)) {
        console.notice(formatText(_("das Ausgabeverzeichnis %s liegt in %s"),
                                  {options.outputDir, *tree}));
        outcome.status = 2;
        return outcome;
      }
    }
    // komprix's lock: the two never run in one directory at the same time.
    std::unique_ptr<Lock> lock = fs.lockDirectory(".", [&] {
      console.notice(formatText(_("warte auf einen anderen Lauf in %s"), {fs.currentDirectory()}));
    });
    if (options.filter()) {
      outcome.status = runFilter(fs, options, streams, process, console);
      return outcome;
    }

    runPages(fs, options, streams, process, console, progress, outcome);
  } catch (const IoError& e) {
    console.notice(e.what());
    outcome.status = 1;
  } catch (const FileChanged& e) {
    console.notice(e.what());
    outcome.status = 1;
  } catch (const Stopped&) {
    // A signal that ended a wait is no failure of its own.
    outcome.signal = process.stopSignal ? process.stopSignal() : 0;
    outcome.status = 1;
  }
  return outcome;
}

}  // namespace komprix
