#pragma once

// DJMidiCodeLoader: a loader of controller codes from a file that was never
// written; it answers nothing. Nothing in the program calls it.

#include <optional>
#include <string>

#include "platform/Value.h"

namespace tw {

class DJMidiCodeLoader {
public:
    static std::optional<Value> loadCodesForFile(const std::string& path);
};

} // namespace tw
