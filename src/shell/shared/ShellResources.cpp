/*
 * Reads a compiled-in resource whole; an empty resource gives an empty string, not nullopt.
 */
#include "shell/shared/ShellResources.h"

#include <QFile>

namespace tw {

std::optional<QString> shellResourceText(const QString& fileName) {
    QFile file(QStringLiteral(":/shell/") + fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return QString::fromUtf8(file.readAll());
}

} // namespace tw
