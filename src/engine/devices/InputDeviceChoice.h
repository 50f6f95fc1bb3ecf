#pragma once

// Choosing the input device: the most recently used one that is present,
// else the first by name. A pure function, called on the input manager's
// worker thread.

#include <span>
#include <string>

namespace tw {

// `namesInOrder`: the device table's names, ascending. `recent`: the
// remembered names, most recent first; an empty string is an empty slot and
// is skipped. Answers the position in `namesInOrder` of the first remembered
// name found there (exact, case-sensitive match); none found: 0 (the smallest
// name); −1 when there are no devices.
int ChooseInputDevice(std::span<const std::string> namesInOrder, std::span<const std::string> recent);

} // namespace tw
