/*
 * Sends one crash report over HTTP from its own thread and brings the verdict back to the main
 * thread. A caller builds the request with makeRequest() and hands it to start(), whose worker
 * performs the POST and judges the answer with isAcceptedAnswer(). The atomic cancel flag is how
 * the destructor reaches a transfer in progress.
 */
#include "QYCrashAndUpdate/QYCrashReportSubmission.h"

#include "platform/MainThread.h"

namespace tw {
namespace {

// A crash report's answer is two bytes; anything much larger is not one.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

} // namespace

QYHttpRequest QYCrashReportSubmission::makeRequest(const std::string& url, std::string body,
                                                   std::string_view boundary) {
    QYHttpRequest request;
    request.url = url;
    request.method = "POST";
    // The boundary has to be the one the body was built with, and the length is taken here, before
    // the body is moved out.
    request.headers = {
        {"Content-Type", "multipart/form-data; boundary=" + std::string(boundary)},
        {"User-Agent", kQYCrashReporterUserAgent},
        {"Content-Length", std::to_string(body.size())},
    };
    request.body = std::move(body);
    request.maxResponseBytes = kMaxAnswerBytes;
    return request;
}

bool QYCrashReportSubmission::isAcceptedAnswer(const QYHttpResponse& response, std::string& error) {
    if (!response.completed) {
        error = response.error.empty() ? "The server could not be reached" : response.error;
        return false;
    }
    // The comparison is exact, so "ok" followed by a newline fails.
    if (response.body != kQYCrashReportAcceptedAnswer) {
        error = "Unrecognized response from the server";
        return false;
    }
    return true;
}

std::shared_ptr<QYCrashReportSubmission> QYCrashReportSubmission::start(QYHttpRequest request,
                                                                        Completion completion) {
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<QYCrashReportSubmission> submission(new QYCrashReportSubmission);
    std::weak_ptr<QYCrashReportSubmission> weak = submission;
    QYCrashReportSubmission* self = submission.get();
    // The worker reaches the submission only through self, which outlives it
    // (the destructor joins), and hands the outcome over by weak reference.
    self->worker_ =
        std::thread([self, weak, request = std::move(request), completion = std::move(completion)] {
            QYHttpResponse response = QYHttpPerform(request, &self->cancel_);
            std::string error;
            bool success = isAcceptedAnswer(response, error);
            MainThread::postTo(weak, [completion, success, error](QYCrashReportSubmission&) {
                completion(success, error);
            });
        });
    return submission;
}

QYCrashReportSubmission::~QYCrashReportSubmission() {
    // The flag must be raised before the join, or the join would wait for the transfer to run its
    // course.
    cancel_.store(true);
    if (worker_.joinable()) {
        worker_.join();
    }
}

} // namespace tw
