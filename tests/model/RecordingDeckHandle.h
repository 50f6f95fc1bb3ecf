/*
 * Builds a test double that turns deck-to-engine traffic into a list a test can check. A deck's
 * factory call wraps the given track reference in a recording handle; each method of that handle
 * first appends an entry to the log and then forwards the same arguments to an inner
 * AudioRefDeckHandle, returning its result where there is one. Handles made by one log's factory
 * share that log, so calls on several tracks land in a single sequence, told apart by the handle
 * pointer. The log must be owned by a shared_ptr before factory() is called, because the factory
 * and its handles keep it alive.
 */
#pragma once

// A deck's engine calls, recorded in order: RecordingDeckHandle stands in
// front of the production handle, writes each call (which handle, the
// operation, its arguments) into a shared DeckCallLog, then passes it on, so
// the real track handle still does its work. Install it on a deck with
// `deck.setEngineHandleFactory(log->factory())`.

#include "engine/api/DJAudioRef.h"
#include "model/DeckEngineHandle.h"
#include "model/TWDeckController.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tw::test {

class DeckCallLog : public std::enable_shared_from_this<DeckCallLog> {
public:
    struct Call {
        // Serves only as an identity to compare against. It owns nothing, so it can outlive the
        // track it points to and should not be dereferenced on the strength of the log alone.
        const DJAudioRef* handle = nullptr;
        std::string name;
        // Everything is widened to double: a bool becomes 0 or 1, and a float keeps its float
        // value, so a recorded 0.1f does not equal the double literal 0.1.
        std::vector<double> args;
    };

    void add(const DJAudioRef* handle, std::string name, std::vector<double> args = {}) {
        std::lock_guard lock(mutex_);
        calls_.push_back({handle, std::move(name), std::move(args)});
    }
    // Returns a copy, so the caller can walk it without the lock while other threads keep adding.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The operation names, in call order.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        // Loops over the snapshot from calls() and takes no lock here: mutex_ is not recursive, so
        // holding it around calls() would deadlock.
        for (const Call& c : calls()) {
            out.push_back(c.name);
        }
        return out;
    }
    // Handles already made stay attached, so a test can clear after setup and see only the calls
    // that follow.
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    TWDeckController::EngineHandleFactory factory();

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

class RecordingDeckHandle final : public DeckEngineHandle {
public:
    // The log must not be null, since every recorded call goes through it.
    RecordingDeckHandle(std::shared_ptr<DJAudioRef> ref, std::shared_ptr<DeckCallLog> log)
        : handle_(ref.get()), inner_(std::move(ref)), log_(std::move(log)) {}

    std::uint32_t UID() override {
        note("UID");
        return inner_.UID();
    }
    void play() override {
        note("play");
        inner_.play();
    }
    void stop() override {
        note("stop");
        inner_.stop();
    }
    void playAfterCountdown(float s) override {
        note("playAfterCountdown", {s});
        inner_.playAfterCountdown(s);
    }
    float currentTimePos() override {
        note("currentTimePos");
        return inner_.currentTimePos();
    }
    float timeLength() override {
        note("timeLength");
        return inner_.timeLength();
    }
    void setTrackTimePosition(float s) override {
        note("setTrackTimePosition", {s});
        inner_.setTrackTimePosition(s);
    }
    std::shared_ptr<const BeatList> beatTimes() override {
        note("beatTimes");
        return inner_.beatTimes();
    }
    float beatFractionalPosOf(float s) override {
        note("beatFractionalPosOf", {s});
        return inner_.beatFractionalPosOf(s);
    }
    void jumpToNearestRelativeBeatNear(float s, float f) override {
        note("jumpToNearestRelativeBeatNear", {s, f});
        inner_.jumpToNearestRelativeBeatNear(s, f);
    }
    float bpm() override {
        note("bpm");
        return inner_.bpm();
    }
    float medianBPM() override {
        note("medianBPM");
        return inner_.medianBPM();
    }
    void setGain(float v) override {
        note("setGain", {v});
        inner_.setGain(v);
    }
    // The int needs an explicit cast because int to double is narrowing inside braces, while float
    // to double is not. setEQ(2, 0.5f) is logged as {2, 0.5}.
    void setEQ(int band, float v) override {
        note("setEQ", {double(band), v});
        inner_.setEQ(band, v);
    }
    void setSpeed(float v) override {
        note("setSpeed", {v});
        inner_.setSpeed(v);
    }
    float speed() override {
        note("speed");
        return inner_.speed();
    }
    void setSpeedPitchLocked(bool on) override {
        note("setSpeedPitchLocked", {double(on)});
        inner_.setSpeedPitchLocked(on);
    }
    void setCue(int i, float s) override {
        note("setCue", {double(i), s});
        inner_.setCue(i, s);
    }
    void loopFromTime(float a, float b) override {
        note("loopFromTime", {a, b});
        inner_.loopFromTime(a, b);
    }
    void breakLoopSegment() override {
        note("breakLoopSegment");
        inner_.breakLoopSegment();
    }
    float segmentLoopTime1() override {
        note("segmentLoopTime1");
        return inner_.segmentLoopTime1();
    }
    float segmentLoopTime2() override {
        note("segmentLoopTime2");
        return inner_.segmentLoopTime2();
    }
    void setChorusDisparity(float v) override {
        note("setChorusDisparity", {v});
        inner_.setChorusDisparity(v);
    }
    void setChorusThickness(float v) override {
        note("setChorusThickness", {v});
        inner_.setChorusThickness(v);
    }
    void setBitcrusherWetLevel(float v) override {
        note("setBitcrusherWetLevel", {v});
        inner_.setBitcrusherWetLevel(v);
    }
    void setBitcrusherBitLevel(float v) override {
        note("setBitcrusherBitLevel", {v});
        inner_.setBitcrusherBitLevel(v);
    }
    void setWahWahStrength(float v) override {
        note("setWahWahStrength", {v});
        inner_.setWahWahStrength(v);
    }
    void setWahWahFrequency(float v) override {
        note("setWahWahFrequency", {v});
        inner_.setWahWahFrequency(v);
    }
    void setFlangerOn(bool on) override {
        note("setFlangerOn", {double(on)});
        inner_.setFlangerOn(on);
    }
    void setFlangerLFO(float v) override {
        note("setFlangerLFO", {v});
        inner_.setFlangerLFO(v);
    }
    void setFlangerDepth(float v) override {
        note("setFlangerDepth", {v});
        inner_.setFlangerDepth(v);
    }
    void setReverbDecay(float v) override {
        note("setReverbDecay", {v});
        inner_.setReverbDecay(v);
    }
    void setReverbWetness(float v) override {
        note("setReverbWetness", {v});
        inner_.setReverbWetness(v);
    }
    void setBeatRemixEnabled(bool on) override {
        note("setBeatRemixEnabled", {double(on)});
        inner_.setBeatRemixEnabled(on);
    }
    void setBeatRemixSize(int n) override {
        note("setBeatRemixSize", {double(n)});
        inner_.setBeatRemixSize(n);
    }
    void setBeatRemixPiece(int slot, int piece) override {
        note("setBeatRemixPiece", {double(slot), double(piece)});
        inner_.setBeatRemixPiece(slot, piece);
    }
    // Recorded as the count followed by the slot map.
    void setBeatRemixData(const int* order, int count) override {
        // One element holding the count, not a vector of that size. Order {0, 2, 1} with count 3
        // is logged as {3, 0, 2, 1}.
        std::vector<double> args{double(count)};
        // A null order logs the count alone, and a zero or negative count adds no slots; the inner
        // handle still receives both original arguments.
        for (int i = 0; order && i < count; ++i) {
            args.push_back(order[i]);
        }
        note("setBeatRemixData", std::move(args));
        inner_.setBeatRemixData(order, count);
    }
    int beatRemixPiecePlayedAtTime(int slot) override {
        note("beatRemixPiecePlayedAtTime", {double(slot)});
        return inner_.beatRemixPiecePlayedAtTime(slot);
    }

private:
    // The log's lock is released before the caller forwards to inner_, so a slow engine call never
    // blocks other recorders. Across threads, log order is therefore the order of recording, not
    // necessarily that of engine execution.
    void note(const char* name, std::vector<double> args = {}) { log_->add(handle_, name, std::move(args)); }

    // Must stay declared before inner_: members initialise in declaration order, and the
    // constructor reads ref.get() here before moving ref into inner_. Swapped, this would be null
    // for every handle.
    const DJAudioRef* handle_;
    AudioRefDeckHandle inner_;
    std::shared_ptr<DeckCallLog> log_;
};

// Defined after RecordingDeckHandle because make_shared needs the complete type, and inline so
// that several sources can include the header. Calling it on a log not held by a shared_ptr makes
// shared_from_this() throw std::bad_weak_ptr.
inline TWDeckController::EngineHandleFactory DeckCallLog::factory() {
    std::shared_ptr<DeckCallLog> self = shared_from_this();
    // Captures the shared_ptr rather than this, so the log survives as long as a deck holds the
    // factory, even if the test drops its own pointer.
    return [self](std::shared_ptr<DJAudioRef> ref) -> std::shared_ptr<DeckEngineHandle> {
        return std::make_shared<RecordingDeckHandle>(std::move(ref), self);
    };
}

} // namespace tw::test
