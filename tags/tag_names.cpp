/*
 * Reduces tag names to a bounded form and collects the distinct ones, with one lookup key per name
 * to recognize repeats.
 */
#include "tags/tag_names.h"

namespace komprix {

TagName TagName::of(std::string_view name) {
  TagName n;
  n.text.assign(name.substr(0, kWholeLength));
  n.length = name.size();
  n.bodyHash = NameHash::of(name.substr(bodyStart(name)));
  // Searched in the full name, as the kept text may end before the "/".
  n.slash = name.find('/') != std::string_view::npos;
  return n;
}

namespace {
// A long name's key in TagNames: longer than any whole name, so that the two
// kinds never meet.
std::string longKey(const TagName& n) {
  std::string key = n.text;
  key.append(reinterpret_cast<const char*>(&n.length), sizeof n.length);
  key.append(reinterpret_cast<const char*>(&n.bodyHash), sizeof n.bodyHash);
  return key;
}
}  // namespace

void TagNames::add(std::string_view name) {
  if (name.empty()) return;
  // Spares a repeated short name the hashing.
  if (name.size() <= TagName::kWholeLength && lookup_.count(std::string(name)) != 0) return;
  add(TagName::of(name));
}

void TagNames::add(TagName name) {
  if (name.length == 0) return;
  std::string key = name.whole() ? name.text : longKey(name);
  if (lookup_.count(key) != 0) return;
  // Checked after the lookup, so a repeat of a held name never counts as overflow.
  if (names_.size() >= kCapacity) {
    overflowed_ = true;
    return;
  }
  // Copied before the move below empties it; both vectors share one index.
  names_.push_back(name.text);
  entries_.push_back(std::move(name));
  lookup_.insert(std::move(key));
}

}  // namespace komprix
