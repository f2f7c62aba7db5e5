// The texts of komprix-site in the user's language. Its German texts are
// the keys of its catalog (the text domain "komprix-site"), looked up where
// they are used; a program that never sets its locale, as komprix, gets
// every text back as it is written here.
#ifndef KOMPRIX_BASE_MESSAGES_H_
#define KOMPRIX_BASE_MESSAGES_H_

#include <string>
#include <string_view>
#include <vector>

namespace komprix {

/// The catalog's name: share/locale/LANG/LC_MESSAGES/komprix-site.mo.
inline constexpr const char* kTextDomain = "komprix-site";

/// `text`, a German text of the catalog, in the language of the program's
/// locale; `text` itself while the locale is C or POSIX (as always in
/// komprix), or where the catalog has no translation.
const char* _(const char* text);

/// Marks a text for the catalog where it is defined; it is looked up with
/// _() where it is used.
constexpr const char* N_(const char* text) { return text; }

/// `pattern` with each "%s" replaced by the next of `parts`, each "%N$s" by
/// the Nth, and "%%" by "%": a notice or a piece put together as the
/// catalog's text places its parts, so that a language can change their
/// order. A "%" before anything else stays as it is.
std::string formatText(std::string_view pattern, const std::vector<std::string_view>& parts);

}  // namespace komprix

#endif  // KOMPRIX_BASE_MESSAGES_H_
