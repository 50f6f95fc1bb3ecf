#pragma once

// RealtimeRecorder: records the master mix that the primary output callback
// hands it. The recording itself (writer thread, temporary parts, final
// encoding) is not built yet: StartRecording refuses with
// kRecorderErrorUnavailable and nothing is written. The members are virtual
// so that tests can stand in a recorder of their own.
//
// Threads: StartRecording, StopRecording, IsRecording and RecordTimeElapsed
// run on the main thread; AddAudio on the primary output callback (it must
// not allocate or block on a slow thread). The callbacks run on the
// recorder's own writer thread.

#include <functional>

namespace tw {

class RealtimeRecorder {
public:
    static constexpr int kRecorderOk = 0;
    static constexpr int kRecorderErrorAlreadyRecording = 4;
    static constexpr int kRecorderErrorUnavailable = 5;

    using StatusCallback = std::function<void(RealtimeRecorder&, float fraction)>;
    using ErrorCallback = std::function<void(RealtimeRecorder&, int code)>;

    RealtimeRecorder() = default;
    virtual ~RealtimeRecorder() = default;
    RealtimeRecorder(const RealtimeRecorder&) = delete;
    RealtimeRecorder& operator=(const RealtimeRecorder&) = delete;

    // 0 when the recording started, else an error code (4: already recording).
    virtual int StartRecording(const char* path, float maxFileSizeSeconds, bool splitFiles, float sampleRate);
    virtual void StopRecording() {}
    virtual bool IsRecording() const { return false; }
    virtual float RecordTimeElapsed() const { return 0.0f; }
    // One mixed block of `count` floats.
    virtual void AddAudio(const float* data, unsigned count);

    // Register before any recording starts.
    void RegisterWriteStatusCallback(StatusCallback callback) { statusCallback_ = std::move(callback); }
    void RegisterWriteErrorCallback(ErrorCallback callback) { errorCallback_ = std::move(callback); }

protected:
    StatusCallback statusCallback_;
    ErrorCallback errorCallback_;
};

} // namespace tw
