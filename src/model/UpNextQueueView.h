#pragma once

// UpNextQueueView: the up-next strip of tiles under the library, as the model
// sees it. The auto-DJ calls updateToQueueChanges after every change to its
// queue.
//
// Threads: any. Called off the main thread, the implementation re-sends the
// call to the main thread without waiting and returns.

namespace tw {

class UpNextQueueView {
public:
    virtual ~UpNextQueueView() = default;
    // Rebuilds the tiles from the auto-DJ's queue snapshot: one per entry, a
    // trailing drop tile when the queue is not empty, a hint text when it is.
    virtual void updateToQueueChanges() = 0;
};

} // namespace tw
