/*
 * Sends HTTP requests through libcurl and decides which addresses may be contacted. QYHttpPerform
 * checks the first address, then runs performOnce for each hop; libcurl's own redirect following
 * is off, so that every new address passes redirectRefusal before anything is sent to it. During a
 * hop, libcurl calls onBody and onProgress on the calling thread, and both work on the Transfer
 * that performOnce keeps on its stack. Failures come back as text in the response's error field,
 * with completed left false.
 */
#include "QYCrashAndUpdate/QYHttp.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>

namespace tw {
namespace {

// State of one hop, reached by the callbacks through a plain pointer. It borrows the cancel flag
// and the progress function, which must outlive the transfer.
struct Transfer {
    std::string body;
    std::size_t maxBytes = 0;
    bool tooLarge = false;
    const std::atomic<bool>* cancel = nullptr;
    const std::function<void(std::uint64_t, std::int64_t)>* progress = nullptr;
    // No real count is -1, so the first callback is reported even when it stands at 0 bytes.
    curl_off_t lastReported = -1;
};

// The limit is inclusive: with maxBytes 10 and 6 bytes held, a chunk of 4 is kept and one of 5
// stops the transfer. The tooLarge flag lets performOnce tell this stop from other write errors.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    if (transfer->body.size() + bytes > transfer->maxBytes) {
        transfer->tooLarge = true;
        return 0; // stops the transfer
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// libcurl calls this repeatedly, also while nothing arrives. Unchanged counts are therefore not
// reported again, while the cancel flag is looked at on each call; returning 1 makes libcurl
// abort. libcurl gives 0 for an unknown total, which is passed on as -1.
int onProgress(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->progress && *transfer->progress && downloaded != transfer->lastReported) {
        transfer->lastReported = downloaded;
        (*transfer->progress)(std::uint64_t(downloaded), downloadTotal > 0 ? std::int64_t(downloadTotal) : -1);
    }
    return transfer->cancel && transfer->cancel->load() ? 1 : 0;
}

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isLoopbackHost(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host == "localhost") {
        return true;
    }
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        return IN6_IS_ADDR_LOOPBACK(&v6);
    }
    return false;
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// libcurl allocates the text, so it is copied and then released with curl_free.
std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) {
        return std::nullopt;
    }
    std::string result(text);
    curl_free(text);
    return result;
}

// The parts of an address the rules look at, as far as it names them.
struct UrlParts {
    std::optional<std::string> scheme;
    std::optional<std::string> host;
};

// Nothing when the address cannot be read at all.
std::optional<UrlParts> parseUrl(std::string_view address) {
    initialiseCurlOnce();
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    std::string text(address);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    return UrlParts{urlPart(url.get(), CURLUPART_SCHEME), urlPart(url.get(), CURLUPART_HOST)};
}

// The view points into `url`, which must stay alive and unchanged while the view is in use.
std::string_view schemeOf(const std::optional<UrlParts>& url) {
    return url && url->scheme ? std::string_view(*url->scheme) : std::string_view();
}

// Why an address read as `url` may not be used; nothing when it may.
std::optional<std::string> urlRefusal(const std::optional<UrlParts>& url) {
    if (!url || !url->scheme || !url->host || url->host->empty()) {
        return "The address is not a valid URL";
    }
    if (*url->scheme == "https") {
        return std::nullopt;
    }
    if (*url->scheme == "http" && isLoopbackHost(*url->host)) {
        return std::nullopt;
    }
    return "The address must use https";
}

// Why a redirect from an address with `fromScheme` to one read as `to` may
// not be followed; nothing when it may.
std::optional<std::string> redirectRefusal(std::string_view fromScheme, const std::optional<UrlParts>& to) {
    if (auto refusal = urlRefusal(to)) {
        return refusal;
    }
    // urlRefusal already accepted `to`, so the case left to catch here is https leading to plain
    // http on a loopback host.
    if (fromScheme == "https" && schemeOf(to) != "https") {
        return "A secure address may not redirect to an insecure one";
    }
    return std::nullopt;
}

// Other 3xx answers, such as 304, go back to the caller as ordinary answers.
bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request to an address the rules accept, no redirect followed;
// `location` gets the absolute address a redirect answer names.
QYHttpResponse performOnce(const QYHttpRequest& request, const std::atomic<bool>* cancel, std::string* location);

} // namespace

std::optional<std::string> QYHttpUrlRefusal(std::string_view address) {
    return urlRefusal(parseUrl(address));
}

std::optional<std::string> QYHttpRedirectRefusal(std::string_view from, std::string_view to) {
    // The temporary from parseUrl(from) lives until the end of this statement, so the view
    // schemeOf takes of it stays valid during the call.
    return redirectRefusal(schemeOf(parseUrl(from)), parseUrl(to));
}

QYHttpResponse QYHttpPerform(const QYHttpRequest& request, const std::atomic<bool>* cancel) {
    // Each address is read once: the request's here, each redirect's where it is checked.
    std::optional<UrlParts> url = parseUrl(request.url);
    if (auto refusal = urlRefusal(url)) {
        QYHttpResponse refused;
        refused.error = *refusal;
        return refused;
    }
    // A copy, because the address, and after a 303 the method and body, change from hop to hop.
    // The headers go along unchanged.
    QYHttpRequest current = request;
    // Each hop is a fresh transfer: timeouts and progress counts start over.
    for (int hop = 0;; ++hop) {
        std::string location;
        QYHttpResponse response = performOnce(current, cancel, &location);
        if (!response.completed || !isRedirectStatus(response.status) || request.maxRedirects <= 0) {
            return response;
        }
        // With maxRedirects 1, the redirect answered at hop 0 is followed and a second one, at hop
        // 1, fails here. At most maxRedirects + 1 requests are sent.
        if (location.empty() || hop >= request.maxRedirects) {
            return QYHttpResponse{false, response.status, {}, "Too many redirects, or one without an address"};
        }
        std::optional<UrlParts> next = parseUrl(location);
        // `url` is still the address that just answered; it may be replaced only after this
        // comparison.
        if (auto refusal = redirectRefusal(schemeOf(url), next)) {
            return QYHttpResponse{false, response.status, {}, "Redirect refused: " + *refusal};
        }
        current.url = std::move(location);
        url = std::move(next);
        // A 303 asks for the result to be fetched with GET. The other redirects repeat the method
        // and body as they were.
        if (response.status == 303) {
            current.method = "GET";
            current.body.clear();
        }
    }
}

namespace {

QYHttpResponse performOnce(const QYHttpRequest& request, const std::atomic<bool>* cancel, std::string* location) {
    QYHttpResponse response;
    initialiseCurlOnce();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        response.error = "Could not start the HTTP client";
        return response;
    }
    Transfer transfer;
    transfer.maxBytes = request.maxResponseBytes;
    transfer.cancel = cancel;
    transfer.progress = &request.progress;

    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        // On failure the old list is untouched and still owned by `headers`. On success the result
        // includes the old nodes, so ownership is released before reset; otherwise reset would
        // free the list it is about to hold.
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) {
            response.error = "Out of memory";
            return response;
        }
        (void)headers.release();
        headers.reset(grown);
    }
    // libcurl adds "Expect: 100-continue" to large posts; a small server need not know it.
    curl_slist* grown = curl_slist_append(headers.get(), "Expect:");
    if (grown) {
        (void)headers.release();
        headers.reset(grown);
    }

    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Traffic to this machine never goes through a proxy.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its timeouts, which would not suit a process with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kQYHttpConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, request.timeoutSeconds);
    // A stall means an average below 1 byte per second over the given number of seconds.
    if (request.stallTimeoutSeconds > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, request.stallTimeoutSeconds);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // libcurl has progress calls off by default; without this line neither progress nor cancelling
    // would work.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying, so request.body must stay unchanged until
        // the transfer ends. The explicit size lets the body contain NUL bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        // tooLarge is tested first because libcurl itself reports that stop only as a write error.
        response.error = transfer.tooLarge                             ? "The answer was too large"
                         : code == CURLE_ABORTED_BY_CALLBACK && cancel ? "Cancelled"
                                                                       : curl_easy_strerror(code);
        return response;
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    if (location && isRedirectStatus(response.status)) {
        char* target = nullptr;
        // The string belongs to the curl handle, so it is copied before the handle is cleaned up.
        if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target) {
            *location = target;
        }
    }
    response.completed = true;
    response.body = std::move(transfer.body);
    return response;
}

} // namespace

} // namespace tw
