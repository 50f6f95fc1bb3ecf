#pragma once

// ServiceAdvertisement: a zeroconf (DNS-SD) advertisement of a TCP service
// through the Avahi daemon, as long as the object lives.
//
// Threads: made and destroyed on one thread (the main thread for the
// controller server). Avahi's callbacks run on the advertisement's own poll
// thread; `mutex_` guards what they record for the accessors.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiEntryGroup;

namespace tw {

class ServiceAdvertisement {
public:
    // Publishes `type` (e.g. "_http._tcp.") in `domain` (e.g. "local.") for
    // `port`. An empty `name` takes the host's name, the system's default; a
    // name taken by another host is replaced by Avahi's alternative. Answers
    // null, with the reason in `error` when given, when the Avahi daemon
    // cannot be reached. Publishing itself goes on in the background.
    static std::unique_ptr<ServiceAdvertisement> publish(const std::string& domain, const std::string& type,
                                                         const std::string& name, std::uint16_t port,
                                                         std::string* error = nullptr);
    // Withdraws the advertisement.
    ~ServiceAdvertisement();
    ServiceAdvertisement(const ServiceAdvertisement&) = delete;
    ServiceAdvertisement& operator=(const ServiceAdvertisement&) = delete;

    std::uint16_t port() const { return port_; }
    // The name in use (after a collision, the alternative name).
    std::string serviceName() const;
    // True once the daemon has announced the service.
    bool isEstablished() const;
    // The last failure Avahi reported, empty when none.
    std::string lastError() const;

private:
    ServiceAdvertisement(std::string domain, std::string type, std::string name, std::uint16_t port);

    // Avahi's callbacks, on its poll thread (or inside avahi_client_new,
    // before the thread starts).
    friend struct AvahiCallbacks;
    void createService(AvahiClient* client);
    void fail(const std::string& what, int avahiError);

    const std::string domain_;
    const std::string type_;
    const std::uint16_t port_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr; // poll thread

    mutable std::mutex mutex_;
    std::string name_;
    bool established_ = false;
    std::string lastError_;
};

} // namespace tw
