#pragma once

// SearchText: the comparison the library's search field uses. A text matches
// when it occurs in another ignoring case and diacritics ("beyonce" finds
// "Beyoncé", "STRASSE" finds "Straße"). Built on ICU: both sides are
// decomposed, stripped of their combining marks and case-folded, then
// compared as plain strings.
//
// Pure functions on UTF-8 text; any thread. Invalid UTF-8 is read as ICU
// reads it (bad bytes become U+FFFD), never an error.

#include <string>
#include <string_view>

namespace tw::SearchText {

// The folded form both sides are compared in (UTF-8).
std::string foldForSearch(std::string_view text);

// True when `search` (not empty) occurs in `text`, ignoring case and
// diacritics. An empty search text occurs nowhere.
bool containsIgnoringCaseAndDiacritics(std::string_view text, std::string_view search);
// The same with a search text already folded by foldForSearch.
bool containsFolded(std::string_view text, std::string_view foldedSearch);

// Lower case by the root locale's rules (what the track table does to the
// search field's text once before filtering).
std::string lowercased(std::string_view text);

} // namespace tw::SearchText
