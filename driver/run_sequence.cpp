#include "driver/run_sequence.h"

#include "base/spilling_scratch.h"
#include "core/page_job.h"
#include "core/write_behind.h"
#include "driver/command_line.h"
#include "driver/run_report.h"
#include "tags/exception_list.h"
#include "tags/single_tag_discovery.h"

namespace komprix {

namespace {

// The notices on standard error, each one line behind everything the
// console has shown.
class Notices {
 public:
  Notices(Console& console, const RunStreams& streams) : console_(console), streams_(streams) {}
  void line(const std::string& text) {
    console_.flush();
    streams_.err << "komprix: " << (streams_.errIsTerminal ? escapeControls(text) : text) << '\n';
    streams_.err.flush();
  }
  /// A console that could not be written to is a failure like any other.
  void checkConsole() {
    console_.flush();
    if (!streams_.out) throw consoleFailure(streams_);
  }

 private:
  Console& console_;
  const RunStreams& streams_;
};

// What a scratch file of the passes holds in memory before it goes to a file.
constexpr std::size_t kRunScratchInMemory = std::size_t{2} << 20;

// The two working files that only /nokill keeps are not written at all
// without it; one left by an earlier run goes before any file is created,
// and is reported as a file that could not be created when it cannot go.
void removeUnwanted(FileSystem& fs) {
  for (const char* name : {kSqueezed, kTagged}) {
    try {
      fs.removeFile(name);
    } catch (const IoError& e) {
      throw IoError(name, FileAction::kCreate, e.reason());
    }
  }
}

// The working files a run writes in the current directory, each created
// afresh with the page's permission bits: they hold the page's text.
class WorkingFiles {
 public:
  WorkingFiles(FileSystem& fs, const RunOptions& options, unsigned permissions)
      : workingCopy_(fs.createFile(kWorkingCopy, permissions)),
        squeezed_(options.keepFiles ? fs.createFile(kSqueezed, permissions) : nullptr),
        uncommented_(fs.createFile(kUncommented, permissions)),
        tagged_(options.keepFiles ? fs.createFile(kTagged, permissions) : nullptr),
        outline_(fs.createFile(kOutline, permissions)),
        // The anchor pass's output is only measured: komprix.dto holds, as
        // the run ends, the comment pass's output.
        anchored_(fs.createFile(kAnchored, permissions)) {}

  RunFileSinks sinks() {
    RunFileSinks s;
    s.workingCopy = workingCopy_.get();
    s.squeezed = squeezed_.get();
    s.delivered = {uncommented_.get(), anchored_.get()};
    s.tagged = tagged_.get();
    s.outline = outline_.get();
    return s;
  }

 private:
  std::unique_ptr<ByteSink> workingCopy_, squeezed_, uncommented_, tagged_, outline_, anchored_;
};

// The steps after the command line, for a run that has a file name.
int compress(FileSystem& fs, Console& console, Notices& notices, const RunOptions& options) {
  Report report(console, options.commentary);
  // The messages show the names in upper case; the files are found under
  // the names as typed.
  const RunNames shown = deriveNames(options.fileName);
  const RunNames files = deriveNames(options.typedFileName);

  // Runs in one directory share the working files: they take turns.
  std::unique_ptr<Lock> lock = fs.lockDirectory(".", [&] {
    notices.line("warte auf einen anderen Lauf in " + fs.currentDirectory());
  });

  PageJob::Options jobOptions;
  jobOptions.copyBack = options.copyBack;
  jobOptions.writeBehindFrom = WriteBehind::kWorthFrom;
  PageJob job(fs, files, jobOptions);
  const PageStatus opened = job.open();
  if (opened != PageStatus::kDone) {
    // A working copy left by an earlier run is gone, so that nothing holds
    // an earlier run's text under the new names. (Otherwise the new working
    // copy replaces it.)
    fs.removeFile(kWorkingCopy);
    console.consoleLine("");
    console.consoleLine(std::string("Datei ") + kWorkingCopy + " existiert nicht.");
    writeStopNotice(console, "STOP nach der Arbeitskopie.");
    notices.line(opened == PageStatus::kEmpty ? emptyNotice(files.inputName)
                                              : missingNotice(files.inputName));
    return 1;
  }

  ExceptionList exceptions;
  if (exceptions.load(fs, kExceptionFile)) writeListDisplay(report, exceptions);
  if (exceptions.skipped() > 0) notices.line(skippedEntriesNotice(kExceptionFile, exceptions.skipped()));

  report.reportLine("");
  report.reportLine("Die Datei " + console.shown(shown.inputName) + " wird komprimiert.");
  console.flush();

  if (!options.keepFiles) removeUnwanted(fs);
  WorkingFiles work(fs, options, job.inputInfo().permissions);
  // What the passes set aside stays in memory while it is short.
  SpillingScratchSpace scratch(fs, kRunScratchInMemory);
  const PageFigures& figures = job.run(exceptions, work.sinks(), scratch);

  writeSqueezeReport(report, figures.squeeze);
  writeCommentReport(report, figures.comments);
  const Discovery learned = SingleTagDiscovery::run(figures.tags.names, exceptions);
  writeDiscovery(console, learned);
  if (!learned.added.empty()) {
    exceptions.save(fs, kExceptionFile, [&] { notices.line(listLockNotice(kExceptionFile)); });
  }
  writeTagReport(report, figures.tags);

  writeFinalBalance(report, figures);

  // The user's own file is not replaced behind a console that failed.
  job.commit([&] { notices.checkConsole(); });
  if (!options.copyBack && job.changedMeanwhile()) {
    notices.line(changedNotice(job.input()));
    return 1;
  }
  return 0;
}

}  // namespace

int runProgram(FileSystem& fs, const std::vector<std::string>& arguments,
               const RunStreams& streams) {
  Console console(streams.out, streams.outIsTerminal);
  Notices notices(console, streams);
  try {
    int status = 0;
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "--version")) {
      streams.out << (arguments[0] == "--help" ? helpText() : versionText());
    } else {
      const RunOptions options = beginRun(console, readCommandTail(arguments));
      if (const std::string* blank = argumentWithBlank(arguments)) {
        notices.line(*blank + ": Namen mit Leerzeichen werden nicht unterstuetzt");
        status = 1;
      } else if (options.fileName.empty()) {
        writeUsage(console);
        status = 2;
      } else {
        if (!options.ignoredWords.empty()) {
          std::string words;
          for (const std::string& w : options.ignoredWords) words += " " + w;
          notices.line("nur " + options.typedFileName + " wird komprimiert, ignoriert:" + words);
        }
        status = compress(fs, console, notices, options);
      }
    }
    notices.checkConsole();
    return status;
  } catch (const IoError& e) {
    notices.line(e.what());
    return 1;
  } catch (const FileChanged& e) {
    notices.line(e.what());
    return 1;
  }
}

}  // namespace komprix
