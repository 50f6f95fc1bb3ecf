#pragma once

// Developer tools shipped with the application: the debug waveform window,
// showing both decks' overview waveforms in a window of their own (the deck
// waveform view itself, bound to each deck), and view snapshots written to
// image files. Nothing in the application opens or calls them; they are kept
// for developers.
//
// Threads: main thread.

#include <QPointer>
#include <QString>
#include <QWidget>

namespace tw {

class TWMainWaveform;

// The panel with the left and right decks' waveforms.
class TWVerticalScrollingWaveformVC {
public:
    static TWVerticalScrollingWaveformVC& sharedInstance();
    static void releaseSharedInstance();

    QWidget* view() const { return view_.data(); }
    TWMainWaveform* vsWaveform_Left() const { return left_; }
    TWMainWaveform* vsWaveform_Right() const { return right_; }

private:
    TWVerticalScrollingWaveformVC();
    QPointer<QWidget> view_;
    TWMainWaveform* left_ = nullptr;
    TWMainWaveform* right_ = nullptr;
};

class TWDebugWC {
public:
    static TWDebugWC& sharedInstance();
    static void releaseSharedInstance();
    QWidget* window() const { return window_.data(); }

private:
    TWDebugWC();
    QPointer<QWidget> window_;
};

namespace TWDebugUtils {
// Renders the view's bounds into an image and writes it to the path (the
// format follows the path's extension; PNG when it has none known), by way of
// a temporary file renamed into place. False when it could not be written.
bool saveView(QWidget* view, const QString& path);
} // namespace TWDebugUtils

} // namespace tw
