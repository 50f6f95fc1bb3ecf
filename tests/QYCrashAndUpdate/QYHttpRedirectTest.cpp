// Redirects: followed only when a request allows them, only to addresses the
// client accepts at all, and never from https down to http.

#include "QYCrashAndUpdate/LoopbackHttpServer.h"
#include "QYCrashAndUpdate/QYHttp.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(QYHttpRedirectTest, WhichRedirectsMayBeFollowed) {
    struct Case {
        const char* from;
        const char* to;
        bool allowed;
    };
    const Case cases[] = {
        {"https://downloads.example/a.zip", "https://mirror.example/a.zip", true},
        {"https://downloads.example/a.zip", "http://mirror.example/a.zip", false},
        {"https://downloads.example/a.zip", "http://127.0.0.1:8080/a.zip", false}, // no downgrade, even to loopback
        {"http://127.0.0.1:8080/a.zip", "https://mirror.example/a.zip", true},
        {"http://127.0.0.1:8080/a.zip", "http://127.0.0.1:9090/a.zip", true},
        {"http://127.0.0.1:8080/a.zip", "http://mirror.example/a.zip", false},
        {"https://downloads.example/a.zip", "ftp://mirror.example/a.zip", false},
        {"https://downloads.example/a.zip", "not an address", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(!QYHttpRedirectRefusal(c.from, c.to).has_value(), c.allowed) << c.from << " -> " << c.to;
    }
}

TEST(QYHttpRedirectTest, ARequestFollowsAllowedRedirectsOnlyWhenItAsks) {
    test::LoopbackHttpServer target(200, "the archive");
    test::LoopbackHttpServer hop(302, "");
    hop.addAnswerHeader("Location", target.url("/archive.zip"));
    test::LoopbackHttpServer outward(302, "");
    outward.addAnswerHeader("Location", "http://downloads.example.invalid/archive.zip");

    QYHttpRequest request;
    request.url = hop.url("/archive.zip");
    QYHttpResponse response = QYHttpPerform(request);
    EXPECT_TRUE(response.completed); // not asked to follow: the redirect itself
    EXPECT_EQ(response.status, 302);
    EXPECT_TRUE(target.requests().empty());

    request.maxRedirects = 3;
    response = QYHttpPerform(request);
    ASSERT_TRUE(response.completed) << response.error;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "the archive");
    ASSERT_EQ(target.requests().size(), 1u);
    EXPECT_EQ(target.requests()[0].target, "/archive.zip");

    // A plain http address off this machine is never reached.
    request.url = outward.url("/archive.zip");
    response = QYHttpPerform(request);
    EXPECT_FALSE(response.completed);
    EXPECT_NE(response.error.find("Redirect refused"), std::string::npos) << response.error;

    // A loop ends at the limit.
    test::LoopbackHttpServer loop(302, "");
    loop.addAnswerHeader("Location", loop.url("/again"));
    request.url = loop.url("/again");
    response = QYHttpPerform(request);
    EXPECT_FALSE(response.completed);
    EXPECT_EQ(loop.requests().size(), 4u); // the first request and three redirects
}

} // namespace
} // namespace tw
