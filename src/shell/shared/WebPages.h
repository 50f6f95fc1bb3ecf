#pragma once

// The web pages the application opens in the user's browser (the store's
// review page, the feedback page, the decoder project, the loop library) and
// the maker's contact address. Their addresses are settings of the build,
// kept in the main bundle's information dictionary under the keys below;
// none is built in. A page whose address is not set opens nothing and says so
// in the event log.
//
// Threads: main thread.

#include <functional>
#include <optional>
#include <string>

namespace tw::WebPages {

inline constexpr const char* kReviewPageKey = "TWStoreReviewURL";
inline constexpr const char* kFeedbackPageKey = "TWFeedbackURL";
inline constexpr const char* kDecoderProjectPageKey = "TWDecoderProjectURL";
inline constexpr const char* kLoopCreditsPageKey = "TWLoopCreditsURL";
inline constexpr const char* kLicencePageKey = "TWLicenceURL";
inline constexpr const char* kContactEmailKey = "TWContactEmail";
// The maker's web site (an https address without a path); the FAQ page is on it.
inline constexpr const char* kMakerWebSiteKey = "TWMakerWebSite";
inline constexpr const char* kFAQPath = "/faq.php?program=Tarnwave+%28Mac%29";

// Opens the page configured under `key`; false when none is configured or the
// address is not an http(s) address.
bool open(const char* key);
std::optional<std::string> address(const char* key);
// The maker's frequently-asked-questions page, on the maker's web site.
bool openFAQ();

// Tests: where addresses go instead of the browser (null restores the browser).
void setOpenerForTesting(std::function<void(const std::string&)> opener);

} // namespace tw::WebPages
