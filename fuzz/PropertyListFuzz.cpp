// The property-list parser (XML and binary) on arbitrary bytes; what parses
// must serialise in both formats and parse back.

#include "FuzzSupport.h"

#include "platform/PropertyList.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tw::Value::Dictionary dict;
    dict["name"] = tw::Value(std::string("Track"));
    dict["count"] = tw::Value(std::int64_t(3));
    dict["level"] = tw::Value(0.5);
    dict["on"] = tw::Value(true);
    dict["list"] = tw::Value(tw::Value::Array{tw::Value(1.0), tw::Value(std::string("two"))});
    const tw::Value value(dict);
    tw::fuzz::writeSeeds({
        {"dict.xml", tw::plist::serialize(value, tw::plist::Format::Xml)},
        {"dict.bplist", tw::plist::serialize(value, tw::plist::Format::Binary)},
        {"empty.xml", tw::plist::serialize(tw::Value(tw::Value::Array{}), tw::plist::Format::Xml)},
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parsed = tw::plist::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (parsed) {
        for (const auto format : {tw::plist::Format::Xml, tw::plist::Format::Binary}) {
            const std::string bytes = tw::plist::serialize(*parsed.value, format);
            if (!bytes.empty() && !tw::plist::parse(bytes)) {
                std::abort(); // what we write we must be able to read
            }
        }
    }
    return 0;
}
