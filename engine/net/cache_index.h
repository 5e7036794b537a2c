// cache_index.h: the disk cache's index file "cache.fat" and its entry files.
//
// The disk level (http_cache.h) keeps each stored response in an entry
// file of its own, named by an eight-digit number and ".dcf", and lists
// them all in the index file, which is read once when the directory is set
// and written back whole when the cache is flushed. Both formats are
// little-endian; cache_index.cpp lays them out byte by byte.
//
// The index is replaced safely: it is written to "cache.fat.new", which the
// host flushes and renames over "cache.fat"; a failed or interrupted write
// leaves the old index in place and the level dirty, so the next write
// tries again. Every entry file reaches the disk (the host's flush) before
// an index naming it can. Entry files and the index are created readable
// by the user only (FILE_PRIVATE), and entry files never hold the
// response's Set-Cookie, Set-Cookie2 or Authentication-Info lines.
//
// The folder's contents are not trusted: files are opened without
// following symbolic links, a file is created only after its name was
// removed (so a planted link or file is never written through), the index
// is checked for its magic and size before it is read, and a record is
// accepted only when its lengths add up (in 64 bits), its key and its file
// number are not already taken, and its entry file later proves to be as
// long as the record says. An entry that cannot be read is dropped with
// its file, and its URL is fetched again.
#pragma once

#include <cstdint>

#include "engine/net/http_cache.h"

enum : int32_t {
    CACHE_INDEX_HEADER = 24,         // magic (8) and MD5 digest (16)
    CACHE_RECORD_FIXED = 80,         // the fixed part of an entry record
    CACHE_NAME_DIGITS = 8,           // digits of an entry file number
    CACHE_MAX_FILE_NUMBER = 99999999,
};

// File modes of the host's open (host_net.h). A file is written only as a
// new file, after whatever held its name (a file left by a crashed
// session, or a planted link) was removed.
enum : uint32_t {
    CACHE_OPEN_READ = FILE_MODE_READ | FILE_OPEN_EXISTING | FILE_NO_FOLLOW,
    CACHE_OPEN_WRITE = FILE_MODE_WRITE | FILE_CREATE_NEW | FILE_PRIVATE | FILE_NO_FOLLOW,
    CACHE_OPEN_FLUSH = FILE_MODE_WRITE | FILE_OPEN_EXISTING | FILE_PRIVATE | FILE_NO_FOLLOW,
};

// The index's magic, its file name, the temporary name it is written
// under, and the entry files' extension.
extern const uint8_t CacheIndexMagic[8];
#define CACHE_INDEX_NAME "cache.fat"
#define CACHE_INDEX_TEMP_SUFFIX ".new"
#define CACHE_ENTRY_EXTENSION ".dcf"

// Reads the index of the store's directory when the level is not active
// yet: the level becomes active, with the entries of a good index, the
// entries before the fault of a malformed one, or none. An index longer
// than the disk limit (the largest heap block while no limit is set) is
// malformed. 1; 0 only when out of memory (the level is active and holds
// what was decoded).
[[nodiscard]] int Cache_ReadIndex(CacheDiskStore *disk);
// Writes the index when the level is active and dirty, after flushing the
// entry files written since the last index (an entry whose file cannot be
// flushed is removed with it): 1 written (the level is clean), 0 not
// written (inactive, clean, out of memory, or a failed write: the old
// index stays and the level stays dirty).
int Cache_WriteIndex(CacheDiskStore *disk);
// The bytes the records of the persistable entries take (the index size
// at most): with a destination of at least that size, writes them.
int64_t Cache_EncodeEntries(CacheDiskStore *disk, uint8_t *destination, int64_t size);
// Adds one disk entry per record, in order, at the tail of the level; a
// record whose key or file number an earlier one holds, or whose entry
// file lengths add up to more than 2^31 - 1 bytes, is left out. 0;
// -1 malformed (the records before stay); -6 out of memory. The bytes
// must not lie in an unlocked movable block.
[[nodiscard]] int Cache_DecodeEntries(CacheDiskStore *disk, const uint8_t *records, int64_t length);
// 0 when the bytes start with the magic and the digest matches the rest; else -1.
int Cache_CheckIndex(const uint8_t *bytes, int64_t length);
// A new name for an entry file that no entry uses, and its number: a
// HandleString (the caller's), or 0 (out of memory, numbers used up).
HandleString Cache_MakeEntryName(CacheDiskStore *disk, int32_t *number_out);
// 1 when `name` (of `length` bytes) is the directory's entry file name of
// `number`: directory, "/", eight digits, ".dcf".
int Cache_IsEntryName(const CacheDiskStore *disk, const char *name, int32_t length, int32_t number);
// Writes the entry file: the stored header text, the body (the entry's
// body_size bytes of the data buffer) and the serialised certificates,
// without flushing it (Cache_WriteIndex does, before the index names it). 0;
// -1 the file could not be opened or fully written (a partial file is
// deleted); -6 the certificates could not be serialised (deleted too).
[[nodiscard]] int Cache_WriteEntryFile(CacheDiskStore *disk, HandleString name,
                                       const CacheDiskEntry *entry, LoadStream *stream);
// 1 when the entry's file opens and is exactly as long as the entry says
// (and holds no certificate data this engine cannot read), else 0.
int Cache_CheckEntryFile(CacheDiskStore *disk, const CacheDiskEntry *entry);
// Fills the stream from the entry's facts and its file. 0; -5 the file
// cannot be opened; -1 not as long as the entry says (or its certificates
// unreadable); -6.
[[nodiscard]] int Cache_ReadEntryFile(CacheDiskStore *disk, HandleString name,
                                      const CacheDiskEntry *entry, LoadStream *stream);

// The length of the header text as an entry file stores it (without the
// lines that are never stored), 0 without one.
int32_t Cache_StoredHeaderLength(const LoadStream *stream);
// The length of the stream's serialised certificate chain, 0 without one.
int32_t Cache_StoredCertLength(const LoadStream *stream);
