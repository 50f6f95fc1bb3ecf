/*
 * Pins down how Value, which holds one of several kinds (null, boolean, integer, real, string,
 * data, date, array, dictionary), answers when it is read, changed and compared. The to-readers
 * convert only among booleans, integers and reals and otherwise give back a fallback, while the
 * as-accessors and lookups answer with something empty or null. Mutators such as set and append
 * work the other way: they turn a Value of the wrong kind into the container they need and drop
 * what it held. The tests share no state, so their order does not matter.
 */
#include "platform/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tw {
namespace {

// What each reader answers for each kind of Value (fallbacks at their defaults).
TEST(ValueTest, ReadersAnswerTheirKindOrTheNeutralValue) {
    struct Case {
        const char* name;
        Value value;
        bool asBool;
        std::int64_t asInt;
        double asDouble;
        std::string asString;
        double asDate;
    };
    // Reals are cut toward zero, so -2.75 reads as -2 and not -3. The truth of a real is taken
    // from the real itself: 0.25 is true although its integer reading is 0. Strings are not
    // parsed, so "12" reads as 0 and "YES" as false.
    const Case cases[] = {
        {"null", Value(), false, 0, 0.0, "", 0.0},
        {"true", Value(true), true, 1, 1.0, "", 0.0},
        {"false", Value(false), false, 0, 0.0, "", 0.0},
        {"integer", Value(-42), true, -42, -42.0, "", 0.0},
        {"zero integer", Value(0), false, 0, 0.0, "", 0.0},
        {"real", Value(2.75), true, 2, 2.75, "", 0.0},
        {"negative real", Value(-2.75), true, -2, -2.75, "", 0.0},
        {"small real", Value(0.25), true, 0, 0.25, "", 0.0},
        {"string", Value("12"), false, 0, 0.0, "12", 0.0},
        {"string YES", Value("YES"), false, 0, 0.0, "YES", 0.0},
        {"data", Value(Value::Data{1, 2}), false, 0, 0.0, "", 0.0},
        {"date", Value::date(-12.5), false, 0, 0.0, "", -12.5},
        {"array", Value(Value::Array{1}), false, 0, 0.0, "", 0.0},
        {"dictionary", Value::dictionary().set("a", 1), false, 0, 0.0, "", 0.0},
    };
    for (const Case& c : cases) {
        // All rows share the checks below, so the trace is what tells which row failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.toBool(), c.asBool);
        EXPECT_EQ(c.value.toInt(), c.asInt);
        // Exact comparison is sound here because 2.75, 0.25 and -42 have exact binary forms.
        EXPECT_EQ(c.value.toDouble(), c.asDouble);
        EXPECT_EQ(c.value.toString(), c.asString);
        EXPECT_EQ(c.value.toDateSeconds(), c.asDate);
    }
}

TEST(ValueTest, FallbacksApplyOnlyToOtherKinds) {
    EXPECT_EQ(Value("x").toInt(7), 7);
    EXPECT_EQ(Value().toDouble(1.5), 1.5);
    // Even an empty array does not count as false; it is another kind, so the fallback decides.
    EXPECT_TRUE(Value(Value::Array{}).toBool(true));
    EXPECT_EQ(Value(3).toString("none"), "none");
    // A real is not taken for a date, although both are read as a double.
    EXPECT_EQ(Value(3.0).toDateSeconds(-1.0), -1.0);
    // A value of the asked kind wins over the fallback, even when it is zero.
    EXPECT_EQ(Value(0).toInt(7), 0);
    EXPECT_FALSE(Value(false).toBool(true));
    EXPECT_EQ(Value("").toString("none"), "");
}

// Converting an out-of-range double to an integer is undefined behaviour; the
// reader clamps instead, and NaN is no number at all.
TEST(ValueTest, RealToIntegerClampsAndRefusesNaN) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // The largest 64-bit integer is about 9.2e18, so 1e30 lies far beyond it and must stop at the
    // limit.
    EXPECT_EQ(Value(1e30).toInt(), kMax);
    EXPECT_EQ(Value(-1e30).toInt(), kMin);
    EXPECT_EQ(Value(std::numeric_limits<double>::infinity()).toInt(), kMax);
    EXPECT_EQ(Value(-std::numeric_limits<double>::infinity()).toInt(), kMin);
    EXPECT_EQ(Value(std::nan("")).toInt(5), 5);
    // Two opposite fallbacks show that the answer for NaN is the fallback itself and not a fixed
    // truth value.
    EXPECT_TRUE(Value(std::nan("")).toBool(true));
    EXPECT_FALSE(Value(std::nan("")).toBool(false));
}

TEST(ValueTest, IntegerConstructorsKeepFullRange) {
    EXPECT_EQ(Value(std::numeric_limits<long long>::min()).toInt(), std::numeric_limits<std::int64_t>::min());
    // Narrowed to a signed 32-bit integer, this value would come back as -1.
    EXPECT_EQ(Value(4294967295u).toInt(), 4294967295LL);
    EXPECT_TRUE(Value(7u).isInteger());
    EXPECT_TRUE(Value(1.5f).isReal());
    EXPECT_TRUE(Value(std::string_view("s")).isString());
}

TEST(ValueTest, ContainerAccessorsAnswerEmptyForOtherKinds) {
    const Value text("abc");
    EXPECT_TRUE(text.asArray().empty());
    EXPECT_TRUE(text.asDictionary().empty());
    EXPECT_TRUE(text.asData().empty());
    EXPECT_EQ(text.size(), 0u);
    EXPECT_TRUE(text["key"].isNull());
    // A failed find gives a null pointer, where operator[] gives a Value that is null.
    EXPECT_EQ(text.find("key"), nullptr);
    EXPECT_TRUE(text.at(0).isNull());
    EXPECT_TRUE(Value(5).asString().empty());
    EXPECT_EQ(Value(5).asString(), Value().asString());
}

TEST(ValueTest, DictionaryAndArrayLookups) {
    Value dict = Value::dictionary().set("name", "Deck A").set("gain", 0.5);
    EXPECT_EQ(dict.size(), 2u);
    EXPECT_EQ(dict["name"].asString(), "Deck A");
    // An assertion rather than an expectation, because the next line dereferences the pointer.
    ASSERT_NE(dict.find("gain"), nullptr);
    EXPECT_EQ(dict.find("gain")->toDouble(), 0.5);
    EXPECT_TRUE(dict.contains("name"));
    EXPECT_FALSE(dict.contains("missing"));
    EXPECT_TRUE(dict["missing"].isNull());

    Value list = Value::array().append(1).append("two");
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list.at(1).asString(), "two");
    EXPECT_TRUE(list.at(2).isNull());
    // A bounds check that adds one to the index would wrap round to 0 here and let the largest
    // index through.
    EXPECT_TRUE(list.at(std::numeric_limits<std::size_t>::max()).isNull());
}

TEST(ValueTest, SetReplacesAndConvertsOtherKindsToADictionary) {
    Value v(12);
    // The first set discards the 12, and the second "a" overwrites the first, which leaves two
    // entries and not three.
    v.set("a", 1).set("a", 2).set("b", "x");
    ASSERT_TRUE(v.isDictionary());
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(v["a"].toInt(), 2);

    // The result tells whether an entry was removed, so repeating the call answers false, as does
    // a Value that is no dictionary.
    EXPECT_TRUE(v.erase("a"));
    EXPECT_FALSE(v.erase("a"));
    EXPECT_FALSE(Value(3).erase("a"));
    EXPECT_EQ(v.size(), 1u);

    Value w("text");
    // The old text is dropped and not kept as a first element, hence the size of 1.
    w.append(1);
    ASSERT_TRUE(w.isArray());
    EXPECT_EQ(w.size(), 1u);
}

// The key may be the Value's own string, which becoming a dictionary destroys.
TEST(ValueTest, SetWithAKeyPointingIntoItself) {
    Value v("a fairly long key that does not fit in a short string buffer");
    // This copy must be taken before set, since the string inside v is gone afterwards.
    const std::string expectedKey = v.asString();
    v.set(v.asString(), 1);
    ASSERT_TRUE(v.isDictionary());
    EXPECT_EQ(v[expectedKey].toInt(), 1);
}

TEST(ValueTest, MutableContainersReplaceOtherKinds) {
    Value v(3.5);
    v.mutableArray().push_back(Value(1));
    EXPECT_TRUE(v.isArray());
    v.mutableArray().push_back(Value(2));
    EXPECT_EQ(v.size(), 2u); // an array stays the same array

    // The two array elements are lost in the change of kind, so only "k" is counted.
    v.mutableDictionary()["k"] = Value(true);
    EXPECT_TRUE(v.isDictionary());
    EXPECT_EQ(v.size(), 1u);
}

TEST(ValueTest, CopiesAreDeepAndCompareByContent) {
    Value original = Value::dictionary().set("list", Value(Value::Array{1, 2})).set("when", Value::date(10));
    Value copy = original;
    EXPECT_EQ(copy, original);
    // The change is made one level down, in the nested list: the copy's list grows to three while
    // the original's must stay at two. A copy that shared its children would fail here.
    copy.mutableDictionary()["list"].append(3);
    EXPECT_NE(copy, original);
    EXPECT_EQ(original["list"].size(), 2u);

    // Kinds matter: the integer 1, the real 1.0 and true are different values.
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value(1), Value(true));
    EXPECT_NE(Value::date(1), Value(1.0));
    EXPECT_EQ(Value(), Value());
}

TEST(ValueTest, TypePredicates) {
    EXPECT_TRUE(Value().isNull());
    // Booleans count as numbers, but numeric text and dates do not.
    EXPECT_TRUE(Value(true).isNumber());
    EXPECT_TRUE(Value(1).isNumber());
    EXPECT_TRUE(Value(1.0).isNumber());
    EXPECT_FALSE(Value("1").isNumber());
    EXPECT_FALSE(Value::date(1).isNumber());
    EXPECT_EQ(Value(Value::Data{}).type(), Value::Type::Data);
    EXPECT_EQ(Value::date(0).type(), Value::Type::Date);
}

} // namespace
} // namespace tw
