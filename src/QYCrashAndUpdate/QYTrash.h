#pragma once

// Moving a file to the user's trash, in the freedesktop.org layout:
// $XDG_DATA_HOME/Trash/files/<name> with its record
// $XDG_DATA_HOME/Trash/info/<name>.trashinfo (original path, deletion date).
// A name already in the trash gets " 2", " 3", ... before its extension.
//
// Any thread; two movers in one or several processes never take the same
// name (the record file is created exclusively first).

#include <filesystem>
#include <string>

namespace tw {

// Answers 0 when the file is in the trash, else an errno value. A link is
// moved as the link, never followed.
int QYMoveToTrash(const std::filesystem::path& file);

// "a b%/c" -> "a%20b%25/c": the path as the record's Path= line holds it.
std::string QYTrashEncodePath(const std::string& absolutePath);

} // namespace tw
