#pragma once

// TWVinylPanelView: a deck's turntable. It shows the platter with the loaded
// track's album art (or a printed arc label when the track has none) and
// turns it with the track's play position, one turn per 4 s of track time.
// It is also the deck's scratch surface: the mouse grabs the record (by
// rotation around the centre or by linear drag, a preference) and jog-wheel
// impulses ("DJMsg_soundImpulse") scratch it alike; both go through the
// scratch speed model. With drag-scratching switched off, dragging the record
// takes the track off the deck and offers it to drop targets.
//
// Threads: the platter angle is computed on the animation thread by the
// view's Core (Qt-free: it reads the deck and the handle through snapshots
// and writes only atomics). It only draws: a track that runs out is stopped
// and rewound by its deck controller. Painting, the mouse, the scratch
// tick and the jog handler run on the main thread; the scratch fields are
// guarded by `scratchMutex_`, and the engine calls of the tick happen after
// it is released. Album art is decoded and composed into the label on the
// art loader's thread; the main thread only swaps the finished label in.

#include "decks/support/PanelsBeneath.h"
#include "decks/turntable/PlatterRaster.h"
#include "decks/turntable/TWScratchSpeedProcessor.h"
#include "decks/turntable/TurntableFormulas.h"
#include "decks/turntable/TurntableHandle.h"
#include "model/TWDeckController.h"
#include "model/TWLibraryOutlineItem.h"
#include "platform/NotificationCenter.h"
#include "platform/SettingsKeys.h"

#include <QImage>
#include <QMimeData>
#include <QPixmap>
#include <QPointF>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tw {

class TWDeckPanel;

inline constexpr const auto& kPrefDraggingTurntableScratches = Settings::draggingTurntableScratches;
inline constexpr const auto& kPrefScratchVinylLinear = Settings::scratchVinylLinear;

class TWVinylPanelView : public QWidget {
    Q_OBJECT
public:
    // `clock` (monotonic seconds) drives the angle of an empty deck, the
    // scratch tick and the jog time-out; it defaults to the platform clock.
    explicit TWVinylPanelView(TWDeckPanel* parentPanel, QWidget* parent = nullptr,
                              std::function<double()> clock = {});
    ~TWVinylPanelView() override;

    TWDeckPanel* vc_parentMiddleSidePanel() const { return panel_; }
    // The deck panel is going away: from now on the view reaches no deck.
    void detachFromPanel();

    // How the view reaches a track handle (production: straight to the
    // DJAudioRef). Main thread, before the first tick that uses it.
    void setHandleFactory(TurntableHandle::Factory factory);

    // --- the platter -----------------------------------------------------------------
    float currentAngle() const { return core_->currentAngle.load(); }
    // One animation-thread step (what the ticker calls).
    void animationTimerFire();
    // One main-thread step: when the angle moved the picture (the dimple
    // frame or the label by half a pixel at its rim), repaint the platter's
    // moving square, sampled for motion; once it stands still, once more
    // at full quality.
    void animatedUpdateOnMain();
    // Whether something turns the platter: play, a scratch, a hand or a jog.
    bool isDriven();
    // The platter came to rest: its last turn is drawn once more, sharp.
    void drawAtRest();
    // How many times the panels beneath were rendered as the backdrop.
    int backdropRenderCount() const { return backdrop_.renderCount(); }
    // How many turns of the platter asked for a repaint.
    int platterRepaintCount() const { return platterRepaints_; }
    // The composed label on the platter; null when there is none.
    const QImage& croppedAlbumArt() const { return croppedAlbumArt_; }
    void updateVinylImage();
    void setupVinylImage(const QImage& image);
    bool isScratchActive() const { return core_->isScratchActive.load(); }
    // Whether the platter needs the ticker: while the deck plays, while the
    // record has been scratched (a paused platter then follows the play
    // position), and until the last turn was repainted sharp. Otherwise the
    // view lets the ticker rest; a change on the deck, a press or a jog
    // impulse wakes it. Main thread.
    bool needsTicks() const { return needsTicks_; }

    // --- scratching ------------------------------------------------------------------
    // One scratch tick (main thread; the ticker calls it every pass).
    void mouseDragTimerUpdate();
    // A "DJMsg_soundImpulse" message (main thread).
    void jogwheelControllerMessage(const Notification& notice);
    const TWScratchSpeedProcessor& scratchMgr() const { return scratchMgr_; }

    // Takes the track off the deck for a drag to elsewhere: the item goes
    // into the dragged-items registry, the data carries its file's URL and
    // the placeholder of library drags. Null when the deck is empty.
    QMimeData* prepareDragOut();

    // Draws `image` centred as a square of side min(w, h) × scale, rotated.
    void drawCenteredImage(QPainter& painter, const QImage& image, float radians, float scale) const;

    // The album art of an item as a picture (null when it has none). Any thread.
    static QImage albumArtImage(const TWLibraryOutlineItem& item);
    // The label composition: the mask, the picture kept inside it, the
    // platter behind; null for a null picture. Any thread.
    static QImage composeLabel(const QImage& picture);

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // What the animation thread works on; shared with its registration.
    struct Core {
        mutable std::mutex deckMutex;
        std::weak_ptr<TWDeckController> deck; // deckMutex (cleared on the main thread when detached)
        std::shared_ptr<TWDeckController> lockDeck() const {
            std::lock_guard lock(deckMutex);
            return deck.lock();
        }
        std::atomic<float> currentAngle{Turntable::kStartAngle};
        std::atomic<bool> isScratchActive{false};
        double previousFireTime = 0.0; // animation thread
        std::function<double()> clock;
        mutable std::mutex factoryMutex;
        TurntableHandle::Factory factory; // factoryMutex
        std::shared_ptr<TurntableHandle> handleFor(const std::shared_ptr<DJAudioRef>& ref) const;
        // The item whose art the platter waits for (set on the main thread,
        // read by the art loader's thread; compared, never dereferenced).
        mutable std::mutex artMutex;
        const TWLibraryOutlineItem* wantedArtItem = nullptr; // artMutex
        bool isWantedArtItem(const TWLibraryOutlineItem* item) const;
        void fire();
    };

    std::shared_ptr<TurntableHandle> loadedHandle() const;
    // The platter at the size shown, in device pixels: every layer is
    // rendered once per size (and the label once per size and label), and
    // a frame re-composes only the square that moves — the label inside the
    // platter's hole, turned by hand, with the platter and the dimples over it.
    struct PlatterFrame {
        qreal dpr = 0;        // the backdrop's
        qint64 labelKey = -1; // croppedAlbumArt_'s cache key it holds
        QRectF platter;       // the platter's square in the view (points)
        QRect moving;         // the square that moves, in `frame` pixels
        QImage still;         // the backdrop, the bare centre and the platter over it
        // Each dimple frame kept as its dots only: the runs of pixels they
        // paint in the moving square, and those pixels one run after another.
        struct Dots {
            std::vector<Platter::Span> spans; // in the moving square
            std::vector<std::uint32_t> pixels;
        };
        std::array<Dots, Turntable::kDimpleFrameCount> dots;
        int drawnDimple = -1;           // the frame's dots now in `frame`; -1: redo the whole square
        QImage label;                   // what the composed label adds to the platter, at its size
        QImage plainLabel;              // a label without a picture (the platter alone), at its size
        bool labelOpaque = false;       // opaque inside the hole: a turn replaces pixels
        double labelRadius = 0.0;       // the turn redraws the ring from labelHole to labelRadius
        double labelHole = 0.0;         // (device pixels about the square's centre)
        // A label with see-through parts: the directions it paints, the
        // ring's rows cut by direction, and the directions `frame` shows
        // paint in (a turn redraws only those and the newly painted ones).
        Platter::Sectors labelSectors;
        std::vector<Platter::SectorRun> labelRuns;
        Platter::Sectors shownSectors;
        // What the last compose changed in `frame` (runs of its pixels);
        // everything when `changedAll`.
        std::vector<Platter::Span> changed;
        bool changedAll = true;
        QImage frame;                   // what is shown
        float composedAngle = -1000.0f; // the angle `frame` shows
        bool composedInMotion = false;  // and whether it was sampled for motion
    };
    // A dimple frame's dots, cut out of the frame and packed one run after another.
    static PlatterFrame::Dots packedDots(const QImage& frame);
    // The rectangle (view points) a turn of the platter repaints.
    QRect movingRect() const;
    void ensurePlatterFrame();
    void composeMovingSquare(float angle, bool inMotion);
    // The image the painter draws into (the window's buffer) and the
    // frame's corner in it, when the moving square reaches it whole (nothing
    // above cuts into it) at one device pixel a point; null otherwise.
    QImage* windowBufferFor(QPainter& painter, QPoint& corner) const;
    Point toYUp(const QPointF& p) const;
    Size sizeYUp() const;
    // Takes the track off the deck for a drag to elsewhere: the item in the
    // dragged-items registry, its file's URL, the placeholder for library
    // drops. Null when the deck is empty.
    void startDragOut();
    // Tells the ticker whether this view needs ticks, when that changed.
    void setNeedsTicks(bool needs);
    void updateTickNeeds();
    void loiDidChange();
    // Main thread: the loader's answer for the loaded item, composed on its
    // thread (null: the item has no usable art).
    void artDidLoad(const QImage& label);

    TWDeckPanel* panel_;
    std::shared_ptr<Core> core_;
    QImage croppedAlbumArt_;
    // The view's rectangle as the panels beneath it paint it (their own
    // painting, no other children). The platter paints its whole rectangle
    // from it, so Qt need not repaint those panels under every turn.
    PanelsBeneathCache backdrop_;
    PlatterFrame platter_;
    // The window's buffer still holds `platter_.frame` as of the last paint,
    // at this corner of this image (compared, never dereferenced): a turn
    // then writes only the pixels it changed straight into the buffer.
    const void* bufferHoldingFrame_ = nullptr;
    QPoint bufferCorner_;
    float angleOfLastDraw_ = -1000.0f;
    // The platter turned at the last tick: frames are sampled for motion;
    // the first still tick repaints it sharp.
    bool inMotion_ = false;
    int platterRepaints_ = 0;
    bool didTryLoadingAlbumArt_ = false;
    const TWLibraryOutlineItem* artLabelItem_ = nullptr; // main thread; whose art the label shows
    QPointF dragOutPressPos_; // main thread; where the last press was (Qt coordinates)

    mutable std::mutex scratchMutex_;
    TWScratchSpeedProcessor scratchMgr_;                // scratchMutex_
    bool isMouseDown_ = false;                          // scratchMutex_
    QPointF prevMouseScratchPos_, currMouseScratchPos_; // scratchMutex_ (Qt coordinates)
    bool scratchByRotation_ = true;                     // scratchMutex_
    bool mgrWasScratching_ = false;                     // main thread
    Turntable::JogImpulseCollector jog_;                // scratchMutex_

    bool needsTicks_ = true; // main thread; what the ticker was told last
    TWDeckController::ListenerToken loiListener_;
    TWDeckController::ListenerToken deckChangeListener_;
    NotificationCenter::Token artObservation_;
    NotificationCenter::Token jogObservation_;
};

} // namespace tw
