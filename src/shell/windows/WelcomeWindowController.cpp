/*
 * Runs a paged guide in a window-modal dialog. One controller is made on first opening and kept;
 * the stacked widget alone holds the current page, and currentPage reads it from there. Previous
 * and Next move the stack and then call didSelectPage, which adjusts the buttons, since these do
 * not follow the stack by themselves. Ending the sheet only hides it, so the page reached is still
 * there when it opens again.
 */
#include "shell/windows/WelcomeWindowController.h"

#include "shell/shared/ShellResources.h"
#include "shell/shared/MainWindowParts.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <memory>

namespace tw {
namespace {

// The order here is the order of the pages. The array has kPageCount entries, so the constant and
// the list must change together: a missing name would leave a null pointer.
constexpr const char* kPages[WelcomeWindowController::kPageCount] = {
    "WelcomeWelcome.html", "WelcomeWhatsNew.html", "WelcomeBasicSettings.html", "WelcomeHowTo.html",
    "WelcomeSetupFinished.html"};

std::unique_ptr<WelcomeWindowController>& instance() {
    static std::unique_ptr<WelcomeWindowController> shared;
    return shared;
}

} // namespace

WelcomeWindowController* WelcomeWindowController::sharedInstance() {
    return instance().get();
}

// The dialog is deleted before the controller because its button handlers capture the controller.
// If the main window already took the dialog with it, window_ is null and only the controller
// remains to drop.
void WelcomeWindowController::releaseSharedInstance() {
    if (instance() && instance()->window_) {
        delete instance()->window_.data();
    }
    instance().reset();
}

WelcomeWindowController::WelcomeWindowController() {
    MainWindowParts* mainWindow = MainWindowParts::current();
    window_ = new QDialog(mainWindow ? mainWindow->parentForWindows() : nullptr);
    window_->setWindowTitle(QStringLiteral("Welcome to Tarnwave"));
    window_->setWindowModality(Qt::WindowModal);
    window_->resize(520, 380);
    auto* layout = new QVBoxLayout(window_);
    pages_ = new QStackedWidget;
    for (const char* page : kPages) {
        auto* text = new QTextBrowser;
        text->setOpenExternalLinks(true);
        text->setFrameShape(QFrame::NoFrame);
        // A missing page stays empty.
        text->setHtml(shellResourceText(QString::fromLatin1(page)).value_or(QString()));
        pages_->addWidget(text);
    }
    layout->addWidget(pages_);
    auto* buttons = new QHBoxLayout;
    previous_ = new QPushButton(QStringLiteral("Previous"));
    next_ = new QPushButton(QStringLiteral("Next"));
    next_->setDefault(true);
    buttons->addWidget(previous_);
    buttons->addStretch();
    buttons->addWidget(next_);
    layout->addLayout(buttons);
    QObject::connect(previous_, &QPushButton::clicked, [this] { previousButtonPressed(); });
    QObject::connect(next_, &QPushButton::clicked, [this] { nextButtonPressed(); });
    // The stack already stands at its first page; this call brings the buttons in line by hiding
    // Previous.
    didSelectPage(0);
}

void WelcomeWindowController::openWindow() {
    if (!instance()) {
        instance().reset(new WelcomeWindowController);
    }
    // open returns at once, unlike exec, so the caller goes on while the sheet is up.
    instance()->window_->open();
}

int WelcomeWindowController::currentPage() const {
    return pages_->currentIndex();
}

void WelcomeWindowController::previousButtonPressed() {
    if (currentPage() > 0) {
        // The stack moves first, so that currentPage() already gives the new page on the next
        // line.
        pages_->setCurrentIndex(currentPage() - 1);
        didSelectPage(currentPage());
    }
}

void WelcomeWindowController::nextButtonPressed() {
    // With five pages the last index is 4: there the sheet ends and the index is left at 4, while
    // from 3 the guide moves on.
    if (currentPage() >= kPageCount - 1) {
        close();
        return;
    }
    pages_->setCurrentIndex(currentPage() + 1);
    didSelectPage(currentPage());
}

void WelcomeWindowController::didSelectPage(int page) {
    // Previous is hidden on page 0. The second button reads Next on pages 0 to 3 and Done on page
    // 4, matching the test in nextButtonPressed.
    previous_->setVisible(page != 0);
    next_->setText(page < kPageCount - 1 ? QStringLiteral("Next") : QStringLiteral("Done"));
}

void WelcomeWindowController::close() {
    if (window_) {
        // done hides the dialog without deleting it, which lets openWindow show the same one
        // again.
        window_->done(0);
    }
}

} // namespace tw
