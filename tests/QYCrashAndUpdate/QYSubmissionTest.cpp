/*
 * Covers the sending of a report, from the address check to the outcome its owner receives. The
 * first tests call the single steps directly: which addresses are refused, what the request holds
 * and which answer counts as success. The fixture tests then run the whole path against a loopback
 * server: a request from makeRequest goes to start, a worker performs it, and the callback runs
 * when the main thread is pumped. The submission object has to live until then, because destroying
 * it drops the outcome.
 */
#include "LoopbackHttpServer.h"
#include "QYCrashAndUpdate/QYCrashReportSubmission.h"
#include "QYCrashAndUpdate/QYFormData.h"
#include "QYCrashAndUpdate/QYHttp.h"
#include "QYTestEnvironment.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tw {
namespace {

TEST(HttpPolicyTest, HttpsEverywhereAndPlainHttpOnlyOnLoopback) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://reports.example.com/submit", true},
        {"HTTPS://reports.example.com/", true},
        {"http://127.0.0.1:8080/submit", true},
        {"http://127.4.5.6/", true},
        {"http://localhost:80/x", true},
        {"http://[::1]:8080/", true},
        {"http://reports.example.com/submit", false},
        {"http://127.0.0.1.example.com/", false},
        {"http://10.0.0.1/", false},
        {"ftp://127.0.0.1/", false},
        {"file:///etc/passwd", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // QYHttpUrlRefusal returns a reason when it refuses, so an empty optional means the
        // address is allowed.
        EXPECT_EQ(!QYHttpUrlRefusal(c.url).has_value(), c.allowed) << c.url;
    }
}

TEST(HttpPolicyTest, ARefusedAddressIsNeverContacted) {
    QYHttpRequest request;
    request.url = "http://reports.example.com/submit";
    QYHttpResponse response = QYHttpPerform(request);
    EXPECT_FALSE(response.completed);
    // A refusal is reported in the same way as a failed transfer, with completed false and the
    // reason in error.
    EXPECT_EQ(response.error, "The address must use https");
}

TEST(SubmissionRequestTest, HeadersOfTheReport) {
    // The boundary is passed separately from the body and is not checked against it: this body
    // holds no delimiter at all. The caller must pass the one the body was encoded with.
    QYHttpRequest request = QYCrashReportSubmission::makeRequest("https://x/", "12345", "BOUND");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, "12345");
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // The headers are a vector of pairs, so their order is compared too. The length is the body's
    // size, 5 bytes for "12345".
    EXPECT_EQ(request.headers, (Headers{{"Content-Type", "multipart/form-data; boundary=BOUND"},
                                        {"User-Agent", "OrvelCrashReporter"},
                                        {"Content-Length", "5"}}));
}

TEST(SubmissionAnswerTest, OnlyTheExactBodyOkIsSuccess) {
    // The comparison is exact, so another case, a leading space or a trailing line feed makes the
    // answer a failure.
    struct Case {
        bool completed;
        long status;
        const char* body;
        bool success;
        const char* error;
    } cases[] = {
        {true, 200, "ok", true, ""},
        {true, 500, "ok", true, ""}, // the status is not looked at
        {true, 200, "ok\n", false, "Unrecognized response from the server"},
        {true, 200, "OK", false, "Unrecognized response from the server"},
        {true, 200, " ok", false, "Unrecognized response from the server"},
        {true, 200, "", false, "Unrecognized response from the server"},
        {true, 200, "\xff\xfe", false, "Unrecognized response from the server"},
        {false, 0, "", false, "Couldn't connect to server"},
    };
    for (const auto& c : cases) {
        QYHttpResponse response;
        response.completed = c.completed;
        response.status = c.status;
        response.body = c.body;
        // A transfer that did not complete brings its own error text, which must come through
        // unchanged; for the completed cases the text is the one isAcceptedAnswer is expected to
        // supply.
        if (!c.completed) {
            response.error = c.error;
        }
        std::string error;
        EXPECT_EQ(QYCrashReportSubmission::isAcceptedAnswer(response, error), c.success) << c.body;
        EXPECT_EQ(error, c.error) << c.body;
    }
}

class SubmissionTest : public test::QYFrameworkTest {
protected:
    struct Outcome {
        bool done = false;
        bool success = false;
        std::string error;
    };
    // Runs one submission to its end and returns what the callback reported. If the wait fails,
    // the check on pumpUntil fails and the default Outcome, with done false, is returned.
    Outcome submit(const std::string& url, const std::string& body, const std::string& boundary) {
        // Shared with the callback, so the callback can write to it regardless of how long it is
        // kept.
        auto outcome = std::make_shared<Outcome>();
        auto submission =
            QYCrashReportSubmission::start(QYCrashReportSubmission::makeRequest(url, body, boundary),
                                           [outcome](bool success, const std::string& error) {
                                               // A second call for the same submission fails here
                                               // instead of silently overwriting the first outcome.
                                               EXPECT_FALSE(outcome->done) << "one outcome";
                                               *outcome = Outcome{true, success, error};
                                           });
        EXPECT_TRUE(pumpUntil([&] { return outcome->done; }));
        return *outcome;
    }
};

TEST_F(SubmissionTest, TheFormArrivesWhole) {
    test::LoopbackHttpServer server(200, "ok");
    QYFormValues form{{"comments", Value("It crashed\r\nwhile scratching.")}, {"numberOfCPUs", Value(4)}};
    // Chosen before encoding, because the same string has to appear in the body and in the
    // Content-Type header.
    std::string boundary = chooseFormBoundary(form);
    std::string body = GenerateFormData(form, boundary);
    Outcome outcome = submit(server.url("/submit"), body, boundary);
    EXPECT_TRUE(outcome.success) << outcome.error;
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/submit");
    // Neither field contains the default boundary, so chooseFormBoundary keeps it.
    EXPECT_EQ(requests[0].header("Content-Type"), "multipart/form-data; boundary=0xKhTmLbOuNdArY");
    EXPECT_EQ(requests[0].header("User-Agent"), "OrvelCrashReporter");
    EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(requests[0].body, body);
}

TEST_F(SubmissionTest, AnswersOtherThanOkFail) {
    struct Case {
        int status;
        const char* body;
        bool success;
    } cases[] = {{200, "ok", true}, {503, "ok", true}, {200, "ok\n", false}, {200, "thanks", false}};
    for (const auto& c : cases) {
        // The answer is fixed when the server is built, so each case needs its own.
        test::LoopbackHttpServer server(c.status, c.body);
        Outcome outcome = submit(server.url(), "x", "B");
        EXPECT_EQ(outcome.success, c.success) << c.body;
        if (!c.success) {
            EXPECT_EQ(outcome.error, "Unrecognized response from the server");
        }
    }
}

TEST_F(SubmissionTest, AClosedPortFails) {
    // The port in the zeroed address is 0, so bind picks a free one and getsockname tells which.
    // Closing the socket before the request leaves a port that refuses the connection.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    int port = ntohs(address.sin_port);
    ::close(fd); // nothing listens there now
    Outcome outcome = submit("http://127.0.0.1:" + std::to_string(port) + "/", "x", "B");
    EXPECT_FALSE(outcome.success);
    // Only the presence of a text is checked, as its wording comes from the transport.
    EXPECT_FALSE(outcome.error.empty());
}

TEST_F(SubmissionTest, AnOutcomeAfterTheOwnerLeftIsDropped) {
    test::LoopbackHttpServer server(200, "ok");
    bool called = false;
    {
        // Nothing pumps the main thread inside this block, so the outcome cannot be delivered
        // while the submission still exists.
        auto submission =
            QYCrashReportSubmission::start(QYCrashReportSubmission::makeRequest(server.url(), "x", "B"),
                                           [&called](bool, const std::string&) { called = true; });
    } // joins the worker
    // The worker has finished by now, so an outcome it queued would run in this pump; the callback
    // must still not be called.
    mainThread_->pump();
    EXPECT_FALSE(called);
}

} // namespace
} // namespace tw
