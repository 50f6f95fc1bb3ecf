#pragma once

// QYHttp: the framework's HTTP client over libcurl, for the crash report and
// the update feed.
//
// Only https addresses are accepted, with the certificate and host name
// checked; plain http is accepted for a loopback host only (127.0.0.0/8,
// ::1, "localhost"), where nothing leaves the machine. Redirects are
// followed only when a request allows them, and only to an address the same
// rule accepts that is no less secure (https never leads to http). Bodies
// are never logged.
//
// QYHttpPerform blocks: call it on a worker thread, never on the main thread
// or an audio thread. It may be called from several threads at once.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

inline constexpr long kQYHttpConnectTimeoutSeconds = 30;
inline constexpr long kQYHttpTimeoutSeconds = 120;
inline constexpr std::size_t kQYHttpDefaultMaxResponseBytes = 1 << 20;

struct QYHttpRequest {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::size_t maxResponseBytes = kQYHttpDefaultMaxResponseBytes;
    // The whole transfer's limit; 0 for none.
    long timeoutSeconds = kQYHttpTimeoutSeconds;
    // Gives up when no byte arrives for this long; 0 for no such limit.
    long stallTimeoutSeconds = 0;
    // Called on the transfer's thread as bytes arrive: received so far, and
    // the expected total (-1 while the server has not said).
    std::function<void(std::uint64_t received, std::int64_t expected)> progress;
    // Redirects (301, 302, 303, 307, 308) followed; 0 answers the redirect itself.
    int maxRedirects = 0;
};

struct QYHttpResponse {
    bool completed = false; // an answer arrived (whatever its status)
    long status = 0;
    std::string body;
    std::string error; // why it did not complete
};

// Why url may not be used; nothing when it may.
std::optional<std::string> QYHttpUrlRefusal(std::string_view url);
// Why a redirect from `from` to `to` may not be followed; nothing when it may.
std::optional<std::string> QYHttpRedirectRefusal(std::string_view from, std::string_view to);

// Sends the request. A set cancel flag stops a running transfer soon after.
QYHttpResponse QYHttpPerform(const QYHttpRequest& request, const std::atomic<bool>* cancel = nullptr);

} // namespace tw
