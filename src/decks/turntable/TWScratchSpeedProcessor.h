#pragma once

// TWScratchSpeedProcessor: turns the movement of a scratched record into the
// signed playback speed the engine plays in scratch mode (1.0 normal forward,
// negative backwards). The turntable drives it once per animation tick:
// updateWithScratchTimeDiff while the record is held or a jog wheel turns it,
// updateWithoutScratch afterwards so the speed glides back to the deck's own.
//
// Two stages smooth the input: a target speed follows the measured wheel
// speed through a time-weighted filter, and the current speed approaches the
// target at a limited rate (faster when far away, doubled across zero).
// Mouse and jog-wheel ("impulse") input use different rates and limits.
//
// Time comes from an injected monotonic clock (seconds), so a wall-clock
// change cannot make a tick's time step negative.
//
// Threads: no lock of its own; the turntable calls it on the main thread
// under its scratch mutex. Qt-free.

#include <functional>
#include <memory>

namespace tw {

class TWDeckController;

inline constexpr float MAX_SCRATCH_SPEED = 10.0f;
inline constexpr float MIN_SCRATCH_SPEED = 0.001f;

// -10 below -MAX_SCRATCH_SPEED, 10 above it, 0 strictly inside the dead zone
// (-MIN_SCRATCH_SPEED, MIN_SCRATCH_SPEED), else the speed unchanged.
double TWScratch_KeepMinMax(double speed);
// True when one is strictly negative and the other strictly positive.
bool TWScratch_SignOposite(double a, double b);

// What the model needs of the deck: its speed and whether it holds a track.
struct ScratchDeck {
    std::function<float()> speed;
    std::function<bool()> hasItem;
    // The deck controller's own speed and item.
    static ScratchDeck of(const std::shared_ptr<TWDeckController>& deck);
};

class TWScratchSpeedProcessor {
public:
    using MonotonicClock = std::function<double()>;

    // Rates of the current speed toward the target, per second of tick time.
    struct RateTable {
        double firstLimit, firstRate;
        double secondLimit, secondRate;
        double otherRate;
    };
    static constexpr RateTable kMouseRates{10.0, 5.0, 20.0, 20.0, 40.0};
    static constexpr RateTable kImpulseRates{3.0, 10.0, 10.0, 40.0, 40.0};
    // Rate once the input has stood still this long.
    static constexpr double kStandingStillSeconds = 0.1;
    static constexpr double kStandingStillRate = 60.0;
    // Two updates closer than this change nothing but the update time.
    static constexpr double kMinUpdateSeconds = 0.0001;
    // Turntable units of movement to track seconds.
    static constexpr float kDiffScale = 0.3f;
    static constexpr double kTargetFilterRate = 50.0;
    static constexpr double kImpulseLimit = 5.0;
    static constexpr double kImpulseGlideLimit = 2.0;
    static constexpr double kGlideRate = 10.0;
    static constexpr double kAtSourceTolerance = 0.001;

    // `clock` defaults to the installed platform clock's monotonic seconds.
    explicit TWScratchSpeedProcessor(MonotonicClock clock = {});

    void scratchTouchDown(ScratchDeck deck);
    void impulseBegin(ScratchDeck deck);
    void scratchTouchUp() { isTouchDown_ = false; }
    void impulseEnd() { isTouchDown_ = false; }

    bool isSpeedAtSource() const;
    bool isScratching() const;

    // `diff`: the movement since the last tick in turntable units, positive forwards.
    void updateWithScratchTimeDiff(float diff);
    void updateWithoutScratch();

    float currentScratchSpeed() const { return float(currentSpeed_); }
    double currentSpeed() const { return currentSpeed_; }
    double targetSpeed() const { return targetSpeed_; }
    bool isTouchDown() const { return isTouchDown_; }
    bool isImpulseMode() const { return isImpulseMode_; }

    // The step rate (per second) for a gap between target and current speed.
    static double stepRateFor(double gap, bool impulseMode);
    // The glide's step back toward the deck's speed over `dt` for a gap:
    // 10 per second, doubled for a gap above 10, four times above 20, and
    // four times again in impulse mode.
    static double glideStep(double gap, double dt, bool impulseMode);
    // `current` moved toward `target` by `step` without overshooting.
    static double approach(double current, double target, double step);

private:
    void touchDown(ScratchDeck deck, bool impulse);
    double deckSpeed() const;
    bool deckHasItem() const;

    MonotonicClock clock_;
    double lastUpdateTime_;
    double currentSpeed_ = 1.0;
    double targetSpeed_ = 0.0;
    ScratchDeck deck_;
    double timeOfAllZeroDiffs_ = 0.0;
    bool isTouchDown_ = false;
    bool isImpulseMode_ = false;
};

} // namespace tw
