#pragma once

// TWDeckController: one per deck (left and right). Holds the deck as the user
// and the controllers see it — the loaded library item, play, gain, EQ with
// kills, speed, pitch lock, sync, beat remix, six effects with X/Y, the beat
// loop and four cue points — passes every value on to the loaded item's track
// handle, tells its value-change listeners, and obeys DJ messages from the
// control surfaces.
//
// The class is split by concern: TWDeckControllerState.cpp (creation, fields,
// getters, listeners), TWDeckControllerEngine.cpp (loading and the setters
// that reach the engine), TWDeckControllerMessages.cpp (DJ messages).
//
// Threads: the deck's state belongs to the main thread. Every setter, load
// and announcement called on another thread (MIDI input, the engine
// notification thread) posts itself to
// the main thread through MainThread::post and returns at once, so listeners
// and the track handle are only ever reached from the main thread. The scalar
// fields are atomics so that getters may be read from any thread; `loi()` and
// `audioRef()` give a snapshot taken under `loiMutex_`. The slot maps and the
// listener list are touched on the main thread only (the list has a mutex of
// its own so that a token may be released anywhere). Lock order: `loiMutex_`
// is a leaf; no engine call, announcement or post happens while it is held.

#include "model/TWLibraryOutlineItem.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"
#include "platform/SettingsKeys.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class DJAudioRef;
class DeckEngineHandle;

class TWDeckController : public std::enable_shared_from_this<TWDeckController> {
public:
    using Ptr = std::shared_ptr<TWDeckController>;
    using ItemPtr = std::shared_ptr<TWLibraryOutlineItem>;
    using ValueNames = std::vector<std::string>;

    // --- initial values ---------------------------------------------------------
    static constexpr float kInitialGain = 1.0f;
    static constexpr float kFlatEq = 0.5f;
    static constexpr float kNormalSpeed = 1.0f;
    static constexpr float kUnset = -1.0f; // cue times and loop bounds
    static constexpr int kInitialBrmSize = 8;
    static constexpr int kCueCount = 4;
    // Effect X values: the centres (k + 0.5) / 7 of the effects grid's columns.
    static constexpr float kFxEchoInitialX = 0.21428573f;
    static constexpr float kFxBitcrushInitialX = 0.35714287f;
    static constexpr float kFxWahwahInitialX = 0.5f;
    static constexpr float kFxFlangerInitialX = 0.64285713f;
    static constexpr float kFxReverbInitialX = 0.78571427f;
    static constexpr float kFxFilterInitialX = 0.9285714f;

    // The user-defaults key: a new track gets flat EQ, effects off and identity slot maps.
    static constexpr const auto& kPrefNewTrackChangeEffects = Settings::newTrackChangeEffects;

    // --- creation and shared instances -------------------------------------------
    // A new deck, recorded as the left or right shared instance (replacing an
    // earlier deck of that side), observing the analysis notice and the DJ
    // messages. Main thread.
    static Ptr initControllerLeft(bool isLeft);
    static Ptr sharedInstance_Left();
    static Ptr sharedInstance_Right();
    ~TWDeckController();
    TWDeckController(const TWDeckController&) = delete;
    TWDeckController& operator=(const TWDeckController&) = delete;

    void initBRMValues();
    void initFXValues();

    // --- getters (any thread) -----------------------------------------------------
    // Snapshots: the loaded item and its track handle (either may be null).
    ItemPtr loi() const;
    std::shared_ptr<DJAudioRef> audioRef() const;

    // How the deck reaches a track handle: every engine call the deck makes
    // goes through the DeckEngineHandle this makes for the handle (an
    // AudioRefDeckHandle unless set). Tests set one that records the calls.
    // Main thread; null restores the production form.
    using EngineHandleFactory = std::function<std::shared_ptr<DeckEngineHandle>(std::shared_ptr<DJAudioRef>)>;
    void setEngineHandleFactory(EngineHandleFactory factory);

    bool isPlayOn() const { return isPlayOn_; }
    float gain() const { return gain_; }
    float eqLow() const { return isEQLowKilled_ ? 0.0f : eqLow_.load(); }
    float eqMid() const { return isEQMidKilled_ ? 0.0f : eqMid_.load(); }
    float eqHigh() const { return isEQHighKilled_ ? 0.0f : eqHigh_.load(); }
    bool isEQLowKilled() const { return isEQLowKilled_; }
    bool isEQMidKilled() const { return isEQMidKilled_; }
    bool isEQHighKilled() const { return isEQHighKilled_; }
    float speed() const { return speed_; }
    bool isPitchLockOn() const { return isPitchLockOn_; }
    bool isSpeedSyncOn() const { return isSpeedSyncOn_; }
    bool isBRMOn() const { return isBRMOn_; }
    int brmSize() const { return brmSize_; }
    bool isLoopActive() const { return isLoopActive_; }
    float loopFraction() const { return loopFraction_; }
    float loopPreviousFraction() const { return loopPreviousFraction_; }
    float loopTime1() const { return loopStartTime_; }
    float loopTime2() const { return loopEndTime_; }
    float cueTime1() const { return cueTimes_[0]; }
    float cueTime2() const { return cueTimes_[1]; }
    float cueTime3() const { return cueTimes_[2]; }
    float cueTime4() const { return cueTimes_[3]; }
    // kUnset for a number outside 0-3.
    float cueTimeForNum(int num) const;
    bool isLeft() const { return isLeftDeck_; }
    // The piece played at `slot` of the current slot map (main thread); the
    // slot itself outside the map.
    int brmValueAtTime(int slot) const;
    // The main window's other deck (the other shared instance when there is
    // no main window).
    Ptr otherDeckController() const;

    bool isFXEchoOn() const { return fx_[kEcho].on; }
    float fxEchoX() const { return fx_[kEcho].x; }
    float fxEchoY() const { return fx_[kEcho].y; }
    bool isFXBitcrushOn() const { return fx_[kBitcrush].on; }
    float fxBitcrushX() const { return fx_[kBitcrush].x; }
    float fxBitcrushY() const { return fx_[kBitcrush].y; }
    bool isFXWahwahOn() const { return fx_[kWahwah].on; }
    float fxWahwahX() const { return fx_[kWahwah].x; }
    float fxWahwahY() const { return fx_[kWahwah].y; }
    bool isFXFlangerOn() const { return fx_[kFlanger].on; }
    float fxFlangerX() const { return fx_[kFlanger].x; }
    float fxFlangerY() const { return fx_[kFlanger].y; }
    bool isFXReverbOn() const { return fx_[kReverb].on; }
    float fxReverbX() const { return fx_[kReverb].x; }
    float fxReverbY() const { return fx_[kReverb].y; }
    bool isFXFilterOn() const { return fx_[kFilter].on; }
    float fxFilterX() const { return fx_[kFilter].x; }
    float fxFilterY() const { return fx_[kFilter].y; }

    // --- listeners ------------------------------------------------------------------
    // Ends its registration when destroyed or reset (any thread); may outlive the deck.
    class ListenerToken {
    public:
        ListenerToken() = default;
        ListenerToken(ListenerToken&&) noexcept = default;
        ListenerToken& operator=(ListenerToken&& other) noexcept;
        ListenerToken(const ListenerToken&) = delete;
        ListenerToken& operator=(const ListenerToken&) = delete;
        ~ListenerToken() { reset(); }
        void reset();
        bool active() const;

    private:
        friend class TWDeckController;
        struct Registration;
        struct Registry;
        ListenerToken(std::weak_ptr<Registry> registry, std::shared_ptr<Registration> registration);
        std::weak_ptr<Registry> registry_;
        std::shared_ptr<Registration> registration_;
    };

    // Registers `method` for the names in `valueNames` (nullopt: every name).
    // `target` identifies the listener: an announcement whose sender is the
    // target skips it. Called on the main thread; `method` runs there.
    [[nodiscard]] ListenerToken addValueChangeListener(const void* target, std::function<void()> method,
                                                       std::optional<ValueNames> valueNames);
    [[nodiscard]] ListenerToken addValueChangeListener(const void* target, std::function<void()> method) {
        return addValueChangeListener(target, std::move(method), std::nullopt);
    }

    // Calls the interested listeners at once when called on the main thread;
    // from another thread the announcement is posted to the main thread.
    void notifyOfChange(std::string_view name, const void* sender = nullptr);
    void notifyOfChanges(const ValueNames& names, const void* sender = nullptr);
    // Delivered later on the main thread, in the order made.
    void notifyOfChangeOnMainThread(std::string_view name, const void* sender = nullptr);
    void notifyOfChangesOnMainThread(ValueNames names, const void* sender = nullptr);
    // Calls every listener whatever its names.
    void notifyChangeListeners();

    // --- loading --------------------------------------------------------------------
    // Loads the item (null empties the deck). An unreadable file is reported
    // through UserDialogs and leaves the deck as it was.
    void setLoi(ItemPtr item);
    void replaceLOI(ItemPtr item, bool cleanPrevious);
    // The observer of "DJCore_AudioSizeFinalNotif" for the loaded handle.
    void audioRefFinishedLoad(const Notification& notice);
    // The observer of "DJCore_AudioStoppedNotif": when the loaded track ran
    // out while the deck plays, the deck stops, the track goes back to its
    // start and "isPlayOn" is announced, whichever views are shown. The check
    // is made on the main thread (posted there from any other).
    void audioRefStopped(const Notification& notice);
    void updateAllValuesToAudioRef();

    // --- play -------------------------------------------------------------------------
    void setIsPlayOn(bool on);
    void playAfterDelay(float seconds);
    void jumpNearTime(float seconds);

    // --- gain and EQ --------------------------------------------------------------------
    // Values that are not finite numbers are refused; others are clamped to 0-1.
    void setGain(float gain);
    void updateActualGain();
    void setEqLow(float value);
    void setEqMid(float value);
    void setEqHigh(float value);
    void setIsEQLowKilled(bool killed);
    void setIsEQMidKilled(bool killed);
    void setIsEQHighKilled(bool killed);
    void updateEQToAudioRef();

    // --- speed, pitch lock and sync -----------------------------------------------------
    void setSpeed(float speed);
    void setIsPitchLockOn(bool on);
    void setIsSpeedSyncOn(bool on);
    void updateTrackForSpeedSync();
    // This deck's tempo as heard changed (its speed was set, or its track or
    // that track's tempo is new): the other deck follows while its sync is on.
    void tempoDidChange();

    // --- cue points ---------------------------------------------------------------------
    void markCueNow(int num1To4);
    // A time that is not a finite number marks the cue at the play position.
    void setCueTime1(float seconds) { setCueTime(0, seconds); }
    void setCueTime2(float seconds) { setCueTime(1, seconds); }
    void setCueTime3(float seconds) { setCueTime(2, seconds); }
    void setCueTime4(float seconds) { setCueTime(3, seconds); }
    void setCueTime(int num0To3, float seconds);
    void gotoCue(int num0To3);

    // --- beat loops -----------------------------------------------------------------------
    // A loop whose end would not lie after its start is refused.
    void setLoopFraction(float beats);
    void turnOffLoop();
    void setLoopPreviousFraction(float beats);

    // --- effects ----------------------------------------------------------------------------
    void setIsFXEchoOn(bool on) { setFxOn(kEcho, on); }
    void setIsFXBitcrushOn(bool on) { setFxOn(kBitcrush, on); }
    void setIsFXWahwahOn(bool on) { setFxOn(kWahwah, on); }
    void setIsFXFlangerOn(bool on) { setFxOn(kFlanger, on); }
    void setIsFXReverbOn(bool on) { setFxOn(kReverb, on); }
    void setIsFXFilterOn(bool on) { setFxOn(kFilter, on); }
    void setFxEchoX(float v) { setFxValue(kEcho, true, v); }
    void setFxEchoY(float v) { setFxValue(kEcho, false, v); }
    void setFxBitcrushX(float v) { setFxValue(kBitcrush, true, v); }
    void setFxBitcrushY(float v) { setFxValue(kBitcrush, false, v); }
    void setFxWahwahX(float v) { setFxValue(kWahwah, true, v); }
    void setFxWahwahY(float v) { setFxValue(kWahwah, false, v); }
    void setFxFlangerX(float v) { setFxValue(kFlanger, true, v); }
    void setFxFlangerY(float v) { setFxValue(kFlanger, false, v); }
    void setFxReverbX(float v) { setFxValue(kReverb, true, v); }
    void setFxReverbY(float v) { setFxValue(kReverb, false, v); }
    void setFxFilterX(float v) { setFxValue(kFilter, true, v); }
    void setFxFilterY(float v) { setFxValue(kFilter, false, v); }
    void turnAllFXOff();

    // --- beat remix -------------------------------------------------------------------------
    void setIsBRMOn(bool on);
    void setBrmSize(int size);
    void setBRMValue(int piece, int slot);

    // --- DJ messages --------------------------------------------------------------------------
    // The dispatcher of the observed DJ messages (Notification::info is the
    // message). Main thread; from another thread it is posted there.
    void handleControllerMessage(const Notification& notice);
    // The message types the deck observes, in registration order.
    static const std::vector<std::string>& observedMessageTypes();
    // The deck id of this deck's own broadcasts.
    std::uint32_t deckId() const;

private:
    struct PrivateTag {};

public:
    // Use initControllerLeft; public only so that std::make_shared can reach it.
    TWDeckController(PrivateTag, bool isLeft);

private:
    friend struct TWDeckControllerTestAccess;
    enum FxIndex { kEcho, kBitcrush, kWahwah, kFlanger, kReverb, kFilter, kFxCount };
    struct FxState {
        std::atomic<bool> on{false};
        std::atomic<float> x{0.0f};
        std::atomic<float> y{0.0f};
    };
    using Handler = void (TWDeckController::*)(const Value&);

    // True when the caller is on the main thread; otherwise posts `work` (run
    // there on this deck, while it lives) and answers false.
    bool onMainThreadOrPost(std::function<void(TWDeckController&)> work);
    // The loaded item's handle as the deck calls it; null without item or
    // handle. Main thread.
    std::shared_ptr<DeckEngineHandle> engineHandle() const;
    std::shared_ptr<DeckEngineHandle> engineHandleFor(std::shared_ptr<DJAudioRef> ref) const;
    void startObserving();
    void buildControllerMessageMap();
    void storeLoi(ItemPtr item);
    void setFxOn(FxIndex fx, bool on);
    void setFxValue(FxIndex fx, bool isX, float value);
    void pushFxToAudioRef(FxIndex fx, DeckEngineHandle& ref, bool forLoad) const;
    void setEqKnob(std::atomic<float>& knob, float value);
    void setEqKill(std::atomic<bool>& kill, bool killed, const char* name);
    std::array<int, 16>* brmMapForSize(int size);
    bool takesMessageForId(std::uint32_t id) const;
    void broadcast(Value message) const;

    void msgPlay(const Value& m);
    void msgSpeed(const Value& m);
    void msgLoopOn(const Value& m);
    void msgLoopFractionSet(const Value& m);
    void msgCueSet(const Value& m);
    void msgCueJump(const Value& m);
    void msgGain(const Value& m);
    void msgEqHighSet(const Value& m);
    void msgEqHighKill(const Value& m);
    void msgEqMidSet(const Value& m);
    void msgEqMidKill(const Value& m);
    void msgEqLowSet(const Value& m);
    void msgEqLowKill(const Value& m);
    void msgPitchLock(const Value& m);
    void msgSync(const Value& m);
    void msgPan(const Value& m);
    void logHandler(const char* handlerName) const;

    mutable std::mutex loiMutex_;
    ItemPtr loi_; // loiMutex_

    std::atomic<bool> isPlayOn_{false};
    std::atomic<float> gain_{kInitialGain};
    std::atomic<float> eqLow_{kFlatEq}, eqMid_{kFlatEq}, eqHigh_{kFlatEq};
    std::atomic<float> speed_{kNormalSpeed};
    std::atomic<bool> isEQLowKilled_{false}, isEQMidKilled_{false}, isEQHighKilled_{false};
    std::atomic<bool> isPitchLockOn_{true};
    std::atomic<bool> isSpeedSyncOn_{false};
    std::atomic<bool> isBRMOn_{false};
    std::atomic<int> brmSize_{kInitialBrmSize};
    // Slot maps (main thread); only the first 2, 4, 8 or 16 entries are used.
    std::array<int, 16> brmValues2x2_{}, brmValues4x4_{}, brmValues8x8_{}, brmValues16x16_{};
    std::array<int, 16>* brmValues_ = &brmValues8x8_;
    std::array<FxState, kFxCount> fx_;
    std::atomic<bool> isLoopActive_{false};
    std::atomic<float> loopStartTime_{kUnset}, loopEndTime_{kUnset};
    std::atomic<float> loopFraction_{0.0f}, loopPreviousFraction_{0.0f};
    std::array<std::atomic<float>, kCueCount> cueTimes_{};
    const bool isLeftDeck_;

    std::shared_ptr<ListenerToken::Registry> listeners_;
    std::map<std::string, Handler, std::less<>> controllerMessageMap_;
    EngineHandleFactory engineHandleFactory_; // main thread
    std::vector<NotificationCenter::Token> observations_;
};

} // namespace tw
