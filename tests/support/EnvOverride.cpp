/*
 * Saves a variable's state on construction, changes it, and writes the saved state back on
 * destruction, both through one helper that throws on failure.
 */
#include "support/EnvOverride.h"

#include <cstdlib>
#include <stdexcept>

namespace tw::test {
namespace {

void apply(const std::string& name, const std::optional<std::string>& value) {
    int rc = value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    if (rc != 0) {
        throw std::runtime_error("cannot change environment variable " + name);
    }
}

} // namespace

EnvOverride::EnvOverride(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied before the change, since setenv may invalidate getenv's pointer; null leaves
    // previous_ empty, which makes the destructor unset the variable.
    if (const char* old = std::getenv(name_.c_str())) {
        previous_ = old;
    }
    apply(name_, value);
}

EnvOverride::~EnvOverride() {
    try {
        apply(name_, previous_);
    } catch (const std::exception&) {
        // Nothing sensible to do while tearing down.
    }
}

} // namespace tw::test
