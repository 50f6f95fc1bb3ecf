#pragma once

// Small pieces every part of the engine that calls FFmpeg shares.

#include <string>

namespace tw {

// FFmpeg's text for one of its error codes.
std::string ffmpegErrorText(int code);

// FFmpeg's own log goes to standard error from whatever thread decodes or
// encodes, the output callback included; our status codes and messages carry
// what matters. Quiets it for the whole process, once.
void silenceFFmpegLog();

} // namespace tw
