#pragma once

// JackPortRouting: reads and sets the connections of ports on the JACK
// server this process's audio library plays to, through a short-lived JACK
// client of its own (the library does not hand out its client). The output
// backend uses it to learn which ports a new stream registered and to carry
// a stream's connections over to the stream that replaces it.
//
// Threads: whichever thread opens and closes the output streams; never an
// audio thread (every call talks to the server and allocates).

#include "engine/devices/AudioBackend.h"

#include <string>
#include <vector>

namespace tw::JackPortRouting {

// The output ports the JACK client `clientName` owns whose short names are
// "out_" and a number, ordered by that number (the audio library numbers a
// client's output ports in the order its streams registered them). Empty
// when no server answers.
std::vector<std::string> NumberedOutputPorts(const std::string& clientName);

// Per port of `ports`, the ports it is connected to (sorted); an empty entry
// for a port that does not exist. Empty when no server answers.
OutputRouting Connections(const std::vector<std::string>& ports);

// Connects each port of `ports` to exactly the ports its entry in `routing`
// names (a port beyond the routing's entries keeps its connections), leaving
// out destinations that no longer exist. False when no server answers or a
// connection could not be made or undone.
bool Connect(const std::vector<std::string>& ports, const OutputRouting& routing);

} // namespace tw::JackPortRouting
