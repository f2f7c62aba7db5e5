// One page's job, the same for komprix and for komprix-site: the names of
// its input and results, the refusal of an input that the run would replace,
// the results written as the passes make their bytes and put in place in
// their order, with /copy the page itself, and what became of the page.
#ifndef KOMPRIX_CORE_PAGE_JOB_H_
#define KOMPRIX_CORE_PAGE_JOB_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/file_system.h"
#include "core/page_pipeline.h"
#include "tags/exception_list.h"

namespace komprix {

/// The files a run keeps in the current directory. komprix writes them;
/// komprix-site writes only the list, but both refuse a page that is one of
/// them, so that both take the same pages.
inline constexpr const char* kWorkingCopy = "komprix.dti";
inline constexpr const char* kExceptionFile = "KOMPRIX.SNG";
inline constexpr const char* kSqueezed = "KOMPRIX.DAM";
inline constexpr const char* kUncommented = "KOMPRIX.DBM";
inline constexpr const char* kTagged = "KOMPRIX.DCM";
inline constexpr const char* kOutline = "komprix.dts";
inline constexpr const char* kAnchored = "komprix.dto";
inline constexpr const char* kRunFiles[] = {kWorkingCopy, kSqueezed, kUncommented, kTagged,
                                            kOutline,     kAnchored, kExceptionFile};

/// The names of one page's input and results.
struct RunNames {
  /// The input.
  std::string inputName;
  /// The input's name up to the first "." of its last part.
  std::string baseName;
  /// baseName + ".kpt": the compressed text; a job may write it elsewhere
  /// (another name, or "" for none).
  std::string resultName;
  /// baseName + ".kps": the outline; likewise.
  std::string tagListName;
};

/// komprix's names for a file name: the input is the file name itself when
/// its last part holds a ".", else the file name followed by ".htm". Only
/// the part after the last "/" is searched for the dot, so that "./page.htm"
/// or "../site.old/page" keep their directories; a backslash is an ordinary
/// character.
RunNames deriveNames(const std::string& fileName);
/// The names of a page that is named as it is: its input is `path` itself,
/// also without a dot in its last part.
RunNames pageNames(const std::string& path);

/// What became of a page.
enum class PageStatus {
  kDone,     // compressed, its results in place
  kMissing,  // no file under its name, nor one that differs only in case
  kEmpty,    // a file of length 0
  kFailed,   // a file service failed, or the input was refused
  kChanged,  // saved again while it was compressed: not replaced
  kStopped,  // a stop was asked for before its results were in place
};

/// A page's outcome as a value: its status and, but for kDone and
/// kStopped, the notice that says what happened, without the program's
/// name ("page.htm: ist leer", "Fehler beim Lesen von x: reason").
struct PageOutcome {
  PageStatus status = PageStatus::kDone;
  std::string notice;

  bool done() const { return status == PageStatus::kDone; }
};

/// What a job's caller watches while the passes run.
struct PageWatch {
  /// Asked before each read of the input: once true, the job ends with
  /// Stopped and nothing of it is put in place.
  std::function<bool()> stop;
  /// Asked as the results are written: once true, the results are dropped
  /// and the job goes on only for its figures.
  std::function<bool()> outOfDate;
};

/// Files that a run writes besides the results, for each stream of the
/// passes (komprix's working files); any may be null.
struct RunFileSinks {
  ByteSink* workingCopy = nullptr;           // the input as read
  ByteSink* squeezed = nullptr;              // the lines joined
  std::vector<ByteSink*> delivered;          // the compressed text
  ByteSink* tagged = nullptr;                // the blanks around tags dropped
  ByteSink* outline = nullptr;               // the outline
};

class PageJob {
 public:
  struct Options {
    /// Also replace the input by the compressed text.
    bool copyBack = false;
    /// Compute everything and write no result: the sinks only count.
    bool dryRun = false;
    /// Write the files on threads of their own while the passes go on, from
    /// this input length on.
    std::uint64_t writeBehindFrom = static_cast<std::uint64_t>(-1);
    /// The directory that holds the input, held open since a walk found the
    /// input there: the input and the results beside it are opened in it,
    /// and the input is taken as named, never through a symbolic link.
    /// Null: every file by its name.
    DirectoryRef directory;
    /// The directory of a tree the run makes, held open, where the results
    /// go instead of beside the input: a link under a result's name there
    /// is replaced, never followed, and a result there never replaces the
    /// input. Null: none.
    DirectoryRef resultDirectory;
    /// The identities of the run's own files (kRunFiles), taken once for
    /// many jobs; null: the job looks them up.
    std::shared_ptr<const std::vector<FileInfo>> runFiles;
  };

  PageJob(FileSystem& fs, const RunNames& names, const Options& options);
  ~PageJob();
  PageJob(const PageJob&) = delete;
  PageJob& operator=(const PageJob&) = delete;

  /// The identities of the run's own files as they are now.
  static std::vector<FileInfo> runFileIdentities(FileSystem& fs);

  /// Finds the input (the name as given, else one that differs only in the
  /// case of A to Z) and opens it. An input that the run's results or own
  /// files would replace is refused with an IoError, before anything is
  /// written; failures of the file services throw IoError. Returns the
  /// status when the page ends here (kMissing, kEmpty), else kDone.
  PageStatus open();
  /// A page that is no file (standard input): `source`, read once as it is,
  /// takes the place of open(); nothing is refused and no page is replaced.
  void useSource(std::unique_ptr<FileSource> source, const std::string& name);
  /// The input's name as found, once open.
  const std::string& input() const { return input_; }
  /// The input as it was opened.
  const FileInfo& inputInfo() const;

  /// Runs the passes over the input with `list`, writing the results (and
  /// `also`) as the bytes come. A result that cannot be set up is reported
  /// by commit(), in its turn. Throws what the files throw, or Stopped.
  const PageFigures& run(const ExceptionList& list, const RunFileSinks& also,
                         ScratchSpace& scratch, const PageWatch& watch = PageWatch());
  const PageFigures& figures() const { return figures_; }
  /// The outline's length, once run.
  std::uint64_t outlineBytes() const { return outlineBytes_; }
  /// The files the results are written to, in the order they are put in
  /// place (in a dry run: would be).
  std::vector<std::string> resultFiles() const;
  /// The results were dropped: the watch found them out of date.
  bool dropped() const { return dropped_; }

  /// What commit() can do before its turn: the page's new bytes on the disk,
  /// and the failure of a result that could not be set up, so that a page
  /// whose results cannot all go in place leaves none. Throws IoError.
  void prepare();
  /// Puts the results in place, the compressed text first, then the outline,
  /// then with /copy the input, after `beforeInput` (which may throw to keep
  /// the input as it is). An input saved again meanwhile is not replaced:
  /// FileChanged, after the results are in place. Throws IoError.
  void commit(const std::function<void()>& beforeInput = nullptr);
  /// Without /copy, once committed: the input was saved again while it was
  /// read, so that the results may not describe it.
  bool changedMeanwhile();

 private:
  class Results;

  void refuseOwnFiles();
  /// The directory held open that `name` lies in, or null.
  const Directory* directoryOf(const std::string& name) const;
  /// Whether `name` lies in the result directory.
  bool inResultDirectory(const std::string& name) const;
  std::unique_ptr<FileSource> openInput(const std::string& name);
  FileInfo infoOf(const std::string& name);

  FileSystem& fs_;
  const RunNames names_;
  const Options options_;
  std::string input_;
  std::unique_ptr<FileSource> source_;
  std::unique_ptr<Results> results_;
  PageFigures figures_;
  std::uint64_t outlineBytes_ = 0;
  bool dropped_ = false;
};

/// Runs `f` and turns what ends a page into its outcome: kDone when it
/// returns, kFailed for an IoError, kChanged for FileChanged, kStopped for
/// Stopped. Anything else passes through.
PageOutcome outcomeOf(const std::function<void()>& f);

/// The notices of the early ends.
std::string missingNotice(const std::string& typedName);
std::string emptyNotice(const std::string& typedName);
std::string changedNotice(const std::string& input);
/// The notice for the lines of the list file `name` that were skipped for
/// their length.
std::string skippedEntriesNotice(const std::string& name, std::size_t skipped);
/// The notice of a run that waits for another's lock on the list file `name`.
std::string listLockNotice(const std::string& name);

}  // namespace komprix

#endif  // KOMPRIX_CORE_PAGE_JOB_H_
