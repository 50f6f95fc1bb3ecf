#include "decks/widgets/SlidableTextField.h"

#include "QYCrashAndUpdate/QYLogLevel.h"

#include <QMouseEvent>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace tw {
namespace {

// Ranges up to this size get finer drags.
constexpr float kFineRangeLimit = 100.0f;

// Whole-number form for the log line (a float outside int's range does not convert).
int truncatedForLog(float value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    return int(std::clamp(value, -2.0e9f, 2.0e9f));
}

} // namespace

SlidableTextField::SlidableTextField(QWidget* parent) : QLineEdit(parent) {
    // A click must not start editing, so it must not give the field focus either.
    setFocusPolicy(Qt::TabFocus);
}

void SlidableTextField::setMinValue(float value) {
    minValue_ = value;
    if (minValue_ > maxValue_) {
        maxValue_ = value;
        setFloatValue(value);
    }
}

void SlidableTextField::setMaxValue(float value) {
    maxValue_ = value;
    if (maxValue_ < minValue_) {
        minValue_ = value;
        setFloatValue(value);
    }
}

void SlidableTextField::setFloatValue(float value) {
    // QString::asprintf formats in the C locale whatever the user's locale.
    setText(QString::asprintf("%f", double(value)));
}

float SlidableTextField::numberInText(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\n')) {
        ++start;
    }
    if (start < text.size() && text[start] == '+') {
        ++start;
    }
    const std::string_view rest = text.substr(start);
    // Only plain decimal numbers count: not "inf", "nan" or hexadecimal.
    const std::string_view digits = !rest.empty() && rest.front() == '-' ? rest.substr(1) : rest;
    if (digits.empty() ||
        !(std::isdigit(static_cast<unsigned char>(digits.front())) || digits.front() == '.')) {
        return 0.0f;
    }
    double value = 0.0;
    const auto result =
        std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Too small for a double when its exponent is negative, else too large.
        const std::string_view number(rest.data(), std::size_t(result.ptr - rest.data()));
        const std::size_t exponent = number.find_first_of("eE");
        const bool tiny =
            exponent != std::string_view::npos && exponent + 1 < number.size() && number[exponent + 1] == '-';
        if (tiny) {
            return 0.0f;
        }
        value = rest.front() == '-' ? -std::numeric_limits<double>::infinity()
                                    : std::numeric_limits<double>::infinity();
    } else if (result.ec != std::errc()) {
        return 0.0f;
    }
    // Beyond a float's reach reads as the infinity of its sign (then clamped by the caller).
    constexpr double kLargest = std::numeric_limits<float>::max();
    if (value > kLargest) {
        return std::numeric_limits<float>::infinity();
    }
    if (value < -kLargest) {
        return -std::numeric_limits<float>::infinity();
    }
    return float(value);
}

int SlidableTextField::dragDivisor(float minimum, float maximum) {
    int g = 1;
    float r = maximum - minimum;
    if (!(r > 0.0f)) {
        return g;
    }
    while (r <= kFineRangeLimit) {
        ++g;
        r *= 2.0f;
    }
    return g;
}

float SlidableTextField::unclampedValue() const {
    return numberInText(text().toStdString());
}

float SlidableTextField::floatValue() const {
    const float value = unclampedValue();
    if (value < minValue_) {
        return minValue_;
    }
    if (value > maxValue_) {
        return maxValue_;
    }
    return value;
}

void SlidableTextField::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    QYLogLevel(kQYLogLevelStandardOutputOnly, "mouseDown:");
    lastMousePos_ = event->globalPosition();
    event->accept();
}

// A double-click is a second press here, not a word selection.
void SlidableTextField::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressEvent(event);
}

void SlidableTextField::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

void SlidableTextField::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    event->accept();
    QYLogLevel(kQYLogLevelStandardOutputOnly, "mouseMoved");
    const QPointF position = event->globalPosition();
    const float dyDown = float(position.y() - lastMousePos_.y());
    lastMousePos_ = position;
    if (!(minValue_ < maxValue_)) {
        return;
    }
    const float current = unclampedValue();
    QYLogLevel(kQYLogLevelStandardOutputOnly, "yDiff: %i, currNum: %i", truncatedForLog(dyDown),
               truncatedForLog(current));
    const float next =
        std::clamp(current - dyDown / float(dragDivisor(minValue_, maxValue_)), minValue_, maxValue_);
    setFloatValue(next);
    if (action_) {
        action_();
    }
}

} // namespace tw
