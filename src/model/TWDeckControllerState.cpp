// TWDeckController: creation, shared instances, getters and the value-change
// listeners.

#include "model/TWDeckController.h"

#include "engine/api/DJAudioRef.h"
#include "engine/api/DJCoreNotifications.h"
#include "model/DeckEngineHandle.h"
#include "model/TWDeckControllerLinks.h"
#include "platform/MainThread.h"

#include <algorithm>

namespace tw {

namespace {

std::mutex gSharedMutex;
// Weak, so that these pointers keep no deck alive: once its owners let go, sharedInstance_Left
// returns null.
std::weak_ptr<TWDeckController> gSharedLeft;  // gSharedMutex
std::weak_ptr<TWDeckController> gSharedRight; // gSharedMutex

} // namespace

// One registration. `active` goes false when its token is released, so an
// announcement already walking a copy of the list skips it.
struct TWDeckController::ListenerToken::Registration {
    // An identity only, compared with an announcement's sender so that a listener can be left out
    // of changes it made itself.
    const void* target = nullptr;
    std::function<void()> method;
    std::optional<ValueNames> valueNames;
    std::atomic<bool> active{true};

    // No list at all means every name is wanted; a list that is present but empty matches none.
    bool wants(std::string_view name) const {
        return !valueNames || std::find(valueNames->begin(), valueNames->end(), name) != valueNames->end();
    }
};

// The deck's listeners in registration order; `mutex` guards the list.
struct TWDeckController::ListenerToken::Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Registration>> list;

    // The copy is walked without the lock, so a listener's method may add or release registrations
    // without deadlocking on this non-recursive mutex. The shared pointers keep each registration
    // alive during the walk.
    std::vector<std::shared_ptr<Registration>> snapshot() {
        std::lock_guard lock(mutex);
        return list;
    }
};

// The registry is held weakly, so a token may outlive its deck; reset then finds no list to clean.
TWDeckController::ListenerToken::ListenerToken(std::weak_ptr<Registry> registry,
                                               std::shared_ptr<Registration> registration)
    : registry_(std::move(registry)), registration_(std::move(registration)) {
}

TWDeckController::ListenerToken& TWDeckController::ListenerToken::operator=(ListenerToken&& other) noexcept {
    if (this != &other) {
        // Releases the old registration first. Merely overwriting it would leave it in the list,
        // still called and with no token to end it. The self-check above keeps a self-move from
        // ending its own registration.
        reset();
        registry_ = std::move(other.registry_);
        registration_ = std::move(other.registration_);
    }
    return *this;
}

void TWDeckController::ListenerToken::reset() {
    if (!registration_) {
        return;
    }
    // Cleared before the list is touched, so walks over an earlier snapshot skip it at once. A
    // call already under way on another thread is not waited for.
    registration_->active = false;
    if (auto registry = registry_.lock()) {
        std::lock_guard lock(registry->mutex);
        // Compares pointers, so just this registration goes even when the same target has several.
        std::erase(registry->list, registration_);
    }
    // The method (and what it captured) is released outside the registry lock.
    registration_.reset();
    registry_.reset();
}

bool TWDeckController::ListenerToken::active() const {
    return registration_ && registration_->active;
}

TWDeckController::TWDeckController(PrivateTag, bool isLeft)
    : isLeftDeck_(isLeft), listeners_(std::make_shared<ListenerToken::Registry>()) {
    for (auto& cue : cueTimes_) {
        cue = kUnset;
    }
    initBRMValues();
    initFXValues();
    // Points at a member of this object. brmValueAtTime dereferences it without a null check, so
    // it has to be set before the deck is used.
    brmValues_ = &brmValues8x8_;
}

TWDeckController::~TWDeckController() = default;

// Creates either side, as `isLeft` says, and makes it the shared instance in place of an earlier
// one. Observing is a separate step because weak_from_this is still empty inside the constructor;
// the message map is filled before it so that the first message finds its handler.
TWDeckController::Ptr TWDeckController::initControllerLeft(bool isLeft) {
    Ptr deck = std::make_shared<TWDeckController>(PrivateTag{}, isLeft);
    {
        std::lock_guard lock(gSharedMutex);
        (isLeft ? gSharedLeft : gSharedRight) = deck;
    }
    deck->buildControllerMessageMap();
    deck->startObserving();
    return deck;
}

TWDeckController::Ptr TWDeckController::sharedInstance_Left() {
    std::lock_guard lock(gSharedMutex);
    return gSharedLeft.lock();
}

TWDeckController::Ptr TWDeckController::sharedInstance_Right() {
    std::lock_guard lock(gSharedMutex);
    return gSharedRight.lock();
}

// The callbacks hold the deck weakly: the registrations belong to the deck, so a strong capture
// would keep it alive for as long as it observes. The locked pointer keeps it alive during a call.
void TWDeckController::startObserving() {
    std::weak_ptr<TWDeckController> weak = weak_from_this();
    auto& center = NotificationCenter::defaultCenter();
    observations_.push_back(center.addObserver(DJCore_AudioSizeFinalNotif, [weak](const Notification& n) {
        if (auto deck = weak.lock()) {
            deck->audioRefFinishedLoad(n);
        }
    }));
    observations_.push_back(center.addObserver(DJCore_AudioStoppedNotif, [weak](const Notification& n) {
        if (auto deck = weak.lock()) {
            deck->audioRefStopped(n);
        }
    }));
    for (const std::string& type : observedMessageTypes()) {
        observations_.push_back(center.addObserver(type, [weak](const Notification& n) {
            if (auto deck = weak.lock()) {
                deck->handleControllerMessage(n);
            }
        }));
    }
}

// Identity maps: brmValueAtTime(5) gives 5 until an entry is changed.
void TWDeckController::initBRMValues() {
    for (int i = 0; i < 16; ++i) {
        brmValues2x2_[i] = i;
        brmValues4x4_[i] = i;
        brmValues8x8_[i] = i;
        brmValues16x16_[i] = i;
    }
}

void TWDeckController::initFXValues() {
    // Assigned to fx_ by position, so these values have to stay in the order of the effect
    // indices.
    static constexpr std::array<float, kFxCount> kInitialX{kFxEchoInitialX,   kFxBitcrushInitialX,
                                                           kFxWahwahInitialX, kFxFlangerInitialX,
                                                           kFxReverbInitialX, kFxFilterInitialX};
    for (int i = 0; i < kFxCount; ++i) {
        fx_[i].on = false;
        fx_[i].x = kInitialX[i];
        fx_[i].y = 0.0f;
    }
}

TWDeckController::ItemPtr TWDeckController::loi() const {
    std::lock_guard lock(loiMutex_);
    return loi_;
}

std::shared_ptr<DJAudioRef> TWDeckController::audioRef() const {
    // Tests and reads one local copy, so a storeLoi on another thread cannot swap the item between
    // the two.
    const ItemPtr item = loi();
    return item ? item->pAudioRef() : nullptr;
}

void TWDeckController::setEngineHandleFactory(EngineHandleFactory factory) {
    engineHandleFactory_ = std::move(factory);
}

// A null ref gives a null handle without asking the factory. With no factory set, each call makes
// a new AudioRefDeckHandle, so callers should not compare handles to tell tracks apart.
std::shared_ptr<DeckEngineHandle> TWDeckController::engineHandleFor(std::shared_ptr<DJAudioRef> ref) const {
    if (!ref) {
        return nullptr;
    }
    if (engineHandleFactory_) {
        return engineHandleFactory_(std::move(ref));
    }
    return std::make_shared<AudioRefDeckHandle>(std::move(ref));
}

std::shared_ptr<DeckEngineHandle> TWDeckController::engineHandle() const {
    return engineHandleFor(audioRef());
}

void TWDeckController::storeLoi(ItemPtr item) {
    // Declared before the inner block so that it outlives the lock guard. Destroyed under the
    // lock, an item whose clean-up reads loi() would deadlock.
    ItemPtr old;
    {
        std::lock_guard lock(loiMutex_);
        old = std::exchange(loi_, std::move(item));
    }
    // The old item (and perhaps its handle) goes here, outside the lock.
}

float TWDeckController::cueTimeForNum(int num) const {
    return num >= 0 && num < kCueCount ? cueTimes_[num].load() : kUnset;
}

// Prefers the main window's deck and falls back on the shared instance; both can be missing, so
// the result may be null.
TWDeckController::Ptr TWDeckController::otherDeckController() const {
    Ptr other = DeckLinks::mainWindowDeck(!isLeftDeck_);
    if (!other) {
        other = isLeftDeck_ ? sharedInstance_Right() : sharedInstance_Left();
    }
    return other;
}

// Slots outside the current size map to themselves: at size 4, slot 6 gives 6 whatever the map
// holds there.
int TWDeckController::brmValueAtTime(int slot) const {
    const int size = brmSize_;
    return slot >= 0 && slot < size ? (*brmValues_)[slot] : slot;
}

std::array<int, 16>* TWDeckController::brmMapForSize(int size) {
    switch (size) {
    case 2:
        return &brmValues2x2_;
    case 4:
        return &brmValues4x4_;
    case 8:
        return &brmValues8x8_;
    case 16:
        return &brmValues16x16_;
    default:
        return nullptr;
    }
}

// True means the caller is on the main thread and must do the work itself, since `work` is not
// run. False means it was posted and the caller must return. Callers pass a lambda that calls the
// same method again, which then gets true.
bool TWDeckController::onMainThreadOrPost(std::function<void(TWDeckController&)> work) {
    if (MainThread::isMainThread()) {
        return true;
    }
    MainThread::postTo(weak_from_this(), std::move(work));
    return false;
}

TWDeckController::ListenerToken
TWDeckController::addValueChangeListener(const void* target, std::function<void()> method,
                                         std::optional<ValueNames> valueNames) {
    auto registration = std::make_shared<ListenerToken::Registration>();
    registration->target = target;
    registration->method = std::move(method);
    registration->valueNames = std::move(valueNames);
    {
        std::lock_guard lock(listeners_->mutex);
        // The registration is complete before it enters the list, as another thread's snapshot may
        // pick it up right away.
        listeners_->list.push_back(registration);
    }
    return ListenerToken(listeners_, std::move(registration));
}

void TWDeckController::notifyOfChange(std::string_view name, const void* sender) {
    notifyOfChanges(ValueNames{std::string(name)}, sender);
}

// Calls a listener once per announcement however many of its names match, in registration order:
// {"speed", "gain"} gives one call to a listener that wants both.
void TWDeckController::notifyOfChanges(const ValueNames& names, const void* sender) {
    if (!MainThread::isMainThread()) {
        notifyOfChangesOnMainThread(names, sender);
        return;
    }
    for (const auto& listener : listeners_->snapshot()) {
        // `active` is read at each step, so a listener released by an earlier one in the same walk
        // is skipped. A null sender excludes nobody.
        if (!listener->active || (sender && listener->target == sender) || !listener->method) {
            continue;
        }
        const bool wanted = std::any_of(names.begin(), names.end(),
                                        [&](const std::string& name) { return listener->wants(name); });
        if (wanted) {
            listener->method();
        }
    }
}

void TWDeckController::notifyOfChangeOnMainThread(std::string_view name, const void* sender) {
    notifyOfChangesOnMainThread(ValueNames{std::string(name)}, sender);
}

// Posts even when already on the main thread. The names are taken by value because the caller's
// list may be gone when the lambda runs.
void TWDeckController::notifyOfChangesOnMainThread(ValueNames names, const void* sender) {
    // The deck is kept alive until the announcement is made; the sender is
    // only an identity here.
    Ptr self = shared_from_this();
    MainThread::post([self, names = std::move(names), sender] { self->notifyOfChanges(names, sender); });
}

// Ignores names and senders: each active listener with a method is called. Off the main thread the
// deck is posted weakly, unlike in notifyOfChangesOnMainThread, which holds it strongly.
void TWDeckController::notifyChangeListeners() {
    if (!onMainThreadOrPost([](TWDeckController& deck) { deck.notifyChangeListeners(); })) {
        return;
    }
    for (const auto& listener : listeners_->snapshot()) {
        if (listener->active && listener->method) {
            listener->method();
        }
    }
}

} // namespace tw
