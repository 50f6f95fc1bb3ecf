/*
 * Builds one Qt window on demand and refills it for each state of an update check. The public show
 * methods compose their texts and pass them to the private show, which gets the window, sets the
 * labels and the download address, and brings it to the front. The buttons hide the window rather
 * than destroy it, so the next check finds the same widgets.
 */
#include "QYCrashAndUpdate/QYUpdateWindow.h"

#include "QYCrashAndUpdate/QYMainBundle.h"
#include "QYCrashAndUpdate/QYWindowCloseKeys.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

namespace tw {

// The QPointer turns null when Qt destroys the window. The raw pointers are to children of that
// window, so they are valid just as long as it is; go through window() before using them.
struct QYUpdateWindow::Widgets {
    QPointer<QWidget> window;
    QLabel* title = nullptr;
    QLabel* message = nullptr;
    QPushButton* download = nullptr;
    QPushButton* close = nullptr;
    std::string downloadURL;
};

QYUpdateWindow::QYUpdateWindow() : widgets_(std::make_unique<Widgets>()) {
}

// Deletes the window while Widgets still exists, because the button handlers hold a raw pointer to
// it. Deleting the window deletes its children too.
QYUpdateWindow::~QYUpdateWindow() {
    if (widgets_->window) {
        delete widgets_->window.data();
    }
}

bool QYUpdateWindow::canShow() {
    // The cast gives null both when there is no application object and when it is a plain
    // QCoreApplication or QGuiApplication, neither of which can carry widgets.
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

QWidget* QYUpdateWindow::window() {
    if (widgets_->window) {
        return widgets_->window;
    }
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle(QStringLiteral("Software Update"));
    auto* layout = new QVBoxLayout(window);
    widgets_->title = new QLabel(window);
    QFont bold = widgets_->title->font();
    bold.setBold(true);
    widgets_->title->setFont(bold);
    widgets_->message = new QLabel(window);
    widgets_->message->setWordWrap(true);
    // The message can hold release notes from the feed; plain text keeps Qt from interpreting them
    // as rich text.
    widgets_->message->setTextFormat(Qt::PlainText);
    widgets_->download = new QPushButton(QStringLiteral("Open Download Page"), window);
    widgets_->close = new QPushButton(QStringLiteral("Close"), window);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(widgets_->download);
    buttons->addWidget(widgets_->close);
    layout->addWidget(widgets_->title);
    layout->addWidget(widgets_->message);
    layout->addLayout(buttons);
    window->setMinimumWidth(380);
    QYWindowCloseKeys::install(window);

    Widgets* w = widgets_.get();
    // The window is the context object, so the connection ends with it. The handler reads
    // downloadURL at click time and therefore opens the address of the latest show, not the one
    // set when the button was made.
    QObject::connect(widgets_->download, &QPushButton::clicked, window, [w] {
        // The feed check admitted https addresses only.
        QDesktopServices::openUrl(QUrl(QString::fromStdString(w->downloadURL)));
        w->window->hide();
    });
    QObject::connect(widgets_->close, &QPushButton::clicked, window, [w] { w->window->hide(); });
    widgets_->window = window;
    return window;
}

void QYUpdateWindow::show(const std::string& title, const std::string& message,
                          const std::string& downloadURL) {
    // Must come first: the label and button pointers are null until window() has built them.
    QWidget* w = window();
    widgets_->title->setText(QString::fromStdString(title));
    widgets_->message->setText(QString::fromStdString(message));
    widgets_->downloadURL = downloadURL;
    // An empty address hides the download button, which is how the checking, up-to-date and
    // failure states differ from an available update.
    widgets_->download->setVisible(!downloadURL.empty());
    widgets_->download->setDefault(!downloadURL.empty());
    w->show();
    w->raise();
}

void QYUpdateWindow::showChecking() {
    show("Checking for updates…", "", "");
}

void QYUpdateWindow::showUpdateAvailable(const QYUpdateItem& item, const std::string& currentVersion) {
    std::string name = QYMainBundle::stringForKey("CFBundleName").value_or(QYMainBundle::kDefaultBundleName);
    std::string message = name + " " + item.version + " is available; you have " + currentVersion + ".";
    if (!item.releaseNotes.empty()) {
        message += "\n\n" + item.releaseNotes;
    }
    show("A new version of " + name + " is available.", message, item.downloadURL);
}

void QYUpdateWindow::showUpToDate(const std::string& currentVersion) {
    std::string name = QYMainBundle::stringForKey("CFBundleName").value_or(QYMainBundle::kDefaultBundleName);
    show("You're up to date!", name + " " + currentVersion + " is the newest version available.", "");
}

void QYUpdateWindow::showCheckFailed(const std::string& error) {
    show("Update check failed.", error, "");
}

} // namespace tw
