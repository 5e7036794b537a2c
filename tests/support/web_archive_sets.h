// web_archive_sets.h: saved-page sets for tests of web archives: building
// a set from plain values, writing it whole or in buffers of a size,
// reading archive bytes in pieces, and listing a set as text lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/engine_base.h"
#include "engine/core/page_store.h"
#include "engine/net/url.h"

// The contexts a set's callbacks point to: an IdTree for the alias table,
// a scheme registry of the built-in schemes on their default ports and no media registry.
struct ArchiveContext {
    IdTree tree{};
    SchemeRegistry schemes{};
    SavedPageCallbacks callbacks{};
};
// 1, or 0 when the tree cannot be made.
int ArchiveContext_Init(ArchiveContext *context);
// Frees the tree (every set using it must be freed first).
void ArchiveContext_Free(ArchiveContext *context);

// One entry to put into a set.
struct ArchiveEntrySpec {
    int32_t type = 12;            // media type id (text/plain)
    std::string url;              // key; empty: none
    std::string body;
    std::string charset;          // engine charset name or ""
    std::string headers;          // header block ("HTTP/1.1 200 OK\r\n...\r\n") or "" for none
    uint32_t flags = 0;           // SAVED_NO_CACHE | SAVED_NO_STORE | SAVED_INCOMPLETE
    int32_t freshness = 0;        // SAVED_FRESH_*
    DateTime date{};
    DateTime expires{};
};

// Fills a fresh set (PageStore_Init first) with copies of the specs; the
// set owns them. 1, or 0 out of memory.
int ArchiveSet_Fill(SavedPageSet *set, const std::vector<ArchiveEntrySpec> &specs);
// Adds (url, alias, kind) to the set's alias table: 1 or 0.
int ArchiveSet_AddAlias(SavedPageSet *set, const std::string &url, const std::string &alias, int32_t kind);

// Writes the whole archive through a buffer of the given size; *status
// gets the last result (0 when complete, -1 failed).
std::string ArchiveSet_Write(SavedPageSet *set, size_t buffer_size, int64_t *status = nullptr);
// Reads archive bytes in pieces of the given size, then the end of input.
// The last result: 0 complete, -1 failed.
int64_t ArchiveSet_Read(SavedPageSet *set, const std::string &bytes, size_t piece);

// One line per entry: key TAB type name TAB charset TAB body length TAB
// body sha256 ("-" for what is missing); then one per alias: "alias" TAB
// key TAB alias TAB kind.
std::string ArchiveSet_List(SavedPageSet *set);
// An entry's body as bytes ("" when none).
std::string ArchiveSet_Body(const SavedPageEntry *entry);
// An atom's text ("" for none).
std::string ArchiveSet_Text(Atom atom);
// Lower-case hexadecimal SHA-256 of the bytes (the engine's digest).
std::string ArchiveSet_Sha256(const std::string &bytes);
