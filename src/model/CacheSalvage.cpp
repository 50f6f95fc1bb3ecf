/*
 * Recovers the readable part of a damaged XML property list by walking its text instead of parsing
 * it whole. A Walker keeps the one read position; salvageXmlCachePaths moves it to the wanted
 * dictionary, then cuts out one key and one dictionary value at a time. Each pair is wrapped in a
 * small document of its own and given to the general parser, so escapes and value types are
 * decoded there and not here. Text that does not fit is counted once per stretch, and the walk
 * resumes at a later key.
 */
#include "model/CacheSalvage.h"

#include "platform/PropertyList.h"

#include <string>

namespace tw {
namespace {

constexpr std::string_view kKeyOpen = "<key>";
constexpr std::string_view kKeyClose = "</key>";
constexpr std::string_view kDictOpen = "<dict>";
constexpr std::string_view kDictEmpty = "<dict/>";
constexpr std::string_view kDictClose = "</dict>";
// One entry alone, parsed by the general parser.
constexpr std::string_view kEntryPrefix =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n<key>";
constexpr std::string_view kEntrySuffix = "\n</dict>\n</plist>\n";

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A cursor over text it does not own: the bytes must outlive it and the views it hands out. at_
// never passes the end of the text, which keeps substr from throwing.
class Walker {
public:
    explicit Walker(std::string_view s) : s_(s) {}

    void skipSpace() {
        while (at_ < s_.size() && isSpace(s_[at_])) {
            ++at_;
        }
    }
    bool take(std::string_view text) {
        if (s_.substr(at_, text.size()) != text) {
            return false;
        }
        at_ += text.size();
        return true;
    }
    bool seek(std::string_view text) {
        const std::size_t found = s_.find(text, at_);
        if (found == std::string_view::npos) {
            return false;
        }
        at_ = found + text.size();
        return true;
    }
    // The raw text up to `end`, which is consumed; false when it never comes.
    bool textUpTo(std::string_view end, std::string_view& raw) {
        const std::size_t found = s_.find(end, at_);
        if (found == std::string_view::npos) {
            return false;
        }
        raw = s_.substr(at_, found - at_);
        at_ = found + end.size();
        return true;
    }
    // An entry's value: a dictionary from its start tag to its end tag,
    // holding no dictionary (the entries hold numbers, arrays of numbers and
    // dates); false otherwise.
    bool dictionaryValue(std::string_view& value) {
        const std::size_t start = at_;
        if (take(kDictEmpty)) {
            value = s_.substr(start, at_ - start);
            return true;
        }
        if (!take(kDictOpen)) {
            return false;
        }
        const std::size_t close = s_.find(kDictClose, at_);
        // The missing bracket in the search text makes it match "<dict/>" too. A start tag before
        // the next end tag also shows that this entry lost its own end and ran into the next one.
        const std::size_t nested = s_.find("<dict", at_);
        // npos is the largest size, so when no further dictionary follows, the second test is
        // false.
        if (close == std::string_view::npos || nested < close) {
            return false;
        }
        at_ = close + kDictClose.size();
        value = s_.substr(start, at_ - start);
        return true;
    }
    bool atEnd() const { return at_ >= s_.size(); }
    std::size_t position() const { return at_; }
    // Moves to the next "<key>" from `from`; false when there is none.
    bool resyncAtKey(std::size_t from) {
        const std::size_t found = s_.find(kKeyOpen, from);
        if (found == std::string_view::npos) {
            return false;
        }
        at_ = found;
        return true;
    }

private:
    std::string_view s_;
    std::size_t at_ = 0;
};

} // namespace

std::optional<SalvagedCachePaths> salvageXmlCachePaths(std::string_view bytes, std::string_view pathsKey) {
    if (bytes.substr(0, 6) == "bplist") {
        return std::nullopt;
    }
    Walker walker(bytes);
    const std::string keyElement = std::string(kKeyOpen) + std::string(pathsKey) + std::string(kKeyClose);
    if (!walker.seek(keyElement)) {
        return std::nullopt;
    }
    walker.skipSpace();
    SalvagedCachePaths salvaged;
    if (walker.take(kDictEmpty)) {
        // An empty dictionary is a successful result without paths, not a nullopt.
        return salvaged;
    }
    if (!walker.take(kDictOpen)) {
        return std::nullopt;
    }
    std::string wrapped;
    bool inDamage = false; // passing over one damaged stretch
    for (;;) {
        walker.skipSpace();
        if (walker.atEnd() || walker.take(kDictClose)) {
            break; // the end of the dictionary, or the cut
        }
        const std::size_t entryStart = walker.position();
        std::string_view key;
        std::string_view value;
        // A '<' in the key means its end tag was lost: "<key>a<key>b</key>" yields the raw key
        // "a<key>b", which is refused.
        bool whole = walker.take(kKeyOpen) && walker.textUpTo(kKeyClose, key) &&
                     key.find('<') == std::string_view::npos;
        if (whole) {
            walker.skipSpace();
            whole = walker.dictionaryValue(value);
        }
        if (!whole) {
            // Damaged markup: go on with the next entry that has its shape.
            salvaged.damagedPlaces += inDamage ? 0 : 1;
            inDamage = true;
            // The search starts from the entry and not from the current position, since the failed
            // attempt may have consumed a good key. The + 1 keeps it from finding the same "<key>"
            // forever.
            if (!walker.resyncAtKey(entryStart + 1)) {
                break;
            }
            continue;
        }
        wrapped.assign(kEntryPrefix);
        // The key goes in as raw text with its escapes intact, right after the "<key>" that ends
        // the prefix.
        wrapped.append(key);
        wrapped.append(kKeyClose);
        wrapped.append(value);
        wrapped.append(kEntrySuffix);
        const plist::ParseResult parsed = plist::parse(wrapped);
        if (!parsed || !parsed.value->isDictionary() || parsed.value->size() != 1) {
            salvaged.damagedPlaces += inDamage ? 0 : 1;
            inDamage = true;
            // No resync is needed: the walker already stands behind this entry.
            continue;
        }
        inDamage = false;
        for (const auto& [path, entry] : parsed.value->asDictionary()) {
            // When a path occurs twice, the later entry wins.
            salvaged.paths.insert_or_assign(path, entry);
        }
    }
    return salvaged;
}

} // namespace tw
