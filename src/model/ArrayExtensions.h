#pragma once

// Extra operations on lists shared by the model. Of these only
// removeDuplicates has a caller (the audio-device choosers keep their lists of
// recently chosen device names free of repeats); the others are kept small
// for the code that will want them.
//
// Elements compare with their own ==; for std::shared_ptr elements that is
// identity. "None" is a null pointer for pointer elements; other element
// types have none. Pure functions on the caller's list: no locking.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace tw {
namespace array_detail {

template <class T> bool isNone(const T&) {
    return false;
}
template <class U> bool isNone(const std::shared_ptr<U>& p) {
    return p == nullptr;
}
template <class U> bool isNone(U* p) {
    return p == nullptr;
}
template <class T> bool contains(const std::vector<T>& list, const T& object) {
    return std::find(list.begin(), list.end(), object) != list.end();
}
template <class T> void removeEqual(std::vector<T>& list, const T& object) {
    list.erase(std::remove(list.begin(), list.end(), object), list.end());
}

} // namespace array_detail

// --- reading -------------------------------------------------------------------

// True when the very object (same address) is in the list.
template <class U>
bool containsObjectIdenticalTo(const std::vector<std::shared_ptr<U>>& list, const U* object) {
    return std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.get() == object; });
}

// False for an empty `other`; else whether any element of the list is in `other`.
template <class T> bool containsAnyObjectsInArray(const std::vector<T>& list, const std::vector<T>& other) {
    if (other.empty()) {
        return false;
    }
    return std::any_of(list.begin(), list.end(),
                       [&](const T& e) { return array_detail::contains(other, e); });
}

// The attribute of each element, in order, leaving out elements that have
// none: `attribute` answers std::nullopt for an element without it.
template <class T, class Attribute> auto arrayWithAttribute(const std::vector<T>& list, Attribute attribute) {
    using Result = typename std::invoke_result_t<Attribute, const T&>::value_type;
    std::vector<Result> out;
    for (const T& e : list) {
        if (std::optional<Result> r = attribute(e)) {
            out.push_back(std::move(*r));
        }
    }
    return out;
}

// The same through two steps: the sub-attribute of each element's attribute.
template <class T, class Attribute, class SubAttribute>
auto arrayWithAttribute(const std::vector<T>& list, Attribute attribute, SubAttribute subAttribute) {
    using Middle = typename std::invoke_result_t<Attribute, const T&>::value_type;
    using Result = typename std::invoke_result_t<SubAttribute, const Middle&>::value_type;
    std::vector<Result> out;
    for (const T& e : list) {
        if (std::optional<Middle> r = attribute(e)) {
            if (std::optional<Result> s = subAttribute(*r)) {
                out.push_back(std::move(*s));
            }
        }
    }
    return out;
}

// The elements at the indexes, ascending; the walk stops at the first index
// that is not below the count (never an error).
template <class T>
std::vector<T> safeArrayFromIndexSet(const std::vector<T>& list, const std::set<std::size_t>& indexes) {
    std::vector<T> out;
    for (std::size_t i : indexes) {
        if (i >= list.size()) {
            break;
        }
        out.push_back(list[i]);
    }
    return out;
}

// --- changing ------------------------------------------------------------------

// Inserts the elements one by one at index, index+1, ...; an index above the
// count throws std::out_of_range before anything changes.
template <class T>
void insertObjectsFromArray(std::vector<T>& list, const std::vector<T>& objects, std::size_t index) {
    if (index > list.size()) {
        throw std::out_of_range("insertObjectsFromArray: index out of range");
    }
    list.insert(list.begin() + std::ptrdiff_t(index), objects.begin(), objects.end());
}

// When the list holds the object: every equal element is removed and the
// object appended once.
template <class T> void moveObjectToEnd(std::vector<T>& list, const T& object) {
    if (array_detail::isNone(object) || !array_detail::contains(list, object)) {
        return;
    }
    array_detail::removeEqual(list, object);
    list.push_back(object);
}

// Nothing when the object is none, absent, or first found at `index` already;
// else every equal element is removed and the object inserted at `index`
// (appended when that is not below the new count).
template <class T> void moveObject(std::vector<T>& list, const T& object, std::size_t index) {
    if (array_detail::isNone(object)) {
        return;
    }
    const auto it = std::find(list.begin(), list.end(), object);
    if (it == list.end() || std::size_t(it - list.begin()) == index) {
        return;
    }
    const T kept = object;
    array_detail::removeEqual(list, kept);
    if (index < list.size()) {
        list.insert(list.begin() + std::ptrdiff_t(index), kept);
    } else {
        list.push_back(kept);
    }
}

// Nothing unless both indexes are below the count; else the element at `from`
// is re-inserted at `to` (appended when that is not below the new count).
template <class T> void moveObjectAtIndex(std::vector<T>& list, std::size_t from, std::size_t to) {
    if (from >= list.size() || to >= list.size()) {
        return;
    }
    T element = std::move(list[from]);
    list.erase(list.begin() + std::ptrdiff_t(from));
    if (to < list.size()) {
        list.insert(list.begin() + std::ptrdiff_t(to), std::move(element));
    } else {
        list.push_back(std::move(element));
    }
}

template <class T> void moveObjectAtIndexToEnd(std::vector<T>& list, std::size_t index) {
    if (index >= list.size()) {
        return;
    }
    T element = std::move(list[index]);
    list.erase(list.begin() + std::ptrdiff_t(index));
    list.push_back(std::move(element));
}

// Appends each element the list does not hold at that moment, so a repeat
// inside `objects` is added once.
template <class T> void addUniqueObjectsFromArray(std::vector<T>& list, const std::vector<T>& objects) {
    for (const T& e : objects) {
        if (!array_detail::contains(list, e)) {
            list.push_back(e);
        }
    }
}

// Keeps the first occurrence of every value and removes later equal ones, in
// order. Quadratic: meant for lists of a handful of names.
template <class T> void removeDuplicates(std::vector<T>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        for (std::size_t j = i + 1; j < list.size();) {
            if (list[j] == list[i]) {
                list.erase(list.begin() + std::ptrdiff_t(j));
            } else {
                ++j;
            }
        }
    }
}

// Moves each listed object the list holds to the end, in the order given, so
// those objects end up last in that order.
template <class T> void ensureOrder(std::vector<T>& list, const std::vector<T>& order) {
    for (const T& e : order) {
        moveObjectToEnd(list, e);
    }
}

// Appends, at once, the elements of `objects` the list did not hold before
// the call; a repeat inside `objects` is added each time.
template <class T> void addObjectsFromArrayWithoutDupes(std::vector<T>& list, const std::vector<T>& objects) {
    std::vector<T> collected;
    for (const T& e : objects) {
        if (!array_detail::contains(list, e)) {
            collected.push_back(e);
        }
    }
    list.insert(list.end(), collected.begin(), collected.end());
}

} // namespace tw
