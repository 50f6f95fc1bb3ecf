#pragma once

// InstalledInstance<T>: the one object that currently serves as T for the
// parts below its maker (the application delegate as AppCommands, the main
// window controller as MainWindowParts). The maker installs itself while it
// lives; before and after, current() is null and callers do nothing.
//
// Threads: main thread.

namespace tw {

template <class T>
class InstalledInstance {
public:
    // The installed object, or null.
    static T* current() { return slot(); }
    static void install(T* instance) { slot() = instance; }
    // Removes `instance` if it is the installed one.
    static void uninstall(const T* instance) {
        if (slot() == instance) {
            slot() = nullptr;
        }
    }

private:
    static T*& slot() {
        static T* installed = nullptr;
        return installed;
    }
};

} // namespace tw
