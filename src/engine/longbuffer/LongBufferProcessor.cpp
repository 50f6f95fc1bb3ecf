/*
 * Builds a sound's decoding and rendering parts and passes its callers' changes on to them. The
 * constructor makes the change record, and SetFilePath builds the rest in dependency order, the
 * producer and its output exchange for a streamed sound only. A control call writes the record
 * first and then, for a new speed, position or loop, tells the loader too, so that decoding can
 * head there before the producer's next cycle. GetData reads through the consumer with the current
 * scratch epoch and speed. Before SetFilePath the controls still reach the record, while reads
 * give silence.
 */
#include "engine/longbuffer/LongBufferProcessor.h"

#include "engine/decoding/ChunkLoader.h"
#include "engine/decoding/DJAudioFile.h"
#include "engine/decoding/DecodedChunkTable.h"
#include "engine/longbuffer/LongBufferConsumer.h"
#include "engine/longbuffer/LongBufferControls.h"
#include "engine/longbuffer/LongBufferProducer.h"
#include "engine/longbuffer/OutputBlockExchange.h"

#include <cstring>
#include <pthread.h>

namespace tw {

LongBufferProcessor::LongBufferProcessor() : LongBufferProcessor(Options{}) {
}

LongBufferProcessor::LongBufferProcessor(Options options)
    : options_(std::move(options)), controls_(std::make_unique<LongBufferControls>()) {
    // Held here only until SetFilePath moves it into the producer; for a whole-file sound it stays
    // here.
    stretcher_ = options_.makeStretcher ? options_.makeStretcher() : Stretcher::Create();
    stretcher_->SetTempo(1.0f);
}

LongBufferProcessor::~LongBufferProcessor() {
    // Set before the wake, so that the producer sees it as soon as its rest ends. The rest may be
    // kUntilWoken, so without the wake the thread might not look at the flag again. The producer
    // goes before the loader because its cycles call into the loader.
    quit_.store(true, std::memory_order_release);
    controls_->WakeProducer();
    producerThread_.Exit();
    if (loader_) {
        loader_->Stop();
    }
}

void LongBufferProcessor::SetFilePath(const char* path, bool threaded) {
    // A second call is ignored: the consumer and producer hold references to the first track's
    // table and loader, which replacing them would leave dangling.
    if (path == nullptr || store_) {
        return;
    }
    threaded_ = threaded;
    store_ = DJAudioFile::CreateNew();
    if (threaded) {
        store_->SetupFromFile(path);
    } else {
        store_->PreloadEntireFile(path);
    }
    trackLength_ = store_->GetTrackLength();
    table_ = std::make_unique<DecodedChunkTable>(trackLength_);
    loader_ = std::make_unique<ChunkLoader>(*store_, *table_, threaded);
    if (threaded) {
        exchange_ = std::make_unique<OutputBlockExchange>();
    }
    // The exchange pointer is null for a whole-file sound, which has no producer to post buffers.
    consumer_ = std::make_unique<LongBufferConsumer>(*table_, exchange_.get(), *controls_, *loader_);
    if (threaded) {
        producer_ = std::make_unique<LongBufferProducer>(
            LongBufferProducer::Parts{*controls_, *table_, *loader_, *exchange_, *consumer_, scratchEpoch_},
            std::move(stretcher_));
    } else {
        loader_->PrepareToRead(0);
    }
    if (!options_.startThreads) {
        return;
    }
    // Threads start last, because Process uses producer_ without a check and its cycles use the
    // parts built above.
    loader_->Start();
    if (threaded) {
        producerThread_.Begin(&LongBufferProcessor::Run, this, kProducerPriorityFraction);
    }
}

void* LongBufferProcessor::Run(void* self) {
    // Named so that profilers and /proc tell the engine's threads apart.
    pthread_setname_np(pthread_self(), "tw-producer");
    static_cast<LongBufferProcessor*>(self)->Process();
    return nullptr;
}

void LongBufferProcessor::Process() {
    while (!quit_.load(std::memory_order_acquire)) {
        // RunCycle's answer is the longest rest before the next cycle; a wake, such as the
        // destructor's, cuts it short.
        controls_->RestUntilChange(producer_->RunCycle());
    }
}

// --- controls -------------------------------------------------------------------

void LongBufferProcessor::SetSpeed(float speed) {
    controls_->SetSpeed(speed);
    if (loader_) {
        // A whole-file sound's loader decodes ahead in the direction of play.
        loader_->SetSpeedHint(controls_->PendingSpeed());
    }
}

void LongBufferProcessor::SetSpeedAndPosition(float speed, unsigned positionFloats) {
    controls_->SetSpeedAndPosition(speed, positionFloats);
    if (loader_) {
        loader_->SetSpeedHint(controls_->PendingSpeed());
        loader_->SetJumpTarget(positionFloats);
    }
}

void LongBufferProcessor::TrackPosSkipped(unsigned positionFloats) {
    controls_->TrackPosSkipped(positionFloats);
    if (loader_) {
        loader_->SetJumpTarget(positionFloats);
    }
}

// Pitch lock, beats and remix settings go to the record alone; the loader is not told of them from
// here.
void LongBufferProcessor::SetSpeedPitchLock(bool on) {
    controls_->SetSpeedPitchLock(on);
}

void LongBufferProcessor::SetBeats(const float* times, unsigned count) {
    controls_->SetBeats(times, count);
}

void LongBufferProcessor::SetBeatRemixEnabled(bool on) {
    controls_->SetBeatRemixEnabled(on);
}

void LongBufferProcessor::SetBeatRemixSize(int size) {
    controls_->SetBeatRemixSize(size);
}

void LongBufferProcessor::SetBeatRemixTime(int piece, int toPiece) {
    controls_->SetBeatRemixTime(piece, toPiece);
}

int LongBufferProcessor::GetBeatRemixTime(int piece) {
    return controls_->GetBeatRemixTime(piece);
}

void LongBufferProcessor::SetBeatRemixData(const int* order, int size) {
    controls_->SetBeatRemixData(order, size);
}

void LongBufferProcessor::SetSegmentLoopOn(float startSeconds, float lengthSeconds) {
    controls_->SetSegmentLoopOn(startSeconds, lengthSeconds);
    if (loader_) {
        // The arguments are in seconds; the loader takes the loop in track positions, so it is
        // read back from the record.
        const LongBufferControls::LoopSettings loop = controls_->Loop();
        loader_->SetLoop(loop.on, loop.start, loop.length);
    }
}

void LongBufferProcessor::SetSegmentLoopOff() {
    controls_->SetSegmentLoopOff();
    if (loader_) {
        loader_->SetLoop(false, 0, 0);
    }
}

// The epoch's parity is the scratch state. From 4, switching on stores 5, a repeated call changes
// nothing, and switching off stores 6. A buffer rendered at epoch 4 therefore no longer matches
// after the scratch, and the producer does not treat it as live.
void LongBufferProcessor::SetDoScratch(bool on) {
    std::lock_guard lock(scratchSwitch_);
    const std::uint32_t epoch = scratchEpoch_.load(std::memory_order_acquire);
    const bool scratching = (epoch & 1u) != 0;
    if (on == scratching) {
        return;
    }
    if (!on && consumer_) {
        // The producer restarts from where the scratch left the listener; the
        // jump is posted before the scratch ends so that no cycle in between
        // hands over audio from before the scratch.
        controls_->TrackPosSkipped(EvenFloats(consumer_->ListenerPosition()), true);
    }
    // A plain load and store suffice because the lock keeps other writers out; the release pairs
    // with the acquire loads in GetData and the producer's cycle.
    scratchEpoch_.store(epoch + 1, std::memory_order_release);
    controls_->WakeProducer(); // rendering stops, or starts again from the jump above
    if (loader_) {
        // Set before the wake, so that the pass it brings on already knows the new state.
        loader_->SetScratching(on);
        loader_->Wake();
    }
}

void LongBufferProcessor::PrepareToRead(unsigned positionFloats) {
    if (loader_) {
        loader_->SetJumpTarget(positionFloats);
        loader_->PrepareToRead(positionFloats);
    }
}

// --- output callback ------------------------------------------------------------------

double LongBufferProcessor::GetData(float* out, unsigned count) {
    if (!consumer_ || trackLength_ == 0) {
        std::memset(out, 0, sizeof(float) * count);
        return 0.0;
    }
    // The epoch is loaded once per call, so a scratch switched on or off during a block takes
    // effect at the next one.
    return consumer_->Read(out, count, scratchEpoch_.load(std::memory_order_acquire),
                           scratchSpeed_.load(std::memory_order_relaxed));
}

bool LongBufferProcessor::IsReadyFor(unsigned count) {
    // With no track GetData writes silence at once, so there is nothing to wait for.
    if (!consumer_ || trackLength_ == 0) {
        return true;
    }
    return consumer_->IsReadyFor(count, scratchEpoch_.load(std::memory_order_acquire),
                                 scratchSpeed_.load(std::memory_order_relaxed));
}

// --- dormant ----------------------------------------------------------------------

void LongBufferProcessor::SetFreeze(bool on) {
    if (consumer_) {
        consumer_->Freeze(on, *controls_);
    }
}

void LongBufferProcessor::DragTo(double targetSeconds, double seconds) {
    if (consumer_) {
        consumer_->DragTo(targetSeconds, seconds);
    }
}

double LongBufferProcessor::GetDataDragging(float* out, unsigned count) {
    if (!consumer_) {
        std::memset(out, 0, sizeof(float) * count);
        return 0.0;
    }
    return consumer_->ReadDragging(out, count);
}

// --- cycles and inspection --------------------------------------------------------------

unsigned LongBufferProcessor::RunProducerCycle() {
    // A sound without a producer answers with the idle rest, as a cycle does while scratching.
    return producer_ ? producer_->RunCycle() : LongBufferProducer::kIdleMs;
}

bool LongBufferProcessor::RestProducer(unsigned milliseconds) {
    return controls_->RestUntilChange(milliseconds);
}

bool LongBufferProcessor::RunLoaderPass() {
    return loader_ ? loader_->RunPass() : false;
}

const LongBufferRing* LongBufferProcessor::Ring() const {
    // Points into the producer, so it is valid only as long as this object; null for a whole-file
    // sound.
    return producer_ ? &producer_->Ring() : nullptr;
}

LongBufferProcessor::InfoStruct LongBufferProcessor::PeekPending() {
    return controls_->Peek();
}

std::uint64_t LongBufferProcessor::GetUnderrunCount() const {
    return consumer_ ? consumer_->Underruns() : 0;
}

std::uint64_t LongBufferProcessor::GetNotReadyFloats() const {
    return consumer_ ? consumer_->NotReadyFloats() : 0;
}

std::uint64_t LongBufferProcessor::GetLoaderPasses() const {
    return loader_ ? loader_->PassCount() : 0;
}

std::uint64_t LongBufferProcessor::GetLoaderIdleRests() const {
    return loader_ ? loader_->IdleRestCount() : 0;
}

bool LongBufferProcessor::IsLoaderWaitingForWork() const {
    return loader_ && loader_->IsWaitingForWork();
}

} // namespace tw
