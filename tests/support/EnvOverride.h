#pragma once

// Sets or unsets one environment variable for the life of the object, then
// puts back what was there before (its old value, or its absence).
//
// The environment is process-wide and not thread-safe: override it only while
// no other thread of the test reads it.

#include <optional>
#include <string>

namespace tw::test {

class EnvOverride {
public:
    // std::nullopt unsets the variable.
    EnvOverride(std::string name, std::optional<std::string> value);
    ~EnvOverride();
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

    static EnvOverride unset(std::string name) { return EnvOverride(std::move(name), std::nullopt); }

private:
    std::string name_;
    std::optional<std::string> previous_;
};

} // namespace tw::test
