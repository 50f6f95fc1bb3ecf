// The track handle's effects, equaliser, beat remix, meters, waveform means
// and monitor routing, through the engine facade on a hand-pulled backend
// with real sine files.

#include "../FacadeTestSupport.h"

#include "engine/effects/EqualizerEffect.h"
#include "engine/effects/FlangerEffect.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <thread>

namespace tw::test {
namespace {

// NaN answers false to every comparison, so a clamp written with less-than tests would let it
// through, and infinity would clamp to a valid end of the range. Setters therefore need a check of
// their own for both, which is what these two values exercise.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// A quarter of full scale leaves headroom for effects that add level. The tests derive two
// expected levels from it: the root mean square, 0.25 / √2 ≈ 0.177, and the mean absolute level,
// 0.25 × 2/π ≈ 0.159.
constexpr double kToneAmplitude = 0.25;
// The mean absolute level of a sine of amplitude A is 2A/π.
constexpr double kSineMeanPerAmplitude = 2.0 / std::numbers::pi;
// Band 2's centre as the equaliser places it at 44100 Hz (designed for 48000).
constexpr double kLowBandToneHz = 125.0 * 44100.0 / 48000.0;
// Samples are interleaved stereo, so 1024 floats are 512 frames. The render length of 26 blocks is
// 26624 floats or 13312 frames, about 0.30 s at 44100 Hz; the settling part of 4 blocks is 2048
// frames, about 46 ms. Both lengths must stay even, or the left and right channels would swap in
// the measurements.
constexpr unsigned kBlockFloats = 1024;
// What is rendered and measured: 0.3 s, inside the chunks a whole-file sound
// decodes when it opens.
constexpr unsigned kRenderFloats = 26 * kBlockFloats;
// The first part of a render is left out of the level: filters settle.
constexpr unsigned kSettleFloats = 4 * kBlockFloats;

// Sine files made once per test program.
class SineFiles {
public:
    // The function-local static is built on the first call and kept until the program ends, so the
    // tools that write the files run once however many tests ask for a tone. Tests share the files
    // and must only read them.
    static SineFiles& get() {
        static SineFiles files;
        return files;
    }
    std::string lowTone() const { return lowTone_.string(); }
    std::string midTone() const { return midTone_.string(); }

private:
    // The low tone is 125 × 44100 / 48000 ≈ 114.84 Hz, which puts it on the centre of band 2 so
    // that killing that band's group takes out nearly all of it. The mid tone is a plain 1000 Hz.
    // Both last 3 s in stereo at 44100 Hz, and tests rely on that length.
    SineFiles()
        : lowTone_(
              makeSineWav(dir_.path(), ToneSpec{kLowBandToneHz, 3.0, 44100, 2, kToneAmplitude}, "low.wav")),
          midTone_(makeSineWav(dir_.path(), ToneSpec{1000.0, 3.0, 44100, 2, kToneAmplitude}, "mid.wav")) {}
    // Must stay declared before the two paths: members are initialised in declaration order, and
    // the paths' initialisers write their files into this directory. It is also destroyed last for
    // the same reason.
    TempDir dir_{"tarnwave-effects"};
    std::filesystem::path lowTone_;
    std::filesystem::path midTone_;
};

struct Levels {
    double left = 0.0;
    double right = 0.0;
    // Combines the channels by mean power rather than by averaging the two levels: 0.2 on the left
    // and silence on the right gives sqrt(0.04 / 2) ≈ 0.141, not 0.1.
    double both() const { return std::sqrt((left * left + right * right) / 2.0); }
};

// Root mean square of each channel, leaving out the first kSettleFloats.
Levels rmsOf(const std::vector<float>& block) {
    // The sums are kept in double because some eleven thousand squared floats are added up per
    // channel, and a float total would lose the small terms.
    double left = 0.0;
    double right = 0.0;
    std::size_t frames = 0;
    // Starting at an even offset keeps index i on the left channel and i + 1 on the right. The
    // bound i + 1 < size drops a trailing half frame. The block has to be longer than the settling
    // part, since with no frame counted the divisions below are 0 / 0 and give NaN. A full render
    // leaves 11264 frames, about 255 periods of the 1000 Hz tone.
    for (std::size_t i = kSettleFloats; i + 1 < block.size(); i += 2) {
        left += double(block[i]) * block[i];
        right += double(block[i + 1]) * block[i + 1];
        ++frames;
    }
    return {std::sqrt(left / double(frames)), std::sqrt(right / double(frames))};
}

// Compares two renders sample by sample, so it only means something when both started at the same
// track position, as render() arranges. The comparison stops at the end of the shorter one, and
// the answer is 0 when either is no longer than the settling part.
double largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    double largest = 0.0;
    for (std::size_t i = kSettleFloats; i < a.size() && i < b.size(); ++i) {
        largest = std::max(largest, double(std::fabs(a[i] - b[i])));
    }
    return largest;
}

class DJAudioRefEffectsTest : public FacadeTest {
protected:
    void SetUp() override {
        FacadeTest::SetUp();
        startEngine();
    }

    // The second argument asks for a whole-file sound rather than a streamed one. The check is
    // EXPECT and not ASSERT because GoogleTest's fatal assertions return without a value and
    // cannot be used in a function that returns one; a null handle is therefore reported here and
    // still handed to the caller.
    static std::shared_ptr<DJAudioRef> toneHandle(const std::string& path) {
        auto handle = DJAudioRef::initWithFile(path, false);
        EXPECT_NE(handle, nullptr);
        return handle;
    }

    // Plays the handle from the start and answers its processed output (the
    // sound's own blocks, after its effects, before the master mix).
    static std::vector<float> render(DJAudioRef& handle) {
        // Rewinding first makes every render cover the same stretch of the file, which is what
        // lets a dry and a wet render of one handle be compared sample by sample.
        handle.setTrackTimePosition(0.0f);
        handle.play();
        std::vector<float> out;
        DJSound* sound = handle.soundRef();
        // Pulls from the sound itself instead of through the backend, so neither other decks nor
        // the master mix enter the result. The loop runs exactly 26 times, because the render
        // length is a multiple of the block. Each block is copied out before the next one is asked
        // for.
        while (out.size() < kRenderFloats) {
            const float* block = sound->GetData(kBlockFloats);
            out.insert(out.end(), block, block + kBlockFloats);
        }
        handle.stop();
        return out;
    }

    // Gives access to the per-band kill flags, which the tests set and read on the effect instead
    // of through the handle. The cast is unchecked, so the effect of that type has to be an
    // EqualizerEffect and has to exist; the caller has already issued a kill through the handle.
    static EqualizerEffect& equalizerOf(DJAudioRef& handle) {
        return *static_cast<EqualizerEffect*>(handle.soundRef()->GetEffect(EffectType::Equalizer));
    }
};

// --- effects by type ----------------------------------------------------------

TEST_F(DJAudioRefEffectsTest, EachEffectTypeIsReachedAndItsSettingsReadBack) {
    // One row is one setter with its getter. Getters are wrapped to return float so that bools and
    // integer periods share the table; 123456 and 1502500 are below 2^24 and so survive the
    // conversion exactly. The expected value is what is stored, not what was passed: gain 3.0
    // reads back as 1.0, and a delay of 3.0 reads back as the fixed delay.
    struct Case {
        const char* name;
        EffectType type;
        std::function<void(DJAudioRef&)> set;
        std::function<float(DJAudioRef&)> read;
        float expected;
    };
    const Case cases[] = {
        {"gain", EffectType::Gain, [](DJAudioRef& r) { r.setGain(0.7f); },
         [](DJAudioRef& r) { return r.gain(); }, 0.7f},
        {"gain above 1", EffectType::Gain, [](DJAudioRef& r) { r.setGain(3.0f); },
         [](DJAudioRef& r) { return r.gain(); }, 1.0f},
        {"pan", EffectType::Pan, [](DJAudioRef& r) { r.setPan(-0.4f); },
         [](DJAudioRef& r) { return r.pan(); }, -0.4f},
        {"flanger depth", EffectType::Flanger, [](DJAudioRef& r) { r.setFlangerDepth(0.3f); },
         [](DJAudioRef& r) { return r.flangerDepth(); }, 0.3f},
        {"depth", EffectType::Flanger, [](DJAudioRef& r) { r.setDepth(0.6f); },
         [](DJAudioRef& r) { return r.depth(); }, 0.6f},
        {"delay keeps its fixed value", EffectType::Flanger, [](DJAudioRef& r) { r.setDelay(3.0f); },
         [](DJAudioRef& r) { return r.delay(); }, FlangerEffect::kDelayValue},
        {"LFO period", EffectType::Flanger, [](DJAudioRef& r) { r.setLFO(123456); },
         [](DJAudioRef& r) { return float(r.LFO()); }, 123456.0f},
        {"flanger rate", EffectType::Flanger, [](DJAudioRef& r) { r.setFlangerLFO(0.25f); },
         [](DJAudioRef& r) { return float(r.LFO()); }, 1502500.0f},
        {"reverb decay", EffectType::Reverb, [](DJAudioRef& r) { r.setReverbDecay(0.6f); },
         [](DJAudioRef& r) { return r.reverbDecay(); }, 0.6f},
        {"reverb wetness above 1", EffectType::Reverb, [](DJAudioRef& r) { r.setReverbWetness(1.7f); },
         [](DJAudioRef& r) { return r.reverbWetness(); }, 1.0f},
        {"chorus disparity", EffectType::Chorus, [](DJAudioRef& r) { r.setChorusDisparity(0.3f); },
         [](DJAudioRef& r) { return r.chorusDisparity(); }, 0.3f},
        {"chorus thickness", EffectType::Chorus, [](DJAudioRef& r) { r.setChorusThickness(0.8f); },
         [](DJAudioRef& r) { return r.chorusThickness(); }, 0.8f},
        {"wah-wah strength", EffectType::WahWah, [](DJAudioRef& r) { r.setWahWahStrength(0.5f); },
         [](DJAudioRef& r) { return r.wahWahStrength(); }, 0.5f},
        {"wah-wah frequency", EffectType::WahWah, [](DJAudioRef& r) { r.setWahWahFrequency(0.2f); },
         [](DJAudioRef& r) { return r.wahWahFrequency(); }, 0.2f},
        {"double bass", EffectType::DoubleBass, [](DJAudioRef& r) { r.setApplyDoubleBass(true); },
         [](DJAudioRef& r) { return float(r.isDoubleBassEnabled()); }, 1.0f},
        {"bit level", EffectType::Bitcrusher, [](DJAudioRef& r) { r.setBitcrusherBitLevel(0.5f); },
         [](DJAudioRef& r) { return r.bitcrusherBitLevel(); }, 0.5f},
        {"bit-crusher wetness", EffectType::Bitcrusher, [](DJAudioRef& r) { r.setBitcrusherWetLevel(0.25f); },
         [](DJAudioRef& r) { return r.bitcrusherWetLevel(); }, 0.25f},
        {"equaliser band", EffectType::Equalizer, [](DJAudioRef& r) { r.setEQ(4, 0.8f); },
         [](DJAudioRef& r) { return r.getEQValue(4); }, 0.8f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new handle for each row starts with an empty effect chain. Sharing one would leave the
        // effects of earlier rows in the chain and break the comparison with a single type below.
        auto handle = toneHandle(SineFiles::get().midTone());
        c.set(*handle);
        EXPECT_FLOAT_EQ(c.read(*handle), c.expected);
        // Checked after both the setter and the getter have run, so it also shows that the getter
        // found the setter's effect and did not add a second one.
        EXPECT_EQ(handle->soundRef()->GetEffectChainTypes(), std::vector<EffectType>{c.type})
            << "the one effect of its type, made by the first call";
    }
}

TEST_F(DJAudioRefEffectsTest, TheFirstCallOfATypeMakesItsEffectAndLaterCallsReuseIt) {
    auto handle = toneHandle(SineFiles::get().midTone());
    DJSound* sound = handle->soundRef();
    EXPECT_FLOAT_EQ(handle->gain(), 0.5f) << "a getter makes the effect too";
    // The address is kept and compared after the later calls: an equal pointer proves the gain
    // effect was reused, where equal values alone would not.
    Effect* gain = sound->GetEffect(EffectType::Gain);
    handle->setGain(0.2f);
    handle->setEQ(0, 0.5f);
    handle->setChorusDisparity(0.1f);
    handle->setBitcrusherBitLevel(0.1f);
    handle->setFlangerOn(true);
    handle->setReverbDecay(0.1f);
    handle->setWahWahStrength(0.1f);
    handle->setGain(0.3f);
    EXPECT_EQ(sound->GetEffect(EffectType::Gain), gain);
    // The chain's order is fixed by type and not by the order of the calls. Here the chorus and
    // the bit-crusher were asked for before the flanger, yet the flanger stands ahead of both.
    // Moving an effect within the chain would change the sound, so a new type needs its place in
    // this list too.
    EXPECT_EQ(sound->GetEffectChainTypes(),
              (std::vector<EffectType>{EffectType::Gain, EffectType::Equalizer, EffectType::Flanger,
                                       EffectType::Reverb, EffectType::Chorus, EffectType::WahWah,
                                       EffectType::Bitcrusher}));
}

TEST_F(DJAudioRefEffectsTest, ValuesThatAreNotNumbersAreRefusedAndMakeNoEffect) {
    // Every float setter of an effect belongs here. Infinity is refused like NaN, unlike finite
    // values out of range, which other tests show being clamped.
    const std::function<void(DJAudioRef&, float)> setters[] = {
        [](DJAudioRef& r, float v) { r.setGain(v); },
        [](DJAudioRef& r, float v) { r.setPan(v); },
        [](DJAudioRef& r, float v) { r.setFlangerDepth(v); },
        [](DJAudioRef& r, float v) { r.setDelay(v); },
        [](DJAudioRef& r, float v) { r.setFlangerLFO(v); },
        [](DJAudioRef& r, float v) { r.setReverbDecay(v); },
        [](DJAudioRef& r, float v) { r.setReverbWetness(v); },
        [](DJAudioRef& r, float v) { r.setChorusDisparity(v); },
        [](DJAudioRef& r, float v) { r.setChorusThickness(v); },
        [](DJAudioRef& r, float v) { r.setWahWahStrength(v); },
        [](DJAudioRef& r, float v) { r.setWahWahFrequency(v); },
        [](DJAudioRef& r, float v) { r.setBitcrusherBitLevel(v); },
        [](DJAudioRef& r, float v) { r.setBitcrusherWetLevel(v); },
        [](DJAudioRef& r, float v) { r.setEQ(3, v); },
        [](DJAudioRef& r, float v) { r.setLowFrequency(v); },
        [](DJAudioRef& r, float v) { r.setMidFrequency(v); },
        [](DJAudioRef& r, float v) { r.setHiFrequency(v); },
    };
    auto handle = toneHandle(SineFiles::get().midTone());
    for (const auto& set : setters) {
        set(*handle, kNaN);
        set(*handle, kInf);
        set(*handle, -kInf);
    }
    // One look at the end covers all 17 setters with their three values each. An empty chain means
    // the value is checked before the effect is fetched; a setter that fetched first would leave
    // an unused effect behind even though it refused the value.
    EXPECT_TRUE(handle->soundRef()->GetEffectChainTypes().empty());
}

// The sweep period falls in a straight line as the rate rises: period = 2000000 - rate × 1990000,
// with the rate first clamped to 0-1. A rate of 0.25 gives 2000000 - 497500 = 1502500, and back
// again (2000000 - 1502500) / 1990000 = 0.25. Rates of -1 and 2 land on the two ends, so they read
// back as 0 and 1.
TEST_F(DJAudioRefEffectsTest, FlangerRateMapsOntoTheSweepPeriodAndBack) {
    const struct {
        float rate;
        int period;
        float readBack;
    } cases[] = {
        {0.0f, 2000000, 0.0f}, {1.0f, 10000, 1.0f},    {0.25f, 1502500, 0.25f},
        {0.5f, 1005000, 0.5f}, {-1.0f, 2000000, 0.0f}, {2.0f, 10000, 1.0f},
    };
    auto handle = toneHandle(SineFiles::get().midTone());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(DJAudioRef::flangerPeriodForRate(c.rate), c.period);
        handle->setFlangerLFO(c.rate);
        EXPECT_EQ(handle->LFO(), c.period);
        EXPECT_FLOAT_EQ(handle->flangerLFO(), c.readBack);
    }
    // Periods outside the rate's range read as its ends.
    EXPECT_FLOAT_EQ(DJAudioRef::flangerRateForPeriod(1), 1.0f);
    EXPECT_FLOAT_EQ(DJAudioRef::flangerRateForPeriod(5000000), 0.0f);
}

TEST_F(DJAudioRefEffectsTest, ClassOperationsReachTheFlangerOfEveryRegisteredHandle) {
    auto a = toneHandle(SineFiles::get().midTone());
    auto b = toneHandle(SineFiles::get().lowTone());
    // The arguments are depth, delay and sweep period. The 2.0 given for the delay is not kept:
    // each flanger goes on answering its fixed delay value.
    DJAudioRef::SetForAllSounds(0.4f, 2.0f, 77777);
    // Both handles are held for the whole test. The call above reaches handles through the
    // registry and not through these variables, so nothing here names which ones to change.
    for (const auto& handle : {a, b}) {
        EXPECT_FLOAT_EQ(handle->depth(), 0.4f);
        EXPECT_FLOAT_EQ(handle->delay(), FlangerEffect::kDelayValue);
        EXPECT_EQ(handle->LFO(), 77777);
    }

    // The flanger is off at first: toggling all twice brings every one back.
    const std::vector<float> dry = render(*a);
    DJAudioRef::ToggleAllForFlanger();
    const std::vector<float> toggled = render(*a);
    DJAudioRef::ToggleAllForFlanger();
    const std::vector<float> back = render(*a);
    // The first limit is far above rounding noise and shows that the toggle was heard; the second
    // allows no audible change at all. The dry render already has the flanger in its chain,
    // switched off, so the comparison is between off and on and not between absent and present.
    EXPECT_GT(largestDifference(dry, toggled), 0.01);
    EXPECT_LT(largestDifference(dry, back), 1e-6);
}

// --- the processed output -----------------------------------------------------

TEST_F(DJAudioRefEffectsTest, EachEffectChangesTheProcessedOutputAsItsSettingsSay) {
    struct Case {
        const char* name;
        std::function<void(DJAudioRef&)> apply;
        // Expected level of the wet render against the dry one (left, right);
        // a negative value asks only that the output differ.
        double leftRatio;
        double rightRatio;
    };
    // Ratios are against a render made before the effect exists. Gain 0.5 is the neutral setting,
    // so 0.25 gives 0.25 / 0.5 = 0.5. Pan lowers only the side it moves away from: at 0.5 to the
    // right the left channel keeps 1 - 0.5 = 0.5 of its level and the right one stays at 1. The
    // equaliser row sets the mid bands to their neutral 0.5 and so expects the level to be
    // unchanged.
    const Case cases[] = {
        {"gain a quarter halves the level", [](DJAudioRef& r) { r.setGain(0.25f); }, 0.5, 0.5},
        {"gain 0 silences", [](DJAudioRef& r) { r.setGain(0.0f); }, 0.0, 0.0},
        {"pan left silences the right", [](DJAudioRef& r) { r.setPan(-1.0f); }, 1.0, 0.0},
        {"pan right halfway", [](DJAudioRef& r) { r.setPan(0.5f); }, 0.5, 1.0},
        {"flanger on", [](DJAudioRef& r) { r.setFlangerOn(true); }, -1.0, -1.0},
        {"reverb",
         [](DJAudioRef& r) {
             r.setReverbDecay(0.8f);
             r.setReverbWetness(1.0f);
         },
         -1.0, -1.0},
        {"chorus", [](DJAudioRef& r) { r.setChorusThickness(1.0f); }, -1.0, -1.0},
        {"wah-wah",
         [](DJAudioRef& r) {
             r.setWahWahStrength(1.0f);
             r.setWahWahFrequency(1.0f);
         },
         -1.0, -1.0},
        {"bit-crusher",
         [](DJAudioRef& r) {
             r.setBitcrusherBitLevel(0.5f);
             r.setBitcrusherWetLevel(1.0f);
         },
         -1.0, -1.0},
        {"double bass", [](DJAudioRef& r) { r.setApplyDoubleBass(true); }, -1.0, -1.0},
        {"flat equaliser changes nothing", [](DJAudioRef& r) { r.setMidFrequency(0.5f); }, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto handle = toneHandle(SineFiles::get().midTone());
        // The dry render has to come before the settings are applied, on the same handle;
        // afterwards the effect stays in the chain and there is no untouched output left to
        // measure.
        const std::vector<float> dry = render(*handle);
        c.apply(*handle);
        const std::vector<float> wet = render(*handle);
        const Levels dryLevel = rmsOf(dry);
        const Levels wetLevel = rmsOf(wet);
        // Expects 0.25 / √2 ≈ 0.177. This one is fatal because the ratios below divide by the dry
        // level: a silent file would turn them into NaN or infinity and hide the real cause.
        ASSERT_NEAR(dryLevel.left, kToneAmplitude / std::numbers::sqrt2, 0.01) << "the tone plays";
        // The sign of the left ratio alone picks the branch, so a row that only asks for a
        // difference carries -1 on both sides by convention.
        if (c.leftRatio < 0.0) {
            EXPECT_GT(largestDifference(dry, wet), 0.01);
            // Silence would also differ from the dry render, so the wet one must have some level
            // left as well.
            EXPECT_GT(wetLevel.both(), 0.0);
        } else {
            EXPECT_NEAR(wetLevel.left / dryLevel.left, c.leftRatio, 0.02);
            EXPECT_NEAR(wetLevel.right / dryLevel.right, c.rightRatio, 0.02);
        }
    }
}

TEST_F(DJAudioRefEffectsTest, AKilledBandGroupRemovesItsBandsAndSparesTheOthers) {
    struct Case {
        const char* name;
        std::function<void(DJAudioRef&, bool)> kill;
        // Level of the low tone (in band 2) with the kill on, against without
        // (0.1 is -20 dB).
        double maxRatio;
        double minRatio;
    };
    // The limits widen with the distance of the bands concerned from the tone. The mid group
    // starts two bands above band 2 and its filters still touch the tone a little, so 0.8 to 1.1
    // is allowed; the high group is far enough away for 2 percent. The knob row stands in for a
    // kill by moving between 0 and the neutral 0.5.
    const Case cases[] = {
        {"low kill removes the low tone", [](DJAudioRef& r, bool k) { r.killLowFrequency(k); }, 0.1, 0.0},
        {"mid kill leaves it", [](DJAudioRef& r, bool k) { r.killMidFrequency(k); }, 1.1, 0.8},
        {"high kill leaves it", [](DJAudioRef& r, bool k) { r.killHiFrequency(k); }, 1.02, 0.98},
        {"low knob at 0 removes it too", [](DJAudioRef& r, bool k) { r.setLowFrequency(k ? 0.0f : 0.5f); },
         0.1, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto handle = toneHandle(SineFiles::get().lowTone());
        // The open level is taken after an explicit call with false, so all three renders go
        // through the same command and differ only in its setting.
        c.kill(*handle, false);
        const double open = rmsOf(render(*handle)).both();
        c.kill(*handle, true);
        const double killed = rmsOf(render(*handle)).both();
        c.kill(*handle, false);
        const double reopened = rmsOf(render(*handle)).both();
        EXPECT_LE(killed / open, c.maxRatio);
        EXPECT_GE(killed / open, c.minRatio);
        EXPECT_NEAR(reopened / open, 1.0, 0.02) << "lifting the kill restores the band";
    }
}

// --- equaliser groups ---------------------------------------------------------

TEST_F(DJAudioRefEffectsTest, BandGroupsSetTheirOwnBandsAndReadTheirRepresentative) {
    struct Case {
        const char* name;
        std::function<void(DJAudioRef&, float)> set;
        std::function<float(DJAudioRef&)> read;
        int first;
        int last;
        int representative;
    };
    // The groups split the ten bands without gap or overlap: 0-3, 4-6 and 7-9. The last column is
    // the one band a group's getter reads, and it is not always the middle one: the high group
    // reads band 9.
    const Case cases[] = {
        {"low", [](DJAudioRef& r, float v) { r.setLowFrequency(v); },
         [](DJAudioRef& r) { return r.lowFrequency(); }, 0, 3, 2},
        {"mid", [](DJAudioRef& r, float v) { r.setMidFrequency(v); },
         [](DJAudioRef& r) { return r.midFrequency(); }, 4, 6, 5},
        {"high", [](DJAudioRef& r, float v) { r.setHiFrequency(v); },
         [](DJAudioRef& r) { return r.hiFrequency(); }, 7, 9, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto handle = toneHandle(SineFiles::get().midTone());
        c.set(*handle, 0.3f);
        // Goes over all bands and not just the group, so a setter that spilled into a neighbouring
        // group would show up as a band off its default.
        for (int band = 0; band < kEqualizerBandCount; ++band) {
            const bool inGroup = band >= c.first && band <= c.last;
            EXPECT_FLOAT_EQ(handle->getEQValue(band), inGroup ? 0.3f : kEqualizerDefaultBandValue) << band;
        }
        EXPECT_FLOAT_EQ(c.read(*handle), 0.3f);
        // The group reads its representative band alone.
        for (int band = c.first; band <= c.last; ++band) {
            // Gives the representative a value of its own so that the getter's source can be told.
            // For the low group the bands become 0.1, 0.1, 0.9, 0.1; an average would read 0.3,
            // while the representative reads 0.9.
            handle->setEQ(band, band == c.representative ? 0.9f : 0.1f);
        }
        EXPECT_FLOAT_EQ(c.read(*handle), 0.9f);
        c.set(*handle, 1.7f);
        EXPECT_FLOAT_EQ(c.read(*handle), 1.0f) << "values clamped to 0-1";
    }
}

TEST_F(DJAudioRefEffectsTest, KillsSetEveryBandOfTheirGroupAndReadTheRepresentative) {
    struct Case {
        const char* name;
        std::function<void(DJAudioRef&, bool)> kill;
        std::function<bool(DJAudioRef&)> killed;
        int first;
        int last;
        int representative;
    };
    const Case cases[] = {
        {"low", [](DJAudioRef& r, bool k) { r.killLowFrequency(k); },
         [](DJAudioRef& r) { return r.isLowFrequencyKilled(); }, 0, 3, 2},
        {"mid", [](DJAudioRef& r, bool k) { r.killMidFrequency(k); },
         [](DJAudioRef& r) { return r.isMidFrequencyKilled(); }, 4, 6, 5},
        {"high", [](DJAudioRef& r, bool k) { r.killHiFrequency(k); },
         [](DJAudioRef& r) { return r.isHiFrequencyKilled(); }, 7, 9, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto handle = toneHandle(SineFiles::get().midTone());
        EXPECT_FALSE(c.killed(*handle));
        c.kill(*handle, true);
        EqualizerEffect& eq = equalizerOf(*handle);
        for (int band = 0; band < kEqualizerBandCount; ++band) {
            // Compares in both directions: bands in the group must be killed, and the others must
            // not be.
            EXPECT_EQ(eq.GetFrequencyKill(band), band >= c.first && band <= c.last) << band;
        }
        EXPECT_TRUE(c.killed(*handle));
        c.kill(*handle, false);
        eq.SetFrequencyKill(c.representative, true);
        EXPECT_TRUE(c.killed(*handle)) << "read at the representative band";
        eq.SetFrequencyKill(c.representative, false);
        // Kills one band of the group that is not the representative, picking the last if the
        // first happens to be it. With these groups that is band 0, 4 or 7. The group must then
        // read as not killed, even though part of it is.
        eq.SetFrequencyKill(c.first == c.representative ? c.last : c.first, true);
        EXPECT_FALSE(c.killed(*handle));
    }
}

TEST_F(DJAudioRefEffectsTest, SingleBandsAreClampedToTheBandsAndValuesTo0To1) {
    // Each row names the band asked for and the band that really takes the value. Band 12 goes to
    // 9 and band -3 to 0, so an index out of range still sets an end band rather than being
    // ignored.
    const struct {
        int band;
        float value;
        int storedBand;
        float stored;
    } cases[] = {
        {12, 0.2f, 9, 0.2f}, {-3, 0.7f, 0, 0.7f},  {5, 1.7f, 5, 1.0f},
        {6, -0.5f, 6, 0.0f}, {3, 0.35f, 3, 0.35f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.band);
        auto handle = toneHandle(SineFiles::get().midTone());
        handle->setEQ(c.band, c.value);
        EXPECT_FLOAT_EQ(handle->getEQValue(c.storedBand), c.stored);
        EXPECT_FLOAT_EQ(handle->getEQValue(c.band), c.stored) << "the getter clamps the band too";
        for (int band = 0; band < kEqualizerBandCount; ++band) {
            // The handle is new for each row, so every other band must still hold the default;
            // this catches a clamped write that lands in two places.
            if (band != c.storedBand) {
                EXPECT_FLOAT_EQ(handle->getEQValue(band), kEqualizerDefaultBandValue) << band;
            }
        }
    }
}

// --- meters -------------------------------------------------------------------

TEST_F(DJAudioRefEffectsTest, MetersReadTheProcessedLevelOfEachChannel) {
    auto handle = toneHandle(SineFiles::get().midTone());
    EXPECT_FLOAT_EQ(handle->averageNow(), 0.0f) << "nothing played yet";

    handle->setPan(-1.0f); // right channel silenced after the effects
    render(*handle);
    // 0.25 × 2/π ≈ 0.159 is expected on the left. The overall average counts the silenced right
    // channel as well, so it comes to half of that, about 0.080. The handle has been stopped by
    // now, so the meters must keep their last level after playback ends.
    const double expectedMean = kSineMeanPerAmplitude * kToneAmplitude;
    EXPECT_NEAR(handle->leftAverageNow(), expectedMean, 0.01);
    EXPECT_NEAR(handle->rightAverageNow(), 0.0, 1e-6);
    EXPECT_NEAR(handle->averageNow(), expectedMean / 2.0, 0.01);
    // The max meters answer the same figure as the averages, not a peak. For this tone a true peak
    // would be near 0.25.
    EXPECT_FLOAT_EQ(handle->maxNow(), handle->averageNow());
    EXPECT_FLOAT_EQ(handle->leftMaxNow(), handle->leftAverageNow());
    EXPECT_FLOAT_EQ(handle->rightMaxNow(), handle->rightAverageNow());
}

// --- beat remix ---------------------------------------------------------------

TEST_F(DJAudioRefEffectsTest, RemixOrderIsKeptPerSlotAndClampedToTheRemix) {
    auto handle = toneHandle(SineFiles::get().midTone());
    EXPECT_FALSE(handle->isBeatRemixEnabled());
    EXPECT_EQ(handle->beatRemixSize(), 4);
    for (int slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(handle->beatRemixPiecePlayedAtTime(slot), slot) << "each slot plays itself at first";
    }
    handle->setBeatRemixEnabled(true);
    EXPECT_TRUE(handle->isBeatRemixEnabled());

    // The rows build on one another, since a refused size leaves the previous one in force: 3
    // keeps 8, while 0 and -4 keep 16. The last row must bring the size back to 8, because the
    // orders below fill eight slots.
    const struct {
        int size;
        int kept;
    } sizes[] = {{8, 8}, {3, 8}, {16, 16}, {0, 16}, {-4, 16}, {2, 2}, {8, 8}};
    for (const auto& c : sizes) {
        handle->setBeatRemixSize(c.size);
        EXPECT_EQ(handle->beatRemixSize(), c.kept) << c.size;
    }

    const int reversed[] = {7, 6, 5, 4, 3, 2, 1, 0};
    handle->setBeatRemixData(reversed, 8);
    for (int slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(handle->beatRemixPiecePlayedAtTime(slot), 7 - slot);
    }
    const struct {
        int slot;
        int source;
        int readSlot;
        int played;
    } pieces[] = {{2, 5, 2, 5}, {0, 0, 0, 0}, {20, 30, 7, 7}, {-3, 4, 0, 4}, {6, -1, 6, 0}};
    // Slot and source are clamped separately to 0-7. Slot 20 playing 30 becomes slot 7 playing 7,
    // and slot 6 playing -1 becomes slot 6 playing 0. The third column is the slot where the
    // change must have landed.
    for (const auto& c : pieces) {
        SCOPED_TRACE(testing::Message() << c.slot << " plays " << c.source);
        handle->setBeatRemixPiece(c.slot, c.source);
        EXPECT_EQ(handle->beatRemixPiecePlayedAtTime(c.readSlot), c.played);
    }

    // A whole order is clamped entry by entry instead of being refused: 9 and 100 become 7, -1
    // becomes 0, and the entries within range stay as given. Repeated sources are allowed.
    const int outside[] = {9, -1, 3, 100, 0, 1, 2, 3};
    handle->setBeatRemixData(outside, 8);
    const int clamped[] = {7, 0, 3, 7, 0, 1, 2, 3};
    for (int slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(handle->beatRemixPiecePlayedAtTime(slot), clamped[slot]) << slot;
    }
    handle->setBeatRemixData(nullptr, 8);
    handle->setBeatRemixData(reversed, 0);
    handle->setBeatRemixData(reversed, -8);
    EXPECT_EQ(handle->beatRemixPiecePlayedAtTime(0), 7) << "empty orders change nothing";
}

// --- waveform means and loudness ----------------------------------------------

TEST_F(DJAudioRefEffectsTest, MeansDrawTheAnalysedTrackAndLoudnessBoundsFindTheTone) {
    TempDir dir("tarnwave-means");
    const auto silence = dir.path() / "silence.wav";
    // With -n sox reads an endless null input, and trim cuts it to one second of silence. Rate and
    // channel count match the tone made next, which sox requires when it joins files.
    runTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", silence.string(), "trim", "0", "1"});
    const auto tone = makeSineWav(dir.path(), ToneSpec{440.0, 2.0, 44100, 2, kToneAmplitude}, "tone.wav");
    const auto track = dir.path() / "silence-then-tone.wav";
    // Given several inputs, sox writes them one after the other, so the track is silent from 0 to
    // 1 s and sounds from 1 to 3 s.
    runTool({"sox", silence.string(), tone.string(), track.string()});
    auto handle = toneHandle(track.string());
    // The means come from the analysis, which runs apart from opening the handle, so reading them
    // earlier would depend on timing.
    waitForAnalysis(*handle);

    constexpr int kValues = 300;
    const std::vector<float> means = handle->getMeanValues(kValues);
    ASSERT_EQ(means.size(), std::size_t(kValues));
    const double toneMean = kSineMeanPerAmplitude * kToneAmplitude;
    for (int i = 0; i < kValues; ++i) {
        // 300 values over 3 s stand 10 ms apart, so value 100 sits at 1.0 s, where the tone
        // starts. Values within 50 ms of that edge and of the track's end may mix sound with
        // silence, and are only required not to be negative.
        const double at = 3.0 * double(i) / kValues;
        if (at < 0.95) {
            EXPECT_NEAR(means[std::size_t(i)], 0.0, 1e-3) << i;
        } else if (at > 1.05 && at < 2.95) {
            EXPECT_NEAR(means[std::size_t(i)], toneMean, 0.01) << i;
        }
        EXPECT_GE(means[std::size_t(i)], 0.0f);
    }
    // The threshold 0.05 lies between silence and the tone's mean of about 0.159, so the bounds
    // found are the tone's own start and end.
    EXPECT_NEAR(handle->startTimeOfLoudness(0.05f), 1.0f, 0.02f);
    EXPECT_NEAR(handle->endTimeOfLoudness(0.05f), 3.0f, 0.03f);
    EXPECT_FLOAT_EQ(handle->startTimeOfLoudness(kNaN), 0.0f);

    EXPECT_TRUE(handle->getMeanValues(0).empty());
    EXPECT_TRUE(handle->getMeanValues(-5).empty());
    EXPECT_EQ(handle->getMeanValues(20000).size(), 20000u) << "more values than means";
}

TEST_F(DJAudioRefEffectsTest, WithoutMeansTheWaveformIsZeros) {
    TempDir dir("tarnwave-means");
    // The file is never created, yet a handle is still returned. Its waveform has the length asked
    // for, filled with zeros, so a caller can draw it without a special case.
    auto handle = DJAudioRef::initWithFile((dir.path() / "gone.wav").string(), false);
    ASSERT_NE(handle, nullptr);
    waitForAnalysis(*handle);
    EXPECT_EQ(handle->getMeanValues(800), std::vector<float>(800, 0.0f));
}

// --- monitor routing ----------------------------------------------------------

TEST_F(DJAudioRefEffectsTest, TheMonitorHandleIsMadeOnceUnregisteredAndKeepsItsMainHandle) {
    // The recorder is installed before the handle is made, and cleared after the cue is set. What
    // it holds later comes from the monitor calls alone: a single setup for two calls shows that
    // the second one returned the existing handle.
    auto hooks = installHooks();
    auto main = toneHandle(SineFiles::get().midTone());
    main->setCue(1, 1.25f);
    hooks->clear();

    const std::shared_ptr<DJAudioRef> monitor = main->monitorRef();
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(main->monitorRef(), monitor);
    EXPECT_EQ(hooks->names(), std::vector<std::string>{"setup"});
    EXPECT_TRUE(monitor->isMonitorHandle());
    EXPECT_FALSE(main->isMonitorHandle());
    EXPECT_EQ(monitor->soundRef(), main->soundRef()->GetMonitor());
    EXPECT_EQ(monitor->filePath(), main->filePath());
    EXPECT_FLOAT_EQ(monitor->cueTime(1), 1.25f);
    EXPECT_EQ(monitor->monitorRef(), nullptr) << "a monitor has no monitor";
    // Only the main handle is listed, so code that walks the registry does not meet the same track
    // twice.
    EXPECT_EQ(DJAudioRef::allAudioRefs(), DJAudioRef::Handles{main});

    // Holding the monitor handle keeps the main handle (and the copy) alive.
    std::weak_ptr<DJAudioRef> weakMain = main;
    // Drops the last reference this test holds to the main handle. If it is still alive
    // afterwards, the monitor handle must own it; the length read next goes through the monitor
    // while nothing else refers to the main handle.
    main.reset();
    EXPECT_FALSE(weakMain.expired());
    EXPECT_FLOAT_EQ(monitor->timeLength(), 3.0f);
}

TEST_F(DJAudioRefEffectsTest, PlaybackAndEffectSettingsMoveBetweenTheSoundAndItsMonitor) {
    auto main = toneHandle(SineFiles::get().midTone());
    // Set before the monitor exists, to show that the copy takes over the current settings when it
    // is made. Later changes do not follow by themselves here: each direction is carried over by
    // its own call on the main handle.
    main->setGain(0.2f);
    const std::shared_ptr<DJAudioRef> monitor = main->monitorRef();
    ASSERT_NE(monitor, nullptr);
    EXPECT_FLOAT_EQ(monitor->gain(), 0.2f) << "the copy starts with the sound's settings";

    main->setGain(0.3f);
    main->applyChangesToMonitor();
    EXPECT_FLOAT_EQ(monitor->gain(), 0.3f);
    monitor->setGain(0.9f);
    main->applyChangesFromMonitor();
    EXPECT_FLOAT_EQ(main->gain(), 0.9f);

    main->setTrackTimePosition(1.0f);
    main->play();
    // Nothing pulls audio between play and this call, so the position stays at 1.0 s and the
    // monitor must take over from there. Exactly one of the two plays after each toggle.
    main->togglePlayToMonitor();
    EXPECT_FALSE(main->isPlaying());
    EXPECT_TRUE(monitor->isPlaying());
    EXPECT_NEAR(monitor->currentTimePos(), 1.0f, 0.001f);
    main->togglePlayFromMonitor();
    EXPECT_TRUE(main->isPlaying());
    EXPECT_FALSE(monitor->isPlaying());
    main->stop();

    // A monitor handle routes nothing itself.
    monitor->togglePlayToMonitor();
    monitor->applyChangesToMonitor();
    // The ignored calls must not have made a monitor for the monitor's own sound either.
    EXPECT_EQ(monitor->soundRef()->GetMonitor(), nullptr);
}

TEST_F(DJAudioRefEffectsTest, OneHandleTakesAnothersEffectSettings) {
    auto a = toneHandle(SineFiles::get().midTone());
    auto b = toneHandle(SineFiles::get().lowTone());
    a->setGain(0.8f);
    a->setReverbWetness(0.4f);
    a->setHiFrequency(0.1f);
    // The receiving handle has no effects yet, so the copy has to bring them along and not merely
    // update ones that are present. The high group's value reads back at band 9.
    b->copyValuesFromAudioRef(*a);
    EXPECT_FLOAT_EQ(b->gain(), 0.8f);
    EXPECT_FLOAT_EQ(b->reverbWetness(), 0.4f);
    EXPECT_FLOAT_EQ(b->hiFrequency(), 0.1f);
    a->copyValuesFromAudioRef(*a); // itself: nothing to take, and no lock taken twice
    EXPECT_FLOAT_EQ(a->gain(), 0.8f);
}

// --- a handle without a sound -------------------------------------------------

TEST_F(DJAudioRefEffectsTest, AHandleWithoutASoundAnswersNeutralValuesAndIgnoresCommands) {
    auto handle = DJAudioRefTestAccess::withoutSound(std::make_shared<RecordingHooks>());
    // These commands have to run before the queries further down. None is checked on its own:
    // returning normally is the first requirement, and the second is that, for instance, gain
    // still reads 0 after a set of 0.7.
    const std::function<void(DJAudioRef&)> commands[] = {
        [](DJAudioRef& r) { r.setGain(0.7f); },
        [](DJAudioRef& r) { r.setPan(0.3f); },
        [](DJAudioRef& r) { r.setFlangerOn(true); },
        [](DJAudioRef& r) { r.toggleFlanger(); },
        [](DJAudioRef& r) { r.setFlangerDepth(0.3f); },
        [](DJAudioRef& r) { r.setDelay(0.3f); },
        [](DJAudioRef& r) { r.setLFO(5000); },
        [](DJAudioRef& r) { r.setFlangerLFO(0.3f); },
        [](DJAudioRef& r) { r.setReverbDecay(0.3f); },
        [](DJAudioRef& r) { r.setReverbWetness(0.3f); },
        [](DJAudioRef& r) { r.setChorusDisparity(0.3f); },
        [](DJAudioRef& r) { r.setChorusThickness(0.3f); },
        [](DJAudioRef& r) { r.setWahWahStrength(0.3f); },
        [](DJAudioRef& r) { r.setWahWahFrequency(0.3f); },
        [](DJAudioRef& r) { r.setWahWahUsesBeats(true); },
        [](DJAudioRef& r) { r.setApplyDoubleBass(true); },
        [](DJAudioRef& r) { r.setBitcrusherBitLevel(0.3f); },
        [](DJAudioRef& r) { r.setBitcrusherWetLevel(0.3f); },
        [](DJAudioRef& r) { r.setEQ(3, 0.3f); },
        [](DJAudioRef& r) { r.setLowFrequency(0.3f); },
        [](DJAudioRef& r) { r.setMidFrequency(0.3f); },
        [](DJAudioRef& r) { r.setHiFrequency(0.3f); },
        [](DJAudioRef& r) { r.killLowFrequency(true); },
        [](DJAudioRef& r) { r.killMidFrequency(true); },
        [](DJAudioRef& r) { r.killHiFrequency(true); },
        [](DJAudioRef& r) { r.setBeatRemixEnabled(true); },
        [](DJAudioRef& r) { r.setBeatRemixSize(8); },
        [](DJAudioRef& r) { r.setBeatRemixPiece(1, 2); },
        [](DJAudioRef& r) {
            const int order[] = {1, 0};
            r.setBeatRemixData(order, 2);
        },
        [](DJAudioRef& r) { r.applyChangesToMonitor(); },
        [](DJAudioRef& r) { r.applyChangesFromMonitor(); },
        [](DJAudioRef& r) { r.togglePlayToMonitor(); },
        [](DJAudioRef& r) { r.togglePlayFromMonitor(); },
    };
    for (const auto& command : commands) {
        command(*handle);
    }

    // Neutral is not the same as the default of a handle with a sound: gain answers 0 here and not
    // 0.5, and the remix size is 2 and not 4. A remix slot answers its own number, so 5 gives 5.
    const struct {
        const char* name;
        std::function<float(DJAudioRef&)> read;
        float expected;
    } queries[] = {
        {"gain", [](DJAudioRef& r) { return r.gain(); }, 0.0f},
        {"pan", [](DJAudioRef& r) { return r.pan(); }, 0.0f},
        {"flangerDepth", [](DJAudioRef& r) { return r.flangerDepth(); }, 0.0f},
        {"depth", [](DJAudioRef& r) { return r.depth(); }, 0.0f},
        {"delay", [](DJAudioRef& r) { return r.delay(); }, 0.0f},
        {"LFO", [](DJAudioRef& r) { return float(r.LFO()); }, 0.0f},
        {"flangerLFO", [](DJAudioRef& r) { return r.flangerLFO(); }, 0.0f},
        {"reverbDecay", [](DJAudioRef& r) { return r.reverbDecay(); }, 0.0f},
        {"reverbWetness", [](DJAudioRef& r) { return r.reverbWetness(); }, 0.0f},
        {"chorusDisparity", [](DJAudioRef& r) { return r.chorusDisparity(); }, 0.0f},
        {"chorusThickness", [](DJAudioRef& r) { return r.chorusThickness(); }, 0.0f},
        {"wahWahStrength", [](DJAudioRef& r) { return r.wahWahStrength(); }, 0.0f},
        {"wahWahFrequency", [](DJAudioRef& r) { return r.wahWahFrequency(); }, 0.0f},
        {"isDoubleBassEnabled", [](DJAudioRef& r) { return float(r.isDoubleBassEnabled()); }, 0.0f},
        {"bitcrusherBitLevel", [](DJAudioRef& r) { return r.bitcrusherBitLevel(); }, 0.0f},
        {"bitcrusherWetLevel", [](DJAudioRef& r) { return r.bitcrusherWetLevel(); }, 0.0f},
        {"getEQValue", [](DJAudioRef& r) { return r.getEQValue(3); }, 0.0f},
        {"lowFrequency", [](DJAudioRef& r) { return r.lowFrequency(); }, 0.0f},
        {"midFrequency", [](DJAudioRef& r) { return r.midFrequency(); }, 0.0f},
        {"hiFrequency", [](DJAudioRef& r) { return r.hiFrequency(); }, 0.0f},
        {"isLowFrequencyKilled", [](DJAudioRef& r) { return float(r.isLowFrequencyKilled()); }, 0.0f},
        {"isMidFrequencyKilled", [](DJAudioRef& r) { return float(r.isMidFrequencyKilled()); }, 0.0f},
        {"isHiFrequencyKilled", [](DJAudioRef& r) { return float(r.isHiFrequencyKilled()); }, 0.0f},
        {"leftAverageNow", [](DJAudioRef& r) { return r.leftAverageNow(); }, 0.0f},
        {"rightAverageNow", [](DJAudioRef& r) { return r.rightAverageNow(); }, 0.0f},
        {"averageNow", [](DJAudioRef& r) { return r.averageNow(); }, 0.0f},
        {"maxNow", [](DJAudioRef& r) { return r.maxNow(); }, 0.0f},
        {"leftMaxNow", [](DJAudioRef& r) { return r.leftMaxNow(); }, 0.0f},
        {"rightMaxNow", [](DJAudioRef& r) { return r.rightMaxNow(); }, 0.0f},
        {"isBeatRemixEnabled", [](DJAudioRef& r) { return float(r.isBeatRemixEnabled()); }, 0.0f},
        {"beatRemixSize", [](DJAudioRef& r) { return float(r.beatRemixSize()); }, 2.0f},
        {"beatRemixPiecePlayedAtTime", [](DJAudioRef& r) { return float(r.beatRemixPiecePlayedAtTime(5)); },
         5.0f},
        {"startTimeOfLoudness", [](DJAudioRef& r) { return r.startTimeOfLoudness(0.05f); }, 0.0f},
        {"endTimeOfLoudness", [](DJAudioRef& r) { return r.endTimeOfLoudness(0.05f); }, 0.0f},
    };
    for (const auto& q : queries) {
        // Exact comparison is right here, because the answers are constants and not the result of
        // any arithmetic.
        EXPECT_EQ(q.read(*handle), q.expected) << q.name;
    }
    EXPECT_EQ(handle->getMeanValues(800), std::vector<float>(800, 0.0f));
    EXPECT_EQ(handle->monitorRef(), nullptr);
    auto other = toneHandle(SineFiles::get().midTone());
    handle->copyValuesFromAudioRef(*other);
    // Copying is tried in both directions. Taking settings from a handle without a sound must
    // leave the other one untouched, which the empty chain shows.
    other->copyValuesFromAudioRef(*handle);
    EXPECT_TRUE(other->soundRef()->GetEffectChainTypes().empty());
}

// --- threads ------------------------------------------------------------------

// A control thread changes speeds, pitch lock, effects, kills, remix and
// scratch of a streamed and a whole-file deck and reads their beats, while
// another thread pulls the output callback and a third replaces the sounds'
// beats (ThreadSanitizer sees every shared setting here).
TEST_F(DJAudioRefEffectsTest, ControlChangesRunSafelyWhileTheCallbackIsPulled) {
    auto streamed = DJAudioRef::initWithFile(SineFiles::get().midTone(), true);
    auto whole = toneHandle(SineFiles::get().lowTone());
    ASSERT_NE(streamed, nullptr);
    // The pulling thread does not wait for real time, and 3 s at 44100 Hz is only about 258 pulls
    // of 512 frames at normal speed. Without looping the decks could run out long before the
    // control changes end.
    streamed->setLooping(true);
    whole->setLooping(true);
    streamed->play();
    whole->play();

    // Both helper threads watch this flag as their only way to stop, and it is atomic because they
    // read it while the test's thread writes it.
    std::atomic<bool> done{false};
    std::atomic<long> pulled{0};
    const int stream = primaryStream();
    // The threads capture locals by reference, so both must be joined before this function
    // returns. From here until the joins use only EXPECT: a failing ASSERT would return early, and
    // destroying a joinable std::thread ends the program.
    std::thread audio([&] {
        // Two channels of 512 frames each; the size must match the frame count passed to Pull.
        std::vector<float> out(2 * 512);
        while (!done.load()) {
            backend_->Pull(stream, out.data(), 512);
            ++pulled;
        }
    });

    // Stands in for the analysis thread handing the sounds new beats.
    static const BeatList kGrid = {0.5f, 1.0f, 1.5f, 2.0f, 2.5f};
    std::thread analysis([&] {
        // Works on its own copy of the grid. Every beat moves by the same millisecond on each
        // pass, so each list handed over is in ascending order, which the control loop checks on
        // the lists it gets back.
        BeatList shifted = kGrid;
        for (int i = 0; !done.load(); ++i) {
            for (float& beat : shifted) {
                beat += 0.001f;
            }
            for (DJAudioRef* deck : {streamed.get(), whole.get()}) {
                deck->soundRef()->SetBeats(int(shifted.size()), shifted.data());
            }
            std::this_thread::yield();
        }
    });

    constexpr int kRounds = 300;
    for (int i = 0; i < kRounds; ++i) {
        // Runs through 0.0 to 0.9 in steps of a tenth. The other settings use different cycles,
        // such as 8 for speed, 3 for pitch lock and 5 for double bass, so the rounds meet many
        // combinations. Speed stays within 0.8 to 1.15 and scratch speed within -2.0 to 1.6.
        const float x = float(i % 10) / 10.0f;
        for (DJAudioRef* deck : {streamed.get(), whole.get()}) {
            deck->setSpeed(0.8f + 0.05f * float(i % 8));
            deck->setSpeedPitchLocked(i % 3 == 0);
            deck->setGain(0.3f + 0.4f * x);
            deck->setPan(x - 0.5f);
            deck->setEQ(i % kEqualizerBandCount, x);
            deck->killLowFrequency(i % 4 == 0);
            deck->setHiFrequency(1.0f - x);
            deck->setFlangerOn(i % 2 == 0);
            deck->setFlangerLFO(x);
            deck->setReverbWetness(x);
            deck->setReverbDecay(1.0f - x);
            deck->setChorusThickness(x);
            deck->setWahWahStrength(x);
            deck->setBitcrusherBitLevel(x);
            deck->setApplyDoubleBass(i % 5 == 0);
            // Scratching starts in round 0 of each group of seven and ends in round 3, so it
            // overlaps several changes of speed and remix before it is lifted.
            if (i % 7 == 0) {
                deck->setDoScratch(true);
            }
            deck->setScratchSpeed(x * 4.0f - 2.0f);
            if (i % 7 == 3) {
                deck->setDoScratch(false);
            }
            deck->setBeatRemixEnabled(i % 6 < 3);
            // The size switches between 4 and 8 each round, while the pieces set next stay within
            // 0-3 and are valid for both.
            deck->setBeatRemixSize(i % 2 == 0 ? 4 : 8);
            deck->setBeatRemixPiece(i % 4, (i + 1) % 4);
            // The other threads change state all the time, so no exact value can be expected here.
            // Only what must hold at any moment is checked: levels not negative, positions finite,
            // beats in order.
            EXPECT_GE(deck->leftAverageNow(), 0.0f);
            EXPECT_TRUE(std::isfinite(deck->currentTimePos()));
            if (const auto beats = deck->beatTimes()) {
                // A list handed out stays whole while the sound's list changes.
                EXPECT_TRUE(std::is_sorted(beats->begin(), beats->end()));
            }
            EXPECT_TRUE(std::isfinite(deck->beatFractionalPosOf(1.3f)));
        }
        // Happens six times in 300 rounds and takes the path through the registry, which reaches
        // both decks in one call.
        if (i % 50 == 0) {
            DJAudioRef::ToggleAllForFlanger();
            DJAudioRef::setSpeedForAll(1.0f);
        }
    }
    // The callback ran meanwhile (a few blocks at least).
    while (pulled.load() < 8) {
        std::this_thread::yield();
    }
    // Must come before the joins: both threads loop until they see the flag, so joining first
    // would wait forever.
    done = true;
    audio.join();
    analysis.join();
    streamed->setDoScratch(false);
    whole->setDoScratch(false);
    EXPECT_TRUE(std::isfinite(streamed->averageNow()));
}

} // namespace
} // namespace tw::test
