// bookmark_files.h: bookmark files and folders under the Favorites folder
// and their companions (the picture and information files in the mirror
// tree under the Thumbnail folder, file_utils.h). The bytes of the files
// are bookmark_files_format.h's.
#pragma once

#include <QMutex>
#include <QString>

class QIODevice;

// Writes the shortcut file at `path` for `url`: a temporary file in the
// same folder, flushed to disk and renamed over `path`, so a failed write
// leaves the previous file as it was. Then makes the folders of the
// picture companion, and with `saveThumbnail` (and a page capture of the
// current depth) stores the picture (SaveBookmarkThumbnail); a picture that
// cannot be stored is reported with message 45508 and does not change the
// result. True when the shortcut file was written completely.
bool WriteInternetShortcut(const QString &path, const QString &url, bool saveThumbnail);
// The URL of the shortcut file at `path` (*url emptied first). False for a
// file that cannot be read, is not a regular file, is larger than
// BOOKMARK_FILE_READ_LIMIT, or lacks the header or the key after it.
bool ReadInternetShortcut(const QString &path, QString *url);
// Writes the style binding of `presetName` into `stream`, which the caller
// has just opened for writing at the "info" companion path, and closes it
// (a QSaveFile is committed). True when every unit was written.
bool WriteStyleInfo(const QString &presetName, QIODevice *stream);
// The preset name of the style binding file at `path` (*presetName emptied
// first): true when the whole file was read and the key was found.
bool ReadStyleInfo(const QString &path, QString *presetName);

// Moves or renames a bookmark file or folder and carries its companions
// along: "vbt" for a folder, "vbt" then "info" for a file. The result is
// that of the move of `source` itself, which fails without changes when
// `destination` exists; a companion that cannot follow stays where it was
// (the pruning walk removes it later). Companions are only looked at when
// both paths lie below the Favorites folder; any other file or folder is
// simply moved.
bool MoveBookmarkFile(const QString &source, const QString &destination);
// Held by MoveBookmarkFile for the whole move, and by the pruning walk of
// the picture store around "does the bookmark exist, delete its companion",
// so that a companion on its way is never taken for an orphan.
QMutex &BookmarkStoreLock();
