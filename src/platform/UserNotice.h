#pragma once

// User notices: words for the DJ from a part that has no window of its own —
// a save that failed, a file read only in part, cue points that had to go.
// The part posts UserNoticeNotification; the application shows it in its
// window (tests observe it). The info is a dictionary of two strings: the
// short message and the detail (what was not kept, why, and what happens
// next).
//
// Any thread: the notification is delivered on the posting thread, so
// observers hand the words to the main thread themselves. Post with no lock
// held that an observer could take.

#include <string>

namespace tw {

inline constexpr const char* UserNoticeNotification = "TWUserNoticeNotification";
inline constexpr const char* kUserNoticeMessageKey = "message";
inline constexpr const char* kUserNoticeDetailKey = "detail";

void postUserNotice(const void* sender, const std::string& message, const std::string& detail);

// The cause at the end of an error of the file functions, for the DJ's eyes:
// "cannot write /x/.f.tmp-1-2-3: No space left on device" gives "No space
// left on device"; an error without such a cause is answered whole.
std::string causeOfFileError(const std::string& error);

} // namespace tw
