// text_position.cpp: the character under an x position in a text run,
// measured one character at a time with the run's font and the charset of
// the document's text.
#include "engine/layout/text_position.h"

#include "engine/layout/inline_layout.h"
#include "engine/layout/line_breaker.h"
#include "engine/layout/page_fonts.h"
#include "engine/markup/document_tree.h"

namespace {

// Bytes of the character at bytes[0]: 0 ends the walk.
int32_t char_length(const MeasureState &st, const char *bytes, int32_t available)
{
    auto b = (uint8_t)bytes[0];
    if (st.ascii_single && b < 0x80)
        return 1;
    if (st.lead_class && available >= 2 && (ByteClassTable[b] & st.lead_class) &&
        (ByteClassTable[(uint8_t)bytes[1]] & st.trail_class))
        return 2;
    if (!st.char_length)
        return 1;
    int32_t n = st.char_length(bytes, available, st.charset);
    if (n < 0)
        n = -n;
    return n > available ? available : n;
}

} // namespace

int32_t Layout_TextOffsetAtX(LayoutView *view, LayoutNode *inline_box, int32_t x, LayoutTextRun *run, int32_t run_x)
{
    LayoutTree *tree = view ? Layout_Tree(view) : nullptr;
    auto *doc = tree ? (const DocumentTree *)tree->document : nullptr;
    if (!doc || !doc->text || !run || !view->page_view)
        return -1;
    const InlineFormat *format = InlineLayout_Format(view, inline_box);
    const FontRecord *font = format ? LineBreak_RunFont(view, format) : nullptr;
    if (!font)
        return -1;
    CharsetId charset = doc->charset < 0 ? CHARSET_UTF8 : doc->charset;
    MeasureState st;
    MeasureState_Init(&st, charset);
    int64_t start = run->start, end = (int64_t)run->start + run->length;
    if (end > doc->text_used)
        end = doc->text_used;
    const char *text = Document_LockText(doc);
    int32_t answer = -1;
    int64_t cx = run_x;
    for (int64_t pos = start; pos < end;) {
        int32_t n = char_length(st, text + pos, (int32_t)(end - pos));
        if (n < 1)
            break;
        int64_t w = PageView_MeasureText(view->page_view, font, text + pos, n, charset, &st);
        if (x >= cx && x < cx + w) {
            // The nearer edge of the character.
            answer = (int32_t)(2 * ((int64_t)x - cx) < w ? pos : pos + n);
            break;
        }
        cx += w;
        pos += n;
    }
    Document_UnlockText(doc);
    return answer;
}

int32_t Layout_MeasureRunText(LayoutView *view, LayoutNode *inline_box, const char *bytes, int32_t length)
{
    LayoutTree *tree = view ? Layout_Tree(view) : nullptr;
    auto *doc = tree ? (const DocumentTree *)tree->document : nullptr;
    if (!doc || !view->page_view || length < 1)
        return 0;
    const InlineFormat *format = InlineLayout_Format(view, inline_box);
    const FontRecord *font = format ? LineBreak_RunFont(view, format) : nullptr;
    if (!font)
        return 0;
    CharsetId charset = doc->charset < 0 ? CHARSET_UTF8 : doc->charset;
    MeasureState st;
    MeasureState_Init(&st, charset);
    return PageView_MeasureText(view->page_view, font, bytes, length, charset, &st);
}
