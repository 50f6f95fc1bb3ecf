/*
 * Wraps one libasound coder for both directions: encode cuts a byte stream into sequencer events,
 * decode turns one event back into bytes. Both reset their direction's state first, so no running
 * status or partial SysEx carries over from an earlier call. Without a coder both answer with
 * nothing.
 */
#include "controllers/MidiEventCoder.h"

namespace tw {

MidiEventCoder::MidiEventCoder() {
    if (snd_midi_event_new(kBufferBytes, &coder_) < 0) {
        coder_ = nullptr;
        return;
    }
    // Every decoded message carries its own status byte: the handlers read
    // one whole message at a time.
    snd_midi_event_no_status(coder_, 1);
}

MidiEventCoder::~MidiEventCoder() {
    if (coder_) {
        snd_midi_event_free(coder_);
    }
}

int MidiEventCoder::encode(std::span<const std::uint8_t> bytes,
                           const std::function<void(snd_seq_event_t&)>& each) {
    if (!coder_) {
        return 0;
    }
    snd_midi_event_reset_encode(coder_);
    int events = 0;
    const unsigned char* p = bytes.data();
    long left = long(bytes.size());
    while (left > 0) {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        const long used = snd_midi_event_encode(coder_, p, left, &event);
        if (used <= 0) {
            break;
        }
        p += used;
        left -= used;
        // Bytes can be consumed without completing a message: 90 3C 40 90 3C gives one event, and
        // the last two bytes leave the type at NONE.
        if (event.type != SND_SEQ_EVENT_NONE) {
            each(event);
            ++events;
        }
    }
    snd_midi_event_reset_encode(coder_);
    return events;
}

std::vector<std::uint8_t> MidiEventCoder::decode(const snd_seq_event_t& event) {
    if (!coder_) {
        return {};
    }
    snd_midi_event_reset_decode(coder_);
    std::vector<std::uint8_t> bytes(kBufferBytes);
    // Decoding fails when the output does not fit, so a 300-byte SysEx grows the buffer to 300.
    if (event.type == SND_SEQ_EVENT_SYSEX && event.data.ext.len > kBufferBytes) {
        bytes.resize(event.data.ext.len);
    }
    const long n = snd_midi_event_decode(coder_, bytes.data(), long(bytes.size()), &event);
    if (n <= 0) {
        return {};
    }
    bytes.resize(std::size_t(n));
    return bytes;
}

} // namespace tw
