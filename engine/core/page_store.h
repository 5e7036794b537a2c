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
    int32_t entry_count;                  // entries in `entries` (a stream reader adds them as records arrive)
    SavedPageEntry *entries;              // Heap_Alloc block of entry_capacity entries, or null
    SavedPageAliases aliases;             // the alias table
    Atom base_url;                        // or null
    uint32_t mode;                        // low 16 bits format, high 16 the stream version (0xFFFF unknown)
    int64_t total;                        // bytes handed to or taken from the chunk operations
    int64_t pending;                      // bytes of the last read chunk not taken (-2)
    // Stream state, shared by the stored formats' writers and readers.
    int32_t entry_index;                  // current entry
    int32_t stream_records;               // records of the stream being written, or that a read stream's head declares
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
    // Saved-page stream state beside the shared fields above.
    HeapHandle gather;                    // a URL or alias being gathered by the stream reader, or null
    int32_t record_length;                // bytes of the record header gathered so far
    uint8_t record[52];                   // the record header being gathered
    int32_t entry_capacity;               // entries the block holds while a collection or a stream reader adds them
};

enum : int32_t {
    PAGE_STORE_READING = 5,
};

// Formats of the chunk operations: the low 16 bits of the mode word.
enum : uint32_t {
    PAGE_STORE_STREAM = 0,     // the saved-page stream
    PAGE_STORE_ARCHIVE = 1,    // a web archive
    PAGE_STORE_FORMAT_MASK = 0xFFFF,
};
// Stream versions: the high 16 bits of the mode word once a reader knows them.
enum : uint32_t {
    PAGE_STREAM_OLD = 0,           // "QV30PS00"
    PAGE_STREAM_NEW = 1,           // "QV32PS00"
    PAGE_STREAM_UNKNOWN = 0xFFFF,  // before the first read
};

// The saved-page stream: an 8-byte signature and a u32 entry count, then
// one record per entry (a record header of u32 fields, then the URL, the
// alias (new form only), the header text, the data and the certificate
// data). Little-endian throughout.
inline constexpr char PAGE_STREAM_SIGNATURE[] = "QV32PS00";
inline constexpr char PAGE_STREAM_OLD_SIGNATURE[] = "QV30PS00";
enum : int32_t {
    PAGE_STREAM_HEAD = 12,          // signature and entry count
    PAGE_RECORD_HEAD = 52,          // a record header of the new form
    PAGE_RECORD_HEAD_OLD = 32,      // a record header of the old form
    PAGE_STREAM_COPY = -1000,       // a record type of -1000 - k copies entry k
};

// The web archive's writer and reader (WebArchive_Write, WebArchive_Read),
// which the markup layer installs; a null slot makes that format fail (-1).
struct PageStoreArchiveFormat {
    int64_t (*write)(SavedPageSet *set, char *buffer, int64_t size);
    int64_t (*read)(SavedPageSet *set, const char *bytes, int64_t length);
};
// Filled by Markup_Install (engine/markup/html_vocabulary.cpp).
extern PageStoreArchiveFormat PageStore_ArchiveFormat;

// How the engine reads a stored page that the host names (a file it
// opened into a window): the engine context's stored-page slot, filled by
// the host; null until then. `page` is the host's own object for the
// stored page; the slots' results are status codes unless said otherwise.
struct StoredPageFeeder {
    // Nonzero when the host can read the page as a stored page.
    int (*check)(void *page);
    // Starts reading the page into a fresh set (PageStore_Init done): 0 or a code.
    int (*open)(void *page, SavedPageSet *set);
    // Feeds the set more of the page (PageStore_ReadChunk): 0 when the set
    // is complete, -2 when more is to come later, another code on failure.
    int (*read)(void *page, SavedPageSet *set);
    // Ends reading the page (the set is freed by its owner).
    void (*close)(void *page, SavedPageSet *set);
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

// Sets the base URL to the text (null: none). 1 when the base URL is the
// text afterwards (also when it already was); 0 when the base-URL callback
// refuses the change, or the text cannot be interned or has a negative
// length.
int PageStore_SetBaseUrl(SavedPageSet *set, const char *text, int32_t length);

// Copies every field of source into entry: one more reference on the URL,
// an owned copy of the header text, new blocks for the data and the
// certificate data. 0, or -6 with the entry cleared.
int PageStore_CopyEntry(SavedPageEntry *entry, const SavedPageEntry *source);

// ---- Chunk operations ----
//
// Writing: call PageStore_WriteChunk with a buffer until it returns 0
// (finished) or a negative code. Reading: feed the stored bytes to
// PageStore_ReadChunk; a result of n > 0 took n bytes (offer the rest next),
// -2 took none (offer them again with more after them), 0 finished. The
// call that completes a set counts its bytes, and the next call (with any
// count) reports 0; a web archive's end of input is a call with count 0.
// Negative codes are failures; the set is then freed by its owner. The
// set's ended flag is set by 0 or a failure; total counts the bytes moved.

// Stores mode as the mode word and writes the next piece in its format.
// Bytes written, 0 when finished, -2 (passed on), or a negative code;
// formats other than stream and archive: -1. With no buffer: the size of
// the whole output in that format, counted in neither total nor ended.
int64_t PageStore_WriteChunk(SavedPageSet *set, uint32_t mode, char *buffer, int64_t size);
// Takes mode as the mode word while the stream version is unknown, and
// feeds the bytes to that format's reader. Bytes taken, 0 when finished,
// -2 (the count is kept as pending), or a negative code.
int64_t PageStore_ReadChunk(SavedPageSet *set, uint32_t mode, const char *bytes, int64_t count);

// The saved-page stream writer. With no buffer: the size of the whole
// stream (the writing state is left alone). With one: the bytes written in
// this call (at most size), 0 once the stream is complete, -1 when the
// buffer has no room for the stream head (12 bytes) or a record header
// (52 bytes) and nothing was written yet, or for a set without entries.
// Each record declares the bytes its blocks hold (an entry without a data
// block declares 0 bytes of data, whatever its data length says). The
// entry callback runs after each record, with the record's stream range
// in entry_first and entry_last, and with null at the end.
int64_t PageStore_Write(SavedPageSet *set, char *buffer, int64_t size);
// The saved-page stream reader ("QV32PS00" and "QV30PS00"). Bytes taken;
// -2 when none could be taken (the stream head comes in one piece of 12
// bytes or more); 0 after the last record (reported by the call after the
// one that took its last byte); -1 bad signature or lengths, a back
// reference to an entry not read yet, a set already filled, or any call
// after a failure; -5 no entries; -6 out of memory, or a count whose
// entries no heap block could hold. Entries are made as their records
// arrive, so entry_count grows to the count the stream head declares. The entry callback
// runs after each record read in full, and with null at the end or on
// failure. A set that reads headers only keeps every length and the
// header text, but no data or certificate data (copies neither).
int64_t PageStore_Read(SavedPageSet *set, const char *bytes, int64_t count);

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
// The URL of the group one of whose aliases equals url (any kind), with
// that alias's kind in *kind when kind is given; null when none. No
// reference is added.
Atom PageStore_FindOwner(SavedPageAliases *table, Atom url, int32_t *kind);
// Releases every alias and group and the root; the root becomes 0.
void PageStore_FreeParts(SavedPageAliases *table);
