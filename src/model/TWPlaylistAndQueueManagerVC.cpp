/*
 * Keeps the installed panel in one process-wide atomic shared pointer, so a caller's copy holds
 * the panel alive even while another thread replaces or clears it.
 */
#include "model/TWPlaylistAndQueueManagerVC.h"

#include <atomic>

namespace tw {
namespace {

std::atomic<std::shared_ptr<TWPlaylistAndQueueManagerVC>>& slot() {
    static std::atomic<std::shared_ptr<TWPlaylistAndQueueManagerVC>> panel;
    return panel;
}

} // namespace

std::shared_ptr<TWPlaylistAndQueueManagerVC> TWPlaylistAndQueueManagerVC::sharedInstance() {
    return slot().load();
}

void TWPlaylistAndQueueManagerVC::setSharedInstance(std::shared_ptr<TWPlaylistAndQueueManagerVC> panel) {
    slot().store(std::move(panel));
}

} // namespace tw
