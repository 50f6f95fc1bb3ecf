/*
 * Runs the connection to one remote controller: it reads a line with the client's name, then a
 * stream of framed messages. Each read is requested by the handler of the one before, so a path
 * that neither asks for more nor disconnects would silence the connection. readFrameData collects
 * bytes in `incompleteMessage_` until a frame is whole, and dispatch then answers or times echoes
 * itself and posts other valid messages to the application. die announces the end once and
 * detaches the controller object that start made.
 */
#include "controllers/ControllerConnection.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "model/ControllerMessageCodec.h"
#include "model/ControllerMessageConversion.h"
#include "model/DJController.h"
#include "model/DJMessageDefs.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <any>

namespace tw {

namespace {

constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint8_t kLF = 0x0A;
constexpr std::string_view kEchoServerType = "DJMsg_connectionEchoServer";
constexpr std::string_view kEchoClientType = "DJMsg_connectionEchoClient";

double clockNow() {
    return Clock::current().secondsSinceReferenceDate();
}

// An echo needs no fields beyond its type.
DJMessage typeOnly(std::string_view type) {
    DJMessage message = Value::dictionary();
    message.set(kDJMessageTypeKey, type);
    return message;
}

} // namespace

ControllerConnection::ControllerConnection(std::shared_ptr<SocketChannel> socket,
                                           std::weak_ptr<ControllerServer> server)
    : socket_(std::move(socket)), server_(std::move(server)) {
    incompleteMessage_.reserve(4096);
}

std::shared_ptr<ControllerConnection> ControllerConnection::create(std::shared_ptr<SocketChannel> socket,
                                                                   std::weak_ptr<ControllerServer> server) {
    auto connection = std::make_shared<ControllerConnection>(std::move(socket), std::move(server));
    // start cannot be part of the constructor: it uses weak_from_this and shared_from_this, which
    // work only once a shared_ptr owns the object.
    connection->start();
    return connection;
}

void ControllerConnection::start() {
    socket_->setDelegate(weak_from_this());
    // The name line must be asked for before any frame; readClientName then starts the frame
    // reads.
    socket_->readToDelimiter({kCR, kLF}, kMaxClientNameLineBytes, kClientNameReadTag);
    auto controller = DJController::createIOSWiFiController();
    controller->setParentConnection(std::weak_ptr<DJControllerConnection>(shared_from_this()));
    messageController_ = controller;
    sendMessage(ControllerMessageConversion::makeDictTimeBase(clockNow()));
    connectionLagTotal_ = 0.0;
    connectionLagNumber_ = 0;
    connectionLagAverage_ = 0.0;
}

ControllerConnection::~ControllerConnection() {
    retireController();
    // The delegate is cleared before disconnecting, so the channel has nobody to report to while
    // this object is being destroyed.
    socket_->setDelegate({});
    socket_->disconnect();
}

void ControllerConnection::sendMessage(const DJMessage& message) {
    ByteVector frame = encodeDJMessageFrame(message);
    // An empty frame means there is nothing to send for this message, and it is skipped.
    if (!frame.empty()) {
        socket_->write(std::move(frame), kFrameWriteTag);
    }
}

std::optional<DJMessage>
ControllerConnection::createDictionaryFromMessageData(std::span<const std::uint8_t> body) {
    return decodeDJMessageBody(body);
}

void ControllerConnection::sendEchoRequest() {
    QYLogLevel(kQYLogLevelStandardOutputOnly, "Sending echo request to client.\n");
    // Taken before the message is encoded and written, so that work counts towards the lag. Only
    // one time is kept: a further request replaces it.
    lastEchoTime_ = clockNow();
    sendMessage(typeOnly(kEchoServerType));
}

void ControllerConnection::sendEchoResponse() {
    QYLogLevel(kQYLogLevelStandardOutputOnly, "Responding to echo request from client.\n");
    sendMessage(typeOnly(kEchoClientType));
}

void ControllerConnection::tempEchoTest() {
    // The weak reference keeps a queued echo from prolonging the connection's life.
    MainThread::postTo(weak_from_this(), [](ControllerConnection& self) { self.sendEchoRequest(); });
}

void ControllerConnection::die() {
    if (dead_) {
        return;
    }
    // Set before the notification is posted, so that a call to die from one of its observers
    // returns at once.
    dead_ = true;
    // The server drops its reference while the notification is delivered;
    // this one keeps the connection alive to the end of die.
    std::shared_ptr<ControllerConnection> self = shared_from_this();
    NotificationCenter::defaultCenter().post(kConnectionDidDieNotification, this, {}, std::any(self));
    retireController();
}

void ControllerConnection::retireController() {
    // `messageController_` does not own the controller, which may already be gone. Resetting it
    // makes a second call harmless, as when the destructor follows die.
    auto controller = messageController_.lock();
    messageController_.reset();
    if (!controller) {
        return;
    }
    // Cleared first, so that a delivery still queued for the controller sends nothing.
    controller->setParentConnection({});
    DJController::removeController(controller);
}

// Matches the text anywhere in the type, not just at its start. Such messages stay inside this
// class and are never posted.
bool ControllerConnection::isConnectionMessage(std::string_view type) {
    return type.find("DJMsg_connection") != std::string_view::npos;
}

// Reads the four length bytes at offsets 5 to 8 in the order that byte 4 names. Big-endian 00 00
// 01 02 takes 02 from offset 8 and 01 from offset 7, giving 258; little-endian 02 01 00 00 gives
// the same. -1 means that the head is not complete.
std::int64_t ControllerConnection::messageLength(std::span<const std::uint8_t> frame) {
    if (frame.size() < kDJMessageFrameHeadBytes) {
        return -1;
    }
    const bool little = frame[4] == kDJMessageOrderLittleEndian;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        length |= std::uint32_t(frame[5 + (little ? i : 3 - i)]) << (8 * i);
    }
    return length;
}

// Too few bytes to judge count as valid, so a header is refused only when it is really wrong;
// isFooterValid works the same way.
bool ControllerConnection::isHeaderValid(std::span<const std::uint8_t> frame) {
    return frame.size() < DJMessageMagicHeader.size() ||
           std::equal(DJMessageMagicHeader.begin(), DJMessageMagicHeader.end(), frame.begin());
}

bool ControllerConnection::isFooterValid(std::span<const std::uint8_t> frame) {
    return frame.size() < kDJMessageFrameOverheadBytes ||
           std::equal(DJMessageMagicFooter.begin(), DJMessageMagicFooter.end(), frame.end() - 4);
}

void ControllerConnection::socketDidRead(std::vector<std::uint8_t> data, long tag) {
    // A notification posted from here may make the server drop this connection.
    std::shared_ptr<ControllerConnection> self = shared_from_this();
    if (tag == kClientNameReadTag) {
        readClientName(data);
    } else if (tag == kFrameReadTag) {
        readFrameData(data);
    }
}

void ControllerConnection::socketDidDisconnect(const std::string& error) {
    if (!error.empty()) {
        QYLogLevel(kQYLogLevelWarning, "Remote controller connection \"%s\" closed: %s",
                   clientName().value_or("").c_str(), error.c_str());
    }
    die();
}

void ControllerConnection::readClientName(const std::vector<std::uint8_t>& line) {
    // The line ends in CR LF (the socket delivers it with its delimiter).
    const std::size_t textBytes = line.size() >= 2 ? line.size() - 2 : 0;
    const std::span<const std::uint8_t> text(line.data(), textBytes);
    // A name that is not valid UTF-8 is left unset, and the connection carries on without it. A
    // line with nothing before its CR LF gives an empty name instead.
    if (isValidUtf8(text)) {
        clientName_ = std::string(text.begin(), text.end());
    } else {
        clientName_.reset();
    }
    QYLogLevel(kQYLogLevelStandardOutputOnly, "Client Name: %s",
               clientName_ ? clientName_->c_str() : "(null)");
    socket_->readToLength(kDJMessageFrameHeadBytes, kFrameReadTag);
}

void ControllerConnection::readFrameData(const std::vector<std::uint8_t>& data) {
    if (data.empty()) {
        socket_->readToLength(kDJMessageFrameHeadBytes, kFrameReadTag);
        return;
    }
    // What arrives now answers the delimiter read from damagedFrame, and everything ahead of the
    // magic is thrown away.
    if (resynchronising_) {
        // The bytes up to and including the next magic: the magic begins the next frame.
        resynchronising_ = false;
        incompleteMessage_.assign(DJMessageMagicHeader.begin(), DJMessageMagicHeader.end());
        socket_->readToLength(kDJMessageFrameHeadBytes, kFrameReadTag);
        return;
    }
    std::size_t used = 0;
    std::uint64_t nextRead = kDJMessageFrameHeadBytes;
    // Moves up to `wanted` bytes from the data to the frame being built, or fewer if the data runs
    // out first.
    auto move = [&](std::uint64_t wanted) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, data.size() - used));
        incompleteMessage_.insert(incompleteMessage_.end(), data.begin() + used, data.begin() + used + n);
        used += n;
    };
    // One read may hold the end of one frame and the start of the next. After resynchronising, the
    // buffer already has the magic, so a full head's worth of data is more than the head lacks and
    // the rest goes to the body.
    while (used < data.size()) {
        if (incompleteMessage_.size() < kDJMessageFrameHeadBytes) {
            move(kDJMessageFrameHeadBytes - incompleteMessage_.size());
            if (incompleteMessage_.size() < kDJMessageFrameHeadBytes) {
                nextRead = kDJMessageFrameHeadBytes;
                break;
            }
        }
        if (!isHeaderValid(incompleteMessage_)) {
            damagedFrame(
                "ERROR: header magic number mismatch!! Skipping ahead to next header...but things may "
                "never work right after this\n");
            return;
        }
        // Unsigned and 64-bit: L + 8 cannot wrap.
        const std::uint64_t length = static_cast<std::uint64_t>(messageLength(incompleteMessage_));
        // The length counts from offset 4, so it includes the order byte and itself but neither
        // magic. A length of 100 makes a frame of 108 bytes: the message lies at offsets 4 to 103
        // and the footer at 104 to 107. A length too small to cover its own head is taken as a
        // frame of just the head, which then has to pass the footer check.
        const std::uint64_t frameBytes = length <= kDJMessageBodyHeadBytes
                                             ? kDJMessageFrameHeadBytes
                                             : length + kDJMessageFrameOverheadBytes;
        // Checked as soon as the head is known, before any of the body is collected, so the peer's
        // length cannot make the buffer grow past the limit.
        if (frameBytes > kMaxFrameBytes) {
            QYLogLevel(
                kQYLogLevelWarning,
                "Closing the remote controller connection: a frame of %llu bytes is over the limit of %llu",
                static_cast<unsigned long long>(frameBytes), static_cast<unsigned long long>(kMaxFrameBytes));
            incompleteMessage_.clear();
            socket_->disconnect();
            return;
        }
        move(frameBytes - incompleteMessage_.size());
        if (incompleteMessage_.size() == frameBytes) {
            if (!isFooterValid(incompleteMessage_)) {
                damagedFrame(
                    "ERROR: footer magic number mismatch!! Skipping ahead to next header...but things may "
                    "never work right after this\n");
                return;
            }
            const std::optional<DJMessage> message =
                createDictionaryFromMessageData(std::span<const std::uint8_t>(incompleteMessage_)
                                                    .subspan(4, static_cast<std::size_t>(length)));
            // Emptied before dispatch, so the next frame starts clean whatever happens to this
            // message. One that cannot be decoded is dropped there, and the stream stays in step
            // because its footer matched.
            incompleteMessage_.clear();
            nextRead = kDJMessageFrameHeadBytes;
            dispatch(message);
        } else {
            // If 60 bytes were missing and the data held 20, the next read asks for the other 40.
            nextRead = frameBytes - incompleteMessage_.size();
        }
    }
    socket_->readToLength(static_cast<std::size_t>(nextRead), kFrameReadTag);
}

void ControllerConnection::damagedFrame(const char* logText) {
    QYLogLevel(kQYLogLevelStandardOutputOnly, "%s", logText);
    incompleteMessage_.clear();
    // Tells readFrameData that the next data is the skipped stretch and not part of a frame; both
    // reads carry the same tag, so only this flag separates them.
    resynchronising_ = true;
    socket_->readToDelimiter(
        std::vector<std::uint8_t>(DJMessageMagicHeader.begin(), DJMessageMagicHeader.end()),
        kMaxResyncScanBytes, kFrameReadTag);
}

void ControllerConnection::dispatch(const std::optional<DJMessage>& message) {
    if (!message) {
        return;
    }
    const Value* typeValue = message->find(kDJMessageTypeKey);
    if (!typeValue || !typeValue->isString()) {
        return;
    }
    const std::string& type = typeValue->asString();
    if (!isConnectionMessage(type)) {
        // The peer names the notification: only the table's message types,
        // with well-formed fields, reach the application.
        const DJMessageCheck check = checkDJMessage(*message);
        if (!check) {
            QYLogLevel(kQYLogLevelStandardOutputOnly, "Dropped a remote controller message %s: %s",
                       type.c_str(), describeDJMessageProblem(check).c_str());
            return;
        }
        postDJMessage(*message);
        return;
    }
    // The type names the side that asked: the server type coming back is the answer to our own
    // request, the client type is a request from the peer. Other connection types are ignored.
    if (type == kEchoServerType) {
        if (!lastEchoTime_) {
            QYLogLevel(kQYLogLevelStandardOutputOnly,
                       "Ignored an echo response with no echo request outstanding");
            return;
        }
        connectionLagTotal_ += clockNow() - *lastEchoTime_;
        // Cleared so that a repeated answer is not counted twice.
        lastEchoTime_.reset();
        connectionLagNumber_ += 1;
        // The average covers the full round trip, and the log shows half of it as the one-way lag.
        // Round trips of 0.04 s and 0.06 s average 0.05 s and are logged as 0.025.
        connectionLagAverage_ = connectionLagTotal_ / connectionLagNumber_;
        QYLogLevel(kQYLogLevelStandardOutputOnly,
                   "Recieved the echo response from the client. Yay! Average lag:%.6f\n",
                   static_cast<double>(static_cast<float>(connectionLagAverage_) / 2.0f));
    } else if (type == kEchoClientType) {
        QYLogLevel(kQYLogLevelStandardOutputOnly,
                   "Recieved an echo request from the client. Now responding.\n");
        MainThread::postDelayedTo(
            weak_from_this(), [](ControllerConnection& self) { self.sendEchoResponse(); },
            kEchoResponseDelaySeconds);
    }
}

} // namespace tw
