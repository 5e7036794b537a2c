// style_declarations.h: handing out the declarations of a rule list that
// can still decide a property, and applying declaration text to a list.
//
// A rule list (a CssMatchSet: entries in ascending priority, each with a
// pseudo-class state key) is walked with a StyleDeclarationIterator: every
// entry that applies in the element's state and whose priority is not
// below the best one handed out so far for its property comes out, in
// order, so that applying them in the order received leaves each
// property with its winning value.
//
//   StyleDeclarationIterator it;
//   StyleDeclarationIterator_Init(&it, set, state | CSS_STATE_STRUCTURAL);
//   while (const StyleEntry *e = Style_NextDeclaration(&it, -1))
//       Style_CopyEntry(builder, e, builder->origin);
//
// The text operations scan a declaration text ("color: red; width: 3px")
// with a page's parser as a style attribute is scanned (Css_ScanStyleText:
// the style-attribute level, `{...}` and `:name {...}` blocks, URLs against
// the parser's base URL) and apply what the walk hands out to a list being
// built.
#pragma once

#include <cstdint>

#include "engine/style/cascade.h"
#include "engine/style/style_list.h"

// Property ids below this one have a longhand meaning; shorthands and
// properties that are never stored do not.
constexpr int32_t STYLE_DECLARATION_IDS = STYLE_ID_NOT_STORED;

struct StyleDeclarationIterator {
    CssStateIterator rules;                   // state, list, index, current entry and priority
    uint32_t best[STYLE_DECLARATION_IDS];     // per id: highest priority handed out, 0 at the start
};

// Starts a walk over set (null: an empty list) in a state.
void StyleDeclarationIterator_Init(StyleDeclarationIterator *it, const CssMatchSet *set, uint32_t state);

// The next declaration to apply, or null at the end. level >= 0 keeps only
// entries whose priority's cascade level (low four bits of its top byte)
// equals it; -1 takes every level.
const StyleEntry *Style_NextDeclaration(StyleDeclarationIterator *it, int32_t level);

// The cascade level of a priority word: the low four bits of its top byte.
inline int32_t Style_PriorityLevel(uint32_t priority)
{
    return (int32_t)((priority >> 24) & 0x0f);
}
// Origin bits for a priority word's level: levels 0 to 3 give their
// origins, higher levels none.
uint8_t Style_LevelOrigin(uint32_t priority);

// Copies every declaration Style_NextDeclaration hands out for level into
// the list under construction with the builder's origin.
void Style_ApplyDeclarationSet(StyleBuilder *builder, const CssMatchSet *set, int32_t level);
// The range walk: entries whose priority's top byte lies in [low, high],
// whose id has a longhand meaning and whose priority word (signed) is not
// below the word taken for the property, copied with the origin of their
// level.
void Style_ApplyDeclarationSetRange(StyleBuilder *builder, const CssMatchSet *set, uint32_t low,
                                    uint32_t high);

// Scans text (length bytes, not NUL-terminated) with the parser and
// applies it as Style_ApplyDeclarationSet does. Null or empty text
// changes nothing. 1, or 0 when memory ran out while scanning (what was
// scanned is still applied).
int Style_ApplyDeclarationText(CssParser *parser, StyleBuilder *builder, const char *text, int32_t length,
                               int32_t level);
// The same scan applied as Style_ApplyDeclarationSetRange does.
int Style_ApplyDeclarationRange(CssParser *parser, StyleBuilder *builder, const char *text, int32_t length,
                                uint32_t low, uint32_t high);
