// box_metrics.cpp: box metrics and the change level of a style change.
//
// Most properties carry their change level in the property info table;
// the edges, sizes, offsets and outline are gathered into two BoxMetrics
// records (one per direction of the comparison) and judged together,
// because whether their change matters depends on other values.
#include <cstring>

#include "engine/style/layout_style.h"

namespace {

// The keyword is set to CSS_KW_NO_KEYWORD so that the tests for auto, none and inherit fail on a
// plain length. The remaining fields start at zero.
StyleEntry length_entry(int32_t id, int32_t pixels)
{
    StyleEntry e = {};
    e.id = (uint8_t)id;
    e.type = STYLE_TYPE_INTEGER;
    e.flags = STYLE_UNIT_PX;
    e.keyword = CSS_KW_NO_KEYWORD;
    e.number = pixels;
    return e;
}

// The type is passed in because sizes and offsets hold their keywords in integer entries, while
// border and outline styles are keyword entries. The number stays 0.
StyleEntry keyword_entry(int32_t id, int32_t type, int32_t keyword)
{
    StyleEntry e = {};
    e.id = (uint8_t)id;
    e.type = (uint8_t)type;
    e.keyword = (uint8_t)keyword;
    return e;
}

// The slot of a property id, or -1.
int32_t slot_of(int32_t id)
{
    // The range tests rely on the four side ids of a group being consecutive and in the same order
    // as its slots: STYLE_ID_MARGIN_TOP + 2 lands in METRICS_MARGIN + 2. Reordering either
    // enumeration breaks this mapping.
    if (id >= STYLE_ID_MARGIN_TOP && id <= STYLE_ID_MARGIN_LEFT)
        return METRICS_MARGIN + id - STYLE_ID_MARGIN_TOP;
    if (id >= STYLE_ID_BORDER_TOP_WIDTH && id <= STYLE_ID_BORDER_LEFT_WIDTH)
        return METRICS_BORDER_WIDTH + id - STYLE_ID_BORDER_TOP_WIDTH;
    if (id >= STYLE_ID_PADDING_TOP && id <= STYLE_ID_PADDING_LEFT)
        return METRICS_PADDING + id - STYLE_ID_PADDING_TOP;
    if (id >= STYLE_ID_BORDER_TOP_STYLE && id <= STYLE_ID_BORDER_LEFT_STYLE)
        return METRICS_BORDER_STYLE + id - STYLE_ID_BORDER_TOP_STYLE;
    switch (id) {
    case STYLE_ID_WIDTH: return METRICS_WIDTH;
    case STYLE_ID_HEIGHT: return METRICS_HEIGHT;
    case STYLE_ID_MAX_WIDTH: return METRICS_MAX_WIDTH;
    case STYLE_ID_MIN_WIDTH: return METRICS_MIN_WIDTH;
    case STYLE_ID_MAX_HEIGHT: return METRICS_MAX_HEIGHT;
    case STYLE_ID_MIN_HEIGHT: return METRICS_MIN_HEIGHT;
    case STYLE_ID_LEFT: return METRICS_LEFT;
    case STYLE_ID_RIGHT: return METRICS_RIGHT;
    case STYLE_ID_TOP: return METRICS_TOP;
    case STYLE_ID_BOTTOM: return METRICS_BOTTOM;
    default: return -1;
    }
}

// Kept apart from slot_of so that BoxMetrics_Store passes over outline entries and
// BoxMetrics_StoreOutline passes over the rest.
int32_t outline_slot_of(int32_t id)
{
    switch (id) {
    case STYLE_ID_OUTLINE_STYLE: return METRICS_OUTLINE_STYLE;
    case STYLE_ID_OUTLINE_WIDTH: return METRICS_OUTLINE_WIDTH;
    case STYLE_ID_OUTLINE_OFFSET: return METRICS_OUTLINE_OFFSET;
    default: return -1;
    }
}

void store_in(BoxMetrics *metrics, int32_t slot, const StyleEntry *entry)
{
    StyleEntry *to = &metrics->slots[slot];
    // Clearing the whole slot first removes the tail of a longer value stored earlier, since the
    // copy below may cover just part of it.
    std::memset(to, 0, sizeof *to);
    // Border and outline styles are judged by keyword alone, so the first four bytes of the entry
    // are enough. Other slots take the size the table gives for the type, which must therefore be
    // a valid index.
    bool head_only = slot == METRICS_OUTLINE_STYLE ||
                     (slot >= METRICS_BORDER_STYLE && slot < METRICS_BORDER_STYLE + 4);
    std::memcpy(to, entry, head_only ? 4 : StyleValueSizeTable[entry->type]);
}

// An unused record: position static, no difference flags, not initialised.
void reset(BoxMetrics *metrics)
{
    // With a static position, BoxMetrics_Compare ignores changed offsets. The slots themselves are
    // not cleared here; the zero in used makes first_use fill them before they are read.
    metrics->position = CSS_KW_STATIC;
    metrics->changed = 0;
    metrics->used = 0;
    metrics->outline_used = 0;
}

// Fills both groups with initial values once. Later calls return at once, so that values already
// stored from the list are not wiped.
void first_use(BoxMetrics *metrics, int32_t zoom)
{
    if (metrics->used)
        return;
    BoxMetrics_Init(metrics, zoom);
    BoxMetrics_InitOutline(metrics);
}

bool is_none_or_hidden(uint8_t keyword)
{
    return keyword == CSS_KW_NONE || keyword == CSS_KW_HIDDEN;
}

// An inherited size counts as auto because the value it stands for is not in the record.
bool is_auto_size(const StyleEntry &size)
{
    return size.keyword == CSS_KW_AUTO || size.keyword == CSS_KW_INHERIT;
}

// The level of a pair of offsets of an absolute or fixed box.
int32_t offsets_level(uint32_t changed, uint32_t start, uint32_t end, const StyleEntry &size, int replaced)
{
    // Start and end are the two opposite offsets of one axis, left and right or top and bottom.
    bool s = changed & start, e = changed & end;
    if (s && e)
        return CHANGE_RELAYOUT;
    if (!s && !e)
        return CHANGE_REPAINT;
    // With one offset changed, an auto size may stretch between the two offsets, so the box can
    // change size: left changed with width auto gives a relayout, left changed with a width of 100
    // pixels just a move. A replaced element has a size of its own and moves in both cases.
    return is_auto_size(size) && !replaced ? CHANGE_RELAYOUT : CHANGE_MOVE;
}

// The distance the outline reaches out from the box. Width 2 with offset 3 and width 4 with offset
// 1 both give 5, so the affected area stays the same.
int32_t outline_extent(const BoxMetrics *m)
{
    return m->slots[METRICS_OUTLINE_WIDTH].number + m->slots[METRICS_OUTLINE_OFFSET].number;
}

}  // namespace

// Writes the values a box has when its list says nothing, leaving the outline slots, the position
// and the change flags alone.
void BoxMetrics_Init(BoxMetrics *metrics, int32_t zoom)
{
    for (int side = 0; side < 4; side++) {
        metrics->slots[METRICS_MARGIN + side] = length_entry(STYLE_ID_MARGIN_TOP + side, 0);
        metrics->slots[METRICS_PADDING + side] = length_entry(STYLE_ID_PADDING_TOP + side, 0);
        // The initial border width is 4 pixels scaled by the zoom: 4 when zoom equals
        // STYLE_ZOOM_UNIT, 8 at twice that. The product is taken in 64 bits so that a large zoom
        // does not overflow before the division.
        metrics->slots[METRICS_BORDER_WIDTH + side] =
            length_entry(STYLE_ID_BORDER_TOP_WIDTH + side, (int32_t)((int64_t)4 * zoom / STYLE_ZOOM_UNIT));
        metrics->slots[METRICS_BORDER_STYLE + side] =
            keyword_entry(STYLE_ID_BORDER_TOP_STYLE + side, STYLE_TYPE_KEYWORD, CSS_KW_NONE);
    }
    static const struct {
        int32_t slot, id, keyword;
    } kSizes[] = {
        {METRICS_WIDTH, STYLE_ID_WIDTH, CSS_KW_AUTO},
        {METRICS_HEIGHT, STYLE_ID_HEIGHT, CSS_KW_AUTO},
        {METRICS_MAX_WIDTH, STYLE_ID_MAX_WIDTH, CSS_KW_NONE},
        {METRICS_MAX_HEIGHT, STYLE_ID_MAX_HEIGHT, CSS_KW_NONE},
        {METRICS_LEFT, STYLE_ID_LEFT, CSS_KW_AUTO},
        {METRICS_RIGHT, STYLE_ID_RIGHT, CSS_KW_AUTO},
        {METRICS_TOP, STYLE_ID_TOP, CSS_KW_AUTO},
        {METRICS_BOTTOM, STYLE_ID_BOTTOM, CSS_KW_AUTO},
    };
    for (const auto &s : kSizes)
        metrics->slots[s.slot] = keyword_entry(s.id, STYLE_TYPE_INTEGER, s.keyword);
    // The minimum sizes start as a length of 0, not as a keyword, so they are not in the table
    // above.
    metrics->slots[METRICS_MIN_WIDTH] = length_entry(STYLE_ID_MIN_WIDTH, 0);
    metrics->slots[METRICS_MIN_HEIGHT] = length_entry(STYLE_ID_MIN_HEIGHT, 0);
    metrics->used = 1;
}

void BoxMetrics_InitOutline(BoxMetrics *metrics)
{
    metrics->slots[METRICS_OUTLINE_STYLE] = keyword_entry(STYLE_ID_OUTLINE_STYLE, STYLE_TYPE_KEYWORD, CSS_KW_NONE);
    metrics->slots[METRICS_OUTLINE_WIDTH] = length_entry(STYLE_ID_OUTLINE_WIDTH, 0);
    metrics->slots[METRICS_OUTLINE_OFFSET] = length_entry(STYLE_ID_OUTLINE_OFFSET, 0);
    metrics->outline_used = 1;
}

// Ids without a slot are ignored, so a caller may pass a whole list unfiltered. A later entry with
// the same id replaces the earlier one.
void BoxMetrics_Store(BoxMetrics *metrics, const StyleEntry *entry)
{
    int32_t slot = slot_of(entry->id);
    if (slot >= 0)
        store_in(metrics, slot, entry);
}

void BoxMetrics_StoreOutline(BoxMetrics *metrics, const StyleEntry *entry)
{
    int32_t slot = outline_slot_of(entry->id);
    if (slot >= 0)
        store_in(metrics, slot, entry);
}

// Sets the bits BoxMetrics_Compare works from. The four sides of a border share one bit because
// that comparison loops over the sides itself, while each offset has its own bit so that
// offsets_level can tell one changed end from two. Other ids set nothing.
void BoxMetrics_MarkChanged(BoxMetrics *metrics, const StyleEntry *entry)
{
    int32_t id = entry->id;
    if (id >= STYLE_ID_BORDER_TOP_STYLE && id <= STYLE_ID_BORDER_LEFT_STYLE)
        metrics->changed |= METRICS_CHANGED_BORDER_STYLE;
    else if (id >= STYLE_ID_BORDER_TOP_WIDTH && id <= STYLE_ID_BORDER_LEFT_WIDTH)
        metrics->changed |= METRICS_CHANGED_BORDER_WIDTH;
    else if (id == STYLE_ID_TOP)
        metrics->changed |= METRICS_CHANGED_TOP;
    else if (id == STYLE_ID_RIGHT)
        metrics->changed |= METRICS_CHANGED_RIGHT;
    else if (id == STYLE_ID_BOTTOM)
        metrics->changed |= METRICS_CHANGED_BOTTOM;
    else if (id == STYLE_ID_LEFT)
        metrics->changed |= METRICS_CHANGED_LEFT;
    else if (id == STYLE_ID_OUTLINE_STYLE)
        metrics->changed |= METRICS_CHANGED_OUTLINE_STYLE;
    else if (id == STYLE_ID_OUTLINE_WIDTH)
        metrics->changed |= METRICS_CHANGED_OUTLINE_WIDTH;
    else if (id == STYLE_ID_OUTLINE_OFFSET)
        metrics->changed |= METRICS_CHANGED_OUTLINE_OFFSET;
}

// A null or empty list leaves the initial values in place. The position stays static and no change
// bit is set, whatever the list holds, and the outline slots are not filled.
void Style_FillBoxMetrics(BoxMetrics *metrics, const StyleEntry *first, int32_t zoom)
{
    reset(metrics);
    BoxMetrics_Init(metrics, zoom);
    for (const StyleEntry *e = first; e && e->id != STYLE_ID_END; e = StyleEntry_Next(e))
        BoxMetrics_Store(metrics, e);
}

// Both records must be filled before the call, and their border widths may be overwritten during
// it. The result lies between CHANGE_REPAINT and CHANGE_RELAYOUT. Outline changes do not raise it;
// they are reported through flags, which an early return leaves untouched.
int32_t BoxMetrics_Compare(BoxMetrics *a, BoxMetrics *b, int replaced, StyleStore *, uint32_t *flags)
{
    // A bit is set on the side whose list holds the differing entry, so a property present in just
    // one list is marked in one record. The union catches both cases.
    uint32_t changed = a->changed | b->changed;
    int32_t level = CHANGE_REPAINT;
    if (changed & (METRICS_CHANGED_BORDER_STYLE | METRICS_CHANGED_BORDER_WIDTH)) {
        for (int side = 0; side < 4; side++) {
            uint8_t style_a = a->slots[METRICS_BORDER_STYLE + side].keyword;
            uint8_t style_b = b->slots[METRICS_BORDER_STYLE + side].keyword;
            // When one side alone inherits, the keyword does not tell whether a border is drawn,
            // so the costlier level is taken.
            if ((style_a == CSS_KW_INHERIT) != (style_b == CSS_KW_INHERIT))
                return CHANGE_RELAYOUT;
            StyleEntry &width_a = a->slots[METRICS_BORDER_WIDTH + side];
            StyleEntry &width_b = b->slots[METRICS_BORDER_WIDTH + side];
            // A border that is not drawn has no width.
            bool hidden = false;
            // The stored width is replaced by 0 before comparing. Going from a drawn 3 pixel
            // border to none compares 3 with 0 and needs a relayout; going from none to hidden
            // compares 0 with 0 and stays a repaint.
            if (is_none_or_hidden(style_a)) {
                width_a = length_entry(STYLE_ID_BORDER_TOP_WIDTH + side, 0);
                hidden = true;
            }
            if (is_none_or_hidden(style_b)) {
                width_b = length_entry(STYLE_ID_BORDER_TOP_WIDTH + side, 0);
                hidden = true;
            }
            if ((width_a.keyword == CSS_KW_INHERIT) != (width_b.keyword == CSS_KW_INHERIT))
                return CHANGE_RELAYOUT;
            // Widths matter when their own bit is set, or when a hidden side had its width forced
            // to 0 although no width was declared differently. A change between two drawn styles
            // with unchanged widths passes through as a repaint.
            if ((hidden || (changed & METRICS_CHANGED_BORDER_WIDTH)) &&
                !(width_a.type == width_b.type && Style_EntryEqual(&width_a, &width_b)))
                return CHANGE_RELAYOUT;
        }
    }
    const uint32_t kOffsets =
        METRICS_CHANGED_TOP | METRICS_CHANGED_RIGHT | METRICS_CHANGED_BOTTOM | METRICS_CHANGED_LEFT;
    if (changed & kOffsets) {
        // Style_CompareOneWay records a position when it matches the other list, so the first
        // record is enough here. A relative box shifts without affecting its neighbours' layout.
        if (a->position == CSS_KW_RELATIVE) {
            level = CHANGE_MOVE;
        } else if (a->position != CSS_KW_STATIC) {
            int32_t x = offsets_level(changed, METRICS_CHANGED_LEFT, METRICS_CHANGED_RIGHT,
                                      a->slots[METRICS_WIDTH], replaced);
            int32_t y = offsets_level(changed, METRICS_CHANGED_TOP, METRICS_CHANGED_BOTTOM,
                                      a->slots[METRICS_HEIGHT], replaced);
            // Relayout on either axis decides the result. Otherwise the axes yield at most
            // CHANGE_MOVE, and one moved axis is enough.
            if (x == CHANGE_RELAYOUT || y == CHANGE_RELAYOUT)
                return CHANGE_RELAYOUT;
            if (x > level || y > level)
                level = CHANGE_MOVE;
        }
    }
    // An outline that appears or disappears changes the painted area whatever its width, so this
    // test comes first and the sums below are then skipped.
    if ((changed & METRICS_CHANGED_OUTLINE_STYLE) &&
        (a->slots[METRICS_OUTLINE_STYLE].keyword == CSS_KW_NONE) !=
            (b->slots[METRICS_OUTLINE_STYLE].keyword == CSS_KW_NONE))
        *flags |= CHANGE_OUTLINE_EXTENT;
    if ((changed & (METRICS_CHANGED_OUTLINE_WIDTH | METRICS_CHANGED_OUTLINE_OFFSET)) &&
        !(*flags & CHANGE_OUTLINE_EXTENT))
        *flags |= outline_extent(a) == outline_extent(b) ? CHANGE_OUTLINE_SAME_EXTENT : CHANGE_OUTLINE_EXTENT;
    return level;
}

int32_t Style_CompareOneWay(StylePropertyList *const *a, StylePropertyList *const *b, StyleStore *store,
                            BoxMetrics *metrics, uint32_t *flags, int first_use_flag, int32_t zoom)
{
    // The caller's record may be uninitialised, and this reset is what makes it usable. Without
    // the flag, it keeps the values and bits it already has.
    if (first_use_flag)
        reset(metrics);
    // An absent list has no entries to differ. Properties found just in the other list are left to
    // the pass in the opposite direction.
    if (!*a)
        return CHANGE_NONE;
    int32_t level = CHANGE_NONE;
    bool display_none = false;
    StyleEntry scratch;
    for (const StyleEntry *e = StyleList_First(*a); e->id != STYLE_ID_END; e = StyleEntry_Next(e)) {
        const StylePropertyInfo *info = Style_PropertyInfo(e->id);
        if (!info)
            continue;
        // Values are stored even when they match the other list, because unchanged ones matter
        // too: a changed left offset is judged by the width beside it.
        if (info->flags & (STYLE_INFO_METRICS | STYLE_INFO_OUTLINE)) {
            first_use(metrics, zoom);
            if (info->flags & STYLE_INFO_METRICS)
                BoxMetrics_Store(metrics, e);
            else
                BoxMetrics_StoreOutline(metrics, e);
        }
        // Properties judged by the metrics contribute nothing here; their level comes later from
        // BoxMetrics_Compare. For the others, the rebuild flag outranks the relayout flag, and
        // neither means a repaint.
        int32_t own = (info->flags & STYLE_INFO_BY_METRICS) ? CHANGE_NONE
                      : (info->flags & STYLE_INFO_REBUILD)  ? CHANGE_REBUILD
                      : (info->flags & STYLE_INFO_RELAYOUT) ? CHANGE_RELAYOUT
                                                            : CHANGE_REPAINT;
        int32_t here;
        // Overflow is judged by its values, not by the table: going between visible or inherit and
        // something else needs a rebuild, while a change between two other keywords needs a
        // relayout.
        if (e->id == STYLE_ID_OVERFLOW) {
            StyleReader reader;
            Style_OpenContext(&reader, const_cast<StylePropertyList **>(b), store);
            const StyleEntry *other = Style_FindFinal(&reader, STYLE_ID_OVERFLOW);
            int32_t theirs = CSS_KW_VISIBLE;
            // Without an entry in the other list, the store's default hook is asked, and visible
            // stands if it gives no answer. An explicit visible therefore equals a missing one
            // when there is no hook.
            if (other)
                theirs = other->keyword;
            else if (store->default_hook && store->default_hook(store, STYLE_ID_OVERFLOW, &scratch))
                theirs = scratch.keyword;
            int32_t mine = e->keyword;
            if (mine == theirs)
                here = CHANGE_NONE;
            else if (mine == CSS_KW_VISIBLE || mine == CSS_KW_INHERIT || theirs == CSS_KW_VISIBLE ||
                     theirs == CSS_KW_INHERIT)
                here = CHANGE_REBUILD;
            else
                here = CHANGE_RELAYOUT;
        } else if (Style_EntryMatchesList(b, store, e, &scratch)) {
            here = CHANGE_NONE;
            // Noted just on a match, so display is none on both sides. An element being shown or
            // hidden takes the property's own level instead.
            if (e->id == STYLE_ID_DISPLAY && e->keyword == CSS_KW_NONE)
                display_none = true;
            else if (e->id == STYLE_ID_POSITION)
                metrics->position = e->keyword;
        } else {
            if (info->flags & STYLE_INFO_BY_METRICS)
                BoxMetrics_MarkChanged(metrics, e);
            // Reported beside the level, since the level alone does not tell the caller that the
            // stacking order changed.
            if (e->id == STYLE_ID_Z_INDEX)
                *flags |= CHANGE_Z_INDEX;
            here = own;
        }
        if (here > level)
            level = here;
    }
    // Checked after the loop because the display entry may follow others that have already raised
    // the level or set bits. Clearing flags also drops what an earlier pass put there.
    if (display_none) {
        // Nothing of an element that is not displayed matters.
        reset(metrics);
        *flags = 0;
        return CHANGE_NONE;
    }
    return level;
}

int32_t Style_CompareChange(StylePropertyList *const *old_list, StylePropertyList *const *new_list,
                            StyleStore *store, int replaced, uint32_t *flags, int32_t zoom)
{
    *flags = 0;
    // The records start uninitialised; the 1 passed to each pass makes it reset its own.
    BoxMetrics a, b;
    int32_t level = Style_CompareOneWay(old_list, new_list, store, &a, flags, 1, zoom);
    // No level is higher, so the other pass and the metrics could not change the result.
    if (level == CHANGE_REBUILD)
        return level;
    // The reverse pass finds properties the new list added, which the first pass, walking the old
    // list, cannot see.
    int32_t back = Style_CompareOneWay(new_list, old_list, store, &b, flags, 1, zoom);
    if (back > level)
        level = back;
    if (level == CHANGE_REBUILD)
        return level;
    // Collected apart from flags because BoxMetrics_Compare reads back its own outline bit to
    // decide whether to compare extents.
    uint32_t outline = 0;
    // The metrics yield at most a relayout, so they are skipped once that level is reached, and no
    // outline flags are then reported.
    if (level < CHANGE_RELAYOUT && (a.changed || b.changed)) {
        // A list without box or outline entries leaves its record unfilled. When a border is added
        // to a plain box, this gives the old side its initial values to compare with.
        first_use(&a, zoom);
        first_use(&b, zoom);
        int32_t metrics_level = BoxMetrics_Compare(&a, &b, replaced, store, &outline);
        if (metrics_level > level)
            level = metrics_level;
    }
    *flags |= outline;
    return level;
}
