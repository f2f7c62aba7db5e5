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
  const std::vector<TagName>& all = names.entries();
  std::vector<bool> single(all.size(), false);
  // Openers by their text, and those of kWholeLength bytes and more by what
  // a closing name too long to keep whole can be matched with: first byte,
  // length and body.
  auto fingerprint = [](char first, std::uint64_t length, const NameHash::Digest& body) {
    std::string key(1, first);
    key.append(reinterpret_cast<const char*>(&length), sizeof length);
    key.append(reinterpret_cast<const char*>(&body), sizeof body);
    return key;
  };
  std::unordered_map<std::string, std::size_t> openers, longOpeners;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const TagName& n = all[i];
    if (n.slash) continue;
    single[i] = true;
    if (n.whole()) openers.emplace(n.text, i);
    if (n.length >= TagName::kWholeLength) {
      longOpeners.emplace(fingerprint(n.text[0], n.length, n.bodyHash), i);
    }
  }
  // Only a name whose one "/" is its second byte clears a flag: the flag of
  // the name it becomes without that "/".
  for (const TagName& n : all) {
    if (!n.closing()) continue;
    if (n.whole()) {
      auto it = openers.find(n.text.substr(0, 1) + n.text.substr(2));
      if (it != openers.end()) single[it->second] = false;
      continue;
    }
    auto it = longOpeners.find(fingerprint(n.text[0], n.length - 1, n.bodyHash));
    // The first bytes that both keep must agree as well.
    if (it != longOpeners.end() &&
        n.text.compare(2, std::string::npos, all[it->second].text, 1, n.text.size() - 2) == 0) {
      single[it->second] = false;
    }
  }
  return single;
}

bool SingleTagDiscovery::looksLikeTag(std::string_view name) {
  constexpr std::size_t kLongest = 64;
  auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
  auto inName = [&letter](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':' || c == '.';
  };
  if (name.size() < 3 || name.size() > kLongest || name.front() != '<' || name.back() != '>') {
    return false;
  }
  std::size_t i = 1;
  if (name[i] == '!' || name[i] == '?') ++i;
  if (!letter(name[i])) return false;
  for (++i; i + 1 < name.size(); ++i) {
    if (!inName(name[i])) return false;
  }
  return true;
}

std::vector<std::string> SingleTagDiscovery::box(const std::string& name) {
  return {std::string(kBoxWidth, '#'),
          boxLine("Neues Einzelkommando, wird nachgetragen"), boxLine(name),
          std::string(kBoxWidth, '#')};
}

Discovery SingleTagDiscovery::run(const TagNames& names, ExceptionList& list) {
  Discovery found;
  if (names.overflowed()) {
    found.overflowed = true;
    return found;
  }
  std::vector<bool> single = classify(names);
  for (std::size_t i = 0; i < single.size(); ++i) {
    const std::string& name = names.names()[i];
    // Script text ("<0&&r.exec(n)>") is no tag to learn; nor is the first
    // part of a name too long to keep whole.
    if (!single[i] || !names.entries()[i].whole() || !looksLikeTag(name) || list.contains(name)) {
      continue;
    }
    if (!list.append(name)) break;  // the list is full: nothing more is added
    found.added.push_back(name);
  }
  return found;
}

}  // namespace komprix
