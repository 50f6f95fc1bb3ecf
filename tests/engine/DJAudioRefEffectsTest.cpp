// The track handle's effects, equaliser, beat remix, meters, waveform means
// and monitor routing, through the engine facade on a hand-pulled backend
// with real sine files.

#include "FacadeTestSupport.h"

#include "engine/EqualizerEffect.h"
#include "engine/FlangerEffect.h"
#include "engine/LongBufferProcessor.h"

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

namespace tw::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Gives a root mean square of 0.25 / √2 ≈ 0.177 and a mean absolute level of about 0.159, the
// figures the level and meter checks expect.
constexpr double kToneAmplitude = 0.25;
// The mean absolute level of a sine of amplitude A is 2A/π.
constexpr double kSineMeanPerAmplitude = 2.0 / std::numbers::pi;
// Band 2's centre as the equaliser places it at 44100 Hz (designed for 48000).
constexpr double kLowBandToneHz = 125.0 * 44100.0 / 48000.0;
// Floats count both channels: 1024 are 512 stereo frames. The 26 blocks of a render are thus 13312
// frames, or 0.3 s at 44100 Hz, and the 4 settling blocks about 46 ms.
constexpr unsigned kBlockFloats = 1024;
// What is rendered and measured: 0.3 s, inside the chunks a whole-file sound
// decodes when it opens.
constexpr unsigned kRenderFloats = 26 * kBlockFloats;
// The first part of a render is left out of the level: filters settle.
constexpr unsigned kSettleFloats = 4 * kBlockFloats;

// Sine files made once per test program.
class SineFiles {
public:
    // The static local is built on the first call and kept until the program ends, so tests share
    // the files and a run that needs no tone writes none.
    static SineFiles& get() {
        static SineFiles files;
        return files;
    }
    std::string lowTone() const { return lowTone_.string(); }
    std::string midTone() const { return midTone_.string(); }

private:
    SineFiles()
        : lowTone_(
              makeSineWav(dir_.path(), ToneSpec{kLowBandToneHz, 3.0, 44100, 2, kToneAmplitude}, "low.wav")),
          midTone_(makeSineWav(dir_.path(), ToneSpec{1000.0, 3.0, 44100, 2, kToneAmplitude}, "mid.wav")) {}
    // Must stay above the two paths: members are initialised in the order they are declared, and
    // both initialisers ask dir_ for its path.
    TempDir dir_{"tarnwave-effects"};
    std::filesystem::path lowTone_;
    std::filesystem::path midTone_;
};

struct Levels {
    double left = 0.0;
    double right = 0.0;
    // Averages the power of the two channels, not their levels: two equal channels give that same
    // level, while 1 and 0 give 0.707.
    double both() const { return std::sqrt((left * left + right * right) / 2.0); }
};

// Root mean square of each channel, leaving out the first kSettleFloats.
Levels rmsOf(const std::vector<float>& block) {
    double left = 0.0;
    double right = 0.0;
    std::size_t frames = 0;
    // The samples are interleaved and kSettleFloats is even, so i stays on the left channel and i
    // + 1 on the right. The bound on i + 1 drops a frame that lacks its right sample.
    for (std::size_t i = kSettleFloats; i + 1 < block.size(); i += 2) {
        left += double(block[i]) * block[i];
        right += double(block[i + 1]) * block[i + 1];
        ++frames;
    }
    // The block must be longer than kSettleFloats, or there are no frames to divide by. A full
    // render leaves (26624 - 4096) / 2 = 11264.
    return {std::sqrt(left / double(frames)), std::sqrt(right / double(frames))};
}

// Compares sample by sample, so it also notices a change of phase or timing that leaves the level
// as it was. The longer block's tail is ignored.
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
        // The override replaces the base fixture's setup, so that has to be called by hand, before
        // the engine starts.
        FacadeTest::SetUp();
        startEngine();
    }

    static std::shared_ptr<DJAudioRef> toneHandle(const std::string& path) {
        auto handle = DJAudioRef::initWithFile(path, false);
        // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
        // cannot be used in a function that returns one.
        EXPECT_NE(handle, nullptr);
        return handle;
    }

    // Plays the handle from the start and answers its processed output (the
    // sound's own blocks, after its effects, before the master mix).
    static std::vector<float> render(DJAudioRef& handle) {
        // Starting from 0 makes two renders of one handle cover the same stretch of the tone,
        // which is what lets largestDifference compare them.
        handle.setTrackTimePosition(0.0f);
        handle.play();
        std::vector<float> out;
        DJSound* sound = handle.soundRef();
        // Pulls the blocks by hand in place of an audio device. kRenderFloats is a whole number of
        // blocks, so the result has exactly that length.
        while (out.size() < kRenderFloats) {
            const float* block = sound->GetData(kBlockFloats);
            out.insert(out.end(), block, block + kBlockFloats);
        }
        handle.stop();
        return out;
    }

    static EqualizerEffect& equalizerOf(DJAudioRef& handle) {
        // The cast is unchecked: it holds as long as the effect stored under EffectType::Equalizer
        // is an EqualizerEffect.
        return *static_cast<EqualizerEffect*>(handle.soundRef()->GetEffect(EffectType::Equalizer));
    }
};

// --- effects by type ----------------------------------------------------------

TEST_F(DJAudioRefEffectsTest, EachEffectTypeIsReachedAndItsSettingsReadBack) {
    struct Case {
        const char* name;
        EffectType type;
        std::function<void(DJAudioRef&)> set;
        // Settings are compared as floats whatever their own type. The flanger periods used here,
        // 123456 and 1502500, lie below 2^24 and so convert exactly.
        std::function<float(DJAudioRef&)> read;
        float expected;
    };
    // Besides plain round trips, some cases pin a rule: gain 3 and wetness 1.7 are held at 1, the
    // delay ignores what it is given, and a flanger rate of 0.25 becomes the period 2000000 - 0.25
    // × 1990000 = 1502500.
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
        // A new handle for each case starts with an empty chain, so the check on the chain sees
        // just what this setter and getter made.
        auto handle = toneHandle(SineFiles::get().midTone());
        c.set(*handle);
        EXPECT_FLOAT_EQ(c.read(*handle), c.expected);
        EXPECT_EQ(handle->soundRef()->GetEffectChainTypes(), std::vector<EffectType>{c.type})
            << "the one effect of its type, made by the first call";
    }
}

TEST_F(DJAudioRefEffectsTest, TheFirstCallOfATypeMakesItsEffectAndLaterCallsReuseIt) {
    auto handle = toneHandle(SineFiles::get().midTone());
    DJSound* sound = handle->soundRef();
    EXPECT_FLOAT_EQ(handle->gain(), 0.5f) << "a getter makes the effect too";
    // Kept to compare addresses at the end: the same pointer after two more setGain calls means
    // the effect was reused, not replaced by an equal one.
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
    // The chain does not follow the order of the calls: chorus and bit-crusher were set before the
    // flanger, yet come after it here.
    EXPECT_EQ(sound->GetEffectChainTypes(),
              (std::vector<EffectType>{EffectType::Gain, EffectType::Equalizer, EffectType::Flanger,
                                       EffectType::Reverb, EffectType::Chorus, EffectType::WahWah,
                                       EffectType::Bitcrusher}));
}

TEST_F(DJAudioRefEffectsTest, ValuesThatAreNotNumbersAreRefusedAndMakeNoEffect) {
    // NaN has to be refused outright, because it fails every comparison and can slip through a
    // clamp. Infinities are refused too and not held at an end, unlike a finite value that is too
    // large, such as a gain of 3.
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
    // One handle takes all the calls, so a single setter that made its effect before checking the
    // value would leave an entry here.
    EXPECT_TRUE(handle->soundRef()->GetEffectChainTypes().empty());
}

TEST_F(DJAudioRefEffectsTest, FlangerRateMapsOntoTheSweepPeriodAndBack) {
    // The period falls in a straight line as the rate rises, 2000000 - rate × 1990000, so 0.5
    // gives 1005000. Rates outside 0 to 1 are clamped first, which is why -1 reads back as 0 and 2
    // as 1.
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
    // The arguments are depth, delay and sweep period. The delay of 2 has no effect, as with
    // setDelay on a single handle.
    DJAudioRef::SetForAllSounds(0.4f, 2.0f, 77777);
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
    // The toggled render must differ by a clear margin against the tone's 0.25 amplitude, while
    // after the second toggle the output must match the first almost to the sample.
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
        // Compared only when leftRatio is not negative; the sign of leftRatio decides for both
        // channels.
        double rightRatio;
    };
    // Gain 0.5 is unity, so 0.25 gives 0.25 / 0.5 = half the level. Pan lowers just the side it
    // moves away from: 0.5 to the right leaves the left at 1 - 0.5. An equaliser at 0.5 is flat,
    // so its render must equal the dry one in level.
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
        // Rendered before the effect is applied to the fresh handle, so this is the bare tone.
        const std::vector<float> dry = render(*handle);
        c.apply(*handle);
        const std::vector<float> wet = render(*handle);
        const Levels dryLevel = rmsOf(dry);
        const Levels wetLevel = rmsOf(wet);
        // An ASSERT, because the ratios below divide by this level and a silent render would make
        // them meaningless.
        ASSERT_NEAR(dryLevel.left, kToneAmplitude / std::numbers::sqrt2, 0.01) << "the tone plays";
        if (c.leftRatio < 0.0) {
            EXPECT_GT(largestDifference(dry, wet), 0.01);
            // Silence would also differ from the dry render, so the wet one must still carry
            // sound.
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
    // The tone sits in band 2, inside the low group. The mid kill may disturb it a little, as its
    // bands begin nearer to the tone, so it gets 0.8 to 1.1, while the high kill must stay within
    // 2 percent.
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
        // Lifting a kill that was never set already brings the equaliser in, so the open and the
        // killed render pass through the same effect and differ by the kill alone.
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
        // The band a group's getter reads: 2 for low, 5 for mid and 9 for high, so it need not lie
        // in the middle.
        int representative;
    };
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
        for (int band = 0; band < kEqualizerBandCount; ++band) {
            const bool inGroup = band >= c.first && band <= c.last;
            EXPECT_FLOAT_EQ(handle->getEQValue(band), inGroup ? 0.3f : kEqualizerDefaultBandValue) << band;
        }
        EXPECT_FLOAT_EQ(c.read(*handle), 0.3f);
        // The group reads its representative band alone.
        for (int band = c.first; band <= c.last; ++band) {
            // Values far apart tell reading one band from averaging: the low group's mean would be
            // (3 × 0.1 + 0.9) / 4 = 0.3, not 0.9.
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
        // The handle offers kills by group, so single bands are read and set on the effect itself.
        // The reference outlives the later calls because they reuse the same effect.
        EqualizerEffect& eq = equalizerOf(*handle);
        for (int band = 0; band < kEqualizerBandCount; ++band) {
            EXPECT_EQ(eq.GetFrequencyKill(band), band >= c.first && band <= c.last) << band;
        }
        EXPECT_TRUE(c.killed(*handle));
        c.kill(*handle, false);
        // With the rest of the group open, the representative's kill alone must make the group
        // read as killed.
        eq.SetFrequencyKill(c.representative, true);
        EXPECT_TRUE(c.killed(*handle)) << "read at the representative band";
        eq.SetFrequencyKill(c.representative, false);
        // Picks another band of the same group, here 0, 4 or 7, whose kill must not show in the
        // group's answer.
        eq.SetFrequencyKill(c.first == c.representative ? c.last : c.first, true);
        EXPECT_FALSE(c.killed(*handle));
    }
}

TEST_F(DJAudioRefEffectsTest, SingleBandsAreClampedToTheBandsAndValuesTo0To1) {
    // Bands run from 0 to 9, so 12 lands on 9 and -3 on 0. Values are held apart from bands: 1.7
    // is stored as 1 and -0.5 as 0.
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
            // The other bands must keep their default, so a clamped write has not touched a
            // neighbour.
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
    // The samples are thrown away: pulling the blocks is what moves the meters, and they still
    // hold the level after render has stopped the handle.
    render(*handle);
    const double expectedMean = kSineMeanPerAmplitude * kToneAmplitude;
    EXPECT_NEAR(handle->leftAverageNow(), expectedMean, 0.01);
    EXPECT_NEAR(handle->rightAverageNow(), 0.0, 1e-6);
    // The combined meter is the mean of both channels, so with the right one silent it reads half
    // the left: 0.159 / 2 ≈ 0.08.
    EXPECT_NEAR(handle->averageNow(), expectedMean / 2.0, 0.01);
    // The max readings give the same figures as the averages, so they are no peak meters: a peak
    // would be near 0.25.
    EXPECT_FLOAT_EQ(handle->maxNow(), handle->averageNow());
    EXPECT_FLOAT_EQ(handle->leftMaxNow(), handle->leftAverageNow());
    EXPECT_FLOAT_EQ(handle->rightMaxNow(), handle->rightAverageNow());
}

} // namespace
} // namespace tw::test
