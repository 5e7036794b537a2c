// computed_records.cpp: the defaults of the six computed-record kinds and
// their sharing through the layout view's hash table.
#include <cstddef>
#include <cstring>

#include "engine/base/strings.h"
#include "engine/style/layout_style.h"

// Indexed by the COMPUTED_* kind, so the entries must stand in the order of those constants. The
// sizes bound how much of a record is copied, hashed and compared.
const uint16_t ComputedRecordSizeTable[COMPUTED_KINDS] = {
    sizeof(BlockGeometry), sizeof(BlockDecoration), sizeof(InlineFormat),
    sizeof(InlineDecoration), sizeof(CellEdges), sizeof(CellDecoration),
};

namespace {

// Sets just the fields whose default is not zero; the rest relies on the clearing done by
// ComputedRecord_Default.
void default_background(ComputedBackground *b, int32_t unit)
{
    b->attachment = CSS_KW_SCROLL;
    b->units[0] = b->units[1] = unit;
    b->repeat = CSS_KW_REPEAT;
    b->color = STYLE_TRANSPARENT;
}

void default_borders_outline(uint32_t styles[4], ComputedOutline *outline)
{
    for (int i = 0; i < 4; i++)
        styles[i] = CSS_KW_NONE;
    outline->style = CSS_KW_NONE;
}

// The header plus the payload of this kind, not the size of the whole union-like record. The kind
// is not checked and must be below COMPUTED_KINDS.
int32_t record_bytes(uint32_t kind)
{
    return COMPUTED_HEADER_SIZE + ComputedRecordSizeTable[kind];
}

const char *payload(const ComputedRecord *record)
{
    return (const char *)record + COMPUTED_HEADER_SIZE;
}

// The hash a shared record was filed under (its payload hash).
uint32_t record_hash(void *, const void *record)
{
    return ((const ComputedRecord *)record)->hash;
}

}  // namespace

// Builds a kind's default by clearing the whole record and then setting the values that differ
// from zero. An unknown kind stays zero apart from its kind field.
void ComputedRecord_Default(uint32_t kind, ComputedRecord *out)
{
    // Padding is cleared too: ComputedRecord_Intern compares and hashes raw bytes, so stray
    // padding would make equal records differ.
    std::memset(out, 0, sizeof *out);
    out->kind = kind;
    switch (kind) {
    case COMPUTED_BLOCK_GEOMETRY: {
        BlockGeometry &g = out->block;
        g.clear = CSS_KW_NONE;
        g.text_align = CSS_KW_LEFT;
        // The same -1 that Style_Height reports for an auto height.
        g.height = -1;
        g.max_width = g.max_height = COMPUTED_NONE;
        break;
    }
    case COMPUTED_BLOCK_DECORATION: {
        BlockDecoration &d = out->block_decoration;
        default_background(&d.background, STYLE_UNIT_PERCENT);
        default_borders_outline(d.border_styles, &d.outline);
        d.overflow = d.visibility = CSS_KW_VISIBLE;
        break;
    }
    case COMPUTED_INLINE: {
        InlineFormat &f = out->inline_format;
        f.vertical_align = CSS_KW_BASELINE;
        f.white_space = CSS_KW_NORMAL;
        f.used_width = f.used_height = -1;
        f.direction = CSS_KW_LTR;
        f.unicode_bidi = CSS_KW_NORMAL;
        break;
    }
    case COMPUTED_INLINE_DECORATION: {
        InlineDecoration &d = out->inline_decoration;
        default_background(&d.background, STYLE_UNIT_PX);
        default_borders_outline(d.border_styles, &d.outline);
        d.line_colors[0] = d.line_colors[1] = STYLE_TRANSPARENT;
        d.effective_background = 0xffffff;
        d.visibility = CSS_KW_VISIBLE;
        break;
    }
    case COMPUTED_CELL_EDGES:
        out->cell_edges.vertical_align = CSS_KW_MIDDLE;
        break;
    case COMPUTED_CELL_DECORATION: {
        CellDecoration &d = out->cell_decoration;
        default_background(&d.background, STYLE_UNIT_PX);
        default_borders_outline(d.border_styles, &d.outline);
        d.visibility = CSS_KW_VISIBLE;
        break;
    }
    default:
        break;
    }
}

// Returns 0 when the heap cannot be set up; ready is then still 0, so ComputedRecordTable_Free
// skips the teardown.
int ComputedRecordTable_Init(ComputedRecordTable *table)
{
    std::memset(table, 0, sizeof *table);
    if (!NodeHeap_Init(&table->heap, 0))
        return 0;
    // Records are chained through their own link field, and the table gets at their hash through
    // record_hash.
    GrowHash_Init(&table->records, (int32_t)offsetof(ComputedRecord, link), record_hash, nullptr);
    table->ready = 1;
    return 1;
}

// Frees the records whatever their counts, so slots that still point to them must not be used
// afterwards. The final clearing resets ready, which makes a second call skip the teardown.
void ComputedRecordTable_Free(ComputedRecordTable *table)
{
    if (table->ready) {
        GrowHash_Free(&table->records);
        PinnedPageTable_FreeAll(&table->heap.pages);
        Heap_Free(table->heap.pages.handles);
        Heap_Free(table->heap.pages.pointers);
    }
    std::memset(table, 0, sizeof *table);
}

// A null record stands for the default of its kind, so boxes with default style need no record.
// The kind matters just in that case.
const ComputedRecord *ComputedRecord_Get(const LayoutStyleView *view, const ComputedRecord *record,
                                         uint32_t kind)
{
    return record ? record : &view->context->defaults[kind];
}

ComputedRecord *ComputedRecord_Init(LayoutStyleView *view, const ComputedRecord *record,
                                    ComputedRecord *buffer, uint32_t kind)
{
    // The whole buffer is cleared first so that the bytes past the kind's
    // payload are defined too.
    std::memset(buffer, 0, sizeof *buffer);
    const ComputedRecord *source = ComputedRecord_Get(view, record, kind);
    // The header is copied along with the payload. A buffer started from a shared record therefore
    // carries its non-zero count, which keeps it from matching the default in
    // ComputedRecord_Intern.
    std::memcpy(buffer, source, record_bytes(source->kind));
    return buffer;
}

// Empties the slot and gives up its one reference; the record is freed when the last reference
// goes.
void ComputedRecord_Release(LayoutStyleView *view, ComputedRecord **slot)
{
    ComputedRecord *record = *slot;
    *slot = nullptr;
    if (!record || --record->count > 0)
        return;
    ComputedRecordTable *table = &view->records;
    // The record must leave the table before its memory is freed, since its link and hash lie
    // inside it.
    GrowHash_Remove(&table->records, record, record->hash);
    NodeHeap_FreeRaw(&table->heap, record);
    table->count--;
}

// Trades an edited buffer for a shared record held by the slot. Null means either the default or a
// failed allocation; the latter also raises the table's failures.
ComputedRecord *ComputedRecord_Intern(LayoutStyleView *view, ComputedRecord **slot, ComputedRecord *buffer)
{
    uint32_t kind = buffer->kind;
    int32_t bytes = record_bytes(kind);
    // Only a buffer started from the default (its header all zero) can
    // equal it: a box that held a record keeps a shared one.
    if (std::memcmp(buffer, &view->context->defaults[kind], bytes) == 0) {
        ComputedRecord_Release(view, slot);
        return nullptr;
    }
    int32_t size = ComputedRecordSizeTable[kind];
    // Recomputing unchanged style: the slot's record is the one.
    ComputedRecord *current = *slot;
    if (current && current->kind == kind && std::memcmp(payload(current), payload(buffer), size) == 0)
        return current;
    // The hash covers the payload without the kind, so the search below has to compare the kind as
    // well.
    uint32_t hash = Str_Hash(payload(buffer), size);
    ComputedRecordTable *table = &view->records;
    auto *shared = (ComputedRecord *)GrowHash_First(&table->records, hash);
    // The kind is tested before the bytes because size belongs to the buffer's kind.
    while (shared && !(shared->kind == kind && shared->hash == hash &&
                       std::memcmp(payload(shared), payload(buffer), size) == 0))
        shared = (ComputedRecord *)GrowHash_Next(&table->records, shared);
    if (shared) {
        shared->count++;
    } else {
        shared = (ComputedRecord *)NodeHeap_AllocRaw(&table->heap, bytes, nullptr);
        if (shared) {
            // This brings over the buffer's old header, so hash, count and link have to be set
            // afresh.
            std::memcpy(shared, buffer, bytes);
            shared->hash = hash;
            shared->count = 1;
            shared->link = nullptr;
            if (GrowHash_Insert(&table->records, shared, hash)) {
                table->count++;
            } else {
                NodeHeap_FreeRaw(&table->heap, shared);
                shared = nullptr;
            }
        }
        if (!shared)
            table->failures++;
    }
    // The old reference is dropped after the new one is secured. On failure the slot ends up null
    // and ComputedRecord_Get serves the default.
    ComputedRecord_Release(view, slot);
    *slot = shared;
    return shared;
}

void LayoutStyleContext_Init(LayoutStyleContext *context)
{
    std::memset(context, 0, sizeof *context);
    for (uint32_t kind = 0; kind < COMPUTED_KINDS; kind++)
        ComputedRecord_Default(kind, &context->defaults[kind]);
    context->frame_size[0] = context->object_size[0] = 300;
    context->frame_size[1] = context->object_size[1] = 150;
    for (MarkerIndent &indent : context->marker_indent)
        indent = MarkerIndent{40, 0, STYLE_UNIT_PX};
    // Must follow the loop, which gives this entry 40 like the others.
    context->marker_indent[MARKER_INDENT_NONE].value = 0;
}
