/*
 * Lists a JACK client's numbered output ports, records what each is connected to and can later
 * make the connections match such a record. Ports and destination lists are paired by position, so
 * a routing belongs with a port list in the same order as the one it was read from. Each public
 * call opens its own short-lived client, so nothing is kept between calls; when that fails, the
 * queries answer empty and Connect answers false.
 */
#include "engine/devices/JackPortRouting.h"

#include <jack/jack.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace tw::JackPortRouting {
namespace {

constexpr const char* kClientName = "tarnwave-routing";
constexpr const char* kNumberedOutputPrefix = "out_";

// A client that only looks at and connects other clients' ports: it owns no
// port and is never activated. Closed when it goes out of scope.
class Client {
public:
    Client() {
        jack_status_t status{};
        // JackNoStartServer makes the open fail when no server runs instead of launching one, so
        // get() can be null and callers check it first.
        client_ = jack_client_open(kClientName, JackNoStartServer, &status);
    }
    ~Client() {
        if (client_ != nullptr) {
            jack_client_close(client_);
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    jack_client_t* get() const { return client_; }

private:
    jack_client_t* client_ = nullptr;
};

// JACK's name lists must be released with jack_free, not delete; unique_ptr skips the deleter for
// a null list.
struct JackFree {
    void operator()(const char** names) const { jack_free(static_cast<void*>(names)); }
};
using NameList = std::unique_ptr<const char*, JackFree>;

// Copies the names, because the strings go away with the list. A null list gives an empty vector.
std::vector<std::string> toVector(const NameList& names) {
    std::vector<std::string> out;
    for (const char** n = names.get(); n != nullptr && *n != nullptr; ++n) {
        out.emplace_back(*n);
    }
    return out;
}

std::vector<std::string> connectionsOf(jack_client_t* client, const std::string& port) {
    const jack_port_t* p = jack_port_by_name(client, port.c_str());
    if (p == nullptr) {
        return {};
    }
    // The "all" variant also reports connections of ports that other clients own, which is what
    // these are. An unknown port and an unconnected one both answer empty.
    std::vector<std::string> found = toVector(NameList(jack_port_get_all_connections(client, p)));
    std::sort(found.begin(), found.end());
    return found;
}

// The number after the prefix when `shortName` is the prefix and digits only.
bool numberOf(const std::string& shortName, unsigned long& number) {
    const std::string prefix = kNumberedOutputPrefix;
    // The size test refuses a bare prefix, which all_of would accept, being true for an empty
    // string. "out_12" gives 12; "out_1a" is refused.
    if (shortName.size() <= prefix.size() || shortName.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    const std::string digits = shortName.substr(prefix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    number = std::strtoul(digits.c_str(), nullptr, 10);
    return true;
}

} // namespace

std::vector<std::string> NumberedOutputPorts(const std::string& clientName) {
    Client client;
    if (client.get() == nullptr || clientName.empty()) {
        return {};
    }
    // The colon keeps client "abc" from also matching the ports of "abcd".
    const std::string owner = clientName + ":";
    std::vector<std::pair<unsigned long, std::string>> numbered;
    for (const std::string& name : toVector(NameList(jack_get_ports(client.get(), nullptr, nullptr, JackPortIsOutput)))) {
        unsigned long number = 0;
        if (name.compare(0, owner.size(), owner) == 0 && numberOf(name.substr(owner.size()), number)) {
            numbered.emplace_back(number, name);
        }
    }
    // Numeric order puts out_2 before out_10, which name order would reverse; equal numbers fall
    // back to the name.
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> ports;
    ports.reserve(numbered.size());
    for (auto& entry : numbered) {
        ports.push_back(std::move(entry.second));
    }
    return ports;
}

OutputRouting Connections(const std::vector<std::string>& ports) {
    Client client;
    if (client.get() == nullptr) {
        return {};
    }
    OutputRouting routing;
    routing.reserve(ports.size());
    for (const std::string& port : ports) {
        routing.push_back(connectionsOf(client.get(), port));
    }
    return routing;
}

bool Connect(const std::vector<std::string>& ports, const OutputRouting& routing) {
    Client client;
    if (client.get() == nullptr) {
        return false;
    }
    bool ok = true;
    // Surplus entries on the longer side are ignored.
    const std::size_t n = std::min(ports.size(), routing.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& port = ports[i];
        // A vanished port makes the result false, but the remaining ports are still handled.
        if (jack_port_by_name(client.get(), port.c_str()) == nullptr) {
            ok = false;
            continue;
        }
        const std::vector<std::string>& wanted = routing[i];
        // Unwanted connections go first; an empty wanted list therefore disconnects the port
        // entirely.
        for (const std::string& now : connectionsOf(client.get(), port)) {
            if (std::find(wanted.begin(), wanted.end(), now) == wanted.end()) {
                // The call stands before `&& ok`, so it still runs after an earlier failure.
                ok = jack_disconnect(client.get(), port.c_str(), now.c_str()) == 0 && ok;
            }
        }
        // Read again after the disconnects: jack_connect reports an existing connection as an
        // error, so those must be skipped. A missing destination is skipped too and does not make
        // the result false.
        const std::vector<std::string> now = connectionsOf(client.get(), port);
        for (const std::string& destination : wanted) {
            if (std::find(now.begin(), now.end(), destination) != now.end() ||
                jack_port_by_name(client.get(), destination.c_str()) == nullptr) {
                continue; // already there, or gone since
            }
            ok = jack_connect(client.get(), port.c_str(), destination.c_str()) == 0 && ok;
        }
    }
    return ok;
}

} // namespace tw::JackPortRouting
