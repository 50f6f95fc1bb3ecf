/*
 * Holds the table that gives each DJ message its fields and their kinds, and checks messages
 * against it. A row pairs a message name with a field list; the table ends with a null name and a
 * list with an end record, so the walks here need no lengths. checkDJMessage finds the row by the
 * message's type, then puts the listed fields that are present through checkField, which hands
 * numbers to checkNumber. The first problem stops the walk, and describeDJMessageProblem turns the
 * result into text. The table and the lists are constant, so lookups share no changing state.
 */
#include "model/DJMessageDefs.h"

#include <cmath>
#include <limits>

namespace tw {

namespace {

// The field lists. Every list begins with "type" and ends with the end
// record; one list may serve several rows.
constexpr DJMsgField DJMsgEmpty[] = {{DJMsgFieldString, "type"}, {DJMsgFieldEnd, nullptr}};
// "time" is a double, so any finite number passes; NaN is reported as NotFinite unless the caller
// names "time" among the allowed keys.
constexpr DJMsgField DJMsgInfoTimeBase[] = {
    {DJMsgFieldString, "type"}, {DJMsgFieldDouble, "time"}, {DJMsgFieldEnd, nullptr}};
// "id" has to be an unsigned 32-bit integer: DJDeckIdLeft is 4294967041 and DJDeckIdRight
// 4294967042, and as floats both would round to 4294967040 and become the same deck. The row that
// uses this list is named "DJMsg_soundPlaying", without "Changed", and lookups go by the row's
// name.
constexpr DJMsgField DJMsgSoundPlayingChanged[] = {{DJMsgFieldString, "type"},
                                                   {DJMsgFieldUInt32, "id"},
                                                   {DJMsgFieldBool, "isplaying"},
                                                   {DJMsgFieldDouble, "timestamp"},
                                                   {DJMsgFieldEnd, nullptr}};
// "speed" has to fit a float, while "timestamp" is a double: a float keeps 24 significant bits, so
// above 16777216 it can no longer tell every whole number from the next.
constexpr DJMsgField DJMsgSoundSpeedChanged[] = {{DJMsgFieldString, "type"},
                                                 {DJMsgFieldUInt32, "id"},
                                                 {DJMsgFieldFloat, "speed"},
                                                 {DJMsgFieldDouble, "timestamp"},
                                                 {DJMsgFieldEnd, nullptr}};
constexpr DJMsgField DJMsgSoundTimePosChanged[] = {{DJMsgFieldString, "type"},
                                                   {DJMsgFieldUInt32, "id"},
                                                   {DJMsgFieldFloat, "timepos"},
                                                   {DJMsgFieldDouble, "timestamp"},
                                                   {DJMsgFieldEnd, nullptr}};
// Both time fields are plain floats to the check; how they relate to each other is not tested.
// djMessageFieldCount gives 5 for this list, since "type" counts and the end record does not.
constexpr DJMsgField DJMsgSoundScratch[] = {{DJMsgFieldString, "type"},      {DJMsgFieldUInt32, "id"},
                                            {DJMsgFieldFloat, "timepos"},    {DJMsgFieldFloat, "timetomove"},
                                            {DJMsgFieldDouble, "timestamp"}, {DJMsgFieldEnd, nullptr}};
// A bool field also accepts numbers: 0, 1 and 2.5 pass the check, and djMessageBool reads the last
// two as true. A string such as "true" is WrongKind.
constexpr DJMsgField DJMsgSoundFreeze[] = {{DJMsgFieldString, "type"},
                                           {DJMsgFieldUInt32, "id"},
                                           {DJMsgFieldBool, "isfrozen"},
                                           {DJMsgFieldDouble, "timestamp"},
                                           {DJMsgFieldEnd, nullptr}};
// "timeadd" may be negative: the float check compares the magnitude, so -0.5 passes, whereas the
// same value in "id" would be OutOfRange.
constexpr DJMsgField DJMsgSoundImpulse[] = {{DJMsgFieldString, "type"},
                                            {DJMsgFieldUInt32, "id"},
                                            {DJMsgFieldFloat, "timeadd"},
                                            {DJMsgFieldDouble, "timestamp"},
                                            {DJMsgFieldEnd, nullptr}};
// Fields are checked in list order, so if both times are bad the result names "timepos1". The
// times are checked even when "dosegment" is false.
constexpr DJMsgField DJMsgSoundSegment[] = {{DJMsgFieldString, "type"},    {DJMsgFieldUInt32, "id"},
                                            {DJMsgFieldBool, "dosegment"}, {DJMsgFieldFloat, "timepos1"},
                                            {DJMsgFieldFloat, "timepos2"}, {DJMsgFieldDouble, "timestamp"},
                                            {DJMsgFieldEnd, nullptr}};
// The table puts no bound on "cueidx" beyond 32 bits, so a consumer has to compare it with its own
// number of cues. "timepos" is a float and may therefore be NaN, but only if the caller of
// checkDJMessage names that key as allowed.
constexpr DJMsgField DJMsgSoundSetCue[] = {{DJMsgFieldString, "type"},      {DJMsgFieldUInt32, "id"},
                                           {DJMsgFieldUInt32, "cueidx"},    {DJMsgFieldFloat, "timepos"},
                                           {DJMsgFieldDouble, "timestamp"}, {DJMsgFieldEnd, nullptr}};
// "cueidx" has the same kind as in DJMsgSoundSetCue, so an index that passes in one message passes
// in the other.
constexpr DJMsgField DJMsgSoundJumpToCue[] = {{DJMsgFieldString, "type"},
                                              {DJMsgFieldUInt32, "id"},
                                              {DJMsgFieldUInt32, "cueidx"},
                                              {DJMsgFieldDouble, "timestamp"},
                                              {DJMsgFieldEnd, nullptr}};
// This list has no "timestamp". A message that carries one still passes, because checkDJMessage
// looks up the listed keys alone and ignores extra ones.
constexpr DJMsgField DJMsgSoundLoopOn[] = {{DJMsgFieldString, "type"},    {DJMsgFieldUInt32, "id"},
                                           {DJMsgFieldBool, "ison"},      {DJMsgFieldFloat, "starttime"},
                                           {DJMsgFieldFloat, "fraction"}, {DJMsgFieldFloat, "endtime"},
                                           {DJMsgFieldEnd, nullptr}};
constexpr DJMsgField DJMsgSoundLoopFractionSet[] = {{DJMsgFieldString, "type"},
                                                    {DJMsgFieldUInt32, "id"},
                                                    {DJMsgFieldFloat, "fraction"},
                                                    {DJMsgFieldEnd, nullptr}};
// The table states kinds, not musical limits: a "gain" of 50 or -3 passes here, so a narrower
// range is up to the consumer.
constexpr DJMsgField DJMsgSoundSetGain[] = {{DJMsgFieldString, "type"},
                                            {DJMsgFieldUInt32, "id"},
                                            {DJMsgFieldFloat, "gain"},
                                            {DJMsgFieldDouble, "timestamp"},
                                            {DJMsgFieldEnd, nullptr}};
// The treble, mid and bass setters share the key "value"; the message's type alone tells which
// band is meant.
constexpr DJMsgField DJMsgSoundSetTreble[] = {{DJMsgFieldString, "type"},
                                              {DJMsgFieldUInt32, "id"},
                                              {DJMsgFieldFloat, "value"},
                                              {DJMsgFieldDouble, "timestamp"},
                                              {DJMsgFieldEnd, nullptr}};
// The mute carries no level. A change of level travels in the separate setter message with
// "value".
constexpr DJMsgField DJMsgSoundMuteTreble[] = {{DJMsgFieldString, "type"},
                                               {DJMsgFieldUInt32, "id"},
                                               {DJMsgFieldBool, "domute"},
                                               {DJMsgFieldDouble, "timestamp"},
                                               {DJMsgFieldEnd, nullptr}};
constexpr DJMsgField DJMsgSoundSetMid[] = {{DJMsgFieldString, "type"},
                                           {DJMsgFieldUInt32, "id"},
                                           {DJMsgFieldFloat, "value"},
                                           {DJMsgFieldDouble, "timestamp"},
                                           {DJMsgFieldEnd, nullptr}};
constexpr DJMsgField DJMsgSoundMuteMid[] = {{DJMsgFieldString, "type"},
                                            {DJMsgFieldUInt32, "id"},
                                            {DJMsgFieldBool, "domute"},
                                            {DJMsgFieldDouble, "timestamp"},
                                            {DJMsgFieldEnd, nullptr}};
constexpr DJMsgField DJMsgSoundSetBass[] = {{DJMsgFieldString, "type"},
                                            {DJMsgFieldUInt32, "id"},
                                            {DJMsgFieldFloat, "value"},
                                            {DJMsgFieldDouble, "timestamp"},
                                            {DJMsgFieldEnd, nullptr}};
constexpr DJMsgField DJMsgSoundMuteBass[] = {{DJMsgFieldString, "type"},
                                             {DJMsgFieldUInt32, "id"},
                                             {DJMsgFieldBool, "domute"},
                                             {DJMsgFieldDouble, "timestamp"},
                                             {DJMsgFieldEnd, nullptr}};
constexpr DJMsgField DJMsgSoundBeatLock[] = {{DJMsgFieldString, "type"},
                                             {DJMsgFieldUInt32, "id"},
                                             {DJMsgFieldBool, "dolock"},
                                             {DJMsgFieldDouble, "timestamp"},
                                             {DJMsgFieldEnd, nullptr}};
// The pan of one sound, picked by "id"; DJMsgMasterSetPan uses the same "pan" key without an "id".
constexpr DJMsgField DJMsgSoundSetPan[] = {{DJMsgFieldString, "type"},
                                           {DJMsgFieldUInt32, "id"},
                                           {DJMsgFieldFloat, "pan"},
                                           {DJMsgFieldDouble, "timestamp"},
                                           {DJMsgFieldEnd, nullptr}};
// There is no "id" here, so djMessageFieldKind answers DJMsgFieldEnd for that key with this row.
constexpr DJMsgField DJMsgSoundSetCrossFade[] = {{DJMsgFieldString, "type"},
                                                 {DJMsgFieldFloat, "crossfade"},
                                                 {DJMsgFieldDouble, "timestamp"},
                                                 {DJMsgFieldEnd, nullptr}};
// The row that uses this list is named "DJMsg_soundSync", without "Set".
constexpr DJMsgField DJMsgSoundSetSync[] = {{DJMsgFieldString, "type"},
                                            {DJMsgFieldUInt32, "id"},
                                            {DJMsgFieldBool, "dosync"},
                                            {DJMsgFieldEnd, nullptr}};
constexpr DJMsgField DJMsgSoundBendBy[] = {{DJMsgFieldString, "type"},
                                           {DJMsgFieldUInt32, "id"},
                                           {DJMsgFieldFloat, "amount"},
                                           {DJMsgFieldEnd, nullptr}};
// The five effect switches have equal lists but separate arrays, so one of them can gain a field
// without changing the other four messages.
constexpr DJMsgField DJMsgSoundFXReverbOn[] = {
    {DJMsgFieldString, "type"}, {DJMsgFieldUInt32, "id"}, {DJMsgFieldBool, "ison"}, {DJMsgFieldEnd, nullptr}};
constexpr DJMsgField DJMsgSoundFXBitcrushOn[] = {
    {DJMsgFieldString, "type"}, {DJMsgFieldUInt32, "id"}, {DJMsgFieldBool, "ison"}, {DJMsgFieldEnd, nullptr}};
constexpr DJMsgField DJMsgSoundFXWahOn[] = {
    {DJMsgFieldString, "type"}, {DJMsgFieldUInt32, "id"}, {DJMsgFieldBool, "ison"}, {DJMsgFieldEnd, nullptr}};
constexpr DJMsgField DJMsgSoundFXDelayOn[] = {
    {DJMsgFieldString, "type"}, {DJMsgFieldUInt32, "id"}, {DJMsgFieldBool, "ison"}, {DJMsgFieldEnd, nullptr}};
constexpr DJMsgField DJMsgSoundFXFlangeOn[] = {
    {DJMsgFieldString, "type"}, {DJMsgFieldUInt32, "id"}, {DJMsgFieldBool, "ison"}, {DJMsgFieldEnd, nullptr}};
// The two values are independent floats. As with the switches, each effect has its own copy of the
// list.
constexpr DJMsgField DJMsgSoundFXReverbSet[] = {{DJMsgFieldString, "type"},
                                                {DJMsgFieldUInt32, "id"},
                                                {DJMsgFieldFloat, "xvalue"},
                                                {DJMsgFieldFloat, "yvalue"},
                                                {DJMsgFieldEnd, nullptr}};
constexpr DJMsgField DJMsgSoundFXBitcrushSet[] = {{DJMsgFieldString, "type"},
                                                  {DJMsgFieldUInt32, "id"},
                                                  {DJMsgFieldFloat, "xvalue"},
                                                  {DJMsgFieldFloat, "yvalue"},
                                                  {DJMsgFieldEnd, nullptr}};
constexpr DJMsgField DJMsgSoundFXWahSet[] = {{DJMsgFieldString, "type"},
                                             {DJMsgFieldUInt32, "id"},
                                             {DJMsgFieldFloat, "xvalue"},
                                             {DJMsgFieldFloat, "yvalue"},
                                             {DJMsgFieldEnd, nullptr}};
constexpr DJMsgField DJMsgSoundFXDelaySet[] = {{DJMsgFieldString, "type"},
                                               {DJMsgFieldUInt32, "id"},
                                               {DJMsgFieldFloat, "xvalue"},
                                               {DJMsgFieldFloat, "yvalue"},
                                               {DJMsgFieldEnd, nullptr}};
constexpr DJMsgField DJMsgSoundFXFlangeSet[] = {{DJMsgFieldString, "type"},
                                                {DJMsgFieldUInt32, "id"},
                                                {DJMsgFieldFloat, "xvalue"},
                                                {DJMsgFieldFloat, "yvalue"},
                                                {DJMsgFieldEnd, nullptr}};
// If "loadleft" is missing the check still passes, and djMessageBool then answers nullopt, not
// false; the consumer has to tell these apart.
constexpr DJMsgField DJMsgPlaylistLoad[] = {
    {DJMsgFieldString, "type"}, {DJMsgFieldBool, "loadleft"}, {DJMsgFieldEnd, nullptr}};
// The type is the whole message. The content equals DJMsgEmpty, but each board message keeps a
// list of its own.
constexpr DJMsgField DJMsgBoardUp[] = {{DJMsgFieldString, "type"}, {DJMsgFieldEnd, nullptr}};
constexpr DJMsgField DJMsgBoardDown[] = {{DJMsgFieldString, "type"}, {DJMsgFieldEnd, nullptr}};
constexpr DJMsgField DJMsgBoardLeft[] = {{DJMsgFieldString, "type"}, {DJMsgFieldEnd, nullptr}};
constexpr DJMsgField DJMsgBoardRight[] = {{DJMsgFieldString, "type"}, {DJMsgFieldEnd, nullptr}};
constexpr DJMsgField DJMsgLoadToDeck[] = {
    {DJMsgFieldString, "type"}, {DJMsgFieldUInt32, "id"}, {DJMsgFieldEnd, nullptr}};
constexpr DJMsgField DJMsgMasterSetPan[] = {{DJMsgFieldString, "type"},
                                            {DJMsgFieldFloat, "pan"},
                                            {DJMsgFieldDouble, "timestamp"},
                                            {DJMsgFieldEnd, nullptr}};
constexpr DJMsgField DJMsgMasterSetVolume[] = {{DJMsgFieldString, "type"},
                                               {DJMsgFieldFloat, "volume"},
                                               {DJMsgFieldDouble, "timestamp"},
                                               {DJMsgFieldEnd, nullptr}};
// The strings may be empty, since only their kind is checked. "table" is an unsigned integer like
// "id", so a fraction such as 1.5 is OutOfRange, while "length" accepts it.
constexpr DJMsgField DJMsgSoundAdded[] = {{DJMsgFieldString, "type"},   {DJMsgFieldString, "title"},
                                          {DJMsgFieldString, "artist"}, {DJMsgFieldString, "album"},
                                          {DJMsgFieldUInt32, "id"},     {DJMsgFieldUInt32, "table"},
                                          {DJMsgFieldFloat, "length"},  {DJMsgFieldEnd, nullptr}};
constexpr DJMsgField DJMsgSoundRemoved[] = {
    {DJMsgFieldString, "type"}, {DJMsgFieldUInt32, "id"}, {DJMsgFieldEnd, nullptr}};
// The array may have any length, even zero; each element has to pass as a float.
constexpr DJMsgField DJMsgSoundBeatTimes[] = {{DJMsgFieldString, "type"},
                                              {DJMsgFieldUInt32, "id"},
                                              {DJMsgFieldFloatArray, "times"},
                                              {DJMsgFieldEnd, nullptr}};
// One bad element fails the whole field: {0.5, 1e39} gives OutOfRange with the key "values", and
// the result does not say which element it was.
constexpr DJMsgField DJMsgSoundWaveformValues[] = {{DJMsgFieldString, "type"},
                                                   {DJMsgFieldUInt32, "id"},
                                                   {DJMsgFieldFloatArray, "values"},
                                                   {DJMsgFieldEnd, nullptr}};

} // namespace

// Wire order: the remote codec numbers and writes messages by this order.
const DJMessageDef DJMessageDefs[kDJMessageDefCount + 1] = {
    {"DJMsg_connectionEchoServer", DJMsgEmpty},
    {"DJMsg_connectionEchoClient", DJMsgEmpty},
    {"DJMsg_infoTimeBase", DJMsgInfoTimeBase},
    {"DJMsg_soundPlaying", DJMsgSoundPlayingChanged},
    {"DJMsg_soundSpeedChanged", DJMsgSoundSpeedChanged},
    {"DJMsg_soundTimePosChanged", DJMsgSoundTimePosChanged},
    {"DJMsg_soundScratch", DJMsgSoundScratch},
    {"DJMsg_soundFreeze", DJMsgSoundFreeze},
    {"DJMsg_soundImpulse", DJMsgSoundImpulse},
    {"DJMsg_soundSegment", DJMsgSoundSegment},
    {"DJMsg_soundSetCue", DJMsgSoundSetCue},
    {"DJMsg_soundJumpToCue", DJMsgSoundJumpToCue},
    {"DJMsg_soundLoopOn", DJMsgSoundLoopOn},
    {"DJMsg_soundLoopFractionSet", DJMsgSoundLoopFractionSet},
    {"DJMsg_soundSetGain", DJMsgSoundSetGain},
    {"DJMsg_soundSetTreble", DJMsgSoundSetTreble},
    {"DJMsg_soundMuteTreble", DJMsgSoundMuteTreble},
    {"DJMsg_soundSetMid", DJMsgSoundSetMid},
    {"DJMsg_soundMuteMid", DJMsgSoundMuteMid},
    {"DJMsg_soundSetBass", DJMsgSoundSetBass},
    {"DJMsg_soundMuteBass", DJMsgSoundMuteBass},
    {"DJMsg_soundBeatLock", DJMsgSoundBeatLock},
    {"DJMsg_soundSetPan", DJMsgSoundSetPan},
    {"DJMsg_soundSetCrossFade", DJMsgSoundSetCrossFade},
    {"DJMsg_soundSync", DJMsgSoundSetSync},
    {"DJMsg_soundBendBy", DJMsgSoundBendBy},
    {"DJMsg_soundFXReverbOn", DJMsgSoundFXReverbOn},
    {"DJMsg_soundFXBitcrushOn", DJMsgSoundFXBitcrushOn},
    {"DJMsg_soundFXWahOn", DJMsgSoundFXWahOn},
    {"DJMsg_soundFXDelayOn", DJMsgSoundFXDelayOn},
    {"DJMsg_soundFXFlangeOn", DJMsgSoundFXFlangeOn},
    {"DJMsg_soundFXReverbSet", DJMsgSoundFXReverbSet},
    {"DJMsg_soundFXBitcrushSet", DJMsgSoundFXBitcrushSet},
    {"DJMsg_soundFXWahSet", DJMsgSoundFXWahSet},
    {"DJMsg_soundFXDelaySet", DJMsgSoundFXDelaySet},
    {"DJMsg_soundFXFlangeSet", DJMsgSoundFXFlangeSet},
    {"DJMsg_playlistLoad", DJMsgPlaylistLoad},
    {"DJMsg_boardUp", DJMsgBoardUp},
    {"DJMsg_boardDown", DJMsgBoardDown},
    {"DJMsg_boardLeft", DJMsgBoardLeft},
    {"DJMsg_boardRight", DJMsgBoardRight},
    {"DJMsg_loadToDeck", DJMsgLoadToDeck},
    {"DJMsg_masterSetPan", DJMsgMasterSetPan},
    {"DJMsg_masterSetVolume", DJMsgMasterSetVolume},
    {"DJMsg_soundAdded", DJMsgSoundAdded},
    {"DJMsg_soundRemoved", DJMsgSoundRemoved},
    {"DJMsg_soundBeatTimes", DJMsgSoundBeatTimes},
    {"DJMsg_soundWaveformValues", DJMsgSoundWaveformValues},
    {nullptr, nullptr},
};

// Searches from the first row and compares the full text, case included. The answer points into
// the static table, so it stays valid and must not be freed; null means that no row has the name.
const DJMessageDef* findDJMessageDef(std::string_view name) {
    for (const DJMessageDef* def = DJMessageDefs; def->name != nullptr; ++def) {
        if (name == def->name) {
            return def;
        }
    }
    return nullptr;
}

std::size_t djMessageFieldCount(const DJMessageDef& def) {
    std::size_t count = 0;
    // Counts up to the end record, with "type" included: 1 for DJMsgEmpty, 7 for DJMsgSoundAdded.
    // A row without a list, such as the closing one, gives 0 instead of reading through null.
    while (def.fields && def.fields[count].kind != DJMsgFieldEnd) {
        ++count;
    }
    return count;
}

// The end marker doubles as "not found", so callers compare the answer with DJMsgFieldEnd before
// they use it. The end record's null key is never compared, because the loop stops on its kind
// first.
DJMsgFieldKind djMessageFieldKind(const DJMessageDef& def, std::string_view key) {
    for (const DJMsgField* field = def.fields; field && field->kind != DJMsgFieldEnd; ++field) {
        if (key == field->key) {
            return static_cast<DJMsgFieldKind>(field->kind);
        }
    }
    return DJMsgFieldEnd;
}

namespace {

constexpr double kUInt32Max = 4294967295.0;
constexpr double kFloatMax = std::numeric_limits<float>::max();

// An empty list allows no key.
bool allowed(std::initializer_list<std::string_view> keys, std::string_view key) {
    for (std::string_view k : keys) {
        if (k == key) {
            return true;
        }
    }
    return false;
}

// Checks one number of a field of `kind` (bool, float, double, uint32 or a
// float-array element).
DJMessageProblem checkNumber(const Value& value, DJMsgFieldKind kind, bool nonFiniteAllowed) {
    if (!value.isNumber()) {
        return DJMessageProblem::WrongKind;
    }
    // Integers and bools cannot be NaN or infinite, and even the largest 64-bit integer, about
    // 9.2e18, lies far below the float limit of about 3.4e38. Only an unsigned field can therefore
    // refuse them for their size.
    if (!value.isReal()) {
        if (kind == DJMsgFieldUInt32) {
            const std::int64_t i = value.toInt();
            // Compared in 64 bits, before any narrowing: 4294967296 is refused here, whereas cut
            // to 32 bits it would turn into 0.
            if (i < 0 || i > static_cast<std::int64_t>(kUInt32Max)) {
                return DJMessageProblem::OutOfRange;
            }
        }
        return DJMessageProblem::None;
    }
    const double d = value.toDouble();
    if (!std::isfinite(d)) {
        // The caller's permission counts for floating-point kinds alone. NaN in a bool or unsigned
        // field is NotFinite even if its key is allowed, because those kinds cannot represent it.
        const bool mayBeNonFinite =
            nonFiniteAllowed &&
            (kind == DJMsgFieldFloat || kind == DJMsgFieldDouble || kind == DJMsgFieldFloatArray);
        return mayBeNonFinite ? DJMessageProblem::None : DJMessageProblem::NotFinite;
    }
    switch (kind) {
    case DJMsgFieldFloat:
    case DJMsgFieldFloatArray:
        // 1e39 is finite as a double but too large for a float, hence OutOfRange. Infinities have
        // been dealt with above and do not reach this comparison.
        return std::fabs(d) > kFloatMax ? DJMessageProblem::OutOfRange : DJMessageProblem::None;
    case DJMsgFieldUInt32:
        // The floor comparison catches fractions: 7.0 passes, 7.5 does not. This matches what
        // djMessageUInt32 accepts, so a value that passes here can also be read there.
        return d < 0.0 || d > kUInt32Max || std::floor(d) != d ? DJMessageProblem::OutOfRange
                                                               : DJMessageProblem::None;
    // Bool and double fields accept any finite real.
    default:
        return DJMessageProblem::None;
    }
}

DJMessageProblem checkField(const Value& value, DJMsgFieldKind kind, bool nonFiniteAllowed) {
    switch (kind) {
    case DJMsgFieldString:
        return value.isString() ? DJMessageProblem::None : DJMessageProblem::WrongKind;
    case DJMsgFieldData:
        return value.isData() ? DJMessageProblem::None : DJMessageProblem::WrongKind;
    case DJMsgFieldFloatArray:
        if (!value.isArray()) {
            return DJMessageProblem::WrongKind;
        }
        // Elements are checked under the array's own kind, which checkNumber treats like a single
        // float. A nested array or a string inside is WrongKind, and permission for non-finite
        // values covers every element.
        for (const Value& element : value.asArray()) {
            if (DJMessageProblem p = checkNumber(element, kind, nonFiniteAllowed);
                p != DJMessageProblem::None) {
                return p;
            }
        }
        return DJMessageProblem::None;
    case DJMsgFieldBool:
    case DJMsgFieldFloat:
    case DJMsgFieldDouble:
    case DJMsgFieldUInt32:
        return checkNumber(value, kind, nonFiniteAllowed);
    // The remaining kinds pass unchecked, so a kind newly added to the enumeration needs a case
    // above before its values are tested.
    default:
        return DJMessageProblem::None;
    }
}

} // namespace

// Stops at the first problem and names its field. A "DJMsg_soundSetGain" with id 4294967296 and a
// string as gain gives OutOfRange for "id", as "id" comes first in the list; "gain" is not looked
// at. nonFiniteAllowed holds the field keys that may carry NaN or infinity in this call.
DJMessageCheck checkDJMessage(const DJMessage& message,
                              std::initializer_list<std::string_view> nonFiniteAllowed) {
    // Must come before the find calls; the key stays empty, as no field is to blame.
    if (!message.isDictionary()) {
        return {DJMessageProblem::NotADictionary, {}};
    }
    // A "type" that is present but not a string counts as missing too.
    const Value* type = message.find(kDJMessageTypeKey);
    if (!type || !type->isString()) {
        return {DJMessageProblem::MissingType, std::string(kDJMessageTypeKey)};
    }
    // The row decides which keys are checked, so without one nothing further can be tested.
    const DJMessageDef* def = findDJMessageDef(type->asString());
    if (!def) {
        return {DJMessageProblem::UnknownType, std::string(kDJMessageTypeKey)};
    }
    // The first field is "type", checked above.
    for (const DJMsgField* field = def->fields + 1; field->kind != DJMsgFieldEnd; ++field) {
        const Value* value = message.find(field->key);
        // A missing field is not a problem: a message with nothing but a known "type" passes.
        // Consumers meet the gap as nullopt from the typed readers.
        if (!value) {
            continue;
        }
        // The permission is worked out per field, so allowing "timepos" leaves NaN in "timestamp"
        // an error.
        const DJMessageProblem problem = checkField(*value, static_cast<DJMsgFieldKind>(field->kind),
                                                    allowed(nonFiniteAllowed, field->key));
        if (problem != DJMessageProblem::None) {
            return {problem, field->key};
        }
    }
    // Reached when every listed field that is present has passed; an empty result stands for no
    // problem.
    return {};
}

// The key appears only in the texts for WrongKind, OutOfRange and NotFinite, for example: field
// "id" is out of range. The other texts describe the message as a whole.
std::string describeDJMessageProblem(const DJMessageCheck& check) {
    const std::string field = "field \"" + check.key + "\"";
    switch (check.problem) {
    case DJMessageProblem::None:
        return "no problem";
    case DJMessageProblem::NotADictionary:
        return "the message is not a dictionary";
    case DJMessageProblem::MissingType:
        return "the message has no \"type\" string";
    case DJMessageProblem::UnknownType:
        return "the message type is not in the message table";
    case DJMessageProblem::WrongKind:
        return field + " holds a value of the wrong kind";
    case DJMessageProblem::OutOfRange:
        return field + " is out of range";
    case DJMessageProblem::NotFinite:
        return field + " is not finite";
    }
    // Reached only by a value outside the listed problems. With no default in the switch, a
    // compiler that warns about unhandled enumerators can point out a new one.
    return "unknown problem";
}

} // namespace tw
