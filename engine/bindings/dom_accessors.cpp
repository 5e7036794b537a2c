// dom_accessors.cpp: the accessor of the DOM properties that mirror a
// content attribute.
//
// One accessor serves every such row: it finds the row's rule by the
// property's name and the object's interface (a rule naming an interface
// comes before the rule for all the others) and runs the rule's kind of
// reflection. Rows whose behaviour is more than a reflection keep their
// own accessors; the rows served here that some interfaces handle
// elsewhere decline on those interfaces.
#include <cstring>

#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"
#include "engine/core/document_frame.h"
#include "engine/script/script_objects.h"

#include "engine/bindings/bindings.h"

namespace {

enum RuleKind : uint8_t {
    RULE_STRING,        // vocabulary attribute, string
    RULE_URL,           // vocabulary attribute resolved against the document's base
    RULE_URL_DOCUMENT,  // resolved against the document's own URL (a base element's href)
    RULE_INT,           // vocabulary attribute, leading decimal integer
    RULE_BOOL,          // presence of a vocabulary attribute
    RULE_COLOR,         // vocabulary attribute as "#rrggbb"
    RULE_NAMED,         // attribute by name, string
    RULE_NAMED_CAP,     // attribute by name, read with its first letter upper-cased
    RULE_NAMED_INT,     // attribute by name, leading decimal integer
    RULE_NAMED_READ,    // attribute by name, read; writes change nothing
    RULE_BORDER,        // string, or integer in the compatibility mode
    RULE_LENGTH,        // width or height of an image: the attribute's length, else the laid-out size
    RULE_BODY_COLOR,    // the document's body's colour attribute
    RULE_BODY_NAMED,    // the document's body's attribute by name
    RULE_TITLE,         // the document's title
    RULE_EMPTY,         // reads the empty string; writes change nothing
    RULE_TRUE,          // reads true
    RULE_DECLINE,       // not served here (always undefined, or served by another part)
};

struct Rule {
    const char *property;
    const char *iface;      // the interface the rule is for, null for every other
    RuleKind kind;
    int32_t attr;           // HtmlAttributeId, or -1
    const char *name;       // the attribute's name for the by-name kinds, null: the property's
};

#define A(x) HTML_AT_##x
// Rules by property; an interface's rule stands before the general one.
const Rule RULES[] = {
    {"aLink", nullptr, RULE_NAMED, -1, nullptr},
    {"abbr", nullptr, RULE_NAMED, -1, nullptr},
    {"accept", nullptr, RULE_NAMED, -1, nullptr},
    {"acceptCharset", nullptr, RULE_STRING, A(ACCEPT_CHARSET), nullptr},
    {"accessKey", nullptr, RULE_NAMED, -1, nullptr},
    {"action", nullptr, RULE_STRING, A(ACTION), nullptr},
    {"align", nullptr, RULE_STRING, A(ALIGN), nullptr},
    {"alinkColor", nullptr, RULE_BODY_NAMED, -1, "alink"},
    {"alt", nullptr, RULE_STRING, A(ALT), nullptr},
    {"archive", nullptr, RULE_NAMED, -1, nullptr},
    {"axis", nullptr, RULE_NAMED, -1, nullptr},
    {"background", nullptr, RULE_URL, A(BACKGROUND), nullptr},
    {"bgColor", "HTMLDocument", RULE_BODY_COLOR, A(BGCOLOR), nullptr},
    {"bgColor", nullptr, RULE_COLOR, A(BGCOLOR), nullptr},
    {"border", nullptr, RULE_BORDER, A(BORDER), nullptr},
    {"cellPadding", nullptr, RULE_NAMED, -1, nullptr},
    {"cellSpacing", nullptr, RULE_NAMED, -1, nullptr},
    {"ch", nullptr, RULE_NAMED, -1, "char"},
    {"chOff", nullptr, RULE_NAMED, -1, "charoff"},
    {"charset", nullptr, RULE_NAMED, -1, nullptr},
    {"cite", nullptr, RULE_NAMED, -1, nullptr},
    {"className", nullptr, RULE_STRING, A(CLASS), nullptr},
    {"clear", nullptr, RULE_STRING, A(CLEAR), nullptr},
    {"code", nullptr, RULE_NAMED, -1, nullptr},
    {"codeBase", nullptr, RULE_NAMED, -1, nullptr},
    {"codeType", nullptr, RULE_NAMED, -1, nullptr},
    {"colSpan", nullptr, RULE_NAMED_INT, -1, nullptr},
    {"color", nullptr, RULE_STRING, A(COLOR), nullptr},
    {"cols", "HTMLTextAreaElement", RULE_INT, A(COLS), nullptr},
    {"cols", nullptr, RULE_NAMED, -1, nullptr},
    {"compact", nullptr, RULE_BOOL, A(COMPACT), nullptr},
    {"content", nullptr, RULE_NAMED, -1, nullptr},
    // The tree's own test of the value decides first (its refusal ends the write).
    {"coords", nullptr, RULE_STRING, A(COORDS), nullptr},
    {"data", "HTMLObjectElement", RULE_NAMED_READ, -1, nullptr},
    {"data", nullptr, RULE_DECLINE, -1, nullptr},
    {"dateTime", nullptr, RULE_NAMED, -1, nullptr},
    {"declare", nullptr, RULE_BOOL, A(DECLARE), nullptr},
    {"defer", nullptr, RULE_BOOL, A(DEFER), nullptr},
    {"dir", nullptr, RULE_STRING, A(DIR), nullptr},
    {"disabled", nullptr, RULE_BOOL, A(DISABLED), nullptr},
    {"doctype", nullptr, RULE_DECLINE, -1, nullptr},
    {"enctype", nullptr, RULE_STRING, A(ENCTYPE), nullptr},
    {"entities", nullptr, RULE_DECLINE, -1, nullptr},
    {"event", nullptr, RULE_EMPTY, -1, nullptr},
    {"face", nullptr, RULE_STRING, A(FACE), nullptr},
    {"fgColor", nullptr, RULE_BODY_COLOR, A(TEXT), nullptr},
    {"frame", nullptr, RULE_NAMED_CAP, -1, nullptr},
    {"frameBorder", nullptr, RULE_STRING, A(FRAMEBORDER), nullptr},
    {"headers", nullptr, RULE_NAMED, -1, nullptr},
    {"height", "HTMLDocument", RULE_DECLINE, -1, nullptr},
    {"height", "HTMLImageElement", RULE_LENGTH, A(HEIGHT), nullptr},
    {"height", nullptr, RULE_STRING, A(HEIGHT), nullptr},
    {"href", "HTMLBaseElement", RULE_URL_DOCUMENT, A(HREF), nullptr},
    {"href", nullptr, RULE_URL, A(HREF), nullptr},
    {"hreflang", nullptr, RULE_NAMED, -1, nullptr},
    {"hspace", nullptr, RULE_INT, A(HSPACE), nullptr},
    {"htmlFor", "HTMLScriptElement", RULE_EMPTY, -1, nullptr},
    {"htmlFor", nullptr, RULE_NAMED, -1, "for"},
    {"httpEquiv", nullptr, RULE_NAMED, -1, "http-equiv"},
    {"id", nullptr, RULE_STRING, A(ID), nullptr},
    {"internalSubset", nullptr, RULE_DECLINE, -1, nullptr},
    {"isMap", nullptr, RULE_BOOL, A(ISMAP), nullptr},
    {"label", nullptr, RULE_NAMED, -1, nullptr},
    {"lang", nullptr, RULE_NAMED, -1, nullptr},
    {"length", nullptr, RULE_DECLINE, -1, nullptr},
    {"link", nullptr, RULE_NAMED, -1, nullptr},
    {"linkColor", nullptr, RULE_BODY_NAMED, -1, "link"},
    {"longDesc", nullptr, RULE_NAMED, -1, nullptr},
    {"lowsrc", nullptr, RULE_STRING, A(LOWSRC), nullptr},
    {"marginHeight", nullptr, RULE_STRING, A(MARGINHEIGHT), nullptr},
    {"marginWidth", nullptr, RULE_STRING, A(MARGINWIDTH), nullptr},
    {"media", nullptr, RULE_STRING, A(MEDIA), nullptr},
    {"method", nullptr, RULE_STRING, A(METHOD), nullptr},
    {"multiple", nullptr, RULE_BOOL, A(MULTIPLE), nullptr},
    {"name", "Attr", RULE_DECLINE, -1, nullptr},
    {"name", "DocumentType", RULE_DECLINE, -1, nullptr},
    {"name", nullptr, RULE_STRING, A(NAME), nullptr},
    {"noHref", nullptr, RULE_BOOL, A(NOHREF), nullptr},
    {"noResize", nullptr, RULE_BOOL, A(NORESIZE), nullptr},
    {"noShade", nullptr, RULE_BOOL, A(NOSHADE), nullptr},
    {"noWrap", nullptr, RULE_BOOL, A(NOWRAP), nullptr},
    {"notationName", nullptr, RULE_DECLINE, -1, nullptr},
    {"notations", nullptr, RULE_DECLINE, -1, nullptr},
    {"object", nullptr, RULE_NAMED, -1, nullptr},
    {"profile", nullptr, RULE_NAMED, -1, nullptr},
    {"prompt", nullptr, RULE_NAMED, -1, nullptr},
    {"publicId", nullptr, RULE_DECLINE, -1, nullptr},
    {"readOnly", nullptr, RULE_BOOL, A(READONLY), nullptr},
    {"rel", nullptr, RULE_STRING, A(REL), nullptr},
    {"rev", nullptr, RULE_NAMED, -1, nullptr},
    {"rowSpan", nullptr, RULE_NAMED_INT, -1, nullptr},
    {"rows", "HTMLTextAreaElement", RULE_INT, A(ROWS), nullptr},
    {"rows", "HTMLFrameSetElement", RULE_NAMED, -1, nullptr},
    {"rows", nullptr, RULE_DECLINE, -1, nullptr},
    {"rules", nullptr, RULE_NAMED_CAP, -1, nullptr},
    {"scheme", nullptr, RULE_NAMED, -1, nullptr},
    {"scope", nullptr, RULE_NAMED, -1, nullptr},
    {"scrolling", nullptr, RULE_STRING, A(SCROLLING), nullptr},
    {"shape", nullptr, RULE_STRING, A(SHAPE), nullptr},
    {"size", "HTMLSelectElement", RULE_INT, A(SIZE), nullptr},
    {"size", "HTMLInputElement", RULE_INT, A(SIZE), nullptr},
    {"size", "HTMLBaseFontElement", RULE_INT, A(SIZE), nullptr},
    {"size", nullptr, RULE_STRING, A(SIZE), nullptr},
    {"span", nullptr, RULE_NAMED_INT, -1, nullptr},
    {"specified", nullptr, RULE_TRUE, -1, nullptr},
    {"src", "HTMLScriptElement", RULE_STRING, A(SRC), nullptr},
    {"src", nullptr, RULE_URL, A(SRC), nullptr},
    {"standby", nullptr, RULE_NAMED, -1, nullptr},
    {"start", nullptr, RULE_NAMED_INT, -1, nullptr},
    {"summary", nullptr, RULE_NAMED, -1, nullptr},
    {"systemId", nullptr, RULE_DECLINE, -1, nullptr},
    {"tabIndex", nullptr, RULE_NAMED_INT, -1, nullptr},
    {"target", "ProcessingInstruction", RULE_DECLINE, -1, nullptr},
    {"target", nullptr, RULE_STRING, A(TARGET), nullptr},
    {"title", "HTMLDocument", RULE_TITLE, -1, nullptr},
    {"title", nullptr, RULE_NAMED, -1, nullptr},
    {"useMap", nullptr, RULE_STRING, A(USEMAP), nullptr},
    {"vAlign", nullptr, RULE_NAMED_CAP, -1, nullptr},
    {"vLink", nullptr, RULE_NAMED, -1, nullptr},
    {"valueType", nullptr, RULE_NAMED_CAP, -1, nullptr},
    {"version", nullptr, RULE_NAMED, -1, nullptr},
    {"vlinkColor", nullptr, RULE_BODY_NAMED, -1, "vlink"},
    {"vspace", nullptr, RULE_INT, A(VSPACE), nullptr},
    {"width", "HTMLDocument", RULE_DECLINE, -1, nullptr},
    {"width", "HTMLImageElement", RULE_LENGTH, A(WIDTH), nullptr},
    {"width", nullptr, RULE_STRING, A(WIDTH), nullptr},
};
#undef A

// Interfaces on which a row that asks its accessor is read-only.
struct ReadOnlyOn {
    const char *property;
    const char *iface;
};
const ReadOnlyOn READ_ONLY_ON[] = {
    {"rows", "HTMLTableElement"}, {"rows", "HTMLTableSectionElement"},
    {"name", "Attr"}, {"name", "DocumentType"},
    {"target", "ProcessingInstruction"},
};
// length is writable only on these.
const char *const LENGTH_WRITABLE_ON[] = {"HTMLSelectElement", "HTMLOptionsCollection"};

// Nodes visited at most looking for the body (a hostile page may be deep and wide).
constexpr int32_t BODY_SEARCH_MAX = 1 << 20;

int equal(const DomName &n, const char *text)
{
    int32_t length = (int32_t)std::strlen(text);
    return n.length == length && std::memcmp(n.bytes, text, (size_t)length) == 0;
}

// The InterfaceId of an interface name, IFACE_NONE when it has none.
int32_t iface_named(const char *name)
{
    const KeywordRow *row = DomBind_FindClassName(nullptr, name, (int32_t)std::strlen(name), nullptr, nullptr);
    if (!row || row->id >= DOM_CLASS_INTERFACE_ROWS)
        return IFACE_NONE;
    return ((const DomClassRow *)row)->value_interface;
}

const Rule *rule_of(const DomName &name, int32_t iface)
{
    for (const Rule &r : RULES) {
        if (!equal(name, r.property))
            continue;
        if (!r.iface || iface_named(r.iface) == iface)
            return &r;
    }
    return nullptr;
}

int writable(const DomName &name, int32_t iface)
{
    if (equal(name, "length")) {
        for (const char *on : LENGTH_WRITABLE_ON)
            if (iface_named(on) == iface)
                return 1;
        return 0;
    }
    for (const ReadOnlyOn &r : READ_ONLY_ON)
        if (equal(name, r.property) && iface_named(r.iface) == iface)
            return 0;
    return 1;
}

ScriptEngine *engine_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->engine; }

// The wrapper of the document's body element (the first element named
// body in document order): 1 with *body_obj, 0 none (or the context's error set).
int body_object(ScriptContextHandle ctx, int32_t document_obj, int32_t *body_obj)
{
    *body_obj = 0;
    ScriptEngine *engine = engine_of(ctx);
    PageDocument *pd = nullptr;
    void *node = nullptr;
    if (!DomBind_ObjectNode(engine, document_obj, &pd, &node) || !node)
        return 0;
    NodeHeap *heap = &pd->tree.heap;
    void *root = node;
    void *at = NodeHeap_Header(heap, root)->first_child;
    for (int32_t steps = 0; at && steps < BODY_SEARCH_MAX; steps++) {
        if (Node_IsElement(at) && QName_Index(&((ElementNode *)at)->name) == HTML_VOCABULARY) {
            const HtmlElementRow *row = Node_ElementEntry(at, nullptr);
            if (row && Html_RowId(&row->key) == HTML_EL_BODY) {
                ScriptValue out = Script_Undefined();
                int32_t record = DomBind_HostWords(engine, document_obj).record;
                *body_obj = DomBind_WrapDocumentNode(DomBind_Of(engine), ctx, record, at, 0, -1, &out);
                return *body_obj != 0;
            }
        }
        at = NodeHeap_NextBelow(heap, at, root);
    }
    return 0;
}

int realm_compat(ScriptContextHandle ctx)
{
    ScriptRealmHandle realm = ((ScriptContext *)ctx->block)->realm;
    return realm && (((ScriptRealm *)realm->block)->options & SCRIPT_REALM_COMPAT);
}

int run(ScriptContextHandle ctx, int32_t obj, const Rule *rule, const DomName &name, ScriptValue *value, int get)
{
    const char *by_name = rule->name ? rule->name : name.bytes;
    int32_t by_length = rule->name ? (int32_t)std::strlen(rule->name) : name.length;
    switch (rule->kind) {
    case RULE_STRING: return DomBind_ReflectString(ctx, obj, rule->attr, value, get);
    case RULE_URL: return DomBind_ReflectUrl(ctx, obj, rule->attr, value, get, 0);
    case RULE_URL_DOCUMENT: return DomBind_ReflectUrl(ctx, obj, rule->attr, value, get, 1);
    case RULE_INT: return DomBind_ReflectInt(ctx, obj, rule->attr, value, get);
    case RULE_BOOL: return DomBind_ReflectBool(ctx, obj, rule->attr, value, get);
    case RULE_COLOR: return DomBind_ReflectColor(ctx, obj, rule->attr, value, get);
    case RULE_NAMED: return DomBind_ReflectNamed(ctx, obj, by_name, by_length, value, get, 0);
    case RULE_NAMED_CAP: return DomBind_ReflectNamed(ctx, obj, by_name, by_length, value, get, 1);
    case RULE_NAMED_INT: return DomBind_AttrIntByName(ctx, obj, by_name, by_length, value, get);
    case RULE_NAMED_READ:
        return get ? DomBind_ReflectNamed(ctx, obj, by_name, by_length, value, 1, 0) : 1;
    case RULE_BORDER:
        return realm_compat(ctx) ? DomBind_ReflectInt(ctx, obj, rule->attr, value, get)
                                 : DomBind_ReflectString(ctx, obj, rule->attr, value, get);
    case RULE_LENGTH:
        if (!get)
            return DomBind_ReflectString(ctx, obj, rule->attr, value, 0);
        return rule->attr == HTML_AT_HEIGHT ? DomBind_ReflectLength(ctx, obj, "height", 6, 1, value)
                                            : DomBind_ReflectLength(ctx, obj, "width", 5, 0, value);
    case RULE_BODY_COLOR:
    case RULE_BODY_NAMED: {
        int32_t body = 0;
        if (!body_object(ctx, obj, &body))
            return 0;   // no body: the property is not served
        Script_RefObject(engine_of(ctx), body, 1);
        int done = rule->kind == RULE_BODY_COLOR ? DomBind_ReflectColor(ctx, body, rule->attr, value, get)
                                                 : DomBind_ReflectNamed(ctx, body, by_name, by_length, value, get, 0);
        Script_RefObject(engine_of(ctx), body, -1);
        return done;
    }
    case RULE_TITLE: {
        DocumentFrame *frame = nullptr;
        PageDocument *pd = nullptr;
        if (DomBind_ObjectDocument(engine_of(ctx), obj, &pd) && pd && pd->holder)
            frame = pd->holder->frame;
        return DomBind_DocumentTitle(ctx, obj, frame, value, get);
    }
    case RULE_EMPTY:
        if (get) {
            if (!DomBind_StringResult(ctx, value, "", 0))
                return 0;
        }
        return 1;
    case RULE_TRUE:
        if (get)
            *value = Script_Bool(1);
        return get ? 1 : 0;
    case RULE_DECLINE:
        return 0;
    }
    return 0;
}

}  // namespace

int DomBind_ReflectAccessor(ScriptContextHandle ctx, DocumentBinding *, int32_t obj, int32_t iface,
                            const KeywordRow *row, ScriptValue *value, int get)
{
    DomName name = {nullptr, 0};
    if (!row || !DomBind_FindDomProperty(nullptr, nullptr, row->id, nullptr, &name) || !name.bytes)
        return 0;
    if (!value)
        return writable(name, iface);
    const Rule *rule = rule_of(name, iface);
    if (!rule)
        return 0;
    return run(ctx, obj, rule, name, value, get);
}
