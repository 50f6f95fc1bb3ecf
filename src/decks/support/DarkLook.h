#pragma once

// The application's dark look: one palette for every window (dialogs,
// menus, preferences, the small windows), matching the main window.

#include <QPalette>

class QApplication;

namespace tw {

QPalette darkPalette();
// Fusion style with the dark palette, for the whole application.
void applyDarkLook(QApplication& app);

} // namespace tw
