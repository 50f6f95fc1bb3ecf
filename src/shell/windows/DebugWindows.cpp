/*
 * Puts two TWMainWaveform views, one per deck, in a panel and the panel in a window, and saves a
 * view's picture to a file. TWDebugWC::sharedInstance() makes the window on first use and pulls in
 * the shared panel, whose view then belongs to the window. Both instances stay in function-local
 * statics until released, and releasing the window releases the panel too.
 */
#include "shell/windows/DebugWindows.h"

#include "decks/displays/TWMainWaveform.h"
#include "model/TWDeckController.h"

#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <QVBoxLayout>

#include <memory>

namespace tw {
namespace {

std::unique_ptr<TWVerticalScrollingWaveformVC>& panelInstance() {
    static std::unique_ptr<TWVerticalScrollingWaveformVC> shared;
    return shared;
}

std::unique_ptr<TWDebugWC>& windowInstance() {
    static std::unique_ptr<TWDebugWC> shared;
    return shared;
}

} // namespace

TWVerticalScrollingWaveformVC::TWVerticalScrollingWaveformVC() {
    view_ = new QWidget;
    auto* layout = new QVBoxLayout(view_);
    left_ = new TWMainWaveform;
    right_ = new TWMainWaveform;
    layout->addWidget(left_);
    layout->addWidget(right_);
    // Each view is set up before it is bound to its deck.
    left_->setDeckController(TWDeckController::sharedInstance_Left());
    right_->setDeckController(TWDeckController::sharedInstance_Right());
}

TWVerticalScrollingWaveformVC& TWVerticalScrollingWaveformVC::sharedInstance() {
    if (!panelInstance()) {
        panelInstance().reset(new TWVerticalScrollingWaveformVC);
    }
    return *panelInstance();
}

void TWVerticalScrollingWaveformVC::releaseSharedInstance() {
    // A view placed in the debug window has a parent that deletes it, so only a view still on its
    // own is deleted here.
    if (panelInstance() && panelInstance()->view_ && !panelInstance()->view_->parent()) {
        delete panelInstance()->view_.data();
    }
    panelInstance().reset();
}

TWDebugWC::TWDebugWC() {
    window_ = new QWidget(nullptr, Qt::Window);
    window_->setWindowTitle(QStringLiteral("Waveforms"));
    window_->resize(640, 160);
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(TWVerticalScrollingWaveformVC::sharedInstance().view());
}

TWDebugWC& TWDebugWC::sharedInstance() {
    if (!windowInstance()) {
        windowInstance().reset(new TWDebugWC);
    }
    return *windowInstance();
}

void TWDebugWC::releaseSharedInstance() {
    if (windowInstance() && windowInstance()->window_) {
        delete windowInstance()->window_.data();
    }
    windowInstance().reset();
    TWVerticalScrollingWaveformVC::releaseSharedInstance();
}

namespace TWDebugUtils {

bool saveView(QWidget* view, const QString& path) {
    if (!view) {
        return false;
    }
    const QImage image = view->grab().toImage();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray format = QImageWriter::imageFormatsForMimeType("image/png").value(0, "png");
    // "shot.JPG" gives jpg. A path without a dot gives the whole path, which matches no format, so
    // PNG stays.
    const QByteArray suffix = path.section(QLatin1Char('.'), -1).toLower().toLatin1();
    if (QImageWriter::supportedImageFormats().contains(suffix)) {
        format = suffix;
    }
    // commit() runs only after a successful save; otherwise the temporary file is dropped and a
    // file already at the path keeps its content. The format is passed by name, as the writer gets
    // a device and not a path.
    return image.save(&file, format.constData()) && file.commit();
}

} // namespace TWDebugUtils

} // namespace tw
