// The album-artwork file reader on arbitrary bytes: a damaged file gives no
// image, never a crash or an allocation the file cannot back.

#include "FuzzSupport.h"

#include "model/ArtworkTestSupport.h"
#include "model/ITCLoader.h"

namespace {

std::string asString(const tw::test::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const tw::test::Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0};
    tw::fuzz::writeSeeds({
        {"argb.itc", asString(tw::test::ITCFile().argb(2, 2).bytes())},
        {"two-records.itc", asString(tw::test::ITCFile().argb(1, 1).argb(3, 1, 0x10).bytes())},
        {"png.itc", asString(tw::test::ITCFile().record("PNGf", 1, 1, png).bytes())},
        {"cut.itc", asString(tw::test::ITCFile().argb(4, 4).cutTo(300).bytes())},
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)tw::ITCLoader::imageFromFile(tw::fuzz::inputAsFile(data, size, "input.itc"));
    return 0;
}
