/*
 * Reads and writes settings in the user-defaults store by two routes. Code that walks the table
 * goes by a row's runtime type and gets a Value; code that names a setting uses its typed entry,
 * whose type is fixed at compile time. For booleans, numbers and strings both routes call the same
 * store readers, so they agree on unset settings.
 */
#include "platform/SettingsKeys.h"

#include "platform/UserDefaults.h"

namespace tw::Settings {

Value Default::value() const {
    switch (kind) {
    case Kind::None:
        return Value();
    case Kind::Bool:
        return Value(boolValue);
    case Kind::Integer:
        return Value(integerValue);
    case Kind::Real:
        return Value(realValue);
    case Kind::String:
        return Value(stringValue);
    }
    return Value();
}

Value Key::read(const UserDefaults& store) const {
    switch (type) {
    case Type::Bool:
        return Value(store.boolForKey(name));
    case Type::Integer:
        return Value(store.integerForKey(name));
    case Type::Real:
        return Value(store.doubleForKey(name));
    case Type::String:
        return Value(store.stringForKey(name));
    // Lists, dictionaries and dates come back as stored, so an unset one is null here, while a
    // typed entry has to return a container.
    default:
        return store.object(name);
    }
}

void Key::write(UserDefaults& store, Value value, bool save) const {
    if (save) {
        store.set(name, std::move(value));
    } else {
        store.setWithoutSaving(name, std::move(value));
    }
}

bool Key::isStored(const UserDefaults& store) const {
    // Looks at the raw object because read() gives false both for an unset Bool and for a stored
    // false.
    return !store.object(name).isNull();
}

namespace {

template <Type K>
typename Setting<K>::Read readAs(const UserDefaults& store, const char* name) {
    if constexpr (K == Type::Bool) {
        return store.boolForKey(name);
    } else if constexpr (K == Type::Integer) {
        return store.integerForKey(name);
    } else if constexpr (K == Type::Real) {
        return store.doubleForKey(name);
    } else if constexpr (K == Type::String) {
        return store.stringForKey(name);
    } else if constexpr (K == Type::Dictionary) {
        return store.dictionaryForKey(name);
    } else {
        // StringList and Array both land here with Value::Array as their Read type, which does not
        // promise string elements.
        return store.arrayForKey(name);
    }
}

} // namespace

template <Type K>
typename Setting<K>::Read Setting<K>::get() const {
    return readAs<K>(UserDefaults::standard(), name);
}

template <Type K>
typename Setting<K>::Read Setting<K>::get(const UserDefaults& store) const {
    return readAs<K>(store, name);
}

template <Type K>
void Setting<K>::set(const Read& value) const {
    UserDefaults::standard().set(name, Value(value));
}

template <Type K>
void Setting<K>::set(UserDefaults& store, const Read& value) const {
    store.set(name, Value(value));
}

template <Type K>
void Setting<K>::setWithoutSaving(UserDefaults& store, const Read& value) const {
    store.setWithoutSaving(name, Value(value));
}

template <Type K>
void Setting<K>::remove(UserDefaults& store) const {
    store.remove(name);
}

// The members are defined in this file alone, so a type used elsewhere needs its instantiation
// here. Date has no TypeTraits and therefore no typed entry.
template struct Setting<Type::Bool>;
template struct Setting<Type::Integer>;
template struct Setting<Type::Real>;
template struct Setting<Type::String>;
template struct Setting<Type::StringList>;
template struct Setting<Type::Array>;
template struct Setting<Type::Dictionary>;

const Key* find(std::string_view name) {
    for (const Key* key : kAll) {
        // Compares the characters, not the pointers, because `name` is a string_view.
        if (name == key->name) {
            return key;
        }
    }
    return nullptr;
}

} // namespace tw::Settings
