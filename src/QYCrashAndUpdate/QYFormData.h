#pragma once

// The multipart form body of a crash report (multipart/form-data).
//
// Each field, in the order given:
//   "--" boundary CRLF
//   Content-Disposition: form-data; name="<name>"[; filename="<file name>"] CRLF
//   Content-Type: text/plain; charset=utf-8   (or application/octet-stream for a file) CRLF
//   CRLF
//   the value (UTF-8 text, a number's decimal text, or the file's bytes) CRLF
// then "--" boundary "--" CRLF.
//
// Pure functions apart from reading the files named by file fields; any thread.

#include "platform/Value.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tw {

inline constexpr const char* kQYCrashReportBoundary = "0xKhTmLbOuNdArY";

struct QYFormFile {
    std::filesystem::path path;
};

// A string, a number (integer, real or bool) or a file. Other Values
// (data, dates, containers, null) are not form values: their part is empty.
using QYFormValue = std::variant<Value, QYFormFile>;
using QYFormValues = std::vector<std::pair<std::string, QYFormValue>>;

// The body for the values with the given boundary. A file that cannot be read
// gives a part with no content bytes.
std::string GenerateFormData(const QYFormValues& formValues, std::string_view boundary);

// kQYCrashReportBoundary, unless it occurs in a value or a file's bytes; then
// that boundary with a suffix that occurs in none of them.
std::string chooseFormBoundary(const QYFormValues& formValues);

// A field or file name made safe inside a quoted header parameter: '"', CR
// and LF become %22, %0D and %0A, as browsers send them.
std::string escapeFormHeaderName(std::string_view name);

// The decimal text of a number Value ("1"/"0" for a bool).
std::string formNumberText(const Value& number);

} // namespace tw
