// simplified_builder.cpp: the HTML builder of the simplified display modes.
#include "engine/markup/simplified_builder.h"

#include <cstring>
#include <string_view>

#include "engine/core/engine_context.h"
#include "engine/markup/attr_values.h"
#include "engine/markup/html_builder_internal.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"

namespace {

// Wraps the HTML builder so that a page comes out in simplified form. Init puts this code's
// handlers in the builder's override, observer and base slots, keeping the four base handlers it
// replaces. Start and end tags then arrive here first: table cells go on as spans and rows as
// divs, and outside the images mode an image becomes a short text. Other tags reach the HTML
// builder unchanged, and the attribute observer turns image inputs into submit buttons. The start
// tag handler and the observer choose by the mode in the builder record.
SimplifiedBuilder *SB(ParseSession *s) { return (SimplifiedBuilder *)s->builder; }

// The token with another element's name.
MarkupToken renamed(const MarkupToken *t, int32_t id)
{
    // A shallow copy: the attributes stay those of the original token, and only the name changes.
    // Each length must match its literal.
    MarkupToken copy = *t;
    copy.first = id == HTML_EL_SPAN ? "span" : "div";
    copy.first_length = id == HTML_EL_SPAN ? 4 : 3;
    return copy;
}

// What a table part is built as: td and th as span, tr as div; -1 itself.
int32_t built_as(int32_t id)
{
    return id == HTML_EL_TD || id == HTML_EL_TH ? HTML_EL_SPAN : id == HTML_EL_TR ? HTML_EL_DIV : -1;
}

int inside_link(ParseSession *s)
{
    // Starts at the insertion point itself, so an open link counts even when it is the innermost
    // element.
    for (void *n = H(s)->insertion; n; n = Node_Parent(s->tree, n))
        if (id_of(entry_of(n)) == HTML_EL_A)
            return 1;
    return 0;
}

// Appends at most SIMPLIFIED_TEXT_MAX bytes of the text, then "..." when it was longer.
void append_cut(std::string_view text, char *out, int32_t *n)
{
    // The caller's buffer must have room for SIMPLIFIED_TEXT_MAX + 3 bytes after *n; no terminator
    // is written.
    int32_t take = text.size() > (size_t)SIMPLIFIED_TEXT_MAX ? SIMPLIFIED_TEXT_MAX : (int32_t)text.size();
    std::memcpy(out + *n, text.data(), (size_t)take);
    *n += take;
    if ((int32_t)text.size() > take) {
        std::memcpy(out + *n, "...", 3);
        *n += 3;
    }
}

}  // namespace

// The first match wins. An attribute without a value gives "" and length 0; when none matches, the
// outputs are left untouched, so callers set them beforehand.
int Simplified_FindAttribute(const char *attributes, int32_t length, int32_t id, const char **value,
                             int32_t *value_length)
{
    AttributePairCursor cursor = {attributes, length, nullptr, 0, nullptr, 0};
    while (attributes && Markup_NextAttributePair(&cursor)) {
        const KeywordRow *row = cursor.name_length > 0 ? Html_FindAttribute(cursor.name, cursor.name_length) : nullptr;
        if (row && Html_RowId(row) == id) {
            *value = cursor.value ? cursor.value : "";
            *value_length = cursor.value ? cursor.value_length : 0;
            return 1;
        }
    }
    return 0;
}

int SimplifiedBuilder_Init(SimplifiedBuilder *b, EngineContext *engine, const TextDecoder *decoder_settings,
                           const int32_t *step_budget)
{
    std::memset(b, 0, sizeof *b);
    if (!engine || !engine->markup)
        return 0;
    HtmlBuilder_Init(&b->html, engine, decoder_settings, &engine->loader_params, &engine->registries.namespaces,
                     step_budget, &engine->markup->html);
    b->html.overrides[HTML_OVERRIDE_START] = SimplifiedBuilder_OnStartTag;
    b->html.overrides[HTML_OVERRIDE_END] = SimplifiedBuilder_OnEndTag;
    b->html.attribute_observer = SimplifiedBuilder_ObserveAttributes;
    // Saved before the slots are overwritten below; in the other order these fields would hold the
    // replacements, and the HTML builder's own handlers would be lost.
    b->html_start = b->html.base.start;
    b->html_step = b->html.base.step;
    b->html_end = b->html.base.end;
    b->html_abort = b->html.base.abort;
    b->html.base.start = SimplifiedBuilder_Start;
    b->html.base.step = SimplifiedBuilder_Step;
    b->html.base.end = SimplifiedBuilder_End;
    b->html.base.abort = SimplifiedBuilder_Abort;
    b->page_media = 1u << 7;   // screen
    b->mode = SIMPLIFIED_IMAGE_TEXTS;
    return 1;
}

int SimplifiedBuilder_OnStartTag(ParseSession *s, const MarkupToken *t, int32_t)
{
    if (!t->first || t->first_length <= 0)
        return 0;
    int32_t mode = SB(s)->mode;
    if (mode != SIMPLIFIED_IMAGE_TEXTS && mode != SIMPLIFIED_PRESCAN && mode != SIMPLIFIED_IMAGES)
        return 4;
    // In a raw mode the name isn't looked up, so id stays -1 and the tag passes through unchanged.
    const HtmlElementRow *row = raw_modes(H(s)) ? nullptr : Html_FindElement(t->first, t->first_length);
    int32_t id = row ? id_of(row) : -1;
    // Must come before the renaming: with tables off, a flagged table part is dropped instead of
    // becoming a span or div.
    if (id >= 0 && (page_options(s, 0) & PAGE_OPT_TABLES_OFF) && (row->builder_flags & HTML_FLAG_TABLE_PART) &&
        id != HTML_EL_SCRIPT)
        return 0;
    int32_t as = built_as(id);
    if (as >= 0) {
        MarkupToken copy = renamed(t, as);
        return HtmlBuilder_OnStartTag(s, &copy);
    }
    if ((id == HTML_EL_IMG || id == HTML_EL_IMAGE) && mode != SIMPLIFIED_IMAGES) {
        int32_t position = -1;
        return SimplifiedBuilder_ImageText(s, t->second, t->second_length, position) ? 0 : 3;
    }
    return HtmlBuilder_OnStartTag(s, t);
}

// Renames by the same table as the start tags, so that "</td>" closes the span that "<td>" opened.
int SimplifiedBuilder_OnEndTag(ParseSession *s, const MarkupToken *t, int32_t)
{
    const HtmlElementRow *row =
        t->first && t->first_length > 0 && !raw_modes(H(s)) ? Html_FindElement(t->first, t->first_length) : nullptr;
    int32_t as = row ? built_as(id_of(row)) : -1;
    if (as >= 0) {
        MarkupToken copy = renamed(t, as);
        return HtmlBuilder_OnEndTag(s, &copy);
    }
    return HtmlBuilder_OnEndTag(s, t);
}

int SimplifiedBuilder_ImageText(ParseSession *s, const char *attributes, int32_t length, int32_t position)
{
    // Nothing is written for a frameset, but this still counts as success.
    if (H(s)->flags & F_FRAMESET)
        return 1;
    const char *alt = nullptr, *src = nullptr;
    int32_t alt_length = 0, src_length = 0;
    Simplified_FindAttribute(attributes, length, HTML_AT_ALT, &alt, &alt_length);
    Simplified_FindAttribute(attributes, length, HTML_AT_SRC, &src, &src_length);
    // Trimming first makes an alt of blanks only count as empty, so the src is tried next.
    if (alt)
        Str_Trim(&alt, &alt_length);
    if (src)
        Str_Trim(&src, &src_length);
    // The longest result is a cut text with its "..." and two enclosing characters:
    // SIMPLIFIED_TEXT_MAX + 5 bytes.
    char text[SIMPLIFIED_TEXT_MAX + 8];
    int32_t n = 0;
    if (alt_length > 0) {
        text[n++] = ' ';
        append_cut(std::string_view(alt, (size_t)alt_length), text, &n);
        text[n++] = ' ';
    } else if (src_length > 0 && inside_link(s)) {
        // The last path segment, without query, fragment and the part from its last dot.
        int32_t end = 0;
        // For "a/b/logo.min.png?x=1", end is 16, start 4 and dot 13, so stop is 12 and the text is
        // "[logo.min]". Without a dot the whole segment is kept; a src ending in "/" gives "[]".
        while (end < src_length && src[end] != '?' && src[end] != '#')
            end++;
        int32_t start = end;
        while (start > 0 && src[start - 1] != '/')
            start--;
        int32_t dot = end;
        while (dot > start && src[dot - 1] != '.')
            dot--;
        int32_t stop = dot > start ? dot - 1 : end;
        text[n++] = '[';
        append_cut(std::string_view(src + start, (size_t)(stop - start)), text, &n);
        text[n++] = ']';
    } else {
        text[n++] = ' ';
    }
    return hb_place_and_append(s, text, n, 0, position);   // no white space leads it
}

// Edits the collected records in place and adds or removes none, so the count is returned as it
// came.
int32_t SimplifiedBuilder_ObserveAttributes(ParseSession *s, const HtmlElementRow *row, int32_t count)
{
    if (SB(s)->mode == SIMPLIFIED_IMAGES || id_of(row) != HTML_EL_INPUT)
        return count;
    Collector *c = &H(s)->collector;
    AttrRecord *type = nullptr, *alt = nullptr, *value = nullptr;
    for (int32_t i = 0; i < count && i < c->count; i++) {
        AttrRecord *r = &c->records[i];
        // Only a name from a static vocabulary points to a keyword row; the cast below would be
        // wrong for a dynamic one.
        if (Vocabulary_IsDynamic(r->name.vocabulary) || !r->name.name)
            continue;
        int32_t id = Html_RowId((const KeywordRow *)r->name.name);
        // With duplicates the last record wins, as each match replaces the one before.
        if (id == HTML_AT_TYPE)
            type = r;
        else if (id == HTML_AT_ALT)
            alt = r;
        else if (id == HTML_AT_VALUE)
            value = r;
    }
    const char *v = type ? type->value : nullptr;
    int32_t n = type ? type->length : 0;
    if (v)
        Str_Trim(&v, &n);
    if (!v || !Str_EqualNoCase(v, n, "image", 5))
        return count;
    // From here `type=image alt=Go` becomes `type=submit value=Go`. Without alt text an existing
    // value stays as it is.
    type->value = "submit";
    type->length = 6;
    if (alt && alt->value && alt->length > 0) {
        if (value) {
            // Both records now point to the same bytes; the text isn't copied.
            value->value = alt->value;
            value->length = alt->length;
        } else {
            // The alt record becomes the value: the button shows it.
            alt->name = QName_MakeStatic(alt->name.vocabulary, Html_AttributeRow(HTML_AT_VALUE));
        }
    }
    return count;
}
