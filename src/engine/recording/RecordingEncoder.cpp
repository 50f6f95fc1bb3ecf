#include "engine/recording/RecordingEncoder.h"

#include "engine/recording/RecordingNames.h"

namespace tw {

RecordingFormat RecordingFormatForPath(std::string_view path) {
    const std::string extension = RecordingExtension(path);
    if (extension == "wav") {
        return RecordingFormat::Wav;
    }
    if (extension == "amr") {
        return RecordingFormat::Amr;
    }
    return RecordingFormat::Aac;
}

int RecordingEncoder::SystemError() const {
    // FFmpeg wraps a system error number e as -e; its own errors are
    // four-character tags, far below any errno.
    constexpr int kLargestErrno = 4095;
    if (errorCode_ > 0) {
        return errorCode_;
    }
    if (errorCode_ < 0 && errorCode_ >= -kLargestErrno) {
        return -errorCode_;
    }
    return 0;
}

std::unique_ptr<RecordingEncoder> CreateRecordingEncoder(RecordingFormat format) {
    switch (format) {
    case RecordingFormat::Wav:
        return CreateWavRecordingEncoder();
    case RecordingFormat::Amr:
        return CreateAmrRecordingEncoder();
    case RecordingFormat::Aac:
        break;
    }
    return CreateAacRecordingEncoder();
}

} // namespace tw
