#pragma once

// PanelSurface: the recessed, rounded dark surface that deck and mixer areas
// are drawn on (a slightly lighter inner field with a dark rim and a faint
// highlight along its lower edge).

#include <QWidget>

class QPainter;

namespace tw {

void paintPanelSurface(QPainter& painter, const QRectF& rect, double radius = 6.0);

class PanelSurface : public QWidget {
public:
    explicit PanelSurface(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tw
