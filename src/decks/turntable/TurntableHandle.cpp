/*
 * Adapts a shared DJAudioRef to the TurntableHandle interface by passing calls straight through,
 * with the adapter class reachable only by way of forAudioRef().
 */
#include "decks/turntable/TurntableHandle.h"

#include "engine/api/DJAudioRef.h"

namespace tw {

namespace {

class AudioRefTurntableHandle final : public TurntableHandle {
public:
    explicit AudioRefTurntableHandle(std::shared_ptr<DJAudioRef> ref) : ref_(std::move(ref)) {}
    std::uint32_t UID() override { return ref_->UID(); }
    float currentTimePos() override { return ref_->currentTimePos(); }
    void setDoScratch(bool on) override { ref_->setDoScratch(on); }
    void setScratchSpeed(float speed) override { ref_->setScratchSpeed(speed); }
    const DJAudioRef* audioRef() const override { return ref_.get(); }

private:
    // Shared ownership keeps the track alive as long as the handle. forAudioRef() turns null away
    // before building one, so the methods dereference this unchecked.
    std::shared_ptr<DJAudioRef> ref_;
};

} // namespace

std::shared_ptr<TurntableHandle> TurntableHandle::forAudioRef(std::shared_ptr<DJAudioRef> ref) {
    if (!ref) {
        return nullptr;
    }
    return std::make_shared<AudioRefTurntableHandle>(std::move(ref));
}

} // namespace tw
