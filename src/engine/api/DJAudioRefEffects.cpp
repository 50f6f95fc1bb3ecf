// DJAudioRef: the sound's effects by type and its 10-band equaliser.
//
// Each operation finds the sound's effect of one type (DJSound::GetEffect
// creates and inserts it on first use) and calls one setter or getter of it.
// Effects publish their settings through atomics and settings snapshots, so
// a setter here may run while the output callback applies the effect. A
// value that is not a finite number is refused before it reaches an effect
// (and creates nothing).

#include "engine/api/DJAudioRef.h"
#include "engine/api/DJAudioRefRegistry.h"
#include "engine/effects/BitcrusherEffect.h"
#include "engine/effects/ChorusEffect.h"
#include "engine/effects/DoubleBassEffect.h"
#include "engine/effects/EqualizerEffect.h"
#include "engine/effects/FlangerEffect.h"
#include "engine/effects/GainEffect.h"
#include "engine/effects/PanEffect.h"
#include "engine/effects/ReverbEffect.h"
#include "engine/effects/WahWahEffect.h"
#include "engine/sound/DJSound.h"

#include <algorithm>
#include <cmath>

namespace tw {
namespace {

// The flanger's rate control r (0 slowest, 1 fastest) maps onto its sweep
// period: kFlangerSlowestPeriodSpanFloats × (1 − r) + kFlangerFastestPeriodFloats.
constexpr double kFlangerFastestPeriodFloats = 10000.0;
// This is the width of the range, not its upper end: the slowest period is 1990000 + 10000 =
// 2000000, reached at r = 0, and r = 1 leaves only the 10000.
constexpr double kFlangerSlowestPeriodSpanFloats = 1990000.0;

// The effect type of each effect class the handle reaches.
template <class E> constexpr EffectType kTypeOf = EffectType(-1);
// An effect class can be used through the helpers below only if it has a specialisation here. A
// class without one keeps the -1 of the primary template and fails the static_assert in effectOf
// at compile time.
template <> constexpr EffectType kTypeOf<PanEffect> = EffectType::Pan;
template <> constexpr EffectType kTypeOf<EqualizerEffect> = EffectType::Equalizer;
template <> constexpr EffectType kTypeOf<FlangerEffect> = EffectType::Flanger;
template <> constexpr EffectType kTypeOf<ReverbEffect> = EffectType::Reverb;
template <> constexpr EffectType kTypeOf<ChorusEffect> = EffectType::Chorus;
template <> constexpr EffectType kTypeOf<DoubleBassEffect> = EffectType::DoubleBass;
template <> constexpr EffectType kTypeOf<WahWahEffect> = EffectType::WahWah;
template <> constexpr EffectType kTypeOf<BitcrusherEffect> = EffectType::Bitcrusher;
template <> constexpr EffectType kTypeOf<GainEffect> = EffectType::Gain;

// The sound's effect of class E, made on first use; null without a sound.
template <class E> E* effectOf(DJSound* sound) {
    static_assert(int(kTypeOf<E>) >= 0, "an effect class the handle does not reach");
    if (sound == nullptr) {
        return nullptr;
    }
    // The lookup is the same for reading and writing, so even a getter such as gain() can insert
    // an effect into the sound.
    Effect* effect = sound->GetEffect(kTypeOf<E>);
    // The type is compared before the downcast because static_cast checks nothing at run time. A
    // mismatch gives null, which the callers handle just as they handle a missing sound.
    return effect != nullptr && effect->GetType() == kTypeOf<E> ? static_cast<E*>(effect) : nullptr;
}

// Calls `set` with the sound's effect of class E when there is a sound and
// `value` is a finite number.
template <class E, class Set> void setOn(DJSound* sound, float value, Set&& set) {
    // The test comes before effectOf, since the lookup itself may create the effect. It also
    // covers the clamping setters: an infinite value is dropped here, not turned into 0 or 1.
    if (!std::isfinite(value)) {
        return;
    }
    if (E* effect = effectOf<E>(sound)) {
        set(*effect);
    }
}

// `get` of the sound's effect of class E, or `neutral` without a sound.
template <class E, class R, class Get> R getFrom(DJSound* sound, R neutral, Get&& get) {
    // R is deduced from `neutral`, so the literal passed by the caller (0.0f, 0 or false) fixes
    // the return type, and the getter's result is converted to it.
    E* effect = effectOf<E>(sound);
    return effect != nullptr ? R(get(*effect)) : neutral;
}

// std::clamp hands a NaN back unchanged, so the setters that use this inside setOn depend on its
// finite check having run first.
float clampedUnit(float value) {
    return std::clamp(value, 0.0f, 1.0f);
}

// An index outside the equaliser lands on the nearest end band: with 10 bands, -3 becomes 0 and 12
// becomes 9.
int clampedBand(int band) {
    return std::clamp(band, 0, kEqualizerBandCount - 1);
}

} // namespace

int DJAudioRef::flangerPeriodForRate(float rate) {
    // Rates outside 0 to 1 are pulled to the nearest end first, which keeps the period within
    // 10000 to 2000000. For example, 0.25 gives 1990000 × 0.75 + 10000 = 1502500, and 2.0 counts
    // as 1 and gives 10000.
    const double r = double(clampedUnit(rate));
    return int(kFlangerSlowestPeriodSpanFloats * (1.0 - r) + kFlangerFastestPeriodFloats);
}

float DJAudioRef::flangerRateForPeriod(int periodFloats) {
    // Inverts flangerPeriodForRate: a period of 1005000 gives y = 995000 / 1990000 = 0.5, hence a
    // rate of 0.5.
    const double y = (double(periodFloats) - kFlangerFastestPeriodFloats) / kFlangerSlowestPeriodSpanFloats;
    // setLFO passes on periods that never went through the rate mapping, so y can fall outside 0
    // to 1. A period of 5000 reads as rate 1 and one of 3000000 as rate 0.
    return float(1.0 - std::clamp(y, 0.0, 1.0));
}

// --- gain and pan -------------------------------------------------------------

float DJAudioRef::gain() const {
    // Without a sound this returns 0, which a caller can't tell apart from an effect whose gain is
    // 0. The other float getters here behave the same way.
    return getFrom<GainEffect>(soundRef(), 0.0f, [](GainEffect& e) { return e.GetGain(); });
}

void DJAudioRef::setGain(float level) {
    // Capturing by reference is fine because setOn runs the lambda before it returns, or not at
    // all.
    setOn<GainEffect>(soundRef(), level, [&](GainEffect& e) { e.SetGain(level); });
}

float DJAudioRef::pan() const {
    return getFrom<PanEffect>(soundRef(), 0.0f, [](PanEffect& e) { return e.GetPan(); });
}

void DJAudioRef::setPan(float pan) {
    setOn<PanEffect>(soundRef(), pan, [&](PanEffect& e) { e.SetPan(pan); });
}

// --- flanger ------------------------------------------------------------------

void DJAudioRef::setFlangerOn(bool on) {
    // A bool needs no finite check, so the on/off setters go through effectOf directly and skip
    // setOn.
    if (FlangerEffect* flanger = effectOf<FlangerEffect>(soundRef())) {
        flanger->setOn(on);
    }
}

void DJAudioRef::toggleFlanger() {
    if (FlangerEffect* flanger = effectOf<FlangerEffect>(soundRef())) {
        flanger->switchOnOff();
    }
}

void DJAudioRef::setFlangerDepth(float depth) {
    // The flanger-named pair and setDepth/depth reach the same setting, so a change through one
    // shows in the other.
    setDepth(depth);
}

float DJAudioRef::flangerDepth() const {
    return depth();
}

void DJAudioRef::setDepth(float depth) {
    setOn<FlangerEffect>(soundRef(), depth, [&](FlangerEffect& e) { e.setDepth(depth); });
}

float DJAudioRef::depth() const {
    return getFrom<FlangerEffect>(soundRef(), 0.0f, [](FlangerEffect& e) { return e.getDepth(); });
}

void DJAudioRef::setDelay(float delay) {
    setOn<FlangerEffect>(soundRef(), delay, [&](FlangerEffect& e) { e.setDelay(delay); });
}

float DJAudioRef::delay() const {
    return getFrom<FlangerEffect>(soundRef(), 0.0f, [](FlangerEffect& e) { return e.getDelay(); });
}

void DJAudioRef::setLFO(int periodFloats) {
    if (FlangerEffect* flanger = effectOf<FlangerEffect>(soundRef())) {
        // The period is handed over as given, without the limits that setFlangerLFO gets from its
        // rate mapping.
        flanger->setLFO(periodFloats);
    }
}

int DJAudioRef::LFO() const {
    return getFrom<FlangerEffect>(soundRef(), 0, [](FlangerEffect& e) { return e.getLFO(); });
}

void DJAudioRef::setFlangerLFO(float rate) {
    setOn<FlangerEffect>(soundRef(), rate, [&](FlangerEffect& e) { e.setLFO(flangerPeriodForRate(rate)); });
}

float DJAudioRef::flangerLFO() const {
    // The 0 returned without a sound is also the rate of the slowest sweep.
    return getFrom<FlangerEffect>(soundRef(), 0.0f,
                                  [](FlangerEffect& e) { return flangerRateForPeriod(e.getLFO()); });
}

void DJAudioRef::SetForAllSounds(float depth, float delay, int periodFloats) {
    // Each setter checks its own argument, so a NaN depth is skipped while the delay and period
    // still reach every handle visited. Handles without a sound are left as they are.
    DJAudioRefRegistry::shared().forEach([&](DJAudioRef& handle) {
        handle.setDepth(depth);
        handle.setDelay(delay);
        handle.setLFO(periodFloats);
    });
}

void DJAudioRef::ToggleAllForFlanger() {
    // Each flanger is switched from its own current state, so a mixed set stays mixed: on, off
    // becomes off, on.
    DJAudioRefRegistry::shared().forEach([](DJAudioRef& handle) { handle.toggleFlanger(); });
}

// --- reverb and chorus --------------------------------------------------------

void DJAudioRef::setReverbDecay(float decay) {
    setOn<ReverbEffect>(soundRef(), decay, [&](ReverbEffect& e) { e.SetDecay(decay); });
}

float DJAudioRef::reverbDecay() const {
    return getFrom<ReverbEffect>(soundRef(), 0.0f, [](ReverbEffect& e) { return e.GetDecay(); });
}

void DJAudioRef::setReverbWetness(float wetness) {
    setOn<ReverbEffect>(soundRef(), wetness, [&](ReverbEffect& e) { e.SetWetness(wetness); });
}

float DJAudioRef::reverbWetness() const {
    return getFrom<ReverbEffect>(soundRef(), 0.0f, [](ReverbEffect& e) { return e.GetWetness(); });
}

void DJAudioRef::setChorusDisparity(float disparity) {
    setOn<ChorusEffect>(soundRef(), disparity, [&](ChorusEffect& e) { e.SetDisparity(disparity); });
}

float DJAudioRef::chorusDisparity() const {
    return getFrom<ChorusEffect>(soundRef(), 0.0f, [](ChorusEffect& e) { return e.GetDisparity(); });
}

void DJAudioRef::setChorusThickness(float thickness) {
    setOn<ChorusEffect>(soundRef(), thickness, [&](ChorusEffect& e) { e.SetThickness(thickness); });
}

float DJAudioRef::chorusThickness() const {
    return getFrom<ChorusEffect>(soundRef(), 0.0f, [](ChorusEffect& e) { return e.GetThickness(); });
}

// --- wah-wah, double bass, bit-crusher ----------------------------------------

void DJAudioRef::setWahWahStrength(float strength) {
    setOn<WahWahEffect>(soundRef(), strength, [&](WahWahEffect& e) { e.SetStrength(strength); });
}

float DJAudioRef::wahWahStrength() const {
    return getFrom<WahWahEffect>(soundRef(), 0.0f, [](WahWahEffect& e) { return e.GetStrength(); });
}

void DJAudioRef::setWahWahFrequency(float frequency) {
    setOn<WahWahEffect>(soundRef(), frequency, [&](WahWahEffect& e) { e.SetFrequency(frequency); });
}

float DJAudioRef::wahWahFrequency() const {
    return getFrom<WahWahEffect>(soundRef(), 0.0f, [](WahWahEffect& e) { return e.GetFrequency(); });
}

void DJAudioRef::setWahWahUsesBeats(bool uses) {
    if (WahWahEffect* wah = effectOf<WahWahEffect>(soundRef())) {
        wah->SetUsesBeatFrequency(uses);
    }
}

void DJAudioRef::setApplyDoubleBass(bool apply) {
    if (DoubleBassEffect* bass = effectOf<DoubleBassEffect>(soundRef())) {
        bass->SetEnable(apply);
    }
}

bool DJAudioRef::isDoubleBassEnabled() const {
    return getFrom<DoubleBassEffect>(soundRef(), false, [](DoubleBassEffect& e) { return e.IsEnabled(); });
}

void DJAudioRef::setBitcrusherBitLevel(float level) {
    setOn<BitcrusherEffect>(soundRef(), level, [&](BitcrusherEffect& e) { e.SetBitLevel(level); });
}

float DJAudioRef::bitcrusherBitLevel() const {
    return getFrom<BitcrusherEffect>(soundRef(), 0.0f, [](BitcrusherEffect& e) { return e.GetBitLevel(); });
}

void DJAudioRef::setBitcrusherWetLevel(float level) {
    setOn<BitcrusherEffect>(soundRef(), level, [&](BitcrusherEffect& e) { e.SetWetnessLevel(level); });
}

float DJAudioRef::bitcrusherWetLevel() const {
    return getFrom<BitcrusherEffect>(soundRef(), 0.0f,
                                     [](BitcrusherEffect& e) { return e.GetWetnessLevel(); });
}

// --- equaliser ----------------------------------------------------------------

void DJAudioRef::setEQ(int band, float value) {
    setOn<EqualizerEffect>(soundRef(), value, [&](EqualizerEffect& e) {
        // Both arguments are limited here: setEQ(12, 1.5) writes 1.0 to band 9 of the 10.
        e.SetFrequencyIdx(clampedBand(band), clampedUnit(value));
    });
}

float DJAudioRef::getEQValue(int band) const {
    return getFrom<EqualizerEffect>(soundRef(), 0.0f,
                                    [&](EqualizerEffect& e) { return e.GetFrequencyIdx(clampedBand(band)); });
}

void DJAudioRef::setBandGroup(EqBandGroup group, float value) {
    setOn<EqualizerEffect>(soundRef(), value, [&](EqualizerEffect& e) {
        // lastBand is included, so a group from 0 to 2 writes three bands, and one whose firstBand
        // exceeds lastBand writes none. Unlike setEQ, the indices are passed on unclamped, so a
        // group must hold valid bands.
        for (int band = group.firstBand; band <= group.lastBand; ++band) {
            e.SetFrequencyIdx(band, clampedUnit(value));
        }
    });
}

float DJAudioRef::bandGroupValue(EqBandGroup group) const {
    // One band answers for the whole group. If setEQ has since moved another band of the group,
    // the result doesn't show it.
    return getEQValue(group.representativeBand);
}

void DJAudioRef::killBandGroup(EqBandGroup group, bool kill) {
    if (EqualizerEffect* eq = effectOf<EqualizerEffect>(soundRef())) {
        // Covers the same inclusive range as setBandGroup, but calls only the kill setter and
        // writes no level itself.
        for (int band = group.firstBand; band <= group.lastBand; ++band) {
            eq->SetFrequencyKill(band, kill);
        }
    }
}

bool DJAudioRef::isBandGroupKilled(EqBandGroup group) const {
    // As in bandGroupValue, the representative band speaks for the group, but here its index
    // reaches the effect without clamping.
    return getFrom<EqualizerEffect>(
        soundRef(), false, [&](EqualizerEffect& e) { return e.GetFrequencyKill(group.representativeBand); });
}

} // namespace tw
