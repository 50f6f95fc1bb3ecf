#include "platform/PropertyListSalvage.h"

#include "platform/PropertyList.h"

#include <string>

namespace tw::plist {
namespace {

constexpr std::string_view kKeyOpen = "<key>";
constexpr std::string_view kKeyClose = "</key>";
constexpr std::string_view kDictOpen = "<dict>";
constexpr std::string_view kDictEmpty = "<dict/>";
constexpr std::string_view kDictClose = "</dict>";
// A root entry starts on a line indented by one tab, in the layout this program writes.
constexpr std::string_view kIndentedKey = "\t<key>";
// One entry alone, parsed by the general parser.
constexpr std::string_view kEntryPrefix =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n<key>";
constexpr std::string_view kEntrySuffix = "\n</dict>\n</plist>\n";

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The name of the tag whose text is `tag` (between "<" and ">"), without a
// leading "/" or a trailing "/" and attributes.
std::string_view tagName(std::string_view tag) {
    if (!tag.empty() && tag.front() == '/') {
        tag.remove_prefix(1);
    }
    return tag.substr(0, tag.find_first_of(" \t\r\n/"));
}

// The start of the next root entry's key from `from`: "<key>" after exactly
// one tab; npos when there is none.
std::size_t nextRootKey(std::string_view s, std::size_t from) {
    for (std::size_t at = s.find(kIndentedKey, from); at != std::string_view::npos;
         at = s.find(kIndentedKey, at + 1)) {
        if (at == 0 || s[at - 1] != '\t') {
            return at + 1;
        }
    }
    return std::string_view::npos;
}

bool isContainer(std::string_view name) {
    return name == "dict" || name == "array";
}

// The end (one past) of the value element that starts at `at`; npos when its
// tags do not close. Containers end where their nesting returns to zero;
// other elements at their closing tag, holding no markup.
std::size_t valueEnd(std::string_view s, std::size_t at) {
    if (at >= s.size() || s[at] != '<') {
        return std::string_view::npos;
    }
    const std::size_t firstClose = s.find('>', at);
    if (firstClose == std::string_view::npos) {
        return std::string_view::npos;
    }
    const std::string_view first = s.substr(at + 1, firstClose - at - 1);
    const std::string_view name = tagName(first);
    if (name.empty() || first.front() == '/' || name == "key") {
        return std::string_view::npos;
    }
    if (first.back() == '/') {
        return firstClose + 1;
    }
    if (!isContainer(name)) {
        const std::string close = "</" + std::string(name) + ">";
        const std::size_t end = s.find(close, firstClose);
        if (end == std::string_view::npos || s.substr(firstClose, end - firstClose).find('<') != std::string_view::npos) {
            return std::string_view::npos;
        }
        return end + close.size();
    }
    std::size_t depth = 1;
    std::size_t i = firstClose + 1;
    while (depth > 0) {
        const std::size_t open = s.find('<', i);
        if (open == std::string_view::npos) {
            return std::string_view::npos;
        }
        const std::size_t close = s.find('>', open);
        if (close == std::string_view::npos) {
            return std::string_view::npos;
        }
        const std::string_view tag = s.substr(open + 1, close - open - 1);
        if (!tag.empty() && tag.back() != '/' && isContainer(tagName(tag))) {
            if (tag.front() == '/') {
                --depth;
            } else {
                ++depth;
            }
        }
        i = close + 1;
    }
    return i;
}

// The end (one past) of a dictionary starting at `at` that holds no
// dictionary; npos when it is not one or does not close.
std::size_t flatDictionaryEnd(std::string_view s, std::size_t at) {
    if (s.substr(at, kDictEmpty.size()) == kDictEmpty) {
        return at + kDictEmpty.size();
    }
    if (s.substr(at, kDictOpen.size()) != kDictOpen) {
        return std::string_view::npos;
    }
    const std::size_t close = s.find(kDictClose, at + kDictOpen.size());
    const std::size_t nested = s.find("<dict", at + kDictOpen.size());
    return close == std::string_view::npos || nested < close ? std::string_view::npos : close + kDictClose.size();
}

// What the entries of a salvaged dictionary hold.
enum class EntryValues {
    // Any value, in the root dictionary: after damage the walk goes on at the
    // next root entry's key.
    Any,
    // Records: dictionaries holding no dictionary. After damage the walk goes
    // on at the next key of any indent; the keys inside a record, whose
    // values are not records, are passed over with the damage.
    Records,
};

// Walks the entries of a dictionary from `at` (its first entry, or the space
// before it) to its closing tag or the end of the text.
void salvageEntries(std::string_view bytes, std::size_t at, EntryValues values, SalvagedDictionary& salvaged) {
    std::string wrapped;
    bool inDamage = false; // passing over one damaged stretch
    auto passOver = [&] {
        salvaged.damagedPlaces += inDamage ? 0 : 1;
        inDamage = true;
    };
    for (;;) {
        while (at < bytes.size() && isSpace(bytes[at])) {
            ++at;
        }
        if (at >= bytes.size() || bytes.substr(at, kDictClose.size()) == kDictClose) {
            break; // the end of the dictionary, or the cut
        }
        const std::size_t entryStart = at;
        std::size_t keyEnd = std::string_view::npos;
        std::size_t end = std::string_view::npos;
        if (bytes.substr(at, kKeyOpen.size()) == kKeyOpen) {
            keyEnd = bytes.find(kKeyClose, at);
        }
        std::string_view key;
        if (keyEnd != std::string_view::npos) {
            key = bytes.substr(at + kKeyOpen.size(), keyEnd - at - kKeyOpen.size());
            std::size_t valueAt = keyEnd + kKeyClose.size();
            while (valueAt < bytes.size() && isSpace(bytes[valueAt])) {
                ++valueAt;
            }
            if (key.find('<') == std::string_view::npos) {
                end = values == EntryValues::Any ? valueEnd(bytes, valueAt) : flatDictionaryEnd(bytes, valueAt);
            }
        }
        if (end == std::string_view::npos) {
            // Broken markup: go on at the next key that can start an entry.
            passOver();
            at = values == EntryValues::Any ? nextRootKey(bytes, entryStart + 1) : bytes.find(kKeyOpen, entryStart + 1);
            if (at == std::string_view::npos) {
                break;
            }
            continue;
        }
        at = end;
        wrapped.assign(kEntryPrefix);
        wrapped.append(key);
        wrapped.append(bytes.substr(keyEnd, end - keyEnd));
        wrapped.append(kEntrySuffix);
        const ParseResult parsed = parse(wrapped);
        if (!parsed || !parsed.value->isDictionary() || parsed.value->size() != 1) {
            passOver();
            continue;
        }
        inDamage = false;
        for (const auto& [name, value] : parsed.value->asDictionary()) {
            salvaged.entries.insert_or_assign(name, value);
        }
    }
}

// The position right after the plist's opening tag and the space behind it;
// the text's end when there is no such tag.
std::size_t rootStart(std::string_view bytes) {
    std::size_t at = bytes.size();
    if (const std::size_t plistTag = bytes.find("<plist"); plistTag != std::string_view::npos) {
        if (const std::size_t tagEnd = bytes.find('>', plistTag); tagEnd != std::string_view::npos) {
            at = tagEnd + 1;
            while (at < bytes.size() && isSpace(bytes[at])) {
                ++at;
            }
        }
    }
    return at;
}

bool isBinary(std::string_view bytes) {
    return bytes.substr(0, 6) == "bplist";
}

} // namespace

std::optional<SalvagedDictionary> salvageXmlDictionary(std::string_view bytes) {
    if (isBinary(bytes)) {
        return std::nullopt;
    }
    std::size_t at = rootStart(bytes);
    SalvagedDictionary salvaged;
    if (bytes.substr(at, kDictEmpty.size()) == kDictEmpty) {
        return salvaged;
    }
    if (bytes.substr(at, kDictOpen.size()) != kDictOpen) {
        // The root's opening tag itself is damaged: start at its first entry.
        const std::size_t firstKey = nextRootKey(bytes, 0);
        if (firstKey == std::string_view::npos) {
            return std::nullopt;
        }
        ++salvaged.damagedPlaces;
        at = firstKey;
    } else {
        at += kDictOpen.size();
    }
    salvageEntries(bytes, at, EntryValues::Any, salvaged);
    return salvaged;
}

std::optional<SalvagedDictionary> salvageXmlRecords(std::string_view bytes, std::string_view rootKey) {
    if (isBinary(bytes)) {
        return std::nullopt;
    }
    const std::string keyElement = std::string(kKeyOpen) + std::string(rootKey) + std::string(kKeyClose);
    std::size_t at = bytes.find(keyElement);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    at += keyElement.size();
    while (at < bytes.size() && isSpace(bytes[at])) {
        ++at;
    }
    SalvagedDictionary salvaged;
    if (bytes.substr(at, kDictEmpty.size()) == kDictEmpty) {
        return salvaged;
    }
    if (bytes.substr(at, kDictOpen.size()) != kDictOpen) {
        return std::nullopt;
    }
    salvageEntries(bytes, at + kDictOpen.size(), EntryValues::Records, salvaged);
    return salvaged;
}

} // namespace tw::plist
