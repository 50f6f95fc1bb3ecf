/*
 * Renders a sound's blocks from its chunk store. Control calls only record the wanted speed,
 * position and loop; GetData copies them once per block and works on the copies, so a change is
 * heard from the next block on. Until SetFilePath has given it a store, GetData writes silence and
 * reports 0.
 */
#include "engine/LongBufferProcessor.h"

#include "engine/DJAudioFile.h"

#include <cmath>
#include <cstring>

namespace tw {
namespace {

constexpr double kFloatsPerSecond = 88200.0;

// The negated test also sends not-a-number to 0, which the cast could not convert. Example:
// 44101.7 becomes 44100, a left sample.
unsigned evenFloats(double floats) {
    if (!(floats > 0.0)) {
        return 0;
    }
    return unsigned(floats) & ~1u;
}

} // namespace

LongBufferProcessor::LongBufferProcessor() = default;

LongBufferProcessor::~LongBufferProcessor() = default;

// Keeps the direction: 0.03 gives 0, -0.07 gives -0.1, 1.5 stays.
float LongBufferProcessor::ClampSpeed(float speed) {
    const float magnitude = std::fabs(speed);
    if (magnitude < kSilentSpeedBelow) {
        return 0.0f;
    }
    if (magnitude < kMinUsableSpeed) {
        return std::copysign(kMinUsableSpeed, speed);
    }
    return speed;
}

void LongBufferProcessor::SetFilePath(const char* path, bool threaded) {
    if (path == nullptr) {
        return;
    }
    threaded_ = threaded;
    store_ = DJAudioFile::CreateNew();
    if (threaded) {
        store_->SetupFromFile(path);
    } else {
        store_->PreloadEntireFile(path);
    }
    trackLength_ = store_->GetTrackLength();
}

void LongBufferProcessor::SetSpeed(float speed) {
    speed = ClampSpeed(speed);
    Lock_Write pending(pendingLock_);
    pendingSpeed_ = speed;
}

// Both change under one lock, so no block starts with the new speed at the old position.
void LongBufferProcessor::SetSpeedAndPosition(float speed, unsigned positionFloats) {
    speed = ClampSpeed(speed);
    Lock_Write pending(pendingLock_);
    pendingSpeed_ = speed;
    positionChanged_ = true;
    pendingPosition_ = positionFloats;
}

void LongBufferProcessor::TrackPosSkipped(unsigned positionFloats) {
    Lock_Write pending(pendingLock_);
    positionChanged_ = true;
    pendingPosition_ = positionFloats;
}

void LongBufferProcessor::SetSpeedPitchLock(bool on) {
    Lock_Write pending(pendingLock_);
    pitchLocked_ = on;
}

void LongBufferProcessor::SetSegmentLoopOn(float startSeconds, float lengthSeconds) {
    Lock_Write pending(pendingLock_);
    loopOn_ = true;
    loopStartFloats_ = evenFloats(double(startSeconds) * kFloatsPerSecond);
    loopLengthFloats_ = evenFloats(double(lengthSeconds) * kFloatsPerSecond);
}

void LongBufferProcessor::SetSegmentLoopOff() {
    Lock_Write pending(pendingLock_);
    loopOn_ = false;
}

double LongBufferProcessor::GetData(float* out, unsigned count) {
    if (!store_) {
        std::memset(out, 0, sizeof(float) * count);
        return 0.0;
    }
    float speed = 0.0f;
    bool loopOn = false;
    double loopStart = 0.0;
    double loopLength = 0.0;
    {
        // A write lock, because taking over a requested position also clears its flag.
        Lock_Write pending(pendingLock_);
        if (positionChanged_) {
            position_ = double(pendingPosition_);
            positionChanged_ = false;
        }
        speed = pendingSpeed_;
        loopOn = loopOn_;
        loopStart = double(loopStartFloats_);
        loopLength = double(loopLengthFloats_);
    }
    if (GetScratching()) {
        speed = std::clamp(GetScratchSpeed(), -kMaxScratchSpeed, kMaxScratchSpeed);
        if (std::fabs(speed) < kMinScratchSpeed) {
            speed = 0.0f;
        }
    }
    // A loop of length 0 must stop here: the wrapping below would subtract 0 forever.
    if (speed == 0.0f || (loopOn && loopLength == 0.0)) {
        std::memset(out, 0, sizeof(float) * count);
        return position_;
    }

    // The audio at normal speed from the play position, wrapping at the loop end.
    unsigned done = 0;
    double from = position_;
    while (done < count) {
        unsigned take = count - done;
        // Cuts the copy at the loop end. Example: loop 1000 to 1500, from 1400, count 512: 100
        // floats are copied, then 412 from 1000.
        if (loopOn && from < loopStart + loopLength && from + take > loopStart + loopLength) {
            // With under one frame left evenFloats gives 0; taking at least 2 keeps the loop
            // moving.
            take = std::max(2u, evenFloats(loopStart + loopLength - from));
            take = std::min(take, count - done);
        }
        store_->CopyData(out + done, evenFloats(from), take);
        done += take;
        from += take;
        if (loopOn && from >= loopStart + loopLength) {
            from = loopStart;
        }
    }

    position_ += double(count) * double(speed);
    if (loopOn) {
        // Subtracting the length keeps the overshoot: in the example above, at speed 1, 1912
        // becomes 1412.
        while (position_ >= loopStart + loopLength) {
            position_ -= loopLength;
        }
    }
    position_ = std::clamp(position_, 0.0, double(trackLength_));
    // Reaching the last frame counts as the end: with length 1000, position 998.5 is reported as
    // 1000.
    if (double(trackLength_) <= double(evenFloats(position_)) + 2.0) {
        position_ = double(trackLength_);
    }
    return position_;
}

} // namespace tw
