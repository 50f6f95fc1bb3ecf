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

} // namespace

std::optional<SalvagedDictionary> salvageXmlDictionary(std::string_view bytes) {
    if (bytes.substr(0, 6) == "bplist") {
        return std::nullopt;
    }
    // The root dictionary opens right after the plist tag.
    std::size_t at = bytes.size();
    if (const std::size_t plistTag = bytes.find("<plist"); plistTag != std::string_view::npos) {
        if (const std::size_t tagEnd = bytes.find('>', plistTag); tagEnd != std::string_view::npos) {
            at = tagEnd + 1;
            while (at < bytes.size() && isSpace(bytes[at])) {
                ++at;
            }
        }
    }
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
                end = valueEnd(bytes, valueAt);
            }
            if (end != std::string_view::npos) {
                wrapped.assign(kEntryPrefix);
                wrapped.append(key);
                wrapped.append(bytes.substr(keyEnd, end - keyEnd));
                wrapped.append(kEntrySuffix);
            }
        }
        if (end == std::string_view::npos) {
            // Broken markup: go on at the next root entry.
            passOver();
            const std::size_t next = nextRootKey(bytes, entryStart + 1);
            if (next == std::string_view::npos) {
                break;
            }
            at = next;
            continue;
        }
        at = end;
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
    return salvaged;
}

} // namespace tw::plist
