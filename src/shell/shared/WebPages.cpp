/*
 * Opens web pages whose addresses are stored in the main bundle under a key. open and openFAQ both
 * end in openAddress, which accepts only http and https and passes the address to the installed
 * opener, or to the desktop when there is none.
 */
#include "shell/shared/WebPages.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "QYCrashAndUpdate/QYMainBundle.h"

#include <QDesktopServices>
#include <QUrl>

namespace tw::WebPages {
namespace {

std::function<void(const std::string&)>& opener() {
    static std::function<void(const std::string&)> instance;
    return instance;
}

} // namespace

std::optional<std::string> address(const char* key) {
    return QYMainBundle::stringForKey(key);
}

namespace {

bool openAddress(const char* key, const std::optional<std::string>& url) {
    if (!url) {
        QYLogLevel(kQYLogLevelNotice, "No address is set for %s", key);
        return false;
    }
    const QUrl parsed(QString::fromStdString(*url));
    if (!parsed.isValid() || (parsed.scheme() != QLatin1String("https") && parsed.scheme() != QLatin1String("http"))) {
        QYLogLevel(kQYLogLevelWarning, "The address set for %s is not a web address", key);
        return false;
    }
    // The replacement comes after the checks, so it never receives a refused address; its call
    // counts as success.
    if (opener()) {
        opener()(*url);
        return true;
    }
    return QDesktopServices::openUrl(parsed);
}

} // namespace

bool open(const char* key) {
    return openAddress(key, address(key));
}

bool openFAQ() {
    std::optional<std::string> site = address(kMakerWebSiteKey);
    if (site) {
        // Trailing slashes are dropped so that kFAQPath joins the same way with or without them. A
        // missing address is left for openAddress to log.
        while (!site->empty() && site->back() == '/') {
            site->pop_back();
        }
        *site += kFAQPath;
    }
    return openAddress(kMakerWebSiteKey, site);
}

void setOpenerForTesting(std::function<void(const std::string&)> newOpener) {
    opener() = std::move(newOpener);
}

} // namespace tw::WebPages
