#pragma once

// Value: the property-list object model used for user defaults, DJ messages,
// the analysis cache, the music-library file and controller mappings.
//
// A Value is a plain value type (copying copies the whole tree). Accessors
// never throw: asking a Value for a kind it does not hold answers the neutral
// value (false, 0, empty string, empty container, a null Value).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw {

// Seconds between the Unix epoch and the reference date 2001-01-01 00:00 UTC,
// the origin of every date the program stores.
inline constexpr double kReferenceDateUnixSeconds = 978307200.0;

class Value {
public:
    enum class Type { Null, Bool, Integer, Real, String, Data, Date, Array, Dictionary };

    using Array = std::vector<Value>;
    using Dictionary = std::map<std::string, Value, std::less<>>;
    using Data = std::vector<std::uint8_t>;

    // A point in time, seconds since the reference date (may be fractional or negative).
    struct Date {
        double secondsSinceReference = 0.0;
        bool operator==(const Date&) const = default;
    };

    Value() = default;
    Value(bool b) : v_(b) {}
    Value(int i) : v_(std::int64_t(i)) {}
    Value(unsigned int i) : v_(std::int64_t(i)) {}
    Value(long i) : v_(std::int64_t(i)) {}
    Value(long long i) : v_(std::int64_t(i)) {}
    Value(unsigned long i) : v_(std::int64_t(i)) {}
    Value(unsigned long long i) : v_(std::int64_t(i)) {}
    Value(float d) : v_(double(d)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Data d) : v_(std::move(d)) {}
    Value(Date d) : v_(d) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Dictionary d) : v_(std::move(d)) {}

    static Value date(double secondsSinceReference) { return Value(Date{secondsSinceReference}); }
    static Value array() { return Value(Array{}); }
    static Value dictionary() { return Value(Dictionary{}); }

    Type type() const { return Type(v_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isNumber() const { return isInteger() || isReal() || isBool(); }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }

    // Numeric reads accept any number or bool; anything else answers the fallback.
    bool toBool(bool fallback = false) const;
    std::int64_t toInt(std::int64_t fallback = 0) const;
    double toDouble(double fallback = 0.0) const;
    // Strings only; other kinds answer the fallback.
    std::string toString(std::string_view fallback = {}) const;
    // Dates only; other kinds answer the fallback.
    double toDateSeconds(double fallback = 0.0) const;

    // References into the held container, or to a shared empty one.
    const Array& asArray() const;
    const Dictionary& asDictionary() const;
    const Data& asData() const;
    const std::string& asString() const;

    // Mutable access: turns a Value of another kind into an empty container first.
    Array& mutableArray();
    Dictionary& mutableDictionary();

    // Dictionary lookup; a missing key or a non-dictionary answers a null Value.
    const Value& operator[](std::string_view key) const;
    // Dictionary lookup; nullptr when missing.
    const Value* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Array element; out of range or non-array answers a null Value.
    const Value& at(std::size_t index) const;
    // Element count of an array or dictionary; 0 for every other kind.
    std::size_t size() const;

    // Sets a key, turning this Value into a dictionary first if needed.
    // Returns *this, so calls chain: v.set("a", 1).set("b", 2).
    Value& set(std::string_view key, Value value);
    // Removes a key; false when there was none (or this is no dictionary).
    bool erase(std::string_view key);
    // Appends, turning this Value into an array first if needed. Returns *this.
    Value& append(Value value);

    bool operator==(const Value& other) const = default;

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Data, Date, Array, Dictionary> v_;
};

} // namespace tw
