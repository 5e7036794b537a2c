// visit_table.cpp: the visit table, its expiry and its image in both forms.
//
// Invariant: every record is linked in the list (newest at the head) and
// in exactly one hash chain, the one of its URL atom's hash; the list
// count is the record count and never exceeds the maximum count after a
// change. An image transfer holds the table's image state as its lock.
//
// Divisions: records and index; changes; the image producer and consumer;
// save and load (packed and raw).
#include "engine/core/visit_table.h"

#include <cstddef>
#include <cstring>

#include "engine/base/charset.h"
#include "engine/base/status.h"

namespace {

// Keeps visited URLs in a list pool ordered newest to oldest, with a hash index over the same
// records whose chains run through each record's next field. Visits enter at the head and loaded
// records at the tail, so expiry and trimming can work from the tail alone. Each record owns one
// atom reference and its own title copy, and removal gives both back. Saving walks the list
// through the producer callbacks; loading empties the table, then feeds packed or raw records
// through the one insert path. A transfer claims image_state first and must release it before the
// next can begin.
constexpr char kImageName[] = "BrowserVisit";

// ---------------------------------------------------------------- records and index

BrowserVisit *lock_record(ListPool *pool, int32_t id)
{
    // The record id also locates its page, and data_offset skips the list links in front of the
    // record. The pointer holds only while the page is locked, so each call needs its own
    // unlock_record with the same id.
    return (BrowserVisit *)((char *)HandleArray_Lock(&pool->pages, (uint32_t)id, nullptr) + pool->data_offset);
}

// The lock belongs to the page, not to the record: the id shifted down by HEAP_PAGE_SHIFT picks
// the page's entry in the table.
void unlock_record(ListPool *pool, int32_t id) { Heap_Unlock(pool->pages.table[id >> HEAP_PAGE_SHIFT]); }

// These two adapt the record lock to the hash table's callbacks; the pool arrives as the context
// that new_index hands to HashTable_Init.
void *index_lock(void *pool, uint32_t id) { return lock_record((ListPool *)pool, (int32_t)id); }
void index_unlock(void *pool, uint32_t id) { unlock_record((ListPool *)pool, (int32_t)id); }
// Returns the address of the atom inside the record, so the key is readable only while that record
// is locked.
const void *index_key(const void *element) { return &((const BrowserVisit *)element)->url; }
// The hash is read from the atom's own block, so an atom must stay alive for as long as a record
// with it is in the index.
uint32_t atom_hash(Atom atom) { return ((const AtomRecord *)atom->block)->hash; }
uint32_t index_hash(void *, const void *key) { return atom_hash(*(const Atom *)key); }
uint32_t index_lookup_hash(const void *key) { return atom_hash(*(const Atom *)key); }
int index_compare(void *, const void *element_key, const void *lookup_key, uint32_t)
{
    // Atoms are interned, so comparing the handles is enough and the URL text is never read.
    // Non-zero means equal here, unlike memcmp.
    return *(const Atom *)element_key == *(const Atom *)lookup_key;
}

int32_t lookup(VisitTable *table, Atom url, uint32_t *bucket)
{
    // With a non-null bucket the caller also learns the URL's bucket, even on a miss; add_record
    // needs it to link a new record.
    return (int32_t)HashTable_Lookup(table->index, &url, bucket);
}

// A new index of `count` buckets (a power of two), all empty; null when
// out of memory.
HashTable *new_index(VisitTable *table, int32_t count)
{
    static const HashTableOps kIndex = {index_key,     index_hash, index_lookup_hash,
                                        index_compare, index_lock, index_unlock};
    // Header and buckets share one block, so a single Heap_Free releases both. With 16 buckets, 64
    // bytes follow the header.
    HashTable *index = (HashTable *)Heap_Alloc((int64_t)sizeof(HashTable) + (int64_t)count * 4);
    if (!index)
        return nullptr;
    // The chain link is the next field at the given offset within the record, so the index needs
    // no nodes of its own.
    HashTable_Init(index, (uint32_t *)(index + 1), count, (int32_t)offsetof(BrowserVisit, next), &kIndex,
                   &table->records, nullptr);
    return index;
}

// Quadruples the buckets while the records outnumber twice them, so that
// chains stay short in large tables; out of memory keeps the old index.
void grow_index(VisitTable *table)
{
    int32_t count = table->index->bucket_count;
    // Starting from 16 buckets, the 33rd record brings 64 and the 129th brings 256. Five such
    // steps reach 16384, where growth ends.
    if (table->records.count <= 2 * count || count >= VISIT_MAX_BUCKETS)
        return;
    HashTable *grown = new_index(table, count * 4);
    if (!grown)
        return;
    uint32_t *buckets = HashTable_Buckets(grown);
    ListPoolCursor cursor;
    if (ListPool_CursorBegin(&table->records, 0, &cursor)) {
        // Rebuilds the chains from the list, not from the old buckets, so a record must already be
        // in the list when this runs. Overwriting next destroys the old chains as it goes. The
        // order within a chain may change, which is harmless because a URL has only one record.
        for (int32_t id = table->records.head; id;) {
            BrowserVisit *r = (BrowserVisit *)ListPool_CursorMove(&table->records, id, &cursor);
            // The mask works as a remainder because the bucket count is a power of two.
            uint32_t bucket = atom_hash(r->url) & (uint32_t)grown->mask;
            r->next = (int32_t)buckets[bucket];
            buckets[bucket] = (uint32_t)id;
            id = ListPool_Next(&table->records, id);
        }
        // The cursor keeps its current page locked between moves; this lets go of the last one.
        Heap_Unlock(cursor.page);
    }
    Heap_Free(table->index);
    table->index = grown;
}

// 1 when the record's visit is at least the maximum age in whole days old.
int expired(const VisitParams *params, const DateTime *now, int32_t days, int32_t ms)
{
    if (params->max_age < 0)
        return 0;
    if (params->max_age == 0)
        return 1;
    // A day counts only once the visit's time of day has been reached again. A visit on day 97 at
    // 600 ms, seen on day 100 at 500 ms, is 100 - 97 - 1 = 2 whole days old: expired for a maximum
    // age of 2, kept for 3.
    int64_t whole_days = (int64_t)now->days - days - (now->ms < ms ? 1 : 0);
    return whole_days >= params->max_age;
}

// A new record linked at the head (at_tail: the tail) and into its bucket:
// its id, or 0 with nothing changed when memory runs out.
int32_t add_record(VisitTable *table, Atom url, HandleString title, int32_t charset, const DateTime *time,
                   int32_t top_level, int at_tail)
{
    // Both steps that can fail, the title copy and the slot, come before the index or the list is
    // touched, so backing out only has to free the copy.
    HandleString copy = title ? HStr_Duplicate(title) : nullptr;
    if (title && !copy)
        return 0;
    char *slot = nullptr;
    int32_t id = ListPool_AllocSlot(&table->records, &slot);
    if (!id) {
        if (copy)
            Heap_FreeHandleAndBlock(copy);
        return 0;
    }
    uint32_t bucket = 0;
    (void)lookup(table, url, &bucket);
    // The record's own reference, given back in VisitTable_Remove; the caller keeps the one it
    // came with.
    Atom_AddRef(url, 1);
    uint32_t *buckets = HashTable_Buckets(table->index);
    // The old first record of the bucket becomes this one's successor. The bucket is pointed at
    // the new id further down, once the record is written and linked.
    BrowserVisit record{(int32_t)buckets[bucket], url, copy, charset, time->days, time->ms, top_level ? 1 : 0};
    std::memcpy(slot + table->records.data_offset, &record, sizeof record);
    if (at_tail)
        ListPool_InsertBefore(&table->records, 0, id, slot);
    else
        ListPool_InsertAfter(&table->records, 0, id, slot);
    buckets[bucket] = (uint32_t)id;
    // Comes last because it walks the list, which must already hold the new record, and because it
    // may free the index that buckets points into.
    grow_index(table);
    return id;
}

int recording(const VisitTable *table)
{
    // Both ways of adding a record test this first, and a refusal counts as success for their
    // callers. A table without params records nothing.
    return table->params && !table->params->suspended && table->params->max_count >= 1;
}

}  // namespace

static void fill_producer(VisitTable *table, PkdProducer *producer);
static void fill_consumer(VisitTable *table, PkdConsumer *consumer);

int VisitTable_Init(VisitTable *table, VisitParams *params)
{
    // Clearing everything also sets image_state to 0, the idle state that both kinds of transfer
    // require at their start.
    std::memset(table, 0, sizeof *table);
    table->params = params;
    if (!ListPool_Init(&table->records, (int32_t)sizeof(ListLinks), (int32_t)sizeof(BrowserVisit)))
        return 0;
    if (!(table->index = new_index(table, VISIT_BUCKETS))) {
        // The pool is already set up at this point, so it has to be undone by hand to leave
        // nothing held.
        HandleArray_FreeAll(&table->records.pages);
        Heap_Free(table->records.pages.table);
        table->records.pages.table = nullptr;
        return 0;
    }
    table->image_producer = fill_producer;
    table->image_consumer = fill_consumer;
    return 1;
}

void VisitTable_Term(VisitTable *table)
{
    // Going through VisitTable_Remove gives back each title and atom reference, which freeing the
    // pages alone would not do. The index must still exist during this loop.
    while (table->records.head)
        VisitTable_Remove(table, table->records.head);
    // The pool frees its page table with its last page, so an emptied
    // table may have none left; the index is freed either way.
    if (table->records.pages.table) {
        HandleArray_FreeAll(&table->records.pages);
        Heap_Free(table->records.pages.table);
        table->records.pages.table = nullptr;
    }
    Heap_Free(table->index);
    table->index = nullptr;
}

// ---------------------------------------------------------------- changes

void VisitTable_Remove(VisitTable *table, int32_t record)
{
    if (!record)
        return;
    (void)HashTable_Remove(table->index, (uint32_t)record);
    BrowserVisit *r = lock_record(&table->records, record);
    // Copies the two handles out while the page is locked, because the record's storage is gone
    // after ListPool_Delete. The record has left its hash chain by now, so dropping the atom,
    // perhaps its last reference, cannot disturb a hash lookup.
    Atom url = r->url;
    HandleString title = r->title;
    unlock_record(&table->records, record);
    if (url)
        Atom_AddRef(url, -1);
    if (title)
        Heap_FreeHandleAndBlock(title);
    ListPool_Delete(&table->records, record);
}

void VisitTable_Expire(VisitTable *table)
{
    // A negative age keeps records for good, so the clock is not even read. If the clock cannot be
    // read, nothing is dropped.
    if (!table->params || table->params->max_age < 0)
        return;
    DateTime now;
    if (!Date_Now(&now))
        return;
    // Stops at the first record still young enough, relying on the tail being the oldest. Only
    // expired records and one survivor are looked at, which keeps the call cheap enough to precede
    // every lookup.
    while (int32_t last = ListPool_Last(&table->records)) {
        BrowserVisit *r = lock_record(&table->records, last);
        int old = expired(table->params, &now, r->days, r->ms);
        unlock_record(&table->records, last);
        if (!old)
            break;
        VisitTable_Remove(table, last);
    }
}

void VisitTable_Trim(VisitTable *table)
{
    // No params, or a maximum count of 0 or less, gives a limit of 0 and empties the table.
    int32_t keep = table->params && table->params->max_count > 0 ? table->params->max_count : 0;
    while (table->records.count > keep)
        VisitTable_Remove(table, ListPool_Last(&table->records));
}

int32_t VisitTable_Find(VisitTable *table, Atom url)
{
    // Expiring first means an outdated visit is not reported, but it also means that a mere lookup
    // can delete records and make ids held by the caller stale.
    VisitTable_Expire(table);
    return url ? lookup(table, url, nullptr) : 0;
}

int VisitTable_AddVisit(VisitTable *table, const VisitInfo *info)
{
    if (!recording(table) || !info->url)
        return ST_OK;
    // Runs before the lookup so that the id found below cannot be removed by expiry while it is in
    // use.
    VisitTable_Expire(table);
    int32_t id = lookup(table, info->url, nullptr);
    if (!id) {
        if (!add_record(table, info->url, info->title, info->title_charset, &info->time,
                        (info->flags & VISIT_TOP_FRAME) != 0, 0))
            return ST_NO_MEMORY;
        // The new record sits at the head, so the tail that goes is an older one: with a maximum
        // of 100, the 101st URL pushes out the oldest.
        if (table->records.count > table->params->max_count)
            VisitTable_Remove(table, ListPool_Last(&table->records));
        return ST_OK;
    }
    // The new title is copied before the record is touched, so running out of memory leaves the
    // old title and time in place.
    HandleString copy = info->title ? HStr_Duplicate(info->title) : nullptr;
    if (info->title && !copy)
        return ST_NO_MEMORY;
    BrowserVisit *r = lock_record(&table->records, id);
    HandleString old = r->title;
    r->title = copy;
    r->title_charset = info->title_charset;
    r->days = info->time.days;
    r->ms = info->time.ms;
    unlock_record(&table->records, id);
    if (old)
        Heap_FreeHandleAndBlock(old);
    // Moves the known URL back to the newest end. Its id, its atom and its hash chain stay the
    // same, so the index needs no update.
    ListPool_Unlink(&table->records, id);
    ListPool_InsertAfter(&table->records, 0, id, nullptr);
    return ST_OK;
}

int VisitTable_Insert(VisitTable *table, Atom url, HandleString title, int32_t title_charset, const DateTime *time,
                      int32_t top_level)
{
    // A full table turns the record away instead of evicting one: what arrives here goes to the
    // oldest end and would be the first to leave anyway.
    if (!recording(table) || table->records.count >= table->params->max_count || !url)
        return ST_OK;
    VisitTable_Expire(table);
    // A URL already present keeps its record, so for duplicates in an image the first one read
    // wins.
    if (lookup(table, url, nullptr))
        return ST_OK;
    // Appending at the tail keeps the order of an image written newest first.
    return add_record(table, url, title, title_charset, time, top_level, 1) ? ST_OK : ST_NO_MEMORY;
}

int VisitTable_Get(VisitTable *table, int32_t index, BrowserVisit *out)
{
    // Negative indexes are caught here; id 0 stands for no record. The copied handles remain the
    // table's, so the caller must not free them, and they last only as long as the record does.
    int32_t id = index >= 0 ? ListPool_At(&table->records, index) : 0;
    if (!id)
        return 0;
    *out = *lock_record(&table->records, id);
    unlock_record(&table->records, id);
    return 1;
}

// ---------------------------------------------------------------- image producer and consumer

namespace {

VisitTable *table_of(void *context) { return (VisitTable *)context; }

void producer_describe(PkdProducer *, PkdHeader *header)
{
    header->name = kImageName;
    header->version = 1;
    header->revision = 0;
    header->third = 0;
}

void free_iterator(VisitTable *table)
{
    // Values 1 and 2 are the consumer's marks, not addresses, so only something above them is
    // freed as an iterator.
    if (table->image_state > 2)
        Heap_Free((void *)table->image_state);
    table->image_state = 0;
}

int producer_next(PkdProducer *self, PkdItem *item)
{
    VisitTable *table = table_of(self->context);
    ListPoolIter *iter;
    // Item 0 asks for the first record and claims the table; a transfer already under way makes it
    // fail. Later calls need the iterator from that first one and advance it.
    if (!*item) {
        if (table->image_state)
            return PKD_FAIL;
        if (!(iter = ListPoolIter_Create(&table->records)))
            return PKD_NO_MEMORY;
        table->image_state = (intptr_t)iter;
    } else {
        iter = (ListPoolIter *)table->image_state;
        if (table->image_state <= 2)
            return PKD_FAIL;
        iter->next(iter);
    }
    // Also covers an empty table, whose very first call ends here. The iterator is freed at the
    // end, so the table is ready for another transfer.
    if (iter->at_end(iter)) {
        free_iterator(table);
        *item = 0;
        return PKD_END;
    }
    *item = (PkdItem)iter->current;
    return PKD_OK;
}

void producer_release(PkdProducer *self, PkdItem) { free_iterator(table_of(self->context)); }

PkdValue number(uint32_t n) { return PkdValue{n, nullptr, 0, 0}; }

int producer_write(PkdProducer *self, PkdItem item, PkdWriterOps *ops)
{
    VisitTable *table = table_of(self->context);
    // The item is the record id that producer_next took from the iterator.
    int32_t id = (int32_t)item;
    BrowserVisit *r = lock_record(&table->records, id);
    // The title and the URL stay locked while the writer's window grows.
    const char *title = r->title ? (const char *)Heap_Lock(r->title) : nullptr;
    const char *url = (const char *)Heap_Lock(r->url) + ATOM_TEXT_OFFSET;
    (void)ops->mark(ops, 0);
    PkdValue has_title = number(title ? 1 : 0);
    PkdValue title_value{0, title, title ? Str_Length(title) : 0, r->title_charset};
    PkdValue url_value{0, url, Atom_Length(r->url), 0};
    PkdValue days = number((uint32_t)r->days), ms = number((uint32_t)r->ms), top = number((uint32_t)r->top_level);
    // The order of these writes is the format, and read_record must ask for the same types in the
    // same order. The first non-zero code skips the remaining values but still reaches the
    // unlocks.
    int code = ops->put_value(ops, PKD_BOOLEAN, &has_title);
    if (!code && title)
        code = ops->put_value(ops, PKD_TEXT, &title_value);
    if (!code)
        code = ops->put_value(ops, PKD_BYTES, &url_value);
    if (!code)
        code = ops->put_value(ops, PKD_INTEGER, &days);
    if (!code)
        code = ops->put_value(ops, PKD_INTEGER, &ms);
    if (!code)
        code = ops->put_value(ops, PKD_BOOLEAN, &top);
    Heap_Unlock(r->url);
    if (title)
        Heap_Unlock(r->title);
    unlock_record(&table->records, id);
    if (!code) {
        (void)ops->mark(ops, 1);
        return PKD_OK;
    }
    (void)ops->mark(ops, 2);
    // These three codes reach the caller unchanged; any other failure becomes PKD_FAIL.
    if (code == PKD_BLOCKED || code == PKD_WAITING || code == PKD_NO_MEMORY)
        return code;
    return PKD_FAIL;
}

int consumer_new_item(PkdConsumer *self, PkdItem *item)
{
    VisitTable *table = table_of(self->context);
    if (*item)
        return PKD_OK;
    // Refuses to start while an image of this table is being written or read. State 1 means the
    // header is still unchecked, and item 1 is a mere token, since records get their ids on
    // insertion.
    if (table->image_state)
        return PKD_FAIL;
    table->image_state = 1;
    *item = 1;
    return PKD_OK;
}

// The six values of one record into the table; the reader is locked.
int read_record(VisitTable *table, PkdReaderOps *ops)
{
    PkdValue has_title{}, title{}, url{}, days{}, ms{}, top{};
    int code = ops->get_value(ops, PKD_BOOLEAN, &has_title);
    // The title is present in the image only when the flag says so; asking for it regardless would
    // take the URL in its place.
    if (!code && has_title.number)
        code = ops->get_value(ops, PKD_TEXT, &title);
    if (!code)
        code = ops->get_value(ops, PKD_BYTES, &url);
    if (!code)
        code = ops->get_value(ops, PKD_INTEGER, &days);
    if (!code)
        code = ops->get_value(ops, PKD_INTEGER, &ms);
    if (!code)
        code = ops->get_value(ops, PKD_BOOLEAN, &top);
    if (code)
        return code;
    DateTime now;
    // Tested only after all the values are read, so an expired record is skipped with the reader
    // standing at the next one.
    if (table->params && Date_Now(&now) && expired(table->params, &now, (int32_t)days.number, (int32_t)ms.number))
        return PKD_OK;
    HandleString text = has_title.number ? HStr_Create((const char *)title.address, title.length) : nullptr;
    Atom atom = Atom_Intern((const char *)url.address, url.length, 0);
    DateTime time{(int32_t)days.number, (int32_t)ms.number};
    if ((has_title.number && !text) || !atom)
        code = PKD_NO_MEMORY;
    else if (VisitTable_Insert(table, atom, text, has_title.number ? title.charset : -1, &time, (int32_t)top.number))
        code = PKD_NO_MEMORY;
    // VisitTable_Insert made its own title copy and took its own reference if it kept the record,
    // so the local ones are released on every outcome.
    if (text)
        Heap_FreeHandleAndBlock(text);
    if (atom)
        Atom_AddRef(atom, -1);
    return code;
}

int consumer_read_item(PkdConsumer *self, PkdItem, PkdReaderOps *ops)
{
    VisitTable *table = table_of(self->context);
    // The header is checked once, with the first record; state 2 lets later records pass straight
    // on.
    if (table->image_state == 1) {
        PkdHeader header;
        ops->get_header(ops, &header);
        int32_t name_length = Str_Length(header.name_text);
        if (!Str_Equal(header.name_text, name_length, kImageName, (int32_t)sizeof kImageName - 1) ||
            header.version != 1 || (int32_t)header.revision > 0)
            return PKD_FAIL;
        table->image_state = 2;
    }
    // Brackets one record: 0 opens it, then 1 closes it after success and 2 after any non-zero
    // code.
    if (ops->lock(ops, 0))
        return PKD_FAIL;
    int code = read_record(table, ops);
    (void)ops->lock(ops, code ? 2 : 1);
    if (!code || code == PKD_BLOCKED || code == PKD_WAITING || code == PKD_NO_MEMORY)
        return code;
    return PKD_FAIL;
}

void consumer_release_item(PkdConsumer *self, PkdItem, int) { table_of(self->context)->image_state = 0; }

}  // namespace

static void fill_producer(VisitTable *table, PkdProducer *producer)
{
    *producer = PkdProducer{table, producer_describe, producer_next, producer_release, producer_write};
}

static void fill_consumer(VisitTable *table, PkdConsumer *consumer)
{
    *consumer = PkdConsumer{table, consumer_new_item, consumer_read_item, consumer_release_item};
}

// ---------------------------------------------------------------- save and load

namespace {

struct ImageBuffer {
    uint8_t *bytes;        // null: only count
    int64_t size;
    int64_t at;
};

int buffer_output(void *context, const uint8_t *bytes, int32_t count, int32_t *taken)
{
    ImageBuffer *b = (ImageBuffer *)context;
    int64_t n = count;
    if (b->bytes) {
        // Takes only what still fits and reports the shortfall: with 10 bytes left and 16 offered,
        // 10 are copied and PKD_NO_MEMORY comes back. Without a buffer everything is counted as
        // taken.
        if (n > b->size - b->at)
            n = b->size - b->at;
        Mem_Copy(b->bytes + b->at, bytes, (int32_t)n);
    }
    b->at += n;
    *taken = (int32_t)n;
    return n < count ? PKD_NO_MEMORY : PKD_OK;
}

int buffer_input(void *context, uint8_t *buffer, int32_t room, int32_t *got)
{
    ImageBuffer *b = (ImageBuffer *)context;
    int64_t n = b->size - b->at;
    if (n <= 0) {
        *got = 0;
        return PKD_END;
    }
    if (n > room)
        n = room;
    Mem_Copy(buffer, b->bytes + b->at, (int32_t)n);
    b->at += n;
    *got = (int32_t)n;
    return PKD_OK;
}

// The top byte is cast first because shifting it as a plain int could run into the sign bit. Four
// bytes of 0xFF become -1 once cast to int32_t, which is the mark for no title.
uint32_t get_u32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }

// The older raw form: records back to back, little-endian, no header.
//   OFFSET  SIZE  DESCRIPTION
//   0       4     URL length L
//   4       4     title length T, -1 none
//   8       L     URL
//   8+L     T     title (nothing for -1)
//   ..      4     title charset
//   ..      4     days
//   ..      4     milliseconds
//   ..      4     top level (non-zero = 1)
// Stops at the first broken record; the bytes the whole records used.
int64_t load_raw(VisitTable *table, const uint8_t *bytes, int64_t length)
{
    DateTime now;
    int have_now = Date_Now(&now);
    int64_t at = 0;
    // 24 bytes is the smallest record: two lengths and four trailing numbers, with no URL or title
    // bytes.
    while (length - at >= 24) {
        const uint8_t *p = bytes + at;
        int32_t url_length = (int32_t)get_u32(p);
        int32_t title_length = (int32_t)get_u32(p + 4);
        int64_t rest = length - at;
        if (url_length < 0 || url_length > rest || title_length < -1)
            break;
        int64_t title_bytes = title_length > 0 ? title_length : 0;
        // Summed in 64 bits so that large lengths cannot wrap. A 20-byte URL and a 5-byte title
        // make 24 + 20 + 5 = 49 bytes, with the trailing numbers starting at offset 33.
        int64_t record = 24 + (int64_t)url_length + title_bytes;
        if (record > rest)
            break;
        const uint8_t *tail = p + 8 + url_length + title_bytes;
        int32_t charset = (int32_t)get_u32(tail);
        DateTime time{(int32_t)get_u32(tail + 4), (int32_t)get_u32(tail + 8)};
        int32_t top = get_u32(tail + 12) != 0;
        // An expired record is not inserted, yet its bytes still count as used and reading goes
        // on.
        if (!have_now || !table->params || !expired(table->params, &now, time.days, time.ms)) {
            Atom url = Atom_Intern((const char *)p + 8, url_length, 0);
            // Length 0 gives an empty title, which is distinct from -1, no title at all.
            HandleString title =
                title_length >= 0 ? HStr_Create((const char *)p + 8 + url_length, title_length) : nullptr;
            int ok = url && (title_length < 0 || title) &&
                     VisitTable_Insert(table, url, title, title_length >= 0 ? charset : -1, &time, top) == ST_OK;
            if (title)
                Heap_FreeHandleAndBlock(title);
            if (url)
                Atom_AddRef(url, -1);
            // Leaves before the position advances, so the record that failed is not part of the
            // returned count.
            if (!ok)
                break;
        }
        at += record;
    }
    return at;
}

}  // namespace

int64_t VisitTable_Save(PkdProducer *producer, uint8_t *buffer, int64_t size)
{
    // Without a buffer the size is forced to 0 and buffer_output merely counts, which is how a
    // caller learns the room needed.
    ImageBuffer out{buffer, buffer ? size : 0, 0};
    PkdWriter writer;
    PkdWriterOps ops;
    if (!producer || !PkdWriter_Init(&writer, &ops, buffer_output, &out))
        return 0;
    PkdTransfer transfer;
    int code = PkdFile_BeginTransfer(&transfer, producer, &ops) ? PkdFile_RunWriter(&transfer) : PKD_FAIL;
    // Read before the writer is freed, as the total lives in its window.
    int64_t total = writer.window.total;
    PkdWriter_Free(&writer);
    return code == PKD_OK ? total : 0;
}

int64_t VisitTable_Load(VisitTable *table, const uint8_t *bytes, int64_t length)
{
    // The old records go before the input is looked at, so a null, empty or broken image still
    // leaves the previous visits gone.
    while (table->records.head)
        VisitTable_Remove(table, table->records.head);
    if (!bytes || length <= 0)
        return 0;
    // Anything too short or without the package signature is tried as the raw form. There, fewer
    // than 24 bytes yield no record and a result of 0.
    if (length < 16 || Mem_Compare(bytes, PkdSignature, 12) != 0)
        return load_raw(table, bytes, length);
    PkdConsumer consumer;
    table->image_consumer(table, &consumer);
    ImageBuffer in{(uint8_t *)bytes, length, 0};
    PkdReader reader;
    PkdReaderOps ops;
    PkdTransfer transfer;
    if (!PkdReader_Init(&reader, &ops, buffer_input, &in, &transfer, &consumer))
        return 0;
    int code = PkdFile_RunReader(&transfer);
    int64_t total = reader.window.total;
    PkdReader_Free(&reader);
    // Records inserted before a failure stay in the table, although the result is then 0.
    return code == PKD_OK ? total : 0;
}
