// The remote-controller server's zeroconf advertisement: the port actually
// bound, published only once the server listens, withdrawn when it stops,
// and a server that carries on when no Avahi daemon can be reached.

#include "AvahiTestDaemon.h"

#include "controllers/ControllerServer.h"
#include "controllers/ServiceAdvertisement.h"
#include "platform/MainThread.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <functional>

#include <chrono>
#include <string>
#include <thread>

// libdbus takes two of its own locks in one order when the Avahi client
// connects and in the other when it is freed; both happen on one thread with
// Avahi's poll thread stopped, so ThreadSanitizer's potential-deadlock report
// about them is not this program's. Read only by ThreadSanitizer builds.
extern "C" const char* __tsan_default_suppressions() {
    return "deadlock:libdbus-1.so\n";
}

namespace tw {
namespace {

// libdbus takes the system bus address from the environment once per
// process: every test of this program, also the servers of the other
// suites, uses the private bus's address, where nothing listens unless a
// test started the private daemon.
class PrivateBusEnvironment : public testing::Environment {
public:
    void SetUp() override {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", test::AvahiTestDaemon::busAddress().c_str(), 1);
    }
};
const testing::Environment* const kPrivateBus = testing::AddGlobalTestEnvironment(new PrivateBusEnvironment);

bool eventually(const std::function<bool()>& done) {
    return test::waitUntil(done, std::chrono::seconds(20));
}

class AdvertisementTest : public testing::Test {
protected:
    void SetUp() override {
        MainThread::setMainThread(std::this_thread::get_id());
        MainThread::install(mainThread);
    }
    void TearDown() override {
        mainThread->pump();
        MainThread::install(nullptr);
    }
    std::shared_ptr<ManualMainThread> mainThread = std::make_shared<ManualMainThread>();
};

TEST_F(AdvertisementTest, WithoutADaemonTheServerListensUnadvertised) {
    auto server = ControllerServer::create();
    EXPECT_FALSE(server->startBonjourAdvertising()); // not listening yet: nothing to advertise
    std::string error;
    ASSERT_TRUE(server->start(error)) << error;
    EXPECT_TRUE(server->isRunning());
    EXPECT_EQ(server->advertisement(), nullptr);
    EXPECT_FALSE(server->startBonjourAdvertising());

    std::string reason;
    EXPECT_EQ(ServiceAdvertisement::publish("local.", "_http._tcp.", "", 1234, &reason), nullptr);
    EXPECT_FALSE(reason.empty());
}

TEST_F(AdvertisementTest, APrivateDaemonBrowsesTheBoundPortOnceTheServerListens) {
    test::AvahiTestDaemon daemon;
    if (!daemon.available()) {
        GTEST_SKIP() << "no private Avahi daemon here: " << daemon.why();
    }
    auto server = ControllerServer::create();
    EXPECT_EQ(server->advertisement(), nullptr); // nothing before listening
    std::string error;
    ASSERT_TRUE(server->start(error)) << error;
    const ServiceAdvertisement* ad = server->advertisement();
    ASSERT_NE(ad, nullptr);
    EXPECT_EQ(ad->port(), server->boundPort());
    ASSERT_TRUE(eventually([&] { return ad->isEstablished(); })) << ad->lastError();

    // avahi-browse -p: "=;interface;protocol;name;type;domain;host;address;port;txt"
    std::string port = ";";
    port.append(std::to_string(server->boundPort())).append(";");
    std::string entry = ";";
    entry.append(ad->serviceName()).append(";Web Site;local;");
    std::string browsed;
    ASSERT_TRUE(eventually([&] {
        browsed = test::AvahiTestDaemon::browse("_http._tcp");
        return browsed.find(entry) != std::string::npos && browsed.find(port) != std::string::npos;
    })) << browsed;
    EXPECT_EQ(browsed.find(";29933;"), std::string::npos) << browsed;

    server->stop();
    EXPECT_EQ(server->advertisement(), nullptr);
    EXPECT_TRUE(eventually(
        [&] { return test::AvahiTestDaemon::browse("_http._tcp").find(port) == std::string::npos; }));
}

} // namespace
} // namespace tw
