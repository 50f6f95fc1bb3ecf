/*
 * Reads a library property list in one forward pass, without building the whole tree, and hands
 * tracks and playlists to the visitor one at a time. It accepts a narrow subset of XML; whatever
 * falls outside makes the read answer false, so that the general parser can take over. Lexing
 * steps move a shared position, the value steps on top of them either keep a scalar or only check
 * its form, and the container loops call the visitor. Entries are delivered while the rest is
 * still unread, so a false answer may come after the visitor has already received some of them.
 */
#include "model/LibraryFileReader.h"

#include "platform/PropertyList.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace tw {
namespace {

// Deeper than any library file nests; deeper input goes to the general parser.
constexpr int kMaxDepth = 64;

// A track key listed here must hold a string, number or bool, or the whole read answers false.
// Track keys not listed are checked for form and dropped.
constexpr std::string_view kTrackFields[] = {
    "Name",         "Artist",      "Album",         "Genre",       "Play Count",
    "Kind",         "Size",        "Location",      "Track ID",    "Persistent ID",
    "Rating",       "Total Time",  "Album Artist",  "Disc Number", "Track Number",
    "Composer",     "Year",        "Comment",       "Comments",
};
// Playlist fields read for their value; every other key is kept as present (null).
constexpr std::string_view kPlaylistFields[] = {"Name", "Playlist Persistent ID", "Visible", "Distinguished Kind"};
constexpr std::string_view kPlaylistItemsKey = "Playlist Items";
constexpr std::string_view kTrackIDKey = "Track ID";

// No start tag yields Plist, because elemNamed does not know that name; a nested plist element is
// therefore refused.
enum class Elem { Plist, Dict, Array, Key, String, Integer, Real, Date, Data, True, False };

// An empty element has no end tag, so callers must test `empty` before looking for contents or an
// end.
struct Tag {
    Elem elem = Elem::Dict;
    bool empty = false; // <name/>
};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}


// Encodes one code point in one to four bytes: U+00E9 becomes C3 A9. Surrogates and values above
// 0x10FFFF have no valid encoding and must be refused beforehand, which entityValue does.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// One Reader serves one read: at_ only moves forward, and after a failure it may stand in the
// middle of an element, so nothing can be retried. The text and the visitor are borrowed and must
// outlive it.
class Reader {
public:
    Reader(std::string_view xml, LibraryFileVisitor& visitor) : s_(xml), visitor_(visitor) {}

    bool read() {
        // NUL bytes are ruled out for the whole text at once, since the steps that skip a string
        // look at its entities but not at its other characters.
        if (s_.empty() || s_.find('\0') != std::string_view::npos || plist::hasNulReference(s_)) {
            return false;
        }
        if (!prolog()) {
            return false;
        }
        Tag root;
        if (!startTag(root) || root.elem != Elem::Dict) {
            return false;
        }
        // An empty root dictionary is accepted and delivers nothing.
        if (!root.empty && !rootDictionary()) {
            return false;
        }
        // The answer can be ignored: an unclosed comment leaves at_ on its "<!--", where the
        // literal test below fails. The same holds for the size test after the second call.
        skipMisc();
        if (!literal("</plist>")) {
            return false;
        }
        skipMisc();
        return at_ == s_.size();
    }

private:
    // --- lexing -------------------------------------------------------------------------

    bool literal(std::string_view text) {
        // substr clips at the end of the text, so a remainder that is too short simply compares
        // unequal. It needs at_ to be no larger than the size, which every step keeps true. On a
        // mismatch at_ stays put.
        if (s_.substr(at_, text.size()) != text) {
            return false;
        }
        at_ += text.size();
        return true;
    }

    // Whitespace and comments between elements.
    bool skipMisc() {
        for (;;) {
            while (at_ < s_.size() && isSpace(s_[at_])) {
                ++at_;
            }
            if (s_.substr(at_, 4) != "<!--") {
                return true;
            }
            // The search starts after the four opening characters, so that "<!-->" is not taken
            // for a complete comment.
            const std::size_t end = s_.find("-->", at_ + 4);
            if (end == std::string_view::npos) {
                return false;
            }
            at_ = end + 3;
        }
    }

    // XML declaration, DOCTYPE without internal subset, then <plist ...>.
    bool prolog() {
        skipMisc();
        if (s_.substr(at_, 5) == "<?xml") {
            const std::size_t end = s_.find("?>", at_);
            if (end == std::string_view::npos) {
                return false;
            }
            at_ = end + 2;
            skipMisc();
        }
        if (s_.substr(at_, 9) == "<!DOCTYPE") {
            const std::size_t end = s_.find('>', at_);
            // A '[' opens an internal subset, which could define entities that entityValue does
            // not know.
            if (end == std::string_view::npos || s_.substr(at_, end - at_).find('[') != std::string_view::npos) {
                return false;
            }
            at_ = end + 1;
            skipMisc();
        }
        // The character after the name is checked too, so that a longer name such as "<plists"
        // does not pass.
        if (s_.substr(at_, 6) != "<plist" || at_ + 6 >= s_.size() || !(isSpace(s_[at_ + 6]) || s_[at_ + 6] == '>')) {
            return false;
        }
        const std::size_t end = s_.find('>', at_);
        // A self-closed plist has no root dictionary to read.
        if (end == std::string_view::npos || s_[end - 1] == '/') {
            return false;
        }
        at_ = end + 1;
        return true;
    }

    static bool elemNamed(std::string_view name, Elem& elem) {
        static constexpr std::pair<std::string_view, Elem> kNames[] = {
            {"dict", Elem::Dict},       {"array", Elem::Array}, {"key", Elem::Key},   {"string", Elem::String},
            {"integer", Elem::Integer}, {"real", Elem::Real},   {"date", Elem::Date}, {"data", Elem::Data},
            {"true", Elem::True},       {"false", Elem::False},
        };
        for (const auto& [n, e] : kNames) {
            if (n == name) {
                elem = e;
                return true;
            }
        }
        return false;
    }

    // A start tag without attributes, after any whitespace and comments.
    bool startTag(Tag& tag) {
        // Apart from skipped whitespace and comments, at_ moves only when the whole tag is
        // accepted.
        if (!skipMisc() || at_ >= s_.size() || s_[at_] != '<') {
            return false;
        }
        std::size_t i = at_ + 1;
        const std::size_t nameStart = i;
        while (i < s_.size() && s_[i] >= 'a' && s_[i] <= 'z') {
            ++i;
        }
        // For an end tag the scan stops at '/' with an empty name, which no entry matches, so it
        // is refused here.
        if (!elemNamed(s_.substr(nameStart, i - nameStart), tag.elem)) {
            return false;
        }
        if (s_.substr(i, 2) == "/>") {
            tag.empty = true;
            at_ = i + 2;
            return true;
        }
        // The '>' must follow the name directly; a space or an attribute is outside the subset.
        if (i >= s_.size() || s_[i] != '>') {
            return false;
        }
        tag.empty = false;
        at_ = i + 1;
        return true;
    }

    // The views point at string literals, so they stay valid. The match is exact: "</dict >" is
    // refused.
    static std::string_view endTagOf(Elem elem) {
        switch (elem) {
        case Elem::Dict:
            return "</dict>";
        case Elem::Array:
            return "</array>";
        case Elem::Key:
            return "</key>";
        case Elem::String:
            return "</string>";
        case Elem::Integer:
            return "</integer>";
        case Elem::Real:
            return "</real>";
        case Elem::Date:
            return "</date>";
        case Elem::Data:
            return "</data>";
        case Elem::True:
            return "</true>";
        case Elem::False:
            return "</false>";
        case Elem::Plist:
            break;
        }
        return "</plist>";
    }

    // At the end of a container: "</name>" after whitespace and comments.
    bool atContainerEnd(Elem elem) {
        if (!skipMisc()) {
            return false;
        }
        return literal(endTagOf(elem));
    }
    bool peekEndTag() const { return s_.substr(at_, 2) == "</"; }

    // What the next step through a container found.
    enum class Step { Entry, End, Fault };

    // Past whitespace and comments: the container's end tag `endTag`
    // (consumed), or the start of its next entry (left to read).
    Step nextStep(std::string_view endTag) {
        if (!skipMisc()) {
            return Step::Fault;
        }
        if (peekEndTag()) {
            // Some other element's end tag is a fault, not an entry, so wrongly nested containers
            // are caught here.
            return literal(endTag) ? Step::End : Step::Fault;
        }
        return Step::Entry;
    }

    // The raw text of a text element up to its end tag, which is consumed.
    bool rawText(Elem elem, std::string_view& raw) {
        // The first '<' has to begin this element's own end tag. A comment, a CDATA section or a
        // child element inside text is thus refused. The raw view points into s_ and still holds
        // its entities.
        const std::size_t lt = s_.find('<', at_);
        if (lt == std::string_view::npos) {
            return false;
        }
        raw = s_.substr(at_, lt - at_);
        at_ = lt;
        return literal(endTagOf(elem));
    }

    // Decodes entities and checks the text; false for anything the subset leaves out.
    static bool decodeText(std::string_view raw, std::string& out) {
        out.clear();
        out.reserve(raw.size());
        for (std::size_t i = 0; i < raw.size();) {
            const char c = raw[i];
            const auto u = static_cast<unsigned char>(c);
            if (c == '&') {
                // Text between '&' and the next ';' is the name: "a&amp;b" gives "amp", adds '&'
                // and goes on at "b". The decoded character is not scanned again, so "&amp;lt;"
                // becomes "&lt;" and not "<".
                const std::size_t semi = raw.find(';', i);
                if (semi == std::string_view::npos) {
                    return false;
                }
                const std::string_view name = raw.substr(i + 1, semi - i - 1);
                std::uint32_t cp = 0;
                if (!entityValue(name, cp)) {
                    return false;
                }
                appendUtf8(out, cp);
                i = semi + 1;
            } else if (u < 0x20) {
                if (c != '\t' && c != '\n') {
                    return false; // a carriage return, which XML would normalise, or a control character
                }
                out += c;
                ++i;
            } else if (u < 0x80) {
                out += c;
                ++i;
            } else {
                // Multi-byte sequences are copied unchanged; a length of 0 refuses the text.
                const std::size_t len = utf8SequenceLength(raw, i);
                if (len == 0) {
                    return false;
                }
                out.append(raw.substr(i, len));
                i += len;
            }
        }
        return true;
    }

    // Knows XML's five named entities and numeric references, all case-sensitive: "#x41" and "#65"
    // both give 'A', while "#X41" is refused because 'X' is no decimal digit.
    static bool entityValue(std::string_view name, std::uint32_t& cp) {
        if (name == "amp") {
            cp = '&';
        } else if (name == "lt") {
            cp = '<';
        } else if (name == "gt") {
            cp = '>';
        } else if (name == "quot") {
            cp = '"';
        } else if (name == "apos") {
            cp = '\'';
        } else if (name.size() >= 2 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            // Eight digits fit 32 bits in either base, at most FFFFFFFF, so the parse cannot
            // overflow. Longer references are refused even if they only have leading zeros.
            if (digits.empty() || digits.size() > 8) {
                return false;
            }
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
            // from_chars stops at the first character that is no digit, so the end must be
            // compared as well: "12z" would otherwise pass as 12.
            if (ec != std::errc() || end != digits.data() + digits.size()) {
                return false;
            }
            // Only characters XML allows in text, and no carriage return.
            if (cp < 0x20 ? (cp != '\t' && cp != '\n')
                          : (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF || cp > 0x10FFFF) {
                return false;
            }
        } else {
            return false;
        }
        return true;
    }

    // Every '&' of skipped text starts an entity the subset knows.
    static bool entitiesKnown(std::string_view raw) {
        // Only checks, without building text; used for strings and keys that are not kept.
        for (std::size_t i = raw.find('&'); i != std::string_view::npos; i = raw.find('&', i + 1)) {
            const std::size_t semi = raw.find(';', i);
            std::uint32_t cp = 0;
            if (semi == std::string_view::npos || !entityValue(raw.substr(i + 1, semi - i - 1), cp)) {
                return false;
            }
        }
        return true;
    }

    // --- numbers, dates, data --------------------------------------------------------------

    static bool integerText(std::string_view t, std::int64_t& value) {
        const bool negative = !t.empty() && t[0] == '-';
        const std::string_view digits = t.substr(negative ? 1 : 0);
        // Nineteen digits stay below the unsigned 64-bit maximum, so from_chars cannot overflow
        // and its result needs no check. "0" and "-0" pass; "007" and "+5" do not.
        if (digits.empty() || digits.size() > 19 || (digits.size() > 1 && digits[0] == '0') ||
            !std::all_of(digits.begin(), digits.end(), isDigit)) {
            return false;
        }
        std::uint64_t magnitude = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        // The negative side reaches one further: 9223372036854775808 is allowed only with a minus
        // sign.
        const std::uint64_t limit = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
        if (magnitude > limit) {
            return false;
        }
        // Negating in unsigned arithmetic is well defined even for 9223372036854775808, whose
        // signed form cannot be negated from a positive value.
        value = negative ? std::int64_t(0 - magnitude) : std::int64_t(magnitude);
        return true;
    }

    // Walks the shape by hand first, because from_chars alone would also take "inf", "nan", ".5"
    // and "5.". Accepted is an optional minus, digits, an optional fraction and an optional
    // exponent: "12.5e3" gives 12500.
    static bool realText(std::string_view t, double& value) {
        std::size_t i = 0;
        // Moves i past a run of digits and answers whether there was at least one.
        auto digits = [&] {
            const std::size_t from = i;
            while (i < t.size() && isDigit(t[i])) {
                ++i;
            }
            return i > from;
        };
        if (i < t.size() && t[i] == '-') {
            ++i;
        }
        if (!digits()) {
            return false;
        }
        if (i < t.size() && t[i] == '.') {
            ++i;
            if (!digits()) {
                return false;
            }
        }
        if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
            ++i;
            if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
                ++i;
            }
            if (!digits()) {
                return false;
            }
        }
        if (i != t.size()) {
            return false;
        }
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
        // A number too large or too small for a double reports an error here and is refused, not
        // rounded to infinity or zero.
        return ec == std::errc() && end == t.data() + t.size();
    }

    // YYYY-MM-DDTHH:MM:SSZ, the only form library files hold.
    static bool dateText(std::string_view t) {
        static constexpr std::string_view kShape = "0000-00-00T00:00:00Z";
        if (t.size() != kShape.size()) {
            return false;
        }
        for (std::size_t i = 0; i < t.size(); ++i) {
            // A '0' in the shape stands for any digit; other characters must match exactly. Only
            // the form is checked, so a month of 99 passes.
            if (kShape[i] == '0' ? !isDigit(t[i]) : t[i] != kShape[i]) {
                return false;
            }
        }
        return true;
    }

    // Looks at the characters alone, not at length or where '=' stands; empty text passes.
    static bool dataText(std::string_view t) {
        return std::all_of(t.begin(), t.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '+' || c == '/' ||
                   c == '=' || isSpace(c);
        });
    }

    // --- values ---------------------------------------------------------------------------

    // Checks the form of a value whose start tag has been read, without keeping it.
    bool skipValue(const Tag& tag, int depth) {
        // Bounds the recursion on deeply nested input. Values directly under the root start at 2
        // and each container adds 1, so an array at depth 64 is read, but an item in it is at 65
        // and refused.
        if (depth > kMaxDepth) {
            return false;
        }
        std::string_view raw;
        switch (tag.elem) {
        case Elem::Dict:
            if (tag.empty) {
                return true;
            }
            for (;;) {
                if (const Step step = nextStep("</dict>"); step != Step::Entry) {
                    return step == Step::End;
                }
                Tag key;
                Tag value;
                // The order of these tests is the order of the text: each call moves at_ past its
                // part, so they cannot be swapped. Keys are checked for form only and not compared
                // with one another.
                if (!startTag(key) || key.elem != Elem::Key || key.empty || !rawText(Elem::Key, raw) ||
                    !entitiesKnown(raw) || !startTag(value) || !skipValue(value, depth + 1)) {
                    return false;
                }
            }
        case Elem::Array:
            if (tag.empty) {
                return true;
            }
            for (;;) {
                if (const Step step = nextStep("</array>"); step != Step::Entry) {
                    return step == Step::End;
                }
                Tag item;
                if (!startTag(item) || !skipValue(item, depth + 1)) {
                    return false;
                }
            }
        case Elem::String:
            return tag.empty || (rawText(Elem::String, raw) && entitiesKnown(raw));
        case Elem::Integer: {
            std::int64_t i = 0;
            return !tag.empty && rawText(Elem::Integer, raw) && integerText(raw, i);
        }
        case Elem::Real: {
            double d = 0.0;
            return !tag.empty && rawText(Elem::Real, raw) && realText(raw, d);
        }
        case Elem::Date:
            return !tag.empty && rawText(Elem::Date, raw) && dateText(raw);
        case Elem::Data:
            return !tag.empty && rawText(Elem::Data, raw) && dataText(raw);
        case Elem::True:
        case Elem::False:
            // Booleans are accepted only in the form "<true/>"; a separate end tag is refused.
            return tag.empty;
        case Elem::Key:
        case Elem::Plist:
            break;
        }
        return false;
    }

    // Reads a field the loader uses: a string, a number or a bool. Other
    // kinds are left to the general parser.
    bool scalarValue(const Tag& tag, Value& out) {
        // `out` is written only on success. An empty string element is an empty string, but an
        // empty integer or real element has no value and is refused.
        std::string_view raw;
        switch (tag.elem) {
        case Elem::String: {
            if (tag.empty) {
                out = Value(std::string());
                return true;
            }
            std::string text;
            if (!rawText(Elem::String, raw) || !decodeText(raw, text)) {
                return false;
            }
            out = Value(std::move(text));
            return true;
        }
        case Elem::Integer: {
            std::int64_t i = 0;
            if (tag.empty || !rawText(Elem::Integer, raw) || !integerText(raw, i)) {
                return false;
            }
            out = Value(i);
            return true;
        }
        case Elem::Real: {
            double d = 0.0;
            if (tag.empty || !rawText(Elem::Real, raw) || !realText(raw, d)) {
                return false;
            }
            out = Value(d);
            return true;
        }
        case Elem::True:
        case Elem::False:
            if (!tag.empty) {
                return false;
            }
            out = Value(tag.elem == Elem::True);
            return true;
        default:
            return false;
        }
    }

    // The decoded text of a <key> element whose start is next.
    bool keyText(std::string& key) {
        Tag tag;
        std::string_view raw;
        // Stops at the first failure, so an empty key element is refused before rawText would look
        // for its end tag.
        return startTag(tag) && tag.elem == Elem::Key && !tag.empty && rawText(Elem::Key, raw) &&
               decodeText(raw, key);
    }

    // The next entry of a dictionary: its decoded key and its value's start
    // tag. With `seen`, a key already in it is refused, and the key joins it.
    Step nextDictEntry(std::string& key, Tag& tag, std::vector<std::string>* seen) {
        // The end of the dictionary and a fault are both passed up as they are; callers turn them
        // into true and false with `step == Step::End`.
        if (const Step step = nextStep("</dict>"); step != Step::Entry) {
            return step;
        }
        if (!keyText(key) || !startTag(tag)) {
            return Step::Fault;
        }
        if (seen) {
            // Compares decoded keys, so "&#78;ame" repeats "Name". The search is linear; tracks(),
            // whose dictionary has one key per track, passes null, and a repeated track key
            // reaches the visitor twice.
            if (std::find(seen->begin(), seen->end(), key) != seen->end()) {
                return Step::Fault;
            }
            seen->push_back(key);
        }
        return Step::Entry;
    }

    // A dictionary whose start tag has been read: fields named by `wanted`
    // become values of `out`; the others are checked and, with
    // `keepOthers`, kept as present (null). A repeated key is refused.
    template <class Wanted> bool dictionary(Value& out, Wanted wanted, bool keepOthers, int depth) {
        out = Value::dictionary();
        Value::Dictionary& dict = out.mutableDictionary();
        // seenKeys_ is shared by all calls, so dictionary() must not run inside itself. It does
        // not: nested containers go through skipValue, which leaves seenKeys_ alone.
        seenKeys_.clear();
        for (;;) {
            std::string key;
            Tag tag;
            if (const Step step = nextDictEntry(key, tag, &seenKeys_); step != Step::Entry) {
                return step == Step::End;
            }
            if (wanted(key)) {
                Value v;
                // A wanted field of another kind, such as a date or an array, fails the whole read
                // instead of being left out.
                if (!scalarValue(tag, v)) {
                    return false;
                }
                dict.emplace(std::move(key), std::move(v));
            } else {
                // Still checked although the value is dropped, because its end has to be found and
                // its form must be within the subset.
                if (!skipValue(tag, depth + 1)) {
                    return false;
                }
                if (keepOthers) {
                    dict.emplace(std::move(key), Value());
                }
            }
        }
    }

    // Entries reach the visitor in file order, so playlists come before tracks if the file has
    // them that way. A root without one or both of the two keys is still accepted.
    bool rootDictionary() {
        bool sawTracks = false;
        bool sawPlaylists = false;
        // Local and not seenKeys_, which tracks() and playlists() clear while this loop is still
        // running.
        std::vector<std::string> rootKeys;
        for (;;) {
            std::string key;
            Tag tag;
            if (const Step step = nextDictEntry(key, tag, &rootKeys); step != Step::Entry) {
                return step == Step::End;
            }
            if (key == "Tracks") {
                // The empty test comes before the call, as tracks() would look for an end tag that
                // "<dict/>" does not have. `Playlists` below follows the same rule.
                if (tag.elem != Elem::Dict || sawTracks || (!tag.empty && !tracks())) {
                    return false;
                }
                sawTracks = true;
            } else if (key == "Playlists") {
                if (tag.elem != Elem::Array || sawPlaylists || (!tag.empty && !playlists())) {
                    return false;
                }
                sawPlaylists = true;
            } else if (!skipValue(tag, 2)) {
                return false;
            }
        }
    }

    bool tracks() {
        // Stands for an entry that is no dictionary: its key is still reported, with a null value,
        // so the visitor can tell it from a track with no fields.
        const Value notADictionary;
        for (;;) {
            std::string key;
            Tag tag;
            if (const Step step = nextDictEntry(key, tag, nullptr); step != Step::Entry) {
                return step == Step::End;
            }
            if (tag.elem != Elem::Dict) {
                if (!skipValue(tag, 3)) {
                    return false;
                }
                visitor_.track(std::move(key), notADictionary);
                continue;
            }
            // Reset here because dictionary(), which also resets it, is skipped for an empty
            // element; without this the previous track's fields would be delivered again. A
            // visitor must not keep a reference into entry_ after the call.
            entry_ = Value::dictionary();
            if (!tag.empty && !dictionary(entry_, isLibraryTrackField, false, 3)) {
                return false;
            }
            visitor_.track(std::move(key), entry_);
        }
    }

    bool playlists() {
        for (;;) {
            if (const Step step = nextStep("</array>"); step != Step::Entry) {
                return step == Step::End;
            }
            Tag tag;
            if (!startTag(tag)) {
                return false;
            }
            // An entry that is no dictionary is delivered just as constructed here, while an empty
            // dictionary gets an empty `fields` below. Both are reported, so the visitor sees one
            // call for each array element.
            LibraryPlaylistEntry entry;
            if (tag.elem != Elem::Dict) {
                if (!skipValue(tag, 3)) {
                    return false;
                }
            } else if (!tag.empty && !playlist(entry)) {
                return false;
            } else if (tag.empty) {
                entry.fields = Value::dictionary();
            }
            visitor_.playlist(std::move(entry));
        }
    }

    bool playlist(LibraryPlaylistEntry& entry) {
        entry.fields = Value::dictionary();
        // Points into entry.fields, so `fields` must not be assigned again while the loop runs.
        Value::Dictionary& dict = entry.fields.mutableDictionary();
        // A list of its own, because playlistItems() goes through dictionary(), which clears
        // seenKeys_ in the middle of this loop.
        std::vector<std::string> keys;
        for (;;) {
            std::string key;
            Tag tag;
            if (const Step step = nextDictEntry(key, tag, &keys); step != Step::Entry) {
                return step == Step::End;
            }
            if (key == kPlaylistItemsKey) {
                if (tag.elem == Elem::Array) {
                    // Set only for an array: "<array/>" gives an empty list, while a missing key
                    // or another kind of value leaves itemTrackIDs unset. The items do not appear
                    // in `fields`.
                    entry.itemTrackIDs.emplace();
                    if (!tag.empty && !playlistItems(*entry.itemTrackIDs)) {
                        return false;
                    }
                } else if (!skipValue(tag, 4)) {
                    return false;
                }
                continue;
            }
            const bool wanted =
                std::find(std::begin(kPlaylistFields), std::end(kPlaylistFields), key) != std::end(kPlaylistFields);
            Value v;
            // For an unwanted key skipValue leaves v null, so the key is stored as present without
            // its contents.
            if (wanted ? !scalarValue(tag, v) : !skipValue(tag, 4)) {
                return false;
            }
            dict.emplace(std::move(key), std::move(v));
        }
    }

    // Adds exactly one element per array item, nullopt where no ID can be read, so positions in
    // the list match positions in the file.
    bool playlistItems(std::vector<std::optional<std::int64_t>>& ids) {
        Value item;
        for (;;) {
            if (const Step step = nextStep("</array>"); step != Step::Entry) {
                return step == Step::End;
            }
            Tag tag;
            if (!startTag(tag)) {
                return false;
            }
            if (tag.elem != Elem::Dict) {
                if (!skipValue(tag, 5)) {
                    return false;
                }
                ids.push_back(std::nullopt);
                continue;
            }
            // Needed for an empty item, which skips dictionary(): otherwise it would repeat the ID
            // of the item before it.
            item = Value::dictionary();
            if (!tag.empty &&
                !dictionary(item, [](std::string_view k) { return k == kTrackIDKey; }, false, 5)) {
                return false;
            }
            ids.push_back(trackID(item));
        }
    }

    // "Track ID" as the loader reads an integer field: an integer, or a
    // finite real taken as one.
    static std::optional<std::int64_t> trackID(const Value& item) {
        const Value* v = item.find(kTrackIDKey);
        if (!v) {
            return std::nullopt;
        }
        // The finite test comes before toInt(), since NaN or infinity has no integer value. An ID
        // stored as a string gives nullopt.
        if (v->isInteger() || (v->isReal() && std::isfinite(v->toDouble()))) {
            return v->toInt();
        }
        return std::nullopt;
    }

    std::string_view s_;
    // Index of the next unread character; at most s_.size(), which marks the end.
    std::size_t at_ = 0;
    LibraryFileVisitor& visitor_;
    Value entry_;                       // the track entry being read, reused
    std::vector<std::string> seenKeys_; // keys of the dictionary being read
};

} // namespace

// Exact and case-sensitive. The reader uses this same test to choose which track fields to keep,
// so changing the table changes both.
bool isLibraryTrackField(std::string_view key) {
    return std::find(std::begin(kTrackFields), std::end(kTrackFields), key) != std::end(kTrackFields);
}

// The text only has to last for this call, as keys and strings are handed over decoded in their
// own storage. On false, the visitor may already hold part of the library.
bool readLibraryXml(std::string_view xml, LibraryFileVisitor& visitor) {
    return Reader(xml, visitor).read();
}

} // namespace tw
