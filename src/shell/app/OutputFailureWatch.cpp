/*
 * Polls the state of the audio output and shows a banner in a window when there is no sound. Each
 * timer tick runs check, which reads the status through a hook, stops the decks on a failure,
 * builds the notice and compares it with the last one; only a change touches the banner. The hooks
 * keep the watch apart from the engine and the main window: mainWindowHooks supplies the real
 * ones, and startForMainWindow and stopShared manage the one shared watch. The banner becomes a
 * row of the window's box layout when there is one; otherwise it floats and is placed by hand.
 */
#include "shell/app/OutputFailureWatch.h"

#include "engine/api/DJAudioEngine.h"
#include "model/TWDeckController.h"
#include "shell/library/TWArtQueue.h"
#include "shell/library/TWPlaylistAndQueuePanel.h"
#include "shell/mainwindow/TWBottomPanelVC.h"
#include "shell/mainwindow/TWMainWindowWC.h"
#include "shell/mainwindow/TWMainWindowWindow.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace tw {
namespace {

// A floating notice's width on a wide window, and its margin from the window's edges.
constexpr int kBannerMaxWidth = 720;
constexpr int kBannerMargin = 12;

std::string quoted(const std::string& name) {
    return "\u201C" + name + "\u201D";
}

// Closes a message from the audio library so that more text can follow: "Device busy" becomes
// "Device busy.", while a text that is empty or already ends in a full stop stays as it is.
std::string sentence(std::string text) {
    if (!text.empty() && text.back() != '.') {
        text += '.';
    }
    return text;
}

std::unique_ptr<OutputFailureWatch>& sharedWatch() {
    static std::unique_ptr<OutputFailureWatch> watch;
    return watch;
}

} // namespace

bool isOutputFailure(const OutputStatus& status) {
    return status.state == OutputState::NoDevice || status.state == OutputState::OpenFailed ||
           status.state == OutputState::Stopped;
}

OutputFailureNotice outputFailureNotice(const OutputStatus& status) {
    // Starts with a space and ends with a full stop, because each use completes an open phrase
    // such as "choose another output".
    const std::string choose = std::string(" with ") + OutputFailureWatch::kChooseButtonTitle +
                               " (the speaker button of the up-next strip).";
    // A server that went away cannot be reached again by this process's audio library.
    const std::string restartNeeded = status.libraryHoldsDroppedStream
                                          ? " A sound server that went away is reached again only after Tarnwave "
                                            "is quit and started again."
                                          : "";
    OutputFailureNotice notice;
    switch (status.state) {
    // Both leave the notice empty. For Sounding that makes check hide the banner; for Restarting
    // check returns before it asks for a notice.
    case OutputState::Sounding:
    case OutputState::Restarting:
        break;
    case OutputState::NoDevice:
        notice.title = "No sound: no audio output was found.";
        notice.detail = "Start the sound server (JACK) or connect a sound card, then choose the output" + choose;
        if (!status.detail.empty()) {
            notice.detail += " The audio library said: " + sentence(status.detail);
        }
        notice.detail += restartNeeded;
        break;
    case OutputState::OpenFailed:
        notice.title = "No sound: the output " + quoted(status.deviceName) + " could not be opened.";
        // After its server went away, starting the server is not enough.
        notice.detail =
            (status.detail.empty() ? std::string() : sentence(status.detail) + " ") +
            (status.libraryHoldsDroppedStream ? "Choose another output"
                                              : "Start its sound server, or choose another output") +
            choose + restartNeeded;
        break;
    case OutputState::Stopped:
        notice.title = "No sound: the output " + quoted(status.deviceName) + " has stopped.";
        notice.detail = status.libraryHoldsDroppedStream
                            ? "Its sound server went away. Tarnwave reaches it again only after a restart: once "
                              "the server runs, quit Tarnwave and start it again. Or choose another output" +
                                  choose
                            : "Its sound server stopped answering. When it answers again, reopen the output" +
                                  choose;
        break;
    }
    return notice;
}

OutputFailureWatch::OutputFailureWatch(QWidget* window, Hooks hooks) : window_(window), hooks_(std::move(hooks)) {
    // Only the status hook gets a default, since check calls it untested; the other two may stay
    // empty.
    if (!hooks_.status) {
        hooks_.status = [] { return DJAudioEngine::outputStatus(); };
    }
    banner_ = new QFrame(window);
    banner_->setObjectName(QStringLiteral("OutputFailureBanner"));
    // A box layout can take the banner as its first row; with any other layout, or none, the
    // banner floats over the window.
    auto* windowLayout = window ? qobject_cast<QBoxLayout*>(window->layout()) : nullptr;
    inLayout_ = windowLayout != nullptr;
    banner_->setStyleSheet(
        QStringLiteral(
            "#OutputFailureBanner { background: rgb(120, 24, 20); border: 1px solid rgb(230, 90, 70); %1 }"
            "#OutputFailureBanner QLabel { color: white; }")
            .arg(inLayout_ ? QStringLiteral("border-width: 0 0 1px 0;")
                           : QStringLiteral("border-radius: 6px;")));
    auto* layout = new QHBoxLayout(banner_);
    layout->setContentsMargins(12, 6, 8, 6);
    text_ = new QLabel(banner_);
    text_->setWordWrap(true);
    text_->setTextFormat(Qt::RichText);
    choose_ = new QPushButton(QString::fromUtf8(kChooseButtonTitle), banner_);
    dismiss_ = new QPushButton(QString::fromUtf8(kDismissButtonTitle), banner_);
    for (QPushButton* button : {choose_, dismiss_}) {
        // A click leaves the keyboard where it was (Space must not press it again).
        button->setFocusPolicy(Qt::NoFocus);
    }
    layout->addWidget(text_, 1);
    layout->addWidget(choose_, 0, Qt::AlignVCenter);
    layout->addWidget(dismiss_, 0, Qt::AlignVCenter);
    QObject::connect(choose_, &QPushButton::clicked, [this] {
        if (hooks_.openChooser) {
            hooks_.openChooser();
        }
    });
    QObject::connect(dismiss_, &QPushButton::clicked, [this] { dismiss(); });
    banner_->hide();
    if (inLayout_) {
        // Above everything else: the window's panels move down to make room.
        windowLayout->insertWidget(0, banner_);
    } else if (window) {
        window->installEventFilter(this);
    }
    timer_ = new QTimer(this);
    timer_->setInterval(kCheckIntervalMs);
    QObject::connect(timer_, &QTimer::timeout, [this] { check(); });
}

OutputFailureWatch::~OutputFailureWatch() {
    if (window_) {
        if (!inLayout_) {
            window_->removeEventFilter(this);
        }
        // The banner takes its buttons along, whose click handlers hold a pointer to this watch.
        delete banner_;
    }
}

void OutputFailureWatch::start() {
    // The first check comes at once, so a failure at start does not wait a whole interval to be
    // shown.
    check();
    timer_->start();
}

void OutputFailureWatch::stop() {
    timer_->stop();
}

QString OutputFailureWatch::bannerText() const {
    return QString::fromStdString(shown_.title + (shown_.detail.empty() ? "" : "\n" + shown_.detail));
}

void OutputFailureWatch::check() {
    const OutputStatus status = hooks_.status();
    if (status.state == OutputState::Restarting) {
        return; // the chooser's restart decides; keep what is shown meanwhile
    }
    // Runs at each check while the failure lasts, ahead of the comparison below that may return,
    // so a deck started meanwhile is stopped at the next check.
    if (isOutputFailure(status) && hooks_.stopDecks) {
        hooks_.stopDecks();
    }
    const OutputFailureNotice notice = outputFailureNotice(status);
    // An unchanged notice is left alone, which keeps a dismissed banner hidden. Once sound
    // returns, shown_ becomes empty, so the same failure shows again if it comes back later.
    if (notice.title == shown_.title && notice.detail == shown_.detail) {
        return;
    }
    shown_ = notice;
    if (notice.empty()) {
        banner_->hide();
        return;
    }
    // The label reads rich text, so device names and library messages are escaped: a "<" in them
    // must not start a tag.
    text_->setText(QStringLiteral("<b>%1</b><br>%2")
                       .arg(QString::fromStdString(notice.title).toHtmlEscaped(),
                            QString::fromStdString(notice.detail).toHtmlEscaped()));
    // The event filter ignores resizes while the banner is hidden, so its place is worked out
    // afresh before it shows.
    place();
    banner_->show();
    banner_->raise();
}

void OutputFailureWatch::dismiss() {
    // What is shown stays noted, so the next checks leave it hidden.
    banner_->hide();
}

void OutputFailureWatch::place() {
    if (!window_ || inLayout_) {
        return;
    }
    // A window 1000 wide gives min(720, 976) = 720 at x = 140; one 500 wide gives 476 at x = 12.
    // Below 24 the result is negative, hence the clamp to 0 on the next line.
    const int width = std::min(kBannerMaxWidth, window_->width() - 2 * kBannerMargin);
    banner_->setFixedWidth(std::max(width, 0));
    // The width is fixed first because the height of the wrapped text depends on it.
    banner_->adjustSize();
    banner_->move((window_->width() - banner_->width()) / 2, kBannerMargin + 24);
}

bool OutputFailureWatch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize && banner_->isVisible()) {
        place();
    }
    return QObject::eventFilter(watched, event);
}

// The two window hooks look up the main window when they are called, not when they are made, and
// do nothing while there is none.
OutputFailureWatch::Hooks OutputFailureWatch::mainWindowHooks() {
    Hooks hooks;
    hooks.status = [] { return DJAudioEngine::outputStatus(); };
    hooks.stopDecks = [] {
        TWMainWindowWC* main = TWMainWindowWC::sharedInstance();
        if (main == nullptr) {
            return;
        }
        for (const std::shared_ptr<TWDeckController>& deck :
             {main->leftDeckController(), main->rightDeckController()}) {
            // A deck that is not playing is skipped, so repeated checks during one failure send no
            // needless change notices.
            if (deck && deck->isPlayOn()) {
                // As the deck's play button does.
                deck->setIsPlayOn(false);
                deck->notifyOfChange("isPlayOn");
            }
        }
    };
    hooks.openChooser = [] {
        TWMainWindowWC* main = TWMainWindowWC::sharedInstance();
        if (main == nullptr) {
            return;
        }
        if (TWArtQueue* queue = main->vc_bottomPanel().vc_playlistAndQueueManager().artQueueWidget()) {
            queue->soundOutputButtonPressed();
        }
    };
    return hooks;
}

void OutputFailureWatch::startForMainWindow() {
    TWMainWindowWC* controller = TWMainWindowWC::sharedInstance();
    // The main window has to exist by now; a second call keeps the watch that is already running.
    if (controller == nullptr || sharedWatch()) {
        return;
    }
    sharedWatch() = std::make_unique<OutputFailureWatch>(controller->window(), mainWindowHooks());
    sharedWatch()->start();
}

void OutputFailureWatch::stopShared() {
    // Destroys the watch with its banner and timer. Without a watch this does nothing, and
    // afterwards startForMainWindow can make a new one.
    sharedWatch().reset();
}

} // namespace tw
