// The table of settings keys: each key once, each default of the key's own
// type, and the values a reset writes as the settings file stores them.

#include "platform/SettingsKeys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tw {
namespace {

TEST(SettingsKeysTest, EachKeyIsSpelledOnceAndFoundByItsName) {
    std::set<std::string> names;
    for (const Settings::Key& key : Settings::kAll) {
        EXPECT_TRUE(names.insert(key.name).second) << key.name << " twice";
        EXPECT_EQ(Settings::find(key.name), &key) << key.name;
        EXPECT_STRNE(key.readBy, "") << key.name;
    }
    EXPECT_EQ(Settings::find("pref_noSuchSetting"), nullptr);
}

TEST(SettingsKeysTest, EachDefaultHasTheKeysType) {
    using Kind = Settings::Default::Kind;
    using Type = Settings::Type;
    for (const Settings::Key& key : Settings::kAll) {
        SCOPED_TRACE(key.name);
        const Value value = key.fallback.value();
        switch (key.fallback.kind) {
        case Kind::None:
            EXPECT_TRUE(value.isNull());
            break;
        case Kind::Bool:
            EXPECT_EQ(key.type, Type::Bool);
            break;
        case Kind::Integer:
            EXPECT_EQ(key.type, Type::Integer);
            break;
        case Kind::Real:
            EXPECT_EQ(key.type, Type::Real);
            break;
        case Kind::String:
            EXPECT_EQ(key.type, Type::String);
            break;
        }
    }
}

TEST(SettingsKeysTest, DefaultsAreStoredAsBefore) {
    const struct {
        const Settings::Key& key;
        Value expected;
    } cases[] = {
        {Settings::draggingTurntableScratches, Value(true)},
        {Settings::beatDetectionLevel, Value(2)},
        {Settings::syncSnapSpeed, Value(0.0)},
        {Settings::maxTurntableTrackLength, Value(1200.0)},
        {Settings::maxSFXPlayerTrackLength, Value(60.0)},
        {Settings::audioVolumeCap, Value(2.0)},
        {Settings::autoDJMode, Value("pref_autoDJMode_QuickFade")},
        {Settings::scratchVinylLinear, Value()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.key.fallback.value(), c.expected) << c.key.name;
    }
}

} // namespace
} // namespace tw
