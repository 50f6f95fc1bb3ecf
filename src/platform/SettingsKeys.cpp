#include "platform/SettingsKeys.h"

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

const Key* find(std::string_view name) {
    for (const Key& key : kAll) {
        if (name == key.name) {
            return &key;
        }
    }
    return nullptr;
}

} // namespace tw::Settings
