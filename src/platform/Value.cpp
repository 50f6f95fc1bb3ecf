/*
 * Reads the variant by asking for one alternative at a time, so a mismatch ends in a fallback or a
 * shared empty object instead of an exception. Const readers leave the Value as it is; the mutable
 * accessors, set and append replace another kind with an empty container and drop what it held.
 * References and pointers handed out lead into the tree itself, so they last only as long as the
 * element they refer to.
 */
#include "platform/Value.h"

#include <cmath>
#include <limits>

namespace tw {
namespace {

// A static object lets lookups return a reference that outlives the call; its initialisation is
// thread-safe.
const Value& nullValue() {
    static const Value kNull;
    return kNull;
}

} // namespace

bool Value::toBool(bool fallback) const {
    if (const bool* b = std::get_if<bool>(&v_)) {
        return *b;
    }
    if (const std::int64_t* i = std::get_if<std::int64_t>(&v_)) {
        return *i != 0;
    }
    if (const double* d = std::get_if<double>(&v_)) {
        // NaN compares unequal to 0.0, so without this test it would read as true.
        return std::isnan(*d) ? fallback : *d != 0.0;
    }
    return fallback;
}

std::int64_t Value::toInt(std::int64_t fallback) const {
    if (const bool* b = std::get_if<bool>(&v_)) {
        return *b ? 1 : 0;
    }
    if (const std::int64_t* i = std::get_if<std::int64_t>(&v_)) {
        return *i;
    }
    if (const double* d = std::get_if<double>(&v_)) {
        // Converting an out-of-range double is undefined; clamp instead.
        constexpr double kInt64Bound = 9223372036854775808.0; // 2^63
        if (std::isnan(*d)) {
            return fallback;
        }
        // 2^63 is one more than the largest int64, so the bound itself must clamp too. On the
        // negative side -2^63 still fits, which is why that test is a strict less-than.
        if (*d >= kInt64Bound) {
            return std::numeric_limits<std::int64_t>::max();
        }
        if (*d < -kInt64Bound) {
            return std::numeric_limits<std::int64_t>::min();
        }
        // The cast drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
        return std::int64_t(*d);
    }
    return fallback;
}

double Value::toDouble(double fallback) const {
    if (const bool* b = std::get_if<bool>(&v_)) {
        return *b ? 1.0 : 0.0;
    }
    if (const std::int64_t* i = std::get_if<std::int64_t>(&v_)) {
        // Beyond 2^53 not every integer has an exact double: 9007199254740993 becomes
        // 9007199254740992.
        return double(*i);
    }
    if (const double* d = std::get_if<double>(&v_)) {
        // NaN and infinities pass through unchanged here; the fallback is for other kinds only.
        return *d;
    }
    return fallback;
}

std::string Value::toString(std::string_view fallback) const {
    if (const std::string* s = std::get_if<std::string>(&v_)) {
        return *s;
    }
    return std::string(fallback);
}

double Value::toDateSeconds(double fallback) const {
    if (const Date* d = std::get_if<Date>(&v_)) {
        return d->secondsSinceReference;
    }
    return fallback;
}

const Value::Array& Value::asArray() const {
    static const Array kEmpty;
    const Array* a = std::get_if<Array>(&v_);
    return a ? *a : kEmpty;
}

const Value::Dictionary& Value::asDictionary() const {
    static const Dictionary kEmpty;
    const Dictionary* d = std::get_if<Dictionary>(&v_);
    return d ? *d : kEmpty;
}

const Value::Data& Value::asData() const {
    static const Data kEmpty;
    const Data* d = std::get_if<Data>(&v_);
    return d ? *d : kEmpty;
}

const std::string& Value::asString() const {
    static const std::string kEmpty;
    const std::string* s = std::get_if<std::string>(&v_);
    return s ? *s : kEmpty;
}

// The reference goes stale once this Value is assigned or turned into another kind.
Value::Array& Value::mutableArray() {
    if (!isArray()) {
        v_ = Array{};
    }
    return std::get<Array>(v_);
}

Value::Dictionary& Value::mutableDictionary() {
    if (!isDictionary()) {
        v_ = Dictionary{};
    }
    return std::get<Dictionary>(v_);
}

const Value& Value::operator[](std::string_view key) const {
    const Value* found = find(key);
    return found ? *found : nullValue();
}

const Value* Value::find(std::string_view key) const {
    const Dictionary* d = std::get_if<Dictionary>(&v_);
    if (!d) {
        return nullptr;
    }
    // The map's transparent comparator, std::less<>, lets a string_view be looked up without
    // building a std::string.
    auto it = d->find(key);
    return it == d->end() ? nullptr : &it->second;
}

const Value& Value::at(std::size_t index) const {
    const Array* a = std::get_if<Array>(&v_);
    // The kind is tested before the index, so a null array pointer is never dereferenced.
    if (!a || index >= a->size()) {
        return nullValue();
    }
    return (*a)[index];
}

std::size_t Value::size() const {
    if (const Array* a = std::get_if<Array>(&v_)) {
        return a->size();
    }
    if (const Dictionary* d = std::get_if<Dictionary>(&v_)) {
        return d->size();
    }
    return 0;
}

Value& Value::set(std::string_view key, Value value) {
    // The key may point into this Value's own string, which turning it into a
    // dictionary destroys: copy it first in that case.
    if (!isDictionary()) {
        std::string ownKey(key);
        // The value is this call's own copy, so it survives the change of kind even when it was
        // copied from this very Value.
        mutableDictionary().emplace(std::move(ownKey), std::move(value));
        return *this;
    }
    Dictionary& d = std::get<Dictionary>(v_);
    auto it = d.find(key);
    if (it != d.end()) {
        // The existing node stays, so a pointer obtained earlier from find now sees the new value.
        it->second = std::move(value);
    } else {
        d.emplace(std::string(key), std::move(value));
    }
    return *this;
}

bool Value::erase(std::string_view key) {
    Dictionary* d = std::get_if<Dictionary>(&v_);
    if (!d) {
        return false;
    }
    auto it = d->find(key);
    if (it == d->end()) {
        return false;
    }
    d->erase(it);
    return true;
}

Value& Value::append(Value value) {
    // The argument is complete before the kind changes: for a Value holding "x", v.append(v) gives
    // an array with the one element "x".
    mutableArray().push_back(std::move(value));
    return *this;
}

} // namespace tw
