#pragma once

// TWSizeTesterWC: a developer's window that shows one of six deck and mixer
// views at a size set by two sliders (fractions of the content area), to
// check how the views lay themselves out. The debug menu opens one.
//
// Threads: main thread.

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QSlider;

namespace tw {

class TWViewController;

class TWSizeTesterWC {
public:
    static constexpr int kSliderSteps = 1000;

    TWSizeTesterWC();
    ~TWSizeTesterWC();
    TWSizeTesterWC(const TWSizeTesterWC&) = delete;
    TWSizeTesterWC& operator=(const TWSizeTesterWC&) = delete;

    QWidget* window() const { return window_.data(); }
    QWidget* currentView() const;
    int currIndex() const { return currIndex_; }
    int entryCount() const { return int(entries_.size()); }
    void updateViewSize();
    void leftButton();
    void rightButton();

    QSlider* widthSlider() const { return width_; }
    QSlider* heightSlider() const { return height_; }
    QWidget* contentView() const { return content_; }
    QWidget* box() const { return box_; }
    QLabel* info() const { return info_; }

    // The view's size for slider fractions over a content area (truncated).
    static QSize viewSize(double widthFraction, double heightFraction, QSize content);

private:
    struct Entry {
        const char* className;
        QPointer<QWidget> view;
        std::unique_ptr<TWViewController> controller;
    };
    void show(int index);

    QPointer<QWidget> window_;
    QWidget* content_ = nullptr;
    QWidget* box_ = nullptr;
    QLabel* info_ = nullptr;
    QSlider* width_ = nullptr;
    QSlider* height_ = nullptr;
    std::vector<Entry> entries_;
    int currIndex_ = 0;
};

} // namespace tw
