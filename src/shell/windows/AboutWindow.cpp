/*
 * Builds two read-only windows on demand and keeps one of each in a function-local static until it
 * is released. open() makes the instance if there is none; its constructor lays out an
 * InformationWindow and fills it from text resources, with a built sentence standing in when a
 * resource does not load. Addresses come from WebPages, so the build's settings decide the wording
 * and which link buttons appear. The controllers hold their windows through QPointer and do not
 * delete them on destruction; releaseSharedInstance() does that.
 */
#include "shell/windows/AboutWindow.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "QYCrashAndUpdate/QYMainBundle.h"
#include "shell/shared/ShellResources.h"
#include "shell/shared/WebPages.h"
#include "shell/windows/InformationWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace tw {
namespace {

std::unique_ptr<AboutWindow>& aboutInstance() {
    static std::unique_ptr<AboutWindow> shared;
    return shared;
}

std::unique_ptr<ContactUsWC>& contactInstance() {
    static std::unique_ptr<ContactUsWC> shared;
    return shared;
}

QTextBrowser* textView() {
    auto* view = new QTextBrowser;
    // Clicked links other than file and qrc ones go to the desktop's handler, mailto links
    // included; without this the view would try to load the page itself.
    view->setOpenExternalLinks(true);
    return view;
}

QString configured(const char* key, const char* absent) {
    return QString::fromStdString(WebPages::address(key).value_or(absent));
}

} // namespace

// --- about ---------------------------------------------------------------------------------

AboutWindow::AboutWindow() {
    window_ = new InformationWindow;
    window_->setWindowTitle(QStringLiteral("About Tarnwave"));
    window_->resize(460, 420);
    auto* layout = new QVBoxLayout(window_);
    auto* name = new QLabel(QStringLiteral("<h2>Tarnwave</h2>"));
    name->setAlignment(Qt::AlignCenter);
    version_ = new QLabel;
    version_->setAlignment(Qt::AlignCenter);
    licence_ = textView();
    credits_ = textView();
    layout->addWidget(name);
    layout->addWidget(version_);
    layout->addWidget(licence_);
    layout->addWidget(credits_);
    auto* links = new QHBoxLayout;
    auto* decoder = new QPushButton(QStringLiteral("FFmpeg Website"));
    auto* loops = new QPushButton(QStringLiteral("Loop Credits Website"));
    decoder->setObjectName(QStringLiteral("visitDecoderWebsite"));
    loops->setObjectName(QStringLiteral("visitLoopCreditsWebsite"));
    decoderButton_ = decoder;
    loopsButton_ = loops;
    links->addWidget(decoder);
    links->addWidget(loops);
    layout->addLayout(links);
    QObject::connect(decoder, &QPushButton::clicked, [this] { visitFFMPEGWebsite(); });
    QObject::connect(loops, &QPushButton::clicked, [this] { visitLoopCreditsWebsite(); });
    // Comes last because it writes through version_, licence_, credits_ and both button pointers.
    // By now addLayout() has also given the buttons their parent; setVisible(true) on a parentless
    // button would open it as a window of its own.
    windowDidLoad();
}

QString AboutWindow::licenceFallbackText() {
    // Without a configured address the sentence ends "is at the licence's web site."
    return QStringLiteral("Usage complies with GNU Lesser General Public License (LGPL) version 2.1. "
                          "More information about the licence is at %1.")
        .arg(configured(WebPages::kLicencePageKey, "the licence's web site"));
}

QString AboutWindow::loopCreditsFallbackText() {
    return QStringLiteral("The list of the credited loop artists failed to load. Please write to %1 to obtain it.")
        .arg(configured(WebPages::kContactEmailKey, "the maker"));
}

// Runs once per instance, so texts and button states stay as they are until the instance is
// released and made again. A missing CFBundleVersion leaves "Version " with nothing after it.
void AboutWindow::windowDidLoad() {
    version_->setText(QStringLiteral("Version %1")
                          .arg(QString::fromStdString(QYMainBundle::stringForKey("CFBundleVersion").value_or(""))));
    licence_->setPlainText(shellResourceText(QStringLiteral("ffmpeglegal.txt")).value_or(licenceFallbackText()));
    credits_->setPlainText(shellResourceText(QStringLiteral("loopcredits.txt")).value_or(loopCreditsFallbackText()));
    // A link button only for a page the build names.
    decoderButton_->setVisible(WebPages::address(WebPages::kDecoderProjectPageKey).has_value());
    loopsButton_->setVisible(WebPages::address(WebPages::kLoopCreditsPageKey).has_value());
}

void AboutWindow::open() {
    if (!aboutInstance()) {
        aboutInstance().reset(new AboutWindow);
    }
    aboutInstance()->window_->show();
    aboutInstance()->window_->raise();
}

// Closing hides the window and keeps the instance, as delete-on-close is not set on it; the next
// open() shows the same one.
void AboutWindow::close() {
    if (aboutInstance() && aboutInstance()->window_) {
        aboutInstance()->window_->close();
    }
}

AboutWindow* AboutWindow::sharedInstance() {
    return aboutInstance().get();
}

// The window goes first because its buttons' click handlers capture the controller. The QPointer
// is null if the window was already deleted elsewhere, so it is not deleted twice.
void AboutWindow::releaseSharedInstance() {
    if (aboutInstance() && aboutInstance()->window_) {
        delete aboutInstance()->window_.data();
    }
    aboutInstance().reset();
}

void AboutWindow::visitFFMPEGWebsite() {
    WebPages::open(WebPages::kDecoderProjectPageKey);
}

void AboutWindow::visitLoopCreditsWebsite() {
    WebPages::open(WebPages::kLoopCreditsPageKey);
}

// --- contact -------------------------------------------------------------------------------

ContactUsWC::ContactUsWC() {
    window_ = new InformationWindow;
    window_->setWindowTitle(QStringLiteral("Contact Us"));
    window_->resize(420, 220);
    auto* layout = new QVBoxLayout(window_);
    website_ = textView();
    layout->addWidget(website_);
    if (const auto text = shellResourceText(QStringLiteral("ContactUsText.html"))) {
        website_->setHtml(QString(*text).replace(QStringLiteral("{how}"), howToReachUs()));
    } else {
        QYLogLevel(kQYLogLevelWarning, "ERROR trying to load ContactUsText.rtf, putting regular text instead.");
        website_->setAlignment(Qt::AlignCenter);
        website_->setPlainText(fallbackText());
    }
}

// Collects one phrase per configured way and joins them: with both, "Write to (address) or use our
// feedback page."; with the page alone, "Use our feedback page." Addresses are escaped because
// they land inside HTML, in the link target as well as in the text.
QString ContactUsWC::howToReachUs() {
    const auto email = WebPages::address(WebPages::kContactEmailKey);
    const auto feedback = WebPages::address(WebPages::kFeedbackPageKey);
    QStringList ways;
    if (email) {
        const QString address = QString::fromStdString(*email).toHtmlEscaped();
        ways << QStringLiteral("write to <a href=\"mailto:%1\">%1</a>").arg(address);
    }
    if (feedback) {
        ways << QStringLiteral("use our <a href=\"%1\">feedback page</a>")
                    .arg(QString::fromStdString(*feedback).toHtmlEscaped());
    }
    if (ways.isEmpty()) {
        return QStringLiteral("This build of Tarnwave names no contact address.");
    }
    QString text = ways.join(QStringLiteral(" or "));
    // ways is not empty here, so there is a first character, and it is the w of "write" or the u
    // of "use", not markup.
    text[0] = text[0].toUpper();
    return text + QLatin1Char('.');
}

QString ContactUsWC::fallbackText() {
    return QStringLiteral("Email:\n") + configured(WebPages::kContactEmailKey, "");
}

void ContactUsWC::open() {
    if (!contactInstance()) {
        contactInstance().reset(new ContactUsWC);
    }
    contactInstance()->window_->show();
    contactInstance()->window_->raise();
}

ContactUsWC* ContactUsWC::sharedInstance() {
    return contactInstance().get();
}

void ContactUsWC::releaseSharedInstance() {
    if (contactInstance() && contactInstance()->window_) {
        delete contactInstance()->window_.data();
    }
    contactInstance().reset();
}

} // namespace tw
