// The exception list: the tags known to stand without a closing partner
// ("Einzelkommandos"), kept in the file KOMPRIX.SNG from run to run.
#ifndef KOMPRIX_TAGS_EXCEPTION_LIST_H_
#define KOMPRIX_TAGS_EXCEPTION_LIST_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/file_system.h"
#include "base/byte_stream.h"

namespace komprix {

class ExceptionList {
 public:
  static constexpr std::size_t kCapacity = 100;
  /// The longest entry a list file holds: no run learns a longer name
  /// (SingleTagDiscovery::looksLikeTag), and a longer line is skipped, so
  /// that a list file of any size is read in little memory.
  static constexpr std::size_t kLongestEntry = 64;

  ExceptionList() = default;
  /// A list as loaded from a file that holds `entries`; those past the
  /// capacity are left out.
  explicit ExceptionList(const std::vector<std::string>& entries);

  /// Reads the list from the file `fileName`. A missing file is an empty
  /// list; a file of length 0 is deleted. Every line that is not empty or all
  /// blanks is an entry, byte for byte; lines end at LF, a CR right before it
  /// belonging to the line end. Lines past the capacity are ignored, and so
  /// are lines longer than kLongestEntry (skipped() counts them). Returns
  /// true when the file held bytes: the console then shows what was loaded.
  bool load(FileSystem& fs, const std::string& fileName);
  /// The entries that the bytes of a list file hold, at most kCapacity; the
  /// lines skipped for their length are counted in `skipped`.
  static std::vector<std::string> entriesOf(ByteSource& source, std::size_t* skipped = nullptr);
  /// The lines of the file loaded last that were too long to be entries.
  std::size_t skipped() const { return skipped_; }

  /// True when an entry equals `name`, byte for byte.
  bool contains(std::string_view name) const;
  /// Adds `name` as the last entry; false, adding nothing, when full.
  bool append(std::string_view name);
  /// Rewrites the file `fileName` with every entry, each followed by CR LF;
  /// the file is replaced whole or not at all. A file shared by runs in other
  /// directories may have learned meanwhile: under a lock on the file, what
  /// it holds now is kept, and the entries added to this list since it was
  /// loaded follow, those it does not hold yet, up to the capacity. A file
  /// that does not exist is created only while it still does not, so that
  /// of runs that create it at once, each later one keeps what the first
  /// wrote. `waiting` is called when another holds the lock.
  void save(FileSystem& fs, const std::string& fileName,
            const std::function<void()>& waiting = nullptr) const;
  std::size_t count() const { return entries_.size(); }
  /// The entry at the 1-based `position`.
  const std::string& entry(std::size_t position) const {
    return entries_[position - 1];
  }

 private:
  void clear();
  void add(std::string_view entry);

  std::vector<std::string> entries_;
  std::unordered_set<std::string> lookup_;
  std::size_t longest_ = 0;  // length of the longest entry
  std::size_t loaded_ = 0;
  std::size_t skipped_ = 0;
};

}  // namespace komprix

#endif  // KOMPRIX_TAGS_EXCEPTION_LIST_H_
