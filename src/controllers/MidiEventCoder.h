#pragma once

// MidiEventCoder: MIDI bytes to ALSA sequencer events and back, through
// libasound's MIDI event coder (pure user space: no sequencer needed).
//
// Threads: one coder per thread; a coder keeps running status and a partial
// SysEx between calls.

#include <alsa/asoundlib.h>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tw {

class MidiEventCoder {
public:
    // Room for the longest message one send may hold (SysEx included).
    static constexpr std::size_t kBufferBytes = 256;

    MidiEventCoder();
    ~MidiEventCoder();
    MidiEventCoder(const MidiEventCoder&) = delete;
    MidiEventCoder& operator=(const MidiEventCoder&) = delete;

    bool valid() const { return coder_ != nullptr; }

    // Encodes a byte stream and calls `each` with every whole event it holds
    // (the event's SysEx data lives until `each` returns). Bytes of an
    // unfinished message are dropped at the end. Answers how many events.
    int encode(std::span<const std::uint8_t> bytes, const std::function<void(snd_seq_event_t&)>& each);
    // The MIDI bytes of one event, each message with its status byte; empty
    // for an event that is no MIDI message.
    std::vector<std::uint8_t> decode(const snd_seq_event_t& event);

private:
    snd_midi_event_t* coder_ = nullptr;
};

} // namespace tw
