/*
 * Publishes one service through Avahi and keeps its name free of collisions. publish makes the
 * poll, then the client, then starts the poll thread; from there the work is driven by callbacks.
 * The client callback calls createService whenever the daemon runs, and the group callback records
 * success or picks another name and calls it again. Failures end in fail, which keeps the text for
 * lastError. name_, established_ and lastError_ are shared with the accessors under mutex_.
 */
#include "controllers/ServiceAdvertisement.h"

#include "QYCrashAndUpdate/QYLogLevel.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

namespace tw {

namespace {

// Avahi spells names without the final dot that DNS-SD texts often carry.
std::string withoutFinalDot(std::string text) {
    // Takes off one dot: "local." becomes "local". A lone "." becomes empty, which createService
    // hands to Avahi as a null domain, meaning the default one.
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

} // namespace

struct AvahiCallbacks {
    static void client(AvahiClient* client, AvahiClientState state, void* userdata) {
        auto* self = static_cast<ServiceAdvertisement*>(userdata);
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self->createService(client);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host name is changing: withdraw until the daemon runs again.
            if (self->group_) {
                // The reset empties the group but keeps the object, so the next RUNNING state
                // finds it empty and adds the service again.
                avahi_entry_group_reset(self->group_);
            }
            break;
        case AVAHI_CLIENT_FAILURE:
            self->fail("the Avahi client failed", avahi_client_errno(client));
            break;
        case AVAHI_CLIENT_CONNECTING:
            break;
        }
    }

    static void group(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<ServiceAdvertisement*>(userdata);
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED: {
            std::lock_guard lock(self->mutex_);
            self->established_ = true;
            break;
        }
        case AVAHI_ENTRY_GROUP_COLLISION: {
            {
                // The lock ends with this block because createService takes the same non-recursive
                // mutex.
                std::lock_guard lock(self->mutex_);
                char* alternative = avahi_alternative_service_name(self->name_.c_str());
                self->name_ = alternative;
                avahi_free(alternative);
            }
            // Must come before createService, which returns early while the group still holds an
            // entry.
            avahi_entry_group_reset(group);
            self->createService(avahi_entry_group_get_client(group));
            break;
        }
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->fail("the advertisement failed", avahi_client_errno(avahi_entry_group_get_client(group)));
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
        }
    }
};

ServiceAdvertisement::ServiceAdvertisement(std::string domain, std::string type, std::string name,
                                           std::uint16_t port)
    : domain_(withoutFinalDot(std::move(domain))), type_(withoutFinalDot(std::move(type))), port_(port),
      name_(std::move(name)) {
}

std::unique_ptr<ServiceAdvertisement> ServiceAdvertisement::publish(const std::string& domain,
                                                                    const std::string& type,
                                                                    const std::string& name,
                                                                    std::uint16_t port, std::string* error) {
    std::unique_ptr<ServiceAdvertisement> ad(new ServiceAdvertisement(domain, type, name, port));
    ad->poll_ = avahi_threaded_poll_new();
    // The early returns from here on destroy `ad`, whose destructor copes with whichever of poll_
    // and client_ are still null.
    if (!ad->poll_) {
        if (error) {
            *error = "could not make an Avahi poll";
        }
        return nullptr;
    }
    int avahiError = 0;
    // The client's first state change runs inside avahi_client_new, before
    // the poll thread exists, so nothing else touches the client meanwhile.
    ad->client_ = avahi_client_new(avahi_threaded_poll_get(ad->poll_), AvahiClientFlags(0),
                                   AvahiCallbacks::client, ad.get(), &avahiError);
    if (!ad->client_) {
        if (error) {
            *error = avahi_strerror(avahiError);
        }
        return nullptr;
    }
    if (avahi_threaded_poll_start(ad->poll_) < 0) {
        if (error) {
            *error = "could not start the Avahi poll thread";
        }
        return nullptr;
    }
    return ad;
}

ServiceAdvertisement::~ServiceAdvertisement() {
    if (poll_) {
        // Stopping waits for the poll thread to end, so no callback can use the object while it is
        // torn down. The poll itself is freed last, since the client's watches and timers are
        // registered with it.
        avahi_threaded_poll_stop(poll_);
    }
    // Freeing the client frees its entry group, which withdraws the service.
    if (client_) {
        avahi_client_free(client_);
    }
    if (poll_) {
        avahi_threaded_poll_free(poll_);
    }
}

// Uses the client passed in, not client_: the first call can come from inside avahi_client_new,
// before client_ has been assigned.
void ServiceAdvertisement::createService(AvahiClient* client) {
    if (!group_) {
        group_ = avahi_entry_group_new(client, AvahiCallbacks::group, this);
        if (!group_) {
            fail("could not make an Avahi entry group", avahi_client_errno(client));
            return;
        }
    }
    // A group with an entry already carries the service; adding it once more would collide with
    // itself.
    if (!avahi_entry_group_is_empty(group_)) {
        return;
    }
    std::string name;
    {
        std::lock_guard lock(mutex_);
        // An empty name is filled in once and then kept, so a later change of host name does not
        // alter it.
        if (name_.empty()) {
            const char* host = avahi_client_get_host_name(client);
            name_ = host ? host : "Tarnwave";
        }
        name = name_;
    }
    int result = avahi_entry_group_add_service(
        group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name.c_str(), type_.c_str(),
        domain_.empty() ? nullptr : domain_.c_str(), nullptr, port_, nullptr);
    // This collision is reported directly by the add call, while one found on the network arrives
    // later in the group callback. Each retry takes the next name, such as "Synth", "Synth #2",
    // "Synth #3", until the add gives another result.
    if (result == AVAHI_ERR_COLLISION) {
        {
            std::lock_guard lock(mutex_);
            char* alternative = avahi_alternative_service_name(name_.c_str());
            name_ = alternative;
            avahi_free(alternative);
        }
        avahi_entry_group_reset(group_);
        createService(client);
        return;
    }
    if (result < 0) {
        fail("could not add the service", result);
        return;
    }
    // Success here means that registration has begun; whether the name holds is reported to the
    // group callback.
    result = avahi_entry_group_commit(group_);
    if (result < 0) {
        fail("could not commit the service", result);
    }
}

// Logs and records, but tears nothing down. A later failure overwrites the text, and a later
// success does not clear it.
void ServiceAdvertisement::fail(const std::string& what, int avahiError) {
    const std::string text = what + ": " + avahi_strerror(avahiError);
    QYLogLevel(kQYLogLevelWarning, "Zeroconf advertisement: %s", text.c_str());
    std::lock_guard lock(mutex_);
    lastError_ = text;
}

// Returns a copy, since the poll thread may replace name_ as soon as the lock is released. Empty
// when no name was given and the client has not yet run.
std::string ServiceAdvertisement::serviceName() const {
    std::lock_guard lock(mutex_);
    return name_;
}

bool ServiceAdvertisement::isEstablished() const {
    std::lock_guard lock(mutex_);
    return established_;
}

std::string ServiceAdvertisement::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

} // namespace tw
