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
// of its line), so a cookie is always exactly one line. The host stores the
// joined lines behind its "RE3COOKIE" mark and hands them back at start.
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
