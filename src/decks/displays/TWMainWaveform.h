#pragma once

// TWMainWaveform: a deck's overview waveform — the whole track from the left
// edge to the right, one column per point, mirrored about the centre line —
// with the play position, the four cue flags and the active segment loop
// drawn over it. A click or a horizontal drag seeks there.
//
// The waveform itself is rendered off the main thread whenever the track
// handle, its analysis or the view's size changes; painting only copies the
// finished image and adds the overlays. Each render is numbered when it is
// requested and carries the handle generation it was made for: a result for a
// handle that has since been replaced, or older than the image already shown,
// is dropped, and a render that a newer request has superseded before it
// started does no work at all. Renders run on a small pool of the views' own
// (never on Qt's global pool, which Qt's own image work shares). A live
// resize renders once, for the size the view settles at; meanwhile the last
// image is stretched. The play position is refreshed by one 0.1 s timer,
// running while the handle plays (or is scratched), and repaints only when
// the line moved to another pixel column; once a refresh finds the handle not
// playing and the line where it was, the timer stops until the handle's move
// notice (a seek, a cue, play, stop, a scratch...) or a new handle starts it
// again. The view observes the engine's two analysis notices and the
// handles' move notice once for its whole life and acts only on those about
// its current handle.
//
// Threads: the widget belongs to the main thread. The analysis notices arrive
// on the engine notification thread and renders run on render threads; both
// reach only the shared render state, whose mutex (the image lock) guards the
// handle, the generation, the size and the image, and is held for nothing
// but those reads and swaps. Redisplay after a render is posted to the main
// thread through MainThread.

#include "decks/support/RestingRefresh.h"
#include "model/TWDeckController.h"
#include "model/Utils.h"
#include "platform/NotificationCenter.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>

class QTimer;

namespace tw {

class DJAudioRef;

class TWMainWaveform : public QWidget {
public:
    using RenderJob = std::function<void()>;
    // Runs one render job on a thread of its own (any thread may call it).
    using RenderStarter = std::function<void(RenderJob)>;

    static constexpr int kPositionRefreshMilliseconds = 100;
    // A size change renders once no further change came for this long.
    static constexpr int kResizeSettleMilliseconds = 120;
    // Threads of the views' render pool.
    static constexpr int kRenderThreads = 2;

    // Waits until every queued and running render has ended (at quit).
    static void waitForRenders();

    explicit TWMainWaveform(QWidget* parent = nullptr);
    ~TWMainWaveform() override;

    // Binds the view to its deck (once): it follows the deck's "loi",
    // "loopTime1" and "loopTime2" from the next change on.
    void setDeckController(const std::shared_ptr<TWDeckController>& deck);
    std::shared_ptr<TWDeckController> deckController() const { return deck_.lock(); }

    // The deck listener: shows the deck's current handle, or redraws when it
    // is the one already shown (the loop may have moved).
    void deckLOIChanged();
    // A different handle (or null) clears the image at once, starts a render
    // and the position refresh.
    void setAudioRef(std::shared_ptr<DJAudioRef> handle);
    // The handle shown (read under the image lock); any thread.
    std::shared_ptr<DJAudioRef> audioRef() const;
    // The last finished render installed for the current handle; null before.
    QImage waveformImage() const;
    bool hasWaveformImage() const;

    // Requests one background render of the current handle at the current
    // size. Any thread.
    void renderInBackground();
    // Replaces how renders are started (tests hold and release them); empty
    // restores the views' render pool.
    void setRenderStarter(RenderStarter starter);
    // Renders started, and renders that ran to the end (the others were
    // superseded before they began).
    int renderRequestCount() const;
    int completedRenderCount() const;

    // One refresh of the play position: marks the old and new position
    // strips for redisplay; stops the refresh when there is no handle, or
    // when the handle does not play and the position stayed.
    void updateTrackPos();
    // Refreshes now and runs the refresh until the position is still again.
    void wakePositionRefresh();
    bool isPositionRefreshRunning() const;
    int positionTimerCount() const;

    // Seeks to the fraction of the track under the y-up point: ends an
    // active segment loop first. Nothing without a handle, a width or a
    // track length.
    void moveToPos(Point point);

    // Asks for a full redraw (the cue buttons after changing a cue).
    void redisplay() { update(); }

    // The y-up strip redrawn around a play position (0..1) in this view.
    Rect drawRectForTrackPosition(float p) const;
    // Always the zero rectangle (the flags and the loop mark their own
    // rectangles while drawing).
    static Rect drawRectForCueFlag(float) { return Rect{}; }
    static Rect drawRectForLoopFrom(float, float) { return Rect{}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    struct RenderState;
    // Numbers a render of the state's handle and size and starts it.
    static void requestRender(const std::shared_ptr<RenderState>& state);
    void beginSetupForNewAudioRef();
    // Records the widget's size for the renders; true when it changed.
    bool noteSize();
    void drawCueFlag(QPainter& painter, float p, const QRect& dirty, int flagNum);
    void drawLoop(QPainter& painter, float f1, float f2, const QRect& dirty);
    void markWholeForRedisplay(const Rect& yUp, const QRect& dirty);

    std::shared_ptr<RenderState> state_;
    std::weak_ptr<TWDeckController> deck_;
    TWDeckController::ListenerToken listener_;
    NotificationCenter::Token loadedObservation_;
    NotificationCenter::Token finalObservation_;
    NotificationCenter::Token movedObservation_;
    RestingRefresh positionRefresh_;
    QTimer* resizeTimer_ = nullptr;
    float prevAudioTrackPos_ = 0.0f;
    int lastDragX_ = 0;
};

} // namespace tw
