/*
 * Builds one table of named MIDI handlers on first use and runs a handler from it by name.
 * buildRows puts the left deck's rows first, then the right deck's, both made by the same
 * functions with a side flag, then the rows that belong to neither deck. callMIDIInputHandler
 * finds the row through handlersByName and calls it with the decoded key. A handler then either
 * returns a message or hands a closure to postDeckWork and returns nullopt. The name lookup keeps
 * pointers into the table, so the table must not change once it is built.
 */
#include "controllers/MIDIInputHandlers.h"

#include "engine/api/DJAudioRef.h"
#include "model/ControllerMessageConversion.h"
#include "model/MainWindowService.h"
#include "model/TWDeckController.h"
#include "platform/MainThread.h"

#include <cmath>
#include <limits>

namespace tw {

namespace {

using CMC = ControllerMessageConversion;
using Deck = TWDeckController;

// A press: any value but 0 (a value that is not a number counts).
bool isPress(float v) {
    // Negative zero equals 0 and so is no press, while 0.01 and -1 both are.
    return v != 0.0f;
}

// The right deck's play, cue-4 jump and kill controls act only at exactly 1.0.
bool isPressOn(bool left, float v) {
    // A value of 0.5 is therefore a press on the left deck and ignored on the right.
    return left ? isPress(v) : v == 1.0f;
}

// Asks for the deck afresh on each call. The result can be null, so callers test it before use.
std::shared_ptr<Deck> deckOf(bool left) {
    return left ? MainWindowService::leftDeck() : MainWindowService::rightDeck();
}

// A flag of the deck as it stands now; a missing deck reads false.
bool deckFlag(bool left, bool (Deck::*flag)() const) {
    // The local shared_ptr keeps the deck alive while its flag is read, even if the main window
    // lets go of it meanwhile.
    const auto deck = deckOf(left);
    return deck && ((*deck).*flag)();
}

// Runs `work` on the main thread on the deck of that side, when there is one then.
void postDeckWork(bool left, std::function<void(Deck&)> work) {
    // Captures the side and not the deck, so work waiting in the queue does not keep a deck alive.
    MainThread::post([left, work = std::move(work)] {
        if (const auto deck = deckOf(left)) {
            work(*deck);
        }
    });
}

std::uint32_t deckId(bool left) {
    return left ? DJDeckIdLeft : DJDeckIdRight;
}

// Switches the loop off, or on again at the length it had before. Runs on the main thread through
// postDeckWork.
void toggleLoop(Deck& deck) {
    if (deck.isLoopActive()) {
        deck.turnOffLoop();
    } else {
        // A remembered length of 0 or less means there is none to restore, so the loop starts at 1
        // beat.
        const float previous = deck.loopPreviousFraction();
        deck.setLoopFraction(previous > 0.0f ? previous : 1.0f);
    }
    deck.notifyOfChangesOnMainThread({"loopFraction", "isLoopActive"});
}

// Doubles or halves the loop length by the sign of v; its size does not matter. With v at 0 the
// length stays the same but is still written back and announced.
void resizeLoop(Deck& deck, float v) {
    const bool active = deck.isLoopActive();
    float f = active ? deck.loopFraction() : deck.loopPreviousFraction();
    // The limit is tested before the step: 4 is below 8 and becomes 8, while 8 stays 8. Downwards,
    // 0.5 becomes 0.25 and 0.25 stays. Lengths that are powers of two thus stop exactly at the
    // limits.
    if (v > 0.0f && f < kMIDILoopMaxBeats) {
        f *= 2.0f;
    } else if (v < 0.0f && f > kMIDILoopMinBeats) {
        f *= 0.5f;
    }
    if (active) {
        deck.setLoopFraction(f);
    } else {
        // With the loop off, the new length goes where toggleLoop will look for it, so resizing
        // prepares the next loop without starting one.
        deck.setLoopPreviousFraction(f);
    }
    deck.notifyOfChangesOnMainThread({"loopFraction", "isLoopActive"});
}

// Negative seconds move the position back, positive ones forward. Without an audio reference the
// bend is dropped.
void bend(Deck& deck, float seconds) {
    if (const auto ref = deck.audioRef()) {
        ref->bendPositionBy(seconds);
    }
}

// One effect: its flag's getter and setter, its amounts' setters, and the value names.
struct Effect {
    // The three name parts differ only for the wah: control "LeftWahOn" goes to handler
    // "LeftFXWahOn", but "LeftWahSetX" goes to "LeftFXWahwahSetX".
    const char* controlPart;   // "Bitcrush", "Delay", ...
    const char* handlerPart;   // "Bitcrush", "Delay", ..., "Wahwah" for the amounts
    const char* handlerOnPart; // "Bitcrush", ..., "Wah" for the toggle
    // Member pointers let one pair of closures in addEffectRows serve all the effects.
    bool (Deck::*isOn)() const;
    void (Deck::*setOn)(bool);
    void (Deck::*setX)(float);
    void (Deck::*setY)(float);
    // These names go to the deck's change notification, so they must match the values the setters
    // above change.
    const char* onName;
    const char* xName;
    const char* yName;
};

// The controls called Delay drive the deck's echo: "LeftDelayOn" flips isFXEchoOn. A new effect
// needs just a row here, as addEffectRows makes its three controls from it.
const Effect kEffects[] = {
    {"Bitcrush", "Bitcrush", "Bitcrush", &Deck::isFXBitcrushOn, &Deck::setIsFXBitcrushOn,
     &Deck::setFxBitcrushX, &Deck::setFxBitcrushY, "isFXBitcrushOn", "fxBitcrushX", "fxBitcrushY"},
    {"Delay", "Delay", "Delay", &Deck::isFXEchoOn, &Deck::setIsFXEchoOn, &Deck::setFxEchoX, &Deck::setFxEchoY,
     "isFXEchoOn", "fxEchoX", "fxEchoY"},
    {"Flanger", "Flanger", "Flanger", &Deck::isFXFlangerOn, &Deck::setIsFXFlangerOn, &Deck::setFxFlangerX,
     &Deck::setFxFlangerY, "isFXFlangerOn", "fxFlangerX", "fxFlangerY"},
    {"Reverb", "Reverb", "Reverb", &Deck::isFXReverbOn, &Deck::setIsFXReverbOn, &Deck::setFxReverbX,
     &Deck::setFxReverbY, "isFXReverbOn", "fxReverbX", "fxReverbY"},
    {"Wah", "Wahwah", "Wah", &Deck::isFXWahwahOn, &Deck::setIsFXWahwahOn, &Deck::setFxWahwahX,
     &Deck::setFxWahwahY, "isFXWahwahOn", "fxWahwahX", "fxWahwahY"},
    {"Filter", "Filter", "Filter", &Deck::isFXFilterOn, &Deck::setIsFXFilterOn, &Deck::setFxFilterX,
     &Deck::setFxFilterY, "isFXFilterOn", "fxFilterX", "fxFilterY"},
};

// The effect group: the left deck's group is echo, reverb and filter, the
// right deck's echo and reverb.
void toggleEffectGroup(Deck& deck, bool left) {
    // The filter is not asked.
    const bool anyOn = deck.isFXBitcrushOn() || deck.isFXEchoOn() || deck.isFXFlangerOn() ||
                       deck.isFXReverbOn() || deck.isFXWahwahOn();
    // The group gets one common state instead of each flag being flipped. With echo on and reverb
    // off, a press sets both off, and the next press sets both on.
    const bool on = !anyOn;
    deck.setIsFXEchoOn(on);
    deck.setIsFXReverbOn(on);
    if (left) {
        deck.setIsFXFilterOn(on);
    }
    Deck::ValueNames names{"isFXBitcrushOn", "isFXEchoOn", "isFXFlangerOn", "isFXReverbOn", "isFXWahwahOn"};
    if (left) {
        names.push_back("isFXFilterOn");
    }
    deck.notifyOfChangesOnMainThread(std::move(names));
}

void setEffectGroup(Deck& deck, bool left, bool isX, float v) {
    // Writes the amounts of one axis and leaves the on flags alone, so amounts can be set while
    // the effects are off.
    if (isX) {
        deck.setFxEchoX(v);
        deck.setFxReverbX(v);
        if (left) {
            deck.setFxFilterX(v);
        }
    } else {
        deck.setFxEchoY(v);
        deck.setFxReverbY(v);
        if (left) {
            deck.setFxFilterY(v);
        }
    }
    // The suffix completes the value names: "fxEcho" and "X" give "fxEchoX", as spelled in
    // kEffects.
    const char* axis = isX ? "X" : "Y";
    Deck::ValueNames names;
    for (const char* fx : {"fxBitcrush", "fxEcho", "fxFlanger", "fxReverb", "fxWahwah"}) {
        names.push_back(std::string(fx) + axis);
    }
    if (left) {
        names.push_back(std::string("fxFilter") + axis);
    }
    deck.notifyOfChangesOnMainThread(std::move(names));
}

using Result = std::optional<DJMessage>;

// The rows of one deck as they are made: each named "DJMIDIInput_" and
// "_input_" with the deck's side.
struct DeckRows {
    // Picks the deck, and also the press rule of isPressOn and whether the filter belongs to the
    // effect group.
    bool left;
    std::string side;
    std::uint32_t id;
    std::vector<MIDIInputHandlerRow> rows;

    // On the left deck the part "Speed_Dial" gives the control "DJMIDIInput_LeftSpeed_Dial" and
    // the handler "_input_LeftSpeed_Dial:". The closing colon is part of the handler's name, so a
    // lookup without it finds nothing.
    void add(const std::string& controlPart, const std::string& handlerPart, MIDIInputHandlerFunction run) {
        rows.push_back(
            {"DJMIDIInput_" + side + controlPart, "_input_" + side + handlerPart + ":", std::move(run)});
    }
    void same(const std::string& part, MIDIInputHandlerFunction run) { add(part, part, std::move(run)); }
};

// The pitch lock, speed and sync controls.
void addPlayRows(DeckRows& r) {
    // The closures below capture by value. Copying the side and id into locals first keeps each
    // closure from carrying a copy of the whole DeckRows with all rows made so far.
    const bool left = r.left;
    const std::uint32_t id = r.id;
    const Result none = std::nullopt;
    r.same("PitchLock_Btn", [=](const DJMIDIKey& k) -> Result {
        // Buttons also report their release, as 0. Without this test a push and release would
        // toggle twice.
        if (!isPress(k.value()))
            return none;
        // The message carries the wanted state, the opposite of the flag read at the press. With
        // no deck the flag reads false, so the message asks for true.
        return CMC::makeDictSetBeatLock(id, !deckFlag(left, &Deck::isPitchLockOn));
    });
    // A dial has no press test, because 0 is a position like the others and must get through.
    r.same("Speed_Dial", [=](const DJMIDIKey& k) -> Result { return CMC::makeDictSpeed(id, k.value()); });
    r.same("Sync_Btn", [=](const DJMIDIKey& k) -> Result {
        if (!isPress(k.value()))
            return none;
        return CMC::makeDictSetSync(id, !deckFlag(left, &Deck::isSpeedSyncOn));
    });
}

// Setting and jumping to each cue.
void addCueRows(DeckRows& r) {
    const bool left = r.left;
    const std::uint32_t id = r.id;
    const Result none = std::nullopt;
    for (int cue = 0; cue < Deck::kCueCount; ++cue) {
        // Names count cues from 1 and messages from 0, so "Cue1Set_Btn" sends cue 0.
        const std::string n = std::to_string(cue + 1);
        // No position of its own: the deck marks the cue where the track plays.
        r.same("Cue" + n + "Set_Btn", [=](const DJMIDIKey& k) -> Result {
            if (!isPress(k.value()))
                return none;
            return CMC::makeDictSetCue(id, cue, std::numeric_limits<float>::quiet_NaN());
        });
        // Index 3 is cue 4. The stricter rule covers its jump alone: on the right deck a value of
        // 0.5 still sets cue 4 but does not jump to it.
        const bool strict = cue == 3;
        r.same("Cue" + n + "Jump_Btn", [=](const DJMIDIKey& k) -> Result {
            if (!(strict ? isPressOn(left, k.value()) : isPress(k.value())))
                return none;
            return CMC::makeDictJumpToCue(id, cue);
        });
    }
}

// The loop switch and its length.
void addLoopRows(DeckRows& r) {
    const bool left = r.left;
    const Result none = std::nullopt;
    r.same("LoopOn_Btn", [=](const DJMIDIKey& k) -> Result {
        if (isPress(k.value()))
            postDeckWork(left, toggleLoop);
        // The work has been posted, so there is no message for the caller to send.
        return none;
    });
    r.same("LoopFractionResize", [=](const DJMIDIKey& k) -> Result {
        // The key is a reference that belongs to the caller, so its value is copied out before the
        // posted work outlives this call.
        const float v = k.value();
        postDeckWork(left, [v](Deck& deck) { resizeLoop(deck, v); });
        return none;
    });
}

// Each EQ band's dial and kill switch.
void addEqRows(DeckRows& r) {
    const bool left = r.left;
    const std::uint32_t id = r.id;
    const Result none = std::nullopt;
    // Ties a band's name to its two message makers and to the flag that its kill switch inverts.
    struct Band {
        const char* part;
        DJMessage (*set)(std::uint32_t, float);
        DJMessage (*mute)(std::uint32_t, bool);
        bool (Deck::*killed)() const;
    };
    // The list of bands is a temporary that ends with the loop. The closures stay valid because
    // they capture a copy of the band, not the reference.
    for (const Band& band :
         {Band{"EQHigh", &CMC::makeDictSetTreble, &CMC::makeDictMuteTreble, &Deck::isEQHighKilled},
          Band{"EQMid", &CMC::makeDictSetMid, &CMC::makeDictMuteMid, &Deck::isEQMidKilled},
          Band{"EQLow", &CMC::makeDictSetBass, &CMC::makeDictMuteBass, &Deck::isEQLowKilled}}) {
        r.same(std::string(band.part) + "_Dial",
               [=](const DJMIDIKey& k) -> Result { return band.set(id, k.value()); });
        r.same(std::string(band.part) + "Kill_Btn", [=](const DJMIDIKey& k) -> Result {
            if (!isPressOn(left, k.value()))
                return none;
            // A kill switch toggles: it sends mute when the band is not killed now, and unmute
            // when it is.
            return band.mute(id, !deckFlag(left, band.killed));
        });
    }
}

// Browsing, loading, volume, play and the jog wheel.
void addTransportRows(DeckRows& r) {
    const bool left = r.left;
    const std::uint32_t id = r.id;
    const Result none = std::nullopt;
    // Does nothing for any value, yet keeps the control in both name maps. The caller gets the
    // same nullopt as for an unknown name. The next control and the stop button work alike.
    r.same("Previous_Btn", [=](const DJMIDIKey&) -> Result { return none; });
    r.same("Next_Btn", [=](const DJMIDIKey&) -> Result { return none; });
    // Here the side stands inside the name, as in "LoadToLeft_Btn". The add method puts it right
    // after the prefix, so this row is written out in full.
    r.rows.push_back(
        {left ? "DJMIDIInput_LoadToLeft_Btn" : "DJMIDIInput_LoadToRight_Btn",
         left ? "_input_LoadToLeft_Btn:" : "_input_LoadToRight_Btn:", [=](const DJMIDIKey& k) -> Result {
             if (!isPress(k.value()))
                 return none;
             return CMC::makeDictLoadToDeck(id);
         }});
    r.same("Volume_Dial", [=](const DJMIDIKey& k) -> Result { return CMC::makeDictSetGain(id, k.value()); });
    r.same("Stop_Btn", [=](const DJMIDIKey&) -> Result { return none; });
    r.same("PlayPause_Btn", [=](const DJMIDIKey& k) -> Result {
        // Both press and release reach this handler, but the right deck reacts to exactly 1.0 and
        // the left to any value other than 0.
        if (!isPressOn(left, k.value()))
            return none;
        return CMC::makeDictSoundPlaying(id, !deckFlag(left, &Deck::isPlayOn));
    });
    // The wheel's value goes on with its sign and size kept, unlike the bend controls, which
    // reduce it to a fixed step.
    r.same("Jog_Wheel", [=](const DJMIDIKey& k) -> Result { return CMC::makeDictImpulse(id, k.value()); });
}

// Bending the deck's position.
void addBendRows(DeckRows& r) {
    const bool left = r.left;
    const Result none = std::nullopt;
    r.same("BendBy", [=](const DJMIDIKey& k) -> Result {
        const float v = k.value();
        // Two comparisons rather than a test against 0, since a value that is not a number must
        // not pass: it would fail the next test and bend backwards.
        if (v > 0.0f || v < 0.0f) {
            // Only the direction is taken from the value, so 5 and 0.2 both bend by 0.01 s.
            const float step = v > 0.0f ? kMIDIBendStepSeconds : -kMIDIBendStepSeconds;
            postDeckWork(left, [step](Deck& deck) { bend(deck, step); });
        }
        return none;
    });
    // The button sets the direction, so a negative press value still bends backwards by one step.
    r.same("BendBackward", [=](const DJMIDIKey& k) -> Result {
        if (isPress(k.value()))
            postDeckWork(left, [](Deck& deck) { bend(deck, -kMIDIBendStepSeconds); });
        return none;
    });
    r.same("BendForward", [=](const DJMIDIKey& k) -> Result {
        if (isPress(k.value()))
            postDeckWork(left, [](Deck& deck) { bend(deck, kMIDIBendStepSeconds); });
        return none;
    });
}

// The effects: all at once, and each on its own.
void addEffectRows(DeckRows& r) {
    const bool left = r.left;
    const Result none = std::nullopt;
    r.same("FXAllOn", [=](const DJMIDIKey& k) -> Result {
        if (isPress(k.value()))
            postDeckWork(left, [left](Deck& deck) { toggleEffectGroup(deck, left); });
        return none;
    });
    // Amounts are passed on without a press test, because 0 is a valid amount.
    for (bool isX : {true, false}) {
        r.same(isX ? "FXAllXSet" : "FXAllYSet", [=](const DJMIDIKey& k) -> Result {
            const float v = k.value();
            postDeckWork(left, [left, isX, v](Deck& deck) { setEffectGroup(deck, left, isX, v); });
            return none;
        });
    }
    for (const Effect& fx : kEffects) {
        // The side is added in front of both parts, so bitcrush on the right deck becomes
        // "RightBitcrushOn" and "RightFXBitcrushOn".
        r.add(std::string(fx.controlPart) + "On", std::string("FX") + fx.handlerOnPart + "On",
              [=](const DJMIDIKey& k) -> Result {
                  if (isPress(k.value())) {
                      // The flag is read when the work runs, not at the press. Two presses waiting
                      // in the queue thus flip it twice and leave it as it was.
                      postDeckWork(left, [fx](Deck& deck) {
                          (deck.*fx.setOn)(!(deck.*fx.isOn)());
                          deck.notifyOfChangeOnMainThread(fx.onName);
                      });
                  }
                  return none;
              });
        for (bool isX : {true, false}) {
            r.add(std::string(fx.controlPart) + (isX ? "SetX" : "SetY"),
                  std::string("FX") + fx.handlerPart + (isX ? "SetX" : "SetY"),
                  [=](const DJMIDIKey& k) -> Result {
                      const float v = k.value();
                      // The closure takes its own copy of the effect's row, the axis and the
                      // value, since it runs after this handler has returned.
                      postDeckWork(left, [fx, isX, v](Deck& deck) {
                          (deck.*(isX ? fx.setX : fx.setY))(v);
                          deck.notifyOfChangeOnMainThread(isX ? fx.xName : fx.yName);
                      });
                      return none;
                  });
        }
    }
}

// The order of these calls fixes the order of the deck's rows in the table.
std::vector<MIDIInputHandlerRow> deckRows(bool left) {
    DeckRows r{left, left ? "Left" : "Right", deckId(left), {}};
    addPlayRows(r);
    addCueRows(r);
    addLoopRows(r);
    addEqRows(r);
    addTransportRows(r);
    addBendRows(r);
    addEffectRows(r);
    // A member is not moved out by a plain return, so without std::move all the rows would be
    // copied.
    return std::move(r.rows);
}

std::vector<MIDIInputHandlerRow> buildRows() {
    using Result = std::optional<DJMessage>;
    std::vector<MIDIInputHandlerRow> rows = deckRows(true);
    // The temporary vector lives until the loop ends, so its rows can be moved out one at a time.
    for (auto& row : deckRows(false)) {
        rows.push_back(std::move(row));
    }
    rows.push_back({"DJMIDIInput_CrossFade_Dial", "_input_CrossFade_Dial:", [](const DJMIDIKey& k) -> Result {
                        return CMC::makeDictSetCrossFade(k.value());
                    }});
    // Adds a button that sends a fixed message on a press. The handler copies the function
    // pointer, while the reference to rows is used only during this build.
    auto board = [&](const char* name, DJMessage (*make)()) {
        rows.push_back({std::string("DJMIDIInput_") + name, std::string("_input_") + name + ":",
                        [make](const DJMIDIKey& k) -> Result {
                            if (!isPress(k.value()))
                                return std::nullopt;
                            return make();
                        }});
    };
    board("Up", &CMC::makeDictBoardUp);
    board("Down", &CMC::makeDictBoardDown);
    board("Left", &CMC::makeDictBoardLeft);
    board("Right", &CMC::makeDictBoardRight);
    // One step of the library wheel moves the selection once, whatever its size.
    rows.push_back({"DJMIDIInput_LibrarySelect", "_input_LibrarySelect:", [](const DJMIDIKey& k) -> Result {
                        // A turn of 3 sends one step down and -1 one step up. With 0, or a value
                        // that is not a number, both tests fail and nothing is sent.
                        if (k.value() > 0.0f)
                            return CMC::makeDictBoardDown();
                        if (k.value() < 0.0f)
                            return CMC::makeDictBoardUp();
                        return std::nullopt;
                    }});
    return rows;
}

const std::map<std::string, const MIDIInputHandlerFunction*, std::less<>>& handlersByName() {
    // Built on the first call. The language makes other threads that arrive meanwhile wait until
    // it is complete.
    static const auto kByName = [] {
        std::map<std::string, const MIDIInputHandlerFunction*, std::less<>> out;
        for (const auto& row : midiInputHandlerRows()) {
            // Points into the static table, whose rows never move after it is built. Were two rows
            // to share a handler name, the later one would win.
            out[row.handler] = &row.run;
        }
        return out;
    }();
    return kByName;
}

} // namespace

const std::vector<MIDIInputHandlerRow>& midiInputHandlerRows() {
    // Built once and constant from then on, which lets the MIDI thread read it without a lock.
    static const std::vector<MIDIInputHandlerRow> kRows = buildRows();
    return kRows;
}

const std::map<std::string, std::string, std::less<>>& midiControlMethodMap() {
    static const auto kMap = [] {
        std::map<std::string, std::string, std::less<>> out;
        for (const auto& row : midiInputHandlerRows()) {
            // Both maps come from the same rows, so each handler name found here can be run by
            // callMIDIInputHandler.
            out[row.control] = row.handler;
        }
        return out;
    }();
    return kMap;
}

std::optional<DJMessage> callMIDIInputHandler(std::string_view handlerName, const DJMIDIKey& key) {
    const auto& byName = handlersByName();
    // The map's transparent comparison takes the string_view as it is, without making a string for
    // each incoming message.
    auto it = byName.find(handlerName);
    if (it == byName.end()) {
        return std::nullopt;
    }
    // Runs on the calling thread; the handler itself decides what to post to the main thread.
    return (*it->second)(key);
}

} // namespace tw
