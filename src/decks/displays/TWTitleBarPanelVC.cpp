/*
 * Builds a deck's title label and keeps its text, font, glow and position in step with the loaded
 * item and the view's size. A changed "loi" and a finished analysis both lead to loiDidChange,
 * which reads the deck's item, has titleForLOI turn it into text and passes that to setTitle. A
 * resize goes straight to setTitle with the label's present text. loadView has to make the label
 * before setTitle can show anything.
 */
#include "decks/displays/TWTitleBarPanelVC.h"

#include "decks/support/Fonts.h"
#include "decks/support/TWDeckPanel.h"
#include "decks/support/YUpGeometry.h"
#include "engine/api/DJCoreNotifications.h"
#include "platform/MainThread.h"

#include <QFileInfo>
#include <QGraphicsDropShadowEffect>

#include <cmath>

namespace tw {
namespace {

constexpr const char* kLoiValue = "loi";
// Sizes at a view 40 points high; they scale with the height.
constexpr float kDesignHeight = 40.0f;
constexpr float kDesignFontSize = 18.0f;
constexpr float kDesignGlowRadius = 6.0f;
constexpr double kSideInset = 5.0;

const QColor kTitleColor = QColor::fromRgbF(0.894f, 0.95f, 1.0f, 1.0f);
const QColor kGlowColor = QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.5f);

} // namespace

TWTitleBarPanelView::TWTitleBarPanelView(TWTitleBarPanelVC& parentVC) : parent_(parentVC) {
}

void TWTitleBarPanelView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    parent_.refreshFromSizeChange();
}

TWTitleBarPanelVC::TitleLayout TWTitleBarPanelVC::titleLayoutFor(Size view) {
    // Font and glow scale by the same factor, and the frame adds one glow radius above and below
    // the font size. A view 30 high gives k = 0.75, font 13.5, glow 4.5 and m = 22.5, so the frame
    // starts at floor(3.75) = 3.
    const float k = float(view.height) / kDesignHeight;
    TitleLayout layout;
    layout.fontSize = kDesignFontSize * k;
    layout.glowRadius = kDesignGlowRadius * k;
    const float m = 2 * kDesignGlowRadius * k + kDesignFontSize * k;
    layout.fieldFrame = Rect{kSideInset, std::floor((view.height - m) * 0.5), view.width - 2 * kSideInset, m};
    return layout;
}

QString TWTitleBarPanelVC::titleForLOI(const TWLibraryOutlineItem* item) {
    if (!item) {
        return QString::fromLatin1(kNoTrackTitle);
    }
    const std::optional<std::string> title = item->title();
    const std::shared_ptr<const TWITunesTrack>& track = item->iTunesTrack();
    const std::optional<std::string> artist = track ? track->artist : std::nullopt;
    // Without a title the file name stands in, extension included, and a known artist is left out:
    // "/a/song.mp3" gives "SONG.MP3".
    if (!title) {
        return QFileInfo(QString::fromStdString(item->path())).fileName().toUpper();
    }
    const QString upperTitle = QString::fromStdString(*title).toUpper();
    if (artist) {
        // Both strings go into one arg call, so a "%2" inside the title stays as text instead of
        // being replaced by the artist.
        return QStringLiteral("%1 - BY %2").arg(upperTitle, QString::fromStdString(*artist).toUpper());
    }
    return upperTitle;
}

TWTitleBarPanelVC::TWTitleBarPanelVC(TWDeckPanel* deckPanel) : deckPanel_(deckPanel) {
}

TWTitleBarPanelVC::~TWTitleBarPanelVC() {
    // Both registrations hold callbacks that use this, so they end before any member is destroyed.
    finalObservation_.reset();
    listener_.reset();
}

std::shared_ptr<TWDeckController> TWTitleBarPanelVC::deck() const {
    return deckPanel_ ? deckPanel_->deckController() : nullptr;
}

QWidget* TWTitleBarPanelVC::loadView() {
    auto* view = new TWTitleBarPanelView(*this);
    view->setObjectName(QStringLiteral("titleBar"));
    title_ = new QLabel(view);
    title_->setObjectName(QStringLiteral("title"));
    title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A title or file name containing something like "<b>" is shown literally, not read as rich
    // text.
    title_->setTextFormat(Qt::PlainText);
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette palette = title_->palette();
    palette.setColor(QPalette::WindowText, kTitleColor);
    title_->setPalette(palette);
    auto* glow = new QGraphicsDropShadowEffect(title_);
    glow->setOffset(0, 0);
    glow->setColor(kGlowColor);
    title_->setGraphicsEffect(glow);
    return view;
}

void TWTitleBarPanelVC::viewDidLoad() {
    setTitle(QString::fromLatin1(kNoTrackTitle));
    finalObservation_ = NotificationCenter::defaultCenter().addObserver(
        DJCore_AudioSizeFinalNotif, [this, watch = lifeline_.watch()](const Notification&) {
            // Nothing but the post happens on the notification thread; the controller's state is
            // first touched in the posted hop, which is tied to lifeline_.
            MainThread::postTo(watch, [this] { loiDidChange(); });
        });
    if (const std::shared_ptr<TWDeckController> d = deck()) {
        listener_ = d->addValueChangeListener(
            this, [this] { loiDidChange(); }, TWDeckController::ValueNames{kLoiValue});
    }
}

void TWTitleBarPanelVC::loiDidChange() {
    const std::shared_ptr<TWDeckController> d = deck();
    const std::shared_ptr<TWLibraryOutlineItem> item = d ? d->loi() : nullptr;
    setWithLOI(item.get());
}

void TWTitleBarPanelVC::setWithLOI(const TWLibraryOutlineItem* item) {
    setTitle(titleForLOI(item));
}

void TWTitleBarPanelVC::setTitle(const QString& title) {
    QWidget* v = view();
    if (!title_ || !v) {
        return;
    }
    const TitleLayout layout = titleLayoutFor(Size{double(v->width()), double(v->height())});
    title_->setFont(applicationFontInViewPoints(layout.fontSize, true));
    if (auto* glow = dynamic_cast<QGraphicsDropShadowEffect*>(title_->graphicsEffect())) {
        glow->setBlurRadius(layout.glowRadius);
    }
    title_->setText(title);
    title_->setGeometry(toQtRect(layout.fieldFrame, v->height()).toRect());
}

void TWTitleBarPanelVC::refreshFromSizeChange() {
    // The label itself holds the current text, so no copy is kept for resizes. It is null until
    // loadView has made it.
    if (title_) {
        setTitle(title_->text());
    }
}

} // namespace tw
