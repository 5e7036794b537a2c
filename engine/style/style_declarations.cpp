// style_declarations.cpp: the declaration walk of a rule list and the
// declaration-text operations.
#include "engine/style/style_declarations.h"

#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/style/css_scanner.h"
#include "engine/style/css_values.h"

// Picks out of a rule list the entries that can still decide a property and copies them into the
// style being built. Declaration text takes the same path: it is scanned into a temporary match
// set sorted by priority, walked once and freed. One walk filters by cascade level and gives
// entries the builder's origin; the other filters by the whole top byte and derives the origin
// from each entry's level. Both count on ascending priority, because a later copy is meant to
// replace an earlier one for the same property.
void StyleDeclarationIterator_Init(StyleDeclarationIterator *it, const CssMatchSet *set, uint32_t state)
{
    std::memset(it, 0, sizeof *it);
    it->rules.state = state;
    it->rules.set = set;
}

const StyleEntry *Style_NextDeclaration(StyleDeclarationIterator *it, int32_t level)
{
    while (Css_NextStateRule(&it->rules)) {
        uint32_t priority = it->rules.priority;
        // Skipped before best is touched, so an entry of another level cannot shut out one of the
        // wanted level.
        if (level >= 0 && Style_PriorityLevel(priority) != level)
            continue;
        const StyleEntry *e = it->rules.entry;
        // The id indexes best, so this bound also keeps the access inside the array.
        if (!e || e->id >= STYLE_DECLARATION_IDS)
            continue;
        // Equal priority passes, so the later of two equal entries wins. With priorities 5, 5 and
        // 7 for one id, all three come out in turn and the 7 is applied last.
        if (priority >= it->best[e->id]) {
            it->best[e->id] = priority;
            return e;
        }
    }
    return nullptr;
}

uint8_t Style_LevelOrigin(uint32_t priority)
{
    static const uint8_t kOrigins[4] = {STYLE_ORIGIN_LEVEL0, STYLE_ORIGIN_LEVEL1, STYLE_ORIGIN_LEVEL2,
                                        STYLE_ORIGIN_LEVEL3};
    int32_t level = Style_PriorityLevel(priority);
    // The level can reach 15 but the table has four entries. A top byte of 0x13 is level 3 and
    // finds an origin, while 0x05 is level 5 and gives 0.
    return level < 4 ? kOrigins[level] : 0;
}

void Style_ApplyDeclarationSet(StyleBuilder *builder, const CssMatchSet *set, int32_t level)
{
    StyleDeclarationIterator it;
    StyleDeclarationIterator_Init(&it, set, builder->state_bits | CSS_STATE_STRUCTURAL);
    while (const StyleEntry *e = Style_NextDeclaration(&it, level))
        Style_CopyEntry(builder, e, builder->origin);
}

void Style_ApplyDeclarationSetRange(StyleBuilder *builder, const CssMatchSet *set, uint32_t low, uint32_t high)
{
    CssStateIterator it = {builder->state_bits | CSS_STATE_STRUCTURAL, set, 0, nullptr, 0};
    // Signed, unlike best in the iterator: a word with its top bit set compares as negative and is
    // passed over, since the values here start at 0 and never fall.
    int32_t taken[STYLE_DECLARATION_IDS] = {};
    while (Css_NextStateRule(&it)) {
        const StyleEntry *e = it.entry;
        // The whole top byte is compared with the range, not just the level bits: 0x12 is tested
        // as 18 although its level is 2.
        uint32_t top = it.priority >> 24;
        if (!e || top < low || top > high || e->id >= STYLE_DECLARATION_IDS)
            continue;
        if ((int32_t)it.priority < taken[e->id])
            continue;
        taken[e->id] = (int32_t)it.priority;
        Style_CopyEntry(builder, e, Style_LevelOrigin(it.priority));
    }
}

namespace {

// Scans text with Css_ScanStyleText into a rule list of its own (a fixed
// block the caller frees with Heap_Free): its declarations in ascending
// priority, then text order. *out null when the text declares nothing. 1, or 0 when memory ran
// out (the list then holds what was scanned).
int match_set_of_text(CssParser *parser, const char *text, int32_t length, CssMatchSet **out)
{
    *out = nullptr;
    CssRuleStore *store = &parser->store;
    // The counter belongs to the store and outlives this scan, so only a change from this value
    // means that this scan ran out of memory.
    uint32_t failures = store->memory_failures;

    CharsetId charset = parser->owner ? parser->owner->document_charset : CHARSET_NONE;
    CssDeclaration *list = Css_ScanStyleText(parser, parser->base_url, text, length, charset);
    int ok = store->memory_failures == failures;

    // One entry per declaration with a value.
    int32_t count = 0;
    // This test must match the one in the filling loop, because count fixes the size of the block.
    for (const CssDeclaration *d = list; d; d = d->next)
        if (d->value && !(d->flags & CSS_DECL_NO_VALUE))
            count++;
    if (count) {
        // Header, entries, then each entry's declaration order for sorting.
        auto *set = (CssMatchSet *)Heap_Alloc((int64_t)sizeof(CssMatchSet) +
                                              (int64_t)count * (int64_t)(sizeof(CssMatchEntry) + sizeof(int16_t)));
        if (!set) {
            ok = 0;
        } else {
            std::memset(set, 0, sizeof *set);
            auto *entries = (CssMatchEntry *)(set + 1);
            // The orders can follow the entries directly, as int16_t needs no stricter alignment
            // than the entries do.
            auto *orders = (int16_t *)(entries + count);
            int32_t n = 0;
            // The list is newest first: insert each in place, keeping text
            // order among equal priorities.
            for (const CssDeclaration *d = list; d; d = d->next) {
                if (!d->value || (d->flags & CSS_DECL_NO_VALUE))
                    continue;
                // Insertion sort from the back. Orders 2, 1, 0 with priorities 5, 5, 9 end up as
                // 1, 2, 0. A long text with a single priority shifts every stored entry on each
                // insertion.
                int32_t at = n;
                while (at > 0 && (entries[at - 1].priority > d->priority ||
                                  (entries[at - 1].priority == d->priority && orders[at - 1] > d->order))) {
                    entries[at] = entries[at - 1];
                    orders[at] = orders[at - 1];
                    at--;
                }
                entries[at] = CssMatchEntry{d->value, 0, d->priority};
                orders[at] = d->order;
                n++;
            }
            set->count = n;
            *out = set;
        }
    }
    CssRuleStore_FreeDeclarations(store, list);
    return ok;
}

}  // namespace

int Style_ApplyDeclarationText(CssParser *parser, StyleBuilder *builder, const char *text, int32_t length,
                               int32_t level)
{
    if (!text || length <= 0)
        return 1;
    // Needs no initial value: match_set_of_text clears it before anything else.
    CssMatchSet *set;
    int ok = match_set_of_text(parser, text, length, &set);
    // Tested apart from ok, since a scan that ran out of memory can still leave a set to apply.
    if (set) {
        Style_ApplyDeclarationSet(builder, set, level);
        Heap_Free(set);
    }
    return ok;
}

int Style_ApplyDeclarationRange(CssParser *parser, StyleBuilder *builder, const char *text, int32_t length,
                                uint32_t low, uint32_t high)
{
    if (!text || length <= 0)
        return 1;
    CssMatchSet *set;
    int ok = match_set_of_text(parser, text, length, &set);
    if (set) {
        Style_ApplyDeclarationSetRange(builder, set, low, high);
        Heap_Free(set);
    }
    return ok;
}
