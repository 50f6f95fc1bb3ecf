/*
 * Compares the multipart body that GenerateFormData builds, byte for byte, with the expected text,
 * so a change in part order, CRLFs or header spelling fails here. Fields are an ordered list of
 * names with either a Value or a QYFormFile, whose content comes from a temporary folder. The
 * boundary is a separate step: chooseFormBoundary looks at the same form first, and its result is
 * then passed to the encoder.
 */
#include "QYCrashAndUpdate/QYFormData.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tw {
namespace {

TEST(FormDataTest, SingleStringFieldIsFiveLinesAndTheValue) {
    QYFormValues form{{"comments", Value("It crashed.")}};
    EXPECT_EQ(GenerateFormData(form, "0xKhTmLbOuNdArY"),
              "--0xKhTmLbOuNdArY\r\n"
              "Content-Disposition: form-data; name=\"comments\"\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "\r\n"
              "It crashed.\r\n"
              "--0xKhTmLbOuNdArY--\r\n");
}

TEST(FormDataTest, NumbersFilesAndIllegalValuesInOrder) {
    test::TempDir dir;
    // The explicit length of 9 keeps the embedded NUL; built from the bare literal, the string
    // would end after "bin". The stream is a temporary, so the file is flushed and closed before
    // the encoder reads it.
    std::ofstream(dir / "Tarnwave_1.crash", std::ios::binary) << std::string("bin\0ary\r\n", 9);
    // The irregular inputs keep their place in the output. The boolean true becomes 1, a file that
    // does not exist still gets its headers with an empty body, and an array, which has no text
    // form, leaves just its delimiter and an empty line.
    QYFormValues form{
        {"numberOfCPUs", Value(8)},
        {"systemInformationIncluded", Value(true)},
        {"ratio", Value(2.5)},
        {"crashLog", QYFormFile{dir / "Tarnwave_1.crash"}},
        {"missing", QYFormFile{dir / "gone.crash"}},
        {"bad", Value::array()},
        {"name", Value("Zoë")},
    };
    EXPECT_EQ(GenerateFormData(form, "B"),
              "--B\r\nContent-Disposition: form-data; name=\"numberOfCPUs\"\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n\r\n8\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"systemInformationIncluded\"\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n\r\n1\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"ratio\"\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n\r\n2.5\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"crashLog\"; filename=\"Tarnwave_1.crash\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n" +
                  std::string("bin\0ary\r\n", 9) +
                  "\r\n"
                  "--B\r\nContent-Disposition: form-data; name=\"missing\"; filename=\"gone.crash\"\r\n"
                  "Content-Type: application/octet-stream\r\n\r\n\r\n"
                  "--B\r\n\r\n"
                  "--B\r\nContent-Disposition: form-data; name=\"name\"\r\n"
                  "Content-Type: text/plain; charset=utf-8\r\n\r\nZoë\r\n"
                  "--B--\r\n");
}

TEST(FormDataTest, EmptyFormIsTheClosingLineOnly) {
    EXPECT_EQ(GenerateFormData({}, "B"), "--B--\r\n");
}

TEST(FormDataTest, QuotesAndLineBreaksCannotBreakAPartHeader) {
    test::TempDir dir;
    // A quote, CR and LF are legal in a POSIX file name, so a name from disk can hold them just as
    // a field name can.
    std::filesystem::path odd = dir / "a\"b\r\nX-Evil: 1.crash";
    std::ofstream(odd) << "x";
    QYFormValues form{{"na\"me\r\nContent-Type: evil", Value("v")}, {"f", QYFormFile{odd}}};
    std::string body = GenerateFormData(form, "B");
    // Percent escapes replace the three special characters: the quote becomes %22, CR %0D and LF
    // %0A. The colon and space stay as they are.
    EXPECT_NE(body.find("name=\"na%22me%0D%0AContent-Type: evil\"\r\n"), std::string::npos) << body;
    EXPECT_NE(body.find("filename=\"a%22b%0D%0AX-Evil: 1.crash\"\r\n"), std::string::npos) << body;
    // Without a raw line break before it, the text cannot start a header line of its own.
    EXPECT_EQ(body.find("\r\nX-Evil"), std::string::npos);
}

TEST(FormDataTest, TheBoundaryIsKeptUnlessTheContentHoldsIt) {
    test::TempDir dir;
    std::ofstream(dir / "plain.crash") << "nothing special";
    std::ofstream(dir / "tricky.crash") << "line\r\n--0xKhTmLbOuNdArY--\r\n";
    EXPECT_EQ(chooseFormBoundary({{"comments", Value("hello")}, {"log", QYFormFile{dir / "plain.crash"}}}),
              "0xKhTmLbOuNdArY");

    // Both forms hold the default boundary, one in a value and one inside a file, so the choice
    // has to scan file contents too.
    struct Case {
        const char* what;
        QYFormValues form;
    } cases[] = {
        {"comment", {{"comments", Value("see --0xKhTmLbOuNdArY")}}},
        {"file", {{"log", QYFormFile{dir / "tricky.crash"}}}},
    };
    for (const auto& c : cases) {
        std::string boundary = chooseFormBoundary(c.form);
        EXPECT_NE(boundary, "0xKhTmLbOuNdArY") << c.what;
        std::string body = GenerateFormData(c.form, boundary);
        // The delimiter occurs exactly where the encoder put it: once before the part, once closing.
        std::string delimiter = "--" + boundary;
        std::size_t count = 0;
        // Advancing by one byte rather than by the delimiter's length also counts overlapping
        // matches.
        for (std::size_t at = body.find(delimiter); at != std::string::npos;
             at = body.find(delimiter, at + 1)) {
            ++count;
        }
        // The closing line begins with the same delimiter, so a form with one part gives 2.
        EXPECT_EQ(count, 2u) << c.what;
    }
}

} // namespace
} // namespace tw
