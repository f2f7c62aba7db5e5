#include "tags/single_tag_discovery.h"

#include <unordered_map>

namespace komprix {

namespace {
constexpr std::size_t kBoxWidth = 50;
constexpr std::size_t kBoxText = kBoxWidth - 4;  // between "# " and " #"

std::string boxLine(const std::string& text) {
  std::string inner = text.substr(0, kBoxText);
  inner.resize(kBoxText, ' ');
  return "# " + inner + " #";
}
}  // namespace

std::vector<bool> SingleTagDiscovery::classify(const TagNames& names) {
  const std::vector<std::string>& all = names.names();
  std::vector<bool> single(all.size(), false);
  std::unordered_map<std::string, std::size_t> openers;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].find('/') == std::string::npos) {
      single[i] = true;
      openers.emplace(all[i], i);
    }
  }
  // Only a name whose one "/" is its second byte clears a flag: the flag of
  // the name it becomes without that "/".
  for (const std::string& name : all) {
    if (name.size() < 2 || name[1] != '/') continue;
    std::string shortened = name.substr(0, 1) + name.substr(2);
    auto it = openers.find(shortened);
    if (it != openers.end()) single[it->second] = false;
  }
  return single;
}

std::vector<std::string> SingleTagDiscovery::box(const std::string& name) {
  return {std::string(kBoxWidth, '#'),
          boxLine("Neues Einzelkommando, wird nachgetragen"), boxLine(name),
          std::string(kBoxWidth, '#')};
}

std::size_t SingleTagDiscovery::run(const TagNames& names, ExceptionList& list,
                                    Console& console,
                                    const std::function<void()>& save) {
  if (names.overflowed()) {
    // With names lost the classification cannot be trusted.
    console.consoleLine(
        "Mehr als 200 verschiedene Tags: keine neuen Einzelkommandos nachgetragen.");
    return 0;
  }
  std::vector<bool> single = classify(names);
  std::size_t before = list.count();
  for (std::size_t i = 0; i < single.size(); ++i) {
    const std::string& name = names.names()[i];
    if (!single[i] || list.contains(name)) continue;
    if (!list.append(name)) break;  // the list is full: nothing more is added
    for (const std::string& line : box(name)) console.consoleLine(line);
  }
  std::size_t added = list.count() - before;
  if (added > 0) save();
  return added;
}

}  // namespace komprix
