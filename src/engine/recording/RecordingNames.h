#pragma once

// The file names of a recording: its temporary parts beside the final file,
// the numbered files of a split recording, and the extension that picks the
// final format. Pure functions of the final path.
//
// The extension is looked for in the file name only (after the last '/'),
// and a leading dot is not one: "x.y/mix" and ".mix" have no extension, so
// names are appended to them instead of cutting the path short.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// What replaces the extension of the final path to name temporary part N of
// one take (printf form; the number has at least four digits, the take is
// the take's own id). A recorder never opens a part over an existing file:
// each take draws an id no file in the folder carries.
inline constexpr const char* kTempPartSuffixFormat = ".com.quillory.tarnwave.temp%.4u-%s.wav";
// The characters of a take id (lower-case hexadecimal digits).
inline constexpr std::size_t kRecordingTakeIdChars = 8;

// The index of the '.' that begins the extension of `path`'s file name, or
// std::string_view::npos when the file name has none.
std::size_t RecordingExtensionDot(std::string_view path);

// The file name's extension without its dot, lower-cased ("" when none).
std::string RecordingExtension(std::string_view path);

// Temporary part `partNumber` (from 1) of take `take` of the recording to
// `finalPath`: "…/Mix.m4a" and take "0c1d2e3f" give
// "…/Mix.com.quillory.tarnwave.temp0001-0c1d2e3f.wav". An empty take gives
// the name of earlier versions, which had no take id:
// "…/Mix.com.quillory.tarnwave.temp0001.wav".
std::string RecordingTempPartPath(std::string_view finalPath, std::string_view take, unsigned partNumber);

// The part of a temporary part's path before its suffix ("…/Mix" for
// "…/Mix.com.quillory.tarnwave.temp0001-0c1d2e3f.wav"), its take id ("" in
// the names of earlier versions) and its number; nullopt when `path` names
// no temporary part.
struct TempPartName {
    std::string base;
    std::string take;
    unsigned number = 0;
};
std::optional<TempPartName> ParseRecordingTempPartPath(std::string_view path);

// A new take id: kRecordingTakeIdChars random lower-case hexadecimal digits.
std::string NewRecordingTakeId();

// The name a final file is written under until it is whole, beside it:
// "…/Mix.m4a" and take "0c1d2e3f" give
// "…/Mix.com.quillory.tarnwave.unfinished-0c1d2e3f.m4a". A file under such a
// name is never a take.
std::string RecordingUnfinishedPath(std::string_view finalPath, std::string_view take);
// The take id of an unfinished final file's name; nullopt when `path` names none.
std::optional<std::string> ParseRecordingUnfinishedTake(std::string_view path);

// The final path to use when `finalPath` is taken by another file: " N"
// before the extension ("…/Mix.m4a", 2 gives "…/Mix 2.m4a"), as the next
// recording's name is numbered.
std::string RecordingNumberedPath(std::string_view finalPath, unsigned number);

// Where part `partNumber` of `partCount` kept as uncompressed WAVE goes when
// the final file could not be written: beside the final file, under its
// name without the extension: "…/Mix.wav" for a single part, "…/Mix - part
// 2.wav" for several. `attempt` above 0 adds " attempt" before ".wav" for a
// name that is taken.
std::string KeptRecordingPartPath(std::string_view base, unsigned partNumber, unsigned partCount,
                                  unsigned attempt = 0);

// The minimal digit count of split part numbers when `tempParts` temporary
// parts were made: 1 below 10, 2 below 100, 3 below 1000, 4 below 10000, else 5.
unsigned RecordingSplitDigits(std::uint64_t tempParts);

// Split file `partNumber` (from 1): " - N" before the extension, the number
// zero-padded to `digits` ("Mix.m4a" gives "Mix - 1.m4a").
std::string RecordingSplitPartPath(std::string_view finalPath, unsigned partNumber, unsigned digits);

} // namespace tw
