#pragma once

// DJFeedbackDetector: watches the microphone input against the output for
// acoustic feedback. It is dormant: the output callback hands it every block
// that carried microphone input (AddData keeps nothing), its processing loop
// is never started, and nothing calls the detection and the volume cut.
//
// Detection keeps the squares of the last 30 values of two signals, d (the
// input) and e (what is left of it once the output is accounted for): a loud
// input that the output explains almost entirely is feedback.
//
// Threads: AddData runs on the primary output callback (it must not allocate
// or block, and does nothing). DetectFeedback, MitigateFeedback and
// ResetEnergyBuffers are for one thread at a time (the processing loop's,
// were it running); the energy windows are not guarded. StartProcessing and
// StopProcessing run on a control thread; the verbose flag is atomic.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tw {

class AudioDeviceMgr;

class DJFeedbackDetector {
public:
    // Posted as an engine notice when the detector lowers the input volume.
    static constexpr const char* NOTIFICATION_CHANGED_INPUT_VOLUME = "FeedbackDetector_ChangedInputVolume";
    static constexpr std::size_t kEnergyWindowLength = 30;
    // Feedback: mean d² above this while mean e² stays below the next.
    static constexpr double kFeedbackInputEnergy = 0.001;
    static constexpr double kFeedbackResidualEnergy = 0.00002;
    // A cut divides the volume by this; at or below the floor it goes to 0.
    static constexpr float kVolumeCutDivisor = 1.4f;
    static constexpr float kVolumeCutFloor = 0.125f;
    static constexpr std::chrono::milliseconds kProcessInterval{10};

    static DJFeedbackDetector& Instance();

    DJFeedbackDetector() = default;
    ~DJFeedbackDetector();
    DJFeedbackDetector(const DJFeedbackDetector&) = delete;
    DJFeedbackDetector& operator=(const DJFeedbackDetector&) = delete;

    // Output callback: one block of input and of output. Keeps nothing.
    void AddData(const float* input, unsigned inputCount, const float* output, unsigned outputCount);

    // Takes one value of each signal; true when, with both windows filled,
    // mean d² > kFeedbackInputEnergy and mean e² < kFeedbackResidualEnergy
    // (printed while verbose).
    bool DetectFeedback(double d, double e);
    // Lowers the input volume of `inputs` one step (÷ 1.4, or to 0 from
    // 0.125 and below) and posts NOTIFICATION_CHANGED_INPUT_VOLUME.
    void MitigateFeedback(AudioDeviceMgr& inputs);
    // Zeroes both windows; they count as not filled again.
    void ResetEnergyBuffers();

    void SetVerbose(bool verbose) { verbose_.store(verbose, std::memory_order_relaxed); }
    bool IsVerbose() const { return verbose_.load(std::memory_order_relaxed); }

    // The processing loop: Process every kProcessInterval until stopped.
    void StartProcessing();
    void StopProcessing();
    bool IsProcessing() const;
    // One processing step; there is nothing to process yet.
    void Process() {}

private:
    static void StaticProcessLoop(DJFeedbackDetector* self);

    std::array<double, kEnergyWindowLength> inputEnergy_{};
    std::array<double, kEnergyWindowLength> residualEnergy_{};
    std::size_t position_ = 0;
    bool filled_ = false;
    std::atomic<bool> verbose_{true};

    mutable std::mutex loopMutex_;
    std::condition_variable loopWake_;
    bool stopLoop_ = false;
    std::thread loop_;
};

} // namespace tw
