// The check of a DJ message that arrived from outside (MIDI mapping, remote
// peer): any property list, parsed and checked, gives an answer and a log line.

#include "FuzzSupport.h"

#include "model/DJMessage.h"
#include "model/DJMessageDefs.h"
#include "platform/PropertyList.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tw::Value::Dictionary play;
    play["type"] = tw::Value(std::string("playButton"));
    play["deck"] = tw::Value(std::int64_t(0));
    tw::Value::Dictionary gain;
    gain["type"] = tw::Value(std::string("gain"));
    gain["deck"] = tw::Value(std::int64_t(1));
    gain["value"] = tw::Value(0.75);
    tw::fuzz::writeSeeds({
        {"play.xml", tw::plist::serialize(tw::Value(play), tw::plist::Format::Xml)},
        {"gain.bplist", tw::plist::serialize(tw::Value(gain), tw::plist::Format::Binary)},
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parsed = tw::plist::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (parsed) {
        const tw::DJMessageCheck check = tw::checkDJMessage(*parsed.value);
        (void)tw::describeDJMessageProblem(check);
        (void)tw::checkDJMessage(*parsed.value, {"value"});
    }
    return 0;
}
