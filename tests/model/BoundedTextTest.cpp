// Bounding texts read from other programs' files: cut at a character
// boundary, ending in an ellipsis, never longer than the bound.

#include "model/BoundedText.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(BoundedTextTest, CutsLongTextsAtACharacterBoundaryWithAnEllipsis) {
    const struct {
        const char* text;
        std::size_t maxBytes;
        const char* expected;
    } cases[] = {
        {"short", 10, "short"},
        {"exactly10!", 10, "exactly10!"},
        {"eleven char", 10, "eleven \xE2\x80\xA6"},
        // "é" is two bytes: the cut never splits it.
        {"caf\xC3\xA9 au lait", 7, "caf\xE2\x80\xA6"},
        {"caf\xC3\xA9 au lait", 8, "caf\xC3\xA9\xE2\x80\xA6"},
        // A four-byte character whole or not at all.
        {"a\xF0\x9F\x98\x80zzzzz", 7, "a\xE2\x80\xA6"},
        {"a\xF0\x9F\x98\x80zzzzz", 8, "a\xF0\x9F\x98\x80\xE2\x80\xA6"},
        {"anything", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string bounded = boundedText(c.text, c.maxBytes);
        EXPECT_EQ(bounded, c.expected);
        EXPECT_LE(bounded.size(), c.maxBytes);
    }
}

} // namespace
} // namespace tw
