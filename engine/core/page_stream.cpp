// page_stream.cpp: the saved-page stream, written and read in pieces of
// any size (see page_store.h for the layout).
//
// Both directions are state machines over the set's stream state: 0 the
// stream head, 1 a record header, 2 to 6 the URL, the alias, the header
// text, the data and the certificate data, 7 the end; a reader that
// failed stays in state 8 and refuses whatever comes after. A field that does
// not fit the caller's buffer (or is not all in the caller's bytes) is
// continued by the next call from field_position.
//
// The writer writes the lengths of what an entry's blocks hold, so that a
// record never declares bytes it does not carry. The reader trusts no
// length: each is bounded by 31 bits, a block grows only as its bytes
// arrive (the entry block too: an entry is made when its record begins,
// never for the head's count at once), and a back reference must name an
// entry read before.
#include <cstring>

#include "engine/base/status.h"
#include "engine/core/page_store.h"

namespace {

enum : int32_t {
    STATE_HEAD = 0,
    STATE_RECORD = 1,
    STATE_URL = 2,
    STATE_ALIAS = 3,
    STATE_HEADERS = 4,
    STATE_DATA = 5,
    STATE_CERTIFICATES = 6,
    STATE_END = 7,
    STATE_FAILED = 8,   // a reader that failed: every later call fails too
};

// Field offsets of the new record header; the old one has URL length,
// then header text length at 8 and everything up to the date 4 bytes
// lower, without the alias and the fields after the date.
enum : int32_t {
    AT_TYPE = 0,
    AT_URL = 4,
    AT_ALIAS = 8,
    AT_HEADERS = 12,
    AT_DATA = 16,
    AT_SIZE_HINT = 20,
    AT_CERTIFICATES = 24,
    AT_DATE = 28,
    AT_FLAGS = 36,
    AT_FRESHNESS = 40,
    AT_EXPIRES = 44,
};

// The first block a growing field gets; it doubles from there up to the
// field's declared length.
constexpr int64_t FIRST_BLOCK = 4096;
// Entries the reader's entry block first holds; it doubles from there up
// to the stream's declared count.
constexpr int64_t FIRST_ENTRIES = 8;

void put_u32(uint8_t *p, uint32_t value)
{
    p[0] = (uint8_t)value;
    p[1] = (uint8_t)(value >> 8);
    p[2] = (uint8_t)(value >> 16);
    p[3] = (uint8_t)(value >> 24);
}

int32_t get_i32(const uint8_t *p)
{
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

int is_new_form(const SavedPageSet *set) { return (set->mode >> 16) == PAGE_STREAM_NEW; }

int32_t record_head_size(const SavedPageSet *set)
{
    return is_new_form(set) ? PAGE_RECORD_HEAD : PAGE_RECORD_HEAD_OLD;
}

// The bytes of a block the writer sends for a declared length: what the
// block holds, never more.
int32_t held(HeapHandle block, int32_t length)
{
    if (!block || length <= 0)
        return 0;
    int64_t size = Heap_HandleSize(block);
    return length < size ? length : (int32_t)size;
}

// An entry's fields as the writer sends them.
struct Fields {
    Atom alias;         // the first part alias of the entry's URL, or null
    HeapHandle blocks[5];
    int32_t lengths[5]; // URL, alias, header text, data, certificate data
};

Fields fields_of(SavedPageSet *set, const SavedPageEntry *e)
{
    Fields f{};
    f.alias = e->url ? PageStore_FindPart(&set->aliases, e->url) : nullptr;
    f.blocks[0] = e->url;
    f.blocks[1] = f.alias;
    f.blocks[2] = e->headers;
    f.blocks[3] = e->data;
    f.blocks[4] = e->certificates;
    f.lengths[0] = e->url ? Atom_Length(e->url) : 0;
    f.lengths[1] = f.alias ? Atom_Length(f.alias) : 0;
    f.lengths[2] = held(e->headers, e->header_length);
    f.lengths[3] = held(e->data, e->data_length);
    f.lengths[4] = held(e->certificates, e->cert_length);
    return f;
}

// Where a field's bytes start in its block (an atom's text follows its record).
int64_t text_offset(int field) { return field < 2 ? ATOM_TEXT_OFFSET : 0; }

int64_t measure(SavedPageSet *set)
{
    int64_t size = PAGE_STREAM_HEAD;
    for (int32_t i = 0; i < set->entry_count; i++) {
        Fields f = fields_of(set, &set->entries[i]);
        size += PAGE_RECORD_HEAD;
        for (int32_t length : f.lengths)
            size += length;
    }
    return size;
}

void write_record_head(const SavedPageEntry *e, const Fields &f, uint8_t *p)
{
    put_u32(p + AT_TYPE, (uint32_t)e->type);
    put_u32(p + AT_URL, (uint32_t)f.lengths[0]);
    put_u32(p + AT_ALIAS, (uint32_t)f.lengths[1]);
    put_u32(p + AT_HEADERS, (uint32_t)f.lengths[2]);
    put_u32(p + AT_DATA, (uint32_t)f.lengths[3]);
    put_u32(p + AT_SIZE_HINT, (uint32_t)e->size_hint);
    put_u32(p + AT_CERTIFICATES, (uint32_t)f.lengths[4]);
    put_u32(p + AT_DATE, (uint32_t)e->date.days);
    put_u32(p + AT_DATE + 4, (uint32_t)e->date.ms);
    put_u32(p + AT_FLAGS, e->stream_flags);
    put_u32(p + AT_FRESHNESS, (uint32_t)e->freshness);
    put_u32(p + AT_EXPIRES, (uint32_t)e->expires.days);
    put_u32(p + AT_EXPIRES + 4, (uint32_t)e->expires.ms);
}

// Ends the current entry: its byte range for the entry callback, then the
// next entry or the end.
void entry_finished(SavedPageSet *set, SavedPageEntry *e)
{
    set->entry_last = set->stream_offset;
    if (set->entry_done)
        set->entry_done(set, e);
    set->entry_first = set->entry_last = -1;
    set->entry_index++;
    set->field_position = 0;
    set->state = set->entry_index < set->stream_records ? STATE_RECORD : STATE_END;
}

// Moves on from a complete field: to the next field, or past the entry
// after its certificate data.
void next_field(SavedPageSet *set, SavedPageEntry *e)
{
    set->field_position = 0;
    if (set->state < STATE_CERTIFICATES)
        set->state++;
    else
        entry_finished(set, e);
}

int64_t stream_end(SavedPageSet *set)
{
    set->state = STATE_HEAD;
    if (set->entry_done)
        set->entry_done(set, nullptr);
    return 0;
}

}  // namespace

int64_t PageStore_Write(SavedPageSet *set, char *buffer, int64_t size)
{
    if (!set || set->entry_count < 1 || !set->entries)
        return -1;
    if (!buffer)
        return measure(set);
    int64_t used = 0;
    for (;;) {
        switch (set->state) {
        case STATE_HEAD:
            if (size < PAGE_STREAM_HEAD)
                return -1;
            memcpy(buffer, PAGE_STREAM_SIGNATURE, 8);
            put_u32((uint8_t *)buffer + 8, (uint32_t)set->entry_count);
            set->stream_records = set->entry_count;
            used = PAGE_STREAM_HEAD;
            set->stream_offset = PAGE_STREAM_HEAD;
            set->entry_index = 0;
            set->field_position = 0;
            set->entry_first = set->entry_last = -1;
            set->state = STATE_RECORD;
            break;
        case STATE_RECORD: {
            if (size - used < PAGE_RECORD_HEAD)
                return used ? used : -1;
            SavedPageEntry *e = &set->entries[set->entry_index];
            Fields f = fields_of(set, e);
            write_record_head(e, f, (uint8_t *)buffer + used);
            set->alias_length = f.lengths[1];
            set->entry_first = set->stream_offset;
            set->stream_offset += PAGE_RECORD_HEAD;
            used += PAGE_RECORD_HEAD;
            set->field_position = 0;
            set->state = STATE_URL;
            break;
        }
        case STATE_URL:
        case STATE_ALIAS:
        case STATE_HEADERS:
        case STATE_DATA:
        case STATE_CERTIFICATES: {
            SavedPageEntry *e = &set->entries[set->entry_index];
            Fields f = fields_of(set, e);
            int field = set->state - STATE_URL;
            int64_t n = f.lengths[field] - set->field_position;
            if (n > size - used)
                n = size - used;
            if (n > 0) {
                HeapHandle block = f.blocks[field];
                const char *from = (const char *)Heap_Lock(block) + text_offset(field) + set->field_position;
                memcpy(buffer + used, from, (size_t)n);
                Heap_Unlock(block);
                used += n;
                set->field_position += n;
                set->stream_offset += n;
            }
            if (set->field_position < f.lengths[field])
                return used;
            next_field(set, e);
            break;
        }
        case STATE_END:
            if (used)
                return used;
            return stream_end(set);
        default:
            return -1;
        }
    }
}

// ---- Reading ----

namespace {

int64_t read_failed(SavedPageSet *set, int64_t code)
{
    set->state = STATE_FAILED;
    set->entry_first = set->entry_last = -1;
    if (set->entry_done)
        set->entry_done(set, nullptr);
    return code;
}

// Makes room in *block for `end` bytes of a field of `length` bytes (plus
// a NUL for text): the block grows by doubling, never past the field. 1,
// or 0 out of memory.
int reserve(HeapHandle *block, int64_t length, int64_t end, int text)
{
    int64_t have = *block ? Heap_HandleSize(*block) : 0;
    if (end + text <= have)
        return 1;
    int64_t want = have * 2 > FIRST_BLOCK ? have * 2 : FIRST_BLOCK;
    if (want < end + text)
        want = end + text;
    if (want > length + text)
        want = length + text;
    if (!*block) {
        *block = Heap_AllocHandle(want, 1);
        return *block != nullptr;
    }
    return Heap_ResizeHandle(*block, want);
}

// Copies what the caller's bytes hold of the current field of `length`
// bytes into *block (null: passes the bytes over). Returns the bytes
// taken, or -6; the field is complete when field_position reaches length.
int64_t gather(SavedPageSet *set, HeapHandle *block, int64_t length, int text, const char *bytes,
               int64_t count)
{
    int64_t n = length - set->field_position;
    if (n > count)
        n = count;
    if (n <= 0)
        return 0;
    if (block) {
        if (!reserve(block, length, set->field_position + n, text))
            return ST_NO_MEMORY;
        char *to = (char *)Heap_Lock(*block) + set->field_position;
        memcpy(to, bytes, (size_t)n);
        if (text && set->field_position + n == length)
            to[n] = 0;
        Heap_Unlock(*block);
    }
    set->field_position += n;
    set->stream_offset += n;
    return n;
}

// The atom of the gathered text of `length` bytes; the gather block goes.
Atom intern_gathered(SavedPageSet *set, int32_t length)
{
    const char *text = (const char *)Heap_Lock(set->gather);
    Atom atom = Atom_Intern(text, length, 0);
    Heap_Unlock(set->gather);
    Heap_FreeHandleAndBlock(set->gather);
    set->gather = nullptr;
    return atom;
}

// Starts reading a stream: its head in the first 12 bytes. The count is
// only recorded: entries are made as their records arrive (begin_entry).
int64_t read_head(SavedPageSet *set, const char *bytes, int64_t count)
{
    if (set->entries || set->entry_count)
        return -1;
    if (count < PAGE_STREAM_HEAD)
        return ST_NOT_YET;
    uint32_t version;
    if (!memcmp(bytes, PAGE_STREAM_SIGNATURE, 8))
        version = PAGE_STREAM_NEW;
    else if (!memcmp(bytes, PAGE_STREAM_OLD_SIGNATURE, 8))
        version = PAGE_STREAM_OLD;
    else
        return -1;
    uint32_t n = (uint32_t)get_i32((const uint8_t *)bytes + 8);
    if (n == 0)
        return ST_NOT_FOUND;
    int64_t block = (int64_t)n * (int64_t)sizeof(SavedPageEntry);
    if (n > (uint32_t)INT32_MAX || block > HEAP_MAX_REQUEST)
        return ST_NO_MEMORY;
    set->stream_records = (int32_t)n;
    set->entry_capacity = 0;
    set->owns_data = 1;
    set->mode = (set->mode & PAGE_STORE_FORMAT_MASK) | version << 16;
    set->stream_offset = PAGE_STREAM_HEAD;
    set->entry_index = 0;
    set->field_position = 0;
    set->record_length = 0;
    set->entry_first = set->entry_last = -1;
    set->state = STATE_RECORD;
    return PAGE_STREAM_HEAD;
}

// The entry of the record that begins: made now, the entry block
// doubling up to the declared count. 0, or -6.
int64_t begin_entry(SavedPageSet *set)
{
    if (set->entry_index < set->entry_count)
        return 0;
    if (set->entry_count == set->entry_capacity) {
        int64_t capacity = set->entry_capacity ? 2 * (int64_t)set->entry_capacity : FIRST_ENTRIES;
        if (capacity > set->stream_records)
            capacity = set->stream_records;
        void *grown = Heap_Realloc(set->entries, capacity * (int64_t)sizeof(SavedPageEntry));
        if (!grown)
            return ST_NO_MEMORY;
        set->entries = (SavedPageEntry *)grown;
        set->entry_capacity = (int32_t)capacity;
    }
    PageStore_SetEntry(&set->entries[set->entry_count++], 0, 1);
    return 0;
}

// A record of type -1000 - k: entry k again. Without data for a set that
// reads headers only. 0, -1 for a k not read yet, -6.
int64_t read_copy(SavedPageSet *set, int32_t type)
{
    int64_t k = (int64_t)PAGE_STREAM_COPY - type;
    if (k >= set->entry_index)
        return -1;
    SavedPageEntry *e = &set->entries[set->entry_index];
    const SavedPageEntry *source = &set->entries[k];
    if (!set->headers_only)
        return PageStore_CopyEntry(e, source);
    SavedPageEntry bare = *source;
    bare.data = nullptr;
    bare.certificates = nullptr;
    return PageStore_CopyEntry(e, &bare);
}

// Decodes a complete record header into the current entry. 0 or -1.
int64_t decode_record(SavedPageSet *set, SavedPageEntry *e)
{
    const uint8_t *p = set->record;
    int newer = is_new_form(set);
    // The old form has no alias: its fields from the header text length on
    // sit 4 bytes lower, and it ends with the date.
    int32_t shift = newer ? 0 : 4;
    int32_t url = get_i32(p + AT_URL);
    int32_t alias = newer ? get_i32(p + AT_ALIAS) : 0;
    int32_t headers = get_i32(p + AT_HEADERS - shift), data = get_i32(p + AT_DATA - shift);
    int32_t certificates = get_i32(p + AT_CERTIFICATES - shift);
    if (url < 1 || alias < 0 || headers < 0 || data < 0 || certificates < 0)
        return -1;
    e->type = get_i32(p + AT_TYPE);
    e->url_length = url;
    e->header_length = headers;
    e->data_length = data;
    e->size_hint = get_i32(p + AT_SIZE_HINT - shift);
    e->cert_length = certificates;
    e->date = DateTime{get_i32(p + AT_DATE - shift), get_i32(p + AT_DATE + 4 - shift)};
    if (newer) {
        e->stream_flags = (uint32_t)get_i32(p + AT_FLAGS);
        e->freshness = get_i32(p + AT_FRESHNESS);
        e->expires = DateTime{get_i32(p + AT_EXPIRES), get_i32(p + AT_EXPIRES + 4)};
    }
    set->alias_length = alias;
    return 0;
}

}  // namespace

int64_t PageStore_Read(SavedPageSet *set, const char *bytes, int64_t count)
{
    if (!set || count < 0 || (count && !bytes))
        return -1;
    int64_t taken = 0;
    for (;;) {
        const char *at = bytes + taken;
        int64_t left = count - taken;
        SavedPageEntry *e = set->entries && set->entry_index < set->entry_count
                                ? &set->entries[set->entry_index] : nullptr;
        int64_t n = 0;
        switch (set->state) {
        case STATE_HEAD:
            n = read_head(set, at, left);
            if (n < 0)
                return n == -2 ? -2 : read_failed(set, n);
            break;
        case STATE_RECORD: {
            int32_t need = record_head_size(set);
            if (!left)
                return taken ? taken : -2;
            if (set->record_length == 0) {
                if (begin_entry(set) < 0)
                    return read_failed(set, -6);
                e = &set->entries[set->entry_index];
                set->entry_first = set->stream_offset;
            }
            n = need - set->record_length;
            if (n > left)
                n = left;
            memcpy(set->record + set->record_length, at, (size_t)n);
            set->record_length += (int32_t)n;
            set->stream_offset += n;
            if (set->record_length < need)
                return taken + n;
            set->record_length = 0;
            int32_t type = get_i32(set->record + AT_TYPE);
            if (type <= PAGE_STREAM_COPY) {
                int64_t code = read_copy(set, type);
                if (code < 0)
                    return read_failed(set, code);
                set->entry_first = set->entry_last = -1;
                set->entry_index++;
                set->state = set->entry_index < set->stream_records ? STATE_RECORD : STATE_END;
            } else {
                if (decode_record(set, e) < 0)
                    return read_failed(set, -1);
                set->field_position = 0;
                set->state = STATE_URL;
            }
            break;
        }
        case STATE_URL:
        case STATE_ALIAS: {
            int is_url = set->state == STATE_URL;
            int32_t length = is_url ? e->url_length : set->alias_length;
            n = gather(set, &set->gather, length, 1, at, left);
            if (n < 0)
                return read_failed(set, n);
            if (set->field_position < length)
                return taken + n ? taken + n : -2;
            set->field_position = 0;
            set->state = is_url && is_new_form(set) ? STATE_ALIAS : STATE_HEADERS;
            if (!length)
                break;
            Atom atom = intern_gathered(set, length);
            if (!atom)
                return read_failed(set, -6);
            if (is_url) {
                e->url = atom;
                break;
            }
            int added = PageStore_AddPart(&set->aliases, e->url, atom, SAVED_ALIAS_PART);
            Atom_AddRef(atom, -1);
            if (!added)
                return read_failed(set, -6);
            break;
        }
        case STATE_HEADERS:
        case STATE_DATA:
        case STATE_CERTIFICATES: {
            HeapHandle *block = set->state == STATE_HEADERS ? &e->headers
                                : set->headers_only       ? nullptr
                                : set->state == STATE_DATA ? &e->data
                                                           : &e->certificates;
            int32_t length = set->state == STATE_HEADERS ? e->header_length
                             : set->state == STATE_DATA  ? e->data_length
                                                         : e->cert_length;
            e->owns_headers = e->owns_headers || set->state == STATE_HEADERS;
            n = gather(set, block, length, set->state == STATE_HEADERS, at, left);
            if (n < 0)
                return read_failed(set, n);
            if (set->field_position < length)
                return taken + n ? taken + n : -2;
            next_field(set, e);
            break;
        }
        case STATE_END:
            if (taken)
                return taken;
            return stream_end(set);
        case STATE_FAILED:
            return -1;
        default:
            return read_failed(set, -1);
        }
        taken += n;
    }
}
