/*
 * Folds text by passing UTF-8 through an ICU string and back, so that a plain byte search can
 * decide a match. Both sides must take the same path: containsFolded folds only the text and
 * relies on its caller for the search.
 */
#include "model/SearchText.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace tw::SearchText {
namespace {

icu::UnicodeString fromUTF8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())));
}

// Canonical decomposition splits "é" into "e" and a combining acute accent,
// so dropping the nonspacing marks leaves the base letters.
icu::UnicodeString withoutDiacritics(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    // Without the normalizer the accents stay in, so matching still ignores case but no longer
    // diacritics.
    if (U_FAILURE(status) || nfd == nullptr) {
        return text;
    }
    const icu::UnicodeString decomposed = nfd->normalize(text, status);
    if (U_FAILURE(status)) {
        return text;
    }
    icu::UnicodeString out;
    for (std::int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) {
            out.append(c);
        }
        // A character above U+FFFF takes two UTF-16 units; a step of one would land inside its
        // pair.
        i += U16_LENGTH(c);
    }
    return out;
}

} // namespace

std::string foldForSearch(std::string_view text) {
    icu::UnicodeString folded = withoutDiacritics(fromUTF8(text));
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    std::string out;
    folded.toUTF8String(out);
    return out;
}

bool containsFolded(std::string_view text, std::string_view foldedSearch) {
    // find reports an empty string at position 0, which would match every text. A search of
    // combining marks alone also folds to empty and ends here.
    if (foldedSearch.empty()) {
        return false;
    }
    return foldForSearch(text).find(foldedSearch) != std::string::npos;
}

bool containsIgnoringCaseAndDiacritics(std::string_view text, std::string_view search) {
    return containsFolded(text, foldForSearch(search));
}

std::string lowercased(std::string_view text) {
    std::string out;
    fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

} // namespace tw::SearchText
