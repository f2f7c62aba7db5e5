// The exception list: the tags known to stand without a closing partner
// ("Einzelkommandos"), kept in the file KOMPRIX.SNG from run to run.
#ifndef KOMPRIX_TAGS_EXCEPTION_LIST_H_
#define KOMPRIX_TAGS_EXCEPTION_LIST_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "driver/console_report.h"
#include "passes/byte_stream.h"

namespace komprix {

class ExceptionList {
 public:
  static constexpr std::size_t kCapacity = 100;

  /// Reads the list from `fileName` and shows its entries through `report`.
  /// A missing file is an empty list; a file of length 0 is deleted. Every
  /// line that is not empty or all blanks is an entry, byte for byte; lines
  /// end at LF, a CR right before it belonging to the line end. Lines past
  /// the capacity are ignored.
  void load(const std::string& fileName, Report& report);
  /// The same from the file's bytes; `source` must not be empty.
  void loadFrom(ByteSource& source, Report& report);

  /// True when an entry equals `name`, byte for byte.
  bool contains(std::string_view name) const;
  /// Adds `name` as the last entry; false, adding nothing, when full.
  bool append(std::string_view name);
  /// Rewrites `fileName` with every entry, each followed by CR LF; the file
  /// is replaced whole or not at all.
  void save(const std::string& fileName) const;
  /// The file's bytes as save writes them.
  std::string fileText() const;

  std::size_t count() const { return entries_.size(); }
  /// The entry at the 1-based `position`.
  const std::string& entry(std::size_t position) const {
    return entries_[position - 1];
  }

 private:
  void addLine(std::string_view line, Report& report);

  std::vector<std::string> entries_;
  std::unordered_set<std::string> lookup_;
  std::size_t longest_ = 0;  // length of the longest entry
};

}  // namespace komprix

#endif  // KOMPRIX_TAGS_EXCEPTION_LIST_H_
