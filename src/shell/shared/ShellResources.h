#pragma once

// The shell's own pages and texts, compiled in under ":/shell/<name>".

#include <QString>

#include <optional>

namespace tw {

// The UTF-8 text of the resource, or nothing when there is none.
std::optional<QString> shellResourceText(const QString& fileName);

} // namespace tw
