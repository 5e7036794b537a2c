// bookmark_files_format.h: the bytes of the bookmark files: the shortcut
// file (".url"), the style binding ("info" companion) and the rule that
// turns a typed display name into a file name. No file-system calls; the
// file operations (bookmark_files.h) and the fuzz target call these.
//
// Shortcut file, 8-bit text in code page 932, lines ended by CR LF:
//
//     [InternetShortcut]
//     URL=<url>
//
// Style binding: the UTF-16LE code units of "STYLE_NAME=" and the preset
// name, without byte-order mark, terminator or line end.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

enum : int {
    BOOKMARK_FILE_READ_LIMIT = 64 * 1024,   // bytes: a larger shortcut or style file is not read
    BOOKMARK_NAME_LIMIT = 210,              // characters of a display name
    STR_BOOKMARK_BAD_NAME = 45058,          // the name holds a refused character, or is "." or ".."
    STR_BOOKMARK_EMPTY_NAME = 45059,
    STR_BOOKMARK_PICTURE_FAILED = 45508,    // the page picture could not be stored
};

// Code page 932 (the Windows form of Shift_JIS) to UTF-16, on the engine's
// Shift_JIS tables with the code page's own readings of the JIS X 0208
// symbols it maps differently, the NEC-selected IBM rows 0xED-0xEE and the
// user-defined rows 0xF0-0xF9 (private use U+E000 on). A byte that starts
// no character, or a lead byte without a valid trail, becomes U+FFFD.
QString BookmarkFiles_DecodeCp932(const char *bytes, qsizetype length);
// Code page 932 bytes of a URL, for a shortcut file: each character that
// reads back as itself is written in the code page; any other character,
// and every control character (they would end the line or the text), is
// written as its UTF-8 bytes percent-encoded, so the reader gets back an
// equivalent URL.
QByteArray BookmarkFiles_EncodeUrl(const QString &url);

// The whole shortcut file for url: "http://" is put in front of a URL that
// begins with none of "http://", "https://", "file:/" and "javascript:"
// (compared case-sensitively).
QByteArray BookmarkFiles_ShortcutBytes(const QString &url);
// The URL of a shortcut file's bytes (at most BOOKMARK_FILE_READ_LIMIT;
// more gives false). The text ends at the first zero byte; the URL is what
// follows the first "URL=" after the first "[InternetShortcut]", up to the
// next CR or the end of the text. *url is emptied first.
bool BookmarkFiles_ParseShortcut(const QByteArray &bytes, QString *url);

// The style binding's bytes for a preset name.
QByteArray BookmarkFiles_StyleInfoBytes(const QString &presetName);
// The preset name of a style binding's bytes (at most the read limit): the
// text ends at the first zero code unit (an odd last byte is a unit of its
// own); the name is everything after the first "STYLE_NAME=". False, with
// *presetName emptied, when the key is missing or the bytes are too many.
bool BookmarkFiles_ParseStyleInfo(const QByteArray &bytes, QString *presetName);

// The display-name rule of bookmarks, page memos, folders and files: blanks
// and tabs trimmed at both ends; not empty (45059); none of \ / : * ? < > |
// and the double quote, not "." or "..", at most 210 characters (45058).
// 0 with *name set to the trimmed name, or the message's string id.
int BookmarkFiles_CheckDisplayName(const QString &typed, QString *name);
