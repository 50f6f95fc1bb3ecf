/*
 * Holds one plain pointer to the current commands object, without owning it; it is null until
 * something is installed.
 */
#include "shell/app/AppCommands.h"

namespace tw {
namespace {

AppCommands* g_commands = nullptr;

} // namespace

AppCommands* AppCommands::current() {
    return g_commands;
}

void AppCommands::install(AppCommands* commands) {
    g_commands = commands;
}

void AppCommands::uninstall(const AppCommands* commands) {
    // An object that has already been replaced must not clear its successor.
    if (g_commands == commands) {
        g_commands = nullptr;
    }
}

} // namespace tw
