#pragma once

// Small view helpers used across the application: mirroring a panel's
// subviews for the right-hand deck, an antialiasing switch, sandbox path
// helpers (identity on Linux, kept for the callers that pass their paths
// through them), a greyscale copy of an image, and the folder-access request.
//
// Threads: main thread only.

#include "model/Utils.h"

#include <QImage>
#include <QString>

#include <string>

class QPainter;
class QWidget;

namespace tw {

// Which margins of a child follow its parent's width: the Qt form of the
// flexible-left/right-margin bits that mirroring exchanges.
struct HorizontalAnchors {
    bool flexibleLeftMargin = false;
    bool flexibleRightMargin = false;
};

// Mirrors the receiver's direct children left to right: x becomes
// W − x − width (y and size unchanged) and their anchors swap sides. Children
// of children are not touched.
void flipSubviews(QWidget* view);
// The mirrored x of a child of `width` at `x` in a parent `parentWidth` wide.
double mirroredX(double x, double width, double parentWidth);
HorizontalAnchors anchorsOf(const QWidget* child);
void setAnchors(QWidget* child, HorizontalAnchors anchors);

namespace TWUtilities {

void setAntialiasing(QPainter& painter, bool on);
// (m, m, width − 2m, height − 2m); the origin of `r` plays no part.
Rect rectWithRect(Rect r, float margin);
std::string appContainerToHome(const std::string& path);
std::string homeToAppContainer(const std::string& path);
// True when the path begins with the application's sandbox container folder
// of the current user ("/Users/<login>/Library/Containers/com.quillory.tarnwave/Data").
bool isAppContainerPath(const std::string& path);
bool isAppContainerPath(const std::string& path, const std::string& loginName);

} // namespace TWUtilities

// A new image of the same size: monochrome (black tint at full intensity),
// then saturation, brightness and contrast applied, drawn at opacity `alpha`.
QImage grayscaleImage(const QImage& image, double alpha, double saturation, double brightness, double contrast);

// Asks the user to choose a folder the application may read ("Access Media
// Files"); true when the user confirmed.
namespace TWAppStorePermission {
bool runModal(QWidget* parent = nullptr);
}

} // namespace tw
