/*
 * Returns an empty optional whatever the path, without opening it.
 */
#include "controllers/DJMidiCodeLoader.h"

namespace tw {

std::optional<Value> DJMidiCodeLoader::loadCodesForFile(const std::string&) {
    return std::nullopt;
}

} // namespace tw
