// A sound's transport, positions, countdown, loops and per-block pipeline,
// pulled block by block as the output callback pulls it.

#include "../PlaybackTestSupport.h"

#include "engine/longbuffer/LongBufferProcessor.h"
#include "engine/util/PlatformUtils.h"

#include <cmath>

namespace tw::test {
namespace {

// Drives DJSounds directly: a test sets a position or state, pulls blocks with GetData, and
// compares samples, position and posted notices with what the number of blocks implies. The
// helpers rampLeft and rampRight give the expected samples for a frame number, so a block shows
// which part of the track it came from. GetData moves the position, so the expected frame is read
// before the pull. Positions count floats, two per frame, while times are in seconds.
// SetupFromFile has to run first because it fixes the length, and without a length a sound plays
// only when looping.
constexpr unsigned kBlockFloats = 1024; // 512 frames
constexpr double kTenSecondsFloats = 2.0 * RampFiles::kTenSecondsFrames;

class DJSoundTest : public ::testing::Test {
protected:
    void SetUp() override { takeNotices("", nullptr); }

    static std::unique_ptr<DJSound> tenSecondSound() {
        auto sound =
            std::make_unique<DJSound>(RampFiles::get().tenSeconds().c_str(), false, false, -1.0f, true);
        sound->SetupFromFile();
        return sound;
    }
    static std::unique_ptr<DJSound> missingFileSound() {
        auto sound =
            std::make_unique<DJSound>("/nonexistent/tarnwave/missing.wav", false, false, -1.0f, true);
        sound->SetupFromFile();
        return sound;
    }
    static bool silent(const float* block, unsigned count) {
        return std::all_of(block, block + count, [](float f) { return f == 0.0f; });
    }
    // Counts only this sound's notices, matched by its UID, and takes them, so a second call
    // reports just those posted since the first.
    static int stoppedNotices(const DJSound& sound) {
        return takeNotices(PlatformUtils::kAudioStoppedNotice,
                           PlatformUtils::NoticeInfoForSoundId(std::uint32_t(sound.GetUID())));
    }
};

TEST_F(DJSoundTest, SetUpFromFileFixesTheLength) {
    auto sound = tenSecondSound();
    EXPECT_EQ(sound->GetTrackValLength(), unsigned(kTenSecondsFloats));
    EXPECT_FLOAT_EQ(sound->GetTrackTimeLength(), 10.0f);
    EXPECT_TRUE(sound->IsParsingFileInfo());
    sound->DoneParsingFileInfo();
    EXPECT_FALSE(sound->IsParsingFileInfo());
}

TEST_F(DJSoundTest, PlayNeedsALengthOrLooping) {
    auto sound = missingFileSound();
    EXPECT_EQ(sound->GetTrackValLength(), 0u);
    sound->Play();
    EXPECT_FALSE(sound->IsPlaying());
    // A sound that is not playing still returns a full block of zeros, so the caller need not
    // treat it specially.
    EXPECT_TRUE(silent(sound->GetData(kBlockFloats), kBlockFloats));

    sound->SetLooping(true);
    sound->Play();
    EXPECT_TRUE(sound->IsPlaying());
}

TEST_F(DJSoundTest, PlayFromTimeTable) {
    struct Case {
        bool loops;
        float seconds;
        bool plays;
        double wantSeconds;
    };
    // At or past the end a plain sound refuses to play, while a looping one wraps by the length:
    // 25 s in a 10 s track is 5 s, and 10 s is 0. Positions stay even so that a block begins with
    // a left sample; an odd one would swap the channels.
    const Case cases[] = {
        {false, 2.5f, true, 2.5},   {false, -1.0f, true, 0.0}, {false, 10.0f, false, 0.0},
        {false, 12.0f, false, 0.0}, {true, 25.0f, true, 5.0},  {true, 10.0f, true, 0.0},
    };
    for (const Case& c : cases) {
        auto sound = tenSecondSound();
        sound->SetLooping(c.loops);
        sound->PlayFromTime(c.seconds);
        EXPECT_EQ(sound->IsPlaying(), c.plays) << c.seconds;
        EXPECT_NEAR(sound->GetTrackTimePos(), c.wantSeconds, 1e-4) << c.seconds;
        EXPECT_EQ(sound->GetDataPos() % 2, 0u);
    }
}

TEST_F(DJSoundTest, PositionSettersKeepThePositionEvenAndInsideTheTrack) {
    struct Case {
        const char* what;
        bool byTime;
        float value;
        double wantSeconds;
    };
    const Case cases[] = {
        {"fraction", false, 0.25f, 2.5},
        {"fraction 0", false, 0.0f, 0.0},
        {"negative fraction", false, -3.0f, 0.0},
        {"fraction 1 goes to the start", false, 1.0f, 0.0},
        {"beyond the end stays", false, 1.5f, 7.0},
        {"time", true, 4.0f, 4.0},
        {"time equal to the length", true, 10.0f, 0.0},
        {"negative time", true, -2.0f, 0.0},
    };
    for (const Case& c : cases) {
        auto sound = tenSecondSound();
        // Starting at 7 s tells a refused value from one that moves to the start. A fraction of 1
        // and a time equal to the length both go to 0, while a fraction of 1.5 leaves the 7 s
        // alone.
        sound->SetTrackTimePos(7.0f);
        if (c.byTime) {
            sound->SetTrackTimePos(c.value);
        } else {
            sound->SetTrackPos(c.value);
        }
        EXPECT_NEAR(sound->GetTrackTimePos(), c.wantSeconds, 1e-4) << c.what;
        EXPECT_EQ(sound->GetDataPos() % 2, 0u) << c.what;
    }
}

TEST_F(DJSoundTest, BlocksCarryTheTrackFromThePosition) {
    auto sound = tenSecondSound();
    sound->SetTrackTimePos(3.0f);
    sound->Play();
    const std::int64_t first = std::int64_t(sound->GetDataPos() / 2);
    const float* block = sound->GetData(kBlockFloats);
    for (unsigned i = 0; i < kBlockFloats / 2; ++i) {
        // Equality is exact: at speed 1 and with no effects the samples must pass through
        // unchanged.
        ASSERT_EQ(block[2 * i], rampLeft(first + i));
        ASSERT_EQ(block[2 * i + 1], rampRight(first + i));
    }
    EXPECT_EQ(sound->GetDataPos(), unsigned(2 * first + kBlockFloats));
}

TEST_F(DJSoundTest, EffectBufferIsSizedForTheLargestBlockFromTheStart) {
    auto sound = tenSecondSound();
    sound->Play();
    const float* small = sound->GetData(64);
    const float* largest = sound->GetData(DJSound::kInitialEffectBufferFloats);
    // The returned block is the sound's own buffer and the next pull reuses it, so samples needed
    // later must be copied before that.
    EXPECT_EQ(small, largest) << "no new buffer for a block of 8192 frames";
}

TEST_F(DJSoundTest, ZeroBytesKeepsOneZeroedBufferAndGrowsItWhenTooSmall) {
    auto sound = missingFileSound();
    // The count is in floats, not bytes. The buffer belongs to the sound, and a call for more than
    // it holds may move it, so a pointer from an earlier call must not be used after that.
    float* small = sound->nolock_ZeroBytes(64);
    ASSERT_TRUE(silent(small, 64));
    small[5] = 1.0f;
    sound->nolock_applyScratchEffect(small, 64);
    EXPECT_EQ(small[5], 1.0f) << "the scratch hook changes nothing";
    EXPECT_EQ(sound->nolock_ZeroBytes(32), small) << "large enough: the same buffer, zeroed again";
    EXPECT_TRUE(silent(small, 32));
    float* large = sound->nolock_ZeroBytes(4096);
    EXPECT_TRUE(silent(large, 4096));
}

TEST_F(DJSoundTest, NonLoopingSoundRunsOffItsEndOnceThenStaysSilentAndPlaying) {
    auto sound = tenSecondSound();
    // 0.01 s before the end is 441 frames, less than one block, so the first pull already crosses
    // the end. The later pulls add no notice and leave the position exactly at the length, though
    // the sound still counts as playing.
    sound->PlayFromTime(9.99f);
    int audible = 0;
    for (int i = 0; i < 20; ++i) {
        const float* block = sound->GetData(kBlockFloats);
        audible += !silent(block, kBlockFloats);
    }
    EXPECT_GE(audible, 1);
    EXPECT_EQ(stoppedNotices(*sound), 1);
    EXPECT_TRUE(sound->IsPlaying());
    EXPECT_EQ(sound->GetDataPos(), unsigned(kTenSecondsFloats));
    EXPECT_TRUE(silent(sound->GetData(kBlockFloats), kBlockFloats));
    EXPECT_EQ(stoppedNotices(*sound), 0);
}

TEST_F(DJSoundTest, LoopingSoundContinuesFromTheStartWithoutANotice) {
    auto sound = tenSecondSound();
    sound->SetLooping(true);
    sound->PlayFromTime(9.99f);
    for (int i = 0; i < 20; ++i) {
        sound->GetData(kBlockFloats);
    }
    EXPECT_EQ(stoppedNotices(*sound), 0);
    EXPECT_LT(sound->GetTrackTimePos(), 0.5f);
    const std::int64_t first = std::int64_t(sound->GetDataPos() / 2);
    EXPECT_EQ(sound->GetData(kBlockFloats)[0], rampLeft(first));
}

TEST_F(DJSoundTest, BackwardsSoundStopsAtTheStartSilentlyWithoutANotice) {
    auto sound = tenSecondSound();
    sound->PlayFromTime(0.01f);
    sound->SetSpeed(-1.0f);
    // The start is 441 frames behind the play point and a block is 512, so the first pull already
    // reaches it; the position holds at 0 rather than going below.
    for (int i = 0; i < 5; ++i) {
        sound->GetData(kBlockFloats);
    }
    EXPECT_EQ(sound->GetDataPos(), 0u);
    EXPECT_TRUE(silent(sound->GetData(kBlockFloats), kBlockFloats));
    EXPECT_EQ(stoppedNotices(*sound), 0);
    EXPECT_TRUE(sound->IsPlaying());
}

TEST_F(DJSoundTest, SpeedZeroIsSilentAndHoldsTheCountdown) {
    auto sound = tenSecondSound();
    sound->PlayAfterCountdown(1.0f);
    sound->SetSpeed(0.0f);
    // 200 blocks last about 2.3 s, more than twice the countdown. The reported time depends on the
    // speed as well: it reads zero at speed 0 and -1 again at speed 1.
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(silent(sound->GetData(kBlockFloats), kBlockFloats));
    }
    EXPECT_FLOAT_EQ(sound->GetTrackTimePos(), -0.0f);
    sound->SetSpeed(1.0f);
    EXPECT_FLOAT_EQ(sound->GetTrackTimePos(), -1.0f) << "the countdown did not run";
    EXPECT_EQ(stoppedNotices(*sound), 0);
}

TEST_F(DJSoundTest, CountdownIsSilentThenPlaysFromTheTop) {
    auto sound = tenSecondSound();
    sound->SetTrackTimePos(5.0f);
    sound->PlayAfterCountdown(2.0f);
    EXPECT_FLOAT_EQ(sound->GetTrackTimePos(), -2.0f);
    EXPECT_TRUE(sound->IsPlaying());

    // 2 s = 176400 floats: 172 blocks of 1024 leave 272 floats of countdown;
    // the 173rd block ends it with an overshoot of 752 floats.
    float previous = sound->GetTrackTimePos();
    for (int i = 0; i < 173; ++i) {
        EXPECT_TRUE(silent(sound->GetData(kBlockFloats), kBlockFloats)) << "block " << i;
        EXPECT_TRUE(sound->IsPlaying());
        EXPECT_GE(sound->GetTrackTimePos(), previous);
        previous = sound->GetTrackTimePos();
    }
    EXPECT_NEAR(sound->GetExactPosition(), 752.0, 8.0) << "the overshoot";
    const float* block = sound->GetData(kBlockFloats);
    // The samples begin at frame 0 although the position already read 752: the block that ended
    // the countdown stayed silent, and the overshoot did not move the renderer on. Index 2 is the
    // left sample of frame 1.
    EXPECT_EQ(block[2], rampLeft(1)) << "the renderer starts from the top";
    EXPECT_FALSE(silent(block, kBlockFloats));

    LogCapture log;
    sound->PlayAfterCountdown(-1.0f);
    EXPECT_TRUE(log.contains("DJSound::PlayAfterCountdown - ERROR a_fCountdownSeconds cannot be negative"));
    EXPECT_GT(sound->GetDataPos(), 0u) << "nothing changed";
}

TEST_F(DJSoundTest, ScratchingAStoppedSoundPostsANoticeEveryBlock) {
    auto sound = tenSecondSound();
    sound->SetTrackTimePos(2.0f);
    // Scratching makes the sound count as playing without Play, and switching it off ends that.
    // Here each pull posts a notice, unlike running off the end, which posts one.
    sound->SetDoScratch(true);
    sound->SetScratchSpeed(1.0f);
    EXPECT_TRUE(sound->IsPlaying());
    for (int i = 0; i < 3; ++i) {
        sound->GetData(kBlockFloats);
    }
    EXPECT_EQ(stoppedNotices(*sound), 3);
    sound->SetDoScratch(false);
    EXPECT_FALSE(sound->IsPlaying());
}

TEST_F(DJSoundTest, StopClearsThePlayFlagAndCallsTheStoppedCallback) {
    static DJSound* stopped = nullptr;
    // The callback is shared by all sounds. The lambda captures nothing and still reaches the
    // pointer because that is static; the reset at the end keeps later tests from calling it.
    DJSound::SetStoppedCallback([](DJSound* s) { stopped = s; });
    auto sound = tenSecondSound();
    sound->Play();
    sound->Stop();
    EXPECT_FALSE(sound->IsPlaying());
    EXPECT_EQ(stopped, sound.get());
    DJSound::SetStoppedCallback(nullptr);
}

TEST_F(DJSoundTest, SegmentLoopBoundsAndPlacement) {
    auto sound = tenSecondSound();
    sound->SetTrackTimePos(7.0f);
    sound->PlaySegment(5.0f, 3.0f, true, false);
    EXPECT_FALSE(sound->IsLoopingSegment()) << "start after end: nothing";

    sound->PlaySegment(2.0f, 3.0f, true, false);
    EXPECT_TRUE(sound->IsLoopingSegment());
    EXPECT_NEAR(sound->GetTrackTimePos(), 2.0, 1e-4) << "outside the segment: moved to its start";
    sound->SetTrackTimePos(2.5f);
    sound->PlaySegment(2.0f, 30.0f, true, false);
    EXPECT_NEAR(sound->GetTrackTimePos(), 2.5, 1e-4) << "inside: stays";
    EXPECT_FLOAT_EQ(sound->GetLoopSegmentTime2(), 10.0f) << "limited to the length";
    sound->BreakSegment();
    EXPECT_FALSE(sound->IsLoopingSegment());

    auto empty = missingFileSound();
    // With a length of 0 no part of the segment lies in the track, so no loop is set.
    empty->PlaySegment(1.0f, 2.0f, true, false);
    EXPECT_FALSE(empty->IsLoopingSegment());
}

TEST_F(DJSoundTest, SegmentLoopPlaysBackFromItsStart) {
    auto sound = tenSecondSound();
    sound->PlaySegment(1.0f, 1.5f, true, false);
    // The start point lies inside the loop, so the loop stays set. Nine blocks are 4608 frames,
    // about 0.104 s: 0.01 s to the loop end, then from 1.0 to about 1.09 s. Without the loop it
    // would be about 1.59 s.
    sound->PlayFromTime(1.49f);
    // 0.1 s of blocks carries the play point past the loop end and back.
    for (int i = 0; i < 9; ++i) {
        sound->GetData(kBlockFloats);
    }
    const float now = sound->GetTrackTimePos();
    EXPECT_GE(now, 1.0f);
    EXPECT_LT(now, 1.2f);
    const std::int64_t first = std::int64_t(sound->GetDataPos() / 2);
    EXPECT_EQ(sound->GetData(kBlockFloats)[0], rampLeft(first));
}

TEST_F(DJSoundTest, SmoothMoveBendsThePositionThroughTheRenderSpeed) {
    struct Case {
        float bendSeconds;
        double wantGainFloats;
    };
    // A bend beyond 0.1 s is cut to 0.1 s ahead of the first block, plus that block.
    const Case cases[] = {{0.05f, 4410.0}, {-0.05f, -4410.0}, {1.0f, 8820.0 + kBlockFloats}};
    for (const Case& c : cases) {
        auto sound = tenSecondSound();
        sound->PlayFromTime(4.0f);
        const double start = sound->GetExactPosition();
        sound->SmoothMoveAdjustBy(c.bendSeconds);
        constexpr int kBlocks = 400; // 4.6 s: far longer than any catch-up
        for (int i = 0; i < kBlocks; ++i) {
            sound->GetData(kBlockFloats);
        }
        // Subtracting 400 blocks at normal speed leaves what the move gained: 0.05 s is 0.05 ·
        // 88200 = 4410 floats. A block run 10 % faster gains 102.4 floats, so a move made of whole
        // blocks can miss by about that much; the tolerance is 122.88. Starting at 4 s leaves room
        // for all the blocks before the track ends.
        const double gain = sound->GetExactPosition() - start - double(kBlocks) * kBlockFloats;
        EXPECT_NEAR(gain, c.wantGainFloats, 0.12 * kBlockFloats) << c.bendSeconds;
        EXPECT_EQ(sound->GetSpeed(), 1.0f) << "the sound's own speed is never touched";
        // Back at normal speed once the move has ended.
        const double before = sound->GetExactPosition();
        sound->GetData(kBlockFloats);
        EXPECT_DOUBLE_EQ(sound->GetExactPosition() - before, double(kBlockFloats)) << c.bendSeconds;
    }
}

TEST_F(DJSoundTest, SmoothMoveRunsAtTenPercentFasterWhileCatchingUp) {
    auto sound = tenSecondSound();
    sound->PlayFromTime(4.0f);
    sound->SmoothMoveAdjustBy(0.05f);
    sound->GetData(kBlockFloats); // the first block starts the move
    const double before = sound->GetExactPosition();
    sound->GetData(kBlockFloats);
    EXPECT_NEAR(sound->GetExactPosition() - before, 1.1 * kBlockFloats, 1e-3);
}

TEST_F(DJSoundTest, RecentMeansFollowTheBlocksPlayed) {
    auto sound = tenSecondSound();
    sound->SetTrackTimePos(0.5f); // frame 22050
    sound->Play();
    // Pulls exactly the frames a recent mean covers, so no others can enter it. With the right
    // mean at 0, the combined mean is half of the left one, the average of the two channels.
    sound->GetData(2 * DJSound::kRecentMeanFrames);
    double sum = 0.0;
    for (int i = 0; i < DJSound::kRecentMeanFrames; ++i) {
        sum += rampLeft(22050 + i);
    }
    EXPECT_NEAR(sound->GetRecentMeanLeft(), sum / DJSound::kRecentMeanFrames, 1e-4);
    EXPECT_EQ(sound->GetRecentMeanRight(), 0.0f);
    EXPECT_NEAR(sound->GetRecentMean(), sum / DJSound::kRecentMeanFrames / 2, 1e-4);
}

TEST_F(DJSoundTest, EffectsWithoutAClassAreRefusedAndLeaveTheChainAlone) {
    auto sound = tenSecondSound();
    LogCapture log;
    // Asking for a missing effect tries to add it. When creation fails, both steps log, the caller
    // gets null and must check for it, and the chain stays empty.
    EXPECT_EQ(sound->GetEffect(EffectType(11)), nullptr);
    EXPECT_TRUE(log.contains("ERROR: Effect::CreateEffect unknown type ID 11"));
    EXPECT_TRUE(log.contains("ERROR DJSound::AddEffect, failed to create type 11"));
    EXPECT_TRUE(sound->GetEffectChainTypes().empty());
}

TEST_F(DJSoundTest, DebugHooksKeepAValueAndAText) {
    LogCapture log;
    EXPECT_EQ(DJSound::GetDebugString(), "");
    // The value and the text are static, shared by all sounds, and remain set after the test.
    DJSound::SetDebugFloat(0.5f);
    DJSound::SetDebugString("cue");
    EXPECT_EQ(DJSound::GetDebugFloat(), 0.5f);
    EXPECT_EQ(DJSound::GetDebugString(), "cue");
    DJSound::DebugActionB();
    EXPECT_TRUE(log.contains("New debug value: 0.500000"));
    EXPECT_TRUE(log.contains("New debug string: cue"));
    EXPECT_TRUE(log.contains("Debug action B"));
}

TEST_F(DJSoundTest, SpeedSettersStoreWhatTheyAreGiven) {
    auto sound = tenSecondSound();
    sound->SetSpeed(1.25f);
    EXPECT_EQ(sound->GetSpeed(), 1.25f);
    sound->SetLockSpeedPitch(true);
    EXPECT_TRUE(sound->DoLockSpeedPitch());
    // A negative shift is not kept: the value reads 1.0 afterwards, while 0.5 is stored as given.
    sound->SetPitchShift(-1.0f);
    EXPECT_EQ(sound->GetPitchShift(), 1.0f);
    sound->SetPitchShift(0.5f);
    EXPECT_EQ(sound->GetPitchShift(), 0.5f);
    EXPECT_EQ(missingFileSound()->GetScratchSpeed(), 0.0f);
}

} // namespace
} // namespace tw::test
