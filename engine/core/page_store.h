// page_store.h: the saved-page set, the in-memory form of a saved page.
//
// A SavedPageSet holds one entry for the document and one for each
// resource it used: URL, response header text, data, certificate data and
// the cache state the load had. An alias table beside the entries links
// URLs that name the same resource (a part's location and its content id,
// a redirect's source and target). The set is filled by collecting a
// window's loads or by reading a stored image, and written or read in
// pieces; the web archive format (engine/markup/web_archive.h) is one of
// the two stored forms.
//
// Ownership: a set that was read owns its entries' URLs and data
// (owns_data) and frees them in PageStore_Free; a collected set borrows
// them. An entry's header text is freed with the entry when owns_headers
// is set; certificate data always.
//
// The alias table is an IdTree (given by the callbacks) rooted at a node of
// its own: root -> groups {URL atom} -> aliases {alias atom, kind}. Each
// group and alias holds one reference on its atom. URLs match by
// Url_Compare over every component.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/dates.h"
#include "engine/base/id_tree.h"
#include "engine/base/strings.h"

struct LoadHandle;
struct MediaTypeRegistry;
struct MimeMessage;
struct SavedPageSet;
struct SchemeRegistry;

// What the engine gives a set: contexts and optional operations. Any slot
// may be null unless said otherwise.
struct SavedPageCallbacks {
    const SchemeRegistry *url_context;     // Url_Compare's registry; null disables the alias table
    const MediaTypeRegistry *media_types;  // names and looks up types; null: the built-in table
    IdTree *tree;                          // holds the alias nodes; null disables the alias table
    // Replaces the default collection of a window's pages: a status code.
    int (*collect)(SavedPageSet *set, void *top_frame, uint32_t flags);
    // Called by PageStore_Free before anything is freed.
    void (*release)(SavedPageSet *set);
    // Nonzero accepts a load into a set being collected.
    int (*filter)(SavedPageSet *set, LoadHandle *load, uint32_t flags, int is_document);
};

// Stream flags of an entry (the load stream's bits that a saved page keeps).
enum : uint32_t {
    SAVED_NO_CACHE = 0x2,
    SAVED_NO_STORE = 0x4,
    SAVED_INCOMPLETE = 0x10,   // the copy is not the whole resource
};

// Freshness kinds of an entry.
enum : int32_t {
    SAVED_FRESH_NONE = 0,
    SAVED_FRESH_EXPIRES = 1,   // `expires` holds the expiry time
    SAVED_FRESH_REVALIDATE = 2,
};

enum : int32_t {
    SAVED_TYPE_CLEARED = -2,   // the type of a cleared entry
    SAVED_ALIAS_PART = 1,      // an alias kind the engine adds: another name of the same part
    SAVED_ALIAS_IDENTITY = 0,  // a "cid:" or "mid:" identity of a part
};

// One document or resource of a set. Cleared: type -2, data length and
// size hint -1, everything else 0.
struct SavedPageEntry {
    int32_t type;              // media type id; -2 cleared, -1 unknown
    const char *charset;       // static charset name (Charset_Name), or null
    int32_t url_length;        // bytes of url
    int32_t header_length;     // bytes of headers
    int32_t data_length;       // bytes of data; -1 cleared
    int32_t size_hint;         // the load stream's size hint; -1 cleared
    int32_t cert_length;       // bytes of certificates
    DateTime date;             // the response's date; 0 none
    Atom url;                  // the entry's URL (or "cid:"/"mid:" key), or null
    HandleString headers;      // status line and response header lines ending in an empty line, or null
    uint32_t stream_flags;     // SAVED_NO_CACHE | SAVED_NO_STORE | SAVED_INCOMPLETE
    int32_t freshness;         // SAVED_FRESH_*
    DateTime expires;          // expiry time for SAVED_FRESH_EXPIRES
    HeapHandle data;           // movable block of data_length bytes (may be larger), or null
    HeapHandle certificates;   // serialised certificate list, or null
    uint32_t collection_flags; // set while collecting; not stored
    int32_t owns_headers;      // 1: the entry frees headers
};

// Node bodies of the alias table.
struct SavedPageGroupNode {
    Atom url;       // one reference
};
struct SavedPageAliasNode {
    Atom alias;     // one reference
    int32_t kind;   // SAVED_ALIAS_*
};

// The alias table of a set.
struct SavedPageAliases {
    const SchemeRegistry *url_context;  // from the callbacks; null: table disabled
    IdTree *tree;                       // from the callbacks; null: table disabled
    int32_t root;                       // root node id, 0 until the first alias
};

// A saved page. Initialise with PageStore_Init, free with PageStore_Free.
struct SavedPageSet {
    const SavedPageCallbacks *callbacks;  // or null
    int32_t owns_data;                    // 1: URLs, data and certificate data belong to the set
    int32_t headers_only;                 // 1: a reader keeps lengths but no data
    DateTime date;                        // when the pages were collected; 0 none
    int32_t entry_count;                  // entries in `entries`
    SavedPageEntry *entries;              // Heap_Alloc block of entry_count entries, or null
    SavedPageAliases aliases;             // the alias table
    Atom base_url;                        // or null
    uint32_t mode;                        // low 16 bits format, high 16 the stream version (0xFFFF unknown)
    int64_t total;                        // bytes handed to or taken from the chunk operations
    int32_t pending;                      // bytes of the last read chunk not taken
    // Stream state, shared by the stored formats' writers and readers.
    int32_t entry_index;                  // current entry
    int64_t field_position;               // position within the current field or buffer
    int32_t state;                        // the format's own state number
    int64_t stream_offset;                // bytes written or read so far
    int32_t ended;                        // 1 when a chunk operation finished or failed
    int64_t entry_first;                  // stream offset of the current entry's start, -1 none
    int64_t entry_last;                   // stream offset of the current entry's end, -1 none
    int32_t alias_length;                 // the current record's alias length
    // Called after each entry is written or read, and with null at the end
    // or on failure; the entry is valid during the call only.
    void (*entry_done)(SavedPageSet *set, SavedPageEntry *entry);
    // Called by PageStore_Progress when an alias is made known: a status code.
    int (*alias_added)(SavedPageSet *set, Atom url, Atom alias, int32_t kind);
    // Asked before the base URL changes: 0 refuses.
    int (*base_url_changing)(SavedPageSet *set, Atom old_url, Atom new_url);
    void *attached;                       // the user's pointer
    // Web-archive state.
    HandleString archive_buffer;          // text being copied out by the writer, or null
    int64_t archive_length;               // its bytes (it may hold NULs of a hostile key)
    int32_t reading;                      // 0 idle, PAGE_STORE_READING while a reader runs
    MimeMessage *message;                 // the message being read, or null
    int32_t index_ready;                  // 1 once a reader built the entries
    int32_t filled;                       // entries a reader filled
    int32_t entry_capacity;               // entries the block holds while a collection adds them
};

enum : int32_t {
    PAGE_STORE_READING = 5,
};

// Clears the set and takes the alias table's context and tree from the
// callbacks (may be null); the progress offsets become -1, the stream
// version 0xFFFF.
void PageStore_Init(SavedPageSet *set, const SavedPageCallbacks *callbacks);
// Calls the callbacks' release, frees the alias table, the base URL (unless
// the base-URL callback refuses), every entry and the entry block.
void PageStore_Free(SavedPageSet *set);
// Unless clear_only: releases the URL and the data when free_owned, the
// header text when the entry owns it, the certificate data. Then clears
// the entry.
void PageStore_SetEntry(SavedPageEntry *entry, int free_owned, int clear_only);

// Announces an alias: -1 when an argument is missing, else the alias
// callback's code (0 without one). The progress offsets become -1.
int PageStore_Progress(SavedPageSet *set, Atom url, Atom alias, int32_t kind);

// ---- The alias table ----

// Adds alias (kind) under url's group, making the root and the group when
// needed; an equal alias of the same kind is not added twice. 1, or 0 when
// a node cannot be made. A disabled table: 1, nothing done.
[[nodiscard]] int PageStore_AddPart(SavedPageAliases *table, Atom url, Atom alias, int32_t kind);
// The first alias of kind SAVED_ALIAS_PART in url's group, or null. No
// reference is added.
Atom PageStore_FindPart(SavedPageAliases *table, Atom url);
// The group node of url, or 0.
int32_t PageStore_FindGroup(SavedPageAliases *table, Atom url);
// The alias node of the group equal to url with the kind (-1: any), or 0.
int32_t PageStore_FindAlias(SavedPageAliases *table, int32_t group, Atom url, int32_t kind);
// Releases every alias and group and the root; the root becomes 0.
void PageStore_FreeParts(SavedPageAliases *table);
