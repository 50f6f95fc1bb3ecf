#include "platform/UserDefaults.h"

#include "platform/Clock.h"
#include "platform/DamagedFile.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStandardFileName = "Preferences.plist";

std::mutex g_standardMutex;
std::unique_ptr<UserDefaults> g_standard;
// Stores replaced by resetStandard stay alive: a caller on another thread may
// still hold a reference from standard().
std::vector<std::unique_ptr<UserDefaults>> g_retired;

} // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    std::string warning;
    {
        std::lock_guard lock(mutex_);
        loadLocked(warning);
    }
    if (!warning.empty()) {
        platformLog(LogLevel::Warning, warning);
    }
}

UserDefaults::~UserDefaults() = default;

UserDefaults& UserDefaults::standard() {
    std::lock_guard lock(g_standardMutex);
    if (!g_standard) {
        g_standard = std::make_unique<UserDefaults>(Paths::appConfigDir() / kStandardFileName);
    }
    return *g_standard;
}

void UserDefaults::resetStandard(std::filesystem::path file) {
    auto replacement = std::make_unique<UserDefaults>(std::move(file));
    std::lock_guard lock(g_standardMutex);
    if (g_standard) {
        g_retired.push_back(std::move(g_standard));
    }
    g_standard = std::move(replacement);
}

void UserDefaults::registerDefaults(const Value::Dictionary& defaults) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : defaults) {
        registered_.insert_or_assign(key, value);
    }
}

Value UserDefaults::lookup(std::string_view key) const {
    std::lock_guard lock(mutex_);
    if (auto it = stored_.find(key); it != stored_.end()) {
        return it->second;
    }
    if (auto it = registered_.find(key); it != registered_.end()) {
        return it->second;
    }
    return {};
}

Value UserDefaults::object(std::string_view key) const {
    return lookup(key);
}

bool UserDefaults::contains(std::string_view key) const {
    std::lock_guard lock(mutex_);
    return stored_.find(key) != stored_.end() || registered_.find(key) != registered_.end();
}

bool UserDefaults::boolForKey(std::string_view key) const {
    return lookup(key).toBool(false);
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
    return lookup(key).toInt(0);
}

double UserDefaults::doubleForKey(std::string_view key) const {
    return lookup(key).toDouble(0.0);
}

std::string UserDefaults::stringForKey(std::string_view key) const {
    return lookup(key).toString();
}

Value::Array UserDefaults::arrayForKey(std::string_view key) const {
    return lookup(key).asArray();
}

Value::Dictionary UserDefaults::dictionaryForKey(std::string_view key) const {
    return lookup(key).asDictionary();
}

Value::Data UserDefaults::dataForKey(std::string_view key) const {
    return lookup(key).asData();
}

void UserDefaults::set(std::string_view key, Value value) {
    std::string error;
    bool saved = true;
    {
        std::lock_guard lock(mutex_);
        if (!storeLocked(key, std::move(value))) {
            return;
        }
        saved = saveLocked(&error);
    }
    if (!saved) {
        platformLog(LogLevel::Warning, "settings not saved: " + error);
    }
}

void UserDefaults::remove(std::string_view key) {
    set(key, Value());
}

void UserDefaults::setWithoutSaving(std::string_view key, Value value) {
    std::lock_guard lock(mutex_);
    storeLocked(key, std::move(value));
}

bool UserDefaults::storeLocked(std::string_view key, Value value) {
    if (value.isNull()) {
        auto it = stored_.find(key);
        if (it == stored_.end()) {
            return false;
        }
        stored_.erase(it);
    } else {
        stored_.insert_or_assign(std::string(key), std::move(value));
    }
    ++generation_;
    return true;
}

bool UserDefaults::hasUnsavedChanges() const {
    std::lock_guard lock(mutex_);
    std::lock_guard writing(writeMutex_);
    return !file_.empty() && generation_ != writtenGeneration_;
}

bool UserDefaults::save(std::string* error) {
    std::lock_guard lock(mutex_);
    return saveLocked(error);
}

bool UserDefaults::saveSnapshot(std::string* error) {
    Value::Dictionary values;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        values = stored_;
        generation = generation_;
    }
    std::lock_guard writing(writeMutex_);
    return writeLocked(values, generation, error);
}

bool UserDefaults::saveLocked(std::string* error) {
    std::lock_guard writing(writeMutex_);
    return writeLocked(stored_, generation_, error);
}

bool UserDefaults::writeLocked(const Value::Dictionary& values, std::uint64_t generation, std::string* error) {
    if (file_.empty()) {
        return true;
    }
    if (saveBlocked_) {
        if (error) {
            *error = file_.string() + " could not be read nor moved aside; not overwriting it";
        }
        return false;
    }
    if (generation < writtenGeneration_) {
        return true; // a newer copy is already on disk
    }
    const fs::path dir = file_.parent_path();
    if (!dir.empty() && !Paths::ensureDir(dir)) {
        if (error) {
            *error = "cannot create the folder " + dir.string();
        }
        return false;
    }
    if (!plist::writeFile(file_, Value(values), plist::Format::Xml, error)) {
        return false;
    }
    writtenGeneration_ = generation;
    return true;
}

bool UserDefaults::reload() {
    std::string warning;
    bool ok = false;
    {
        std::lock_guard lock(mutex_);
        ok = loadLocked(warning);
    }
    if (!warning.empty()) {
        platformLog(LogLevel::Warning, warning);
    }
    return ok;
}

bool UserDefaults::loadLocked(std::string& warning) {
    std::lock_guard writing(writeMutex_);
    stored_.clear();
    // What is read is what the file holds.
    writtenGeneration_ = ++generation_;
    saveBlocked_ = false;
    if (file_.empty()) {
        return true;
    }
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(file_, ec);
    if (!fs::exists(status)) {
        return true;
    }
    plist::ParseResult parsed = plist::readFile(file_);
    std::string problem;
    if (!parsed) {
        problem = parsed.error;
    } else if (!parsed.value->isDictionary()) {
        problem = "the top level is not a dictionary";
    } else {
        stored_ = std::move(parsed.value->mutableDictionary());
        return true;
    }
    std::string why;
    const fs::path aside = moveDamagedFileAside(file_, why);
    if (aside.empty()) {
        saveBlocked_ = true;
        warning = "settings file " + file_.string() + " is unreadable (" + problem +
                  ") and could not be moved aside (" + why + "); starting with empty settings, not saving";
    } else {
        warning = "settings file " + file_.string() + " is unreadable (" + problem + "); moved it to " +
                  aside.string() + " and started with empty settings";
    }
    return false;
}

} // namespace tw
