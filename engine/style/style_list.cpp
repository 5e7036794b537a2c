// style_list.cpp: shared style property lists, their builders and readers.
//
// Invariants:
//  1. A shared list lies in its store's table, in the chain of its hash,
//     while its count is above 0; at 0 it is taken out and freed.
//  2. A list's entries are 8-byte aligned, sized by StyleValueSizeTable,
//     hold at most one entry per id, and end with the end entry; every byte
//     of an entry that its type does not use is zero, so that hashing and
//     comparing bytes compares values.
//  3. Header, entries and end entry of any list, finished or in the works,
//     take at most STYLE_LIST_MAX bytes; the working block is that large.
//  4. A working copy holds no end entry; Commit appends it.
#include "engine/style/style_list.h"

#include <cassert>
#include <cstddef>
#include <cstring>

#include "engine/style/css_context.h"

// Indexed by entry type, so the order must follow the type constants. Each size counts the four
// leading bytes (id, type, flags, keyword) along with the value, and is a multiple of 8 so that
// the entry behind it stays aligned.
const uint8_t StyleValueSizeTable[STYLE_TYPE_COUNT] = {8, 8, 8, 8, 8, 8, 8, 16, 16, 16, 24};

// Used when StyleStore_Init is given no defaults. The values are positional, so their order must
// follow the fields of StyleDefaults.
const StyleDefaults StyleDefaults_BuiltIn = {
    CSS_KW_INLINE, CSS_KW_NONE, CSS_KW_STATIC, {1000, 1000}, CSS_KW_BASELINE, CSS_KW_MIDDLE,
    STYLE_TRANSPARENT, CSS_KW_REPEAT, CSS_KW_SCROLL, 0x000000, CSS_KW_LEFT, CSS_KW_NORMAL,
    0x000000, CSS_KW_NONE, CSS_KW_SEPARATE, CSS_KW_VISIBLE, CSS_KW_TOP, CSS_KW_AUTO, CSS_KW_DISC,
    nullptr, -5, {150, 100}, {100, 150}, CSS_KW_LTR, 1, 0, {0, 32767}, 65535,
};

namespace {

// Entries start right behind the header, where list + 1 points. The used field counts entry bytes
// alone, so a whole list takes kHeaderSize + used bytes.
constexpr int32_t kHeaderSize = (int32_t)sizeof(StylePropertyList);
constexpr int32_t kMediumBorderWidth = 4;  // without a parser: the configuration's default
constexpr int kMediumSize = 2;            // CssParser::sizes: 96, thick, medium, thin

// One entry per id at most, so the working block never overflows, and a
// shared list always fits one block of the node heap.
constexpr int32_t kLargestList = kHeaderSize + STYLE_ID_COUNT * (int32_t)sizeof(StyleEntry) + STYLE_END_SIZE;
// Style_SetEntry appends without asking room_for and relies on this bound. A new property id or a
// larger StyleEntry raises kLargestList, and the build then stops here instead of the working
// block being overrun.
static_assert(kLargestList <= STYLE_LIST_MAX && kLargestList <= NODE_PAGE_ROOM - 2 * NODE_GRANULE,
              "the largest list fits the working block and a node page");

const StyleEntry kEndEntry = {STYLE_ID_END, STYLE_TYPE_NONE, 0, 0, {0}, {nullptr}};

int32_t entry_size(const StyleEntry *e)
{
    return StyleValueSizeTable[e->type];
}

bool is_property(int32_t id)
{
    return id >= 0 && id < STYLE_ID_COUNT;
}

bool valid_type(int32_t type)
{
    // The none type belongs to the end entry and is refused for properties. The upper bound keeps
    // later lookups in StyleValueSizeTable within the table.
    return type > STYLE_TYPE_NONE && type < STYLE_TYPE_COUNT;
}

// The entry for id among the first `used` bytes of a list's entries, or
// null; the walk also stops at an end entry.
StyleEntry *scan(StylePropertyList *list, uint32_t used, int32_t id)
{
    // Serves both forms of list: a working copy has no end entry and is bounded by its used bytes,
    // while a finished list stops at its end entry. Each step reads the entry's type, so every
    // entry before the one sought must already have a valid type.
    char *p = (char *)StyleList_First(list), *end = p + used;
    while (p < end) {
        StyleEntry *e = (StyleEntry *)p;
        if (e->id == STYLE_ID_END)
            break;
        if (e->id == id)
            return e;
        p += entry_size(e);
    }
    return nullptr;
}

// Whether a shared list equals a list about to be interned with font and hash.
bool lists_equal(const StylePropertyList *shared, const StylePropertyList *list, void *font,
                 uint32_t hash)
{
    // The font is not part of the hash, so lists with the same entries but different fonts meet in
    // one chain and are told apart here. The used sizes are compared before the bytes because
    // memcmp reads that many from both lists.
    return shared->font == font && shared->mask == list->mask && shared->hash == hash &&
           shared->used == list->used && std::memcmp(shared + 1, list + 1, list->used) == 0;
}

// The hash a shared list was filed under (its content hash).
uint32_t list_hash(void *, const void *record)
{
    return ((const StylePropertyList *)record)->hash;
}

// Whether an entry of the working copy of size `add` more bytes fits.
bool room_for(const StyleBuilder *b, int32_t add)
{
    // Space for the end entry is held back, which lets StyleBuilder_Commit append it without a
    // check of its own.
    return kHeaderSize + (int64_t)b->work->used + add + STYLE_END_SIZE <= STYLE_LIST_MAX;
}

// The caller must have made sure that the id is absent and that the size fits, and must set the
// type before the list is walked again. With 16 bytes used and a size of 24, the entry starts at
// byte 16 and used becomes 40.
StyleEntry *append(StyleBuilder *b, int32_t id, int32_t size)
{
    StyleEntry *e = (StyleEntry *)((char *)StyleList_First(b->work) + b->work->used);
    std::memset(e, 0, size);
    e->id = (uint8_t)id;
    b->work->mask |= 1u << (id % 32);
    b->work->used += size;
    return e;
}

// Copies the bytes of an entry that its type uses, keeping the rest zero.
void copy_entry(StyleEntry *to, const StyleEntry *from)
{
    std::memcpy(to, from, entry_size(from));
}

bool has_default_words(int32_t id, const StylePropertyInfo *info)
{
    return info->initial_keyword == CSS_KW_NO_KEYWORD && is_property(id);
}

}  // namespace

const StylePropertyInfo *Style_PropertyInfo(int32_t id)
{
    return is_property(id) ? &style_property_info[id] : nullptr;
}

// ---- store ------------------------------------------------------------------

int StyleStore_Init(StyleStore *store, CssParser *parser, const StyleDefaults *defaults)
{
    std::memset(store, 0, sizeof *store);
    if (!NodeHeap_Init(&store->heap, 0))
        return 0;
    // The offset tells the table where in a list its chain link lies, so filing a list needs no
    // separate node.
    GrowHash_Init(&store->lists, (int32_t)offsetof(StylePropertyList, link), list_hash, nullptr);
    store->parser = parser;
    store->medium_border_width = parser ? parser->sizes[kMediumSize] : kMediumBorderWidth;
    store->defaults = defaults ? defaults : &StyleDefaults_BuiltIn;
    return 1;
}

// The pages go as a whole, whatever the counts of the lists in them. Slots that still hold a list
// dangle afterwards, so they must be released or dropped first.
void StyleStore_Free(StyleStore *store)
{
    GrowHash_Free(&store->lists);
    PinnedPageTable_FreeAll(&store->heap.pages);
    Heap_Free(store->heap.pages.handles);
    Heap_Free(store->heap.pages.pointers);
    std::memset(store, 0, sizeof *store);
}

// Points the slot at the shared list with these entries and this font, adding one if none exists.
// The caller keeps its own list, whose bytes are copied when needed. On failure 0 is returned and
// the slot still holds its former list.
int StyleStore_Intern(StyleStore *store, StylePropertyList **slot, StylePropertyList *list, void *font)
{
    struct {
        StylePropertyList head;
        StyleEntry end;
    } empty = {};
    // A null list stands for one without properties. The local struct lays an end entry behind a
    // header just as a real list does, so hashing and copying below need no special case.
    if (!list) {
        list = &empty.head;
        copy_entry(&empty.end, &kEndEntry);
        list->used = STYLE_END_SIZE;
    }
    assert(list->used >= (uint32_t)STYLE_END_SIZE && kHeaderSize + list->used <= (uint32_t)STYLE_LIST_MAX);
    uint32_t hash = Str_Hash((const char *)(list + 1), (int32_t)list->used);
    store->interned++;
    auto *shared = (StylePropertyList *)GrowHash_First(&store->lists, hash);
    while (shared && !lists_equal(shared, list, font, hash))
        shared = (StylePropertyList *)GrowHash_Next(&store->lists, shared);
    if (shared) {
        shared->count++;
        store->interned_existing++;
    } else {
        int32_t bytes = kHeaderSize + (int32_t)list->used;
        shared = (StylePropertyList *)NodeHeap_AllocRaw(&store->heap, bytes, nullptr);
        if (!shared)
            return 0;
        // This also copies the caller's font, hash and count, which is why the three are set
        // afterwards. The entries arrive with their end entry, since used already includes it.
        std::memcpy(shared, list, bytes);
        shared->font = font;
        shared->hash = hash;
        shared->count = 1;
        if (!GrowHash_Insert(&store->lists, shared, hash)) {
            NodeHeap_FreeRaw(&store->heap, shared);
            return 0;
        }
        store->list_count++;
    }
    // Released after the new reference is taken: interning a list equal to
    // the slot's own leaves its count as it was.
    StyleRef_Release(slot, store);
    *slot = shared;
    return 1;
}

void StyleRef_Release(StylePropertyList **slot, StyleStore *store)
{
    // The slot is cleared even when other holders remain; only the last release frees the list.
    // Removal from the table comes before freeing because it still needs the list and the hash it
    // was filed under.
    StylePropertyList *list = *slot;
    *slot = nullptr;
    if (!list)
        return;
    assert(list->count > 0);
    if (--list->count == 0) {
        int found = GrowHash_Remove(&store->lists, list, list->hash);
        assert(found);
        (void)found;
        NodeHeap_FreeRaw(&store->heap, list);
        store->list_count--;
    }
}

int StyleRef_Assign(StylePropertyList **destination, StylePropertyList *const *source, StyleStore *store)
{
    // Counting up before the release matters when both slots hold the same list: a count of 1 goes
    // to 2 and back to 1, whereas releasing first would free the list about to be stored.
    StylePropertyList *list = *source;
    if (list)
        list->count++;
    StyleRef_Release(destination, store);
    *destination = list;
    return 1;
}

// ---- building ---------------------------------------------------------------

int StyleBuilder_Begin(StyleBuilder *builder, StyleStore *store, StylePropertyList **slot,
                       StylePropertyList *const *parent_slot, uint8_t origin)
{
    // The block is private to the builder until StyleBuilder_Commit or StyleBuilder_Abandon frees
    // it, so each successful Begin needs one of them. If the allocation fails, the builder is left
    // untouched.
    StylePropertyList *work = (StylePropertyList *)Heap_Alloc(STYLE_LIST_MAX);
    if (!work)
        return 0;
    std::memset(builder, 0, sizeof *builder);
    builder->store = store;
    builder->slot = slot;
    builder->origin = origin & STYLE_ORIGIN_MASK;
    // The parent reader takes no reference, so the parent's list must stay held elsewhere while
    // the builder is in use.
    Style_OpenContext(&builder->parent, const_cast<StylePropertyList **>(parent_slot), store);
    // Entries are zeroed as they are appended (invariant 2), so only the
    // header needs clearing.
    std::memset(work, 0, kHeaderSize);
    if (StylePropertyList *current = *slot) {
        work->font = current->font;
        work->mask = current->mask;
        // The end entry is left off so that new entries can be appended directly behind the last
        // one.
        work->used = current->used - STYLE_END_SIZE;
        std::memcpy(work + 1, current + 1, work->used);
    }
    builder->work = work;
    return 1;
}

StyleEntry *Style_Find(StyleBuilder *builder, int32_t id)
{
    // Ids 32 apart share a presence bit: 5 and 37 would both use bit 5. A clear bit proves the
    // property absent, while a set one still needs the scan.
    if (!is_property(id) || !(builder->work->mask & (1u << (id % 32))))
        return nullptr;
    return scan(builder->work, builder->work->used, id);
}

// Adds or overwrites a property and returns its entry with a zeroed value for the caller to fill
// in. The origin in flags is ignored in favour of the builder's. Null means a bad id or type, no
// room, a locked entry or a change of size, and the list is then unchanged.
StyleEntry *Style_Set(StyleBuilder *builder, int32_t id, int32_t type, int32_t flags, int32_t keyword)
{
    if (!is_property(id) || !valid_type(type))
        return nullptr;
    int32_t size = StyleValueSizeTable[type];
    StyleEntry *e = Style_Find(builder, id);
    if (!e) {
        if (!room_for(builder, size))
            return nullptr;
        e = append(builder, id, size);
    } else {
        // A locked entry stays; a type of another size would move every
        // entry after it, which no property needs.
        if ((e->flags & STYLE_FLAG_LOCKED) || entry_size(e) != size)
            return nullptr;
        // The old value is wiped because the new type may use fewer of the bytes, and leftovers
        // would make equal values hash and compare as different.
        std::memset((char *)e + 4, 0, size - 4);
    }
    e->type = (uint8_t)type;
    e->flags = (uint8_t)((flags & ~STYLE_ORIGIN_MASK) | builder->origin);
    e->keyword = (uint8_t)keyword;
    return e;
}

// Takes over an entry with its own origin instead of the builder's. Unlike Style_Set, it reports a
// locked entry by returning that entry unchanged, not null.
StyleEntry *Style_SetEntry(StyleBuilder *builder, const StyleEntry *entry)
{
    if (!is_property(entry->id) || !valid_type(entry->type))
        return nullptr;
    StyleEntry *e = Style_Find(builder, entry->id);
    if (e && (e->flags & STYLE_FLAG_LOCKED))
        return e;
    if (e && entry_size(e) != entry_size(entry))
        return nullptr;
    if (!e)
        e = append(builder, entry->id, entry_size(entry));  // fits: see kLargestList
    copy_entry(e, entry);
    // The lock is not carried over, so a later Style_Set can still replace the copied value.
    e->flags = (uint8_t)((e->flags & ~STYLE_FLAG_LOCKED) | STYLE_FLAG_COPIED);
    return e;
}

StyleEntry *Style_SetBits(StyleBuilder *builder, int32_t id, uint32_t bits)
{
    // The old bits are read first because Style_Set zeroes the value. New bits are added to them:
    // 1 followed by 2 gives 3. An entry of another type contributes nothing.
    StyleEntry *old = Style_Find(builder, id);
    uint32_t had = old && old->type == STYLE_TYPE_BITS ? old->bits : 0;
    StyleEntry *e = Style_Set(builder, id, STYLE_TYPE_BITS, 0, CSS_KW_NO_KEYWORD);
    if (e)
        e->bits = had | bits;
    return e;
}

StyleEntry *Style_CopyEntry(StyleBuilder *builder, const StyleEntry *entry, uint8_t origin)
{
    StyleEntry *e = Style_Set(builder, entry->id, entry->type, entry->flags, entry->keyword);
    if (!e)
        return nullptr;
    std::memcpy((char *)e + 4, (const char *)entry + 4, entry_size(entry) - 4);
    // Style_Set has stamped the builder's origin, so the flags are written again with the origin
    // asked for.
    e->flags = (uint8_t)((entry->flags & ~STYLE_ORIGIN_MASK) | (origin & STYLE_ORIGIN_MASK));
    return e;
}

// Applies a list's entries in order. An inherit entry takes the parent's value, or changes nothing
// if the parent's list lacks the property; it is never stored as inherit itself.
void Style_MergeFrom(StyleBuilder *builder, StylePropertyList *const *slot)
{
    StylePropertyList *list = *slot;
    if (!list)
        return;
    for (StyleEntry *e = StyleList_First(list); e->id != STYLE_ID_END; e = StyleEntry_Next(e)) {
        if (e->keyword == CSS_KW_INHERIT) {
            if (StyleEntry *inherited = Style_FindFinal(&builder->parent, e->id))
                Style_SetEntry(builder, inherited);
        } else if ((e->flags & STYLE_ORIGIN_MASK) == STYLE_ORIGIN_IMPORTANT) {
            // An important entry is filed under the node origin, and only where the property is
            // absent or already has that origin. A present entry of any other origin keeps its
            // value.
            StyleEntry *present = Style_Find(builder, e->id);
            if (!present || (present->flags & STYLE_ORIGIN_MASK) == STYLE_ORIGIN_NODE)
                Style_CopyEntry(builder, e, STYLE_ORIGIN_NODE);
        } else {
            Style_CopyEntry(builder, e, e->flags);
        }
    }
}

// Makes one property follow the source: its value is copied under the builder's origin, and a
// property missing there is removed here as well. An inherit entry in the source leaves the
// builder's entry alone.
void Style_MergeProperty(StyleBuilder *builder, int32_t id, const StyleReader *source)
{
    if (StyleEntry *from = Style_FindFinal(source, id)) {
        if (from->keyword != CSS_KW_INHERIT)
            Style_CopyEntry(builder, from, builder->origin);
        return;
    }
    StyleEntry *e = Style_Find(builder, id);
    if (!e)
        return;
    // The entries after it move up; the presence bit stays set (a set bit
    // is only a hint).
    int32_t size = entry_size(e);
    char *end = (char *)StyleList_First(builder->work) + builder->work->used;
    // With 40 bytes used, removing a 16-byte entry at byte 8 moves bytes 24 to 39 down to 8,
    // clears 24 to 39 and leaves 24 used. Entry pointers obtained earlier for this builder may
    // then point at other data.
    std::memmove(e, (char *)e + size, end - ((char *)e + size));
    std::memset(end - size, 0, size);
    builder->work->used -= size;
}

// The working block is freed whether or not interning succeeds, so the builder cannot be used
// again without a new Begin. On failure the slot keeps its former list and the edits are lost.
int StyleBuilder_Commit(StyleBuilder *builder)
{
    StylePropertyList *work = builder->work;
    copy_entry((StyleEntry *)((char *)StyleList_First(work) + work->used), &kEndEntry);
    work->used += STYLE_END_SIZE;
    int ok = 1;
    // A list with neither font nor entries is stored as a null slot, which readers treat as having
    // no properties.
    if (!work->font && work->used == (uint32_t)STYLE_END_SIZE)
        StyleRef_Release(builder->slot, builder->store);
    else
        ok = StyleStore_Intern(builder->store, builder->slot, work, work->font);
    StyleBuilder_Abandon(builder);
    return ok;
}

void StyleBuilder_Abandon(StyleBuilder *builder)
{
    Heap_Free(builder->work);
    builder->work = nullptr;
}

// ---- reading ----------------------------------------------------------------

void Style_OpenContext(StyleReader *reader, StylePropertyList **slot, StyleStore *store)
{
    // The reader borrows the list without counting it, so the slot's list must outlive the
    // reader's use of it. A null slot or an empty one gives a reader that finds nothing.
    std::memset(reader, 0, sizeof *reader);
    reader->store = store;
    reader->slot = slot;
    reader->list = slot ? *slot : nullptr;
    if (reader->list) {
        reader->font = reader->list->font;
        reader->mask = reader->list->mask;
        reader->first = StyleList_First(reader->list);
    }
}

StyleEntry *Style_FindFinal(const StyleReader *reader, int32_t id)
{
    if (!reader->list || !is_property(id) || !(reader->mask & (1u << (id % 32))))
        return nullptr;
    // The used size of a finished list includes the end entry, where the scan stops.
    return scan(reader->list, reader->list->used, id);
}

// Switches the reader to a private, writable copy that later lookups see at once. Entries found
// before the switch still point into the shared list and must not be written. A second call keeps
// the existing copy and its edits.
int StyleReader_EditCopy(StyleReader *reader)
{
    if (reader->copy)
        return 1;
    StylePropertyList *copy = (StylePropertyList *)Heap_Alloc(STYLE_LIST_MAX);
    if (!copy)
        return 0;
    std::memset(copy, 0, STYLE_LIST_MAX);
    if (reader->list) {
        std::memcpy(copy, reader->list, kHeaderSize + reader->list->used);
    } else {
        copy_entry(StyleList_First(copy), &kEndEntry);
        copy->used = STYLE_END_SIZE;
    }
    // The copy is in no hash chain and has no holders, so the shared list's link and count must
    // not stay in it.
    copy->link = nullptr;
    copy->count = 0;
    reader->copy = reader->list = copy;
    reader->mask = copy->mask;
    reader->first = StyleList_First(copy);
    return 1;
}

// Stores the reader's edits and font in its slot. With neither a copy nor a font there is nothing
// to do and it succeeds; without a slot it returns 0 and any copy stays with the reader.
int StyleBuilder_CommitPending(StyleReader *reader)
{
    if (!reader->copy && !reader->font)
        return 1;
    // A shared list is never written: a font alone still goes through a copy.
    if (!reader->slot || !StyleReader_EditCopy(reader))
        return 0;
    int ok = StyleStore_Intern(reader->store, reader->slot, reader->copy, reader->font);
    Heap_Free(reader->copy);
    reader->copy = nullptr;
    // Reopening replaces the pointers into the freed copy with the slot's list: the new one, or
    // the former one if interning failed.
    Style_OpenContext(reader, reader->slot, reader->store);
    return ok;
}

// ---- defaults and comparisons ----------------------------------------------

int Style_DefaultValue(StyleStore *store, int32_t id, StyleEntry *out)
{
    const StylePropertyInfo *info = Style_PropertyInfo(id);
    if (!info || (info->flags & STYLE_INFO_NO_INITIAL))
        return 0;
    std::memset(out, 0, sizeof *out);
    out->id = (uint8_t)id;
    out->type = info->initial_type;
    out->flags = info->initial_flags;
    out->keyword = info->initial_keyword;
    // A keyword default is complete as it stands. Only properties without one go on to take a
    // value from the store's defaults.
    if (!has_default_words(id, info))
        return 1;
    const StyleDefaults *d = store->defaults;
    switch (info->initial_type) {
    case STYLE_TYPE_INTEGER:
        if (id == STYLE_ID_FONT_SIZE)
            out->number = d->font_size;
        else if (id == STYLE_ID_OPACITY || id == STYLE_ID_WAP_MARQUEE_LOOP)
            out->number = 1;
        else if (id == STYLE_ID_OUTLINE_WIDTH)
            out->number = store->medium_border_width;
        break;
    case STYLE_TYPE_COLOR:
        out->color = id == STYLE_ID_COLOR ? d->color : d->background_color;
        break;
    case STYLE_TYPE_TEXT:
        if (id == STYLE_ID_FONT_FAMILY)
            out->text = d->font_family;
        break;
    case STYLE_TYPE_PAIR:
        // Both parts get a zeroed value with the percent unit, as the entry was cleared above.
        out->pair_flags[0] = out->pair_flags[1] = STYLE_PART_FIXED | STYLE_UNIT_PERCENT;
        break;
    default:
        break;
    }
    return 1;
}

// Compares keywords and values, then decides which differences in flags matter. The types are
// compared only by size, so a caller that needs equal types must check them itself, as
// Style_EntryMatchesList does.
int Style_EntryEqual(const StyleEntry *a, const StyleEntry *b)
{
    if (a->keyword != b->keyword || entry_size(a) != entry_size(b))
        return 0;
    if (std::memcmp((const char *)a + 4, (const char *)b + 4, entry_size(a) - 4) != 0)
        return 0;
    if (a->flags == b->flags)
        return 1;
    int kind_a = a->flags & STYLE_KIND_MASK, kind_b = b->flags & STYLE_KIND_MASK;
    if (kind_a != kind_b) {
        // Colours of different kinds are equal if their values are, unless either is a named or
        // system colour. For numbers only zero matches across kinds: 0 equals 0 in another unit,
        // but 5 does not equal 5.
        if (a->type == STYLE_TYPE_COLOR) {
            if (kind_a == STYLE_COLOR_NAMED || kind_a == STYLE_COLOR_SYSTEM ||
                kind_b == STYLE_COLOR_NAMED || kind_b == STYLE_COLOR_SYSTEM)
                return 0;
        } else if (!((a->type == STYLE_TYPE_INTEGER || a->type == STYLE_TYPE_FIXED) && a->number == 0)) {
            return 0;
        }
    }
    // Of the origins only importance counts, so otherwise equal entries from two ordinary origins
    // are the same.
    bool important_a = (a->flags & STYLE_ORIGIN_MASK) == STYLE_ORIGIN_IMPORTANT;
    bool important_b = (b->flags & STYLE_ORIGIN_MASK) == STYLE_ORIGIN_IMPORTANT;
    return important_a == important_b;
}

// A property missing from the list is compared with its default, written to scratch, so an entry
// that spells out the default matches a list without it. A property with no default does not
// match.
int Style_EntryMatchesList(StylePropertyList *const *slot, StyleStore *store, const StyleEntry *entry,
                           StyleEntry *scratch)
{
    StyleReader reader;
    Style_OpenContext(&reader, const_cast<StylePropertyList **>(slot), store);
    const StyleEntry *other = Style_FindFinal(&reader, entry->id);
    if (!other) {
        int found = store->default_hook ? store->default_hook(store, entry->id, scratch)
                                        : Style_DefaultValue(store, entry->id, scratch);
        if (!found)
            return 0;
        other = scratch;
    }
    return other->type == entry->type && Style_EntryEqual(entry, other);
}

// Stops at the first entry of a that b does not match. An empty a fits in anything; an empty list
// in b's slot means comparing against the defaults. The lists' fonts are not compared.
int Style_ListWithin(StylePropertyList *const *a, StylePropertyList *const *b, StyleStore *store)
{
    if (!b || !*a)
        return 1;
    StyleEntry scratch;
    for (StyleEntry *e = StyleList_First(*a); e->id != STYLE_ID_END; e = StyleEntry_Next(e)) {
        if (e->id != STYLE_ID_DECORATION_LINES && !Style_EntryMatchesList(b, store, e, &scratch))
            return 0;
    }
    return 1;
}

int Style_ListsEquivalent(StylePropertyList *const *a, StylePropertyList *const *b, StyleStore *store)
{
    // One direction is not enough: properties present only in b are not visited while walking a,
    // and they may differ from the defaults.
    return Style_ListWithin(a, b, store) && Style_ListWithin(b, a, store);
}
