#pragma once

// QYSafeArray: a mutable list that hands out a cached immutable snapshot of
// its elements. The auto-DJ keeps both orders of its up-next queue in one
// each and gives the library views and queue tiles the snapshot, so a view
// can go on reading a stable list while the queue changes.
//
// Every change is made on the inner list and then marks the snapshot stale;
// reads never do. immutableArray() rebuilds the snapshot on the first call
// after a change and answers the same object until the next change. A
// snapshot never changes once built, and whoever holds one may keep it after
// a newer one was made.
//
// Elements compare with their own ==, which for std::shared_ptr elements
// (library items) is identity. Indexes outside the list throw
// std::out_of_range before anything changes, as the platform's arrays refuse
// them; callers check their indexes.
//
// Threads: no locking of its own. A list shared between threads is guarded
// by its user for every call, immutableArray() included (it updates the
// cache); the snapshot it answers may then be read on any thread unguarded.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tw {

template <class T> class QYSafeArray {
public:
    using Snapshot = std::shared_ptr<const std::vector<T>>;
    // What indexOfObject answers for an element that is not there.
    static constexpr std::size_t kNotFound = std::size_t(std::numeric_limits<std::int64_t>::max());

    QYSafeArray() = default;
    explicit QYSafeArray(std::vector<T> elements) : elements_(std::move(elements)) {}
    QYSafeArray(std::initializer_list<T> elements) : elements_(elements) {}

    // --- the snapshot ---------------------------------------------------------
    Snapshot immutableArray() {
        if (!isImmutableValid_) {
            immutable_.reset();
            immutable_ = std::make_shared<const std::vector<T>>(elements_);
            isImmutableValid_ = true;
        }
        return immutable_;
    }

    // --- reading --------------------------------------------------------------
    std::size_t count() const { return elements_.size(); }
    const T& objectAtIndex(std::size_t index) const {
        checkIndex(index, elements_.size());
        return elements_[index];
    }
    bool containsObject(const T& object) const { return indexOfObject(object) != kNotFound; }
    std::size_t indexOfObject(const T& object) const {
        const auto it = std::find(elements_.begin(), elements_.end(), object);
        return it == elements_.end() ? kNotFound : std::size_t(it - elements_.begin());
    }

    // --- changing -------------------------------------------------------------
    void addObject(T object) {
        elements_.push_back(std::move(object));
        invalidate();
    }
    void addObjectsFromArray(const std::vector<T>& objects) {
        elements_.insert(elements_.end(), objects.begin(), objects.end());
        invalidate();
    }
    // An index equal to count appends.
    void insertObject(T object, std::size_t index) {
        checkIndex(index, elements_.size() + 1);
        elements_.insert(elements_.begin() + std::ptrdiff_t(index), std::move(object));
        invalidate();
    }
    // Removes every element equal to the object.
    void removeObject(const T& object) {
        elements_.erase(std::remove(elements_.begin(), elements_.end(), object), elements_.end());
        invalidate();
    }
    void removeObjectAtIndex(std::size_t index) {
        checkIndex(index, elements_.size());
        elements_.erase(elements_.begin() + std::ptrdiff_t(index));
        invalidate();
    }
    // Removes every element equal to any of the objects.
    void removeObjectsInArray(const std::vector<T>& objects) {
        elements_.erase(std::remove_if(elements_.begin(), elements_.end(),
                                       [&](const T& e) {
                                           return std::find(objects.begin(), objects.end(), e) !=
                                                  objects.end();
                                       }),
                        elements_.end());
        invalidate();
    }
    // Every index must be in range, or nothing is removed.
    void removeObjectsAtIndexes(const std::set<std::size_t>& indexes) {
        if (!indexes.empty()) {
            checkIndex(*indexes.rbegin(), elements_.size());
        }
        for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
            elements_.erase(elements_.begin() + std::ptrdiff_t(*it));
        }
        invalidate();
    }
    void removeAllObjects() {
        elements_.clear();
        invalidate();
    }
    void setArray(std::vector<T> objects) {
        elements_ = std::move(objects);
        invalidate();
    }

private:
    static void checkIndex(std::size_t index, std::size_t limit) {
        if (index >= limit) {
            throw std::out_of_range("QYSafeArray: index out of range");
        }
    }
    void invalidate() { isImmutableValid_ = false; }

    std::vector<T> elements_;
    Snapshot immutable_;
    bool isImmutableValid_ = false;
};

} // namespace tw
