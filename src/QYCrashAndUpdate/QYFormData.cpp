/*
 * Builds a multipart form body in memory, with each file field's content read whole. A caller
 * first gets a boundary from chooseFormBoundary, then passes that same boundary to
 * GenerateFormData; the request's Content-Type header has to name it too, or the receiver cannot
 * split the parts. Both functions open the files themselves, so nothing is shared between the two
 * calls.
 */
#include "QYCrashAndUpdate/QYFormData.h"

#include "QYCrashAndUpdate/QYLogLevel.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <random>

namespace tw {
namespace {

constexpr std::string_view kCrlf = "\r\n";

// An unreadable file and an empty one both give an empty string; callers cannot tell them apart.
std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char* valueClassName(const Value& value) {
    switch (value.type()) {
    case Value::Type::Null:
        return "null";
    case Value::Type::Data:
        return "data";
    case Value::Type::Date:
        return "date";
    case Value::Type::Array:
        return "array";
    case Value::Type::Dictionary:
        return "dictionary";
    default:
        return "value";
    }
}

// Numbers are not searched: their text cannot hold the letters of the boundary.
bool containsInAnyValue(const QYFormValues& formValues, const std::vector<std::string>& fileBytes,
                        std::string_view boundary) {
    for (const auto& [name, value] : formValues) {
        if (const Value* v = std::get_if<Value>(&value);
            v && v->isString() && v->toString().find(boundary) != std::string::npos) {
            return true;
        }
    }
    for (const auto& bytes : fileBytes) {
        if (bytes.find(boundary) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

// A percent sign passes through unchanged, so a"b and a%22b both come out as a%22b.
std::string escapeFormHeaderName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '"') {
            out += "%22";
        } else if (c == '\r') {
            out += "%0D";
        } else if (c == '\n') {
            out += "%0A";
        } else {
            out += c;
        }
    }
    return out;
}

// The bool test comes first, so that a bool is sent as 1 or 0 whatever the later tests would say
// of it.
std::string formNumberText(const Value& number) {
    if (number.isBool()) {
        return number.toBool() ? "1" : "0";
    }
    if (number.isInteger()) {
        return std::to_string(number.toInt());
    }
    char text[64];
    // to_chars ignores the locale and picks the shortest text that reads back as the same double:
    // 2.5 gives 2.5, 100000.0 gives 1e+05. It writes no terminating NUL, hence the end taken from
    // result.ptr.
    auto result = std::to_chars(text, text + sizeof text, number.toDouble());
    return std::string(text, result.ptr);
}

std::string GenerateFormData(const QYFormValues& formValues, std::string_view boundary) {
    std::string body;
    for (const auto& [name, value] : formValues) {
        body += "--";
        body += boundary;
        body += kCrlf;
        if (const QYFormFile* file = std::get_if<QYFormFile>(&value)) {
            // Only the last component of the path is sent, not the directories above it.
            body += "Content-Disposition: form-data; name=\"" + escapeFormHeaderName(name) +
                    "\"; filename=\"" + escapeFormHeaderName(file->path.filename().string()) + "\"";
            body += kCrlf;
            body += "Content-Type: application/octet-stream";
            body += kCrlf;
            body += kCrlf;
            body += readWholeFile(file->path);
        } else {
            const Value& v = std::get<Value>(value);
            if (v.isString() || v.isNumber()) {
                body += "Content-Disposition: form-data; name=\"" + escapeFormHeaderName(name) + "\"";
                body += kCrlf;
                body += "Content-Type: text/plain; charset=utf-8";
                body += kCrlf;
                body += kCrlf;
                body += v.isString() ? v.toString() : formNumberText(v);
            } else {
                QYLogLevel(4, "QYCrashReporterError: formValues contained illegal object for %s of class %s",
                           name.c_str(), valueClassName(v));
            }
        }
        // This line break belongs to the next delimiter, not to the value, so a receiver does not
        // count it as content.
        body += kCrlf;
    }
    // With no fields at all, this closing delimiter is the whole body.
    body += "--";
    body += boundary;
    body += "--";
    body += kCrlf;
    return body;
}

std::string chooseFormBoundary(const QYFormValues& formValues) {
    std::vector<std::string> fileBytes;
    for (const auto& [name, value] : formValues) {
        if (const QYFormFile* file = std::get_if<QYFormFile>(&value)) {
            fileBytes.push_back(readWholeFile(file->path));
        }
    }
    std::string boundary = kQYCrashReportBoundary;
    std::mt19937_64 random{std::random_device{}()};
    while (containsInAnyValue(formValues, fileBytes, boundary)) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%016llx", (unsigned long long)random());
        // The suffix replaces the previous one rather than adding to it, so the length stays at 15
        // + 16 = 31 characters, below the 70 that multipart allows.
        boundary = std::string(kQYCrashReportBoundary) + suffix;
    }
    return boundary;
}

} // namespace tw
