#pragma once

// DJMessage: one message between the decks and the control surfaces (MIDI
// controllers, the remote controller). A dictionary Value whose "type" is the
// message name (beginning "DJMsg_") and whose other keys are typed by the
// message table (model/DJMessageDefs.h).
//
// Incoming messages are posted on the default NotificationCenter with the
// notification name = the message type and the message as the notification's
// info. Outgoing ones go through DJController::broadcastDJMessage.
//
// The typed readers below are how a consumer reads a field: each answers
// nullopt for a missing field, a field of the wrong kind, or a number that is
// not finite (a peer can send NaN or infinity), so a bad value never reaches
// a deck or the engine.

#include "platform/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

using DJMessage = Value;

// Deck ids carried by the "id" key; any other value is the UID of a loaded
// track's handle.
inline constexpr std::uint32_t DJDeckIdLeft = 0xFFFFFF01u;
inline constexpr std::uint32_t DJDeckIdRight = 0xFFFFFF02u;
inline constexpr std::uint32_t DJDeckIdAny = 0xFFFFFFFFu;

inline constexpr std::string_view kDJMessageTypeKey = "type";
inline constexpr std::string_view kDJMessageIdKey = "id";
inline constexpr std::string_view kDJMessageTimestampKey = "timestamp";

// The message's "type", or an empty string when it has none (or is no dictionary).
std::string djMessageType(const DJMessage& message);

// Delivers an incoming message to its observers: posts it on the default
// NotificationCenter, named by its "type", with the message as the info and
// no sender. Control surfaces call it on the main thread. A message without
// a "type" string is not posted.
void postDJMessage(const DJMessage& message);

// A one-line text of the message for logs: {key = value; ...} in key order.
std::string describeDJMessage(const DJMessage& message);

// Booleans: a bool or any finite number (non-zero is true).
std::optional<bool> djMessageBool(const DJMessage& message, std::string_view key);
// Unsigned 32-bit integers: an integer (or bool) from 0 to 0xFFFFFFFF, or a
// finite real with no fraction in that range.
std::optional<std::uint32_t> djMessageUInt32(const DJMessage& message, std::string_view key);
// Single-precision floats: a finite number whose value fits a float.
std::optional<float> djMessageFloat(const DJMessage& message, std::string_view key);
// Double-precision floats: a finite number.
std::optional<double> djMessageDouble(const DJMessage& message, std::string_view key);
// Like djMessageFloat, but NaN and infinities are answered as they are
// (for fields where "not a number" has a meaning, e.g. a MIDI cue set).
std::optional<float> djMessageFloatAllowingNonFinite(const DJMessage& message, std::string_view key);

} // namespace tw
