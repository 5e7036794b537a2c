// cookie_file.h: the cookie jar's persistent cookies as text lines.
//
// One line per cookie that has an expiry, six fields separated by one TAB
// and ended by one LF:
//
//     FIELD  CONTENT
//     1      domain
//     2      path
//     3      the cookie's flags (COOKIE_*) in decimal
//     4      expiry in UTC, "%d %b %Y %H:%M:%S GMT" ("09 Jun 2031 10:18:14 GMT")
//     5      name
//     6      value: everything after the fifth TAB up to the LF
//
// Texts are written as stored, without quoting: the jar keeps control
// bytes out of every text (a TAB only inside the value, which is the rest
// of its line), so a cookie is always exactly one line.
//
// The cookie file is the 9 bytes "RE3COOKIE" followed by the joined lines.
// Cookie_SaveFile and Cookie_LoadFile write and read it through the host's
// file operations, for every host alike: written readable by the user
// only, under a temporary name that is flushed and renamed over the old
// file, so that a crash leaves the old file or the new one whole; never
// written or read through a symbolic link. (The file is not enciphered.)
//
// Writing:
//     for (Cookie *c = jar->first; c;) {
//         HandleString line;
//         if (Cookie_FormatLine(&now, &c, &line) != 0) break;   // -6
//         if (line) { append it; Heap_FreeHandleAndBlock(line); }
//     }
#pragma once

#include <cstdint>

#include "engine/base/dates.h"
#include "engine/base/strings.h"
#include "engine/net/cookie_jar.h"

#define COOKIE_FILE_MARK "RE3COOKIE"
#define COOKIE_FILE_TEMP_SUFFIX ".new"
enum : int32_t {
    COOKIE_FILE_MARK_LENGTH = 9,
    COOKIE_FILE_LIMIT = 16 << 20,    // a longer cookie file is not read
};

// The line of *cursor in a new HandleString (the caller frees it), or null
// for a cookie without an expiry or, with now given, one whose expiry is not
// later than now. 0 with *cursor moved to the next cookie; -6 when memory
// ran out (*line null, *cursor not moved).
[[nodiscard]] int Cookie_FormatLine(const DateTime *now, Cookie **cursor, HandleString *line);
// Stores the cookie of every line that ends with an LF (a last line without
// one is not read), with the current time when the clock can be read, so
// that expired lines are dropped and the jar's limits apply. A malformed
// line (fewer than five TABs, flags that are no decimal number, an expiry
// Date_Parse cannot read) or a cookie the jar refuses is skipped. 1 read to
// the end (also for empty text), 0 stopped early because memory ran out
// (the cookies of the lines before stay). The text must not lie in an
// unlocked movable block.
[[nodiscard]] int Cookie_ReadFileLines(CookieJar *jar, const char *text, int32_t length);
// Writes the jar's lasting cookies (with now given, those not expired by
// then) as the cookie file at the engine path. 1 written; 0 not (out of
// memory or a file operation failed: the old file stays as it was).
[[nodiscard]] int Cookie_SaveFile(CookieJar *jar, const DateTime *now, const char *path);
// Reads the cookie file at the engine path into the jar
// (Cookie_ReadFileLines). 1 read, also when there is no file; 0 out of
// memory; -1 the file cannot be read, lacks the mark or is longer than
// COOKIE_FILE_LIMIT (nothing read).
[[nodiscard]] int Cookie_LoadFile(CookieJar *jar, const char *path);
