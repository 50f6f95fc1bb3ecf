#pragma once

// Shared pieces of the auto-DJ tests: decks and track handles that play back
// scripted times and states and record every call, a main window that
// records the cross-fader moves it is asked for (direction, time, delay)
// before scheduling them, alerts and console lines caught, real audio files
// for the playability check, and a fixture that wires one auto-DJ to all of
// it on a fake clock and a hand-pumped main thread.

#include "ModelServiceFakes.h"
#include "ModelTestSupport.h"

#include "model/AutoDJ.h"
#include "model/AutoDJPlayers.h"
#include "model/TWLibraryOutlineItem.h"
#include "model/UserDialogs.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainThread.h"

#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace tw::test {

using ItemPtr = std::shared_ptr<TWLibraryOutlineItem>;

// What a scripted track handle answers; set by the test at any time.
struct ScriptedTrack {
    float length = 0.0f;
    float position = 0.0f;
    bool playing = false;
    bool parsing = false;
    float startLoud = 0.0f;
    float endLoud = 0.0f;
    bool loaded = false;

    void setRemaining(float seconds, float trackLength = 200.0f) {
        length = trackLength;
        position = trackLength - seconds;
    }
};

// Decks and handles driven by the test. Each call is written to `calls` as
// "<deck>.<operation>(<argument>)" or "<item>.<operation>(<argument>)", where
// an item is named by name() and null is "-".
class ScriptedPlayers : public AutoDJPlayers {
public:
    struct Deck {
        ItemPtr item;
        bool playOn = false;
        float speed = 1.0f;
    };

    Deck left, right;
    std::map<const TWLibraryOutlineItem*, ScriptedTrack> tracks;
    std::vector<std::string> calls;

    ScriptedTrack& track(const ItemPtr& item) { return tracks[item.get()]; }
    Deck& deck(DeckSide side) { return side == DeckSide::Left ? left : right; }
    const Deck& deck(DeckSide side) const { return side == DeckSide::Left ? left : right; }
    void clearCalls() { calls.clear(); }

    ItemPtr deckItem(DeckSide side) const override { return deck(side).item; }
    bool isDeckPlayOn(DeckSide side) const override { return deck(side).playOn; }
    void setDeckPlayOn(DeckSide side, bool on) override {
        record(side, "setIsPlayOn", on ? "1" : "0");
        deck(side).playOn = on;
    }
    void setDeckSpeed(DeckSide side, float speed) override {
        record(side, "setSpeed", number(speed));
        deck(side).speed = speed;
    }
    void replaceDeckItem(DeckSide side, ItemPtr item, bool cleanPrevious) override {
        record(side, "replaceLOI", nameOf(item.get()) + (cleanPrevious ? ",clean" : ""));
        deck(side).item = std::move(item);
    }
    void notifyDeckChangeListeners(DeckSide side) override { record(side, "notifyChangeListeners", ""); }
    void notifyDeckOfChangeOnMainThread(DeckSide side, std::string_view name, const void* sender) override {
        record(side, "notifyOfChangeOnMainThread", std::string(name));
        lastSender = sender;
    }
    bool hasDeckChangesOnTheirWay() const override { return false; }

    void loadAudioRef(TWLibraryOutlineItem& item) override {
        record(item, "loadAudioRef", "");
        tracks[&item].loaded = true;
    }
    float timeLength(const TWLibraryOutlineItem& item) const override { return get(item).length; }
    float currentTimePos(const TWLibraryOutlineItem& item) const override { return get(item).position; }
    bool isPlaying(const TWLibraryOutlineItem& item) const override { return get(item).playing; }
    bool isParsingTrackData(const TWLibraryOutlineItem& item) const override { return get(item).parsing; }
    void play(TWLibraryOutlineItem& item) override {
        record(item, "play", "");
        tracks[&item].playing = true;
    }
    void stop(TWLibraryOutlineItem& item) override {
        record(item, "stop", "");
        tracks[&item].playing = false;
    }
    void playAfterCountdown(TWLibraryOutlineItem& item, float seconds) override {
        record(item, "playAfterCountdown", number(seconds));
        tracks[&item].playing = true;
    }
    float startTimeOfLoudness(const TWLibraryOutlineItem& item, float) const override {
        return get(item).startLoud;
    }
    float endTimeOfLoudness(const TWLibraryOutlineItem& item, float) const override {
        return get(item).endLoud;
    }

    const void* lastSender = nullptr;

private:
    static std::string nameOf(const TWLibraryOutlineItem* item) { return item ? item->name() : "-"; }
    static std::string number(float value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", double(value));
        return text;
    }
    void record(DeckSide side, const char* op, const std::string& arg) {
        calls.push_back(std::string(side == DeckSide::Left ? "left." : "right.") + op + "(" + arg + ")");
    }
    void record(const TWLibraryOutlineItem& item, const char* op, const std::string& arg) {
        calls.push_back(nameOf(&item) + "." + op + "(" + arg + ")");
    }
    ScriptedTrack get(const TWLibraryOutlineItem& item) const {
        const auto it = tracks.find(&item);
        return it == tracks.end() ? ScriptedTrack{} : it->second;
    }
};

// A main window whose cross-fader moves are recorded, then scheduled as the
// real window does (they reach the fake cross-fader after their delay).
class RecordingWindow : public testing::FakeMainWindow {
public:
    struct Move {
        bool toLeft;
        float overTimeSeconds;
        float delaySeconds;
    };
    void moveCrossFadeLeftOverTime(float moveTimeSeconds, float delaySeconds) override {
        moves.push_back({true, moveTimeSeconds, delaySeconds});
        MainWindowService::moveCrossFadeLeftOverTime(moveTimeSeconds, delaySeconds);
    }
    void moveCrossFadeRightOverTime(float moveTimeSeconds, float delaySeconds) override {
        moves.push_back({false, moveTimeSeconds, delaySeconds});
        MainWindowService::moveCrossFadeRightOverTime(moveTimeSeconds, delaySeconds);
    }
    std::vector<Move> moves;
};

class RecordingDialogs : public UserDialogs {
public:
    std::optional<std::filesystem::path> runSavePanel(const FilePanelOptions&) override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> runOpenPanel(const FilePanelOptions&) override {
        return std::nullopt;
    }
    void runAlert(const AlertOptions& options) override {
        alerts.push_back(options.messageText);
        details.push_back(options.informativeText);
    }
    std::vector<std::string> alerts;
    // The text beneath each alert's title, in the same order.
    std::vector<std::string> details;
};

// Console lines logged while it lives.
class ConsoleCapture {
public:
    ConsoleCapture() {
        setPlatformLogSink([this](LogLevel level, std::string_view message) {
            if (level == LogLevel::Console) {
                std::lock_guard lock(mutex_);
                lines_.emplace_back(message);
            }
        });
    }
    ~ConsoleCapture() { setPlatformLogSink(nullptr); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// One short playable WAV and one file the decoder refuses, shared by the
// program's auto-DJ tests; items are made afresh from them (each a new identity).
class AutoDJFiles {
public:
    static const std::filesystem::path& playable() {
        static const std::filesystem::path path =
            makeSineWav(dir().path(), ToneSpec{440.0, 2.0, 44100, 2, 0.5}, "tone.wav");
        return path;
    }
    static const std::filesystem::path& unplayable() {
        static const std::filesystem::path path = [] {
            const auto file = dir().path() / "broken.mp3";
            std::ofstream out(file, std::ios::binary);
            out << std::string(4096, '\x5a');
            return file;
        }();
        return path;
    }
    // A playable item shown under `name`.
    static ItemPtr item(const std::string& name) { return named(playable(), name); }
    static ItemPtr badItem(const std::string& name) { return named(unplayable(), name); }

private:
    static TempDir& dir() {
        static TempDir d("tarnwave-autodj");
        return d;
    }
    static ItemPtr named(const std::filesystem::path& path, const std::string& name) {
        ItemPtr made = TWLibraryOutlineItem::itemWithPath(path.string());
        if (made) {
            made->setName(name);
        }
        return made;
    }
};

// A pseudo-random sequence fixed by its seed, for the shuffle.
inline AutoDJ::RandomSource seededRandom(std::uint32_t seed) {
    auto generator = std::make_shared<std::mt19937>(seed);
    return [generator] {
        return std::uint32_t((*generator)());
    };
}

// An auto-DJ on scripted decks, a fake clock (ticks 0.5 s apart) and a
// hand-pumped main thread, with the window, tiles, ticker and alerts faked.
class AutoDJFixture : public ::testing::Test {
protected:
    void SetUp() override {
        MainThread::setMainThread(std::this_thread::get_id());
        MainThread::install(mainThread);
        AnimationService::install(animation);
        MainWindowService::install(window);
        UserDialogs::install(dialogs);
        autoDJ = AutoDJ::create({players, &clock, seeded(1)});
    }
    void TearDown() override {
        autoDJ.reset();
        mainThread->pump();
        UserDialogs::install(nullptr);
        MainWindowService::install(nullptr);
        AnimationService::install(nullptr);
        MainThread::install(nullptr);
    }

    static AutoDJ::RandomSource seeded(std::uint32_t seed) { return seededRandom(seed); }
    // Moves the clock past the throttle and ticks.
    void tick() {
        clock.advance(AutoDJ::kTickThrottleSeconds);
        autoDJ->analyze();
    }
    // Turns the auto-DJ on with a tick that gets past the throttle.
    void turnOn() {
        clock.advance(AutoDJ::kTickThrottleSeconds);
        autoDJ->startPlaying();
    }
    std::vector<std::string> queueNames() {
        std::vector<std::string> names;
        for (const ItemPtr& entry : *autoDJ->upNextQueue()) {
            names.push_back(entry->name());
        }
        return names;
    }
    // The alerts shown once the main thread has run what was posted to it.
    std::vector<std::string> alerts() {
        mainThread->pump();
        return dialogs->alerts;
    }
    int tileRefreshes() const { return window->queue->updates; }

    std::shared_ptr<ManualMainThread> mainThread = std::make_shared<ManualMainThread>();
    std::shared_ptr<testing::FakeAnimationService> animation =
        std::make_shared<testing::FakeAnimationService>();
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    std::shared_ptr<RecordingDialogs> dialogs = std::make_shared<RecordingDialogs>();
    std::shared_ptr<ScriptedPlayers> players = std::make_shared<ScriptedPlayers>();
    FakeClock clock;
    std::shared_ptr<AutoDJ> autoDJ;
};

} // namespace tw::test
