/*
 * Builds one palette from a few base colours and installs it, together with the Fusion style, on
 * the whole application.
 */
#include "decks/support/DarkLook.h"

#include <QApplication>
#include <QStyleFactory>

namespace tw {

QPalette darkPalette() {
    QPalette palette;
    const QColor window(0x23, 0x25, 0x2a);
    const QColor base(0x17, 0x19, 0x1d);
    const QColor text(0xe6, 0xe8, 0xeb);
    const QColor accent(0xf2, 0x9a, 0x2e);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x30, 0x33, 0x39));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::black);
    palette.setColor(QPalette::Link, accent);
    palette.setColor(QPalette::PlaceholderText, QColor(0x80, 0x84, 0x8c));
    // No etched shadow under disabled text.
    palette.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
    // Setting a role without naming a group writes it for active, inactive and disabled widgets
    // alike. The disabled greys therefore have to come after the general colours, or they would be
    // overwritten.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, QColor(0x70, 0x74, 0x7a));
    }
    return palette;
}

void applyDarkLook(QApplication& app) {
    // Fusion draws its widgets from the palette, where a platform's native style may ignore parts
    // of it. The application takes ownership of the style object.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(darkPalette());
}

} // namespace tw
