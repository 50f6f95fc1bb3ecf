#pragma once

// ManualHostLibrary: the host-library state that the two hand-driven test
// backends (ManualAudioBackend for output, ManualAudioInputBackend for
// input) share: it initialises unless the test scripted an error, remembers
// whether it is initialised, and names the error codes and texts both answer.
//
// Threads: no locking of its own; each backend keeps it under its own mutex.

namespace tw {

class ManualHostLibrary {
public:
    static constexpr int kErrorInvalidDevice = -9996;
    static constexpr int kErrorRefused = -9985;

    // The error the next Initialize answers (0: it succeeds).
    void SetInitializeError(int error) { initializeError_ = error; }
    int Initialize() {
        if (initializeError_ != 0) {
            return initializeError_;
        }
        initialized_ = true;
        return 0;
    }
    void Terminate() { initialized_ = false; }
    bool IsInitialized() const { return initialized_; }

    static const char* GetErrorText(int error) {
        switch (error) {
        case 0:
            return "Success";
        case kErrorInvalidDevice:
            return "Invalid device";
        case kErrorRefused:
            return "Device unavailable";
        default:
            return "Unknown error";
        }
    }

private:
    int initializeError_ = 0;
    bool initialized_ = false;
};

} // namespace tw
