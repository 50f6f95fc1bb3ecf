#pragma once

// TurntableHandle: the track-handle operations the turntable makes — the
// play position it turns the platter by, and scratch mode with its speed. The production form forwards
// to the DJAudioRef; tests put a recording one in front of it through
// TWVinylPanelView::setHandleFactory.
//
// Threads: the position is read on the animation thread, everything
// else is called on the main thread; the DJAudioRef synchronises its own work.

#include <cstdint>
#include <functional>
#include <memory>

namespace tw {

class DJAudioRef;

class TurntableHandle {
public:
    virtual ~TurntableHandle() = default;
    virtual std::uint32_t UID() = 0;
    virtual float currentTimePos() = 0;
    virtual void setDoScratch(bool on) = 0;
    virtual void setScratchSpeed(float speed) = 0;
    // The DJAudioRef underneath, to tell which track a notice is about.
    virtual const DJAudioRef* audioRef() const = 0;

    using Factory = std::function<std::shared_ptr<TurntableHandle>(std::shared_ptr<DJAudioRef>)>;
    // The production handle over `ref` (null for null).
    static std::shared_ptr<TurntableHandle> forAudioRef(std::shared_ptr<DJAudioRef> ref);
};

} // namespace tw
