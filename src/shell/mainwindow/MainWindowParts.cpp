/*
 * Holds one unowned pointer to the installed parts, which uninstall clears only for its current
 * holder, never for a successor.
 */
#include "shell/mainwindow/MainWindowParts.h"

namespace tw {
namespace {

MainWindowParts* g_parts = nullptr;

} // namespace

MainWindowParts* MainWindowParts::current() {
    return g_parts;
}

void MainWindowParts::install(MainWindowParts* parts) {
    g_parts = parts;
}

void MainWindowParts::uninstall(const MainWindowParts* parts) {
    if (g_parts == parts) {
        g_parts = nullptr;
    }
}

} // namespace tw
