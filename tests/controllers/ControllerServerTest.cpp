// The remote-controller server and its connections on 127.0.0.1, driven by
// a test peer over a real socket: the name line, control messages reaching
// real decks, broadcasts reaching the peer, damaged frames, the limits on
// what a peer can make the application hold, echo timing and shutting down.

#include "model/DeckTestSupport.h"

#include "controllers/ControllerConnection.h"
#include "controllers/ControllerServer.h"
#include "model/ControllerMessageCodec.h"
#include "model/ControllerMessageConversion.h"
#include "model/DJControllerIOSWiFi.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "support/WaitUntil.h"

#include <asio.hpp>
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tw {
namespace {

using Clock_ = std::chrono::steady_clock;
// An upper bound on a wait, not a pause: waits end as soon as their condition holds, so a generous
// value costs time only when a test is failing.
constexpr auto kDeadline = std::chrono::seconds(20);

// A peer's view of the server: a blocking connect, writes as they come, and
// reads that never block so that the test thread can pump the main thread.
class TestPeer {
public:
    // A receive buffer of `receiveBufferBytes` when given (small: the system
    // can hold little of what the server sends to a peer that does not read).
    explicit TestPeer(std::uint16_t port, int receiveBufferBytes = 0) : socket_(io_) {
        // Opened by hand rather than by connect(), because the receive buffer has to be set
        // between the two: TCP settles the window it offers while connecting, and a later change
        // may not shrink it.
        socket_.open(asio::ip::tcp::v4());
        if (receiveBufferBytes > 0) {
            socket_.set_option(asio::socket_base::receive_buffer_size(receiveBufferBytes));
        }
        socket_.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    }

    // Blocks until written; a server that has closed the connection meanwhile is no error here.
    void send(const ByteVector& bytes) {
        asio::error_code ignored;
        asio::write(socket_, asio::buffer(bytes), ignored);
    }
    void send(std::string_view text) { send(ByteVector(text.begin(), text.end())); }
    // Blocks until written; false when the connection has ended.
    bool trySend(const ByteVector& bytes) {
        // The write blocks while the server is not reading and the system's buffers are full, so a
        // caller that floods the server needs a thread of its own.
        asio::error_code ec;
        asio::write(socket_, asio::buffer(bytes), ec);
        return !ec;
    }
    // Ends both directions; a write blocked on another thread returns.
    void shutdown() {
        asio::error_code ignored;
        // Shutting down instead of closing keeps the descriptor valid while another thread may
        // still be inside a write on it.
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    }
    void close() { socket_.close(); }

    // Reads what has arrived without waiting; notes when the server closed the connection.
    void poll() {
        std::uint8_t chunk[4096];
        // Drains everything readable, 4096 bytes at a time. Bytes that came before the end of the
        // stream stay in inbound_, so takeMessage() can still deliver them after closedByServer_
        // is set.
        while (!closedByServer_) {
            pollfd ready{socket_.native_handle(), POLLIN, 0};
            // The zero timeout makes this a pure query. A hang-up also counts as ready, and the
            // read below then turns it into an error.
            if (::poll(&ready, 1, 0) <= 0) {
                return;
            }
            asio::error_code ec;
            const std::size_t n = socket_.read_some(asio::buffer(chunk), ec);
            // End of stream and a reset both count as closed; a server that closes with unread
            // input may cause either.
            if (ec) {
                closedByServer_ = true;
                return;
            }
            inbound_.insert(inbound_.end(), chunk, chunk + n);
        }
    }
    bool closedByServer() {
        poll();
        return closedByServer_;
    }

    // The next whole frame's message, if one has arrived.
    std::optional<DJMessage> takeMessage() {
        poll();
        // Nine bytes are the magic (4), the byte-order flag (1) and the length L (4); before that
        // L cannot be read.
        if (inbound_.size() < 9) {
            return std::nullopt;
        }
        EXPECT_TRUE(std::equal(DJMessageMagicHeader.begin(), DJMessageMagicHeader.end(), inbound_.begin()));
        std::uint32_t length = 0;
        std::memcpy(&length, inbound_.data() + 5, 4);
        // L counts from the flag byte up to the footer, so the whole frame is L + 8 bytes with the
        // magic and the footer. For L = 25 the frame has 33 bytes and the body is bytes 4 to 28.
        if (inbound_.size() < length + 8u) {
            return std::nullopt;
        }
        std::optional<DJMessage> message =
            decodeDJMessageBody(std::span<const std::uint8_t>(inbound_).subspan(4, length));
        // The frame is removed even when its body did not decode, so an empty result can also mean
        // a frame that was consumed.
        inbound_.erase(inbound_.begin(), inbound_.begin() + length + 8);
        return message;
    }

private:
    // Declared before the socket, which needs it for its whole life. It is never run: the peer
    // uses blocking calls and poll(), no asynchronous ones.
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    std::vector<std::uint8_t> inbound_;
    bool closedByServer_ = false;
};

ByteVector frameOf(const DJMessage& message) {
    return encodeDJMessageFrame(message);
}

// A frame holding string and float entries as given, whatever the table says.
ByteVector handMadeFrame(const std::vector<std::pair<std::string, Value>>& entries) {
    // The entries are laid out first, because the frame's length and its offset list, which
    // precede them, depend on their sizes. An offset is counted from the start of this area.
    ByteVector area;
    std::vector<std::uint32_t> offsets;
    for (const auto& [key, value] : entries) {
        offsets.push_back(static_cast<std::uint32_t>(area.size()));
        area.push_back(value.isString() ? 1 : 3);
        area.push_back(static_cast<std::uint8_t>(key.size()));
        area.push_back(0);
        area.insert(area.end(), key.begin(), key.end());
        area.push_back(0);
        if (value.isString()) {
            area.insert(area.end(), value.asString().begin(), value.asString().end());
            area.push_back(0);
        } else {
            const float f = static_cast<float>(value.toDouble());
            std::uint8_t bytes[4];
            std::memcpy(bytes, &f, 4);
            area.insert(area.end(), bytes, bytes + 4);
        }
    }
    ByteVector frame(DJMessageMagicHeader.begin(), DJMessageMagicHeader.end());
    auto u32 = [&](std::uint32_t v) {
        std::uint8_t bytes[4];
        std::memcpy(bytes, &v, 4);
        frame.insert(frame.end(), bytes, bytes + 4);
    };
    // Flag 1 announces little-endian integers, as the messageLength cases at the end show. The u32
    // helper copies the host's own byte order, so the two agree on a little-endian host.
    frame.push_back(1);
    // The 9 stands for the flag byte, L itself and the entry count, 1 + 4 + 4. One float entry
    // "gain" takes 3 + 4 + 1 + 4 = 12 bytes, so L = 9 + 4 + 12 = 25.
    u32(static_cast<std::uint32_t>(9 + 4 * offsets.size() + area.size()));
    u32(static_cast<std::uint32_t>(offsets.size()));
    for (std::uint32_t o : offsets) {
        u32(o);
    }
    frame.insert(frame.end(), area.begin(), area.end());
    frame.insert(frame.end(), DJMessageMagicFooter.begin(), DJMessageMagicFooter.end());
    return frame;
}

DJMessage gainMessage(float gain) {
    return ControllerMessageConversion::makeDictSetGain(DJDeckIdLeft, gain);
}

// Counts the notifications of a few names, with their messages.
struct PostedMessages {
    explicit PostedMessages(std::vector<std::string> names) {
        for (const std::string& name : names) {
            // The observer holds `this`, so the object must stay where it was built: a copy or a
            // move would leave the observer filling the old one.
            tokens.push_back(NotificationCenter::defaultCenter().addObserver(
                name, [this](const Notification& n) { messages.push_back(n.info); }));
        }
    }
    std::vector<NotificationCenter::Token> tokens;
    std::vector<DJMessage> messages;
};

class ControllerServerTest : public testing::Test {
protected:
    void SetUp() override {
        // The tests take the port from boundPort() instead of assuming a number, which also keeps
        // them right after a stop and a new start.
        server = ControllerServer::create();
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        ASSERT_TRUE(server->isRunning());
        ASSERT_NE(server->boundPort(), 0);
    }
    void TearDown() override {
        // The server goes first; the pump then runs what its end left queued on the main thread
        // while the decks still exist.
        server.reset();
        decks.mainThread->pump();
    }

    // Pumps the main thread until `done` holds; false after the deadline.
    bool waitUntil(const std::function<bool()>& done) {
        // Server work reaches the decks through the main thread, and the test is that thread:
        // without pumping, neither deliveries nor connection changes would show.
        decks.mainThread->pump();
        return test::waitUntil(done, kDeadline, [&] { decks.mainThread->pump(); });
    }

    std::optional<DJMessage> nextMessage(TestPeer& peer) {
        std::optional<DJMessage> message;
        // The message is taken inside the condition itself. On a timeout the result stays empty,
        // so callers check the optional rather than a separate flag.
        waitUntil([&] { return (message = peer.takeMessage()).has_value(); });
        return message;
    }

    // A peer that has read its time-base message and named itself.
    std::unique_ptr<TestPeer> namedPeer(const std::string& name = "abc", int receiveBufferBytes = 0) {
        // Counted before connecting, so that the wait below can tell the new connection from those
        // already there. It relies on the newest connection being last in the list, as do the
        // tests that call connections().back() afterwards.
        const std::size_t before = server->connections().size();
        auto peer = std::make_unique<TestPeer>(server->boundPort(), receiveBufferBytes);
        // Reading the time base here leaves the peer's stream empty, so the next message a test
        // takes is one it caused.
        std::optional<DJMessage> timeBase = nextMessage(*peer);
        EXPECT_TRUE(timeBase && (*timeBase)["type"].toString() == "DJMsg_infoTimeBase");
        peer->send(name + "\r\n");
        EXPECT_TRUE(waitUntil([&] {
            return server->connections().size() == before + 1 &&
                   server->connections().back()->clientName() == name;
        }));
        return peer;
    }

    bool isRegistered(const std::shared_ptr<DJControllerIOSWiFi>& controller) {
        for (const auto& c : DJController::registeredControllers()) {
            if (c == controller) {
                return true;
            }
        }
        return false;
    }

    // Declared before the server and therefore destroyed after it, even when a test ends early.
    test::TwoDecks decks;
    std::shared_ptr<ControllerServer> server;
};

TEST_F(ControllerServerTest, ANewPeerGetsTheTimeBaseFirstAndNamesItselfWithOneLine) {
    TestPeer peer(server->boundPort());
    std::optional<DJMessage> timeBase = nextMessage(peer);
    ASSERT_TRUE(timeBase);
    EXPECT_EQ((*timeBase)["type"].toString(), "DJMsg_infoTimeBase");
    // The wide tolerance is for a slow machine: the server took its time when the peer connected,
    // the test takes its own later.
    EXPECT_NEAR((*timeBase)["time"].toDouble(), Clock::current().secondsSinceReferenceDate(), 60.0);

    ASSERT_TRUE(waitUntil([&] { return server->connections().size() == 1; }));
    auto connection = server->connections().front();
    EXPECT_FALSE(connection->clientName());
    auto controller = connection->messageController();
    ASSERT_TRUE(controller);
    EXPECT_TRUE(isRegistered(controller));
    // The link runs both ways: the connection hands out its controller, and the controller leads
    // back to the same connection.
    EXPECT_EQ(controller->parentConnection().get(), connection.get());

    peer.send("abc\r\n");
    ASSERT_TRUE(waitUntil([&] { return connection->clientName() == "abc"; }));
}

TEST_F(ControllerServerTest, APeersControlMessageMovesARealDeckWhateverItsPieces) {
    auto peer = namedPeer();
    const ByteVector frame = frameOf(gainMessage(0.25f));
    // The head alone, then the rest: the frame is decoded once.
    peer->send(ByteVector(frame.begin(), frame.begin() + 9));
    // Gives the server a chance to meet the head by itself; the deck must not move until the rest
    // has come.
    decks.mainThread->pump();
    peer->send(ByteVector(frame.begin() + 9, frame.end()));
    ASSERT_TRUE(waitUntil([&] { return decks.left->gain() == 0.25f; }));
    // The message names the left deck, so the right one must keep its starting value.
    EXPECT_EQ(decks.right->gain(), TWDeckController::kInitialGain);

    // Two frames in one write, one byte at a time for a third.
    PostedMessages posted({"DJMsg_soundSetGain"});
    ByteVector two = frameOf(gainMessage(0.5f));
    const ByteVector second = frameOf(gainMessage(0.75f));
    two.insert(two.end(), second.begin(), second.end());
    peer->send(two);
    for (std::uint8_t b : frameOf(gainMessage(0.125f))) {
        // One write per byte. The system may still join some of them, so the test depends on the
        // result and not on how the bytes are split.
        peer->send(ByteVector{b});
    }
    ASSERT_TRUE(waitUntil([&] { return posted.messages.size() == 3; }));
    // The last of the three gains stands, which shows that the frames were handled in the order
    // sent: 0.5, 0.75, 0.125.
    EXPECT_EQ(decks.left->gain(), 0.125f);
    EXPECT_TRUE(posted.messages[0].contains("timestamp"));
}

TEST_F(ControllerServerTest, BroadcastsReachEveryPeer) {
    auto first = namedPeer("one");
    auto second = namedPeer("two");
    const DJMessage playing = ControllerMessageConversion::makeDictSoundPlaying(DJDeckIdLeft, true);
    DJController::broadcastDJMessage(playing);
    for (TestPeer* peer : {first.get(), second.get()}) {
        std::optional<DJMessage> received = nextMessage(*peer);
        ASSERT_TRUE(received);
        EXPECT_EQ((*received)["type"].toString(), "DJMsg_soundPlaying");
        EXPECT_EQ((*received)["id"].toInt(), DJDeckIdLeft);
        EXPECT_EQ((*received)["isplaying"], Value(true));
        // Compared for exact equality: the timestamp has to come through encoding and decoding
        // unchanged, not be stamped anew for each peer.
        EXPECT_EQ((*received)["timestamp"].toDouble(), playing["timestamp"].toDouble());
    }
}

TEST_F(ControllerServerTest, FramingResumesAtTheNextMagicAfterADamagedFrame) {
    ByteVector badTrailer = frameOf(gainMessage(0.9f));
    // Magic and length stay right here, so the damage shows only once the whole frame has arrived.
    badTrailer.back() ^= 0xFF;
    ByteVector badMagic = frameOf(gainMessage(0.9f));
    badMagic[0] = 0x00;
    // L = 5 is less than the 9 bytes that flag, length and count need by themselves, so no body
    // could fit.
    const ByteVector shortLength = {0xFE, 0xED, 0xBE, 0xEF, 0x01, 0x05, 0x00, 0x00, 0x00};
    struct Case {
        const char* what;
        ByteVector damaged;
    } cases[] = {
        {"wrong trailer", badTrailer},
        {"wrong magic", badMagic},
        {"L of 9 or less", shortLength},
        {"noise", ByteVector(100, 0x5A)},
    };
    auto peer = namedPeer();
    float gain = 0.1f;
    for (const Case& c : cases) {
        PostedMessages posted({"DJMsg_soundSetGain"});
        ByteVector bytes = c.damaged;
        // The good frame follows the damage in the same write. Its gain differs from case to case
        // (about 0.1, 0.2, 0.3, 0.4), so a value left from the previous case cannot satisfy the
        // wait.
        const ByteVector good = frameOf(gainMessage(gain));
        bytes.insert(bytes.end(), good.begin(), good.end());
        peer->send(bytes);
        ASSERT_TRUE(waitUntil([&] { return decks.left->gain() == gain; })) << c.what;
        // Exactly one post: the damaged frames carry a gain of 0.9, and a second message would
        // mean one of them had been accepted.
        EXPECT_EQ(posted.messages.size(), 1u) << c.what;
        gain += 0.1f;
    }
    EXPECT_EQ(server->connections().size(), 1u);
}

TEST_F(ControllerServerTest, APeerPastALimitIsClosedAndNothingElseHappens) {
    // Only the nine bytes of the head are sent, so the server has to refuse on the announced
    // length without waiting for a body.
    ByteVector hugeFrame(DJMessageMagicHeader.begin(), DJMessageMagicHeader.end());
    const ByteVector hugeHead = {0x01, 0x00, 0x00, 0x20, 0x00}; // L = 2 MiB
    hugeFrame.insert(hugeFrame.end(), hugeHead.begin(), hugeHead.end());
    // Nine bytes that are not the magic start the search for the next one; the filler of 0x11 can
    // never contain it, and its length takes the search past kMaxResyncScanBytes.
    ByteVector endlessScan = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}; // not the magic
    endlessScan.resize(endlessScan.size() + ControllerConnection::kMaxResyncScanBytes + 10, 0x11);
    struct Case {
        const char* what;
        // The name line is the first thing a peer sends, so its limit can be tried only on a peer
        // that has not named itself yet.
        bool named;
        ByteVector bytes;
    } cases[] = {
        {"an oversized frame", true, hugeFrame},
        {"a name line without end", false,
         ByteVector(ControllerConnection::kMaxClientNameLineBytes + 1, 'x')},
        {"a scan for the magic without end", true, endlessScan},
    };
    auto bystander = namedPeer("bystander");
    for (const Case& c : cases) {
        PostedMessages posted({"DJMsg_soundSetGain", std::string(kConnectionDidDieNotification)});
        std::unique_ptr<TestPeer> peer;
        if (c.named) {
            peer = namedPeer();
        } else {
            peer = std::make_unique<TestPeer>(server->boundPort());
            // Two are the bystander and this peer, which is listed from its connection on, before
            // it has a name.
            ASSERT_TRUE(waitUntil([&] { return server->connections().size() == 2; }));
        }
        // Held by the test beyond the connection's end, so that the registry can be searched for
        // this very object afterwards.
        auto controller = server->connections().back()->messageController();
        peer->send(c.bytes);
        ASSERT_TRUE(waitUntil([&] { return peer->closedByServer(); })) << c.what;
        ASSERT_TRUE(waitUntil([&] { return server->connections().size() == 1; })) << c.what;
        EXPECT_FALSE(isRegistered(controller)) << c.what;
        ASSERT_EQ(posted.messages.size(), 1u) << c.what; // "ConnectionDidDie" only
    }
    // The bystander is still served.
    bystander->send(frameOf(gainMessage(0.33f)));
    EXPECT_TRUE(waitUntil([&] { return decks.left->gain() == 0.33f; }));
}

TEST_F(ControllerServerTest, APeerThatNeverReadsIsClosedBeforeItsAnswersPileUp) {
    EXPECT_EQ(server->maxUnsentBytes(), 4u * 1024 * 1024);
    // A smaller limit makes the test quicker; the rule is the same.
    constexpr std::size_t kLimitBytes = 256 * 1024;
    // The limit is changed while the server is stopped, so every connection of this test is made
    // under it.
    server->stop();
    server->setMaxUnsentBytes(kLimitBytes);
    std::string error;
    ASSERT_TRUE(server->start(error)) << error;
    auto bystander = namedPeer("bystander");
    // The small receive buffer makes the answers back up in the server soon, instead of vanishing
    // into the system's buffers.
    auto greedy = namedPeer("greedy", 4096);
    auto controller = server->connections().back()->messageController();
    PostedMessages died({std::string(kConnectionDidDieNotification)});

    // Echo requests as fast as the server takes them, never reading the answers.
    ByteVector requests;
    const ByteVector request = frameOf(DJMessage(Value::dictionary()).set("type", "DJMsg_connectionEchoClient"));
    for (int i = 0; i < 1000; ++i) {
        requests.insert(requests.end(), request.begin(), request.end());
    }
    std::atomic<bool> stop{false};
    // On its own thread because the write blocks once the server stops reading, while this thread
    // has to keep the main thread's work going. The loop ends on the flag or when the connection
    // is gone.
    std::thread writer([&] {
        while (!stop && greedy->trySend(requests)) {
        }
    });
    testing::internal::CaptureStdout();
    // Each step lets the answers of the requests read so far fall due.
    const auto deadline = Clock_::now() + 10 * kDeadline;
    bool closed = false;
    while (!closed && Clock_::now() < deadline) {
        // Answers wait for the main thread's virtual clock, so without advancing it none would be
        // sent and nothing would pile up.
        decks.mainThread->advance(ControllerConnection::kEchoResponseDelaySeconds);
        // Down from two connections to one: the greedy peer has been dropped and the bystander
        // remains.
        closed = server->connections().size() == 1;
    }
    stop = true;
    // Frees the writer if it is blocked in a write, where it cannot see the flag; without this the
    // join could wait for ever.
    greedy->shutdown();
    writer.join();
    const std::string log = testing::internal::GetCapturedStdout();
    // Checked only after the join and after the capture has ended: a failed ASSERT returns at
    // once, and destroying a thread that is still joinable ends the whole program.
    ASSERT_TRUE(closed);
    EXPECT_EQ(server->connections().front()->clientName(), "bystander");
    EXPECT_FALSE(isRegistered(controller));
    EXPECT_EQ(died.messages.size(), 1u);
    EXPECT_NE(log.find("greedy"), std::string::npos) << log.substr(0, 2000);
    // The log has to name the limit in force, here 256 * 1024 = 262144 bytes, and not the default
    // of 4 MiB.
    EXPECT_NE(log.find("more than " + std::to_string(kLimitBytes) + " bytes unread"), std::string::npos);

    // The bystander is still served both ways.
    bystander->send(frameOf(gainMessage(0.44f)));
    EXPECT_TRUE(waitUntil([&] { return decks.left->gain() == 0.44f; }));
    DJController::broadcastDJMessage(ControllerMessageConversion::makeDictSoundPlaying(DJDeckIdLeft, true));
    std::optional<DJMessage> received = nextMessage(*bystander);
    ASSERT_TRUE(received);
    EXPECT_EQ((*received)["type"].toString(), "DJMsg_soundPlaying");
}

TEST_F(ControllerServerTest, OnlyWellFormedMessagesOfTheTableArePosted) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Most frames are built by hand so that their contents do not depend on what the encoder
    // accepts. Each is sound as a frame; it is the type or the value that must be refused.
    struct Case {
        const char* what;
        ByteVector frame;
    } cases[] = {
        {"a notification of the application", handMadeFrame({{"type", Value("ConnectionDidDie")}})},
        {"a name outside the table", handMadeFrame({{"type", Value("DJMsg_selfDestruct")}})},
        {"a gain of the wrong kind",
         handMadeFrame({{"type", Value("DJMsg_soundSetGain")}, {"gain", Value("loud")}})},
        {"a NaN gain", handMadeFrame({{"type", Value("DJMsg_soundSetGain")}, {"gain", Value(kNaN)}})},
        {"an infinite gain", handMadeFrame({{"type", Value("DJMsg_soundSetGain")}, {"gain", Value(kInf)}})},
        {"no type", handMadeFrame({{"gain", Value(0.5)}})},
        {"the peer's echo request",
         frameOf(DJMessage(Value::dictionary()).set("type", "DJMsg_connectionEchoClient"))},
    };
    auto peer = namedPeer();
    // Watches each type name used in the cases, so a message let through under its own name would
    // be counted.
    PostedMessages posted(
        {"ConnectionDidDie", "DJMsg_selfDestruct", "DJMsg_soundSetGain", "DJMsg_connectionEchoClient"});
    for (const Case& c : cases) {
        peer->send(c.frame);
    }
    // A well-formed message after them shows the earlier ones have been handled.
    peer->send(frameOf(gainMessage(0.6f)));
    ASSERT_TRUE(waitUntil([&] { return decks.left->gain() == 0.6f; }));
    ASSERT_EQ(posted.messages.size(), 1u);
    // The gain travels as a float, so it is compared with 0.6f widened to double; the double 0.6
    // is a different number.
    EXPECT_EQ(posted.messages[0]["gain"].toDouble(), 0.6f);
    // Refused contents do not cost the peer its connection, unlike the limits tested above.
    EXPECT_EQ(server->connections().size(), 1u);
}

TEST_F(ControllerServerTest, APeerLeavingMidFrameLeavesTheListAndTheRegistry) {
    auto staying = namedPeer("staying");
    auto leaving = namedPeer("leaving");
    auto leavingConnection = server->connections().back();
    auto controller = leavingConnection->messageController();
    std::weak_ptr<ControllerConnection> weakConnection = leavingConnection;
    // Drops the test's own reference, so that the weak pointer can show whether anything else
    // still holds the connection.
    leavingConnection.reset();

    PostedMessages died({std::string(kConnectionDidDieNotification)});
    const ByteVector frame = frameOf(gainMessage(0.2f));
    // Twelve bytes are the full head and three more, so the server knows the length and is waiting
    // for the rest when the peer goes.
    leaving->send(ByteVector(frame.begin(), frame.begin() + 12));
    decks.mainThread->pump();
    // A delivery queued for the departing peer before it is gone.
    DJController::broadcastDJMessage(ControllerMessageConversion::makeDictSetSync(DJDeckIdLeft, true));
    leaving->close();
    ASSERT_TRUE(waitUntil([&] { return server->connections().size() == 1; }));
    EXPECT_EQ(died.messages.size(), 1u);
    EXPECT_FALSE(isRegistered(controller));
    // The test still holds the controller here, so this also shows that a controller does not keep
    // its connection alive.
    EXPECT_TRUE(weakConnection.expired());
    // The part of a frame that had arrived is discarded and moves no deck.
    EXPECT_EQ(decks.left->gain(), TWDeckController::kInitialGain);

    DJController::broadcastDJMessage(ControllerMessageConversion::makeDictSetSync(DJDeckIdLeft, false));
    std::optional<DJMessage> first = nextMessage(*staying);
    std::optional<DJMessage> second = nextMessage(*staying);
    ASSERT_TRUE(first && second);
    EXPECT_EQ((*first)["dosync"], Value(true));
    EXPECT_EQ((*second)["dosync"], Value(false));
    // One record for each broadcast, however many peers were connected: two for the first, one for
    // the second.
    EXPECT_EQ(decks.broadcasts->ofType("DJMsg_soundSync").size(), 2u);
}

TEST_F(ControllerServerTest, EchoExchangesInBothDirections) {
    auto peer = namedPeer();
    auto connection = server->connections().front();

    // The peer's own request: not posted, answered 0.01 s later (the
    // main thread's virtual clock moves only when the test advances it).
    PostedMessages posted({"DJMsg_connectionEchoClient"});
    peer->send(frameOf(DJMessage(Value::dictionary()).set("type", "DJMsg_connectionEchoClient")));
    std::optional<DJMessage> answer;
    ASSERT_TRUE(waitUntil([&] {
        // The delay starts when the server handles the request, at a moment the test cannot know,
        // so the clock moves on with each try until the answer appears.
        decks.mainThread->advance(ControllerConnection::kEchoResponseDelaySeconds);
        return (answer = peer->takeMessage()).has_value();
    }));
    EXPECT_EQ((*answer)["type"].toString(), "DJMsg_connectionEchoClient");
    EXPECT_TRUE(posted.messages.empty());

    // The system's request (queued on the main thread) and the peer's reply measure the lag.
    FakeClock clock;
    clock.setWall(1000.0);
    Clock::install(&clock);
    connection->tempEchoTest();
    // tempEchoTest() has only queued the request; the time is noted when the main thread sends it,
    // as the check after the pump shows.
    EXPECT_FALSE(connection->lastEchoTime());
    decks.mainThread->pump();
    std::optional<DJMessage> request = nextMessage(*peer);
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["type"].toString(), "DJMsg_connectionEchoServer");
    EXPECT_EQ(connection->lastEchoTime(), 1000.0);
    // The reply then arrives at 1000.5 for a request sent at 1000.0: a lag of 0.5, with total and
    // average alike after one measurement.
    clock.advance(0.5);
    const ByteVector reply =
        frameOf(DJMessage(Value::dictionary()).set("type", "DJMsg_connectionEchoServer"));
    peer->send(reply);
    ASSERT_TRUE(waitUntil([&] { return connection->connectionLagNumber() == 1; }));
    EXPECT_DOUBLE_EQ(connection->connectionLagTotal(), 0.5);
    EXPECT_DOUBLE_EQ(connection->connectionLagAverage(), 0.5);
    // The reply clears the time of the request, which is how a later reply is known to answer
    // nothing.
    EXPECT_FALSE(connection->lastEchoTime());

    // A reply with no request outstanding changes nothing.
    clock.advance(3.0);
    peer->send(reply);
    // The gain message follows the stray reply on the same stream, so once the deck has moved the
    // reply has been dealt with too.
    peer->send(frameOf(gainMessage(0.4f)));
    ASSERT_TRUE(waitUntil([&] { return decks.left->gain() == 0.4f; }));
    EXPECT_EQ(connection->connectionLagNumber(), 1);
    EXPECT_DOUBLE_EQ(connection->connectionLagTotal(), 0.5);
    // The fake clock is a local of this test, so the real one has to be back before it goes out of
    // scope.
    Clock::install(nullptr);
}

TEST_F(ControllerServerTest, StoppingDropsEveryConnectionWithoutTheirDeathNotice) {
    auto peer = namedPeer();
    auto controller = server->connections().front()->messageController();
    PostedMessages died({std::string(kConnectionDidDieNotification)});
    EXPECT_TRUE(server->stop());
    EXPECT_FALSE(server->isRunning());
    // Checked without pumping: the list and the registry are already empty when stop() returns.
    EXPECT_TRUE(server->connections().empty());
    EXPECT_FALSE(isRegistered(controller));
    ASSERT_TRUE(waitUntil([&] { return peer->closedByServer(); }));
    // The wait above has pumped the main thread, so a notice that had merely been queued would
    // have shown up by now.
    EXPECT_TRUE(died.messages.empty());

    // And it can listen again.
    std::string error;
    ASSERT_TRUE(server->start(error)) << error;
    auto again = namedPeer();
    EXPECT_EQ(server->connections().size(), 1u);
}

TEST_F(ControllerServerTest, TheConnectionClassMakesEachConnection) {
    int made = 0;
    // Set while the server is already listening; it applies to connections accepted from here on.
    server->setConnectionClass(
        [&](std::shared_ptr<SocketChannel> socket, std::weak_ptr<ControllerServer> owner) {
            ++made;
            // Compared before the move below, which leaves `owner` empty.
            EXPECT_EQ(owner.lock(), server);
            return ControllerConnection::create(std::move(socket), std::move(owner));
        });
    auto peer = namedPeer();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(server->connections().front()->server(), server);
}

TEST_F(ControllerServerTest, ABusyPortFailsTheStartWithItsReason) {
    auto second = ControllerServer::create();
    // The fixture's server is listening on this port, so the second one cannot have it.
    second->setPort(server->boundPort());
    std::string error;
    EXPECT_FALSE(second->start(error));
    EXPECT_FALSE(error.empty());
    // The reason is given twice: to the caller through the argument, and kept by the server for
    // later.
    EXPECT_EQ(second->lastError(), error);
    EXPECT_FALSE(second->isRunning());
}

TEST(ControllerConnectionFraming, HelpersReadTheFrameBeingAssembled) {
    const ByteVector magic = {0xFE, 0xED, 0xBE, 0xEF};
    ByteVector littleHead = magic;
    // The flag byte picks the byte order: 01 with 34 00 00 00 reads as 0x34 = 52, while 00 with 00
    // 00 00 23 below reads as 0x23 = 35.
    littleHead.insert(littleHead.end(), {0x01, 0x34, 0x00, 0x00, 0x00});
    ByteVector bigHead = magic;
    bigHead.insert(bigHead.end(), {0x00, 0x00, 0x00, 0x00, 0x23});
    ByteVector hugeHead = magic;
    hugeHead.insert(hugeHead.end(), {0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    struct LengthCase {
        ByteVector frame;
        // Signed and 64 bits wide, so that -1 can mean "head not complete" while the largest
        // length, 0xFFFFFFFF, still fits as a positive number. Eight bytes are one short of a
        // head.
        std::int64_t length;
    } lengths[] = {{ByteVector(magic), -1},
                   {ByteVector(8, 0), -1},
                   {littleHead, 52},
                   {bigHead, 35},
                   {hugeHead, 0xFFFFFFFFll}};
    for (const LengthCase& c : lengths) {
        EXPECT_EQ(ControllerConnection::messageLength(c.frame), c.length);
    }

    // Valid here means "not proved wrong yet": a frame too short to hold the magic or the footer
    // passes, so that a frame still arriving is not rejected early.
    struct CheckCase {
        ByteVector frame;
        bool header;
        bool footer;
    } checks[] = {
        {{}, true, true},
        {{0x00, 0x01, 0x02}, true, true},
        {magic, true, true},
        {{0xFE, 0xED, 0xBE, 0x00}, false, true},
        {{0xFE, 0xED, 0xBE, 0xEF, 0xDE, 0xAD, 0xFA, 0xDE}, true, true},
        {{0xFE, 0xED, 0xBE, 0xEF, 0xDE, 0xAD, 0xFA, 0xDF}, true, false},
    };
    for (const CheckCase& c : checks) {
        EXPECT_EQ(ControllerConnection::isHeaderValid(c.frame), c.header);
        EXPECT_EQ(ControllerConnection::isFooterValid(c.frame), c.footer);
    }

    EXPECT_TRUE(ControllerConnection::isConnectionMessage("DJMsg_connectionEchoServer"));
    // The text may stand anywhere in the name, not just at its start, and its case counts, as the
    // last line shows.
    EXPECT_TRUE(ControllerConnection::isConnectionMessage("xDJMsg_connection"));
    EXPECT_FALSE(ControllerConnection::isConnectionMessage("DJMsg_soundPlaying"));
    EXPECT_FALSE(ControllerConnection::isConnectionMessage("DJMsg_Connection"));
}

} // namespace
} // namespace tw
