#pragma once

// PanelSurface: the recessed, rounded dark surface that deck and mixer areas
// are drawn on (a slightly lighter inner field with a dark rim and a faint
// highlight along its lower edge). The widget keeps the surface drawn once
// per size, so a repaint of a small area (a turning platter on it) is a copy.

#include <QPixmap>
#include <QWidget>

class QPainter;

namespace tw {

void paintPanelSurface(QPainter& painter, const QRectF& rect, double radius = 6.0);

class PanelSurface : public QWidget {
public:
    explicit PanelSurface(QWidget* parent = nullptr);
    // Space left between the widget's edges and the drawn surface.
    void setMargins(const QMarginsF& margins) {
        margins_ = margins;
        surface_ = QPixmap();
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QMarginsF margins_{1, 1, 1, 2};
    QPixmap surface_; // the surface at the widget's size
};

} // namespace tw
