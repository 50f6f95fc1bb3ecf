// The left deck panel on a JACK server running the dummy driver (the jackd
// fixture starts it): a dropped track plays in real time, the platter's
// angle follows its position, and a counter-clockwise mouse scratch plays
// it backwards. Waits have generous deadlines; nothing depends on timing.

#include "decks/panel/TWMiddleSidePanelVC.h"
#include "decks/speed/TWVinylAndSpeedPanelVC.h"
#include "decks/turntable/TWVinylPanelView.h"
#include "model/DeckTestSupport.h"
#include "model/TrackLoadWorker.h"

#include "engine/api/DJAudioEngine.h"
#include "engine/api/DJAudioRef.h"
#include "engine/mixer/DJPlaybackMgr.h"
#include "platform/UserDefaults.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace tw::test {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(20);

// Runs `step` until `done` holds or the deadline passes; answers `done`.
bool keepGoingUntil(const std::function<bool()>& done, const std::function<void()>& step) {
    return waitUntil(done, kDeadline, step);
}

// A hand turning the record moves it between one mouse event and the next:
// time passes on purpose here, this is not a wait.
void pause10ms() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

class DeckPanelJackTest : public ::testing::Test {
protected:
    void SetUp() override { UserDefaults::resetStandard({}); }
    void TearDown() override {
        panel.reset();
        if (decks) {
            decks->left->replaceLOI(nullptr, true);
            decks->right->replaceLOI(nullptr, true);
            decks.reset();
        }
        EXPECT_TRUE(DJAudioRef::allAudioRefs().empty());
        if (DJAudioEngine::isEngineStarted()) {
            EXPECT_TRUE(DJAudioEngine::shutdownForTesting());
        }
        UserDefaults::resetStandard({});
    }
    void mouse(QWidget& w, QEvent::Type type, QPointF p) {
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, p, w.mapToGlobal(p), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&w, &event);
    }

    TempDir dir{"tarnwave-deck-jack"};
    std::optional<TwoDecks> decks;
    std::unique_ptr<TWMiddleSidePanelVC> panel;
};

TEST_F(DeckPanelJackTest, ADroppedTrackPlaysTurnsThePlatterAndScratchesBackwards) {
    decks.emplace();
    UserDefaults::standard().set(kPrefDraggingTurntableScratches.name, Value(true));
    panel = std::make_unique<TWMiddleSidePanelVC>(decks->left, true);
    panel->view()->resize(520, 380);
    panel->view()->show();

    ToneSpec tone;
    tone.seconds = 20.0;
    const auto file = makeSineWav(dir.path(), tone, "long.wav");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel->view(), &enter);
    QDropEvent dropped(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel->view(), &dropped);
    ASSERT_TRUE(dropped.isAccepted());
    // The file is opened on the track-loading thread; the deck takes it on
    // the main thread.
    ASSERT_TRUE(TrackLoadWorker::shared().waitUntilIdle(std::chrono::seconds(60)));
    decks->mainThread->pump();
    const auto handle = decks->left->audioRef();
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(DJPlaybackMgr::Instance()->IsPrimaryStreamOpen()) << "is the jackd fixture running?";

    panel->setPlay(true);
    ASSERT_TRUE(waitUntil([&] { return handle->currentTimePos() > 1.0f; }));

    // The platter's angle is the position's, read between two position reads.
    auto& vinyl = *panel->vc_vinylPanelAndSpeed()->view_vinylPanel();
    const float before = handle->currentTimePos();
    vinyl.animationTimerFire();
    const float after = handle->currentTimePos();
    const float angle = vinyl.currentAngle();
    EXPECT_GE(angle, Turntable::wrapAngle(Turntable::angleForPosition(before)) - 1e-4f);
    EXPECT_LE(angle, Turntable::wrapAngle(Turntable::angleForPosition(after)) + 1e-4f);

    // Grab the record and keep turning it counter-clockwise: the track runs backwards.
    const QPointF c(vinyl.width() / 2.0, vinyl.height() / 2.0);
    const double r = std::min(vinyl.width(), vinyl.height()) * 0.35;
    double degrees = -90.0;
    auto at = [&] { return QPointF(c.x() + r * std::cos(degrees * M_PI / 180), c.y() + r * std::sin(degrees * M_PI / 180)); };
    mouse(vinyl, QEvent::MouseButtonPress, at());
    const float grabbedAt = handle->currentTimePos();
    const bool wentBack = keepGoingUntil([&] { return handle->currentTimePos() < grabbedAt - 0.2f; },
                                         [&] {
                                             degrees -= 4.0;
                                             mouse(vinyl, QEvent::MouseMove, at());
                                             vinyl.mouseDragTimerUpdate();
                                             pause10ms();
                                         });
    mouse(vinyl, QEvent::MouseButtonRelease, at());
    EXPECT_TRUE(wentBack) << "from " << grabbedAt << " to " << handle->currentTimePos();
    panel->setPlay(false);
    decks->mainThread->pump();
}

} // namespace
} // namespace tw::test
