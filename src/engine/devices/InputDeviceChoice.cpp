/*
 * Walks the remembered names in order and stops at the first one present: names A, B, C with
 * recent "", D, C give 2.
 */
#include "engine/devices/InputDeviceChoice.h"

#include <algorithm>

namespace tw {

int ChooseInputDevice(std::span<const std::string> namesInOrder, std::span<const std::string> recent) {
    if (namesInOrder.empty()) {
        return -1;
    }
    for (const std::string& name : recent) {
        if (name.empty()) {
            continue;
        }
        const auto found = std::find(namesInOrder.begin(), namesInOrder.end(), name);
        if (found != namesInOrder.end()) {
            return int(found - namesInOrder.begin());
        }
    }
    return 0;
}

} // namespace tw
