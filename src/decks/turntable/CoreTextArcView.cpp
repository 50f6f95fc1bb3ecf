/*
 * Lays out one padded line of text, measures its glyphs and paints them one by one while turning
 * the painter between them. setText fixes the character count, drawArc takes glyph indexes and
 * advances from a QTextLayout, and glyphTurns converts those advances into relative angles.
 * jogDialImageWithLOI runs the same path on a temporary view, calling drawArc on an image
 * directly, so no paint event is involved.
 */
#include "decks/turntable/CoreTextArcView.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "decks/support/Fonts.h"

#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <exception>

namespace tw {

CoreTextArcView::CoreTextArcView(QSize size, QWidget* parent) : QWidget(parent) {
    resize(size);
    font_ = applicationFont(12);
    // Replaces the size given to applicationFont, so glyphs scale in pixels whatever the target's
    // DPI.
    font_.setPixelSize(int(kDefaultFontPixels));
    setText(QStringLiteral("Curvaceous Type"));
    radius_ = kDefaultRadius;
    color_ = Qt::white;
    setArcSize(kDefaultArcDegrees);
    shiftV_ = size.height() * 0.25 - 55.0;
    shiftH_ = 0.0;
}

QString CoreTextArcView::paddedText(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // End of the last whole grapheme taken; a two-character text stops at count 2 and gets 78
    // spaces, an empty one gets 80.
    qsizetype end = 0;
    while (count < kTextLength) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) {
            break;
        }
        end = next;
        ++count;
    }
    QString out = text.left(end);
    out.append(QString(kTextLength - count, QLatin1Char(' ')));
    return out;
}

std::vector<double> CoreTextArcView::glyphTurns(const std::vector<double>& widths, double lineWidth, double arcRadians) {
    std::vector<double> turns(widths.size(), 0.0);
    // Avoids dividing by zero; with zero turns the glyphs would all land at the arc's start.
    if (lineWidth <= 0.0) {
        return turns;
    }
    for (size_t i = 0; i < widths.size(); ++i) {
        const double half = i == 0 ? widths[0] / 2.0 : (widths[i - 1] + widths[i]) / 2.0;
        // Widths 10, 20, 10 over a full circle give 45°, 135° and 135°; the 45° left over is the
        // last glyph's second half.
        turns[i] = half / lineWidth * arcRadians;
    }
    return turns;
}

void CoreTextArcView::setText(const QString& text) {
    text_ = paddedText(text);
    update();
}

void CoreTextArcView::drawArc(QPainter& painter, const QRectF& rect) const {
    if (text_.isEmpty()) {
        return;
    }
    QTextLayout layout(text_, font_);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Only one line is created, so the width must be large enough that nothing wraps and is lost.
    line.setLineWidth(1.0e6);
    layout.endLayout();
    struct Glyph {
        QRawFont font;
        quint32 index;
        double width;
    };
    std::vector<Glyph> glyphs;
    for (const QGlyphRun& run : line.glyphRuns()) {
        const QRawFont raw = run.rawFont();
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> advances = raw.advancesForGlyphIndexes(indexes);
        for (qsizetype i = 0; i < indexes.size(); ++i) {
            // The font is kept per glyph because font fallback can split the line into runs with
            // different fonts.
            glyphs.push_back({raw, indexes[i], advances[i].x()});
        }
    }
    if (glyphs.empty()) {
        return;
    }
    std::vector<double> widths;
    double lineWidth = 0.0;
    for (const Glyph& g : glyphs) {
        widths.push_back(g.width);
        lineWidth += g.width;
    }
    const std::vector<double> turns = glyphTurns(widths, lineWidth, arcRadians_);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(color_);
    // Into y-up space: origin at the circle's centre.
    const double cx = rect.center().x() + shiftH_;
    // With the defaults on a 500-pixel square, shiftV_ is 70, so this is 250 + 70 − 70 = 250, the
    // exact middle.
    const double cyUp = rect.height() / 2.0 + shiftV_ - radius_ / 2.0;
    painter.translate(cx, rect.top() + rect.height() - cyUp);
    painter.scale(1.0, -1.0);
    // Starts half the arc counter-clockwise of the top, so the text runs clockwise and is centred
    // on the top; a full circle begins at the bottom.
    painter.rotate(arcRadians_ / 2.0 * 180.0 / M_PI);
    for (size_t i = 0; i < glyphs.size(); ++i) {
        // Turns accumulate across glyphs, so this stays outside the inner save and restore, which
        // undo only the glyph's own shift and flip.
        painter.rotate(-turns[i] * 180.0 / M_PI);
        QGlyphRun one;
        one.setRawFont(glyphs[i].font);
        one.setGlyphIndexes({glyphs[i].index});
        one.setPositions({QPointF(0, 0)});
        painter.save();
        painter.translate(-widths[i] / 2.0, radius_);
        painter.scale(1.0, -1.0); // glyphs are drawn upright in y-down
        painter.drawGlyphRun(QPointF(0, 0), one);
        painter.restore();
    }
    painter.restore();
}

void CoreTextArcView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawArc(painter, rect());
}

QImage CoreTextArcView::jogDialImageWithLOI(const TWLibraryOutlineItem& item) {
    QImage image(kLabelImageSide, kLabelImageSide, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, and the glyphs cover only some of them.
    image.fill(Qt::transparent);
    try {
        CoreTextArcView view(QSize(kLabelImageSide, kLabelImageSide));
        view.setText(QString::fromStdString(item.name()));
        QPainter painter(&image);
        view.drawArc(painter, QRectF(0, 0, kLabelImageSide, kLabelImageSide));
    } catch (const std::exception& error) {
        // The caller still gets an image, holding whatever was drawn before the exception.
        QYLogLevel(kQYLogLevelWarning, "Drawing the jog-dial label failed: %s\n", error.what());
    }
    return image;
}

} // namespace tw
