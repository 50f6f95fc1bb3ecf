#include "platform/PropertyList.h"

#include "platform/Utf8.h"

#include <plist/plist.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <locale.h>
#include <memory>
#include <random>
#include <csignal>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tw::plist {
namespace {

namespace fs = std::filesystem;

// libplist recurses once per nesting level and overflows the stack on input
// nested tens of thousands deep; no real property list comes near this.
constexpr std::size_t kMaxNestingDepth = 512;

// libplist takes lengths as 32-bit numbers.
constexpr std::uint64_t kMaxInputBytes = std::numeric_limits<std::uint32_t>::max();

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr std::size_t kBinaryTrailerBytes = 32;

// XML dates are whole seconds between the years 1 and 9999.
constexpr double kXmlDateMinSeconds = -63113904000.0; // 0001-01-01T00:00:00Z
constexpr double kXmlDateMaxSeconds = 252423993599.0; // 9999-12-31T23:59:59Z

struct PlistFree {
    void operator()(void* node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// libplist reads numbers with the C library's locale-dependent functions, so
// under a locale with a decimal comma "2.75" would read as 2. Switches the
// calling thread (only) to the "C" locale for the scope.
class CLocaleScope {
public:
    CLocaleScope() {
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
        if (cLocale) {
            previous_ = uselocale(cLocale);
        }
    }
    ~CLocaleScope() {
        if (previous_) {
            uselocale(previous_);
        }
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_ = locale_t(0);
};

std::uint64_t readBigEndian(const unsigned char* p, std::size_t bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// ---------------------------------------------------------------------------
// Binary structure check. libplist trusts too much of a binary property list
// (it recurses without bound and re-expands shared objects), so the object
// graph is walked here first: every offset and length within bounds, string
// keys, no cycles, bounded depth, and no more expanded objects than the input
// has bytes (a file whose containers share children could otherwise expand
// exponentially).

class BinaryChecker {
public:
    explicit BinaryChecker(std::string_view bytes)
        : p_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}

    // Returns an empty string when the structure is sound, else the reason.
    std::string check() {
        if (size_ < kBinaryMagic.size() + kBinaryTrailerBytes) {
            return "too short";
        }
        if (std::memcmp(p_, kBinaryMagic.data(), kBinaryMagic.size()) != 0) {
            return "unsupported binary version";
        }
        const unsigned char* trailer = p_ + size_ - kBinaryTrailerBytes;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        numObjects_ = readBigEndian(trailer + 8, 8);
        const std::uint64_t topObject = readBigEndian(trailer + 16, 8);
        offsetTable_ = readBigEndian(trailer + 24, 8);
        const std::uint64_t tableEnd = size_ - kBinaryTrailerBytes;
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) {
            return "bad trailer sizes";
        }
        if (numObjects_ == 0 || topObject >= numObjects_) {
            return "bad object count";
        }
        if (offsetTable_ < kBinaryMagic.size() || offsetTable_ > tableEnd ||
            numObjects_ > (tableEnd - offsetTable_) / offsetSize_) {
            return "offset table out of bounds";
        }
        return walk(topObject);
    }

private:
    struct Frame {
        std::uint64_t object;
        std::uint64_t refsAt;   // byte position of the first reference
        std::uint64_t refCount; // dictionaries: keys then values
        std::uint64_t keyCount; // references below this index must be strings
        std::uint64_t next = 0;
    };

    struct Header {
        unsigned char marker = 0;
        std::uint64_t payloadAt = 0; // first byte after the marker and count
        std::uint64_t count = 0;
    };

    bool objectOffset(std::uint64_t object, std::uint64_t& offset) const {
        offset = readBigEndian(p_ + offsetTable_ + object * offsetSize_, offsetSize_);
        return offset >= kBinaryMagic.size() && offset < offsetTable_;
    }

    // Reads the marker and, for kinds that carry one, the element count.
    bool readHeader(std::uint64_t offset, Header& h) const {
        h.marker = p_[offset];
        h.payloadAt = offset + 1;
        h.count = h.marker & 0x0F;
        const unsigned kind = h.marker >> 4;
        const bool counted =
            kind == 0x4 || kind == 0x5 || kind == 0x6 || kind == 0xA || kind == 0xC || kind == 0xD;
        if (counted && h.count == 0x0F) {
            if (h.payloadAt >= offsetTable_) {
                return false;
            }
            const unsigned char intMarker = p_[h.payloadAt];
            if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) {
                return false;
            }
            const std::uint64_t intBytes = std::uint64_t(1) << (intMarker & 0x0F);
            if (offsetTable_ - h.payloadAt - 1 < intBytes) {
                return false;
            }
            h.count = readBigEndian(p_ + h.payloadAt + 1, intBytes);
            h.payloadAt += 1 + intBytes;
        }
        return true;
    }

    // The payload of [at, at + count * unit) lies before the offset table.
    bool fits(std::uint64_t at, std::uint64_t count, std::uint64_t unit) const {
        if (at > offsetTable_) {
            return false;
        }
        return count <= (offsetTable_ - at) / unit;
    }

    std::string scalarCheck(const Header& h) const {
        const unsigned kind = h.marker >> 4;
        const unsigned low = h.marker & 0x0F;
        switch (kind) {
        case 0x0:
            return (low == 0x0 || low == 0x8 || low == 0x9) ? "" : "unknown object";
        case 0x1:
            return low <= 4 && fits(h.payloadAt, std::uint64_t(1) << low, 1) ? "" : "bad integer";
        case 0x2:
            return (low == 2 || low == 3) && fits(h.payloadAt, std::uint64_t(1) << low, 1) ? "" : "bad real";
        case 0x3:
            return low == 3 && fits(h.payloadAt, 8, 1) ? "" : "bad date";
        case 0x4:
        case 0x5:
            return fits(h.payloadAt, h.count, 1) ? "" : "string or data out of bounds";
        case 0x6:
            return fits(h.payloadAt, h.count, 2) ? "" : "string out of bounds";
        case 0x8:
            return fits(h.payloadAt, low + 1, 1) ? "" : "bad uid";
        default:
            return "unknown object";
        }
    }

    // libplist aborts on a dictionary key holding a NUL character.
    std::string keyCheck(const Header& h) const {
        const std::uint64_t unit = (h.marker >> 4) == 0x6 ? 2 : 1;
        if (!fits(h.payloadAt, h.count, unit)) {
            return "string out of bounds";
        }
        for (std::uint64_t i = 0; i < h.count; ++i) {
            if (readBigEndian(p_ + h.payloadAt + i * unit, unit) == 0) {
                return "dictionary key holds a NUL character";
            }
        }
        return {};
    }

    std::string walk(std::uint64_t top) {
        std::vector<bool> onPath(numObjects_, false);
        std::vector<Frame> stack;
        std::uint64_t visited = 0;

        // Visits one object: scalars are checked at once, containers pushed.
        auto visit = [&](std::uint64_t object, bool mustBeString) -> std::string {
            if (object >= numObjects_) {
                return "reference out of range";
            }
            if (++visited > size_) {
                return "shared objects expand beyond the input size";
            }
            std::uint64_t offset = 0;
            Header h;
            if (!objectOffset(object, offset) || !readHeader(offset, h)) {
                return "object out of bounds";
            }
            const unsigned kind = h.marker >> 4;
            if (mustBeString) {
                if (kind != 0x5 && kind != 0x6) {
                    return "dictionary key is not a string";
                }
                if (std::string keyProblem = keyCheck(h); !keyProblem.empty()) {
                    return keyProblem;
                }
            }
            if (kind != 0xA && kind != 0xC && kind != 0xD) {
                return scalarCheck(h);
            }
            if (onPath[object]) {
                return "container contains itself";
            }
            if (stack.size() >= kMaxNestingDepth) {
                return "nested deeper than " + std::to_string(kMaxNestingDepth) + " levels";
            }
            const std::uint64_t refs = kind == 0xD ? h.count * 2 : h.count;
            if ((kind == 0xD && h.count > std::numeric_limits<std::uint64_t>::max() / 2) ||
                !fits(h.payloadAt, refs, refSize_)) {
                return "container out of bounds";
            }
            onPath[object] = true;
            stack.push_back(Frame{object, h.payloadAt, refs, kind == 0xD ? h.count : 0});
            return {};
        };

        std::string error = visit(top, false);
        while (error.empty() && !stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == frame.refCount) {
                onPath[frame.object] = false;
                stack.pop_back();
                continue;
            }
            const std::uint64_t ref = readBigEndian(p_ + frame.refsAt + frame.next * refSize_, refSize_);
            const bool isKey = frame.next < frame.keyCount;
            ++frame.next;
            error = visit(ref, isKey); // may reallocate the stack: frame is not used after this
        }
        return error;
    }

    const unsigned char* p_;
    std::uint64_t size_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    std::uint64_t numObjects_ = 0;
    std::uint64_t offsetTable_ = 0;
};

// ---------------------------------------------------------------------------
// XML check: no NUL characters, and nesting depth bounded (open <array> and
// <dict> elements are counted, skipping comments, processing instructions and
// CDATA sections).

bool startsWith(std::string_view s, std::size_t at, std::string_view prefix) {
    return s.size() - at >= prefix.size() && s.compare(at, prefix.size(), prefix) == 0;
}


std::string xmlCheck(std::string_view xml) {
    if (xml.find('\0') != std::string_view::npos) {
        return "NUL byte in the text";
    }
    if (hasNulReference(xml)) {
        return "character reference to NUL";
    }
    // libplist accepts a document cut off after its last value; a file cut
    // short is a failed write, so the closing tag is required.
    if (xml.find("<plist") != std::string_view::npos && xml.find("</plist>") == std::string_view::npos) {
        return "truncated (no closing </plist>)";
    }
    std::size_t depth = 0;
    std::size_t i = 0;
    while ((i = xml.find('<', i)) != std::string_view::npos) {
        std::string_view skipTo;
        if (startsWith(xml, i, "<!--")) {
            skipTo = "-->";
        } else if (startsWith(xml, i, "<![CDATA[")) {
            skipTo = "]]>";
        } else if (startsWith(xml, i, "<?")) {
            skipTo = "?>";
        }
        if (!skipTo.empty()) {
            std::size_t end = xml.find(skipTo, i);
            if (end == std::string_view::npos) {
                return {};
            }
            i = end + skipTo.size();
            continue;
        }
        std::size_t end = xml.find('>', i);
        if (end == std::string_view::npos) {
            return {};
        }
        std::string_view tag = xml.substr(i + 1, end - i - 1);
        const bool closing = !tag.empty() && tag.front() == '/';
        const bool selfClosing = !tag.empty() && tag.back() == '/';
        std::string_view name = tag.substr(closing ? 1 : 0);
        name = name.substr(0, name.find_first_of(" \t\r\n/"));
        if (name == "array" || name == "dict") {
            if (closing) {
                depth = depth > 0 ? depth - 1 : 0;
            } else if (!selfClosing && ++depth > kMaxNestingDepth) {
                return "nested deeper than " + std::to_string(kMaxNestingDepth) + " levels";
            }
        }
        i = end + 1;
    }
    return {};
}

// ---------------------------------------------------------------------------
// Dates. libplist 2.2 keeps a date as a double internally but its accessors
// pass whole seconds as int32 plus microseconds, which loses the sign of dates
// between -1 and 0 s, truncates microseconds and cannot express dates outside
// 1932-2069. The exact double is taken from, and handed over as, a one-object
// binary property list instead.

PlistPtr makeDateNode(double seconds) {
    unsigned char b[kBinaryMagic.size() + 9 + 1 + kBinaryTrailerBytes] = {};
    std::memcpy(b, kBinaryMagic.data(), kBinaryMagic.size());
    b[8] = 0x33; // date, 8-byte big-endian double
    std::uint64_t bits = 0;
    static_assert(sizeof bits == sizeof seconds);
    std::memcpy(&bits, &seconds, sizeof bits);
    for (int i = 0; i < 8; ++i) {
        b[9 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    }
    b[17] = 8; // offset table: the one object starts at byte 8
    unsigned char* trailer = b + 18;
    trailer[6] = 1;   // offset size
    trailer[7] = 1;   // reference size
    trailer[15] = 1;  // one object
    trailer[31] = 17; // offset table position
    plist_t node = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(b), sizeof b, &node);
    if (node && plist_get_node_type(node) == PLIST_DATE) {
        return PlistPtr(node);
    }
    plist_free(node);
    // Not expected; fall back on the whole-second accessor.
    const double clamped = std::clamp(std::floor(seconds), double(std::numeric_limits<std::int32_t>::min()),
                                      double(std::numeric_limits<std::int32_t>::max()));
    return PlistPtr(plist_new_date(std::int32_t(clamped), 0));
}

double readDateNode(plist_t node) {
    char* bin = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node, &bin, &length);
    std::unique_ptr<char, void (*)(char*)> owner(bin, plist_to_bin_free);
    if (bin && length >= kBinaryMagic.size() + kBinaryTrailerBytes) {
        std::string_view bytes(bin, length);
        if (BinaryChecker(bytes).check().empty()) {
            const auto* p = reinterpret_cast<const unsigned char*>(bin);
            const unsigned char* trailer = p + length - kBinaryTrailerBytes;
            const unsigned offsetSize = trailer[6];
            const std::uint64_t top = readBigEndian(trailer + 16, 8);
            const std::uint64_t table = readBigEndian(trailer + 24, 8);
            const std::uint64_t offset = readBigEndian(p + table + top * offsetSize, offsetSize);
            if (p[offset] == 0x33) {
                const std::uint64_t bits = readBigEndian(p + offset + 1, 8);
                double seconds = 0.0;
                std::memcpy(&seconds, &bits, sizeof seconds);
                return seconds;
            }
        }
    }
    std::int32_t sec = 0;
    std::int32_t usec = 0;
    plist_get_date_val(node, &sec, &usec);
    return double(sec) + (sec < 0 ? -1.0 : 1.0) * double(usec) / 1e6;
}

// ---------------------------------------------------------------------------
// plist_t -> Value

Value toValue(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        // Stored unsigned; negative integers come back through the cast.
        std::uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return Value(static_cast<std::int64_t>(u));
    }
    case PLIST_UID: {
        std::uint64_t u = 0;
        plist_get_uid_val(node, &u);
        return Value(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0.0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* s = plist_get_string_ptr(node, &length);
        return s ? Value(std::string(s, length)) : Value(std::string());
    }
    case PLIST_KEY: {
        char* s = nullptr;
        plist_get_key_val(node, &s);
        Value v(std::string(s ? s : ""));
        std::free(s);
        return v;
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* d = plist_get_data_ptr(node, &length);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(d);
        return d ? Value(Value::Data(bytes, bytes + length)) : Value(Value::Data());
    }
    case PLIST_DATE:
        return Value::date(readDateNode(node));
    case PLIST_ARRAY: {
        Value::Array array;
        const std::uint32_t n = plist_array_get_size(node);
        array.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            if (plist_t item = plist_array_get_item(node, i)) {
                array.push_back(toValue(item));
            }
        }
        return Value(std::move(array));
    }
    case PLIST_DICT: {
        Value::Dictionary dict;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        if (!it) {
            return Value(std::move(dict));
        }
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            if (key) {
                dict.insert_or_assign(std::string(key), toValue(item));
            }
            std::free(key);
        }
        std::free(it);
        return Value(std::move(dict));
    }
    case PLIST_NONE:
        break;
    }
    return Value();
}

// ---------------------------------------------------------------------------
// Value -> plist_t

// Property-list strings are Unicode; bytes that are not valid UTF-8 become
// U+FFFD so that neither format carries text other readers refuse.
std::string validUtf8(const std::string& s) {
    std::size_t i = 0;
    std::size_t len = 0;
    while (i < s.size() && (len = utf8SequenceLength(s, i)) != 0) {
        i += len;
    }
    if (i == s.size()) {
        return s;
    }
    std::string out = s.substr(0, i);
    while (i < s.size()) {
        if ((len = utf8SequenceLength(s, i)) != 0) {
            out.append(s, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// A null Value answers nullptr (the caller skips it).
PlistPtr toPlist(const Value& value, Format format) {
    switch (value.type()) {
    case Value::Type::Null:
        return nullptr;
    case Value::Type::Bool:
        return PlistPtr(plist_new_bool(value.toBool() ? 1 : 0));
    case Value::Type::Integer:
        // Written as 8 bytes when negative, which readers take as signed.
        return PlistPtr(plist_new_uint(static_cast<std::uint64_t>(value.toInt())));
    case Value::Type::Real:
        return PlistPtr(plist_new_real(value.toDouble()));
    case Value::Type::String:
        return PlistPtr(plist_new_string(validUtf8(value.asString()).c_str()));
    case Value::Type::Data: {
        static const char kNoBytes = 0;
        const Value::Data& d = value.asData();
        const char* bytes = d.empty() ? &kNoBytes : reinterpret_cast<const char*>(d.data());
        return PlistPtr(plist_new_data(bytes, d.size()));
    }
    case Value::Type::Date: {
        double seconds = value.toDateSeconds();
        if (format == Format::Xml) {
            // XML holds whole seconds; round down so that a date never moves later.
            seconds = std::isfinite(seconds)
                          ? std::clamp(std::floor(seconds), kXmlDateMinSeconds, kXmlDateMaxSeconds)
                          : 0.0;
        }
        return makeDateNode(seconds);
    }
    case Value::Type::Array: {
        PlistPtr array(plist_new_array());
        for (const Value& item : value.asArray()) {
            if (PlistPtr child = toPlist(item, format)) {
                plist_array_append_item(array.get(), child.release());
            }
        }
        return array;
    }
    case Value::Type::Dictionary: {
        PlistPtr dict(plist_new_dict());
        for (const auto& [key, item] : value.asDictionary()) {
            if (PlistPtr child = toPlist(item, format)) {
                plist_dict_set_item(dict.get(), validUtf8(key).c_str(), child.release());
            }
        }
        return dict;
    }
    }
    return nullptr;
}

std::string errnoText(int err) {
    return std::strerror(err);
}

// A temporary file of a write of `target`: "." + its name + kTemporaryInfix +
// the writer's process id + "-" + a counter + "-" + a random number.
constexpr std::string_view kTemporaryInfix = ".tmp-";

std::string temporaryPrefix(const fs::path& target) {
    std::string prefix(1, '.');
    prefix.append(target.filename().string());
    prefix.append(kTemporaryInfix);
    return prefix;
}

// The writer's process id from a temporary file's name; nullopt when the
// name does not have the shape.
std::optional<pid_t> temporaryWriterPid(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) {
        return std::nullopt;
    }
    name.remove_prefix(prefix.size());
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9) {
        return std::nullopt;
    }
    pid_t pid = 0;
    for (const char c : name.substr(0, dash)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

// True when a process of this id runs in this process's view of the system.
bool processRuns(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

} // namespace

bool hasNulReference(std::string_view xml) {
    std::size_t i = 0;
    while ((i = xml.find("&#", i)) != std::string_view::npos) {
        i += 2;
        if (i < xml.size() && (xml[i] == 'x' || xml[i] == 'X')) {
            ++i;
        }
        const std::size_t digits = i;
        while (i < xml.size() && xml[i] == '0') {
            ++i;
        }
        if (i > digits && i < xml.size() && xml[i] == ';') {
            return true;
        }
    }
    return false;
}


ParseResult parse(std::string_view bytes) {
    ParseResult result;
    if (bytes.empty()) {
        result.error = "empty input";
        return result;
    }
    if (bytes.size() > kMaxInputBytes) {
        result.error = "input too large (" + std::to_string(bytes.size()) + " bytes)";
        return result;
    }
    const bool binary = bytes.substr(0, 6) == "bplist";
    // Text editors may put a byte-order mark in front; libplist refuses it.
    if (!binary && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        bytes.remove_prefix(3);
        if (bytes.empty()) {
            result.error = "empty input";
            return result;
        }
    }
    std::string problem = binary ? BinaryChecker(bytes).check() : xmlCheck(bytes);
    if (!problem.empty()) {
        result.error =
            std::string(binary ? "malformed binary property list: " : "malformed XML property list: ") +
            problem;
        return result;
    }
    CLocaleScope cLocale;
    plist_t root = nullptr;
    const auto length = static_cast<std::uint32_t>(bytes.size());
    if (binary) {
        plist_from_bin(bytes.data(), length, &root);
    } else {
        plist_from_xml(bytes.data(), length, &root);
    }
    PlistPtr owner(root);
    if (!root) {
        result.error = binary ? "malformed binary property list" : "not a valid XML property list";
        return result;
    }
    result.value = toValue(root);
    return result;
}

ParseResult readFile(const std::filesystem::path& path) {
    ParseResult result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.error = "cannot open " + path.string() + ": " + errnoText(errno);
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        result.error = "cannot examine " + path.string() + ": " + errnoText(err);
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        result.error = path.string() + " is not a regular file";
        return result;
    }
    if (std::uint64_t(st.st_size) > kMaxInputBytes) {
        ::close(fd);
        result.error = path.string() + " is too large (" + std::to_string(st.st_size) + " bytes)";
        return result;
    }
    std::string bytes;
    bytes.resize(std::size_t(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            result.error = "cannot read " + path.string() + ": " + errnoText(err);
            return result;
        }
        if (n == 0) {
            break; // the file shrank while being read
        }
        done += std::size_t(n);
    }
    ::close(fd);
    bytes.resize(done);
    result = parse(bytes);
    if (!result) {
        result.error = path.string() + ": " + result.error;
    }
    return result;
}

std::string serialize(const Value& value, Format format) {
    CLocaleScope cLocale;
    PlistPtr root = value.isNull() ? PlistPtr(plist_new_dict()) : toPlist(value, format);
    char* out = nullptr;
    std::uint32_t length = 0;
    if (format == Format::Binary) {
        plist_to_bin(root.get(), &out, &length);
        std::string bytes(out ? out : "", out ? length : 0);
        plist_to_bin_free(out);
        return bytes;
    }
    plist_to_xml(root.get(), &out, &length);
    std::string text(out ? out : "", out ? length : 0);
    plist_to_xml_free(out);
    return text;
}

bool writeFile(const std::filesystem::path& path, const Value& value, Format format, std::string* error) {
    auto fail = [&](std::string message) {
        if (error) {
            *error = std::move(message);
        }
        return false;
    };
    const std::string bytes = serialize(value, format);
    if (bytes.empty()) {
        return fail("cannot serialise the property list for " + path.string());
    }

    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        std::string name = temporaryPrefix(path);
        name += std::to_string(::getpid());
        name += '-';
        name += std::to_string(counter.fetch_add(1));
        name += '-';
        name += std::to_string(random());
        temp = dir / name;
        // 0666 before the umask, like any newly created file.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd >= 0) {
        // Held until the file is closed, by this process's end at the latest:
        // it tells removeStaleTemporaries that a living writer owns the file.
        // A file system without locks still writes.
        ::flock(fd, LOCK_EX | LOCK_NB);
    }
    if (fd < 0) {
        return fail("cannot create a temporary file in " + dir.string() + ": " + errnoText(errno));
    }
    auto abandon = [&](const std::string& what) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(what + " " + temp.string() + ": " + errnoText(err));
    };
    // Keep the permissions of the file being replaced.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        ::fchmod(fd, st.st_mode & 07777);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return abandon("cannot write");
        }
        done += std::size_t(n);
    }
    if (::fsync(fd) != 0) {
        return abandon("cannot flush");
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail("cannot close " + temp.string() + ": " + errnoText(err));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail("cannot replace " + path.string() + ": " + errnoText(err));
    }
    // Make the rename itself durable.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

StaleTemporaries removeStaleTemporaries(const std::filesystem::path& path) {
    StaleTemporaries removed;
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string prefix = temporaryPrefix(path);
    const pid_t self = ::getpid();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path file = it->path();
        const std::optional<pid_t> writer = temporaryWriterPid(file.filename().string(), prefix);
        // A writer of another process that still runs may be between creating
        // its file and locking it: its file is left for a later start.
        if (!writer || (*writer != self && processRuns(*writer))) {
            continue;
        }
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        struct stat st {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            ::unlink(file.c_str()) == 0) {
            ++removed.files;
            removed.bytes += std::uintmax_t(st.st_size);
        }
        ::close(fd);
    }
    return removed;
}

} // namespace tw::plist
