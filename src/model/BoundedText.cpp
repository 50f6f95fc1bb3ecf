#include "model/BoundedText.h"

namespace tw {
namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6"; // U+2026
constexpr std::size_t kEllipsisBytes = 3;

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

std::string boundedText(std::string text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text;
    }
    if (maxBytes < kEllipsisBytes) {
        return std::string();
    }
    std::size_t cut = maxBytes - kEllipsisBytes;
    // Back to the start of the character the cut falls in.
    while (cut > 0 && isContinuationByte(text[cut])) {
        --cut;
    }
    text.resize(cut);
    text += kEllipsis;
    text.shrink_to_fit();
    return text;
}

} // namespace tw
