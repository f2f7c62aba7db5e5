// The machine's file system as the run sees it: files created afresh, whole
// replacements, links followed only where that is safe, scratch files that
// leave nothing, locks that guard the file they name.
#include "base/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "tests/memory_file_system.h"
#include "tests/memory_streams.h"
#include "tests/test_util.h"

namespace komprix {
namespace {

using testing::readFile;
using testing::snapshot;
using testing::TempDir;
using testing::writeFile;
using Files = std::map<std::string, std::string>;

FileSystem& fs() { return systemFileSystem(); }

std::string noticeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const IoError& e) {
    return e.what();
  }
  return "no error";
}

TEST(PosixFileSystemTest, LargeFileThroughSourceAndSinkUnchanged) {
  TempDir dir;
  std::string text(64u << 20, '\0');
  std::mt19937 random(7);
  for (char& c : text) c = static_cast<char>(random());
  writeFile(dir.file("in"), text);
  std::unique_ptr<ByteSource> in = fs().openSource(dir.file("in"));
  std::unique_ptr<ByteSink> out = fs().createFile(dir.file("out"));
  EXPECT_EQ(text.size(), in->length());
  pump(*in, *out);
  EXPECT_TRUE(readFile(dir.file("out")) == text);
}

TEST(PosixFileSystemTest, FailuresNameTheFileAndTheReason) {
  TempDir dir;
  ASSERT_EQ(0, ::mkfifo(dir.file("fifo").c_str(), 0644));
  EXPECT_EQ("Fehler beim Lesen von " + dir.path() + ": Is a directory",
            noticeOf([&] { fs().openSource(dir.path()); }));
  EXPECT_EQ("Fehler beim Lesen von " + dir.file("fifo") + ": keine gewoehnliche Datei",
            noticeOf([&] { fs().openSource(dir.file("fifo")); }));
  EXPECT_EQ("Fehler beim Lesen von " + dir.file("none") + ": No such file or directory",
            noticeOf([&] { fs().openSource(dir.file("none")); }));
  EXPECT_EQ("Fehler beim Anlegen von " + dir.path() + ": Is a directory",
            noticeOf([&] { fs().createFile(dir.path()); }));
  EXPECT_EQ("Fehler beim Anlegen von " + dir.path() + ": Is a directory",
            noticeOf([&] { fs().replaceFile(dir.path(), ReplaceOptions()); }));
  // A device is never replaced by a plain file (as root, /dev/null itself
  // would be).
  EXPECT_EQ("Fehler beim Anlegen von /dev/full: keine gewoehnliche Datei",
            noticeOf([&] { fs().replaceFile("/dev/full", ReplaceOptions()); }));
}

TEST(PosixFileSystemTest, ASourceCutWhileReadSaysSo) {
  TempDir dir;
  writeFile(dir.file("in"), std::string(10000, 'x'));
  std::unique_ptr<ByteSource> in = fs().openSource(dir.file("in"));
  ASSERT_EQ(0, ::truncate(dir.file("in").c_str(), 100));
  char buffer[8192];
  EXPECT_EQ(100u, in->readAt(0, buffer, sizeof buffer));
  EXPECT_EQ("Fehler beim Lesen von " + dir.file("in") +
                ": die Datei ist kuerzer geworden, waehrend sie gelesen wurde",
            noticeOf([&] { in->readAt(100, buffer, sizeof buffer); }));
}

TEST(PosixFileSystemTest, CreatedAfreshNeverWritesThroughWhatStoodThere) {
  TempDir dir;
  writeFile(dir.file("real"), "keep");
  ASSERT_EQ(0, ::symlink("real", dir.file("link").c_str()));
  ASSERT_EQ(0, ::mkfifo(dir.file("fifo").c_str(), 0644));
  ASSERT_EQ(0, ::link(dir.file("real").c_str(), dir.file("hard").c_str()));
  for (const char* name : {"link", "fifo", "hard"}) {
    std::unique_ptr<ByteSink> out = fs().createFile(dir.file(name));
    out->write("new", 3);
    out->close();
  }
  EXPECT_EQ((Files{{"real", "keep"}, {"link", "new"}, {"fifo", "new"}, {"hard", "new"}}),
            snapshot(dir.path()));
}

TEST(PosixFileSystemTest, ReplacementIsWholeOrNothingAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string target = dir.file("t");
  writeFile(target, "old");
  ::chmod(target.c_str(), 0640);
  {
    std::unique_ptr<Replacement> file = fs().replaceFile(target, ReplaceOptions());
    file->write("ne", 2);
    EXPECT_EQ((Files{{"t", "old"}}), snapshot(dir.path())) << "nothing shows while it is written";
  }  // never committed: the target stays
  EXPECT_EQ((Files{{"t", "old"}}), snapshot(dir.path()));
  {
    ReplaceOptions durable;
    durable.durable = true;
    durable.keepOwner = true;
    std::unique_ptr<Replacement> file = fs().replaceFile(target, durable);
    file->write("new", 3);
    file->commit();
  }
  EXPECT_EQ((Files{{"t", "new"}}), snapshot(dir.path()));
  struct stat st;
  ASSERT_EQ(0, ::stat(target.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
}

TEST(PosixFileSystemTest, ReplacementFollowsTheUsersOwnLink) {
  TempDir dir;
  writeFile(dir.file("real"), "old");
  ASSERT_EQ(0, ::symlink("real", dir.file("link").c_str()));
  std::unique_ptr<Replacement> file = fs().replaceFile(dir.file("link"), ReplaceOptions());
  file->write("new", 3);
  file->commit();
  EXPECT_EQ("new", readFile(dir.file("real")));
  struct stat st;
  ASSERT_EQ(0, ::lstat(dir.file("link").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A link is followed only when it is the user's own, wherever it stands:
// in a sticky directory everyone may write to (as /tmp), in another user's
// directory, also when that user owns the directory, and at any step of a
// chain of links.
TEST(PosixFileSystemTest, OnlyTheUsersOwnLinksAreFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a link of another user";
  constexpr uid_t kOther = 65534;
  const std::string foreign =
      ": Verweis eines anderen Benutzers in einem gemeinsamen Verzeichnis, ihm wird nicht gefolgt";
  const struct Case {
    const char* name;
    mode_t directoryMode;
    uid_t directoryOwner;
    uid_t firstOwner;   // of the link under the target's name
    uid_t secondOwner;  // of a link it points to, which points to the file
    const char* refused;  // the link named in the notice, or null: followed
  } cases[] = {
      {"own links in a shared directory", 01777, 0, 0, 0, nullptr},
      {"another's link in a shared directory", 01777, 0, kOther, 0, "first"},
      {"the directory owner's link in a shared directory", 01777, kOther, kOther, 0, "first"},
      {"another's link in his own directory", 0755, kOther, kOther, 0, "first"},
      {"another's link behind an own one", 0755, 0, 0, kOther, "second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ::chmod(dir.path().c_str(), c.directoryMode);
    ::chown(dir.path().c_str(), c.directoryOwner, c.directoryOwner);
    writeFile(dir.file("victim"), "mine");
    ASSERT_EQ(0, ::symlink("victim", dir.file("second").c_str()));
    ASSERT_EQ(0, ::lchown(dir.file("second").c_str(), c.secondOwner, c.secondOwner));
    ASSERT_EQ(0, ::symlink("second", dir.file("first").c_str()));
    ASSERT_EQ(0, ::lchown(dir.file("first").c_str(), c.firstOwner, c.firstOwner));
    std::string notice = noticeOf([&] {
      std::unique_ptr<Replacement> file = fs().replaceFile(dir.file("first"), ReplaceOptions());
      file->write("theirs", 6);
      file->commit();
    });
    if (c.refused == nullptr) {
      EXPECT_EQ("no error", notice);
      EXPECT_EQ("theirs", readFile(dir.file("victim")));
    } else {
      EXPECT_EQ("Fehler beim Anlegen von " + dir.file(c.refused) + foreign, notice);
      EXPECT_EQ("mine", readFile(dir.file("victim")));
      EXPECT_EQ(3u, snapshot(dir.path()).size()) << "nothing left behind";
    }
  }
}

// A run killed between naming its temporary file and renaming it leaves
// the file: the next replacement in that directory removes what a process
// that is gone left under such a name, and nothing else.
TEST(PosixFileSystemTest, AReplacementRemovesWhatKilledRunsLeftThere) {
  TempDir dir;
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(child, ::waitpid(child, nullptr, 0));
  const std::string gone = std::to_string(child);
  const std::string running = std::to_string(::getppid());
  const std::map<std::string, bool> leftovers = {
      {".page.htm.komprix-" + gone + "-0", false},
      {".page.kpt.komprix-" + gone + "-17", false},
      {".a.b c.komprix-" + gone + "-3", false},
      {".page.htm.komprix-" + running + "-0", true},
      {".page.htm.komprix-" + gone + "-0x", true},
      {".page.htm.komprix-" + gone + "-", true},
      {".page.htm.komprix--0", true},
      {"page.htm.komprix-" + gone + "-0", true},
      {".komprix-" + gone + "-0", true},
      {"..komprix-" + gone + "-0", true},
  };
  for (const auto& [name, kept] : leftovers) writeFile(dir.file(name), "left");
  ASSERT_EQ(0, ::symlink("page.htm", dir.file(".link.komprix-" + gone + "-1").c_str()));
  ASSERT_EQ(0, ::mkdir(dir.file(".dir.komprix-" + gone + "-2").c_str(), 0755));
  std::unique_ptr<Replacement> file = fs().replaceFile(dir.file("page.kpt"), ReplaceOptions());
  file->commit();
  Files expected = {{"page.kpt", ""},
                    {".link.komprix-" + gone + "-1", "<dir>"},
                    {".dir.komprix-" + gone + "-2", "<dir>"}};
  for (const auto& [name, kept] : leftovers) {
    if (kept) expected[name] = "left";
  }
  EXPECT_EQ(expected, snapshot(dir.path()));
}

TEST(PosixFileSystemTest, ScratchFilesHoldBytesAndLeaveNothing) {
  TempDir dir;
  char cwd[4096];
  ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, ::chdir(dir.path().c_str()));
  {
    std::unique_ptr<ScratchFile> s = fs().createScratch();
    std::string bytes(200000, 'a');
    bytes[150000] = 'b';
    s->write(bytes.data(), bytes.size());
    EXPECT_TRUE(snapshot(dir.path()).empty());
    EXPECT_EQ(bytes.size(), s->size());
    char b = 0;
    EXPECT_EQ(1u, s->readAt(150000, &b, 1));
    EXPECT_EQ('b', b);
    s->clear();
    EXPECT_EQ(0u, s->size());
    s->write("xy", 2);
    char two[2];
    EXPECT_EQ(2u, s->readAt(0, two, 2));
    EXPECT_EQ('x', two[0]);
  }
  EXPECT_TRUE(snapshot(dir.path()).empty());
  ASSERT_EQ(0, ::chdir(cwd));
}

TEST(PosixFileSystemTest, DirectoryLockSaysWhenItWaits) {
  TempDir dir;
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ::flock(fd, LOCK_EX));
  int told = 0;
  // Told before it waits: then the lock is given up, and the wait ends.
  std::unique_ptr<Lock> lock = fs().lockDirectory(dir.path(), [&told, fd] {
    ++told;
    ::close(fd);
  });
  EXPECT_EQ(1, told);
  lock.reset();
  std::unique_ptr<Lock> again = fs().lockDirectory(dir.path(), [&told] { ++told; });
  EXPECT_EQ(1, told) << "a free lock is taken without a word";
}

TEST(PosixFileSystemTest, DirectoryEntriesTellTheirOwnKindAndLinksAreNotFollowed) {
  TempDir dir;
  writeFile(dir.file("page.html"), "x");
  ASSERT_EQ(0, ::mkdir(dir.file("sub").c_str(), 0755));
  ASSERT_EQ(0, ::symlink("page.html", dir.file("to-page").c_str()));
  ASSERT_EQ(0, ::symlink("sub", dir.file("to-sub").c_str()));
  ASSERT_EQ(0, ::mkfifo(dir.file("fifo").c_str(), 0644));
  std::map<std::string, DirectoryEntry::Kind> kinds;
  for (const DirectoryEntry& e : fs().readDirectory(*fs().openDirectory(dir.path()))) {
    kinds[e.name] = e.kind;
  }
  using Kind = DirectoryEntry::Kind;
  const std::map<std::string, Kind> expected = {{"page.html", Kind::kRegular},
                                                {"sub", Kind::kDirectory},
                                                {"to-page", Kind::kLink},
                                                {"to-sub", Kind::kLink},
                                                {"fifo", Kind::kOther}};
  EXPECT_EQ(expected, kinds);
  EXPECT_EQ("Fehler beim Lesen von " + dir.file("none") + ": No such file or directory",
            noticeOf([&] { fs().openDirectory(dir.file("none")); }));
  EXPECT_EQ("Fehler beim Lesen von " + dir.file("page.html") + ": Not a directory",
            noticeOf([&] { fs().openDirectory(dir.file("page.html")); }));
}

std::string readAll(ByteSource& source) {
  MemorySink sink;
  pump(source, sink);
  return sink.data();
}

// A directory held open is the one that was opened, wherever it has gone:
// a link that takes its name, or a page's, is never followed from it.
TEST(PosixFileSystemTest, ADirectoryHeldOpenIsNeverRedirectedByALink) {
  TempDir dir;
  ASSERT_EQ(0, ::mkdir(dir.file("site").c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(dir.file("site/sub").c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(dir.file("victim").c_str(), 0755));
  writeFile(dir.file("site/sub/page.htm"), "own");
  writeFile(dir.file("victim/page.htm"), "secret");
  writeFile(dir.file("victim/secret.htm"), "secret");
  DirectoryRef site = fs().openDirectory(dir.file("site"));
  DirectoryRef sub = fs().openDirectory(*site, "sub");
  EXPECT_EQ(dir.file("site/sub"), sub->path());
  // The walked directory goes aside and a link to the victim takes its name.
  ASSERT_EQ(0, ::rename(dir.file("site/sub").c_str(), dir.file("site/old").c_str()));
  ASSERT_EQ(0, ::symlink(dir.file("victim").c_str(), dir.file("site/sub").c_str()));
  EXPECT_EQ("Fehler beim Lesen von " + dir.file("site/sub") +
                ": ein symbolischer Verweis, ihm wird im Baum nicht gefolgt",
            noticeOf([&] { fs().openDirectory(*site, "sub"); }));
  EXPECT_EQ("own", readAll(*fs().openSource(*sub, "page.htm")));
  std::unique_ptr<Replacement> r = fs().replaceFile(*sub, "page.kpt", ReplaceOptions());
  r->write("new", 3);
  r->commit();
  EXPECT_EQ("new", readFile(dir.file("site/old/page.kpt")));
  EXPECT_FALSE(fs().fileInfo(dir.file("victim/page.kpt")).exists());
  // A page that became a link is refused, even the user's own.
  ASSERT_EQ(0, ::unlink(dir.file("site/old/page.htm").c_str()));
  ASSERT_EQ(0, ::symlink(dir.file("victim/secret.htm").c_str(), dir.file("site/old/page.htm").c_str()));
  EXPECT_EQ("Fehler beim Lesen von " + dir.file("site/sub/page.htm") +
                ": ein symbolischer Verweis, ihm wird im Baum nicht gefolgt",
            noticeOf([&] { fs().openSource(*sub, "page.htm"); }));
  // Places in a directory held open are those of the names that lead there.
  EXPECT_EQ(fs().placeOf(dir.file("site/old/page.kpt")), fs().placeOf(*sub, "page.kpt"));
  EXPECT_NE(fs().placeOf(dir.file("victim/page.kpt")), fs().placeOf(*sub, "page.kpt"));
}

// In a tree the run makes, its links are its own copies: replaced, never
// written through, and never taken for a directory.
TEST(PosixFileSystemTest, AReplacementOfALinkItselfLeavesItsTargetAlone) {
  TempDir dir;
  writeFile(dir.file("target.html"), "the site's page");
  ASSERT_EQ(0, ::mkdir(dir.file("real").c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(dir.file("out").c_str(), 0755));
  ASSERT_EQ(0, ::symlink(dir.file("target.html").c_str(), dir.file("out/page.html").c_str()));
  ASSERT_EQ(0, ::symlink(dir.file("real").c_str(), dir.file("out/docs").c_str()));
  DirectoryRef out = fs().openDirectory(dir.file("out"));
  ReplaceOptions o;
  o.replaceLink = true;
  std::unique_ptr<Replacement> r = fs().replaceFile(*out, "page.html", o);
  r->write("new", 3);
  r->commit();
  EXPECT_EQ("new", readFile(dir.file("out/page.html")));
  EXPECT_EQ("the site's page", readFile(dir.file("target.html")));
  EXPECT_EQ("Fehler beim Anlegen von " + dir.file("out/docs") +
                ": ein symbolischer Verweis, ihm wird im Baum nicht gefolgt",
            noticeOf([&] { fs().makeDirectory(*out, "docs", 0777); }));
  DirectoryRef made = fs().makeDirectory(*out, "sub", 0777);
  EXPECT_EQ(FileInfo::Kind::kDirectory, fs().fileInfo(dir.file("out/sub")).kind);
  fs().replaceWithLink(*made, "link", "../page.html");
  EXPECT_EQ("new", readFile(dir.file("out/sub/link")));
  EXPECT_EQ(made->path(), fs().makeDirectory(*out, "sub", 0777)->path()) << "made once";
}

// ---------------------------------------------------------------------------
// What both file systems promise: the machine's, and the one in memory that
// the tests of the run rely on.

// A directory of files, and what another process may do to them meanwhile.
class Scene {
 public:
  virtual ~Scene() = default;
  virtual FileSystem& fs() = 0;
  /// The name of `file` for the file system.
  virtual std::string name(const std::string& file) const = 0;
  /// A new file under the name, as an editor saves by renaming.
  virtual void saveAsNew(const std::string& file, const std::string& bytes) = 0;
  /// The same file, its bytes written in place and a new modification time.
  virtual void edit(const std::string& file, const std::string& bytes) = 0;
  /// The name becomes the user's own symbolic link to `target`.
  virtual void link(const std::string& file, const std::string& target) = 0;
  virtual void remove(const std::string& file) = 0;
  virtual void setBits(const std::string& file, unsigned bits) = 0;
  virtual unsigned bits(const std::string& file) const = 0;
  /// The bytes, null for no file.
  virtual std::optional<std::string> read(const std::string& file) const = 0;
  /// Every name, with its bytes, or "-> target" for a link.
  virtual Files files() const = 0;
};

unsigned currentUmask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

class MachineScene : public Scene {
 public:
  FileSystem& fs() override { return systemFileSystem(); }
  std::string name(const std::string& file) const override { return dir_.file(file); }
  void saveAsNew(const std::string& file, const std::string& bytes) override {
    writeFile(dir_.file(".new"), bytes);
    ::chmod(dir_.file(".new").c_str(), 0644);
    ASSERT_EQ(0, ::rename(dir_.file(".new").c_str(), dir_.file(file).c_str()));
  }
  void edit(const std::string& file, const std::string& bytes) override {
    struct stat st;
    ASSERT_EQ(0, ::stat(dir_.file(file).c_str(), &st));
    int fd = ::open(dir_.file(file).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ::ftruncate(fd, 0));
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::pwrite(fd, bytes.data(), bytes.size(), 0));
    // The clock may not have moved since the file was read: an editor's
    // save a second later.
    struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    times[1].tv_sec += 1;
    ASSERT_EQ(0, ::futimens(fd, times));
    ::close(fd);
  }
  void link(const std::string& file, const std::string& target) override {
    ::unlink(dir_.file(file).c_str());
    ASSERT_EQ(0, ::symlink(target.c_str(), dir_.file(file).c_str()));
  }
  void remove(const std::string& file) override { ::unlink(dir_.file(file).c_str()); }
  void setBits(const std::string& file, unsigned bits) override {
    ::chmod(dir_.file(file).c_str(), bits);
  }
  unsigned bits(const std::string& file) const override {
    struct stat st;
    return ::stat(dir_.file(file).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  std::optional<std::string> read(const std::string& file) const override {
    if (!testing::fileExists(dir_.file(file))) return std::nullopt;
    return readFile(dir_.file(file));
  }
  Files files() const override {
    Files all;
    for (const auto& [name, bytes] : testing::treeOf(dir_.path())) all[name] = bytes;
    return all;
  }

 private:
  TempDir dir_;
};

class MemoryScene : public Scene {
 public:
  MemoryScene() { fs_.setUmask(currentUmask()); }
  FileSystem& fs() override { return fs_; }
  std::string name(const std::string& file) const override { return "d/" + file; }
  void saveAsNew(const std::string& file, const std::string& bytes) override {
    fs_.saveAsNew(name(file), bytes);
  }
  void edit(const std::string& file, const std::string& bytes) override {
    fs_.edit(name(file), bytes);
  }
  void link(const std::string& file, const std::string& target) override {
    fs_.addSymbolicLink(name(file), name(target));
  }
  void remove(const std::string& file) override { fs_.removeFile(name(file)); }
  void setBits(const std::string& file, unsigned bits) override {
    fs_.setPermissions(name(file), bits);
  }
  unsigned bits(const std::string& file) const override { return fs_.permissions(name(file)); }
  std::optional<std::string> read(const std::string& file) const override {
    if (!fs_.exists(name(file))) return std::nullopt;
    return fs_.file(name(file));
  }
  Files files() const override {
    Files all;
    for (const auto& [n, bytes] : fs_.tree()) {
      all[n.substr(2)] = bytes.rfind("-> d/", 0) == 0 ? "-> " + bytes.substr(5) : bytes;
    }
    return all;
  }

 private:
  testing::MemoryFileSystem fs_;
};

using SceneMaker = std::function<std::unique_ptr<Scene>()>;
const std::pair<const char*, SceneMaker> kScenes[] = {
    {"the machine's file system", [] { return std::make_unique<MachineScene>(); }},
    {"the memory file system", [] { return std::make_unique<MemoryScene>(); }},
};

// New files get the bits asked for less the umask, and a replacement given
// bits gets exactly those, narrower or wider than the file it replaces; the
// special bits never.
TEST(FileSystemSeamTest, PermissionBitsAreTheOnesAskedForLessTheUmask) {
  const unsigned mask = currentUmask();
  const struct Case {
    const char* name;
    std::optional<unsigned> before;  // the target's bits, if there is one
    int asked;                       // -1: none
    unsigned after;                  // before the umask
    bool create = false;             // createFile, not replaceFile
  } cases[] = {
      {"a new file, 0600", std::nullopt, 0600, 0600, true},
      {"a new file, 0666", std::nullopt, 0666, 0666, true},
      {"a new file, special bits", std::nullopt, 04755, 0755, true},
      {"a new file over a wide one", 0666, 0600, 0600, true},
      {"a replacement of nothing, no bits asked", std::nullopt, -1, 0666},
      {"a replacement of nothing, 0600", std::nullopt, 0600, 0600},
      {"a replacement keeps its target's bits", 0640, -1, 0640},
      {"a replacement narrower than its target", 0666, 0600, 0600},
      {"a replacement wider than its target", 0600, 0644, 0644},
      {"a replacement without special bits", 0600, 02755, 0755},
  };
  for (const auto& [sceneName, make] : kScenes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(sceneName) + ": " + c.name);
      std::unique_ptr<Scene> scene = make();
      if (c.before) {
        scene->saveAsNew("t", "old");
        scene->setBits("t", *c.before);
      }
      if (c.create) {
        std::unique_ptr<ByteSink> file = scene->fs().createFile(scene->name("t"), c.asked);
        file->write("new", 3);
        file->close();
      } else {
        ReplaceOptions options;
        options.permissions = c.asked;
        std::unique_ptr<Replacement> file = scene->fs().replaceFile(scene->name("t"), options);
        file->write("new", 3);
        file->commit();
      }
      EXPECT_EQ(std::optional<std::string>("new"), scene->read("t"));
      const unsigned expected = c.asked < 0 && c.before ? c.after : c.after & ~mask;
      EXPECT_EQ(expected, scene->bits("t")) << std::oct << "0" << scene->bits("t");
      EXPECT_EQ(1u, scene->files().size()) << "nothing beside it";
    }
  }
}

// A replacement that asks for the file that was read replaces only that
// file, untouched: whatever another process did to the name meanwhile,
// before the replacement was made or before it is put in place, is kept.
TEST(FileSystemSeamTest, AReplacementOfTheFileReadReplacesOnlyThatFile) {
  enum When { kBeforeTheReplacement, kBeforeTheCommit };
  const struct Case {
    const char* name;
    std::function<void(Scene&)> change;
    Files after;  // when the replacement is refused
  } cases[] = {
      {"nothing happens", [](Scene&) {}, {{"page", "new"}, {"list", "the list"}}},
      {"saved again by a rename", [](Scene& s) { s.saveAsNew("page", "saved"); },
       {{"page", "saved"}, {"list", "the list"}}},
      {"appended to", [](Scene& s) { s.edit("page", "old and more"); },
       {{"page", "old and more"}, {"list", "the list"}}},
      {"edited in place, the same size", [](Scene& s) { s.edit("page", "odd"); },
       {{"page", "odd"}, {"list", "the list"}}},
      {"made a link to another file", [](Scene& s) { s.link("page", "list"); },
       {{"page", "-> list"}, {"list", "the list"}}},
      {"removed", [](Scene& s) { s.remove("page"); }, {{"list", "the list"}}},
  };
  for (const auto& [sceneName, make] : kScenes) {
    for (When when : {kBeforeTheReplacement, kBeforeTheCommit}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(sceneName) + ": " + c.name +
                     (when == kBeforeTheCommit ? ", before the commit" : ", before the replacement"));
        std::unique_ptr<Scene> scene = make();
        scene->saveAsNew("page", "old");
        scene->saveAsNew("list", "the list");
        ReplaceOptions options;
        options.unchangedSince = scene->fs().openSource(scene->name("page"))->info();
        bool changed = false;
        try {
          if (when == kBeforeTheReplacement) c.change(*scene);
          std::unique_ptr<Replacement> file = scene->fs().replaceFile(scene->name("page"), options);
          file->write("new", 3);
          if (when == kBeforeTheCommit) c.change(*scene);
          file->commit();
        } catch (const FileChanged& e) {
          changed = true;
          EXPECT_EQ(scene->name("page"), e.file());
        } catch (const IoError& e) {
          ADD_FAILURE() << e.what();
        }
        const bool untouched = std::string(c.name) == "nothing happens";
        EXPECT_EQ(!untouched, changed);
        EXPECT_EQ(c.after, scene->files());
      }
    }
  }
}

// A replacement that asks for a target that is still missing creates it
// only while it is: a file another made meanwhile is kept.
TEST(FileSystemSeamTest, AReplacementOfAMissingFileCreatesItOnlyWhileItIsMissing) {
  for (const auto& [sceneName, make] : kScenes) {
    for (bool madeMeanwhile : {false, true}) {
      SCOPED_TRACE(std::string(sceneName) + (madeMeanwhile ? ", made meanwhile" : ", still missing"));
      std::unique_ptr<Scene> scene = make();
      scene->link("own", "list");  // the user's link to a file not there yet
      ReplaceOptions options;
      options.unchangedSince = FileInfo();
      std::unique_ptr<Replacement> file = scene->fs().replaceFile(scene->name("own"), options);
      file->write("mine", 4);
      if (madeMeanwhile) scene->saveAsNew("list", "theirs");
      bool changed = false;
      try {
        file->commit();
      } catch (const FileChanged&) {
        changed = true;
      }
      EXPECT_EQ(madeMeanwhile, changed);
      EXPECT_EQ((Files{{"own", "-> list"}, {"list", madeMeanwhile ? "theirs" : "mine"}}),
                scene->files());
    }
  }
}

}  // namespace
}  // namespace komprix
