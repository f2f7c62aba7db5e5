// The exception list: the tags known to stand without a closing partner
// ("Einzelkommandos"), kept in the file KOMPRIX.SNG from run to run.
#ifndef KOMPRIX_TAGS_EXCEPTION_LIST_H_
#define KOMPRIX_TAGS_EXCEPTION_LIST_H_

#include <cstddef>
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

  ExceptionList() = default;
  /// A list as loaded from a file that holds `entries`; those past the
  /// capacity are left out.
  explicit ExceptionList(const std::vector<std::string>& entries);

  /// Reads the list from the file `fileName`. A missing file is an empty
  /// list; a file of length 0 is deleted. Every line that is not empty or all
  /// blanks is an entry, byte for byte; lines end at LF, a CR right before it
  /// belonging to the line end. Lines past the capacity are ignored. Returns
  /// true when the file held bytes: the console then shows what was loaded.
  bool load(FileSystem& fs, const std::string& fileName);
  /// The entries that the bytes of a list file hold, at most kCapacity.
  static std::vector<std::string> entriesOf(ByteSource& source);

  /// True when an entry equals `name`, byte for byte.
  bool contains(std::string_view name) const;
  /// Adds `name` as the last entry; false, adding nothing, when full.
  bool append(std::string_view name);
  /// Rewrites the file `fileName` with every entry, each followed by CR LF;
  /// the file is replaced whole or not at all. A file shared by runs in other
  /// directories may have learned meanwhile: under a lock on the file, what
  /// it holds now is kept, and the entries added to this list since it was
  /// loaded follow, those it does not hold yet, up to the capacity.
  void save(FileSystem& fs, const std::string& fileName) const;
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
};

}  // namespace komprix

#endif  // KOMPRIX_TAGS_EXCEPTION_LIST_H_
