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
