#pragma once

// AboutWindow: the version, the decoder's licence notice, the sample pads'
// credits and two web links (each shown only when the build names its
// page). ContactUsWC: the contact text. Both are made on first use and kept;
// later calls show them again. Both are information windows: Escape and
// Ctrl+W close them.
//
// Threads: main thread.

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <QString>

class QLabel;
class QPushButton;
class QTextBrowser;

namespace tw {

class AboutWindow {
public:
    static void open();
    // Closes the window; nothing when there is none.
    static void close();
    static AboutWindow* sharedInstance();
    static void releaseSharedInstance();

    // Texts shown when a resource cannot be read.
    static QString licenceFallbackText();
    static QString loopCreditsFallbackText();

    void visitFFMPEGWebsite();
    void visitLoopCreditsWebsite();

    QWidget* window() const { return window_.data(); }
    QLabel* versionLabel() const { return version_; }
    QTextBrowser* licenceText() const { return licence_; }
    QTextBrowser* loopCreditsText() const { return credits_; }

private:
    AboutWindow();
    void windowDidLoad();

    QPointer<QWidget> window_;
    QLabel* version_ = nullptr;
    QTextBrowser* licence_ = nullptr;
    QTextBrowser* credits_ = nullptr;
    QPushButton* decoderButton_ = nullptr;
    QPushButton* loopsButton_ = nullptr;
};

class ContactUsWC {
public:
    static void open();
    static ContactUsWC* sharedInstance();
    static void releaseSharedInstance();
    static QString fallbackText();
    // The contact page's sentence on how to reach the maker: the configured
    // e-mail address and feedback page, whichever the build names.
    static QString howToReachUs();

    QWidget* window() const { return window_.data(); }
    QTextBrowser* websiteText() const { return website_; }

private:
    ContactUsWC();
    QPointer<QWidget> window_;
    QTextBrowser* website_ = nullptr;
};

} // namespace tw
