#pragma once

// Shared pieces of the deck-display tests: two decks over the real engine on
// a ManualAudioBackend (kept reachable, so a test can pull output and make
// the meters move), tracks made with sox whose loud and quiet parts show in a
// waveform, mouse events, grabbing a widget, and waiting for a condition
// while the main thread's queue and Qt's events are served.

#include "model/DeckTestSupport.h"
#include "model/ModelTestSupport.h"

#include "engine/PlaybackTestSupport.h"
#include "engine/api/DJAudioEngine.h"
#include "engine/api/DJAudioRef.h"
#include "engine/devices/ManualAudioBackend.h"
#include "model/TWDeckController.h"
#include "model/TWLibraryOutlineItem.h"

#include "support/AudioFixtures.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tw::test {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget& w) { w.installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

inline void sendMouse(QWidget& widget, QEvent::Type type, QPointF local) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::MouseButtons(Qt::NoButton)
                                                                     : Qt::MouseButtons(Qt::LeftButton);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, widget.mapToGlobal(local), button, held, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

inline void clickAt(QWidget& widget, QPointF local) {
    sendMouse(widget, QEvent::MouseButtonPress, local);
    sendMouse(widget, QEvent::MouseButtonRelease, local);
}

// The widget painted onto a transparent image at one pixel per point.
inline QImage renderOf(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Rows of column x whose alpha is above `minAlpha`.
inline int paintedRows(const QImage& image, int x, int minAlpha = 0x30) {
    int rows = 0;
    for (int y = 0; y < image.height(); ++y) {
        rows += qAlpha(image.pixel(x, y)) > minAlpha ? 1 : 0;
    }
    return rows;
}

// Serves the manual main thread and Qt's events until `condition` holds;
// false when it never does within the bound (which only keeps a broken
// build from hanging).
inline bool waitUntil(ManualMainThread& mainThread, const std::function<bool()>& condition) {
    return waitUntil(condition, kWaitDeadline, [&] {
        mainThread.pump();
        QCoreApplication::processEvents();
    });
}

class DeckDisplaysTest : public EngineTest {
protected:
    using ItemPtr = std::shared_ptr<TWLibraryOutlineItem>;

    void SetUp() override {
        EngineTest::SetUp();
        backend_ = restartOnKeptBackend();
        ASSERT_NE(backend_, nullptr);
        decks_.emplace(mainThread_);
    }
    void TearDown() override {
        if (decks_) {
            decks_->left->replaceLOI(nullptr, true);
            decks_->right->replaceLOI(nullptr, true);
        }
        decks_.reset();
        EngineTest::TearDown();
    }

    // A track of `loudSeconds` of a loud sine followed by `quietSeconds` of
    // a quiet one (or the other way round), as a library item of its own file.
    ItemPtr halvesTrack(const char* name, bool loudFirst, double loudSeconds = 2.0,
                        double quietSeconds = 2.0) {
        const std::filesystem::path loud =
            makeSineWav(tmp_.path(), {220.0, loudSeconds, 44100, 2, 0.8}, std::string(name) + "-loud.wav");
        const std::filesystem::path quiet =
            makeSineWav(tmp_.path(), {220.0, quietSeconds, 44100, 2, 0.05}, std::string(name) + "-quiet.wav");
        const std::filesystem::path out = tmp_.path() / name;
        runTool(
            {"sox", (loudFirst ? loud : quiet).string(), (loudFirst ? quiet : loud).string(), out.string()});
        return TWLibraryOutlineItem::itemWithPath(out.string());
    }

    // Loads the item on the left deck and waits for its analysis; the beats
    // found in a plain tone are cleared, so seeks land exactly.
    std::shared_ptr<DJAudioRef> loadAnalysed(const ItemPtr& item) {
        left().setLoi(item);
        std::shared_ptr<DJAudioRef> handle = left().audioRef();
        EXPECT_TRUE(handle);
        if (handle) {
            waitForAnalysis(handle);
            handle->setBeatTimes({});
        }
        return handle;
    }

    // Pulls `seconds` of primary output in 512-frame blocks.
    void playFor(double seconds) {
        const int stream = openStreamId(*backend_, DJPlaybackMgr::kPrimaryLatencySeconds);
        for (long i = 0; i < long(seconds * 44100.0 / 512.0); ++i) {
            backend_->Pull(stream, 512);
        }
    }

    bool waitUntil(const std::function<bool()>& condition) {
        return test::waitUntil(*mainThread_, condition);
    }

    TWDeckController& left() { return *decks_->left; }
    TWDeckController& right() { return *decks_->right; }

    TempDir tmp_{"tarnwave-deck-displays"};
    ManualAudioBackend* backend_ = nullptr;
    std::optional<TwoDecks> decks_;
};

} // namespace tw::test
