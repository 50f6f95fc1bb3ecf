#pragma once

// The MIDI input handlers: what each of the 106 controller controls does once
// its packet has been decoded into a DJMIDIKey. A handler either builds a DJ
// message for a deck, the mixer or the library (the device posts it on the
// main thread), or does deck work itself (loops, bends, effects) and answers
// nothing.
//
// Threads: handlers run on the MIDI input thread. Message handlers only read
// deck flags there (atomics). Deck work is posted to the main thread through
// MainThread::post, so it runs there in the order the packets arrived, in the
// same queue as the posted messages; the decks are looked up when it runs.

#include "controllers/DJMIDIKey.h"
#include "model/DJMessage.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

using MIDIInputHandlerFunction = std::function<std::optional<DJMessage>(const DJMIDIKey&)>;

struct MIDIInputHandlerRow {
    std::string control; // "DJMIDIInput_..."
    std::string handler; // "_input_...:"
    MIDIInputHandlerFunction run;
};

// The 106 rows in table order: left deck (50), right deck (50), then the
// cross-fader and the library (6).
const std::vector<MIDIInputHandlerRow>& midiInputHandlerRows();

// Control name -> handler name (g_MIDIDevice_ControlMethodMap).
const std::map<std::string, std::string, std::less<>>& midiControlMethodMap();

// Runs the handler of that name; nullopt when there is none or it answers nothing.
std::optional<DJMessage> callMIDIInputHandler(std::string_view handlerName, const DJMIDIKey& key);

// A bend step of the bend controls, in seconds.
inline constexpr float kMIDIBendStepSeconds = 0.01f;
// Loop lengths the resize control keeps within, in beats.
inline constexpr float kMIDILoopMaxBeats = 8.0f;
inline constexpr float kMIDILoopMinBeats = 0.25f;

} // namespace tw
