/*
 * Presents ALSA sequencer clients as MIDI devices and moves MIDI bytes to and from their ports.
 * createClient has to succeed first: it opens the handle, subscribes to the announcements and
 * starts inputLoop, and without a handle the other calls answer with nothing, false or -ENODEV.
 * The device list is not kept: scan asks the sequencer again on every call, so an index only fits
 * the list of that moment. Received events travel from inputLoop through `readers_` to a port's
 * callback, while send hands its events straight to the sequencer.
 */
#include "controllers/AlsaMidiBackend.h"

#include "controllers/MidiEventCoder.h"
#include "controllers/UsbMidiIdentity.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace tw {

namespace {

// Capabilities say what others may do with a port, so our input port is one that others write to.
// scan applies the same masks to foreign ports: one that matches kOutputCaps can be read and is a
// source for us, one that matches kInputCaps is a destination.
constexpr unsigned kInputCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned kOutputCaps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kPortType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
// Our private port for the system's announcements: others can neither see nor subscribe to it.
constexpr unsigned kAnnounceCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT;

} // namespace

bool AlsaMidiBackend::announcementChangesSetup(const snd_seq_event_t& event, int self) {
    switch (event.type) {
    case SND_SEQ_EVENT_CLIENT_START:
    case SND_SEQ_EVENT_CLIENT_EXIT:
    case SND_SEQ_EVENT_CLIENT_CHANGE:
    case SND_SEQ_EVENT_PORT_START:
    case SND_SEQ_EVENT_PORT_EXIT:
    case SND_SEQ_EVENT_PORT_CHANGE:
        // Creating or deleting one of our own ports is announced as well, and must not run the
        // setup callback.
        return event.data.addr.client != self;
    case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
        return event.data.connect.dest.client == self;
    default:
        return false;
    }
}

namespace {

// Undoes endpointRef. Client 20, port 0 is stored as (20 << 8 | 0) + 1 = 5121; taking 1 off gives
// 5120, which splits into 20 and 0. A reference of 0 means no endpoint, and callers must turn it
// away before coming here.
void splitEndpoint(MidiEndpointRef ref, int& client, int& port) {
    const unsigned v = ref - 1;
    client = int(v >> 8);
    port = int(v & 0xFF);
}

} // namespace

AlsaMidiBackend::AlsaMidiBackend(std::filesystem::path sysRoot) : sysRoot_(std::move(sysRoot)) {
}

AlsaMidiBackend::~AlsaMidiBackend() {
    // The input thread waits in poll without a timeout, so the write to `stopFd_` is what wakes
    // it. It has to be joined before the descriptor and the sequencer are closed, because it uses
    // both, and without holding `seqMutex_`, which it may still need to finish its round.
    if (inputThread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
        inputThread_.join();
    }
    if (stopFd_ >= 0) {
        ::close(stopFd_);
    }
    std::lock_guard lock(seqMutex_);
    if (seq_) {
        snd_seq_close(seq_);
    }
}

int AlsaMidiBackend::createClient(const std::string& name) {
    std::lock_guard lock(seqMutex_);
    // A second call keeps the open client and its name and reports success.
    if (seq_) {
        return 0;
    }
    // Non-blocking mode also matters for reading: inputLoop empties the queue while it holds
    // `seqMutex_`, and reading an empty queue must return an error there rather than wait.
    const int status = snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    if (status < 0) {
        seq_ = nullptr;
        return status;
    }
    snd_seq_set_client_name(seq_, name.c_str());
    // Without the announcements devices are still found by polling; only a
    // replug would go unnoticed, so a failure here is not the client's.
    const int announce = snd_seq_create_simple_port(seq_, "announcements", kAnnounceCaps,
                                                    SND_SEQ_PORT_TYPE_APPLICATION);
    if (announce >= 0 &&
        snd_seq_connect_from(seq_, announce, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) == 0) {
        announcePort_ = announce;
    }
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (stopFd_ < 0) {
        return -errno;
    }
    // Started last, since the loop reads `seq_`, `stopFd_` and `announcePort_`. Its first step
    // locks `seqMutex_`, which is still held here, so it gets going only once this call returns.
    inputThread_ = std::thread([this] { inputLoop(); });
    return 0;
}

std::vector<AlsaMidiBackend::Scanned> AlsaMidiBackend::scan() {
    std::vector<Scanned> out;
    std::lock_guard lock(seqMutex_);
    if (!seq_) {
        return out;
    }
    const int self = snd_seq_client_id(seq_);
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    // Starting at -1 makes the query begin with the first client; the port query below does the
    // same for each client.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq_, client) >= 0) {
        const int id = snd_seq_client_info_get_client(client);
        if (id == self || id == SND_SEQ_CLIENT_SYSTEM) {
            continue;
        }
        Scanned s;
        snd_seq_port_info_set_client(port, id);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq_, port) >= 0) {
            const unsigned caps = snd_seq_port_info_get_capability(port);
            const int p = snd_seq_port_info_get_port(port);
            // The first fitting port wins in each direction, and the two may differ. If client 24
            // has a readable port 0 and a writable port 1, the source is 6145 and the destination
            // 6146. Both capability bits are required, because a port that cannot be subscribed to
            // is no use to connectSource.
            if (!s.endpoints.source && (caps & kOutputCaps) == kOutputCaps) {
                s.endpoints.source = endpointRef(id, p);
            }
            if (!s.endpoints.destination && (caps & kInputCaps) == kInputCaps) {
                s.endpoints.destination = endpointRef(id, p);
            }
        }
        // A client with no usable port is left out and takes up no index.
        if (!s.endpoints.source && !s.endpoints.destination) {
            continue;
        }
        const std::string name = snd_seq_client_info_get_name(client);
        s.properties.name = name;
        s.properties.offline = 0; // a detached device leaves the sequencer
        const int card = snd_seq_client_info_get_card(client);
        std::optional<UsbMidiIdentity> usb;
        // A negative card number means that no sound card stands behind the client, as with a
        // software synthesizer; its id then comes from the name alone.
        if (card >= 0) {
            usb = readUsbMidiIdentity(sysRoot_, card);
        }
        if (usb) {
            if (!usb->manufacturer.empty()) {
                s.properties.manufacturer = usb->manufacturer;
            }
            if (!usb->product.empty()) {
                s.properties.model = usb->product;
            }
            s.properties.uniqueID = stableMidiUniqueId(*usb);
        } else {
            s.properties.uniqueID = stableMidiUniqueId(name);
        }
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<MidiDeviceProperties> AlsaMidiBackend::devices() {
    std::vector<MidiDeviceProperties> out;
    for (Scanned& s : scan()) {
        out.push_back(std::move(s.properties));
    }
    return out;
}

std::optional<MidiDeviceEndpoints> AlsaMidiBackend::deviceEndpoints(std::size_t index) {
    // Relies on scan listing clients in the same order as for devices; a client that came or went
    // between the two calls shifts the indices.
    const std::vector<Scanned> all = scan();
    if (index >= all.size()) {
        return std::nullopt;
    }
    return all[index].endpoints;
}

bool AlsaMidiBackend::endpointPresent(MidiEndpointRef endpoint) {
    if (!endpoint) {
        return false;
    }
    int client = 0, port = 0;
    splitEndpoint(endpoint, client, port);
    std::lock_guard lock(seqMutex_);
    if (!seq_) {
        return false;
    }
    snd_seq_port_info_t* info;
    snd_seq_port_info_alloca(&info);
    return snd_seq_get_any_port_info(seq_, client, port, info) == 0;
}

MidiPortRef AlsaMidiBackend::createInputPort(const std::string& name, ReadCallback read, int& status) {
    // This value stays when there is no client, so one check below covers both kinds of failure.
    int port = -ENODEV;
    {
        std::lock_guard lock(seqMutex_);
        if (seq_) {
            port = snd_seq_create_simple_port(seq_, name.c_str(), kInputCaps, kPortType);
        }
    }
    if (port < 0) {
        status = port;
        return 0;
    }
    // After the sequencer lock is released (the lock order): nothing is
    // subscribed to the new port yet, so no event for it can be missed.
    {
        std::lock_guard dispatch(dispatchMutex_);
        readers_[port] = std::make_shared<ReadCallback>(std::move(read));
    }
    status = 0;
    // ALSA numbers ports from 0, so the reference is one higher and 0 stays free to mean failure:
    // port 1 becomes reference 2.
    return MidiPortRef(port) + 1;
}

MidiPortRef AlsaMidiBackend::createOutputPort(const std::string& name, int& status) {
    std::lock_guard lock(seqMutex_);
    if (!seq_) {
        status = -ENODEV;
        return 0;
    }
    const int port = snd_seq_create_simple_port(seq_, name.c_str(), kOutputCaps, kPortType);
    if (port < 0) {
        status = port;
        return 0;
    }
    status = 0;
    return MidiPortRef(port) + 1;
}

int AlsaMidiBackend::connectSource(MidiPortRef inputPort, MidiEndpointRef source) {
    if (!inputPort || !source) {
        return -EINVAL;
    }
    int client = 0, port = 0;
    splitEndpoint(source, client, port);
    std::lock_guard lock(seqMutex_);
    // From here on the source's events reach inputLoop with this port as their destination.
    return seq_ ? snd_seq_connect_from(seq_, int(inputPort - 1), client, port) : -ENODEV;
}

int AlsaMidiBackend::disconnectSource(MidiPortRef inputPort, MidiEndpointRef source) {
    if (!inputPort || !source) {
        return -EINVAL;
    }
    int client = 0, port = 0;
    splitEndpoint(source, client, port);
    std::lock_guard lock(seqMutex_);
    return seq_ ? snd_seq_disconnect_from(seq_, int(inputPort - 1), client, port) : -ENODEV;
}

// Asks the sequencer instead of remembering earlier connectSource calls, since the system drops a
// subscription by itself when the device goes away.
bool AlsaMidiBackend::isSubscribed(MidiPortRef inputPort, MidiEndpointRef source) {
    if (!inputPort || !source) {
        return false;
    }
    int client = 0, port = 0;
    splitEndpoint(source, client, port);
    std::lock_guard lock(seqMutex_);
    if (!seq_) {
        return false;
    }
    snd_seq_port_subscribe_t* subscription;
    snd_seq_port_subscribe_alloca(&subscription);
    const snd_seq_addr_t sender{static_cast<unsigned char>(client), static_cast<unsigned char>(port)};
    const snd_seq_addr_t dest{static_cast<unsigned char>(snd_seq_client_id(seq_)),
                              static_cast<unsigned char>(inputPort - 1)};
    snd_seq_port_subscribe_set_sender(subscription, &sender);
    snd_seq_port_subscribe_set_dest(subscription, &dest);
    return snd_seq_get_port_subscription(seq_, subscription) == 0;
}

// An empty callback is stored as a null pointer, which is all inputLoop tests for. Like
// createInputPort and disposePort, this must not be called from a read or setup callback: that
// thread already holds `dispatchMutex_`, which is not recursive.
void AlsaMidiBackend::setSetupCallback(SetupCallback callback) {
    std::lock_guard dispatch(dispatchMutex_);
    setup_ = callback ? std::make_shared<SetupCallback>(std::move(callback)) : nullptr;
}

void AlsaMidiBackend::disposePort(MidiPortRef port) {
    if (!port) {
        return;
    }
    {
        // Waits for a callback of this port in progress; none runs afterwards.
        std::lock_guard dispatch(dispatchMutex_);
        // Erased before the port is deleted, so that a new port given the same number cannot meet
        // the old reader. Messages already collected for the port find no reader and are dropped.
        // For an output port there is nothing to erase.
        readers_.erase(int(port - 1));
    }
    std::lock_guard lock(seqMutex_);
    if (seq_) {
        snd_seq_delete_simple_port(seq_, int(port - 1));
    }
}

int AlsaMidiBackend::send(MidiPortRef outputPort, MidiEndpointRef destination,
                          std::span<const std::uint8_t> bytes) {
    if (!outputPort || !destination) {
        return -EINVAL;
    }
    int client = 0, port = 0;
    splitEndpoint(destination, client, port);
    thread_local MidiEventCoder coder;
    std::lock_guard lock(seqMutex_);
    if (!seq_) {
        return -ENODEV;
    }
    int status = 0;
    coder.encode(bytes, [&](snd_seq_event_t& event) {
        // After the first failure the remaining events are skipped and that error is returned;
        // events before it have already gone out.
        if (status < 0) {
            return;
        }
        snd_seq_ev_set_source(&event, int(outputPort - 1));
        snd_seq_ev_set_dest(&event, client, port);
        // Direct events bypass the sequencer's queues, and the direct output call bypasses the
        // library's buffer, so no drain is needed afterwards.
        snd_seq_ev_set_direct(&event);
        const int r = snd_seq_event_output_direct(seq_, &event);
        if (r < 0) {
            status = r;
        }
    });
    return status;
}

void AlsaMidiBackend::inputLoop() {
    MidiEventCoder coder;
    std::vector<pollfd> fds;
    int self = -1;
    {
        std::lock_guard lock(seqMutex_);
        self = snd_seq_client_id(seq_);
        const int n = snd_seq_poll_descriptors_count(seq_, POLLIN);
        // Slot 0 is for the stop descriptor and the sequencer's own descriptors follow from slot
        // 1.
        fds.resize(std::size_t(n) + 1);
        snd_seq_poll_descriptors(seq_, fds.data() + 1, unsigned(n), POLLIN);
    }
    fds[0] = pollfd{stopFd_, POLLIN, 0};
    // A decoded message copied out of the sequencer's buffer, so that it can be delivered after
    // `seqMutex_` is released.
    struct Incoming {
        int port;
        std::vector<std::uint8_t> bytes;
        std::uint64_t timestamp;
    };
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            return;
        }
        if (fds[0].revents & POLLIN) {
            return;
        }
        std::vector<Incoming> incoming;
        bool setupChanged = false;
        {
            std::lock_guard lock(seqMutex_);
            snd_seq_event_t* event = nullptr;
            // Empties the whole queue in one go; the negative result of an empty queue ends the
            // loop.
            while (snd_seq_event_input(seq_, &event) >= 0 && event) {
                if (event->dest.port == announcePort_ && announcePort_ >= 0) {
                    // Several announcements in one batch add up to a single setup callback.
                    setupChanged = setupChanged || announcementChangesSetup(*event, self);
                    event = nullptr;
                    continue;
                }
                std::vector<std::uint8_t> bytes = coder.decode(*event);
                if (!bytes.empty()) {
                    // Seconds and nanoseconds joined into nanoseconds: 2 s and 500 ns give
                    // 2000000500.
                    const std::uint64_t stamp =
                        std::uint64_t(event->time.time.tv_sec) * 1000000000ull + event->time.time.tv_nsec;
                    incoming.push_back({event->dest.port, std::move(bytes), stamp});
                }
                event = nullptr;
            }
        }
        for (const Incoming& in : incoming) {
            // Locked anew for each message, so that disposePort or setSetupCallback can get in
            // between two deliveries.
            std::lock_guard dispatch(dispatchMutex_);
            auto reader = readers_.find(in.port);
            if (reader != readers_.end()) {
                (*reader->second)(in.bytes, in.timestamp);
            }
        }
        if (setupChanged) {
            std::lock_guard dispatch(dispatchMutex_);
            if (setup_) {
                (*setup_)();
            }
        }
    }
}

} // namespace tw
