// web_archive.h: web archives, a saved page as one multipart/related MIME
// message (the ".mht" format).
//
// The writer turns a SavedPageSet into archive bytes, as many per call as
// fit the caller's buffer; the reader takes archive bytes in pieces of any
// size and fills a set with one entry per leaf part of the archive's root,
// the page first: the root's child whose Content-ID its start parameter
// names (angle brackets optional), else with no start the first child of
// its type parameter's type, else the first child.
// Both keep their place in the set between calls.
//
// Layout of a written archive of two or more entries (every line ends in
// CR LF; B is WEB_ARCHIVE_BOUNDARY):
//
//   Mime-Version: 1.0
//   Date: Sun, 13 Dec 2026 09:12:00 +0100          (when the set has a date)
//   Content-Type: multipart/related; <SP>
//   <TAB>boundary="B";
//   <TAB>type="<the first entry's type>"
//   <empty line>
//   This is a multi-part message in MIME format.
//   --B                                             (before each entry)
//   <part headers, an empty line, the body in base64 lines of 76 characters>
//   --B--
//
// One entry: "Mime-Version: 1.0" and that entry's part directly. No entry:
// the Mime-Version line alone. Part headers, in order: Content-Type (with
// charset for text types), Content-Transfer-Encoding: base64, the key as
// Content-Location (or Content-ID / Message-ID for "cid:" / "mid:" keys),
// then, when the entry has a header block: Content-Alias, Date, Expires,
// Incomplete-Copy, X-HTTP-Status-Line, X-HTTP-ETag, X-HTTP-Last-Modified,
// X-HTTP-Cache-Control. Dates are local time with the zone as "+hhmm" or
// "-hhmm".
#pragma once

#include <cstdint>

#include "engine/core/page_store.h"

struct MimeMessage;

inline constexpr char WEB_ARCHIVE_BOUNDARY[] = "---------------------------=.3943144700513";

// With a buffer: writes the next bytes of the archive, as many as fit, and
// returns their number; 0 once the archive is complete; -1 on memory
// failure, or when the buffer is too small to take the next body line
// (78 bytes always suffice), or when the set's writing state is none of
// the writer's (nothing is written then). With no buffer: the size of the whole archive
// (the set's writing state is left alone), or -1. The set's entry_done
// runs after each part and with null at the end or on failure; its
// alias_added (through PageStore_Progress) for each part's alias.
int64_t WebArchive_Write(SavedPageSet *set, char *buffer, int64_t size);

// Takes the bytes (all of them) and returns their number; a call with
// length 0 ends the input and returns 0 once the set's entries are built.
// The archive may be complete before that (at the root's closing
// boundary, whatever follows): that call still returns its byte count,
// with the entries built, and every later call does nothing and returns
// 0. -1 on malformed input or a null byte pointer, -6 when memory ran out,
// -2 when the set is busy with another reader. The set owns the entries'
// URLs and data; a part without body lines gives an entry with data
// length 0.
int64_t WebArchive_Read(SavedPageSet *set, const char *bytes, int64_t length);

// The part that is the archive's root: the first multipart/related or
// multipart/mixed part in document order, or the first text/html child of
// a multipart/alternative met first; else the message's own root (0).
int32_t WebArchive_SelectRoot(MimeMessage *message, int32_t part);
