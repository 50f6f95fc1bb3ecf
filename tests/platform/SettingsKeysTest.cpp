// The table of settings keys: each key once, each default of the key's own
// type, the values a reset writes as the settings file stores them, and each
// key read and written only as its own type.

#include "platform/SettingsKeys.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>

namespace tw {
namespace {

// A key that could be handed to the store's untyped readers, which let each
// caller pick the type.
template <class K>
concept ReadableByName = requires(const UserDefaults& store, const K& key) { store.boolForKey(key); };

// The checks up to the first test hold at compile time, so a typed key that became convertible to
// the name boolForKey takes would stop the build instead of failing a run.
static_assert(!ReadableByName<Settings::RealSetting>);
static_assert(!ReadableByName<Settings::BoolSetting>);
static_assert(!ReadableByName<Settings::Key>);
// A string setting that turned into a const char* could be handed straight to the readers that
// take a name, going round its own get().
static_assert(!std::is_convertible_v<Settings::StringSetting, const char*>);
// decltype does not evaluate its operand, so these lines pin the return types without reading a
// store.
static_assert(std::is_same_v<decltype(Settings::maxTurntableTrackLength.get()), double>);
static_assert(std::is_same_v<decltype(Settings::draggingTurntableScratches.get()), bool>);
static_assert(std::is_same_v<decltype(Settings::beatDetectionLevel.get()), std::int64_t>);
static_assert(std::is_same_v<decltype(Settings::recordFileName.get()), std::string>);
static_assert(std::is_same_v<decltype(Settings::recentSelectedInput.get()), Value::Array>);
static_assert(std::is_same_v<decltype(Settings::fxSetupList.get()), Value::Dictionary>);

TEST(SettingsKeysTest, EachKeyIsSpelledOnceAndFoundByItsName) {
    std::set<std::string> names;
    // The set catches a repeated name because insert() answers false in .second for a name it
    // already holds. find() is compared by address, so it must return this very entry and not
    // another with the same name.
    for (const Settings::Key* key : Settings::kAll) {
        EXPECT_TRUE(names.insert(key->name).second) << key->name << " twice";
        EXPECT_EQ(Settings::find(key->name), key) << key->name;
        EXPECT_STRNE(key->readBy, "") << key->name;
    }
    // An unknown name answers a null pointer, so a caller has to check the result before using it.
    EXPECT_EQ(Settings::find("pref_noSuchSetting"), nullptr);
}

TEST(SettingsKeysTest, EachDefaultHasTheKeysType) {
    using Kind = Settings::Default::Kind;
    using Type = Settings::Type;
    for (const Settings::Key* key : Settings::kAll) {
        SCOPED_TRACE(key->name);
        // Both defaults of a key go through the same check: fallback is the one a reset uses,
        // launchValue the one for launches.
        for (const Settings::Default& value : {key->fallback, key->launchValue}) {
            switch (value.kind) {
            case Kind::None:
                // None means the key has no default of that sort. There is no type to compare
                // then, only that its value is null.
                EXPECT_TRUE(value.value().isNull());
                break;
            case Kind::Bool:
                EXPECT_EQ(key->type, Type::Bool);
                break;
            case Kind::Integer:
                EXPECT_EQ(key->type, Type::Integer);
                break;
            case Kind::Real:
                EXPECT_EQ(key->type, Type::Real);
                break;
            case Kind::String:
                EXPECT_EQ(key->type, Type::String);
                break;
            }
        }
        // What a launch writes is a value.
        if (key->appliedAt(Settings::kAtEveryLaunch) || key->appliedAt(Settings::kAtLaunchWhenUnset)) {
            // Storing a null Value removes a key, so a null standard would make the launch erase a
            // setting where it should write one.
            EXPECT_FALSE(key->launchStandard().isNull());
        }
    }
}

TEST(SettingsKeysTest, DefaultsAreStoredAsBefore) {
    const struct {
        // A reference, so the rows look at the table's own entries and not at copies.
        const Settings::Key& key;
        Value expected;
        Value atLaunch; // null: the launch writes nothing
    } cases[] = {
        {Settings::draggingTurntableScratches, Value(true), Value(true)},
        {Settings::doEnableGestures, Value(false), Value(false)},
        {Settings::beatDetectionLevel, Value(2), Value()},
        {Settings::syncSnapSpeed, Value(0.0), Value(0.0)},
        {Settings::maxTurntableTrackLength, Value(1200.0), Value()},
        {Settings::maxSFXPlayerTrackLength, Value(60.0), Value()},
        // The two cap values are kept apart: the reset's and the launch's.
        {Settings::audioVolumeCap, Value(2.0), Value(3.0)},
        {Settings::audioVolumeDoSmoothCap, Value(true), Value(true)},
        {Settings::autoDJMode, Value("pref_autoDJMode_QuickFade"), Value()},
        {Settings::scratchVinylLinear, Value(), Value()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.key.fallback.value(), c.expected) << c.key.name;
        // The rows do not tell the two launch occasions apart: a key counts as written at launch
        // if it has either of them.
        const bool atLaunch = c.key.appliedAt(Settings::kAtEveryLaunch) || c.key.appliedAt(Settings::kAtLaunchWhenUnset);
        // launchStandard() is asked only of keys a launch writes; the others compare a null Value
        // with the row's null. So beatDetectionLevel resets to 2 but expects nothing at launch,
        // while audioVolumeCap gives 2.0 above and 3.0 here.
        EXPECT_EQ(atLaunch ? c.key.launchStandard() : Value(), c.atLaunch) << c.key.name;
    }
}

TEST(SettingsKeysTest, ATypedEntryReadsItsOwnTypeAndWritesIt) {
    UserDefaults store; // in memory
    const struct {
        const char* what;
        Value stored; // null: unset
        double wantLength;
    } cases[] = {
        {"unset reads 0", {}, 0.0},
        {"a real", Value(300.0), 300.0},
        {"an integer", Value(45), 45.0},
        {"text reads 0", Value("300"), 0.0},
    };
    for (const auto& c : cases) {
        // One store serves all rows. Setting null removes the entry, and the later rows overwrite
        // what the row before left.
        store.set(Settings::maxTurntableTrackLength.name, c.stored);
        EXPECT_EQ(Settings::maxTurntableTrackLength.get(store), c.wantLength) << c.what;
        // read() wraps the converted number, not the stored Value: the text "300" is not parsed
        // and comes back as Value(0.0), the same as an unset key.
        EXPECT_EQ(Settings::maxTurntableTrackLength.read(store), Value(c.wantLength)) << c.what;
    }
    Settings::maxTurntableTrackLength.set(store, 90.0);
    // Read back by name through the untyped object(), which shows what the typed set() really
    // stored.
    EXPECT_EQ(store.object(Settings::maxTurntableTrackLength.name), Value(90.0));
    Settings::recentSelectedInput.set(store, Value::Array{Value("Mic")});
    EXPECT_EQ(store.object(Settings::recentSelectedInput.name), Value(Value::Array{Value("Mic")}));
    Settings::recentSelectedInput.remove(store);
    EXPECT_FALSE(Settings::recentSelectedInput.isStored(store));
}

} // namespace
} // namespace tw
