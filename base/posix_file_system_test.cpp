// The machine's file system as the run sees it: files created afresh, whole
// replacements, links followed only where that is safe, scratch files that
// leave nothing, locks that guard the file they name.
#include "base/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <thread>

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

TEST(PosixFileSystemTest, ReplacementFollowsALinkOutsideSharedDirectories) {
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

TEST(PosixFileSystemTest, AnotherUsersLinkInASharedDirectoryIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a link of another user";
  TempDir dir;
  ::chmod(dir.path().c_str(), 01777);  // as /tmp
  writeFile(dir.file("victim"), "mine");
  const struct Case {
    const char* name;
    uid_t owner;
    bool followed;
  } cases[] = {{"own", 0, true}, {"foreign", 65534, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string link = dir.file(c.name);
    ASSERT_EQ(0, ::symlink("victim", link.c_str()));
    ASSERT_EQ(0, ::lchown(link.c_str(), c.owner, c.owner));
    std::string notice = noticeOf([&] {
      std::unique_ptr<Replacement> file = fs().replaceFile(link, ReplaceOptions());
      file->write("theirs", 6);
      file->commit();
    });
    if (c.followed) {
      EXPECT_EQ("no error", notice);
      EXPECT_EQ("theirs", readFile(dir.file("victim")));
      writeFile(dir.file("victim"), "mine");
    } else {
      EXPECT_EQ("Fehler beim Anlegen von " + link +
                    ": Verweis eines anderen Benutzers in einem gemeinsamen Verzeichnis, ihm "
                    "wird nicht gefolgt",
                notice);
      EXPECT_EQ("mine", readFile(dir.file("victim")));
    }
  }
  // The directory's owner may link: the rule of the kernel's protection.
  ::chown(dir.path().c_str(), 65534, 65534);
  ASSERT_EQ(0, ::symlink("victim", dir.file("owners").c_str()));
  ASSERT_EQ(0, ::lchown(dir.file("owners").c_str(), 65534, 65534));
  EXPECT_EQ("no error", noticeOf([&] {
              std::unique_ptr<Replacement> f = fs().replaceFile(dir.file("owners"), ReplaceOptions());
              f->commit();
            }));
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
  for (const DirectoryEntry& e : fs().readDirectory(dir.path())) kinds[e.name] = e.kind;
  using Kind = DirectoryEntry::Kind;
  const std::map<std::string, Kind> expected = {{"page.html", Kind::kRegular},
                                                {"sub", Kind::kDirectory},
                                                {"to-page", Kind::kLink},
                                                {"to-sub", Kind::kLink},
                                                {"fifo", Kind::kOther}};
  EXPECT_EQ(expected, kinds);
  EXPECT_EQ("Fehler beim Lesen von " + dir.file("none") + ": No such file or directory",
            noticeOf([&] { fs().readDirectory(dir.file("none")); }));
  EXPECT_EQ("Fehler beim Lesen von " + dir.file("page.html") + ": Not a directory",
            noticeOf([&] { fs().readDirectory(dir.file("page.html")); }));
}

}  // namespace
}  // namespace komprix
