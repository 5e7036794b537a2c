// kv_store.h: a small hierarchical store of named, typed values with its own file image.
//
// A KeyValueStore holds sections (named, nestable, addressed by paths with
// "/") and in each section named items holding an integer, a text, a byte
// string or an array of texts. Every section and item keeps the byte size of
// its record in the image up to date as values change, so that a save is
// one forward pass. The user interface keeps its address history in such a
// store (RE3.his): the top-level section with the empty name holds the
// integer "NumOfItems" and one array item per entry, named by the entry's
// decimal index, whose first element is the URL.
//
// Image: records of a 4-byte header (an ASCII tag and a 24-bit big-endian
// payload length), numbers big-endian:
//   'P' the image, outermost: an optional 'C' record, then the top-level 'S' records
//   'C' checksum, only right after the 'P' header: 'C' 00 and the 16-bit value
//   'S' section: name ('s'), its 'K' records, then its child 'S' records
//   'K' item: name ('s'), then one value record
//   'i' integer (length 4), 's' text (NUL, zero padding to a multiple of 4),
//   'b' bytes (unpadded), 'm' array: an 'i' count, then one 's' per element
// New sections and items go to the front of their lists, so an image loaded
// and saved again lists each section's entries in reverse order.
//
// Usage: KvStore_Init, then either changes and KvStore_Save, or KvStore_Load
// and lookups; KvStore_Clear frees everything. Single-threaded.
#pragma once

#include <cstdint>

#include "engine/base/strings.h"

enum : int32_t {
    KV_INTEGER = 0,
    KV_TEXT = 1,
    KV_BYTES = 2,
    KV_ARRAY = 3,
    KV_NONE = -1,        // a new item whose value is not set yet
};

struct KvItem {
    KvItem *next;
    int32_t type;            // KV_*
    HandleString name;
    int32_t size;            // payload bytes of its 'K' record
    int32_t value;           // KV_INTEGER: the integer; KV_ARRAY: the element count
    HandleString text;       // KV_TEXT: the text (0: empty)
    HeapHandle bytes;        // KV_BYTES: the raw bytes (0: none)
    HandleString *elements;  // KV_ARRAY: fixed block of `value` slots, 0 slot = empty text
};

struct KvSection {
    KvSection *parent;       // the root for a top-level section; null for the root
    KvSection *child;        // first child
    KvSection *next;         // next sibling
    HandleString name;       // 0 for the root
    int32_t size;            // payload bytes of its 'S' record (the root: of the 'P' record)
    int64_t remaining;       // while loading: payload bytes not yet read
    KvItem *items;           // first item
};

// The file operations a store reads and writes through. Files are opaque
// values, -1 for none.
struct KvFileOps {
    // mode KV_OPEN_READ or KV_OPEN_WRITE: a file, or -1.
    intptr_t (*open)(const char *path, uint32_t mode);
    // Flushes what is buffered and closes: 0, or -1 when any byte written
    // since the open did not reach the file (the file is closed either way).
    int (*close)(intptr_t file);
    // The bytes written (all of them), or -1.
    int32_t (*write)(intptr_t file, const void *bytes, int32_t count);
    // The bytes read (fewer only at the end of the file), or -1.
    int32_t (*read)(intptr_t file, void *bytes, int32_t count);
    // Puts the closed file `from` in place of `to` (never a part of either): 0, or -1.
    int (*replace)(const char *from, const char *to);
    // Deletes the file: 0, or -1.
    int (*remove)(const char *path);
};

enum : uint32_t {
    KV_OPEN_READ = 1,    // an existing file
    KV_OPEN_WRITE = 14,  // created or truncated
};

struct KeyValueStore {
    int32_t checksum;    // non-zero: KvStore_Save adds a 'C' record
    int32_t dirty;       // set by every change, cleared by a successful load or save
    KvSection root;      // holds the top-level sections
    KvFileOps files;     // KvFile_* by default
};

// Life cycle. Init clears every field and installs the default file
// operations; Clear frees every section, item and value. 1, or 0 for no store.
int KvStore_Init(KeyValueStore *store);
int KvStore_Clear(KeyValueStore *store);

// Files. Load replaces the contents with the image at path: 1, or 0 with
// the store empty. Save writes the image to a temporary file beside path
// and puts it in place of path only when every byte was written and
// flushed: 1, or 0 with the old file untouched.
[[nodiscard]] int KvStore_Load(KeyValueStore *store, const char *path);
[[nodiscard]] int KvStore_Save(KeyValueStore *store, const char *path);

// Lookups. Leading and trailing "/" of a path are ignored; the empty path
// names the top-level section with the empty name.
KvSection *KvStore_FindSection(KeyValueStore *store, const char *path, int32_t length);
KvItem *KvStore_FindItem(KvSection *section, const char *name);

// Creation (without looking for an existing entry of that name). A new
// section's parents are found or made; its size counts in its ancestors.
// A new item's size (its name record) is the caller's to add to the
// ancestors with KvStore_AddSize once its value is set. Null when out of memory.
KvSection *KvStore_CreateSection(KeyValueStore *store, const char *path, int32_t length);
KvItem *KvStore_CreateItem(KeyValueStore *store, KvSection *section, const char *name, int32_t length);
// Adds delta to the section's size and every ancestor's.
void KvStore_AddSize(KvSection *section, int32_t delta);

// The address-history items of the top-level section with the empty name.
// GetItemCount: 1 and the count of "NumOfItems" when it is an integer, else
// 0 (count 0). SetItemCount: 1, or 0 when the section or item cannot be made.
int KvStore_GetItemCount(KeyValueStore *store, int32_t *count);
int KvStore_SetItemCount(KeyValueStore *store, int32_t count);
// Makes item `name` an array of n empty texts: 1; 0 when it already is one
// of n (unchanged), when n is negative or too large, or when memory runs
// out (then an array of 0 elements).
int KvStore_SetArray(KeyValueStore *store, const char *name, int32_t n);
// Sets the first element of array item `name` to text (0: empty), which
// the store takes: 1. 0 when the item is missing or has no element; the
// text then stays the caller's.
int KvStore_SetArrayString(KeyValueStore *store, const char *name, HandleString text);

// The default file operations over the host's file service: buffered
// (1024 bytes) readers for KV_OPEN_READ, writers for KV_OPEN_WRITE, plain
// files otherwise.
intptr_t KvFile_Open(const char *path, uint32_t mode);
int KvFile_Close(intptr_t file);
int32_t KvFile_Write(intptr_t file, const void *bytes, int32_t count);
int32_t KvFile_Read(intptr_t file, void *bytes, int32_t count);
int KvFile_Replace(const char *from, const char *to);
int KvFile_Remove(const char *path);
