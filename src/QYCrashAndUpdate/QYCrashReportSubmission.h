#pragma once

// QYCrashReportSubmission: one crash report on its way to the report server.
//
// start() is called on the main thread; the POST runs on a worker thread of
// the submission's own, and the outcome is handed to the main thread through
// MainThread::post. The answer body must be exactly "ok" (the HTTP status is
// not looked at); anything else, or no answer, is a failure.
//
// The owner keeps the submission alive while it runs; destroying it cancels
// a running transfer and joins the worker, and an outcome that arrives after
// that is dropped.

#include "QYCrashAndUpdate/QYHttp.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace tw {

inline constexpr const char* kQYCrashReporterUserAgent = "OrvelCrashReporter";
inline constexpr const char* kQYCrashReportAcceptedAnswer = "ok";

class QYCrashReportSubmission {
public:
    // success, and on failure the error's description.
    using Completion = std::function<void(bool success, const std::string& error)>;

    // The report's request: POST, multipart content type with the boundary,
    // the User-Agent, the Content-Length and the body.
    static QYHttpRequest makeRequest(const std::string& url, std::string body, std::string_view boundary);
    // Success when an answer arrived and its body is exactly "ok"; otherwise
    // error holds why.
    static bool isAcceptedAnswer(const QYHttpResponse& response, std::string& error);

    // Starts the POST; completion later runs on the main thread, once.
    static std::shared_ptr<QYCrashReportSubmission> start(QYHttpRequest request, Completion completion);

    ~QYCrashReportSubmission();
    QYCrashReportSubmission(const QYCrashReportSubmission&) = delete;
    QYCrashReportSubmission& operator=(const QYCrashReportSubmission&) = delete;

private:
    QYCrashReportSubmission() = default;

    std::atomic<bool> cancel_{false};
    std::thread worker_;
};

} // namespace tw
