#include "core/page_job.h"

#include <optional>

#include "base/messages.h"
#include "core/write_behind.h"

namespace komprix {

RunNames deriveNames(const std::string& fileName) {
  std::size_t slash = fileName.rfind('/');
  std::size_t lastPart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = fileName.find('.', lastPart);
  RunNames names;
  if (dot == std::string::npos) {
    names.baseName = fileName;
    names.inputName = fileName + ".htm";
  } else {
    names.baseName = fileName.substr(0, dot);
    names.inputName = fileName;
  }
  names.resultName = names.baseName + ".kpt";
  names.tagListName = names.baseName + ".kps";
  return names;
}

RunNames pageNames(const std::string& path) {
  RunNames names = deriveNames(path);
  names.inputName = path;
  return names;
}

std::string missingNotice(const std::string& typedName) {
  return formatText(_("%s: nicht gefunden"), {typedName});
}
std::string emptyNotice(const std::string& typedName) {
  return formatText(_("%s: ist leer"), {typedName});
}
std::string changedNotice(const std::string& input) {
  return formatText(_("%s hat sich waehrend des Laufs geaendert"), {input});
}
std::string skippedEntriesNotice(const std::string& name, std::size_t skipped) {
  return formatText(_("%s: %s Zeile(n) laenger als %s Bytes uebergangen, so lange Tags lernt kein Lauf"),
                    {name, std::to_string(skipped), std::to_string(ExceptionList::kLongestEntry)});
}
std::string listLockNotice(const std::string& name) {
  return formatText(_("warte auf einen anderen Lauf, der %s sperrt"), {name});
}

PageOutcome outcomeOf(const std::function<void()>& f) {
  PageOutcome outcome;
  try {
    f();
  } catch (const IoError& e) {
    outcome = {PageStatus::kFailed, e.what()};
  } catch (const FileChanged& e) {
    outcome = {PageStatus::kChanged, e.what()};
  } catch (const Stopped&) {
    outcome = {PageStatus::kStopped, std::string()};
  }
  return outcome;
}

namespace {

// The name of `name` in `dir`, where it lies there (no "/" after the
// directory's path); else empty.
std::string nameInDirectory(const Directory& dir, const std::string& name) {
  const std::string prefix = dir.nameOf("");
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.find('/', prefix.size()) != std::string::npos) {
    return std::string();
  }
  return name.substr(prefix.size());
}

// A result set up before the passes run. One that cannot be set up (a
// directory under its name, a place the user may not write to) is reported
// when it is to be put in place, so that the results before it are put in
// place as they would have been. One without a name, or in a dry run, only
// counts its bytes. In the first of `dirs` held open that it lies in.
class HeldReplacement {
 public:
  HeldReplacement(FileSystem& fs, std::initializer_list<const Directory*> dirs,
                  const std::string& target, const ReplaceOptions& options, bool dryRun) {
    if (target.empty() || dryRun) return;
    try {
      for (const Directory* dir : dirs) {
        const std::string inDir = dir != nullptr ? nameInDirectory(*dir, target) : std::string();
        if (!inDir.empty()) {
          file_ = fs.replaceFile(*dir, inDir, options);
          return;
        }
      }
      file_ = fs.replaceFile(target, options);
    } catch (const IoError& e) {
      failure_ = e;
    }
  }
  /// Where its bytes go; null when it could not be set up.
  ByteSink* sink() { return file_.get(); }
  /// Fails as commit() would for a result that could not be set up.
  void prepare() {
    if (failure_) throw *failure_;
    if (file_) file_->prepare();
  }
  void commit() {
    if (failure_) throw *failure_;
    if (file_) file_->commit();
  }

 private:
  std::unique_ptr<Replacement> file_;
  std::optional<IoError> failure_;
};

// The input, read until a stop is asked for.
class StoppableSource : public ByteSource {
 public:
  StoppableSource(ByteSource& inner, const std::function<bool()>& stop)
      : inner_(inner), stop_(stop) {}
  std::uint64_t length() const override { return inner_.length(); }
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    if (stop_()) throw Stopped();
    return inner_.readAt(offset, buffer, size);
  }
  std::string name() const override { return inner_.name(); }

 private:
  ByteSource& inner_;
  const std::function<bool()>& stop_;
};

// A result's bytes, passed on until the watch finds them out of date, then
// dropped: the job then goes on for its figures without writing results,
// which with a list that lacks the page's single tags could grow many times
// the page's size.
class GuardedSink : public ByteSink {
 public:
  GuardedSink(ByteSink& inner, const std::function<bool()>& outOfDate, bool& dropped)
      : inner_(inner), outOfDate_(outOfDate), dropped_(dropped) {}
  void write(const char* data, std::size_t size) override {
    if (!dropped_ && outOfDate_()) dropped_ = true;
    if (!dropped_) inner_.write(data, size);
  }
  void close() override {
    if (!dropped_) inner_.close();
  }

 private:
  ByteSink& inner_;
  const std::function<bool()>& outOfDate_;
  bool& dropped_;
};

// Counts what goes through to `inner`, which may be null.
class CountingTee : public ByteSink {
 public:
  explicit CountingTee(ByteSink* inner, std::uint64_t& count) : inner_(inner), count_(count) {}
  void write(const char* data, std::size_t size) override {
    count_ += size;
    if (inner_ != nullptr) inner_->write(data, size);
  }
  void writeBlock(const char* data, std::size_t size) override {
    count_ += size;
    if (inner_ != nullptr) inner_->writeBlock(data, size);
  }
  void close() override {
    if (inner_ != nullptr) inner_->close();
  }

 private:
  ByteSink* inner_;
  std::uint64_t& count_;
};

// The bytes of one stream of the passes (the compressed text, the outline,
// ...) go to one or more files, written behind the passes from one copy of
// the bytes, each file by a writer of its own where there are enough.
class FilesOfStream {
 public:
  FilesOfStream(WriteBehind& behind, const std::vector<ByteSink*>& files) {
    if (!files.empty()) sink_ = behind.behind(files);
  }
  /// Null when the stream goes to no file.
  ByteSink* sink() { return sink_.get(); }

 private:
  std::unique_ptr<ByteSink> sink_;
};

std::vector<ByteSink*> present(std::initializer_list<ByteSink*> sinks) {
  std::vector<ByteSink*> v;
  for (ByteSink* s : sinks) {
    if (s != nullptr) v.push_back(s);
  }
  return v;
}

}  // namespace

// The files of a page's job and the streams that write them.
class PageJob::Results {
 public:
  Results(FileSystem& fs, const RunNames& names, const std::string& input, const FileInfo& page,
          const Options& options, const RunFileSinks& also, const PageWatch& watch,
          bool& dropped, std::uint64_t& outlineBytes)
      : text_(fs, {options.resultDirectory.get(), options.directory.get()}, names.resultName,
              resultOptions(page, options), options.dryRun),
        outline_(fs, {options.resultDirectory.get(), options.directory.get()}, names.tagListName,
                 resultOptions(page, options), options.dryRun),
        page_(options.copyBack
                  ? std::make_unique<HeldReplacement>(
                        fs, std::initializer_list<const Directory*>{options.directory.get()}, input,
                        inputOptions(page), options.dryRun)
                  : nullptr),
        outOfDate_(watch.outOfDate),
        guardedText_(guard(text_.sink(), dropped)),
        guardedOutline_(guard(outline_.sink(), dropped)),
        guardedPage_(page_ ? guard(page_->sink(), dropped) : nullptr),
        outlineCount_(nullptr, outlineBytes),
        writing_(std::make_unique<Writing>(
            page.size >= options.writeBehindFrom, present({also.workingCopy}),
            present({also.squeezed}), deliveredFiles(also), present({also.tagged}),
            present({also.outline, guarded(guardedOutline_, outline_.sink()), &outlineCount_}))) {}

  PageSinks sinks() {
    PageSinks s;
    s.workingCopy = writing_->read.sink();
    s.squeezed = writing_->squeezed.sink();
    s.delivered = writing_->delivered.sink();
    s.tagged = writing_->tagged.sink();
    s.outline = writing_->outlines.sink();
    return s;
  }

  /// The passes are done, or gave up: the writers end, so that nothing is
  /// written any more to the caller's files, which may go after this.
  void endWriting() { writing_.reset(); }

  void prepare() {
    text_.prepare();
    outline_.prepare();
    if (page_) page_->prepare();
  }

  void commit(const std::function<void()>& beforeInput) {
    text_.commit();
    outline_.commit();
    if (page_) {
      if (beforeInput) beforeInput();
      page_->commit();
    }
  }

 private:
  // The results keep the page's permission bits, less the umask: a page
  // that only its owner may read gives results that only its owner may read.
  // In a tree the run makes, a link under a result's name is the run's
  // own copy of a link: replaced, never followed.
  static ReplaceOptions resultOptions(const FileInfo& page, const Options& options) {
    ReplaceOptions o;
    o.permissions = static_cast<int>(page.permissions);
    o.replaceLink = options.resultDirectory != nullptr;
    return o;
  }
  // The page itself is replaced only once its bytes are safely on disk,
  // keeps its owner, and only while it is still the file that was read.
  static ReplaceOptions inputOptions(const FileInfo& page) {
    ReplaceOptions o;
    o.durable = true;
    o.keepOwner = true;
    o.unchangedSince = page;
    return o;
  }

  std::unique_ptr<GuardedSink> guard(ByteSink* sink, bool& dropped) {
    if (sink == nullptr || !outOfDate_) return nullptr;
    return std::make_unique<GuardedSink>(*sink, outOfDate_, dropped);
  }
  static ByteSink* guarded(const std::unique_ptr<GuardedSink>& g, ByteSink* plain) {
    return g ? g.get() : plain;
  }
  std::vector<ByteSink*> deliveredFiles(const RunFileSinks& also) {
    std::vector<ByteSink*> files = present({});
    for (ByteSink* f : also.delivered) {
      if (f != nullptr) files.push_back(f);
    }
    if (ByteSink* t = guarded(guardedText_, text_.sink())) files.push_back(t);
    if (page_) {
      if (ByteSink* p = guarded(guardedPage_, page_->sink())) files.push_back(p);
    }
    return files;
  }

  // The writers behind the passes and the streams they write.
  struct Writing {
    Writing(bool threaded, const std::vector<ByteSink*>& readFiles,
            const std::vector<ByteSink*>& squeezedFiles, const std::vector<ByteSink*>& deliveredFiles,
            const std::vector<ByteSink*>& taggedFiles, const std::vector<ByteSink*>& outlineFiles)
        : behind(threaded),
          read(behind, readFiles),
          squeezed(behind, squeezedFiles),
          delivered(behind, deliveredFiles),
          tagged(behind, taggedFiles),
          outlines(behind, outlineFiles) {}
    WriteBehind behind;
    FilesOfStream read, squeezed, delivered, tagged, outlines;
  };

  // The files first: the streams that write them go before them.
  HeldReplacement text_, outline_;
  std::unique_ptr<HeldReplacement> page_;
  std::function<bool()> outOfDate_;
  std::unique_ptr<GuardedSink> guardedText_, guardedOutline_, guardedPage_;
  CountingTee outlineCount_;
  std::unique_ptr<Writing> writing_;
};

PageJob::PageJob(FileSystem& fs, const RunNames& names, const Options& options)
    : fs_(fs), names_(names), options_(options) {}

PageJob::~PageJob() = default;

const FileInfo& PageJob::inputInfo() const { return source_->info(); }

void PageJob::useSource(std::unique_ptr<FileSource> source, const std::string& name) {
  source_ = std::move(source);
  input_ = name;
}

std::vector<std::string> PageJob::resultFiles() const {
  std::vector<std::string> files;
  for (const std::string& f : {names_.resultName, names_.tagListName}) {
    if (!f.empty()) files.push_back(f);
  }
  if (options_.copyBack) files.push_back(input_);
  return files;
}

std::vector<FileInfo> PageJob::runFileIdentities(FileSystem& fs) {
  std::vector<FileInfo> ids;
  for (const char* name : kRunFiles) {
    try {
      ids.push_back(fs.fileInfo(name));
    } catch (const IoError&) {
      ids.push_back(FileInfo());  // a name that cannot be looked at is no danger here
    }
  }
  return ids;
}

bool PageJob::inResultDirectory(const std::string& name) const {
  const Directory* dir = options_.resultDirectory.get();
  return dir != nullptr && !nameInDirectory(*dir, name).empty();
}

const Directory* PageJob::directoryOf(const std::string& name) const {
  const Directory* dir = options_.directory.get();
  return dir != nullptr && !nameInDirectory(*dir, name).empty() ? dir : nullptr;
}

std::unique_ptr<FileSource> PageJob::openInput(const std::string& name) {
  const Directory* dir = directoryOf(name);
  return dir ? fs_.openSource(*dir, nameInDirectory(*dir, name)) : fs_.openSource(name);
}

FileInfo PageJob::infoOf(const std::string& name) {
  const Directory* dir = directoryOf(name);
  return dir ? fs_.fileInfo(*dir, nameInDirectory(*dir, name)) : fs_.fileInfo(name);
}

PageStatus PageJob::open() {
  if (directoryOf(names_.inputName) != nullptr) {
    // The walk found the input under its name: it is opened as it is now,
    // and only when it is gone is a name of another case looked for.
    try {
      input_ = names_.inputName;
      source_ = openInput(input_);
    } catch (const IoError&) {
      if (infoOf(input_).exists()) throw;
      input_ = findInputFile(fs_, names_.inputName);
      if (input_.empty()) return PageStatus::kMissing;
      source_ = openInput(input_);
    }
  } else {
    input_ = findInputFile(fs_, names_.inputName);
    if (input_.empty()) return PageStatus::kMissing;
    source_ = openInput(input_);
  }
  refuseOwnFiles();
  return source_->length() == 0 ? PageStatus::kEmpty : PageStatus::kDone;
}

// The input must survive the run: refused when the run would replace it by
// its results, or remove and rewrite it as one of its own files.
void PageJob::refuseOwnFiles() {
  const FileInfo& in = source_->info();
  auto same = [&](const std::string& name) {
    try {
      return infoOf(name).sameFile(in);
    } catch (const IoError&) {
      return false;  // a name that cannot be looked at is no danger here
    }
  };
  // The outline always; the compressed text unless /copy asks for that. A
  // result in the result directory replaces what stands there, never the
  // input.
  auto refused = [&](const std::string& name) {
    return !name.empty() && !inResultDirectory(name) && same(name);
  };
  if (refused(names_.tagListName)) {
    throw IoError(names_.tagListName, FileAction::kCreate, kIsTheInput);
  }
  if (!options_.copyBack && refused(names_.resultName)) {
    throw IoError(names_.resultName, FileAction::kCreate, kIsTheInput);
  }
  const std::vector<FileInfo> looked = options_.runFiles ? std::vector<FileInfo>()
                                                          : runFileIdentities(fs_);
  const std::vector<FileInfo>& runFiles = options_.runFiles ? *options_.runFiles : looked;
  for (std::size_t i = 0; i < runFiles.size(); ++i) {
    if (runFiles[i].sameFile(in)) throw IoError(kRunFiles[i], FileAction::kCreate, kIsTheInput);
  }
}

const PageFigures& PageJob::run(const ExceptionList& list, const RunFileSinks& also,
                                ScratchSpace& scratch, const PageWatch& watch) {
  results_ = std::make_unique<Results>(fs_, names_, input_, source_->info(), options_, also, watch,
                                       dropped_, outlineBytes_);
  try {
    if (watch.stop) {
      StoppableSource input(*source_, watch.stop);
      figures_ = compressPage(input, list, results_->sinks(), scratch);
    } else {
      figures_ = compressPage(*source_, list, results_->sinks(), scratch);
    }
  } catch (...) {
    results_->endWriting();
    throw;
  }
  results_->endWriting();
  if (dropped_) results_.reset();
  return figures_;
}

void PageJob::prepare() {
  if (results_) results_->prepare();
}

void PageJob::commit(const std::function<void()>& beforeInput) {
  results_->commit(beforeInput);
  results_.reset();
}

bool PageJob::changedMeanwhile() { return !infoOf(input_).unchangedSince(source_->info()); }

}  // namespace komprix
