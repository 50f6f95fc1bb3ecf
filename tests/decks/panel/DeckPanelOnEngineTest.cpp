// The deck panel over the real engine (manual audio backend), driven the way
// a user drives it: drops of generated files and library items, mouse
// scratches on the platter, jog-wheel messages, the end of a track, the
// speed page and the gain fader. The turntable's engine calls go through a
// recording handle in front of the real one.

#include "decks/DeckDisplaysTestSupport.h"
#include "decks/turntable/TurningLabelSupport.h"
#include "decks/panel/DeckLoadRules.h"
#include "decks/panel/TWMiddleSidePanelVC.h"
#include "decks/widgets/TWPlaybutton.h"
#include "decks/speed/SpeedFormulas.h"
#include "decks/speed/TWPitchAndBPMVC.h"
#include "decks/speed/TWVerticalSlider.h"
#include "decks/speed/TWVinylAndSpeedPanelVC.h"
#include "decks/turntable/TWVinylPanelView.h"
#include "model/DecksOnEngineTest.h"

#include "engine/analysis/AnalysisLoadThread.h"
#include "engine/api/DJAudioRef.h"
#include "engine/decoding/AudioDecoder.h"
#include "engine/decoding/DJAudioFile.h"
#include "engine/api/DJCoreNotifications.h"
#include "decks/support/TWAnimationThread.h"
#include "model/AnimationService.h"
#include "model/AutoDJ.h"
#include "model/DJMessage.h"
#include "model/ITCLoader.h"
#include "model/TrackArtLoader.h"
#include "model/TrackLoadWorker.h"
#include "model/UserDialogs.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/AudioFixtures.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QBuffer>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QMouseEvent>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

namespace tw {
namespace {

using test::PaintCounter;

using test::DecksOnEngineTest;

// Writes down the turntable's engine calls and passes them on; the position
// it reports can be set by the test.
class RecordingTurntableHandle : public TurntableHandle {
public:
    struct Log {
        std::mutex mutex;
        std::vector<std::pair<std::string, double>> calls;
        std::optional<float> position;
        void add(std::string name, double value) {
            std::lock_guard lock(mutex);
            calls.emplace_back(std::move(name), value);
        }
        std::vector<std::pair<std::string, double>> all() {
            std::lock_guard lock(mutex);
            return calls;
        }
        std::vector<double> values(const std::string& name) {
            std::vector<double> out;
            for (const auto& [n, v] : all()) {
                if (n == name) {
                    out.push_back(v);
                }
            }
            return out;
        }
    };
    RecordingTurntableHandle(std::shared_ptr<TurntableHandle> real, std::shared_ptr<Log> log)
        : real_(std::move(real)), log_(std::move(log)) {}
    std::uint32_t UID() override { return real_->UID(); }
    float currentTimePos() override { return log_->position.value_or(real_->currentTimePos()); }
    void setDoScratch(bool on) override {
        log_->add("setDoScratch", on ? 1 : 0);
        real_->setDoScratch(on);
    }
    void setScratchSpeed(float speed) override {
        log_->add("setScratchSpeed", speed);
        real_->setScratchSpeed(speed);
    }
    const DJAudioRef* audioRef() const override { return real_->audioRef(); }

private:
    std::shared_ptr<TurntableHandle> real_;
    std::shared_ptr<Log> log_;
};

class CapturingDialogs : public UserDialogs {
public:
    std::optional<std::filesystem::path> runSavePanel(const FilePanelOptions&) override { return std::nullopt; }
    std::optional<std::filesystem::path> runOpenPanel(const FilePanelOptions&) override { return std::nullopt; }
    void runAlert(const AlertOptions& options) override {
        alerts.push_back(options.messageText);
        details.push_back(options.informativeText);
    }
    std::vector<std::string> alerts;
    std::vector<std::string> details;
};

// The real decoder, noting which thread opened which file.
class ThreadNotingDecoder : public AudioDecoder {
public:
    struct Opens {
        std::mutex mutex;
        std::vector<std::pair<std::string, std::thread::id>> list;
        std::vector<std::thread::id> threadsFor(const std::string& path) {
            std::lock_guard lock(mutex);
            std::vector<std::thread::id> out;
            for (const auto& [p, id] : list) {
                if (p == path) {
                    out.push_back(id);
                }
            }
            return out;
        }
    };
    explicit ThreadNotingDecoder(std::shared_ptr<Opens> opens) : real_(AudioDecoder::create()), opens_(std::move(opens)) {}
    AudioDecodeStatus open(const std::string& path) override {
        {
            std::lock_guard lock(opens_->mutex);
            opens_->list.emplace_back(path, std::this_thread::get_id());
        }
        return real_->open(path);
    }
    void close() override { real_->close(); }
    bool isOpen() const override { return real_->isOpen(); }
    std::int64_t lengthFrames() const override { return real_->lengthFrames(); }
    AudioLengthSource lengthSource() const override { return real_->lengthSource(); }
    AudioSourceInfo sourceInfo() const override { return real_->sourceInfo(); }
    AudioDecodeStatus seek(std::int64_t frame) override { return real_->seek(frame); }
    std::int64_t tell() const override { return real_->tell(); }
    std::int64_t read(float* out, std::int64_t maxFrames) override { return real_->read(out, maxFrames); }
    AudioDecodeStatus status() const override { return real_->status(); }
    const std::string& message() const override { return real_->message(); }

private:
    std::unique_ptr<AudioDecoder> real_;
    std::shared_ptr<Opens> opens_;
};

class DeckPanelOnEngine : public DecksOnEngineTest {
protected:
    void SetUp() override {
        DecksOnEngineTest::SetUp();
        UserDefaults::standard().set(kPrefDraggingTurntableScratches.name, Value(true));
        UserDialogs::install(dialogs);
        leftPanel = std::make_unique<TWMiddleSidePanelVC>(decks_->left, true, [this] { return now; });
        rightPanel = std::make_unique<TWMiddleSidePanelVC>(decks_->right, false, [this] { return now; });
        for (auto* panel : {leftPanel.get(), rightPanel.get()}) {
            panel->view()->resize(520, 380);
            panel->view()->show();
            QApplication::processEvents();
        }
        for (auto* panel : {leftPanel.get(), rightPanel.get()}) {
            auto log = std::make_shared<RecordingTurntableHandle::Log>();
            logs.push_back(log);
            panel->vc_vinylPanelAndSpeed()->view_vinylPanel()->setHandleFactory([log](std::shared_ptr<DJAudioRef> ref) {
                return std::make_shared<RecordingTurntableHandle>(TurntableHandle::forAudioRef(std::move(ref)), log);
            });
        }
    }
    void TearDown() override {
        leftPanel.reset();
        rightPanel.reset();
        AutoDJ::sharedInstance().clearQueue();
        UserDialogs::install(nullptr);
        DecksOnEngineTest::TearDown();
    }
    TWVinylPanelView& vinyl(TWMiddleSidePanelVC& panel) { return *panel.vc_vinylPanelAndSpeed()->view_vinylPanel(); }
    bool drop(TWMiddleSidePanelVC& panel, QMimeData& data) {
        // As a drag arrives: entered first, then dropped.
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel.view(), &enter);
        QDropEvent event(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        event.setAccepted(false);
        QApplication::sendEvent(panel.view(), &event);
        settle();
        return event.isAccepted();
    }
    // Lets the loads under way finish: the track-loading thread's file work,
    // then the main thread's part.
    void settle() {
        ASSERT_TRUE(TrackLoadWorker::shared().waitUntilIdle(std::chrono::seconds(60)));
        mainThread_->pump();
    }
    static std::unique_ptr<QMimeData> urls(const std::vector<std::filesystem::path>& paths) {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> list;
        for (const auto& p : paths) {
            list.append(QUrl::fromLocalFile(QString::fromStdString(p.string())));
        }
        data->setUrls(list);
        return data;
    }
    static std::unique_ptr<QMimeData> libraryDrag(TWLibraryOutlineItem::ItemList items, bool fromQueue) {
        if (fromQueue) {
            TWLibraryOutlineItem::setDraggedItemsFromQueue(std::move(items));
        } else {
            TWLibraryOutlineItem::setDraggedItems(std::move(items));
        }
        auto data = std::make_unique<QMimeData>();
        data->setData(TWLibraryOutlineItem::kDraggingPasteboardType, "dummy");
        return data;
    }
    void mouse(QWidget& w, QEvent::Type type, QPointF p) {
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, p, w.mapToGlobal(p), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&w, &event);
    }
    // Drags a quarter circle round the platter's centre in ten ticks.
    void scratchQuarterCircle(TWVinylPanelView& v, bool clockwise) {
        const QPointF c(v.width() / 2.0, v.height() / 2.0);
        const double r = std::min(v.width(), v.height()) * 0.35;
        auto at = [&](double screenDegrees) {
            const double a = screenDegrees * M_PI / 180.0;
            return QPointF(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        };
        mouse(v, QEvent::MouseButtonPress, at(-90));
        for (int i = 1; i <= 10; ++i) {
            mouse(v, QEvent::MouseMove, at(-90 + (clockwise ? 9 : -9) * i));
            now += 0.01;
            v.mouseDragTimerUpdate();
        }
        mouse(v, QEvent::MouseButtonRelease, at(clockwise ? 0 : -180));
    }
    void glideUntilScratchEnds(TWVinylPanelView& v) {
        for (int i = 0; i < 2000 && v.scratchMgr().isScratching(); ++i) {
            now += 0.01;
            v.mouseDragTimerUpdate();
        }
        now += 0.01;
        v.mouseDragTimerUpdate();
    }
    void postJog(std::uint32_t id, float timeAdd) {
        Value message = Value::dictionary();
        message.set("type", "DJMsg_soundImpulse").set("id", Value(id)).set("timeadd", Value(timeAdd));
        postDJMessage(message);
    }
    ItemPtr loadOnLeft(const char* name = "left.wav") {
        auto it = item(name);
        EXPECT_TRUE(leftPanel->setActiveLOI(it));
        settle();
        EXPECT_EQ(left().loi(), it);
        return it;
    }

    double now = 1000.0;
    std::shared_ptr<CapturingDialogs> dialogs = std::make_shared<CapturingDialogs>();
    std::unique_ptr<TWMiddleSidePanelVC> leftPanel, rightPanel;
    std::vector<std::shared_ptr<RecordingTurntableHandle::Log>> logs;
};

// --- loading and drops ---------------------------------------------------------------------

TEST_F(DeckPanelOnEngine, ADroppedMp3LoadsOnTheDeckAndIsAnnounced) {
    const auto mp3 = test::encodeAs(test::makeSineWav(tmp_.path(), {}, "drop.wav"), tmp_.path(), test::AudioFormat::Mp3);
    std::filesystem::create_directory(tmp_.path() / "folder.mp3");
    auto data = urls({tmp_.path() / "folder.mp3", mp3});
    EXPECT_TRUE(drop(*rightPanel, *data));
    ASSERT_NE(right().loi(), nullptr);
    EXPECT_EQ(right().loi()->path(), mp3.string());
    const auto ref = right().audioRef();
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->portNumber(), 2);
    const auto added = decks_->broadcasts->ofType("DJMsg_soundAdded");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0]["table"].toInt(), 1);
    EXPECT_EQ(added[0]["artist"].toString(), "Unknown Artist");
    EXPECT_EQ(added[0]["album"].toString(), "Unknown Album");
    EXPECT_EQ(added[0]["title"].toString(), "Unnamed");
    EXPECT_EQ(std::uint32_t(added[0]["id"].toInt()), ref->UID());
}

TEST_F(DeckPanelOnEngine, DropsOfUnsupportedOrTooLongFilesAreRefused) {
    const auto text = test::makeTextFile(tmp_.path(), "notes.txt");
    auto unsupported = urls({text});
    auto* view = static_cast<TWMiddleSidePanelView*>(leftPanel->view());
    EXPECT_FALSE(view->acceptsDrag(*unsupported));
    EXPECT_FALSE(drop(*leftPanel, *unsupported));
    UserDefaults::standard().set(DeckLoad::kPrefMaxTurntableTrackLength.name, Value(1.0));
    auto tooLong = urls({test::makeSineWav(tmp_.path(), {}, "two.wav")});
    EXPECT_TRUE(view->acceptsDrag(*tooLong)); // the limit applies on dropping only
    EXPECT_FALSE(drop(*leftPanel, *tooLong));
    EXPECT_EQ(left().loi(), nullptr);
    EXPECT_TRUE(decks_->broadcasts->ofType("DJMsg_soundAdded").empty());
}

TEST_F(DeckPanelOnEngine, OfSeveralLibraryItemsTheFirstWithinTheLimitLoads) {
    UserDefaults::standard().set(DeckLoad::kPrefMaxTurntableTrackLength.name, Value(3.0));
    auto a = item("a.wav"), b = item("b.wav"), c = item("c.wav");
    a->setTimeLength(400.0);
    c->setTimeLength(2.0);
    auto data = libraryDrag({a, b, c}, false);
    EXPECT_TRUE(drop(*leftPanel, *data));
    EXPECT_EQ(left().loi(), b);
}

TEST_F(DeckPanelOnEngine, ARefusedQueueTileStaysInTheQueueAnAcceptedOneLeavesIt) {
    auto& autoDJ = AutoDJ::sharedInstance();
    autoDJ.clearQueue();
    auto broken = item("broken.wav");
    auto good = item("good.wav");
    autoDJ.addItemToEnd(broken);
    autoDJ.addItemToEnd(good);
    ASSERT_EQ(autoDJ.upNextQueue()->size(), 2u);
    // The file went bad after it was queued: the deck refuses it.
    {
        std::ofstream out(broken->path(), std::ios::binary | std::ios::trunc);
        out << std::string(8000, 'x');
    }
    // The drop is taken; the file check behind it refuses the track.
    auto refused = libraryDrag({broken}, true);
    EXPECT_TRUE(drop(*leftPanel, *refused));
    EXPECT_EQ(left().loi(), nullptr);
    EXPECT_EQ(dialogs->alerts, std::vector<std::string>{"Unable to play selected track."});
    auto queue = autoDJ.upNextQueue();
    EXPECT_NE(std::find(queue->begin(), queue->end(), broken), queue->end());

    auto accepted = libraryDrag({good}, true);
    EXPECT_TRUE(drop(*leftPanel, *accepted));
    EXPECT_EQ(left().loi(), good);
    queue = autoDJ.upNextQueue();
    EXPECT_EQ(std::find(queue->begin(), queue->end(), good), queue->end());
}

TEST_F(DeckPanelOnEngine, ARefusedFileShowsTheDecodersReasonAndTheDRMTextOnlyWhenProtected) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> spoil;
        std::string message;
        std::string detail;
    };
    const Case cases[] = {
        {"random-bytes.mp3",
         [](const std::filesystem::path& file) {
             std::mt19937 bytes(31);
             std::ofstream out(file, std::ios::binary | std::ios::trunc);
             for (int i = 0; i < 16000; ++i) {
                 out.put(char(bytes() & 0xff));
             }
         },
         "Unable to play selected track.", "Not a recognised audio file."},
        {"empty.mp3", [](const std::filesystem::path& file) { std::ofstream(file, std::ios::trunc); },
         "Unable to play selected track.", "The file is empty."},
        {"claims-432-hours.flac",
         [](const std::filesystem::path& file) {
             test::makeFlacClaimingSamples(file.parent_path(), (std::uint64_t(1) << 36) - 1,
                                           file.filename().string());
         },
         "Unable to play selected track.", "The file claims far more audio than it can hold."},
        {"protected.m4a",
         [](const std::filesystem::path& file) {
             test::runTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                      "sine=frequency=440:duration=2", "-c:a", "aac", "-encryption_scheme", "cenc-aes-ctr",
                      "-encryption_key", "76a6c65c5ea762046bd749a2e632ccbb", "-encryption_kid",
                      "a7e61c373e219033c21091fa607bf3b8", file.string()});
         },
         "Unable to play selected track.  It may be restricted by DRM.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = item(c.name);
        c.spoil(file->path());
        dialogs->alerts.clear();
        dialogs->details.clear();
        // The load is taken; the file check behind it refuses the track.
        EXPECT_TRUE(leftPanel->setActiveLOI(file));
        settle();
        EXPECT_EQ(dialogs->alerts, std::vector<std::string>{c.message});
        EXPECT_EQ(dialogs->details, std::vector<std::string>{c.detail});
        EXPECT_EQ(left().loi(), nullptr);
    }
}

TEST_F(DeckPanelOnEngine, LoadingIsRefusedWhileTheCurrentTrackIsStillAnalysedAndNullAlwaysEmpties) {
    // The analysis thread takes no new file while held, so the first track
    // stays "being analysed" for as long as the test needs it to.
    struct HeldAnalysis {
        HeldAnalysis() { AnalysisLoadThread::Shared().SetHeld(true); }
        ~HeldAnalysis() { AnalysisLoadThread::Shared().SetHeld(false); }
    };
    auto first = [&] {
        HeldAnalysis held;
        auto loaded = loadOnLeft("first.wav");
        const auto ref = left().audioRef();
        EXPECT_NE(ref, nullptr);
        EXPECT_TRUE(ref && ref->isLoading());
        EXPECT_FALSE(leftPanel->setActiveLOI(item("second.wav")));
        settle();
        EXPECT_EQ(left().loi(), loaded);
        EXPECT_EQ(decks_->broadcasts->ofType("DJMsg_soundAdded").size(), 1u);
        return loaded;
    }();
    // Analysed: the deck takes a new track again.
    ASSERT_TRUE(AnalysisLoadThread::Shared().WaitUntilIdle(std::chrono::seconds(60)));
    ASSERT_FALSE(left().audioRef()->isLoading());
    auto second = item("second.wav");
    EXPECT_TRUE(leftPanel->setActiveLOI(second));
    settle();
    EXPECT_EQ(left().loi(), second);
    EXPECT_EQ(first->pAudioRef(), nullptr);
    // Emptying the deck works even while its track is being analysed.
    ASSERT_TRUE(AnalysisLoadThread::Shared().WaitUntilIdle(std::chrono::seconds(60)));
    {
        HeldAnalysis held;
        auto third = loadOnLeft("third.wav");
        ASSERT_TRUE(left().audioRef()->isLoading());
        EXPECT_TRUE(leftPanel->setActiveLOI(nullptr));
        EXPECT_EQ(left().loi(), nullptr);
        EXPECT_EQ(third->pAudioRef(), nullptr);
    }
}

TEST_F(DeckPanelOnEngine, LoadingOpensTheFileOnlyOffTheMainThread) {
    auto opens = std::make_shared<ThreadNotingDecoder::Opens>();
    DJAudioFile::SetDecoderFactory([opens] { return std::make_unique<ThreadNotingDecoder>(opens); });
    struct Restore {
        ~Restore() { DJAudioFile::SetDecoderFactory(nullptr); }
    } restore;
    UserDefaults::standard().set(DeckLoad::kPrefMaxTurntableTrackLength.name, Value(300.0));
    const auto mainThreadId = std::this_thread::get_id();
    // A library item and a dropped file, each onto an empty deck and onto a
    // deck that holds a track.
    auto first = item("first.wav");
    EXPECT_TRUE(leftPanel->setActiveLOI(first));
    settle();
    ASSERT_EQ(left().loi(), first);
    // A deck refuses a new track while its stream is still being read in;
    // on a busy machine that can outlast the load itself.
    test::waitUntil([&] { return !left().audioRef() || !left().audioRef()->isLoading(); });
    const auto dropped = test::makeSineWav(tmp_.path(), {}, "dropped.wav");
    auto data = urls({dropped});
    EXPECT_TRUE(drop(*leftPanel, *data));
    ASSERT_NE(left().loi(), nullptr);
    EXPECT_EQ(left().loi()->path(), dropped.string());
    // The length the limit needs was measured on the way, not guessed from the size.
    EXPECT_TRUE(left().loi()->timeLength().has_value());
    for (const std::string& path : {first->path(), dropped.string()}) {
        const auto threads = opens->threadsFor(path);
        // At least the playability check and the engine's stream opened it.
        EXPECT_GE(threads.size(), 2u) << path;
        EXPECT_EQ(std::count(threads.begin(), threads.end(), mainThreadId), 0) << path << " was opened on the main thread";
    }
    EXPECT_EQ(decks_->broadcasts->ofType("DJMsg_soundAdded").size(), 2u);
}

TEST_F(DeckPanelOnEngine, ALoadStillUnderWayIsReplacedByTheNextLoadOrAnUnload) {
    // Nothing reaches the main thread between the calls, as when a user
    // double-clicks two tracks in a row: the file work of both is under way.
    auto a = item("a.wav"), b = item("b.wav");
    std::vector<std::pair<std::string, bool>> answers;
    const auto noting = [&answers](std::string name) {
        return [&answers, name](bool loaded) { answers.emplace_back(name, loaded); };
    };
    EXPECT_TRUE(leftPanel->setActiveLOI(a, noting("a")));
    EXPECT_TRUE(leftPanel->setActiveLOI(b, noting("b")));
    settle();
    EXPECT_EQ(left().loi(), b);
    EXPECT_EQ(a->pAudioRef(), nullptr) << "the replaced load's track stays open";
    EXPECT_NE(b->pAudioRef(), nullptr);
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, bool>>{{"a", false}, {"b", true}}));
    EXPECT_EQ(decks_->broadcasts->ofType("DJMsg_soundAdded").size(), 1u);
    ASSERT_TRUE(AnalysisLoadThread::Shared().WaitUntilIdle(std::chrono::seconds(60)));

    // The same track asked for twice in a row: the second load keeps the
    // track the first one opened.
    auto twice = item("twice.wav");
    EXPECT_TRUE(leftPanel->setActiveLOI(twice));
    EXPECT_TRUE(leftPanel->setActiveLOI(twice));
    TrackLoadWorker::shared().waitUntilIdle(std::chrono::seconds(60));
    const auto opened = twice->pAudioRef();
    ASSERT_NE(opened, nullptr);
    settle();
    EXPECT_EQ(left().loi(), twice);
    EXPECT_EQ(left().audioRef(), opened);
    ASSERT_TRUE(AnalysisLoadThread::Shared().WaitUntilIdle(std::chrono::seconds(60)));

    // An unload right after a load: the deck ends empty.
    auto c = item("c.wav");
    EXPECT_TRUE(leftPanel->setActiveLOI(c));
    EXPECT_TRUE(leftPanel->setActiveLOI(nullptr));
    settle();
    EXPECT_EQ(left().loi(), nullptr);
    EXPECT_EQ(c->pAudioRef(), nullptr);
    EXPECT_EQ(twice->pAudioRef(), nullptr);

    // A panel that goes away while its load is under way loads nothing.
    auto d = item("d.wav");
    EXPECT_TRUE(rightPanel->setActiveLOI(d));
    rightPanel.reset();
    settle();
    EXPECT_EQ(right().loi(), nullptr);
    EXPECT_EQ(d->pAudioRef(), nullptr);
    EXPECT_EQ(decks_->broadcasts->ofType("DJMsg_soundAdded").size(), 2u);
}

TEST_F(DeckPanelOnEngine, LoadingToPlayAtOnceSkipsTheChecksAndStarts) {
    UserDefaults::standard().set(DeckLoad::kPrefMaxTurntableTrackLength.name, Value(1.0));
    auto it = item("now.wav");
    EXPECT_FALSE(leftPanel->isLOIUnderMaxLimit(*it));
    leftPanel->setActiveLOIAndPlayAfter(it, 0.0f);
    EXPECT_EQ(left().loi(), it);
    EXPECT_TRUE(left().isPlayOn());
    EXPECT_TRUE(leftPanel->isSpinning());
    EXPECT_EQ(decks_->broadcasts->ofType("DJMsg_soundAdded").size(), 1u);
    leftPanel->setActiveLOIAndPlayAfter(nullptr, 0.0f);
    EXPECT_EQ(left().loi(), it);
    leftPanel->setPlay(false);
}

// --- the turntable ------------------------------------------------------------------------

TEST_F(DeckPanelOnEngine, APressDragReleaseOnThePlatterScratchesTheTrack) {
    loadOnLeft();
    auto& v = vinyl(*leftPanel);
    for (const bool clockwise : {true, false}) {
        logs[0]->calls.clear();
        scratchQuarterCircle(v, clockwise);
        const auto calls = logs[0]->all();
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls[0], (std::pair<std::string, double>{"setDoScratch", 1}));
        EXPECT_EQ(calls[1], (std::pair<std::string, double>{"setScratchSpeed", 0}));
        const auto speeds = logs[0]->values("setScratchSpeed");
        ASSERT_GE(speeds.size(), 10u);
        // Clockwise plays forwards, faster than normal; counter-clockwise backwards.
        if (clockwise) {
            EXPECT_GT(speeds.back(), 1.0);
        } else {
            EXPECT_LT(speeds.back(), 0.0);
        }
        glideUntilScratchEnds(v);
        EXPECT_EQ(logs[0]->all().back(), (std::pair<std::string, double>{"setDoScratch", 0}));
        // The last speed sent lies within one glide step of the deck's speed.
        EXPECT_NEAR(logs[0]->values("setScratchSpeed").back(), 1.0, 0.1 + 1e-6);
        EXPECT_NEAR(v.scratchMgr().currentSpeed(), 1.0, 0.001);
    }
    EXPECT_TRUE(v.isScratchActive());
    // The right deck's platter was not touched.
    EXPECT_TRUE(logs[1]->all().empty());
}

TEST_F(DeckPanelOnEngine, WithDragScratchingOffThePlatterDoesNotScratch) {
    UserDefaults::standard().set(kPrefDraggingTurntableScratches.name, Value(false));
    loadOnLeft();
    auto& v = vinyl(*leftPanel);
    mouse(v, QEvent::MouseButtonPress, QPointF(v.width() / 2.0, 20));
    mouse(v, QEvent::MouseButtonRelease, QPointF(v.width() / 2.0, 20));
    now += 0.01;
    v.mouseDragTimerUpdate();
    EXPECT_TRUE(logs[0]->all().empty());
    EXPECT_FALSE(v.isScratchActive());
}

TEST_F(DeckPanelOnEngine, JogImpulsesScratchOnlyTheirDeckAndEndAfterTheTimeOut) {
    loadOnLeft();
    auto& v = vinyl(*leftPanel);
    postJog(DJDeckIdRight, 1.0f);
    EXPECT_TRUE(logs[0]->all().empty());
    EXPECT_FALSE(v.isScratchActive());
    // The right deck is empty: nothing to scratch there either.
    EXPECT_TRUE(logs[1]->all().empty());
    EXPECT_FALSE(vinyl(*rightPanel).isScratchActive());

    for (int i = 0; i < 10; ++i) {
        postJog(DJDeckIdAny, -1.0f);
        now += 0.01;
        v.mouseDragTimerUpdate();
    }
    EXPECT_TRUE(v.isScratchActive());
    EXPECT_EQ(logs[0]->values("setDoScratch").front(), 1.0);
    EXPECT_LT(logs[0]->values("setScratchSpeed").back(), 0.0);
    EXPECT_TRUE(v.scratchMgr().isImpulseMode());
    // No more impulses: after 0.08 s the jog scratch ends and glides back.
    glideUntilScratchEnds(v);
    EXPECT_EQ(logs[0]->values("setDoScratch").back(), 0.0);
    EXPECT_FALSE(v.scratchMgr().isTouchDown());
}

TEST_F(DeckPanelOnEngine, ThePlatterFollowsThePosition) {
    loadOnLeft();
    auto& v = vinyl(*leftPanel);
    // A paused deck's platter stays where it is.
    const float start = v.currentAngle();
    logs[0]->position = 1.0f;
    v.animationTimerFire();
    EXPECT_EQ(v.currentAngle(), start);

    leftPanel->setPlay(true);
    v.animationTimerFire();
    EXPECT_NEAR(v.currentAngle(), 3.14f + M_PI / 2, 1e-4);
}

TEST_F(DeckPanelOnEngine, ATrackThatRanOutStopsAndRewindsAndThePlayButtonFollows) {
    loadOnLeft();
    leftPanel->setPlay(true);
    const auto ref = left().audioRef();
    ASSERT_NE(ref, nullptr);
    test::CountingListener listener;
    auto token = left().addValueChangeListener(&listener, listener.method(), TWDeckController::ValueNames{"isPlayOn"});
    // A stop in the middle of the track (another reason) leaves the deck alone.
    NotificationCenter::defaultCenter().post(DJCore_AudioStoppedNotif, ref.get());
    mainThread_->pump();
    EXPECT_TRUE(left().isPlayOn());
    // At its end, the turntable shown: the platter only draws; the track's
    // stop notice stops the deck.
    leftPanel->setPlay(false);
    ref->setTrackTimePosition(ref->timeLength() - 0.01f);
    leftPanel->setPlay(true);
    ASSERT_GE(ref->currentTimePos(), ref->timeLength() - 0.05f);
    vinyl(*leftPanel).animationTimerFire();
    mainThread_->pump();
    EXPECT_TRUE(left().isPlayOn());
    listener.calls = 0;
    NotificationCenter::defaultCenter().post(DJCore_AudioStoppedNotif, ref.get());
    NotificationCenter::defaultCenter().post(DJCore_AudioStoppedNotif, ref.get());
    mainThread_->pump();
    EXPECT_FALSE(left().isPlayOn());
    EXPECT_EQ(ref->currentTimePos(), 0.0f);
    EXPECT_EQ(listener.calls.load(), 1);
    EXPECT_FALSE(leftPanel->btn_playPause()->isChecked());
}

TEST_F(DeckPanelOnEngine, DraggingTheRecordOutUnloadsTheDeckAndOffersTheItem) {
    auto it = loadOnLeft();
    std::unique_ptr<QMimeData> data(vinyl(*leftPanel).prepareDragOut());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(left().loi(), nullptr);
    EXPECT_TRUE(data->hasFormat(TWLibraryOutlineItem::kDraggingPasteboardType));
    ASSERT_EQ(data->urls().size(), 1);
    EXPECT_EQ(data->urls()[0].toLocalFile().toStdString(), it->path());
    EXPECT_EQ(TWLibraryOutlineItem::draggedItems(), TWLibraryOutlineItem::ItemList{it});
    EXPECT_FALSE(TWLibraryOutlineItem::wasDraggedItemsFromQueue());
    // Dropped back on the same deck, it loads again.
    EXPECT_TRUE(drop(*leftPanel, *data));
    EXPECT_EQ(left().loi(), it);
    EXPECT_EQ(vinyl(*rightPanel).prepareDragOut(), nullptr);
}

TEST_F(DeckPanelOnEngine, AClickThatWobblesLessThanTheDragDistanceKeepsTheTrackOnTheDeck) {
    UserDefaults::standard().set(kPrefDraggingTurntableScratches.name, Value(false));
    auto it = loadOnLeft();
    leftPanel->setPlay(true);
    auto& v = vinyl(*leftPanel);
    const int d = QApplication::startDragDistance();
    ASSERT_GE(d, 2);
    const QPointF press(v.width() / 2.0, v.height() / 3.0);
    const QPointF wobbles[] = {{1, 0}, {0, -1}, {1, 1}, {double(d - 1), 0}, {0, double(-(d - 1))}};
    for (const QPointF& wobble : wobbles) {
        mouse(v, QEvent::MouseButtonPress, press);
        mouse(v, QEvent::MouseMove, press + wobble);
        mouse(v, QEvent::MouseButtonRelease, press + wobble);
        EXPECT_EQ(left().loi(), it) << wobble.x() << "," << wobble.y();
        EXPECT_TRUE(left().isPlayOn());
    }
    // A real drag, the drag distance away: the record leaves the deck.
    mouse(v, QEvent::MouseButtonPress, press);
    mouse(v, QEvent::MouseMove, press + QPointF(0, d));
    EXPECT_EQ(left().loi(), nullptr);
    EXPECT_EQ(TWLibraryOutlineItem::draggedItems(), TWLibraryOutlineItem::ItemList{it});
    mouse(v, QEvent::MouseButtonRelease, press + QPointF(0, d));
}

TEST_F(DeckPanelOnEngine, TheCoverIsDecodedOnTheLoadingThreadAndOnlyTheLabelReachesTheMainThread) {
    // A cover as a JPEG, kept in memory on the item as the library gives it.
    QImage cover(900, 900, QImage::Format_RGB32);
    cover.fill(QColor(200, 40, 40));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    ASSERT_TRUE(cover.save(&buffer, "JPEG", 90));
    auto art = std::make_shared<ArtworkImage>();
    art->encoded.assign(jpeg.begin(), jpeg.end());
    auto it = item("covered.wav");
    it->setAlbumArt(art);

    auto& v = vinyl(*leftPanel);
    ASSERT_TRUE(leftPanel->setActiveLOI(it));
    settle();
    EXPECT_TRUE(v.croppedAlbumArt().isNull()) << "the main thread decoded the cover at load";

    // The loading thread's passes: the loader reads the art and the platter
    // composes its label there.
    std::thread loading([] {
        while (TrackArtLoader::loader().pendingCount() > 0) {
            TrackArtLoader::loader().process();
        }
    });
    loading.join();
    mainThread_->pump();
    ASSERT_FALSE(v.croppedAlbumArt().isNull());
    const QImage expected = TWVinylPanelView::composeLabel(TWVinylPanelView::albumArtImage(*it));
    EXPECT_EQ(v.croppedAlbumArt(), expected);
    // A later label request for the same track keeps the art (no printed label over it).
    v.updateVinylImage();
    EXPECT_EQ(v.croppedAlbumArt(), expected);
}

TEST_F(DeckPanelOnEngine, ADragOverTheDeckAsksTheDecoderAboutABrokenFileOnce) {
    const auto broken = tmp_.path() / "broken.mp3";
    {
        std::ofstream out(broken, std::ios::binary);
        for (int i = 0; i < 40000; ++i) {
            out.put(char((i * 7919) & 0xff));
        }
    }
    auto it = TWLibraryOutlineItem::itemWithPath(broken.string());
    ASSERT_TRUE(it);
    auto data = libraryDrag({it}, false);
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(leftPanel->view(), &enter);
    EXPECT_FALSE(it->timeLength().has_value()) << "the decoder cannot read it";
    // The file turns readable meanwhile: had the moves probed again, the
    // item would now know a length.
    const auto good = test::encodeAs(test::makeSineWav(tmp_.path(), {}, "good.wav"), tmp_.path(), test::AudioFormat::Mp3);
    std::filesystem::rename(good, broken);
    for (int i = 0; i < 5; ++i) {
        QDragMoveEvent move(QPoint(100 + i, 100), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(leftPanel->view(), &move);
    }
    EXPECT_FALSE(it->timeLength().has_value()) << "a move asked the decoder again";
    // The drag ends away from the deck (nothing dropped), as Qt needs every drag to end.
    TWLibraryOutlineItem::setDraggedItems({});
    QDropEvent end(QPointF(100, 100), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    end.setAccepted(false);
    QApplication::sendEvent(leftPanel->view(), &end);
    EXPECT_EQ(left().loi(), nullptr);
}

TEST_F(DeckPanelOnEngine, AnEmptyDeckWithPlayOnSpinsAtItsSpeed) {
    auto& v = vinyl(*leftPanel);
    left().setSpeed(1.25f);
    left().setIsPlayOn(true);
    v.animationTimerFire();
    const float start = v.currentAngle();
    now += 0.2;
    v.animationTimerFire();
    EXPECT_NEAR(v.currentAngle() - start, 0.2 * 1.25 / 4 * 2 * M_PI, 1e-4);
}

TEST_F(DeckPanelOnEngine, APlatterRepaintsOnlyTurnsThatShowAndNothingOnceItStands) {
    auto& v = vinyl(*leftPanel);
    QImage art(400, 400, QImage::Format_ARGB32_Premultiplied);
    art.fill(QColor(200, 60, 90));
    v.setupVinylImage(art);
    left().setSpeed(1.0f);
    left().setIsPlayOn(true);
    auto tick = [&](double seconds) {
        now += seconds;
        v.animationTimerFire();
        const int before = v.platterRepaintCount();
        v.animatedUpdateOnMain();
        return v.platterRepaintCount() - before;
    };
    tick(0.0);
    const struct {
        const char* what;
        double seconds;
        int repaints;
    } turns[] = {
        {"a turn far below half a pixel at the label's rim", 0.0001, 0},
        {"a frame of a 60 Hz display at normal speed", 1.0 / 60, 1},
        {"the next frame", 1.0 / 60, 1},
    };
    for (const auto& t : turns) {
        SCOPED_TRACE(t.what);
        EXPECT_EQ(tick(t.seconds), t.repaints);
    }
    // Stopped just after a turn too small to show: one more repaint, sharp,
    // then nothing however long it stands.
    EXPECT_EQ(tick(0.0001), 0);
    left().setIsPlayOn(false);
    EXPECT_EQ(tick(1.0 / 60), 1);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(tick(1.0 / 60), 0);
    }
    // A platter on a page not shown asks for nothing.
    leftPanel->view()->hide();
    left().setIsPlayOn(true);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(tick(1.0 / 60), 0);
    }
    left().setIsPlayOn(false);
}

TEST_F(DeckPanelOnEngine, APlatterTurnRepaintsThePlatterAloneAndItsCornersShowThePanelBeneath) {
    auto& v = vinyl(*leftPanel);
    QWidget& page = *v.parentWidget();
    QWidget& panel = *leftPanel->view();
    const QRect inPanel(v.mapTo(&panel, QPoint(0, 0)), v.size());
    // The panel without the platter, then with it: outside the disc they agree.
    v.hide();
    const QImage beneath = panel.grab(inPanel).toImage();
    v.show();
    QApplication::processEvents();
    const QImage shown = panel.grab(inPanel).toImage();
    ASSERT_EQ(shown.size(), beneath.size());
    const int side = std::min(v.width(), v.height());
    const QPoint centre(v.width() / 2, v.height() / 2);
    for (const QPoint offset : {QPoint(-1, -1), QPoint(1, -1), QPoint(-1, 1), QPoint(1, 1)}) {
        // Just inside the moving square's corner, outside the platter's disc.
        const QPoint p = centre + offset * int(side * 0.9 / 2 - 2);
        SCOPED_TRACE(testing::Message() << p.x() << "," << p.y());
        EXPECT_EQ(shown.pixel(p), beneath.pixel(p));
    }
    EXPECT_NE(shown.pixel(centre), beneath.pixel(centre)) << "the platter itself is drawn";

    // Turning: the platter repaints, the panels beneath it do not.
    PaintCounter pagePaints(page), panelPaints(panel), platterPaints(v);
    const int backdrops = v.backdropRenderCount();
    left().setSpeed(1.0f);
    left().setIsPlayOn(true);
    for (int i = 0; i < 5; ++i) {
        now += 1.0 / 60;
        v.animationTimerFire();
        v.animatedUpdateOnMain();
        QApplication::processEvents();
    }
    left().setIsPlayOn(false);
    EXPECT_GE(platterPaints.paints, 4);
    EXPECT_EQ(pagePaints.paints, 0);
    EXPECT_EQ(panelPaints.paints, 0);
    EXPECT_EQ(v.backdropRenderCount(), backdrops) << "the backdrop is made once per size and place";
}

TEST_F(DeckPanelOnEngine, ATurningPlatterShowsWhatAFreshDrawingAtItsAngleShows) {
    auto& v = vinyl(*leftPanel);
    // A label with see-through parts (a printed name has them) and an
    // opaque one: a platter redraws only what a turn changes, so after
    // many turns no trace of an earlier one may be left.
    const QImage sparse = test::seeThroughLabel();
    const QImage opaque = test::opaqueLabel();
    left().setSpeed(1.0f);
    for (const QImage* picture : {&sparse, &opaque}) {
        SCOPED_TRACE(picture == &sparse ? "see-through label" : "opaque label");
        v.setupVinylImage(*picture);
        left().setIsPlayOn(true);
        const QImage before = v.grab().toImage();
        // Frames of a 60 Hz display, then a jump (as after a busy moment).
        for (int i = 0; i <= 40; ++i) {
            now += i < 40 ? 1.0 / 60 : 0.7;
            v.animationTimerFire();
            v.animatedUpdateOnMain();
            QApplication::processEvents();
        }
        const QImage turned = v.grab().toImage();
        EXPECT_NE(turned, before) << "the label turned";
        // The same picture composed again: the whole platter drawn afresh
        // at the same angle.
        v.setupVinylImage(*picture);
        const QImage fresh = v.grab().toImage();
        ASSERT_EQ(fresh.size(), turned.size());
        EXPECT_EQ(test::differingPixels(fresh, turned), 0);
        left().setIsPlayOn(false);
    }
}

TEST_F(DeckPanelOnEngine, TheLabelShowsTheArtOrThePrintedNameOnceTheArtLoaderAnswered) {
    auto it = loadOnLeft();
    auto& v = vinyl(*leftPanel);
    // Art was asked for; the platter keeps its previous (empty) label meanwhile.
    EXPECT_TRUE(v.croppedAlbumArt().isNull());
    v.updateVinylImage();
    EXPECT_FALSE(v.croppedAlbumArt().isNull());
    const QImage grab = v.grab().toImage();
    EXPECT_FALSE(grab.isNull());
}

TEST_F(DeckPanelOnEngine, TheTickerTurnsThePlatterWhileTracksAreLoadedAndUnloaded) {
    // The real ticker thread runs the platter's animation pass while the
    // main thread swaps the deck's track: the pass works on snapshots.
    auto previous = AnimationService::current();
    auto ticker = std::make_shared<TWAnimationThread>(std::chrono::microseconds(500));
    AnimationService::install(ticker);
    {
        TWMiddleSidePanelVC panel(decks_->left, true); // the platform's clock: the ticker reads it
        panel.view()->resize(520, 380);
        auto& v = *panel.vc_vinylPanelAndSpeed()->view_vinylPanel();
        std::vector<ItemPtr> items{item("one.wav"), item("two.wav")};
        left().setIsPlayOn(true);
        for (int round = 0; round < 40; ++round) {
            const bool loaded = panel.setActiveLOI(items[size_t(round % 2)]);
            EXPECT_TRUE(loaded || left().audioRef()->isLoading());
            settle();
            panel.setActiveLOI(nullptr);
            mainThread_->pump();
        }
        // An empty deck with play on keeps spinning on the ticker.
        const float start = v.currentAngle();
        test::waitUntil([&] { return v.currentAngle() != start; }, test::kWaitDeadline, [&] { mainThread_->pump(); });
        EXPECT_NE(v.currentAngle(), start);
        left().setIsPlayOn(false);
        ticker->stop();
        mainThread_->pump();
    }
    AnimationService::install(previous);
}

TEST_F(DeckPanelOnEngine, AStandingPlatterLetsTheTickerRestAndPlayOrATouchWakesIt) {
    auto previous = AnimationService::current();
    auto ticker = std::make_shared<TWAnimationThread>(std::chrono::microseconds(500));
    AnimationService::install(ticker);
    {
        TWMiddleSidePanelVC panel(decks_->left, true); // the platform's clock: the ticker reads it
        panel.view()->resize(520, 380);
        panel.view()->show();
        auto& v = *panel.vc_vinylPanelAndSpeed()->view_vinylPanel();
        const auto waitUntil = [](const std::function<bool()>& condition) { return test::waitUntil(condition); };
        // The main thread as the application runs it: posted work, then Qt's
        // own events (the platter's paints, which record what was drawn).
        const auto restsSoon = [&] {
            return waitUntil([&] {
                mainThread_->pump();
                QApplication::processEvents();
                return ticker->isResting();
            });
        };
        ASSERT_TRUE(restsSoon()) << "a stopped empty deck needs no ticks";
        EXPECT_FALSE(v.needsTicks());

        // Play, as the play button announces it: the platter turns on the ticker.
        const float start = v.currentAngle();
        left().setIsPlayOn(true);
        left().notifyOfChange("isPlayOn");
        EXPECT_TRUE(v.needsTicks());
        ASSERT_TRUE(waitUntil([&] {
            mainThread_->pump();
            return v.currentAngle() != start;
        }));
        EXPECT_FALSE(ticker->isResting());

        // Stopped: it rests again once the last turn was drawn.
        left().setIsPlayOn(false);
        left().notifyOfChange("isPlayOn");
        ASSERT_TRUE(restsSoon());
        const float stood = v.currentAngle();
        mainThread_->pump();
        EXPECT_EQ(v.currentAngle(), stood);

        // A hand on the record of a loaded deck: the scratch tick runs again.
        ASSERT_TRUE(panel.setActiveLOI(item("touched.wav")));
        settle();
        ASSERT_TRUE(restsSoon());
        mouse(v, QEvent::MouseButtonPress, QPointF(v.width() / 2.0, v.height() * 0.2));
        EXPECT_TRUE(v.needsTicks());
        ASSERT_TRUE(waitUntil([&] {
            mainThread_->pump();
            return !ticker->isResting();
        }));
        mouse(v, QEvent::MouseButtonRelease, QPointF(v.width() / 2.0, v.height() * 0.2));
        mainThread_->pump();
        EXPECT_TRUE(v.needsTicks()) << "a scratched record's platter follows the position while paused";
        ticker->stop();
        mainThread_->pump();
    }
    AnimationService::install(previous);
}

// --- speed, sync, pitch lock, BPM, gain -------------------------------------------------

TEST_F(DeckPanelOnEngine, TheSpeedSliderSetsTheDeckSpeedAndEndsSync) {
    loadOnLeft();
    left().setIsSpeedSyncOn(true);
    auto* slider = leftPanel->vc_vinylPanelAndSpeed()->sld_speedSlider();
    slider->setFloatValue(1.0f);
    EXPECT_NEAR(left().speed(), 1.25f, 0.01f);
    EXPECT_FALSE(left().isSpeedSyncOn());
    EXPECT_EQ(leftPanel->vc_vinylPanelAndSpeed()->btn_sync()->state(), 0);
}

TEST_F(DeckPanelOnEngine, TheBpmFollowsTheDecksOwnSpeedWhateverChangedIt) {
    auto it = loadOnLeft();
    it->setBpm(std::string("128.0"));
    auto* page = leftPanel->vc_vinylPanelAndSpeed();
    // A speed change from a controller: the deck's value, announced.
    left().setSpeed(1.1f);
    left().notifyOfChange("speed");
    EXPECT_NEAR(page->sld_speedSlider()->floatValue(), 0.7f, 1e-4);
    EXPECT_EQ(page->vc_pitchAndBPM()->bgView()->bpmText(), QStringLiteral("140.8"));
}

TEST_F(DeckPanelOnEngine, AnEmptiedDeckShowsNoBpm) {
    // Emptied through its panel or by the deck itself (as the auto-DJ's
    // hand-over does), then a load the file check refuses: no tempo of the
    // last track stays.
    struct Case {
        const char* what;
        std::function<void()> empty;
    };
    const Case cases[] = {
        {"unloaded by the panel", [&] { EXPECT_TRUE(leftPanel->setActiveLOI(nullptr)); }},
        {"emptied by the deck", [&] { left().replaceLOI(nullptr, true); }},
    };
    auto* bpm = leftPanel->vc_vinylPanelAndSpeed()->vc_pitchAndBPM()->bgView();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(AnalysisLoadThread::Shared().WaitUntilIdle(std::chrono::seconds(60)));
        auto it = loadOnLeft();
        ASSERT_TRUE(AnalysisLoadThread::Shared().WaitUntilIdle(std::chrono::seconds(60)));
        it->setBpm(std::string("126.0"));
        left().notifyOfChange("speed");
        ASSERT_EQ(bpm->bpmText(), QStringLiteral("126.0"));
        c.empty();
        settle();
        ASSERT_EQ(left().loi(), nullptr);
        EXPECT_EQ(bpm->bpmText(), QString()) << "emptied";

        auto broken = item("broken.mp3");
        std::ofstream(broken->path(), std::ios::trunc);
        EXPECT_TRUE(leftPanel->setActiveLOI(broken));
        settle();
        EXPECT_EQ(left().loi(), nullptr);
        EXPECT_EQ(bpm->bpmText(), QString()) << "after a refused load";
    }
}

TEST_F(DeckPanelOnEngine, ANewTrackShowsNoBpmUntilItsOwnIsKnown) {
    auto* bpm = leftPanel->vc_vinylPanelAndSpeed()->vc_pitchAndBPM()->bgView();
    ASSERT_TRUE(AnalysisLoadThread::Shared().WaitUntilIdle(std::chrono::seconds(60)));
    auto first = loadOnLeft("first.wav");
    ASSERT_TRUE(AnalysisLoadThread::Shared().WaitUntilIdle(std::chrono::seconds(60)));
    first->setBpm(std::string("138.0"));
    left().notifyOfChange("speed");
    ASSERT_EQ(bpm->bpmText(), QStringLiteral("138.0"));
    {
        // The analysis thread takes no new file while held: the new track
        // stays "being analysed" meanwhile.
        AnalysisLoadThread::Shared().SetHeld(true);
        auto second = loadOnLeft("second.wav");
        ASSERT_TRUE(left().audioRef() && left().audioRef()->isLoading());
        EXPECT_EQ(bpm->bpmText(), QString()) << "the last track's tempo stands for the new one";
        left().notifyOfChange("speed");
        EXPECT_EQ(bpm->bpmText(), QString()) << "after a speed change";
        AnalysisLoadThread::Shared().SetHeld(false);
    }
    ASSERT_TRUE(AnalysisLoadThread::Shared().WaitUntilIdle(std::chrono::seconds(60)));
    left().loi()->setBpm(std::string("124.0"));
    left().notifyOfChange("speed");
    EXPECT_EQ(bpm->bpmText(), QStringLiteral("124.0")) << "its own tempo once known";
}

TEST_F(DeckPanelOnEngine, TheSpeedSliderAnswersAfterTheSpeedWasSetElsewhere) {
    loadOnLeft();
    auto* slider = leftPanel->vc_vinylPanelAndSpeed()->sld_speedSlider();
    const QPointF top(slider->width() / 2.0, 1.0);
    const struct {
        float sliderBefore; // the user's own last value on the slider
        float speedElsewhere; // then sync, a controller or the menu sets this
        bool doubleClick; // the user's gesture: a double click (normal speed) or a click at the top end
        float expectedSpeed;
    } cases[] = {{0.5f, 1.1f, true, 1.0f}, {1.0f, 0.9f, false, 1.25f}, {0.2f, 1.0f, false, 1.25f}};
    for (const auto& c : cases) {
        slider->setFloatValue(c.sliderBefore);
        now += 1.0;
        left().setSpeed(c.speedElsewhere);
        left().notifyOfChange("speed");
        ASSERT_NEAR(slider->floatValue(), Speed::sliderValueFor(c.speedElsewhere), 1e-4);
        now += 1.0;
        if (c.doubleClick) {
            QMouseEvent event(QEvent::MouseButtonDblClick, top, slider->mapToGlobal(top), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(slider, &event);
        } else {
            mouse(*slider, QEvent::MouseButtonPress, top);
            mouse(*slider, QEvent::MouseButtonRelease, top);
        }
        EXPECT_NEAR(left().speed(), c.expectedSpeed, 1e-3) << "after " << c.speedElsewhere;
        now += 1.0;
    }
}

TEST_F(DeckPanelOnEngine, SyncOnOneDeckTurnsItOffOnTheOtherAndPitchLockFollowsItsButton) {
    loadOnLeft();
    right().setIsSpeedSyncOn(true);
    rightPanel->vc_vinylPanelAndSpeed()->updateSyncStateFromController();
    auto* sync = leftPanel->vc_vinylPanelAndSpeed()->btn_sync();
    mouse(*sync, QEvent::MouseButtonPress, QPointF(3, 3));
    mouse(*sync, QEvent::MouseButtonRelease, QPointF(3, 3));
    EXPECT_TRUE(left().isSpeedSyncOn());
    EXPECT_FALSE(right().isSpeedSyncOn());
    EXPECT_EQ(rightPanel->vc_vinylPanelAndSpeed()->btn_sync()->state(), 0);

    auto* lock = leftPanel->vc_vinylPanelAndSpeed()->vc_pitchAndBPM()->btn_togglePitchLock();
    const bool wasLocked = left().isPitchLockOn();
    mouse(*lock, QEvent::MouseButtonPress, QPointF(3, 3));
    mouse(*lock, QEvent::MouseButtonRelease, QPointF(3, 3));
    EXPECT_EQ(left().isPitchLockOn(), !wasLocked);
}

TEST_F(DeckPanelOnEngine, TheGainFaderAndThePinchChangeTheDecksGain) {
    loadOnLeft();
    leftPanel->gainSlider()->setFloatValue(0.9f);
    EXPECT_FLOAT_EQ(left().gain(), 0.9f);
    auto* view = static_cast<TWMiddleSidePanelView*>(leftPanel->view());
    view->magnify(0.4);
    EXPECT_FLOAT_EQ(left().gain(), 0.9f); // gestures are off
    UserDefaults::standard().set("pref_doEnableGestures", Value(true));
    view->magnify(0.4);
    EXPECT_FLOAT_EQ(left().gain(), 1.0f);
    EXPECT_FLOAT_EQ(leftPanel->gainSlider()->floatValue(), 1.0f);
    view->magnify(-0.5);
    EXPECT_FLOAT_EQ(left().gain(), 0.75f);
}

} // namespace
} // namespace tw
