// cache_index.cpp: the disk cache's index file, its entry records and the entry files.
//
// Divisions: byte helpers and the stored header text; entry file names;
// encoding and decoding the records; reading and writing the index;
// writing and reading entry files. Every file goes through the host's
// file operations kept in the disk store; nothing here calls the host
// otherwise. Integers are 32-bit little-endian; texts carry no terminator.
//
// Index file "cache.fat":
//   OFFSET  SIZE  DESCRIPTION
//        0     8  magic FF FF FF FF 00 02 00 00
//        8    16  MD5 digest of every byte from offset 24 to the end of the file
//       24     .  the entry records, one after another, most recently used first
//
// Entry record (its size is a multiple of 4):
//   OFFSET  SIZE  DESCRIPTION
//        0     4  record size: 80 + the five text lengths below, rounded up to 4
//        4     4  request method (METHOD_*, 3 POST)
//        8     8  response time: DateTime days, then milliseconds
//       16     4  body length in bytes
//       20     4  size hint (the first announced length, -1 none)
//       24     4  header text length in bytes
//       28     4  media type id
//       32     4  1 when the entry's flags have 0x10 (incomplete copy), else 0
//       36     4  1 when the entry's flags have 0x1, else 0
//       40     8  expiry: DateTime days, then milliseconds
//       48     4  expiry kind (0 none, 1 expiry date, 2 revalidate every time)
//       52     4  entry file number
//       56     4  URL length
//       60     4  request body length: 12 + its item-data length, 0 without a body
//       64     4  ETag length (0 none)
//       68     4  Last-Modified length (0 none)
//       72     4  entry file name length
//       76     4  certificate data length
//       80     .  URL, request body, ETag, Last-Modified, entry file name, then
//                 0 to 3 padding bytes (written as 0, never read)
// A request body is {mode, kind, item-data length} as three little-endian
// words, then the PostBody's item data as it stands (post_body.h).
//
// Entry file "<directory>/NNNNNNNN.dcf": the response's header text (header
// text length bytes, without Set-Cookie, Set-Cookie2 and
// Authentication-Info lines), the body (body length bytes), then the
// serialised certificate chain (certificate data length bytes).
#include "engine/net/cache_index.h"
#include "engine/base/status.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "engine/base/strings.h"
#include "engine/tls/pki/cert_list.h"
#include "engine/net/load_request.h"
#include "engine/net/post_body.h"
#include "engine/tls/crypto/md5.h"

const uint8_t CacheIndexMagic[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x02, 0x00, 0x00};

// Offsets in an entry record.
enum : int32_t {
    REC_SIZE = 0, REC_METHOD = 4, REC_TIME = 8, REC_BODY = 16, REC_SIZE_HINT = 20, REC_HEADER = 24,
    REC_MEDIA_TYPE = 28, REC_INCOMPLETE = 32, REC_VIA_PROXY = 36, REC_EXPIRY = 40, REC_EXPIRY_KIND = 48,
    REC_FILE_NUMBER = 52, REC_URL = 56, REC_REQUEST_BODY = 60, REC_ETAG = 64, REC_LAST_MODIFIED = 68,
    REC_NAME = 72, REC_CERT = 76,
    REQUEST_BODY_HEAD = 12,          // {mode, kind, item-data length} before the item data
};

// ---- Byte helpers and the stored header text -----------------------------------------

static void put32(uint8_t *p, int64_t value)
{
    uint32_t v = (uint32_t)value;
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

static int32_t get32(const uint8_t *p)
{
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

static int64_t round4(int64_t n) { return (n + 3) & ~(int64_t)3; }


// Response header lines an entry file never keeps: they carry the
// session's secrets, and the file holds its header text in clear.
static const struct {
    const char *name;
    int32_t length;
} UnstoredHeaders[] = {{"Set-Cookie", 10}, {"Set-Cookie2", 11}, {"Authentication-Info", 19}};

// 1 when the line names one of the unstored headers (name, blanks, colon).
static int unstored_line(const char *line, int32_t length)
{
    for (const auto &header : UnstoredHeaders) {
        if (length <= header.length || !Str_EqualNoCase(line, header.length, header.name, header.length))
            continue;
        int32_t i = header.length;
        while (i < length && (line[i] == ' ' || line[i] == '\t'))
            i++;
        if (i < length && line[i] == ':')
            return 1;
    }
    return 0;
}

// Calls keep(bytes, length) for each run of lines the entry file stores:
// every line but the unstored headers and the folded lines that continue
// them. Returns the sum of the runs' lengths, or -1 when keep failed.
template <typename Keep> static int64_t stored_header_runs(const char *text, int32_t length, Keep keep)
{
    int64_t total = 0;
    int32_t run = 0, position = 0;
    bool dropping = false;
    while (position < length) {
        const void *newline = Mem_FindByte(text + position, '\n', length - position);
        int32_t end = newline ? (int32_t)(static_cast<const char *>(newline) - text) + 1 : length;
        bool folded = position > 0 && (text[position] == ' ' || text[position] == '\t');
        bool drop = folded ? dropping : unstored_line(text + position, end - position) != 0;
        dropping = drop;
        if (drop) {
            if (position > run && !keep(text + run, position - run))
                return -1;
            total += position - run;
            run = end;
        }
        position = end;
    }
    if (length > run && !keep(text + run, length - run))
        return -1;
    return total + (length - run);
}

int32_t Cache_StoredHeaderLength(const LoadStream *stream)
{
    if (!stream->header_text)
        return 0;
    const char *text = static_cast<const char *>(Heap_Lock(stream->header_text));
    int64_t length = stored_header_runs(text, Str_Length(text), [](const char *, int32_t) { return true; });
    Heap_Unlock(stream->header_text);
    return (int32_t)length;
}

int32_t Cache_StoredCertLength(const LoadStream *stream)
{
    // A chain that cannot be written as an image (or a large one) is not kept.
    int64_t size = stream->certificates ? CertList_DataSize(stream->certificates) : 0;
    return size <= CERT_LIST_MAX_BYTES ? (int32_t)size : 0;
}

// ---- Entry file names ----------------------------------------------------------------

// The directory's length and the separator's (1 after a non-empty directory).
static int32_t name_prefix_length(const CacheDiskStore *disk)
{
    int32_t directory = HStr_Length(disk->directory);
    return directory + (directory > 0 ? 1 : 0);
}

HandleString Cache_MakeEntryName(CacheDiskStore *disk, int32_t *number_out)
{
    int32_t candidate = 1, highest = 0;
    for (int32_t id = disk->entries.head; id; id = ListPool_Next(&disk->entries, id)) {
        CacheDiskEntry entry;
        ListPool_GetData(&disk->entries, id, &entry);
        if (entry.file_number > highest)
            highest = entry.file_number;
        if (entry.file_number == candidate)
            candidate = highest + 1;
    }
    if (candidate > CACHE_MAX_FILE_NUMBER)
        return nullptr;
    char digits[CACHE_NAME_DIGITS];
    for (int i = CACHE_NAME_DIGITS - 1, n = candidate; i >= 0; i--, n /= 10)
        digits[i] = (char)('0' + n % 10);
    HandleString name = HStr_Create(nullptr, disk->name_length);
    if (!name)
        return nullptr;
    StrBuf buffer;
    StrBuf_Begin(name, &buffer);
    int ok = (!disk->directory || (StrBuf_AppendHStr(name, &buffer, disk->directory) &&
                                   (HStr_Length(disk->directory) == 0 ||
                                    StrBuf_AppendByte(name, &buffer, disk->separator)))) &&
             StrBuf_AppendBytes(name, &buffer, digits, CACHE_NAME_DIGITS) &&
             StrBuf_AppendHStr(name, &buffer, disk->extension);
    StrBuf_End(name, &buffer);
    if (!ok) {
        Heap_FreeHandleAndBlock(name);
        return nullptr;
    }
    *number_out = candidate;
    return name;
}

int Cache_IsEntryName(const CacheDiskStore *disk, const char *name, int32_t length, int32_t number)
{
    if (number < 0 || number > CACHE_MAX_FILE_NUMBER || length != disk->name_length || !disk->directory)
        return 0;
    int32_t directory = HStr_Length(disk->directory);
    if (Mem_Compare(name, disk->directory->block, directory) != 0)
        return 0;
    int32_t at = directory;
    if (directory > 0 && name[at++] != disk->separator)
        return 0;
    for (int i = CACHE_NAME_DIGITS - 1, n = number; i >= 0; i--, n /= 10)
        if (name[at + i] != (char)('0' + n % 10))
            return 0;
    at += CACHE_NAME_DIGITS;
    return Mem_Compare(name + at, disk->extension->block, length - at) == 0;
}

// ---- Encoding and decoding the records ---------------------------------------------------

// Index records leave out entries that are no longer valid or expired, and
// requests whose body names a file.
static int persistable(const CacheDiskEntry &entry)
{
    if (entry.facts.flags & (CACHE_FLAG_NO_CACHE | CACHE_FLAG_EXPIRED))
        return 0;
    if (!entry.key.body)
        return 1;
    uint32_t mode = static_cast<const PostBody *>(Heap_Lock(entry.key.body))->mode;
    Heap_Unlock(entry.key.body);
    return !(mode & POST_BODY_HAS_PATH);
}

static int32_t request_items(HeapHandle body)
{
    int32_t length = static_cast<const PostBody *>(Heap_Lock(body))->length;
    Heap_Unlock(body);
    return length;
}

// Copies a text of a movable block to *at and moves *at past it.
static void put_text(uint8_t **at, HandleString text, int32_t length)
{
    if (length <= 0)
        return;
    Mem_Copy(*at, Heap_Lock(text), length);
    Heap_Unlock(text);
    *at += length;
}

// Writes the entry's record at p (record_size bytes).
static void encode_record(uint8_t *p, const CacheDiskEntry &entry, int32_t url_length, int32_t etag_length,
                          int32_t modified_length, int32_t name_length)
{
    Mem_Set(p, 0, entry.record_size);
    put32(p + REC_SIZE, entry.record_size);
    put32(p + REC_METHOD, entry.key.method);
    put32(p + REC_TIME, entry.facts.time.days);
    put32(p + REC_TIME + 4, entry.facts.time.ms);
    put32(p + REC_BODY, entry.body_size);
    put32(p + REC_SIZE_HINT, entry.facts.size_hint);
    put32(p + REC_HEADER, entry.header_length);
    put32(p + REC_MEDIA_TYPE, entry.facts.media_type);
    put32(p + REC_INCOMPLETE, (entry.facts.flags & CACHE_FLAG_INCOMPLETE) ? 1 : 0);
    put32(p + REC_VIA_PROXY, (entry.facts.flags & CACHE_FLAG_VIA_PROXY) ? 1 : 0);
    put32(p + REC_EXPIRY, entry.facts.expiry.days);
    put32(p + REC_EXPIRY + 4, entry.facts.expiry.ms);
    put32(p + REC_EXPIRY_KIND, entry.facts.expiry_kind);
    put32(p + REC_FILE_NUMBER, entry.file_number);
    put32(p + REC_URL, url_length);
    put32(p + REC_ETAG, etag_length);
    put32(p + REC_LAST_MODIFIED, modified_length);
    put32(p + REC_NAME, name_length);
    put32(p + REC_CERT, entry.cert_length);
    uint8_t *at = p + CACHE_RECORD_FIXED;
    Mem_Copy(at, Atom_Text(entry.key.url), url_length);
    at += url_length;
    if (entry.key.body) {
        const PostBody *body = static_cast<const PostBody *>(Heap_Lock(entry.key.body));
        put32(p + REC_REQUEST_BODY, REQUEST_BODY_HEAD + body->length);
        put32(at, body->mode);
        put32(at + 4, body->kind);
        put32(at + 8, body->length);
        at += REQUEST_BODY_HEAD;
        put_text(&at, body->data, body->length);
        Heap_Unlock(entry.key.body);
    }
    put_text(&at, entry.facts.etag, etag_length);
    put_text(&at, entry.facts.last_modified, modified_length);
    put_text(&at, entry.file_name, name_length);
    assert(at <= p + entry.record_size);
}

int64_t Cache_EncodeEntries(CacheDiskStore *disk, uint8_t *destination, int64_t size)
{
    int64_t written = 0;
    for (int32_t id = disk->entries.head; id; id = ListPool_Next(&disk->entries, id)) {
        CacheDiskEntry entry;
        ListPool_GetData(&disk->entries, id, &entry);
        if (!persistable(entry))
            continue;
        int32_t url = Atom_Length(entry.key.url), etag = HStr_Length(entry.facts.etag);
        int32_t modified = HStr_Length(entry.facts.last_modified), name = HStr_Length(entry.file_name);
        int32_t body = entry.key.body ? REQUEST_BODY_HEAD + request_items(entry.key.body) : 0;
        if (round4((int64_t)CACHE_RECORD_FIXED + url + body + etag + modified + name) != entry.record_size) {
            assert(!"a disk entry's record size disagrees with its texts");
            continue;
        }
        if (destination) {
            if (written + entry.record_size > size)
                break;
            encode_record(destination + written, entry, url, etag, modified, name);
        }
        written += entry.record_size;
    }
    return written;
}

// The lengths of one record's header, checked against what is left.
struct RecordLengths {
    int32_t size, url, request_body, etag, modified, name;
};

// 0 when the record at p (with `left` bytes from p to the end) is well
// formed as far as its fixed part tells; -1 when it is not; 1 when it is
// framed well (its size and texts agree, *out filled) but names an entry
// file no read could take, so that it costs only itself.
static int check_record(const CacheDiskStore *disk, const uint8_t *p, int64_t left, RecordLengths *out)
{
    if (left < CACHE_RECORD_FIXED)
        return -1;
    RecordLengths n = {get32(p + REC_SIZE),  get32(p + REC_URL),  get32(p + REC_REQUEST_BODY),
                       get32(p + REC_ETAG), get32(p + REC_LAST_MODIFIED), get32(p + REC_NAME)};
    if (n.size < 0 || n.size > left || n.url < 0 || n.request_body < 0 || n.etag < 0 || n.modified < 0 ||
        n.name < 0 || get32(p + REC_BODY) < 0 || get32(p + REC_HEADER) < 0 || get32(p + REC_CERT) < 0)
        return -1;
    int64_t texts = (int64_t)n.url + n.request_body + n.etag + n.modified + n.name;
    if (round4(CACHE_RECORD_FIXED + texts) != n.size)
        return -1;
    const uint8_t *at = p + CACHE_RECORD_FIXED + n.url;
    if (n.request_body != 0 && (n.request_body < REQUEST_BODY_HEAD ||
                                get32(at + 8) != n.request_body - REQUEST_BODY_HEAD))
        return -1;
    // A POST key without its body could never be found again, and the
    // validators are NUL-free texts (the writer measures them as such).
    if (get32(p + REC_METHOD) == METHOD_POST && n.request_body == 0)
        return -1;
    const char *validators = (const char *)at + n.request_body;
    if (Mem_FindByte(validators, 0, n.etag + n.modified))
        return -1;
    const char *name = validators + n.etag + n.modified;
    if (!Cache_IsEntryName(disk, name, n.name, get32(p + REC_FILE_NUMBER)))
        return -1;
    *out = n;
    // The entry file holds header text, body and certificate data: their
    // sum must be a length a file read can have.
    int64_t file = (int64_t)get32(p + REC_HEADER) + get32(p + REC_BODY) + get32(p + REC_CERT);
    return file > INT32_MAX ? 1 : 0;
}

// A request body from its stored form: 0 with *body_out (one reference);
// -1 an unknown mode or kind; -6.
static int decode_request_body(const uint8_t *at, int32_t length, HeapHandle *body_out)
{
    uint32_t mode = (uint32_t)get32(at), kind = (uint32_t)get32(at + 4);
    uint32_t source = mode & (POST_BODY_ITEMS | POST_BODY_RAW);
    if ((source != POST_BODY_ITEMS && source != POST_BODY_RAW) || (mode & ~7u) != 0 ||
        (kind != POST_KIND_URLENCODED && kind != POST_KIND_PLAIN && kind != POST_KIND_MULTIPART &&
         kind != POST_KIND_SINGLE))
        return -1;
    HeapHandle body = PostBody_Create(mode, kind);
    if (!body)
        return ST_NO_MEMORY;
    int32_t items = length - REQUEST_BODY_HEAD;
    PostBody *record = static_cast<PostBody *>(Heap_Lock(body));
    HeapHandle data = record->data;
    Heap_Unlock(body);
    if (!Heap_ResizeHandle(data, items)) {
        PostBody_Release(body);
        return ST_NO_MEMORY;
    }
    Mem_Copy(Heap_Lock(data), at + REQUEST_BODY_HEAD, items);
    Heap_Unlock(data);
    static_cast<PostBody *>(Heap_Lock(body))->length = items;
    Heap_Unlock(body);
    *body_out = body;
    return 0;
}

// A new HandleString of the bytes, or none for an empty text. 1, or 0 when out of memory.
static int decode_text(const uint8_t *at, int32_t length, HandleString *out)
{
    *out = length > 0 ? HStr_Create((const char *)at, length) : nullptr;
    return length <= 0 || *out;
}

// Fills the entry from a checked record: 0, -1 (a bad request body), -6.
static int decode_record(const uint8_t *p, const RecordLengths &n, CacheDiskEntry *entry)
{
    entry->record_size = n.size;
    entry->key.method = get32(p + REC_METHOD);
    entry->facts.time = DateTime{get32(p + REC_TIME), get32(p + REC_TIME + 4)};
    entry->body_size = entry->facts.expected = get32(p + REC_BODY);
    entry->facts.size_hint = get32(p + REC_SIZE_HINT);
    entry->header_length = get32(p + REC_HEADER);
    entry->facts.media_type = get32(p + REC_MEDIA_TYPE);
    entry->facts.flags = (get32(p + REC_INCOMPLETE) ? (uint32_t)CACHE_FLAG_INCOMPLETE : 0u) |
                         (get32(p + REC_VIA_PROXY) ? (uint32_t)CACHE_FLAG_VIA_PROXY : 0u);
    entry->facts.expiry = DateTime{get32(p + REC_EXPIRY), get32(p + REC_EXPIRY + 4)};
    entry->facts.expiry_kind = get32(p + REC_EXPIRY_KIND);
    entry->file_number = get32(p + REC_FILE_NUMBER);
    entry->cert_length = get32(p + REC_CERT);
    entry->extra_size = entry->header_length + entry->cert_length;
    const uint8_t *at = p + CACHE_RECORD_FIXED;
    if (!(entry->key.url = Atom_Intern((const char *)at, n.url, 0)))
        return ST_NO_MEMORY;
    at += n.url;
    if (n.request_body > 0) {
        int status = decode_request_body(at, n.request_body, &entry->key.body);
        if (status != 0)
            return status;
        at += n.request_body;
    }
    if (!decode_text(at, n.etag, &entry->facts.etag) ||
        !decode_text(at + n.etag, n.modified, &entry->facts.last_modified) ||
        !decode_text(at + n.etag + n.modified, n.name, &entry->file_name))
        return ST_NO_MEMORY;
    return 0;
}

// Removes every entry whose file number an entry nearer the head of the
// list holds already, keeping the files (they are the earlier entry's).
// 1, or 0 when out of memory: then every entry goes, files kept, as a
// level with shared file numbers would delete one entry's file with
// another; the index file stays as it is (a shortage never rewrites it).
static int drop_shared_numbers(CacheDiskStore *disk)
{
    int32_t count = disk->entries.count;
    if (count < 2)
        return 1;
    // Sort keys: file number in the high word, list position in the low one.
    uint64_t *keys = static_cast<uint64_t *>(Heap_Alloc((int64_t)count * (int64_t)sizeof(uint64_t)));
    int32_t *ids = static_cast<int32_t *>(Heap_Alloc((int64_t)count * (int64_t)sizeof(int32_t)));
    if (!keys || !ids) {
        Heap_Free(keys);
        Heap_Free(ids);
        uint8_t dirty = disk->dirty;
        Cache_PurgeDisk(disk, CACHE_CLEAR_KEEP_FILE, 1);
        disk->dirty = dirty;
        return 0;
    }
    int32_t k = 0;
    for (int32_t id = disk->entries.head; id; id = ListPool_Next(&disk->entries, id), k++) {
        CacheDiskEntry entry;
        ListPool_GetData(&disk->entries, id, &entry);
        keys[k] = (uint64_t)(uint32_t)entry.file_number << 32 | (uint32_t)k;
        ids[k] = id;
    }
    std::sort(keys, keys + count);
    for (k = 1; k < count; k++)
        if (keys[k] >> 32 == keys[k - 1] >> 32)
            Cache_RemoveDiskEntry(disk, ids[(uint32_t)keys[k]], CACHE_CLEAR_KEEP_FILE);
    Heap_Free(keys);
    Heap_Free(ids);
    return 1;
}

int Cache_DecodeEntries(CacheDiskStore *disk, const uint8_t *records, int64_t length)
{
    int status = 0;
    for (int64_t position = 0; position < length && status == 0;) {
        const uint8_t *p = records + position;
        RecordLengths n;
        int check = check_record(disk, p, length - position, &n);
        if (check < 0) {
            status = -1;
            break;
        }
        if (check > 0) {
            disk->dirty = 1;   // left out: the next index no longer lists it
            position += n.size;
            continue;
        }
        CacheDiskEntry entry;
        CacheDiskEntry_Clear(disk, &entry, CACHE_CLEAR_RESET);
        status = decode_record(p, n, &entry);
        // A second record of a key is left out: the first one stands.
        int taken = status == 0 && HashTable_Lookup(&disk->table, &entry.key, nullptr) != 0;
        if (taken)
            disk->dirty = 1;
        else if (status == 0 && !Cache_InsertDiskEntry(disk, &entry, 1))
            status = -6;
        if (taken || status != 0)
            CacheDiskEntry_Clear(disk, &entry, CACHE_CLEAR_KEEP_FILE);
        position += n.size;
    }
    if (!drop_shared_numbers(disk))
        status = -6;
    return status;
}

// ---- Reading and writing the index --------------------------------------------------------

static void digest(const uint8_t *bytes, int64_t length, uint8_t *out)
{
    Md5Context context;
    Md5_Init(&context);
    Md5_Update(&context, bytes, (uint32_t)length);
    Md5_Final(&context, out);
}

int Cache_CheckIndex(const uint8_t *bytes, int64_t length)
{
    if (length < CACHE_INDEX_HEADER || Mem_Compare(bytes, CacheIndexMagic, 8) != 0)
        return -1;
    uint8_t sum[MD5_DIGEST_SIZE];
    digest(bytes + CACHE_INDEX_HEADER, length - CACHE_INDEX_HEADER, sum);
    return Mem_Compare(bytes + 8, sum, MD5_DIGEST_SIZE) == 0 ? 0 : -1;
}

// Reads exactly `length` bytes: 1, or 0 when the file ends early or fails.
static int read_exact(CacheDiskStore *disk, HostFile file, void *buffer, int32_t length)
{
    char *at = static_cast<char *>(buffer);
    while (length > 0) {
        int32_t got = disk->files.read(disk->files.ctx, file, at, length);
        if (got <= 0)
            return 0;
        at += got;
        length -= got;
    }
    return 1;
}

// The longest index the level reads: what the disk limit allows, or the
// largest heap block while no limit is set.
static int64_t index_limit(const CacheDiskStore *disk)
{
    return disk->max_disk_bytes > 0 ? disk->max_disk_bytes : HEAP_MAX_REQUEST;
}

// Reads the open index into a new block of its size, once its length and
// magic show it can be one: 1 with *block_out and *length_out; 0 the file
// cannot be read; -1 malformed; -6 out of memory.
static int read_index_file(CacheDiskStore *disk, HostFile file, HeapHandle *block_out, int64_t *length_out)
{
    int64_t size = disk->files.size(disk->files.ctx, file);
    if (size < 0)
        return 0;
    if (size < CACHE_INDEX_HEADER || size > index_limit(disk))
        return -1;
    uint8_t magic[sizeof CacheIndexMagic];
    if (!read_exact(disk, file, magic, (int32_t)sizeof magic) || Mem_Compare(magic, CacheIndexMagic, 8) != 0)
        return -1;
    HeapHandle block = Heap_AllocHandle(size, 0);
    if (!block)
        return ST_NO_MEMORY;
    uint8_t *bytes = static_cast<uint8_t *>(Heap_Lock(block));
    Mem_Copy(bytes, magic, (int32_t)sizeof magic);
    int whole = read_exact(disk, file, bytes + sizeof magic, (int32_t)(size - (int64_t)sizeof magic));
    Heap_Unlock(block);
    if (!whole) {
        Heap_FreeHandleAndBlock(block);
        return -1;
    }
    *block_out = block;
    *length_out = size;
    return 1;
}

int Cache_ReadIndex(CacheDiskStore *disk)
{
    if (disk->active)
        return 1;
    disk->active = 1;
    disk->dirty = 0;
    disk->index_size = disk->disk_usage = disk->body_total = disk->in_use_usage = disk->in_use_body = 0;
    disk->name_length = name_prefix_length(disk) + CACHE_NAME_DIGITS + HStr_Length(disk->extension);
    if (!disk->directory || !disk->index_path || !disk->extension)
        return 1;
    const char *path = static_cast<const char *>(Heap_Lock(disk->index_path));
    HostFile file = disk->files.open(disk->files.ctx, path, CACHE_OPEN_READ);
    Heap_Unlock(disk->index_path);
    if (file < 0)
        return 1;
    HeapHandle block = nullptr;
    int64_t length = 0;
    int status = read_index_file(disk, file, &block, &length);
    disk->files.close(disk->files.ctx, file);
    if (status == 1) {
        const uint8_t *bytes = static_cast<const uint8_t *>(Heap_Lock(block));
        status = Cache_CheckIndex(bytes, length);
        if (status == 0)
            status = Cache_DecodeEntries(disk, bytes + CACHE_INDEX_HEADER, length - CACHE_INDEX_HEADER);
        Heap_Unlock(block);
        Heap_FreeHandleAndBlock(block);
    }
    if (status == -1)
        disk->dirty = 1;   // the next write replaces what could not be read
    return status == -6 ? 0 : 1;
}

// Writes every byte, in as many writes as it takes: 1, or 0 when a write
// made no progress.
static int write_all(CacheDiskStore *disk, HostFile file, const void *bytes, int64_t length)
{
    const char *at = static_cast<const char *>(bytes);
    while (length > 0) {
        int32_t piece = length > 0x40000000 ? 0x40000000 : (int32_t)length;
        int32_t written = disk->files.write(disk->files.ctx, file, at, piece);
        if (written <= 0)
            return 0;
        at += written;
        length -= written;
    }
    return 1;
}

// A new file at the path, after whatever held the name is removed: the
// handle, or -1.
static HostFile create_file(CacheDiskStore *disk, const char *path)
{
    (void)disk->files.remove(disk->files.ctx, path);
    return disk->files.open(disk->files.ctx, path, CACHE_OPEN_WRITE);
}

// Writes the index bytes to the temporary file and renames it over the
// index: 1, or 0 with the old index untouched and no temporary file left.
static int replace_index_file(CacheDiskStore *disk, HandleString temporary, const uint8_t *bytes, int64_t length)
{
    const char *temp_path = static_cast<const char *>(Heap_Lock(temporary));
    HostFile file = create_file(disk, temp_path);
    int ok = file >= 0;
    if (ok) {
        ok = write_all(disk, file, bytes, length);
        disk->files.close(disk->files.ctx, file);
    }
    if (ok) {
        const char *index_path = static_cast<const char *>(Heap_Lock(disk->index_path));
        ok = disk->files.rename(disk->files.ctx, temp_path, index_path) == 0;
        Heap_Unlock(disk->index_path);
    }
    if (!ok && file >= 0)
        (void)disk->files.remove(disk->files.ctx, temp_path);
    Heap_Unlock(temporary);
    return ok;
}

// Every entry file reaches the disk before an index that names it: the
// files written since the last index are flushed now, with one flush of
// the whole folder when the host has one (a flush per file costs a disk
// commit each), else one after another (which still costs far less than
// one after each write); an entry whose file cannot be flushed then is
// dropped with its file.
static void flush_entry_files(CacheDiskStore *disk)
{
    int unflushed = 0;
    for (int32_t id = disk->entries.head; id && !unflushed; id = ListPool_Next(&disk->entries, id)) {
        CacheDiskEntry entry;
        ListPool_GetData(&disk->entries, id, &entry);
        unflushed = entry.unflushed;
    }
    if (!unflushed)
        return;
    int folder_flushed = 0;
    if (disk->files.flush_folder && disk->directory) {
        folder_flushed = disk->files.flush_folder(disk->files.ctx, static_cast<const char *>(Heap_Lock(disk->directory))) == 0;
        Heap_Unlock(disk->directory);
    }
    for (int32_t id = disk->entries.head; id;) {
        int32_t next = ListPool_Next(&disk->entries, id);
        CacheDiskEntry entry;   // the level's record, its texts lent
        ListPool_GetData(&disk->entries, id, &entry);
        if (entry.unflushed) {
            int flushed = folder_flushed;
            if (!flushed) {
                HostFile file = -1;
                if (entry.file_name) {
                    file = disk->files.open(disk->files.ctx, static_cast<const char *>(Heap_Lock(entry.file_name)),
                                            CACHE_OPEN_FLUSH);
                    Heap_Unlock(entry.file_name);
                }
                flushed = file >= 0 && disk->files.flush(disk->files.ctx, file) == 0;
                if (file >= 0)
                    disk->files.close(disk->files.ctx, file);
            }
            if (flushed) {
                entry.unflushed = 0;
                ListPool_SetData(&disk->entries, id, &entry);
            } else {
                Cache_RemoveDiskEntry(disk, id, CACHE_CLEAR_DELETE);
            }
        }
        id = next;
    }
}

int Cache_WriteIndex(CacheDiskStore *disk)
{
    if (!disk->active || !disk->dirty || !disk->index_path)
        return 0;
    flush_entry_files(disk);
    HandleString temporary = HStr_Duplicate(disk->index_path);
    if (!temporary || !HStr_Append(temporary, CACHE_INDEX_TEMP_SUFFIX, (int32_t)sizeof CACHE_INDEX_TEMP_SUFFIX - 1)) {
        Heap_FreeHandleAndBlock(temporary);
        return 0;
    }
    int64_t size = CACHE_INDEX_HEADER + Cache_EncodeEntries(disk, nullptr, 0);
    HeapHandle block = size <= HEAP_MAX_REQUEST ? Heap_AllocHandle(size, 0) : nullptr;
    if (!block) {
        Heap_FreeHandleAndBlock(temporary);
        return 0;
    }
    uint8_t *bytes = static_cast<uint8_t *>(Heap_Lock(block));
    int64_t records = Cache_EncodeEntries(disk, bytes + CACHE_INDEX_HEADER, size - CACHE_INDEX_HEADER);
    Mem_Copy(bytes, CacheIndexMagic, 8);
    digest(bytes + CACHE_INDEX_HEADER, records, bytes + 8);
    int ok = replace_index_file(disk, temporary, bytes, CACHE_INDEX_HEADER + records);
    Heap_Unlock(block);
    Heap_FreeHandleAndBlock(block);
    Heap_FreeHandleAndBlock(temporary);
    if (ok)
        disk->dirty = 0;
    return ok;
}

// ---- Entry files --------------------------------------------------------------------------

int Cache_WriteEntryFile(CacheDiskStore *disk, HandleString name, const CacheDiskEntry *entry, LoadStream *stream)
{
    HeapHandle certificates = nullptr;
    const char *path = static_cast<const char *>(Heap_Lock(name));
    int status = 0;
    if (entry->cert_length > 0 && !(certificates = CertList_Serialize(stream->certificates)))
        status = -6;
    HostFile file = status == 0 ? create_file(disk, path) : -1;
    if (status == 0 && file < 0)
        status = -1;
    if (status == 0 && stream->header_text) {
        const char *text = static_cast<const char *>(Heap_Lock(stream->header_text));
        int64_t header = stored_header_runs(text, Str_Length(text), [&](const char *run, int32_t length) {
            return write_all(disk, file, run, length) != 0;
        });
        Heap_Unlock(stream->header_text);
        if (header != entry->header_length)
            status = -1;
    }
    if (status == 0 && entry->body_size > 0) {
        if (!stream->data || Heap_HandleSize(stream->data) < entry->body_size) {
            status = -1;   // the buffer no longer holds the whole body
        } else {
            status = write_all(disk, file, Heap_Lock(stream->data), entry->body_size) ? 0 : -1;
            Heap_Unlock(stream->data);
        }
    }
    if (status == 0 && certificates) {
        status = write_all(disk, file, Heap_Lock(certificates), entry->cert_length) ? 0 : -1;
        Heap_Unlock(certificates);
    }
    Heap_FreeHandleAndBlock(certificates);
    if (file >= 0)
        disk->files.close(disk->files.ctx, file);
    if (status != 0 && file >= 0)
        (void)disk->files.remove(disk->files.ctx, path);
    Heap_Unlock(name);
    return status;
}

// Reads `length` bytes of the file into a new block (one byte at least): 0, -1, -6.
static int read_block(CacheDiskStore *disk, HostFile file, int32_t length, HeapHandle *out)
{
    *out = Heap_AllocHandle(length > 0 ? length : 1, 0);
    if (!*out)
        return ST_NO_MEMORY;
    int ok = read_exact(disk, file, Heap_Lock(*out), length);
    Heap_Unlock(*out);
    return ok ? 0 : -1;
}

// Copies the entry's caching facts into the stream: 0, or -6 when a text
// could not be copied.
static int facts_to_stream(const CacheDiskEntry *entry, LoadStream *stream)
{
    const CacheControlInfo &facts = entry->facts;
    HandleString etag = facts.etag ? HStr_Duplicate(facts.etag) : nullptr;
    HandleString modified = facts.last_modified ? HStr_Duplicate(facts.last_modified) : nullptr;
    if ((facts.etag && !etag) || (facts.last_modified && !modified)) {
        Heap_FreeHandleAndBlock(etag);
        Heap_FreeHandleAndBlock(modified);
        return ST_NO_MEMORY;
    }
    stream->flags |= facts.flags;
    stream->time = facts.time;
    stream->media_type = facts.media_type;
    stream->expiry_kind = facts.expiry_kind;
    if (facts.expiry_kind == EXPIRY_DATE)
        stream->expiry = facts.expiry;
    stream->received = stream->expected = entry->body_size;
    stream->size_hint = facts.size_hint;
    Heap_FreeHandleAndBlock(stream->etag);
    Heap_FreeHandleAndBlock(stream->last_modified);
    stream->etag = etag;
    stream->last_modified = modified;
    return 0;
}

// Opens the entry's file for reading: the handle, or -1.
static HostFile open_entry_file(CacheDiskStore *disk, HandleString name)
{
    if (!name)
        return -1;
    const char *path = static_cast<const char *>(Heap_Lock(name));
    HostFile file = disk->files.open(disk->files.ctx, path, CACHE_OPEN_READ);
    Heap_Unlock(name);
    return file;
}

// 1 when the open file is as long as the entry says.
static int entry_file_fits(CacheDiskStore *disk, HostFile file, const CacheDiskEntry *entry)
{
    int64_t expected = (int64_t)entry->header_length + entry->body_size + entry->cert_length;
    return disk->files.size(disk->files.ctx, file) == expected;
}

int Cache_CheckEntryFile(CacheDiskStore *disk, const CacheDiskEntry *entry)
{
    HostFile file = open_entry_file(disk, entry->file_name);
    if (file < 0)
        return 0;
    int fits = entry_file_fits(disk, file, entry);
    disk->files.close(disk->files.ctx, file);
    return fits;
}

int Cache_ReadEntryFile(CacheDiskStore *disk, HandleString name, const CacheDiskEntry *entry, LoadStream *stream)
{
    if (facts_to_stream(entry, stream) != 0)
        return ST_NO_MEMORY;
    HostFile file = open_entry_file(disk, name);
    if (file < 0)
        return ST_NOT_FOUND;
    if (!entry_file_fits(disk, file, entry)) {
        disk->files.close(disk->files.ctx, file);
        return -1;
    }
    HandleString header = nullptr;
    HeapHandle data = nullptr, certificate_data = nullptr;
    CertList *certificates = nullptr;
    int status = 0;
    if (entry->header_length > 0) {
        header = HStr_Create(nullptr, entry->header_length);
        status = !header ? -6 : read_exact(disk, file, Heap_Lock(header), entry->header_length) ? 0 : -1;
        if (header)
            Heap_Unlock(header);
    }
    if (status == 0)
        status = read_block(disk, file, entry->body_size, &data);
    if (status == 0 && entry->cert_length > CERT_LIST_MAX_BYTES)
        status = -1;
    if (status == 0 && entry->cert_length > 0) {
        status = read_block(disk, file, entry->cert_length, &certificate_data);
        if (status == 0) {
            // A stored chain is a server's chain; an image that does not
            // read costs the entry.
            certificates = CertList_New(CERT_LIST_SERVER);
            if (!certificates) {
                status = -6;
            } else {
                const uint8_t *image = static_cast<const uint8_t *>(Heap_Lock(certificate_data));
                int read = CertList_DeserializeBytes(certificates, image, entry->cert_length);
                Heap_Unlock(certificate_data);
                if (!read)
                    status = -1;
            }
        }
    }
    disk->files.close(disk->files.ctx, file);
    Heap_FreeHandleAndBlock(certificate_data);
    if (status != 0) {
        CertList_Free(certificates);
        Heap_FreeHandleAndBlock(header);
        Heap_FreeHandleAndBlock(data);
        return status;
    }
    Heap_FreeHandleAndBlock(stream->header_text);
    Heap_FreeHandleAndBlock(stream->data);
    stream->header_text = header;
    stream->data = data;
    CertList_Free(stream->certificates);
    stream->certificates = certificates;
    return 0;
}
