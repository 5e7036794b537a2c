// keyword_table.h: static name tables and their lookups.
//
// Every vocabulary of the engine (charsets, schemes, header names, element
// and attribute names, style properties...) is a KeywordTable: read-only
// data generated at build time by tools/keywords.py from a readable list.
// A table has four parts:
//   - the descriptor below;
//   - a pool of NUL-terminated ASCII names;
//   - an array of rows, each beginning with a KeywordRow and continuing with
//     the table's own columns (row_size bytes apart);
//   - an array of u16 bucket heads (row indexes, KEYWORD_NONE = empty).
// Rows of one bucket are chained through KeywordRow::next. A table is built
// with exact hashes (Str_Hash of the name, looked up with KeywordTable_Find)
// or folded hashes (Str_HashNoCase, looked up with KeywordTable_FindNoCase or
// KeywordTable_FindFolded). The bucket of a hash h is h & mask, or
// h % bucket_count when mask is 0.
#pragma once

#include <cstdint>

enum : uint16_t {
    KEYWORD_NONE = 32767,   // empty bucket, end of a chain
};

struct KeywordTable {
    uint16_t row_size;      // bytes from one row to the next
    uint16_t bucket_count;  // entries in the bucket array, >= 1
    uint16_t mask;          // non-zero: bucket = hash & mask; 0: hash % bucket_count
};

// The common head of every row. A table with columns of its own declares
//   struct CharsetRow { KeywordRow key; uint8_t family; ... };
// and casts the row a lookup returns to its own type.
struct KeywordRow {
    uint32_t name_offset;   // the name's first byte in the pool
    uint16_t hash;          // low 16 bits of the name's (exact or folded) hash
    uint16_t next;          // next row of the bucket's chain, KEYWORD_NONE = end
    uint16_t id;            // the value the table maps the name to
    uint16_t length;        // bytes in the name, without the NUL
};

// The row whose name equals the text byte for byte, or null (exact tables).
const KeywordRow *KeywordTable_Find(const KeywordTable *table, const char *pool,
                                    const void *rows, const uint16_t *buckets,
                                    const char *text, int32_t length);
// The row whose name equals the text ignoring ASCII case, or null (folded tables).
const KeywordRow *KeywordTable_FindNoCase(const KeywordTable *table, const char *pool,
                                          const void *rows, const uint16_t *buckets,
                                          const char *text, int32_t length);
// The row whose name equals the text byte for byte, or null (folded tables).
const KeywordRow *KeywordTable_FindFolded(const KeywordTable *table, const char *pool,
                                          const void *rows, const uint16_t *buckets,
                                          const char *text, int32_t length);

// The name of a row (NUL-terminated, in the pool).
inline const char *KeywordTable_Name(const char *pool, const KeywordRow *row)
{
    return pool + row->name_offset;
}
