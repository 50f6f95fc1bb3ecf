// What the window shows of a turning platter: after many turns that write
// only the pixels they change into the window's buffer, the platter there
// is what a fresh drawing at the same angle shows — for a label with
// see-through parts and an opaque one.

#include "decks/panel/TWMiddleSidePanelVC.h"
#include "decks/speed/TWVinylAndSpeedPanelVC.h"
#include "decks/turntable/TWVinylPanelView.h"
#include "model/TWDeckController.h"
#include "platform/MainThread.h"

#include "decks/turntable/TurningLabelSupport.h"

#include <QApplication>
#include <QBackingStore>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace tw {
namespace {

// The part of the window's buffer that shows `w`.
QImage shownInWindow(QWidget& w) {
    QPaintDevice* device = w.window()->backingStore()->paintDevice();
    if (!device || device->devType() != QInternal::Image) {
        return {};
    }
    const QImage& buffer = *static_cast<QImage*>(device);
    return buffer.copy(QRect(w.mapTo(w.window(), QPoint(0, 0)), w.size())).convertToFormat(QImage::Format_RGB32);
}

TEST(PlatterWindow, AfterManyTurnsTheWindowShowsWhatAFreshDrawingShows) {
    MainThread::setMainThread(std::this_thread::get_id());
    auto mainThread = std::make_shared<ManualMainThread>();
    MainThread::install(mainThread);
    double now = 0.0;
    const QImage name = test::seeThroughLabel();
    const QImage art = test::opaqueLabel();
    {
        auto deck = TWDeckController::initControllerLeft(true);
        TWMiddleSidePanelVC panel(deck, true, [&now] { return now; });
        panel.view()->resize(514, 385);
        panel.view()->show();
        QApplication::processEvents();
        auto& v = *panel.vc_vinylPanelAndSpeed()->view_vinylPanel();
        for (const QImage* label : {&name, &art}) {
            SCOPED_TRACE(label == &name ? "see-through label" : "opaque label");
            v.setupVinylImage(*label);
            QApplication::processEvents();
            const QImage before = shownInWindow(v);
            ASSERT_FALSE(before.isNull());
            // An empty deck with play on spins at the deck's speed: frames
            // of a 60 Hz display, then a jump.
            deck->setIsPlayOn(true);
            for (int i = 0; i <= 40; ++i) {
                now += i < 40 ? 1.0 / 60 : 0.7;
                v.animationTimerFire();
                v.animatedUpdateOnMain();
                QApplication::processEvents();
            }
            const QImage turned = shownInWindow(v);
            EXPECT_NE(turned, before) << "the platter turned";
            // The same label composed again: the whole platter drawn afresh.
            v.setupVinylImage(*label);
            const QImage fresh = v.grab().toImage().convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(fresh.size(), turned.size());
            EXPECT_EQ(test::differingPixels(fresh, turned), 0);
            deck->setIsPlayOn(false);
        }
    }
    mainThread->pump();
    MainThread::install(nullptr);
}

} // namespace
} // namespace tw
