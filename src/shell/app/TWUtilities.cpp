/*
 * Collects small view, path and image helpers that keep no state of their own. Mirroring works in
 * place on a panel's direct children and stores their anchors as dynamic properties on the
 * widgets, so a second flip reads back what the first one wrote. The greyscale filter goes pixel
 * by pixel into a scratch image and then paints that at the wanted opacity.
 */
#include "shell/app/TWUtilities.h"

#include <QFileDialog>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace tw {
namespace {

// Each child's anchors, kept on the widget so that the panel's own layout code
// (and mirroring) can read them back.
constexpr const char* kLeftAnchorProperty = "twFlexibleLeftMargin";
constexpr const char* kRightAnchorProperty = "twFlexibleRightMargin";

// The password database comes first, as $USER can be unset or changed; with neither, the name is
// empty.
std::string currentLoginName() {
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name) {
        return entry->pw_name;
    }
    const char* user = std::getenv("USER");
    return user ? user : "";
}

} // namespace

// A child 30 wide at x 10 in a parent of 200 lands at 160; applying it again gives 10.
double mirroredX(double x, double width, double parentWidth) {
    return parentWidth - x - width;
}

// A widget that never had anchors set reads as false for both, since an absent property converts
// to false.
HorizontalAnchors anchorsOf(const QWidget* child) {
    return HorizontalAnchors{child->property(kLeftAnchorProperty).toBool(),
                             child->property(kRightAnchorProperty).toBool()};
}

void setAnchors(QWidget* child, HorizontalAnchors anchors) {
    child->setProperty(kLeftAnchorProperty, anchors.flexibleLeftMargin);
    child->setProperty(kRightAnchorProperty, anchors.flexibleRightMargin);
}

void flipSubviews(QWidget* view) {
    if (!view) {
        return;
    }
    // The current width is the mirror axis, so the view must already have its final size when it
    // is flipped.
    const double width = view->width();
    for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        QRect frame = child->geometry();
        frame.moveLeft(int(std::lround(mirroredX(frame.x(), frame.width(), width))));
        child->setGeometry(frame);
        const HorizontalAnchors anchors = anchorsOf(child);
        // The fields are passed in swapped order: the initialiser takes the left margin first and
        // is given the right one.
        setAnchors(child, HorizontalAnchors{anchors.flexibleRightMargin, anchors.flexibleLeftMargin});
    }
}

namespace TWUtilities {

void setAntialiasing(QPainter& painter, bool on) {
    painter.setRenderHint(QPainter::Antialiasing, on);
}

// A 200 by 100 rectangle with margin 10 gives (10, 10, 180, 80).
Rect rectWithRect(Rect r, float margin) {
    const double twice = float(2.0f * margin);
    return Rect{margin, margin, r.width - twice, r.height - twice};
}

std::string appContainerToHome(const std::string& path) {
    return path;
}

std::string homeToAppContainer(const std::string& path) {
    return path;
}

bool isAppContainerPath(const std::string& path, const std::string& loginName) {
    const std::string prefix = "/Users/" + loginName + "/Library/Containers/com.quillory.tarnwave/Data";
    // A path shorter than the prefix simply compares unequal; starting at 0 cannot throw, even for
    // an empty path.
    return path.compare(0, prefix.size(), prefix) == 0;
}

bool isAppContainerPath(const std::string& path) {
    return isAppContainerPath(path, currentLoginName());
}

} // namespace TWUtilities

QImage grayscaleImage(const QImage& image, double alpha, double saturation, double brightness, double contrast) {
    if (image.isNull()) {
        return {};
    }
    // This format is not premultiplied, so the luminance comes from the true colours of
    // translucent pixels, and each scan line can be read as QRgb.
    QImage source = image.convertToFormat(QImage::Format_ARGB32);
    QImage filtered(source.size(), QImage::Format_ARGB32);
    for (int y = 0; y < source.height(); ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        QRgb* out = reinterpret_cast<QRgb*>(filtered.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            // Monochrome with a black tint at full intensity gives the luminance.
            const double lum = (0.2125 * qRed(in[x]) + 0.7154 * qGreen(in[x]) + 0.0721 * qBlue(in[x])) / 255.0;
            // Saturation has nothing to act on in a grey image; brightness adds,
            // contrast scales around mid grey.
            (void)saturation;
            // Luminance 0.4 with brightness 0.2 and contrast 3 gives 0.1 * 3 + 0.5 = 0.8, stored
            // as 204. Luminance 0.7 with 0.1 and 2 gives 1.1, clamped to 1.
            const double v = std::clamp((lum + brightness - 0.5) * contrast + 0.5, 0.0, 1.0);
            const int g = int(std::lround(v * 255.0));
            out[x] = qRgba(g, g, g, qAlpha(in[x]));
        }
    }
    QImage result(source.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Starting from transparent makes the opacity below scale
    // each pixel's own alpha.
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setOpacity(alpha);
    painter.drawImage(0, 0, filtered);
    return result;
}

namespace TWAppStorePermission {

bool runModal(QWidget* parent) {
    QFileDialog dialog(parent, QStringLiteral("Access Media Files"), QStringLiteral("/"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // The label below goes into the Qt dialog's layout, which a native dialog would not show.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Okay"));
    if (auto* layout = dialog.layout()) {
        layout->addWidget(new QLabel(QStringLiteral("Please click Okay to allow Tarnwave to access your media.")));
    }
    // Only the confirmation is reported; the chosen folder is not passed on.
    return dialog.exec() == QDialog::Accepted;
}

} // namespace TWAppStorePermission

} // namespace tw
