#pragma once

// ControllerConnection: one remote-controller peer. Reads the peer's name
// line, cuts frames out of the byte stream (re-synchronising on the magic
// after a damaged frame), posts the peer's control messages as notifications
// exactly like MIDI input, sends it every broadcast through its registry
// controller, and answers and measures echo exchanges.
//
// Threads: main thread only (its socket's callbacks arrive there). A peer's
// bytes are untrusted: a frame longer than kMaxFrameBytes, a name line longer
// than kMaxClientNameLineBytes or a re-synchronising scan longer than
// kMaxResyncScanBytes closes the connection, and only messages of the
// message table whose fields hold the right kinds and finite numbers are
// posted.

#include "controllers/SocketChannel.h"
#include "model/DJControllerIOSWiFi.h"
#include "model/DJMessage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class ControllerServer;

// Posted by a connection that is ending; the connection is the sender and,
// as a std::shared_ptr<ControllerConnection>, the object.
inline constexpr std::string_view kConnectionDidDieNotification = "ConnectionDidDie";

class ControllerConnection : public DJControllerConnection,
                             public SocketChannel::Delegate,
                             public std::enable_shared_from_this<ControllerConnection> {
public:
    static constexpr long kClientNameReadTag = 20;
    static constexpr long kFrameReadTag = 21;
    static constexpr long kFrameWriteTag = 21;
    // The largest frame accepted; real frames are a few hundred bytes (a
    // waveform message a few kilobytes).
    static constexpr std::uint64_t kMaxFrameBytes = 1024 * 1024;
    // The longest name line, CR LF included.
    static constexpr std::size_t kMaxClientNameLineBytes = 256;
    // How far past a damaged frame the next magic is looked for.
    static constexpr std::size_t kMaxResyncScanBytes = kMaxFrameBytes;
    // Delay of the answer to the peer's echo request.
    static constexpr double kEchoResponseDelaySeconds = 0.01;

    // Takes over an accepted socket: asks for the name line, registers its
    // controller and sends the peer a time-base message.
    static std::shared_ptr<ControllerConnection> create(std::shared_ptr<SocketChannel> socket,
                                                        std::weak_ptr<ControllerServer> server);
    // A connection dropped without die retires its controller; the socket is
    // disconnected without telling this connection.
    ~ControllerConnection() override;

    // Encodes `message` by its row of the message table and writes the frame;
    // a type outside the table writes nothing.
    void sendMessage(const DJMessage& message) override;
    // The dictionary of one frame body; nullopt when the body is refused.
    static std::optional<DJMessage> createDictionaryFromMessageData(std::span<const std::uint8_t> body);

    // The peer's name from its first line; nullopt until it has arrived (or
    // when it was not UTF-8).
    const std::optional<std::string>& clientName() const { return clientName_; }

    void sendEchoRequest();
    void sendEchoResponse();
    // Queues sendEchoRequest on the main thread.
    void tempEchoTest();

    double connectionLagTotal() const { return connectionLagTotal_; }
    int connectionLagNumber() const { return connectionLagNumber_; }
    double connectionLagAverage() const { return connectionLagAverage_; }
    // The clock reading when the outstanding echo request was sent; nullopt
    // when none is outstanding.
    std::optional<double> lastEchoTime() const { return lastEchoTime_; }

    const std::shared_ptr<SocketChannel>& socket() const { return socket_; }
    std::shared_ptr<ControllerServer> server() const { return server_.lock(); }
    std::shared_ptr<DJControllerIOSWiFi> messageController() const { return messageController_.lock(); }

    // Posts "ConnectionDidDie" and retires the controller. Once only.
    void die();

    // Framing helpers on the frame being assembled.
    // True when the name contains "DJMsg_connection".
    static bool isConnectionMessage(std::string_view type);
    // -1 when fewer than 9 bytes are there; otherwise L, in the order of the flag at offset 4.
    static std::int64_t messageLength(std::span<const std::uint8_t> frame);
    // True when fewer than 4 bytes are there or they begin with the magic.
    static bool isHeaderValid(std::span<const std::uint8_t> frame);
    // True when fewer than 8 bytes are there or they end with the trailer.
    static bool isFooterValid(std::span<const std::uint8_t> frame);

    // Socket callbacks.
    void socketDidRead(std::vector<std::uint8_t> data, long tag) override;
    void socketDidDisconnect(const std::string& error) override;

    // Use create.
    ControllerConnection(std::shared_ptr<SocketChannel> socket, std::weak_ptr<ControllerServer> server);

private:
    void start();
    void readClientName(const std::vector<std::uint8_t>& line);
    void readFrameData(const std::vector<std::uint8_t>& data);
    void damagedFrame(const char* logText);
    void dispatch(const std::optional<DJMessage>& message);
    void retireController();

    std::shared_ptr<SocketChannel> socket_;
    std::weak_ptr<ControllerServer> server_;
    // The registry holds the controller.
    std::weak_ptr<DJControllerIOSWiFi> messageController_;
    std::optional<std::string> clientName_;
    std::vector<std::uint8_t> incompleteMessage_;
    // The next frame read delivers bytes that end with the magic.
    bool resynchronising_ = false;
    double connectionLagTotal_ = 0.0;
    int connectionLagNumber_ = 0;
    double connectionLagAverage_ = 0.0;
    std::optional<double> lastEchoTime_;
    bool dead_ = false;
};

} // namespace tw
