#pragma once

// MainThread::postTo for a QObject (a view or its controller): the work runs
// on the main thread only while the object still exists then (a QPointer
// watches it). Posted from any thread.

#include "platform/MainThread.h"

#include <QObject>
#include <QPointer>

#include <type_traits>

namespace tw::MainThread {

template <typename T, typename F>
    requires std::is_base_of_v<QObject, T>
void postTo(QPointer<T> target, F work) {
    post([target = std::move(target), work = std::move(work)]() mutable {
        if (target) {
            work(*target);
        }
    });
}
template <typename T, typename F>
    requires std::is_base_of_v<QObject, T>
void postTo(T* target, F work) {
    postTo(QPointer<T>(target), std::move(work));
}
// The same, `delaySeconds` later.
template <typename T, typename F>
    requires std::is_base_of_v<QObject, T>
void postDelayedTo(QPointer<T> target, F work, double delaySeconds) {
    postDelayed(
        [target = std::move(target), work = std::move(work)]() mutable {
            if (target) {
                work(*target);
            }
        },
        delaySeconds);
}
template <typename T, typename F>
    requires std::is_base_of_v<QObject, T>
void postDelayedTo(T* target, F work, double delaySeconds) {
    postDelayedTo(QPointer<T>(target), std::move(work), delaySeconds);
}

} // namespace tw::MainThread
