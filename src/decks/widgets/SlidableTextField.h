#pragma once

// SlidableTextField: a numeric text field whose number changes by dragging
// the mouse up (larger) or down (smaller), kept within a minimum and a
// maximum (0 and 100 to begin with). The number lives only in the text. A
// click does not start editing; the field can still be edited from the
// keyboard once it has focus.
//
// Threads: main thread only.

#include <QLineEdit>
#include <QPointF>

#include <functional>
#include <string_view>

namespace tw {

class SlidableTextField : public QLineEdit {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    static constexpr float kInitialMinValue = 0.0f;
    static constexpr float kInitialMaxValue = 100.0f;

    explicit SlidableTextField(QWidget* parent = nullptr);

    float minValue() const { return minValue_; }
    float maxValue() const { return maxValue_; }
    // A minimum above the maximum raises the maximum to it and shows it.
    void setMinValue(float value);
    // A maximum below the minimum lowers the minimum to it and shows it.
    void setMaxValue(float value);

    // Shows the number with six decimals; not clamped.
    void setFloatValue(float value);
    // The text's number (0 when the text holds none) clamped into [minimum, maximum].
    float floatValue() const;

    // Sent after every drag step that changes the text. Empty sends nothing.
    void setAction(Action action) { action_ = std::move(action); }

    // The number at the start of `text`, the way a field reads its text:
    // leading spaces skipped, trailing characters ignored, 0 when it does not
    // begin with a number.
    static float numberInText(std::string_view text);
    // How many points of drag move the number by one: more for small ranges,
    // so that a narrow range can still be set finely. 1 above a range of 100,
    // 2 for 100, 8 for 1.
    static int dragDivisor(float minimum, float maximum);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    float unclampedValue() const;

    float minValue_ = kInitialMinValue;
    float maxValue_ = kInitialMaxValue;
    // Screen position (y down) at the last press or drag step: Qt reports
    // positions, not the movement since the last event.
    QPointF lastMousePos_;
    Action action_;
};

} // namespace tw
