// Which parts of the decks and the mixer take the keyboard focus: only
// fields to type in. A click on a deck's or the mixer's button,
// knob or slider leaves the keyboard where it was, so Space typed afterwards
// never presses that control again (a take stopped by a key flood).

#include "shell/ShellTestSupport.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTextEdit>

#include <string>
#include <vector>

namespace tw::test {
namespace {

bool takesTyping(const QWidget* w) {
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
           qobject_cast<const QAbstractItemView*>(w);
}

bool insideTyping(const QWidget* w) {
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (takesTyping(p)) {
            return true; // a field's own parts (a spin box's line edit, a list's viewport)
        }
    }
    return false;
}

std::string describe(const QWidget* w) {
    QStringList path;
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        QString part = QString::fromLatin1(p->metaObject()->className());
        if (!p->objectName().isEmpty()) {
            part += QLatin1Char('#') + p->objectName();
        }
        path.prepend(part);
    }
    return path.join(QStringLiteral(" > ")).toStdString();
}

class ControlFocusTest : public ShellTest {};

TEST_F(ControlFocusTest, OnlyFieldsAndListsTakeTheKeyboardFocus) {
    TWMainWindowWC& wc = showMainWindowAt(QSize(1280, 800));
    std::vector<std::string> offenders;
    int controls = 0;
    // The decks and the mixer: the top and middle panels.
    QList<QWidget*> widgets;
    for (const char* area : {"topPanelArea", "middlePanelArea"}) {
        QWidget* panel = wc.window()->findChild<QWidget*>(QString::fromLatin1(area));
        ASSERT_NE(panel, nullptr) << area;
        widgets += panel->findChildren<QWidget*>();
    }
    for (QWidget* w : widgets) {
        if (takesTyping(w) || insideTyping(w)) {
            continue;
        }
        ++controls;
        if (w->focusPolicy() & (Qt::ClickFocus | Qt::TabFocus)) {
            offenders.push_back(describe(w));
        }
    }
    EXPECT_GT(controls, 50);
    for (const std::string& o : offenders) {
        ADD_FAILURE() << "takes the keyboard focus: " << o;
    }
}

} // namespace
} // namespace tw::test
