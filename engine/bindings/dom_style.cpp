// dom_style.cpp: the style objects of an element and a document.
//
// element.style (CSS2Properties) reads and writes the element's inline
// style: a style name reads the text the style attribute gives its CSS
// property, and an assignment hands the text to the element viewer, which
// parses it after the attribute's declarations and writes the attribute
// back. element.currentStyle (CurrentStyle) reads the computed value from
// the element's layout record; the four-side shorthands are composed from
// their sides in the shortest form. The style group's methods: item of a
// StyleSheetList, toString and valueOf, and append and delete, which do
// nothing.
#include <cmath>
#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "engine/core/document_frame.h"
#include "engine/core/page_view.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/page_document.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"
#include "engine/style/css_context.h"
#include "engine/style/style_list.h"
#include "engine/style/style_serialize.h"
#include "engine/viewer/viewer.h"

#include "engine/bindings/bindings.h"

namespace {

ScriptEngine *engine_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->engine; }

// The row of cssText in the style names, found once.
int32_t css_text_row()
{
    // The lambda runs once, on the first call, and later calls reuse its answer. A missing name is
    // kept as -1, which equals no row id, because ids are indexes into the name table.
    static const int32_t row = [] {
        const KeywordRow *r = DomBind_FindCssProperty(nullptr, "cssText", 7, nullptr, nullptr);
        return r ? (int32_t)r->id : -1;
    }();
    return row;
}

// The four-side shorthands and their sides, top, right, bottom, left.
struct FourSides {
    const char *shorthand;
    const char *sides[STYLE_SIDES];
};
const FourSides FOUR_SIDES[] = {
    {"border-color", {"border-top-color", "border-right-color", "border-bottom-color", "border-left-color"}},
    {"border-style", {"border-top-style", "border-right-style", "border-bottom-style", "border-left-style"}},
    {"border-width", {"border-top-width", "border-right-width", "border-bottom-width", "border-left-width"}},
    {"margin", {"margin-top", "margin-right", "margin-bottom", "margin-left"}},
    {"padding", {"padding-top", "padding-right", "padding-bottom", "padding-left"}},
};

int32_t css_id(const char *name)
{
    const KeywordRow *row = Css_FindName(CSS_TABLE_PROPERTY, name, (int32_t)std::strlen(name));
    return row ? row->id : -1;
}

// The internal properties of the sides of a four-side shorthand: 1, or 0
// when the CSS property is none of them.
int four_side_ids(int32_t css, int32_t ids[STYLE_SIDES])
{
    for (const FourSides &f : FOUR_SIDES) {
        // A shorthand that css_id can't find gives -1. That matches nothing here, because
        // DomBind_GetComputedStyleValue has already turned negative property ids away.
        if (css_id(f.shorthand) != css)
            continue;
        for (int32_t i = 0; i < STYLE_SIDES; i++) {
            const CssPropertyRow *side = Css_PropertyRow(css_id(f.sides[i]));
            // A side without a stored value makes the whole shorthand unanswerable. ids may be
            // partly filled by then, so callers read it only when the result is 1.
            if (!side || side->internal_id == CSS_NOT_STORED)
                return 0;
            ids[i] = side->internal_id;
        }
        return 1;
    }
    return 0;
}

// The element a style object belongs to and its document, or 0.
int style_element(ScriptEngine *engine, int32_t obj, PageDocument **pd, void **element)
{
    *pd = nullptr;
    *element = nullptr;
    // The out values may already be set when the node turns out not to be an element, so callers
    // use them only after a result of 1.
    if (!DomBind_ObjectNode(engine, obj, pd, element) || !*pd || !*element || Node_Type(*element) != NODE_ELEMENT)
        return 0;
    return 1;
}

// The object of the element a style object belongs to (its key), or 0.
int32_t element_object(ScriptEngine *engine, int32_t obj)
{
    HostWords words = DomBind_HostWords(engine, obj);
    const WrapperEntry *e = (const WrapperEntry *)words.entry;
    // For a style wrapper, the first key word is the script object of the element, which is what
    // attribute reflection needs instead of the style object itself.
    return e && e->kind == WRAP_STYLE ? (int32_t)e->key[0] : 0;
}

// A string result of a HandleString (freed here): 1, or 0 out of memory.
int text_result(ScriptContextHandle ctx, ScriptValue *value, HandleString text)
{
    // The handle stays locked while the result is made from its bytes, and it is freed on success
    // and failure alike. Callers must not touch text afterwards.
    int ok = DomBind_StringResult(ctx, value, (const char *)Heap_Lock(text), (int32_t)HStr_Length(text));
    Heap_Unlock(text);
    Heap_FreeHandleAndBlock(text);
    return ok;
}

int empty_result(ScriptContextHandle ctx, ScriptValue *value) { return DomBind_StringResult(ctx, value, "", 0); }

// The frame showing the document as its current one, or null.
DocumentFrame *current_frame(PageDocument *pd)
{
    DocumentFrame *frame = pd && pd->holder ? pd->holder->frame : nullptr;
    // A document that its frame has replaced as current gives null here. The write path uses this
    // check, while the read paths take the holder's frame directly.
    return frame && frame->documents.current == pd ? frame : nullptr;
}

// The sheets item can give in a StyleSheetList's document.
int32_t sheet_count(ScriptEngine *engine, int32_t list)
{
    int32_t id = 0;
    // Index -1 asks for no particular sheet, so the walk runs through the list and its return
    // value serves as the count; id is a throwaway.
    int64_t seen = DomStyleSheets_Walk(engine, list, -1, &id);
    return seen > INT32_MAX ? INT32_MAX : (int32_t)seen;
}

}  // namespace

int DomBind_StyleSheetCount(ScriptContextHandle ctx, DocumentBinding *, int32_t obj, int32_t iface,
                            const KeywordRow *, ScriptValue *value, int get)
{
    if (iface != IFACE_STYLE_SHEET_LIST)
        return 0;   // MediaList.length is not handled
    if (!value)
        return 0;   // read only
    if (!get)
        return 1;   // assignments are dropped
    *value = Script_Int(sheet_count(engine_of(ctx), obj));
    return 1;
}

// Takes over all four handles. On success the first count_out entries stay with the caller to
// free, and the dropped ones are freed and zeroed. If a side is missing, all the handles are
// freed, the count is 0 and the result is 0. For example, 1px 2px 1px 2px ends with count 2, and
// 1px 2px 3px 2px with count 3.
int32_t DomBind_CollapseSides(HandleString sides[STYLE_SIDES], int32_t *count_out)
{
    *count_out = 0;
    for (int32_t i = 0; i < STYLE_SIDES; i++)
        if (!sides[i]) {
            for (int32_t j = 0; j < STYLE_SIDES; j++) {
                if (sides[j])
                    Heap_FreeHandleAndBlock(sides[j]);
                sides[j] = 0;
            }
            return 0;
        }
    // Compares the serialized bytes, not the meaning, so two spellings of one value count as
    // different. Checking the lengths first keeps memcmp inside both blocks.
    auto same = [&](int32_t a, int32_t b) {
        int64_t n = HStr_Length(sides[a]);
        if (n != HStr_Length(sides[b]))
            return false;
        bool eq = std::memcmp(Heap_Lock(sides[a]), Heap_Lock(sides[b]), (size_t)n) == 0;
        Heap_Unlock(sides[a]);
        Heap_Unlock(sides[b]);
        return eq;
    };
    int32_t count = STYLE_SIDES;
    // Left equal to right drops left; only then bottom equal to top drops
    // bottom; only then right equal to top drops right.
    if (same(STYLE_SIDE_LEFT, STYLE_SIDE_RIGHT)) {
        count = 3;
        if (same(STYLE_SIDE_BOTTOM, STYLE_SIDE_TOP)) {
            count = 2;
            if (same(STYLE_SIDE_RIGHT, STYLE_SIDE_TOP))
                count = 1;
        }
    }
    // Dropped sides are the trailing ones: a count of 2 frees bottom and left and leaves top and
    // right in place.
    for (int32_t i = count; i < STYLE_SIDES; i++) {
        Heap_FreeHandleAndBlock(sides[i]);
        sides[i] = 0;
    }
    *count_out = count;
    return 1;
}

HandleString DomBind_JoinSideValues(HandleString *sides, int32_t count)
{
    return Css_JoinTexts(sides, count, nullptr);
}

// Looks for the property in the record's computed list first and falls back to the store's
// default. BIND_DONE hands a new text handle to the caller; with BIND_ABSENT or BIND_NO_MEMORY,
// out stays 0.
int32_t DomBind_StyleValueText(StyleStore *store, const LayoutRecord *record, int32_t internal, int quirk_sizes,
                               HandleString *out)
{
    *out = 0;
    StyleEntry entry{};
    int found = 0;
    if (record && record->style.computed && store) {
        StyleReader reader;
        StylePropertyList *list = record->style.computed;
        Style_OpenContext(&reader, &list, store);
        if (const StyleEntry *e = Style_FindFinal(&reader, internal)) {
            // The found entry is copied into the local one so that computed and default values go
            // through the same Css_ValueText call below.
            std::memcpy(&entry, e, sizeof entry);
            found = 1;
        }
    }
    if (!found) {
        if (!store)
            return BIND_ABSENT;
        // A store with its own hook uses that alone; Style_DefaultValue isn't tried after the hook
        // declines.
        found = store->default_hook ? store->default_hook(store, internal, &entry)
                                    : Style_DefaultValue(store, internal, &entry);
        if (!found)
            return BIND_ABSENT;
    }
    *out = Css_ValueText(&entry, quirk_sizes);
    // By this point a value exists, so an empty handle is reported as lack of memory rather than
    // as an absent value.
    return *out ? BIND_DONE : BIND_NO_MEMORY;
}

int32_t DomBind_FourSideValue(StyleStore *store, const LayoutRecord *record, const int32_t ids[STYLE_SIDES],
                              int quirk_sizes, HandleString *out)
{
    *out = 0;
    // Starting from zeros lets the cleanup below skip the sides that were not reached.
    HandleString sides[STYLE_SIDES] = {};
    for (int32_t i = 0; i < STYLE_SIDES; i++) {
        // An absent side doesn't stop the loop. Its handle stays 0, and DomBind_CollapseSides
        // later notices the gap, frees the others and turns the result into BIND_ABSENT.
        int32_t status = DomBind_StyleValueText(store, record, ids[i], quirk_sizes, &sides[i]);
        if (status == BIND_NO_MEMORY) {
            for (HandleString s : sides)
                if (s)
                    Heap_FreeHandleAndBlock(s);
            return BIND_NO_MEMORY;
        }
    }
    int32_t count = 0;
    // Nothing is freed on this exit, because a failed collapse has already released every side.
    if (!DomBind_CollapseSides(sides, &count))
        return BIND_ABSENT;
    *out = DomBind_JoinSideValues(sides, count);
    // Joining leaves the side texts with this function. Only the first count are freed here, since
    // the collapse released the rest.
    for (int32_t i = 0; i < count; i++)
        Heap_FreeHandleAndBlock(sides[i]);
    return *out ? BIND_DONE : BIND_NO_MEMORY;
}

int DomBind_GetInlineStyleValue(ScriptContextHandle ctx, int32_t obj, int32_t row, ScriptValue *value)
{
    int32_t css = DomBind_CssRowToProperty(row, nullptr);
    const CssPropertyRow *property = css >= 0 ? Css_PropertyRow(css) : nullptr;
    // A style name without a CSS property reads as the empty string, whereas a style object
    // without an element returns 0, meaning not handled.
    if (!property)
        return empty_result(ctx, value);
    PageDocument *pd = nullptr;
    void *element = nullptr;
    if (!style_element(engine_of(ctx), obj, &pd, &element))
        return 0;
    DocumentFrame *frame = pd->holder ? pd->holder->frame : nullptr;
    PageView *view = frame ? &frame->page_view : nullptr;
    CssOwner *owner = view ? PageView_StyleOwner(view) : nullptr;
    EngineContext *engine = view && view->registry ? (EngineContext *)view->registry->host_record : nullptr;
    const CssConfig *config = view && view->registry ? view->registry->style_parser_settings : nullptr;
    if (!owner || !engine || !config)
        return empty_result(ctx, value);   // no style layer to read with: nothing set
    DocumentViewer *viewer = Viewer_OfFrame(frame);
    // The attribute is parsed with the document's own settings: quirks mode only if a viewer
    // exists and carries the flag, and second_url as the base in preference to url when it is set.
    CssStyleTextSource source{engine, config, owner, &pd->tree,
                              viewer && (viewer->flags & VIEWER_QUIRKS_TREE) ? 1 : 0, pd->second_url ? pd->second_url : pd->url};
    HandleString text = 0;
    // Any nonzero answer is raised as out of memory in the script context.
    if (Css_GetStyleAttributeText(&source, element, ((ElementNode *)element)->attributes, property, &text) != 0) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    return text_result(ctx, value, text);
}

int DomBind_GetComputedStyleValue(ScriptContextHandle ctx, int32_t obj, int32_t row, const LayoutRecord *record,
                                  ScriptValue *value)
{
    int32_t internal = CSS_ROW_NONE;
    int32_t css = DomBind_CssRowToProperty(row, &internal);
    // These cases read as undefined: the name has no CSS property, or the property has no single
    // stored value. Shorthands composed from four sides carry CSS_ROW_FOUR_SIDES instead and pass
    // on.
    if (css < 0 || internal == CSS_ROW_NO_SINGLE || internal == CSS_ROW_NONE) {
        *value = Script_Undefined();
        return 1;
    }
    PageDocument *pd = nullptr;
    void *element = nullptr;
    if (!style_element(engine_of(ctx), obj, &pd, &element))
        return 0;
    DocumentFrame *frame = pd->holder ? pd->holder->frame : nullptr;
    LayoutView *layout = frame ? PageView_LayoutView(&frame->page_view) : nullptr;
    // The tree is tested before Layout_Tree is called. Without a store, the lookups below answer
    // BIND_ABSENT unless the record and store can supply a value.
    StyleStore *store = layout && layout->tree ? Layout_Tree(layout)->style.style.store : nullptr;
    int quirk_sizes = store ? Css_QuirkSizes(store->parser) : 0;
    HandleString text = 0;
    int32_t status = BIND_ABSENT;
    if (internal == CSS_ROW_FOUR_SIDES) {
        int32_t ids[STYLE_SIDES];
        status = four_side_ids(css, ids) ? DomBind_FourSideValue(store, record, ids, quirk_sizes, &text)
                                         : BIND_ABSENT;
    } else {
        status = DomBind_StyleValueText(store, record, internal, quirk_sizes, &text);
    }
    if (status == BIND_NO_MEMORY) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    if (status != BIND_DONE) {
        // An absent value reads differently by kind: a four-side shorthand gives undefined, a
        // single property the empty string.
        if (internal == CSS_ROW_FOUR_SIDES) {
            *value = Script_Undefined();
            return 1;
        }
        return empty_result(ctx, value);
    }
    return text_result(ctx, value, text);
}

int DomBind_SetStyleValue(ScriptContextHandle ctx, int32_t obj, int32_t row, const ScriptValue *value)
{
    int32_t css = DomBind_CssRowToProperty(row, nullptr);
    const CssPropertyRow *property = css >= 0 ? Css_PropertyRow(css) : nullptr;
    if (!property)
        return 1;   // accepted and ignored
    PageDocument *pd = nullptr;
    void *element = nullptr;
    // An assignment with no element behind it is dropped but still counts as handled, and the
    // value is never converted to a string.
    if (!style_element(engine_of(ctx), obj, &pd, &element))
        return 1;
    ScriptValue s = Script_Undefined();
    if (!Script_ToStringValue(ctx, value, &s))
        return 0;
    DocumentFrame *frame = current_frame(pd);
    DocumentViewer *viewer = frame ? Viewer_OfFrame(frame) : nullptr;
    OriginRecord origin;
    // who points into the local origin record, or is null when the script has no origin, so it is
    // good only for the duration of this call.
    OriginRecord *who = ScriptAdapter_ScriptOrigin(ctx, obj, &origin) ? &origin : nullptr;
    ScriptString text = s.string;
    // The lock must span the viewer call, which works on the raw bytes. The string is unlocked and
    // its reference released before the status is examined, so both exits below are covered.
    Heap_Lock(text);
    int32_t status = Viewer_SetInlineStyle(viewer, element, property, Script_StringBytes(text),
                                           Script_StringLength(text), pd->tree.charset, who);
    Heap_Unlock(text);
    Script_ReleaseString(text, -1);
    if (status == ST_NO_MEMORY) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    return 1;   // the viewer's other answers still count as handled
}

int DomBind_CssAccessor(ScriptContextHandle ctx, DocumentBinding *, int32_t obj, int32_t iface, const KeywordRow *row,
                        ScriptValue *value, int get)
{
    if (iface != IFACE_CSS2_PROPERTIES && iface != IFACE_CURRENT_STYLE)
        return 0;
    if (!value)
        return 1;   // every style name is writable
    ScriptEngine *engine = engine_of(ctx);
    int32_t css = DomBind_CssRowToProperty(row->id, nullptr);
    // cssText maps to no CSS property, so it is recognised by its row. On element.style it reads
    // and writes the element's whole style attribute; on currentStyle it reads as empty and
    // ignores assignments.
    if (css == CSS_ROW_NONE && row->id == css_text_row()) {
        if (iface == IFACE_CURRENT_STYLE)
            return get ? empty_result(ctx, value) : 1;
        int32_t element = element_object(engine, obj);
        if (!element)
            return 0;
        return DomBind_ReflectNamed(ctx, element, "style", 5, value, get, 0);
    }
    // Assignments take this path for both interfaces, so setting a name on currentStyle also
    // changes the element's inline style. Only reads differ below.
    if (!get)
        return DomBind_SetStyleValue(ctx, obj, row->id, value);
    if (iface == IFACE_CSS2_PROPERTIES)
        return DomBind_GetInlineStyleValue(ctx, obj, row->id, value);
    void *layout_view = nullptr, *layout = nullptr;
    int32_t status = DomBind_NodeLayoutView(ctx, obj, &layout_view, &layout);
    if (status == BIND_PENDING) {
        *value = Script_Undefined();   // the script waits for the layout
        return 1;
    }
    if (status != BIND_DONE)
        return 0;
    // The lookup succeeded but the element has no layout node, so there is no record to read and
    // the value is undefined.
    if (!layout) {
        *value = Script_Undefined();
        return 1;
    }
    return DomBind_GetComputedStyleValue(ctx, obj, row->id, &((RecordNode *)layout)->record, value);
}

void DomBind_StyleItem(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ScriptValue result = Script_Undefined();
    // Other interfaces of the style group that reach this method get undefined; only a
    // StyleSheetList looks up a sheet.
    if (DomBind_HostWords(engine_of(ctx), self).iface == IFACE_STYLE_SHEET_LIST) {
        ScriptValue number = Script_Int(0);
        ScriptValue *values = nullptr;
        int32_t given = Script_ArgArray(stack, &values);
        Script_ArgRelease(stack);
        // Without an argument the number stays 0 and the first sheet is asked for. A failed
        // conversion leaves without setting a result.
        if (given > 0 && !Script_ArgNumber(ctx, stack, 0, &number))
            return;
        double d = Script_NumberToDouble(&number);
        result = Script_Null();
        // d == d rejects NaN, and the bounds are tested before rounding down. So 1.9 gives sheet
        // 1, while -0.5 and 2147483648 leave the result null.
        if (d == d && d >= 0 && d < 2147483648.0) {
            int32_t status = DomStyleSheets_Item(ctx, self, (int64_t)std::floor(d), &result);
            // Lack of memory returns without a result, while any other failure, such as no sheet
            // at that index, becomes null.
            if (status == BIND_NO_MEMORY)
                return;
            if (status != BIND_DONE)
                result = Script_Null();
        }
    }
    Script_SetResult(ctx, &result);
}

void DomBind_StyleValueOf(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack)
{
    DomWindow_Text(ctx, self, callee, stack);
}
