// bookmark_files.h: bookmark files and folders under the Favorites folder
// and their companions (the picture and information files in the mirror
// tree under the Thumbnail folder, file_utils.h).
#pragma once

#include <QString>

// Moves or renames a bookmark file or folder and carries its companions
// along: "vbt" for a folder, "vbt" then "info" for a file. The result is
// that of the move of `source` itself, which fails without changes when
// `destination` exists; a companion that cannot follow stays where it was
// (the pruning walk removes it later). Companions are only looked at when
// both paths lie below the Favorites folder; any other file or folder is
// simply moved.
bool MoveBookmarkFile(const QString &source, const QString &destination);
