// File services of the run: copies that replace their target whole, removal,
// the lock that lets runs in one directory take turns, and finding the input
// under the name the user typed.
#ifndef KOMPRIX_DRIVER_WORKING_FILES_H_
#define KOMPRIX_DRIVER_WORKING_FILES_H_

#include <cstdint>
#include <string>

namespace komprix {

/// Replaces `target` with a byte-for-byte copy of `source`, made by the
/// kernel where it can. The copy is written beside the target and renamed
/// over it, so that a failed copy leaves the target as it was; when `source`
/// cannot be read the target is not touched. `durable` waits for the disk.
/// Throws IoError.
void copyFile(const std::string& source, const std::string& target,
              bool durable = false);

/// Removes `name`; a missing file is no error. Throws IoError.
void removeFile(const std::string& name);

/// The length of `name`, or -1 when there is no such file. Throws IoError
/// for any other failure.
std::int64_t fileLength(const std::string& name);

/// The name under which the input is found: `typedName` itself when it
/// exists, else the first name in byte order in the same directory that
/// differs from it only in the case of the letters A to Z; empty when there
/// is none.
std::string findInputFile(const std::string& typedName);

/// True when a copy to `target`, which follows symbolic links, would replace
/// the file `existing` itself (not merely another link to its bytes).
bool replacesFile(const std::string& target, const std::string& existing);

/// An exclusive advisory lock on a directory, held while the object lives:
/// runs in one directory take turns, runs in different directories do not
/// wait for each other. No file is created for it.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& directory);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace komprix

#endif  // KOMPRIX_DRIVER_WORKING_FILES_H_
