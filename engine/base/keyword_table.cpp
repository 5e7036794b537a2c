// keyword_table.cpp: lookups in the generated static name tables.
//
// One walk serves all three lookups: hash the text as the table was built,
// follow the bucket's chain, and take the first row whose low 16 hash bits
// and length match and whose name compares equal (exactly or with ASCII
// folding).
#include "keyword_table.h"

#include <cassert>

#include "strings.h"

static const KeywordRow *row_at(const KeywordTable *table, const void *rows, uint16_t index)
{
    return (const KeywordRow *)((const char *)rows + (size_t)index * table->row_size);
}

static const KeywordRow *find(const KeywordTable *table, const char *pool, const void *rows,
                              const uint16_t *buckets, const char *text, int32_t length,
                              int fold_hash, int fold_compare)
{
    assert(table->bucket_count > 0 && table->row_size >= sizeof(KeywordRow));
    if (length < 0)
        length = 0;
    uint32_t hash = fold_hash ? Str_HashNoCase(text, length) : Str_Hash(text, length);
    uint32_t bucket = table->mask != 0 ? hash & table->mask : hash % table->bucket_count;
    for (uint16_t index = buckets[bucket]; index != KEYWORD_NONE;) {
        const KeywordRow *row = row_at(table, rows, index);
        if (row->hash == (uint16_t)hash && row->length == length) {
            const char *name = pool + row->name_offset;
            if (fold_compare ? Str_EqualNoCase(name, length, text, length)
                             : Str_Equal(name, length, text, length))
                return row;
        }
        index = row->next;
    }
    return nullptr;
}

const KeywordRow *KeywordTable_Find(const KeywordTable *table, const char *pool,
                                    const void *rows, const uint16_t *buckets,
                                    const char *text, int32_t length)
{
    return find(table, pool, rows, buckets, text, length, 0, 0);
}

const KeywordRow *KeywordTable_FindNoCase(const KeywordTable *table, const char *pool,
                                          const void *rows, const uint16_t *buckets,
                                          const char *text, int32_t length)
{
    return find(table, pool, rows, buckets, text, length, 1, 1);
}

const KeywordRow *KeywordTable_FindFolded(const KeywordTable *table, const char *pool,
                                          const void *rows, const uint16_t *buckets,
                                          const char *text, int32_t length)
{
    return find(table, pool, rows, buckets, text, length, 1, 0);
}
