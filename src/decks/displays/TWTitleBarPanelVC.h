#pragma once

// TWTitleBarPanelVC: the title line of a deck's title strip, "TITLE - BY
// ARTIST" of the loaded track in light blue capitals with a soft white glow,
// "[NO TRACK]" on an empty deck. The text follows the deck's "loi" and is
// read again whenever any track's analysis has finished (its name may only
// then be known); its size follows the view's height. TWTitleBarPanelView
// is the controller's view; it lays the title out again when resized.
//
// Threads: main thread; the analysis notice arrives on the engine
// notification thread and is handed to the main thread.

#include "decks/support/TWViewController.h"
#include "model/TWDeckController.h"
#include "model/TWLibraryOutlineItem.h"
#include "model/Utils.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

namespace tw {

class TWDeckPanel;
class TWTitleBarPanelVC;

class TWTitleBarPanelView : public QWidget {
public:
    explicit TWTitleBarPanelView(TWTitleBarPanelVC& parentVC);
    TWTitleBarPanelVC& parentVC() const { return parent_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    TWTitleBarPanelVC& parent_;
};

class TWTitleBarPanelVC : public TWViewController {
public:
    static constexpr const char* kNoTrackTitle = "[NO TRACK]";

    // The title text's layout for a view of this size: font size, glow radius
    // and the y-up frame of the text field (three quarters of the height,
    // centred, 5 points in from the sides).
    struct TitleLayout {
        float fontSize = 0.0f;
        float glowRadius = 0.0f;
        Rect fieldFrame;
    };
    static TitleLayout titleLayoutFor(Size view);
    // The text shown for an item (null: "[NO TRACK]").
    static QString titleForLOI(const TWLibraryOutlineItem* item);

    // `deckPanel`: the deck panel whose deck the title shows (it outlives
    // this controller; null for none).
    explicit TWTitleBarPanelVC(TWDeckPanel* deckPanel);
    ~TWTitleBarPanelVC() override;
    // Null until the view is built.
    QLabel* tf_title() const { return title_.data(); }

    // The deck's "loi" listener and the analysis notice: show the deck's item.
    void loiDidChange();
    void setWithLOI(const TWLibraryOutlineItem* item);
    // Shows the text (empty for none) laid out for the view's height.
    void setTitle(const QString& title);
    void refreshFromSizeChange();

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    std::shared_ptr<TWDeckController> deck() const;

    TWDeckPanel* const deckPanel_;
    QPointer<QLabel> title_;
    TWDeckController::ListenerToken listener_;
    NotificationCenter::Token finalObservation_;
    // Lets a hop posted by the notice know the controller still exists.
    Lifeline lifeline_;
};

} // namespace tw
