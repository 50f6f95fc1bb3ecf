/*
 * Keeps the stored values in memory and mirrors them to a property-list file. Each change raises
 * generation_, and a successful write records the generation it wrote in writtenGeneration_; a
 * difference between the two marks unsaved changes. set(), save() and saveSnapshot() all end in
 * writeLocked(), which only describes a failure; afterFailedWrite() posts the notice and schedules
 * the retry once the locks are released. Loading runs through loadLocked(), which turns to
 * salvageLocked() when the file does not parse.
 */
#include "platform/UserDefaults.h"

#include "platform/Clock.h"
#include "platform/DamagedFile.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/PropertyListSalvage.h"
#include "platform/UserNotice.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStandardFileName = "Preferences.plist";

// Guards g_standard and g_retired. standard() holds it while building the store, so two threads
// asking first at the same time still get one store.
std::mutex g_standardMutex;
std::unique_ptr<UserDefaults> g_standard;
// Stores replaced by resetStandard stay alive: a caller on another thread may
// still hold a reference from standard().
std::vector<std::unique_ptr<UserDefaults>> g_retired;

} // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    if (!file_.empty()) {
        if (const plist::StaleTemporaries stale = plist::removeStaleTemporaries(file_); stale.files > 0) {
            platformLog(LogLevel::Info, "settings: removed " + std::to_string(stale.files) +
                                            " temporary files (" + std::to_string(stale.bytes) +
                                            " bytes) left by interrupted saves of " + file_.string());
        }
    }
    std::string warning;
    {
        // The lock ends with this block because hasUnsavedChanges() and save() below take mutex_
        // themselves, and std::mutex cannot be locked twice by one thread.
        std::lock_guard lock(mutex_);
        loadLocked(warning);
    }
    if (!warning.empty()) {
        platformLog(LogLevel::Warning, warning);
    }
    // What was read from a damaged file is written whole at once.
    if (hasUnsavedChanges()) {
        save();
    }
}

UserDefaults::~UserDefaults() {
    // A scheduled retry holds a plain this pointer, so it is cut off here, before any member is
    // destroyed.
    lifeline_.cut();
}

UserDefaults& UserDefaults::standard() {
    std::lock_guard lock(g_standardMutex);
    if (!g_standard) {
        g_standard = std::make_unique<UserDefaults>(Paths::appConfigDir() / kStandardFileName);
    }
    return *g_standard;
}

void UserDefaults::resetStandard(std::filesystem::path file) {
    // Built before the lock is taken, so reading the new file does not hold up callers of
    // standard().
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
        // generation_ stays as it is: registered values never reach the file, so they must not
        // count as unsaved changes.
        registered_.insert_or_assign(key, value);
    }
}

// The value is copied out under the lock, so the typed getters convert it without holding one. A
// stored entry hides the registered one even when it has the wrong type: the getter then answers
// its neutral value, not the registered default.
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
    WriteFailure failure;
    {
        std::lock_guard lock(mutex_);
        if (!storeLocked(key, std::move(value))) {
            // Removing a key that was not stored changes nothing, so the file is not rewritten.
            return;
        }
        // Both locks stay held through the disk write, so lookups on other threads wait for it.
        // Frequent changes are better made with setWithoutSaving() and a later saveSnapshot().
        std::lock_guard writing(writeMutex_);
        saved = writeLocked(stored_, generation_, &error, &failure);
    }
    if (!saved) {
        platformLog(LogLevel::Warning, "settings not saved: " + error);
        afterFailedWrite(failure);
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
        // Storing a value equal to the old one still raises the generation and so counts as a
        // change.
        stored_.insert_or_assign(std::string(key), std::move(value));
    }
    ++generation_;
    return true;
}

bool UserDefaults::hasUnsavedChanges() const {
    std::lock_guard lock(mutex_);
    std::lock_guard writing(writeMutex_);
    // A store in memory only has nowhere to write, so it never reports unsaved changes although
    // its generation keeps rising.
    return !file_.empty() && generation_ != writtenGeneration_;
}

bool UserDefaults::save(std::string* error) {
    WriteFailure failure;
    bool saved = false;
    {
        std::lock_guard lock(mutex_);
        std::lock_guard writing(writeMutex_);
        saved = writeLocked(stored_, generation_, error, &failure);
    }
    if (!saved) {
        afterFailedWrite(failure);
    }
    return saved;
}

bool UserDefaults::saveSnapshot(std::string* error) {
    Value::Dictionary values;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        // Values and generation are copied under one lock because they must belong together. A
        // change slipping in between would be recorded as written without being in the copy.
        values = stored_;
        generation = generation_;
    }
    WriteFailure failure;
    bool saved = false;
    {
        std::lock_guard writing(writeMutex_);
        saved = writeLocked(values, generation, error, &failure);
    }
    if (!saved) {
        afterFailedWrite(failure);
    }
    return saved;
}

bool UserDefaults::writeLocked(const Value::Dictionary& values, std::uint64_t generation, std::string* error,
                               WriteFailure* failure) {
    if (file_.empty()) {
        return true;
    }
    if (saveBlocked_) {
        // The damage report says so already; trying again changes nothing.
        if (error) {
            *error = file_.string() + " could not be read nor moved aside; not overwriting it";
        }
        // failure is left untouched here, so both its flags stay false and afterFailedWrite()
        // neither posts a notice nor schedules a retry.
        return false;
    }
    // A snapshot copied at generation 5 may get here after save() has written generation 7; 5 < 7,
    // so it is dropped and counts as saved. An equal generation is written again, so save()
    // rewrites the file even without changes.
    if (generation < writtenGeneration_) {
        return true; // a newer copy is already on disk
    }
    std::string why;
    const fs::path dir = file_.parent_path();
    bool written = false;
    // A bare file name has an empty parent path, and then there is no folder to create.
    if (!dir.empty() && !Paths::ensureDir(dir)) {
        why = "cannot create the folder " + dir.string();
    } else {
        written = plist::writeFile(file_, Value(values), plist::Format::Xml, &why);
    }
    if (written) {
        // Takes the generation of the copy, not generation_: changes made while a snapshot was
        // being written must still show as unsaved.
        writtenGeneration_ = generation;
        failureTold_ = false;
        return true;
    }
    if (error) {
        *error = why;
    }
    // The flags are read before they are raised below. The first failure of a run gets first and
    // retry both true; a second one before the retry runs gets both false, so there is one notice
    // and one pending retry.
    if (failure) {
        failure->error = why;
        failure->first = !failureTold_;
        failure->retry = !retryScheduled_;
    }
    failureTold_ = true;
    retryScheduled_ = true;
    return false;
}

void UserDefaults::afterFailedWrite(const WriteFailure& failure) {
    if (failure.first) {
        postUserNotice(this, "Your settings could not be saved.",
                       "Writing " + file_.string() + " failed: " + causeOfFileError(failure.error) +
                           ". The changes are kept while Tarnwave runs and saving is tried again every " +
                           std::to_string(int(kSaveRetrySeconds)) +
                           " seconds; make room on the disk so that they are not lost when Tarnwave quits.");
    }
    if (failure.retry) {
        MainThread::postDelayedTo(lifeline_, [this] { retrySave(); }, kSaveRetrySeconds);
    }
}

void UserDefaults::retrySave() {
    {
        std::lock_guard writing(writeMutex_);
        // Cleared before the new attempt so that another failure can schedule the next retry. Left
        // set, it would end the chain after a single one.
        retryScheduled_ = false;
    }
    // Another save may have succeeded since the retry was scheduled, and then there is nothing
    // left to write.
    if (!hasUnsavedChanges()) {
        return;
    }
    std::string error;
    if (saveSnapshot(&error)) {
        platformLog(LogLevel::Info, "settings saved to " + file_.string() + " after an earlier failure");
    } else {
        platformLog(LogLevel::Warning, "settings still not saved: " + error);
    }
}

// The result tells whether the file itself was sound: it is false even when entries were salvaged
// from it and the store is in use.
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
    if (hasUnsavedChanges()) {
        save();
    }
    return ok;
}

bool UserDefaults::loadLocked(std::string& warning) {
    // Held for the whole load so that no snapshot write can replace the file while it is read or
    // moved aside.
    std::lock_guard writing(writeMutex_);
    // The generation rises along with the clearing so that older snapshots lose. One copied at
    // generation 4 before a reload meets writtenGeneration_ 5 in writeLocked() and is dropped,
    // instead of putting the discarded values back on disk.
    stored_.clear();
    // What is read is what the file holds.
    writtenGeneration_ = ++generation_;
    saveBlocked_ = false;
    damageReport_.reset();
    if (file_.empty()) {
        return true;
    }
    std::error_code ec;
    // Looks at the path itself and does not follow a link, so a link whose target is gone is not
    // taken for a missing file but goes on to readFile().
    const fs::file_status status = fs::symlink_status(file_, ec);
    if (!fs::exists(status)) {
        // The generations are equal at this point, so a missing file is not created until
        // something changes.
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
    DamageReport report;
    report.file = file_;
    report.problem = problem;
    // Has to come before the move below, because salvaging reads the bytes from file_ at its
    // original place.
    report.recovered = salvageLocked(report.damagedPlaces);
    const std::string kept = report.recovered == 0
                                 ? "started with empty settings"
                                 : "kept the " + std::to_string(report.recovered) + " settings still readable";
    std::string why;
    const fs::path aside = moveDamagedFileAside(file_, why);
    if (aside.empty()) {
        saveBlocked_ = true;
        warning = "settings file " + file_.string() + " is unreadable (" + problem +
                  ") and could not be moved aside (" + why + "); " + kept + ", not saving";
    } else {
        report.keptAs = aside;
        warning = "settings file " + file_.string() + " is unreadable (" + problem + "); moved it to " +
                  aside.string() + " and " + kept;
    }
    damageReport_ = std::move(report);
    return false;
}

std::size_t UserDefaults::salvageLocked(std::size_t& damagedPlaces) {
    std::ifstream in(file_, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::optional<plist::SalvagedDictionary> salvaged = plist::salvageXmlDictionary(bytes);
    if (!salvaged) {
        return 0;
    }
    damagedPlaces = salvaged->damagedPlaces;
    stored_ = std::move(salvaged->entries);
    // What was read is not yet on disk: the next save writes a whole file.
    if (!stored_.empty()) {
        // Puts generation_ one ahead, say 6 against a written 5, which is what makes the
        // constructor and reload() save afterwards. With nothing recovered the two stay equal and
        // no empty file is written.
        ++generation_;
    }
    return stored_.size();
}

std::optional<UserDefaults::DamageReport> UserDefaults::damageReport() const {
    std::lock_guard lock(mutex_);
    return damageReport_;
}

std::string UserDefaults::DamageReport::message() const {
    return "Your settings file was damaged.";
}

// With 12 settings recovered and 2 damaged places the text begins "12 settings were read from it;
// the settings in the damaged part are back to their defaults."
std::string UserDefaults::DamageReport::detail() const {
    std::string text;
    if (recovered == 0) {
        text = "No setting could be read from it; every setting is back to its default.";
    } else {
        text = std::to_string(recovered) + (recovered == 1 ? " setting was" : " settings were") +
               " read from it; " +
               (damagedPlaces == 0 ? std::string("the damage held no setting.")
                                   : std::string("the settings in the damaged part are back to their defaults."));
    }
    // keptAs is empty when loadLocked() could not move the file and set saveBlocked_, which is why
    // this wording warns about saving.
    if (keptAs.empty()) {
        text += " The damaged file " + file.string() +
                " could not be moved aside, so changed settings will not be saved until Tarnwave starts again.";
    } else {
        text += " The damaged file was kept as " + keptAs.string() + ".";
    }
    return text;
}

} // namespace tw
