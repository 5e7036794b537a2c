// dom_node_props.cpp: the node and document properties that are more than
// the reflection of one attribute: names and types, the tree links, node
// values, markup and text of elements, the document-wide values (URL,
// referrer, cookie, last modification, compatibility mode, character set,
// body), anchors' URL parts, form control values and links, and a table's
// caption, sections and collections, the positions of rows and cells, the
// text of bodies, options, titles and scripts, frame contents, the focused
// element, whether an image has loaded, and the document's sub-objects and
// the elements' style objects.
//
// One accessor serves every such row; it finds the property's case by the
// row's name. Navigation treats the nodes the builder still holds back
// (at or past the tree's mark) as absent and never hands out a form's end
// marker: the marker reads as nothing forwards and as its form backwards.
#include <cstring>

#include "engine/base/charset.h"
#include "engine/base/dates.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/frame_load.h"
#include "engine/core/engine_context.h"
#include "engine/core/request_queue.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/image_resource.h"
#include "engine/layout/image_use.h"
#include "engine/layout/interaction.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/markup/page_document.h"
#include "engine/markup/serialize.h"
#include "engine/markup/tree_edits.h"
#include "engine/markup/xml_document.h"
#include "engine/net/cookie_jar.h"
#include "engine/net/http_handler.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"
#include "engine/script/script_numbers.h"
#include "engine/viewer/form_controls.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"

#include "engine/bindings/bindings.h"

namespace {

enum NodeProperty : int32_t {
    NP_NODE_TYPE, NP_NODE_NAME, NP_TAG_NAME, NP_LOCAL_NAME, NP_NAMESPACE_URI, NP_PREFIX, NP_NODE_VALUE,
    NP_PARENT_NODE, NP_PARENT_ELEMENT, NP_FIRST_CHILD, NP_LAST_CHILD, NP_PREVIOUS_SIBLING, NP_NEXT_SIBLING,
    NP_OWNER_DOCUMENT, NP_DOCUMENT, NP_OWNER_ELEMENT, NP_DOCUMENT_ELEMENT,
    NP_URL, NP_LAST_MODIFIED, NP_COMPAT_MODE, NP_CHARACTER_SET,
    NP_VALUE, NP_DEFAULT_VALUE, NP_CHECKED, NP_DEFAULT_CHECKED, NP_SELECTED, NP_DEFAULT_SELECTED,
    NP_SELECTED_INDEX, NP_URL_PART, NP_BODY, NP_CAPTION, NP_THEAD, NP_TFOOT,
    NP_INNER_HTML, NP_OUTER_HTML, NP_INNER_TEXT, NP_OUTER_TEXT, NP_TEXT_CONTENT, NP_COOKIE, NP_REFERRER,
    NP_FORM, NP_INDEX, NP_MAX_LENGTH, NP_TYPE, NP_TEXT,
    NP_TBODIES, NP_ROWS, NP_AREAS, NP_ROW_INDEX, NP_SECTION_ROW_INDEX, NP_CELL_INDEX,
    NP_CONTENT_WINDOW, NP_CONTENT_DOCUMENT, NP_ACTIVE_ELEMENT, NP_COMPLETE,
    NP_IMPLEMENTATION, NP_PLUGINS, NP_STYLE_SHEETS, NP_STYLE, NP_CURRENT_STYLE,
};

struct PropertyName {
    const char *name;
    NodeProperty which;
};
const PropertyName PROPERTIES[] = {
    {"nodeType", NP_NODE_TYPE}, {"nodeName", NP_NODE_NAME}, {"tagName", NP_TAG_NAME},
    {"localName", NP_LOCAL_NAME}, {"namespaceURI", NP_NAMESPACE_URI}, {"prefix", NP_PREFIX},
    {"nodeValue", NP_NODE_VALUE}, {"parentNode", NP_PARENT_NODE}, {"parentElement", NP_PARENT_ELEMENT},
    {"firstChild", NP_FIRST_CHILD}, {"lastChild", NP_LAST_CHILD}, {"previousSibling", NP_PREVIOUS_SIBLING},
    {"nextSibling", NP_NEXT_SIBLING}, {"ownerDocument", NP_OWNER_DOCUMENT}, {"document", NP_DOCUMENT},
    {"ownerElement", NP_OWNER_ELEMENT}, {"documentElement", NP_DOCUMENT_ELEMENT}, {"URL", NP_URL},
    {"lastModified", NP_LAST_MODIFIED}, {"compatMode", NP_COMPAT_MODE}, {"characterSet", NP_CHARACTER_SET},
    {"value", NP_VALUE}, {"defaultValue", NP_DEFAULT_VALUE}, {"checked", NP_CHECKED},
    {"defaultChecked", NP_DEFAULT_CHECKED}, {"selected", NP_SELECTED}, {"defaultSelected", NP_DEFAULT_SELECTED},
    {"selectedIndex", NP_SELECTED_INDEX}, {"hash", NP_URL_PART}, {"host", NP_URL_PART},
    {"hostname", NP_URL_PART}, {"pathname", NP_URL_PART}, {"port", NP_URL_PART}, {"protocol", NP_URL_PART},
    {"search", NP_URL_PART}, {"body", NP_BODY}, {"caption", NP_CAPTION}, {"tHead", NP_THEAD},
    {"tFoot", NP_TFOOT}, {"innerHTML", NP_INNER_HTML}, {"outerHTML", NP_OUTER_HTML},
    {"innerText", NP_INNER_TEXT}, {"outerText", NP_OUTER_TEXT}, {"textContent", NP_TEXT_CONTENT},
    {"cookie", NP_COOKIE}, {"referrer", NP_REFERRER}, {"form", NP_FORM}, {"index", NP_INDEX},
    {"maxLength", NP_MAX_LENGTH}, {"type", NP_TYPE}, {"text", NP_TEXT},
    {"tBodies", NP_TBODIES}, {"rows", NP_ROWS}, {"areas", NP_AREAS}, {"rowIndex", NP_ROW_INDEX},
    {"sectionRowIndex", NP_SECTION_ROW_INDEX}, {"cellIndex", NP_CELL_INDEX},
    {"contentWindow", NP_CONTENT_WINDOW}, {"contentDocument", NP_CONTENT_DOCUMENT},
    {"activeElement", NP_ACTIVE_ELEMENT}, {"complete", NP_COMPLETE}, {"implementation", NP_IMPLEMENTATION},
    {"plugins", NP_PLUGINS}, {"styleSheets", NP_STYLE_SHEETS}, {"style", NP_STYLE}, {"currentStyle", NP_CURRENT_STYLE},
};

// The type names of form controls by control kind (CONTROL_*), up to the
// button; the select's names depend on whether it takes several choices.
const char *const CONTROL_TYPE_NAMES[] = {"text", "password", "checkbox", "radio", "submit",
                                          "reset", "file", "hidden", "image", "button"};

// The window's switches of cookies and referrers, as its frames keep them
// in their first option word.
constexpr int32_t FRAME_OPTION_COOKIES = 0x200;
constexpr int32_t FRAME_OPTION_REFERRER = 0x400;

// DOM node types.
enum : int32_t {
    NT_ELEMENT = 1, NT_ATTRIBUTE = 2, NT_TEXT = 3, NT_CDATA = 4, NT_ENTITY = 6, NT_COMMENT = 8,
    NT_DOCUMENT = 9, NT_FRAGMENT = 11, NT_NOTATION = 12,
};

// Nodes visited at most looking for the document element (a hostile page may be deep and wide).
constexpr int32_t DOCUMENT_ELEMENT_SEARCH_MAX = 1 << 20;
// Frames passed at most going up from the focused frame (the frame tree is the pages' own).
constexpr int32_t ACTIVE_FRAME_DEPTH_MAX = 1 << 16;
// The format of a load's start time when the response named no modification time.
constexpr char LAST_MODIFIED_FORMAT[] = "%A, %B %d, %Y %H:%M:%S";
constexpr int32_t LAST_MODIFIED_MAX = 40;
// The tree flag of a document laid out in the backwards-compatible mode.
constexpr uint32_t TREE_BACK_COMPAT = 0x100;
// The charset named when the frame has none.
constexpr char DEFAULT_CHARSET_NAME[] = "ISO-8859-1";

ScriptEngine *engine_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->engine; }
void pause(ScriptContextHandle ctx) { ((ScriptContext *)ctx->block)->flags |= SCRIPT_CTX_PAUSE; }

int equal(const DomName &n, const char *text)
{
    int32_t length = (int32_t)std::strlen(text);
    return n.length == length && std::memcmp(n.bytes, text, (size_t)length) == 0;
}

int property_of(const DomName &name, NodeProperty *out)
{
    for (const PropertyName &p : PROPERTIES)
        if (equal(name, p.name)) {
            *out = p.which;
            return 1;
        }
    return 0;
}

// The node type of an interface's objects, -1 none.
int32_t node_type_of(ScriptEngine *engine, int32_t iface)
{
    const DomBinding *binding = DomBind_Of(engine);
    if (!binding || iface < 0 || Iface_Group(iface) >= binding->group_count || Iface_Group(iface) >= IFACE_GROUP_ROOM)
        return -1;
    const InterfaceGroup *g = &binding->groups[Iface_Group(iface)];
    if (!g->records || Iface_Member(iface) >= g->member_count)
        return -1;
    const InterfaceRecord *r =
        (const InterfaceRecord *)((const char *)g->records + (intptr_t)Iface_Member(iface) * g->stride);
    return r->node_type;
}

// 1 when the document's content type is of the XML media class (a
// standalone XML document without a load counts as one).
int xml_document(PageDocument *pd)
{
    if (!pd)
        return 0;
    if (pd->resource) {
        DocumentFrame *frame = pd->holder ? pd->holder->frame : nullptr;
        EngineContext *context = frame && frame->frame_class ? frame->frame_class->context : nullptr;
        if (context)
            return MediaTypes_HasClass(&context->media_types, LoadHandle_GetContentType(pd->resource),
                                       MEDIA_CLASS_XML) ? 1 : 0;
    }
    return (pd->flags & PD_XML_STANDALONE) ? 1 : 0;
}

int null_result(ScriptValue *value)
{
    *value = Script_Null();
    return 1;
}

// A new string of prefix ":" name (prefix optional), ASCII upper-cased when asked.
int name_result(ScriptContextHandle ctx, ScriptValue *value, Atom prefix, const char *name, int32_t length,
                int upper)
{
    int32_t prefix_length = prefix ? Atom_Length(prefix) : 0;
    int64_t total = (int64_t)prefix_length + (prefix_length ? 1 : 0) + length;
    if (total > INT32_MAX / 2) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    char *bytes = (char *)Heap_Alloc(total > 0 ? total : 1);
    if (!bytes) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    int32_t at = 0;
    if (prefix_length) {
        std::memcpy(bytes, Atom_Text(prefix), (size_t)prefix_length);
        bytes[prefix_length] = ':';
        at = prefix_length + 1;
    }
    if (length > 0)
        std::memcpy(bytes + at, name, (size_t)length);
    if (upper)
        for (int64_t i = 0; i < total; i++)
            if (bytes[i] >= 'a' && bytes[i] <= 'z')
                bytes[i] = (char)(bytes[i] - ('a' - 'A'));
    int done = DomBind_StringResult(ctx, value, bytes, (int32_t)total);
    Heap_Free(bytes);
    return done;
}

// The element's name, with its namespace declaration's prefix when asked.
int element_name(ScriptContextHandle ctx, PageDocument *pd, void *node, int with_prefix, ScriptValue *value)
{
    ElementNode *e = (ElementNode *)node;
    NameText text = {nullptr, 0};
    if (!e->name.name || !QName_Text(&e->name, 1, &text) || !text.text)
        return DomBind_StringResult(ctx, value, "", 0);
    Atom prefix = with_prefix && e->ns ? e->ns->prefix : nullptr;
    int done = name_result(ctx, value, prefix, text.text, text.length, !xml_document(pd));
    QName_EndText(&e->name, 1);
    return done;
}

int atom_or_null(ScriptContextHandle ctx, Atom atom, ScriptValue *value)
{
    if (!atom)
        return null_result(value);
    // Locked: the new string's allocation may move the atom's text.
    Heap_Lock(atom);
    int made = DomBind_StringResult(ctx, value, Atom_Text(atom), Atom_Length(atom));
    Heap_Unlock(atom);
    return made;
}

int is_element(void *node)
{
    uint32_t t = Node_Type(node);
    return t == NODE_ELEMENT || t == NODE_ELEMENT_LIKE;
}

int element_is(void *node, int32_t id)
{
    if (!node || Node_Type(node) != NODE_ELEMENT)
        return 0;
    const HtmlElementRow *row = Node_ElementEntry(node, nullptr);
    return row && Html_RowId(&row->key) == id;
}

// 1 when the builder still holds the node back.
int held_back(const DocumentTree *tree, void *node)
{
    return node && ((NodeRecord *)node)->source_position >= tree->mark;
}

// The wrapper of a node of the object's document.
int wrap(ScriptContextHandle ctx, int32_t obj, void *node, int32_t key_flag, int32_t iface, ScriptValue *value)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t record = DomBind_HostWords(engine, obj).record;
    return DomBind_WrapDocumentNode(DomBind_Of(engine), ctx, record, node, key_flag, iface, value) != 0;
}

int navigate(ScriptContextHandle ctx, int32_t obj, int32_t iface, NodeProperty which, ScriptValue *value)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t type = node_type_of(engine, iface);
    if (type == NT_ATTRIBUTE)
        return null_result(value);
    PageDocument *pd = nullptr;
    void *node = nullptr;
    if (!DomBind_ObjectNode(engine, obj, &pd, &node) || !node || !pd)
        return null_result(value);
    if (PageDoc_NodePending(pd, node)) {
        pause(ctx);
        return 0;
    }
    DocumentTree *tree = &pd->tree;
    NodeHeap *heap = &tree->heap;
    void *result = nullptr;
    switch (which) {
    case NP_NEXT_SIBLING:
    case NP_PREVIOUS_SIBLING:
        if (type == NT_FRAGMENT || Node_Type(node) == NODE_DOCUMENT)
            return null_result(value);
        result = which == NP_NEXT_SIBLING ? NodeHeap_Header(heap, node)->next : NodeHeap_PrevSibling(heap, node);
        if (held_back(tree, result))
            result = nullptr;
        break;
    case NP_FIRST_CHILD:
        result = Node_FirstChild(tree, node);
        if (held_back(tree, result))
            result = nullptr;
        break;
    case NP_LAST_CHILD: {
        void *start = Node_LastChild(tree, node);
        if (element_is(node, HTML_EL_FORM)) {
            void *end = Node_FormEnd(tree, node);
            if (end && Node_Parent(tree, end) == node)
                start = NodeHeap_PrevSibling(heap, end);
        }
        for (result = start; result && held_back(tree, result);)
            result = NodeHeap_PrevSibling(heap, result);
        break;
    }
    case NP_PARENT_NODE:
    case NP_PARENT_ELEMENT: {
        if (type == NT_DOCUMENT || type == NT_FRAGMENT || type == NT_ENTITY || type == NT_NOTATION)
            return null_result(value);
        void *parent = Node_Parent(tree, node);
        if (!parent || parent == tree->creation_root || parent == tree->removal_root)
            return null_result(value);
        if (parent == heap->root)
            return wrap(ctx, obj, parent, WRAP_KEY_DOCUMENT, IFACE_HTML_DOCUMENT, value);
        result = parent;
        break;
    }
    default:
        return 0;
    }
    if (result && element_is(result, HTML_EL_END_FORM)) {
        if (which == NP_NEXT_SIBLING || which == NP_FIRST_CHILD)
            result = nullptr;
        else if (which == NP_PREVIOUS_SIBLING || which == NP_LAST_CHILD)
            result = Node_OwnerForm(tree, result);
    }
    if (!result)
        return null_result(value);
    return wrap(ctx, obj, result, 0, IFACE_NONE, value);
}

// The first element in document order (of that element type unless it is
// -1), null none.
void *first_element(PageDocument *pd, int32_t type)
{
    NodeHeap *heap = &pd->tree.heap;
    void *root = heap->root;
    void *at = root ? NodeHeap_Header(heap, root)->first_child : nullptr;
    for (int32_t steps = 0; at && steps < DOCUMENT_ELEMENT_SEARCH_MAX; steps++) {
        if (is_element(at) && !held_back(&pd->tree, at) && (type < 0 || element_is(at, type)))
            return at;
        at = NodeHeap_NextBelow(heap, at, root);
    }
    return nullptr;
}

DocumentFrame *frame_of(ScriptEngine *engine, int32_t obj)
{
    DocumentFrame *frame = nullptr;
    if (DomBind_ObjectFrame(engine, obj, &frame) && frame)
        return frame;
    PageDocument *pd = nullptr;
    if (DomBind_ObjectDocument(engine, obj, &pd) && pd && pd->holder)
        return pd->holder->frame;
    return nullptr;
}

int url_value(ScriptContextHandle ctx, DocumentFrame *frame, ScriptValue *value)
{
    LoadHandle *load = frame ? frame->document_load : nullptr;
    if (!load)
        return DomBind_StringResult(ctx, value, "", 0);
    Atom url = LoadHandle_GetUrlWithFragment(load, nullptr);
    if (!url) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    int done = DomBind_StringResult(ctx, value, Atom_Text(url), Atom_Length(url));
    Atom_AddRef(url, -1);
    return done;
}

// The Last-Modified header as received; without one the start of the
// load's data in local time.
int last_modified(ScriptContextHandle ctx, DocumentFrame *frame, ScriptValue *value)
{
    LoadHandle *load = frame ? frame->document_load : nullptr;
    if (!load)
        return 0;
    LoadStream *stream = load->job ? load->job->stream : nullptr;
    HeaderSpan span = {};
    if (stream && stream->header_text && Loader_GetResponseHeader(load, nullptr, HEADER_LAST_MODIFIED, &span)) {
        // The string is made from a copy: making it may move the header block.
        char *copy = (char *)Heap_Alloc(span.length > 0 ? span.length : 1);
        if (!copy) {
            Script_SetOutOfMemory(ctx);
            return 0;
        }
        const char *text = (const char *)Heap_Lock(stream->header_text);
        if (span.length > 0)
            std::memcpy(copy, text + span.offset, (size_t)span.length);
        Heap_Unlock(stream->header_text);
        int done = DomBind_StringResult(ctx, value, copy, span.length);
        Heap_Free(copy);
        return done;
    }
    DateTime start = stream ? stream->time : DateTime{};
    DateFields fields;
    Date_ToLocalFields(&start, &fields);
    char text[LAST_MODIFIED_MAX + 1];
    size_t length = Date_Format(text, sizeof text, LAST_MODIFIED_FORMAT, &fields);
    return DomBind_StringResult(ctx, value, text, (int32_t)length);
}

int document_value(ScriptContextHandle ctx, int32_t obj, NodeProperty which, ScriptValue *value)
{
    ScriptEngine *engine = engine_of(ctx);
    DocumentFrame *frame = frame_of(engine, obj);
    switch (which) {
    case NP_URL: return url_value(ctx, frame, value);
    case NP_LAST_MODIFIED: return last_modified(ctx, frame, value);
    case NP_COMPAT_MODE: {
        PageDocument *pd = frame ? frame->documents.current : nullptr;
        int back = frame && (frame->state_flags & FRAME_VIEW_PREPARED) && pd && (pd->tree.flags & TREE_BACK_COMPAT);
        return back ? DomBind_StringResult(ctx, value, "BackCompat", 10)
                    : DomBind_StringResult(ctx, value, "CSS1Compat", 10);
    }
    case NP_CHARACTER_SET: {
        int32_t id = frame ? Frame_GetCharset(frame, 0) : -1;
        const char *name = id >= 0 ? Charset_Name((CharsetId)id) : nullptr;
        if (!name)
            name = DEFAULT_CHARSET_NAME;
        return DomBind_StringResult(ctx, value, name, (int32_t)std::strlen(name));
    }
    default: return 0;
    }
}

// nodeValue of text, CDATA and comment nodes: the node's text.
int text_value(ScriptContextHandle ctx, PageDocument *pd, void *node, ScriptValue *value)
{
    const TextNode *t = (const TextNode *)node;
    const char *text = Document_LockText(&pd->tree);
    ScriptString s = Script_NewString(text ? text + t->offset : "", text ? t->length : 0);
    Document_UnlockText(&pd->tree);
    if (!s) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    *value = Script_StringValue(s);
    return 1;
}

// Replaces a character-data node's whole text by ToString of the value.
int set_text_value(ScriptContextHandle ctx, int32_t obj, PageDocument *pd, void *node, const ScriptValue *value)
{
    ScriptValue s = Script_Undefined();
    if (!Script_ToStringValue(ctx, value, &s))
        return 0;
    const TextNode *t = (const TextNode *)node;
    const char *old = Document_LockText(&pd->tree);
    int32_t count = old ? Charset_CountChars(old + t->offset, t->length, pd->tree.charset) : 0;
    Document_UnlockText(&pd->tree);
    Heap_Lock(s.string);
    int32_t answer = DomBind_EditText(ctx, obj, 0, count < 0 ? 0 : count, Script_StringBytes(s.string),
                                      Script_StringLength(s.string));
    Heap_Unlock(s.string);
    Script_ReleaseValue(&s);
    return answer == BIND_DONE ? 1 : 0;
}

int node_value(ScriptContextHandle ctx, int32_t obj, int32_t iface, ScriptValue *value, int get)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t type = node_type_of(engine, iface);
    if (type == NT_ATTRIBUTE)
        return DomBind_AttrNodeValue(ctx, obj, value, get, 0);
    if (type == 7)
        return 0;
    if (type != NT_TEXT && type != NT_CDATA && type != NT_COMMENT) {
        if (get)
            *value = Script_Null();
        return 1;
    }
    PageDocument *pd = nullptr;
    void *node = nullptr;
    if (!DomBind_ObjectNode(engine, obj, &pd, &node) || !node || !pd)
        return 0;
    if (PageDoc_NodePending(pd, node)) {
        pause(ctx);
        return 0;
    }
    uint32_t t = Node_Type(node);
    if (t != NODE_TEXT && t != NODE_CDATA && t != NODE_COMMENT)
        return 0;
    return get ? text_value(ctx, pd, node, value) : set_text_value(ctx, obj, pd, node, value);
}

int read_name(ScriptContextHandle ctx, int32_t obj, int32_t iface, NodeProperty which, ScriptValue *value)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t type = node_type_of(engine, iface);
    if (which == NP_NODE_TYPE) {
        if (type < 0)
            return 0;
        *value = Script_Int(type);
        return 1;
    }
    int element = type == NT_ELEMENT;
    if (which == NP_NODE_NAME && !element) {
        switch (type) {
        case NT_ATTRIBUTE: return DomBind_AttrNodeName(ctx, obj, value);
        case NT_TEXT: return DomBind_StringResult(ctx, value, "#text", 5);
        case NT_CDATA: return DomBind_StringResult(ctx, value, "#cdata-section", 14);
        case NT_COMMENT: return DomBind_StringResult(ctx, value, "#comment", 8);
        case NT_DOCUMENT: return DomBind_StringResult(ctx, value, "#document", 9);
        case NT_FRAGMENT: return DomBind_StringResult(ctx, value, "#document-fragment", 18);
        default: return null_result(value);
        }
    }
    if (type == NT_ATTRIBUTE && which != NP_TAG_NAME) {
        int32_t owner = 0;
        Atom ns = nullptr, prefix = nullptr, local = nullptr;
        if (!DomBind_AttrKey(engine, obj, &owner, &ns, &prefix, &local, nullptr))
            return null_result(value);
        if (which == NP_LOCAL_NAME)
            return atom_or_null(ctx, local, value);
        return atom_or_null(ctx, which == NP_NAMESPACE_URI ? ns : prefix, value);
    }
    PageDocument *pd = nullptr;
    void *node = nullptr;
    if (!DomBind_ObjectNode(engine, obj, &pd, &node) || !node || !pd || !is_element(node)) {
        if (which == NP_TAG_NAME)
            return 0;
        return null_result(value);
    }
    ElementNode *e = (ElementNode *)node;
    switch (which) {
    case NP_NODE_NAME:
    case NP_TAG_NAME: return element_name(ctx, pd, node, 1, value);
    case NP_LOCAL_NAME: return element_name(ctx, pd, node, 0, value);
    case NP_NAMESPACE_URI: return atom_or_null(ctx, e->ns ? e->ns->uri : nullptr, value);
    case NP_PREFIX: return atom_or_null(ctx, e->ns ? e->ns->prefix : nullptr, value);
    default: return 0;
    }
}

int other_links(ScriptContextHandle ctx, int32_t obj, int32_t iface, NodeProperty which, ScriptValue *value)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t type = node_type_of(engine, iface);
    if (which == NP_OWNER_ELEMENT) {
        if (type != NT_ATTRIBUTE)
            return null_result(value);
        int32_t owner = 0;
        Atom ns = nullptr, prefix = nullptr, local = nullptr;
        if (!DomBind_AttrKey(engine, obj, &owner, &ns, &prefix, &local, nullptr) || !owner)
            return null_result(value);
        // An Attr the document made belongs to no element until one takes it.
        if (node_type_of(engine, DomBind_HostWords(engine, owner).iface) != NT_ELEMENT)
            return null_result(value);
        *value = Script_ObjectValue(engine, owner);
        return 1;
    }
    PageDocument *pd = nullptr;
    void *node = nullptr;
    if (!DomBind_ObjectNode(engine, obj, &pd, &node) || !pd)
        return null_result(value);
    if (which == NP_DOCUMENT_ELEMENT) {
        void *e = first_element(pd, iface == IFACE_HTML_DOCUMENT ? HTML_EL_HTML : -1);
        return e ? wrap(ctx, obj, e, 0, IFACE_NONE, value) : null_result(value);
    }
    // ownerDocument and document.
    if (type == NT_DOCUMENT || !pd->tree.heap.root)
        return null_result(value);
    return wrap(ctx, obj, pd->tree.heap.root, WRAP_KEY_DOCUMENT, IFACE_NONE, value);
}


// The InterfaceId of an interface name, IFACE_NONE when it has none.
int32_t iface_named(const char *name)
{
    const KeywordRow *row = DomBind_FindClassName(nullptr, name, (int32_t)std::strlen(name), nullptr, nullptr);
    if (!row || row->id >= DOM_CLASS_INTERFACE_ROWS)
        return IFACE_NONE;
    return ((const DomClassRow *)row)->value_interface;
}

int is_iface(int32_t iface, const char *name) { return iface != IFACE_NONE && iface == iface_named(name); }

int32_t control_record(ScriptContextHandle ctx, int32_t obj, PageView **view, FormControlRecord **control);

// An option's value: its value attribute's, else its text (as the select's
// value reads it); without a control record the attribute.
int option_value(ScriptContextHandle ctx, int32_t obj, int32_t iface, const KeywordRow *row, ScriptValue *value)
{
    PageView *view = nullptr;
    FormControlRecord *control = nullptr;
    if (control_record(ctx, obj, &view, &control) != BIND_DONE)
        return 0;
    if (!control || control->common.kind != CONTROL_OPTION)
        return DomBind_ControlValue(ctx, obj, iface, row, value, 1);
    HandleString text = control->common.value ? control->common.value : control->tail.option.text;
    if (!text)
        return DomBind_StringResult(ctx, value, "", 0);
    ScriptString s = Script_NewString((const char *)Heap_Lock(text), HStr_Length(text));
    Heap_Unlock(text);
    if (!s) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    *value = Script_StringValue(s);
    return 1;
}

// value, defaultValue, checked, selected and the select's index.
int control_value(ScriptContextHandle ctx, int32_t obj, int32_t iface, const KeywordRow *row, NodeProperty which,
                  ScriptValue *value, int get)
{
    switch (which) {
    case NP_VALUE:
        if (node_type_of(engine_of(ctx), iface) == NT_ATTRIBUTE)
            return DomBind_AttrNodeValue(ctx, obj, value, get, 0);
        if (is_iface(iface, "HTMLSelectElement"))
            return DomBind_SelectIndexValue(ctx, obj, row, value, get);
        if (is_iface(iface, "HTMLParamElement"))
            return DomBind_ReflectNamed(ctx, obj, "value", 5, value, get, 0);
        if (is_iface(iface, "HTMLLIElement"))
            return DomBind_AttrIntByName(ctx, obj, "value", 5, value, get);
        if (is_iface(iface, "HTMLOptionElement") && get)
            return option_value(ctx, obj, iface, row, value);
        if (is_iface(iface, "HTMLInputElement") || is_iface(iface, "HTMLTextAreaElement") ||
            is_iface(iface, "HTMLButtonElement") || is_iface(iface, "HTMLOptionElement"))
            return DomBind_ControlValue(ctx, obj, iface, row, value, get);
        return 0;
    case NP_DEFAULT_VALUE:
        if (is_iface(iface, "HTMLInputElement") && !get)
            return DomBind_ReflectString(ctx, obj, HTML_AT_VALUE, value, 0);
        if (is_iface(iface, "HTMLInputElement") || is_iface(iface, "HTMLTextAreaElement"))
            return DomBind_ControlValue(ctx, obj, iface, row, value, get);
        return 0;
    case NP_CHECKED:
    case NP_DEFAULT_CHECKED:
        return is_iface(iface, "HTMLInputElement") ? DomBind_InputChecked(ctx, obj, row, value, get) : 0;
    case NP_SELECTED:
    case NP_DEFAULT_SELECTED:
        return is_iface(iface, "HTMLOptionElement") ? DomBind_OptionSelected(ctx, obj, row, value, get) : 0;
    case NP_SELECTED_INDEX:
        return is_iface(iface, "HTMLSelectElement") ? DomBind_SelectIndexValue(ctx, obj, row, value, get) : 0;
    default:
        return 0;
    }
}

// An anchor's URL part: read from its resolved href, written as a new href.
int url_part(ScriptContextHandle ctx, int32_t obj, const DomName &name, ScriptValue *value, int get)
{
    int32_t part = DomBind_UrlPartId(name.bytes, name.length);
    if (part < 0)
        return 0;
    Atom href = nullptr;
    int32_t status = DomBind_ResolvedHref(ctx, obj, &href);
    if (status == BIND_PENDING) {
        pause(ctx);
        return 0;
    }
    if (status != BIND_DONE) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    DocumentFrame *frame = frame_of(engine_of(ctx), obj);
    EngineContext *context = frame && frame->frame_class ? frame->frame_class->context : nullptr;
    Atom url = href && Atom_Length(href) > 0 ? href : nullptr;
    int done = 0;
    if (get) {
        *value = Script_Undefined();
        (void)DomBind_UrlPart(ctx, context, part, url, nullptr, 0, value, 1);
        done = value->type == SCRIPT_STRING || value->type == SCRIPT_STRING2;
    } else {
        HandleString made = DomBind_UrlPart(ctx, context, part, url, nullptr, 0, value, 0);
        if (made) {
            int32_t answer = DomBind_SetAttrText(ctx, obj, HTML_AT_HREF, (const char *)Heap_Lock(made),
                                                 HStr_Length(made));
            Heap_Unlock(made);
            Heap_FreeHandleAndBlock(made);
            done = answer == BIND_DONE || answer == BIND_REFUSED;
        }
    }
    if (href)
        Atom_AddRef(href, -1);
    return done;
}

// The first descendant element of the HTML vocabulary row id, null none.
void *first_descendant(PageDocument *pd, void *root, int32_t id)
{
    NodeHeap *heap = &pd->tree.heap;
    void *at = NodeHeap_Header(heap, root)->first_child;
    for (int32_t steps = 0; at && steps < DOCUMENT_ELEMENT_SEARCH_MAX; steps++) {
        if (held_back(&pd->tree, at))
            return nullptr;
        if (element_is(at, id))
            return at;
        at = NodeHeap_NextBelow(heap, at, root);
    }
    return nullptr;
}

// body of a document, caption, tHead and tFoot of a table.
int first_named(ScriptContextHandle ctx, int32_t obj, int32_t iface, NodeProperty which, ScriptValue *value, int get)
{
    if (which == NP_BODY ? !is_iface(iface, "HTMLDocument") : !is_iface(iface, "HTMLTableElement"))
        return 0;
    if (!get)
        return 1;   // assignments are dropped
    PageDocument *pd = nullptr;
    void *node = nullptr;
    if (!DomBind_ObjectNode(engine_of(ctx), obj, &pd, &node) || !pd || !node)
        return 0;
    int32_t id = which == NP_BODY ? HTML_EL_BODY : which == NP_CAPTION ? HTML_EL_CAPTION
               : which == NP_THEAD ? HTML_EL_THEAD : HTML_EL_TFOOT;
    void *found = first_descendant(pd, node, id);
    if (!found)
        return which == NP_BODY ? 0 : null_result(value);
    return wrap(ctx, obj, found, 0, IFACE_NONE, value);
}


// The serialiser's modes of the markup properties.
constexpr uint32_t MARKUP_MODE_TEXT = HTML_OUT_TEXT_ONLY | HTML_OUT_RAW_TEXT;

int handle_string_result(ScriptContextHandle ctx, ScriptValue *value, HandleString text)
{
    if (!text) {
        *value = Script_Undefined();
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    ScriptString s = Script_NewString((const char *)Heap_Lock(text), HStr_Length(text));
    Heap_Unlock(text);
    Heap_FreeHandleAndBlock(text);
    if (!s) {
        *value = Script_Undefined();
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    *value = Script_StringValue(s);
    return 1;
}

// ToString of the value inserted at the element: parsed as markup, or as
// text; replacing its content, or the element itself.
int insert_markup(ScriptContextHandle ctx, int32_t obj, PageDocument *pd, void *node, const ScriptValue *value,
                  int outer, int text)
{
    ScriptValue s = Script_Undefined();
    if (!Script_ToStringValue(ctx, value, &s))
        return 0;
    OriginRecord origin;
    ScriptAdapter_ScriptOrigin(ctx, obj, &origin);
    Heap_Lock(s.string);
    int32_t status = Fragment_Insert(pd, node, Script_StringBytes(s.string), Script_StringLength(s.string),
                                     outer ? FRAGMENT_OUTER : FRAGMENT_INNER, text ? 1 : 0, 0, &origin);
    Heap_Unlock(s.string);
    Script_ReleaseValue(&s);
    switch (status) {
    case 0: return 1;
    case -2: pause(ctx); return 0;
    case ST_INVALID: DomBind_ThrowException(ctx, DOM_HIERARCHY_REQUEST_ERR); return 0;
    default: Script_SetOutOfMemory(ctx); return 0;
    }
}

// innerHTML, outerHTML, innerText, outerText and textContent.
int markup_value(ScriptContextHandle ctx, int32_t obj, int32_t iface, NodeProperty which, ScriptValue *value, int get)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t type = node_type_of(engine, iface);
    if (which == NP_TEXT_CONTENT && type != NT_ELEMENT) {
        if (type == NT_TEXT || type == NT_CDATA || type == NT_COMMENT || type == 7)
            return node_value(ctx, obj, iface, value, get);
        if (get)
            *value = Script_Null();
        return 1;
    }
    PageDocument *pd = nullptr;
    void *node = nullptr;
    if (!DomBind_ObjectNode(engine, obj, &pd, &node) || !pd || !node || !is_element(node))
        return 0;
    if (PageDoc_NodePending(pd, node)) {
        pause(ctx);
        return 0;
    }
    int outer = which == NP_OUTER_HTML || which == NP_OUTER_TEXT;
    int text = which == NP_INNER_TEXT || which == NP_OUTER_TEXT || which == NP_TEXT_CONTENT;
    if (!get)
        return insert_markup(ctx, obj, pd, node, value, outer, text);
    HandleString out = nullptr;
    if (which == NP_TEXT_CONTENT) {
        (void)Xml_Serialize(&pd->tree, node, node, XML_OUT_ENDS | XML_OUT_TEXT_ONLY | XML_OUT_RAW_TEXT, &out);
    } else {
        uint32_t mode = (outer ? HTML_OUT_OUTER : 0u) | (text ? MARKUP_MODE_TEXT : 0u) |
                        (xml_document(pd) ? HTML_OUT_SELF_CLOSE : 0u);
        (void)Markup_SerializeHtml(&pd->tree, node, mode, &out);
    }
    return handle_string_result(ctx, value, out);
}


// The cookie jar of the object's frame, null none.
CookieJar *jar_of(DocumentFrame *frame)
{
    EngineContext *context = frame && frame->frame_class ? frame->frame_class->context : nullptr;
    return context && context->net ? &context->net->library.cookies : nullptr;
}

// 1 when the text holds a control byte (a cookie text must hold none:
// a line break would end the header it goes into).
int has_control_byte(const char *text, int32_t length)
{
    for (int32_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c < 0x20 || c == 0x7f)
            return 1;
    }
    return 0;
}

// The object's view: its host words' one, else the accessor's.
DocumentBinding *view_of(ScriptEngine *engine, int32_t obj, DocumentBinding *view)
{
    DocumentBinding *db = DomBind_HostWords(engine, obj).db;
    return db ? db : view;
}

// A host hook's answer as the property's value: its text, the empty
// string, or undefined (declined) for any other answer; fallback stands
// in when the hook gave no text.
int hook_result(ScriptContextHandle ctx, ScriptValue *value, int answer, const char *text, int32_t length,
                const char *fallback, int32_t fallback_length)
{
    if (answer == DOM_HOOK_EMPTY)
        return DomBind_StringResult(ctx, value, "", 0);
    if (answer != DOM_HOOK_TEXT)
        return 0;
    if (!text || length < 0)
        return DomBind_StringResult(ctx, value, fallback ? fallback : "", fallback ? fallback_length : 0);
    return DomBind_StringResult(ctx, value, text, length);
}

// 1 for a question whether to store cookies offered to the jar (the object).
int asks_about_cookies(EngineRequest *request, void *jar)
{
    return request->kind == REQUEST_COOKIE_CONFIRM && (void *)Request_CookieArgs(request)->jar == jar;
}

// 1 while a question whether to store cookies of the frame's jar waits in
// the engine's queue: a read then waits for its answer.
int cookie_question_waiting(DocumentFrame *frame, CookieJar *jar)
{
    EngineContext *context = frame && frame->frame_class ? frame->frame_class->context : nullptr;
    if (!context || !context->requests.tree)
        return 0;
    RequestFilter filter = {FILTER_FUNCTION, jar, (intptr_t)asks_about_cookies, 0};
    return Request_HasListener(&context->requests, &filter) != 0;
}

// The URL whose cookies a page reads and writes, with a new reference: the
// archive's own for a page out of a web archive, else the page's load URL.
Atom cookie_url(LoadHandle *load)
{
    Atom source = DomBind_OriginUrl(load, nullptr);
    if (!source)
        return LoadHandle_GetUrlWithFragment(load, nullptr);
    Atom_AddRef(source, 1);
    return source;
}

// document.cookie: the host's hook when it has one; else the Cookie header
// the jar builds for the document's URL without HttpOnly cookies, once no
// question about storing cookies is waiting; a write offers the text to the
// jar as a script's.
int cookie_value(ScriptContextHandle ctx, DocumentBinding *view, int32_t obj, ScriptValue *value, int get)
{
    ScriptEngine *engine = engine_of(ctx);
    DocumentFrame *frame = frame_of(engine, obj);
    LoadHandle *load = frame ? frame->document_load : nullptr;
    CookieJar *jar = jar_of(frame);
    if (get) {
        DomBinding *binding = DomBind_Of(engine);
        auto hook = binding ? (DomCookieHook)binding->hooks[BIND_HOOK_COOKIE] : nullptr;
        if (hook) {
            const char *text = nullptr;
            int32_t length = 0;
            int answer = hook(ctx, view_of(engine, obj, view), obj, &text, &length);
            return hook_result(ctx, value, answer, text, length, nullptr, 0);
        }
        if (!load || !jar || !(frame->settings[WS_OPTIONS_A] & FRAME_OPTION_COOKIES))
            return DomBind_StringResult(ctx, value, "", 0);
        if (cookie_question_waiting(frame, jar)) {
            pause(ctx);
            return 0;
        }
        Atom url = cookie_url(load);
        if (!url) {
            Script_SetOutOfMemory(ctx);
            return 0;
        }
        const char *text = Atom_Text(url);
        int32_t length = Atom_Length(url);
        int secure = length >= 6 && Str_EqualNoCase(text, 6, "https:", 6);
        int32_t header_length = 0;
        HandleString header = Cookie_BuildScriptHeader(jar, text, length, secure, &header_length);
        Atom_AddRef(url, -1);
        if (!header)
            return DomBind_StringResult(ctx, value, "", 0);
        ScriptString made = Script_NewString((const char *)Heap_Lock(header), header_length);
        Heap_Unlock(header);
        Heap_FreeHandleAndBlock(header);
        if (!made) {
            Script_SetOutOfMemory(ctx);
            return 0;
        }
        *value = Script_StringValue(made);
        return 1;
    }
    ScriptValue s = Script_Undefined();
    if (!Script_ToStringValue(ctx, value, &s))
        return 0;
    int done = 1;
    Heap_Lock(s.string);
    const char *text = Script_StringBytes(s.string);
    int32_t length = Script_StringLength(s.string);
    if (load && jar && !has_control_byte(text, length)) {
        Atom url = cookie_url(load);
        if (!url || Cookie_AcceptFromScript(jar, url, text, length) == ST_NO_MEMORY) {
            Script_SetOutOfMemory(ctx);
            done = 0;
        }
        if (url)
            Atom_AddRef(url, -1);
    }
    Heap_Unlock(s.string);
    Script_ReleaseValue(&s);
    return done;
}


// The referrer the loader kept for the frame's load; empty when there is
// none or the window sends no referrers. A host's hook decides instead; it
// too sees no referrer when the window sends none.
int referrer_value(ScriptContextHandle ctx, DocumentBinding *view, int32_t obj, ScriptValue *value)
{
    ScriptEngine *engine = engine_of(ctx);
    DocumentFrame *frame = frame_of(engine, obj);
    LoadHandle *load = frame ? frame->document_load : nullptr;
    Atom referrer = load ? load->referrer : nullptr;
    if (referrer && !(frame->settings[WS_OPTIONS_A] & FRAME_OPTION_REFERRER))
        referrer = nullptr;
    const char *bytes = referrer ? Atom_Text(referrer) : nullptr;
    int32_t length = referrer ? Atom_Length(referrer) : 0;
    DomBinding *binding = DomBind_Of(engine);
    auto hook = binding ? (DomReferrerHook)binding->hooks[BIND_HOOK_REFERRER] : nullptr;
    if (hook) {
        const char *text = nullptr;
        int32_t text_length = 0;
        int answer = hook(ctx, view_of(engine, obj, view), obj, bytes, length, binding->hooks[BIND_HOOK_REFERRER_DATA],
                          &text, &text_length);
        return hook_result(ctx, value, answer, text, text_length, bytes, length);
    }
    return DomBind_StringResult(ctx, value, bytes ? bytes : "", length);
}


// The element's form control record: BIND_DONE (control null: none),
// BIND_PENDING (paused) or BIND_NOT_APPLICABLE.
int32_t control_record(ScriptContextHandle ctx, int32_t obj, PageView **view, FormControlRecord **control)
{
    *view = nullptr;
    *control = nullptr;
    PageDocument *pd = nullptr;
    void *node = nullptr;
    if (!DomBind_ObjectNode(engine_of(ctx), obj, &pd, &node) || !pd || !node || !is_element(node))
        return BIND_NOT_APPLICABLE;
    if (PageDoc_NodePendingLayout(pd, node)) {
        pause(ctx);
        return BIND_PENDING;
    }
    DocumentFrame *frame = pd->holder ? pd->holder->frame : nullptr;
    *view = frame ? &frame->page_view : nullptr;
    *control = *view ? Viewer_ControlOfElement(node) : nullptr;
    return BIND_DONE;
}

int text_control(const FormControlRecord *c)
{
    uint32_t kind = c->common.kind;
    return kind == CONTROL_TEXT || kind == CONTROL_PASSWORD || kind == CONTROL_FILE || kind == CONTROL_HIDDEN ||
           kind == CONTROL_TEXT_AREA;
}

// form, index and maxLength.
int control_links(ScriptContextHandle ctx, int32_t obj, int32_t iface, NodeProperty which, ScriptValue *value,
                  int get)
{
    if (which == NP_MAX_LENGTH && !get)
        return is_iface(iface, "HTMLInputElement") ? DomBind_ReflectInt(ctx, obj, HTML_AT_MAXLENGTH, value, 0) : 0;
    if (!get)
        return 1;   // form and index: assignments are dropped
    int control_owner = is_iface(iface, "HTMLInputElement") || is_iface(iface, "HTMLSelectElement") ||
                        is_iface(iface, "HTMLTextAreaElement") || is_iface(iface, "HTMLOptionElement");
    if (which == NP_FORM && !control_owner)
        return DomBind_AncestorOfType(ctx, obj, HTML_EL_FORM, value);
    if ((which == NP_INDEX && !is_iface(iface, "HTMLOptionElement")) ||
        (which == NP_MAX_LENGTH && !is_iface(iface, "HTMLInputElement")))
        return 0;
    PageView *view = nullptr;
    FormControlRecord *control = nullptr;
    if (control_record(ctx, obj, &view, &control) != BIND_DONE)
        return 0;
    switch (which) {
    case NP_FORM:
        if (!control)
            return 0;
        if (!control->form || !control->form->element)
            return null_result(value);
        return wrap(ctx, obj, control->form->element, 0, IFACE_NONE, value);
    case NP_INDEX:
        *value = Script_Int(control ? FormControl_OptionIndex(view, control) : -1);
        return 1;
    case NP_MAX_LENGTH:
        *value = Script_Int(control && text_control(control) ? control->tail.text.max_length : -1);
        return 1;
    default:
        return 0;
    }
}


// type: the control type of form controls, an attribute on the others.
int type_value(ScriptContextHandle ctx, int32_t obj, int32_t iface, ScriptValue *value, int get)
{
    int input = is_iface(iface, "HTMLInputElement"), button = is_iface(iface, "HTMLButtonElement");
    int select = is_iface(iface, "HTMLSelectElement"), area = is_iface(iface, "HTMLTextAreaElement");
    if (!input && !button && !select && !area) {
        if (is_iface(iface, "HTMLLinkElement") || is_iface(iface, "HTMLUListElement") ||
            is_iface(iface, "HTMLOListElement") || is_iface(iface, "HTMLLIElement"))
            return DomBind_ReflectString(ctx, obj, HTML_AT_TYPE, value, get);
        if (is_iface(iface, "HTMLStyleElement") || is_iface(iface, "HTMLAnchorElement") ||
            is_iface(iface, "HTMLObjectElement") || is_iface(iface, "HTMLParamElement") ||
            is_iface(iface, "HTMLScriptElement"))
            return DomBind_ReflectNamed(ctx, obj, "type", 4, value, get, 0);
        return 0;
    }
    if (!get) {
        if (select || area)
            return 0;
        int32_t answer = DomBind_SetAttrValue(ctx, obj, HTML_AT_TYPE, value);
        return answer == BIND_DONE || answer == BIND_REFUSED;   // a refused value drops the write
    }
    if (area)
        return DomBind_StringResult(ctx, value, "textarea", 8);
    PageView *view = nullptr;
    FormControlRecord *control = nullptr;
    if (control_record(ctx, obj, &view, &control) != BIND_DONE)
        return 0;
    int32_t kind = control ? (int32_t)control->common.kind : select ? CONTROL_SELECT : button ? CONTROL_SUBMIT
                                                                                           : CONTROL_TEXT;
    if (kind == CONTROL_SELECT) {
        ScriptValue multiple = Script_Undefined();
        if (!DomBind_ReflectBool(ctx, obj, HTML_AT_MULTIPLE, &multiple, 1))
            return 0;
        return multiple.integer ? DomBind_StringResult(ctx, value, "select-multiple", 15)
                                : DomBind_StringResult(ctx, value, "select-one", 10);
    }
    const char *name = kind >= 0 && kind < (int32_t)(sizeof CONTROL_TYPE_NAMES / sizeof *CONTROL_TYPE_NAMES)
                           ? CONTROL_TYPE_NAMES[kind] : "";
    return DomBind_StringResult(ctx, value, name, (int32_t)std::strlen(name));
}


// The text of the element's first child when that is a text node, else "".
int first_child_text(ScriptContextHandle ctx, PageDocument *pd, void *node, ScriptValue *value)
{
    void *child = NodeHeap_Header(&pd->tree.heap, node)->first_child;
    if (child && Node_Type(child) == NODE_TEXT)
        return text_value(ctx, pd, child, value);
    return DomBind_StringResult(ctx, value, "", 0);
}

// text: the body's text colour; an option's text content; a title's text,
// which once the title is built is the document's title; a script's source.
int element_text(ScriptContextHandle ctx, int32_t obj, int32_t iface, ScriptValue *value, int get)
{
    if (is_iface(iface, "HTMLBodyElement"))
        return DomBind_ReflectColor(ctx, obj, HTML_AT_TEXT, value, get);
    int option = is_iface(iface, "HTMLOptionElement"), title = is_iface(iface, "HTMLTitleElement");
    if (!option && !title && !is_iface(iface, "HTMLScriptElement"))
        return 0;
    ScriptEngine *engine = engine_of(ctx);
    PageDocument *pd = nullptr;
    void *node = nullptr;
    if (!DomBind_ObjectNode(engine, obj, &pd, &node) || !pd || !node || !is_element(node))
        return 0;
    if (!option && !title)
        return get ? first_child_text(ctx, pd, node, value) : 1;   // a script's source is not replaced
    if (PageDoc_NodePending(pd, node)) {
        pause(ctx);
        return 0;
    }
    if (option) {
        if (!get)
            return insert_markup(ctx, obj, pd, node, value, 0, 1);
        HandleString out = nullptr;
        (void)Markup_SerializeHtml(&pd->tree, node, HTML_OUT_TEXT_ONLY | HTML_OUT_RAW_TEXT | HTML_OUT_BARE_CDATA,
                                   &out);
        return handle_string_result(ctx, value, out);
    }
    if (held_back(&pd->tree, node))
        return get ? first_child_text(ctx, pd, node, value) : 1;
    return DomBind_DocumentTitle(ctx, obj, frame_of(engine, obj), value, get);
}


// tBodies, areas and the rows of tables and sections: the live collection
// of the element's members.
int table_collection(ScriptContextHandle ctx, int32_t obj, NodeProperty which, ScriptValue *value)
{
    const char *marker = which == NP_TBODIES ? "tBodies" : which == NP_AREAS ? "areas" : "rows";
    return DomCollection_Make(ctx, obj, marker, nullptr, nullptr, IFACE_HTML_COLLECTION, value) ? 1 : 0;
}

// rowIndex, sectionRowIndex and cellIndex: the element's position in the
// rows of its table, the rows of its section or the cells of its row;
// undefined without a container or when the element is not a member.
int table_position(ScriptContextHandle ctx, int32_t obj, NodeProperty which, ScriptValue *value)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptValue container = Script_Undefined();
    if (which == NP_ROW_INDEX) {
        if (!DomBind_AncestorOfType(ctx, obj, HTML_EL_TABLE, &container))
            return 0;
    } else {
        PageDocument *pd = nullptr;
        void *node = nullptr;
        if (!DomBind_ObjectNode(engine, obj, &pd, &node) || !pd || !node)
            return 0;
        if (PageDoc_NodePending(pd, node)) {
            pause(ctx);
            return 0;
        }
        void *parent = NodeHeap_Header(&pd->tree.heap, node)->parent;
        if (parent && is_element(parent) && parent != pd->tree.heap.root &&
            !wrap(ctx, obj, parent, 0, IFACE_NONE, &container))
            return 0;
    }
    *value = Script_Undefined();
    if (container.type != SCRIPT_OBJECT)
        return 1;
    int32_t root = container.index;
    Script_RefObject(engine, root, 1);
    const char *marker = which == NP_ROW_INDEX ? "rowIndex" : which == NP_SECTION_ROW_INDEX ? "sectionRowIndex"
                                                                                          : "cellIndex";
    int32_t coll = DomCollection_Make(ctx, root, marker, nullptr, nullptr, IFACE_HTML_COLLECTION, nullptr);
    int32_t status = BIND_NO_MEMORY;
    int64_t index = -1;
    if (coll) {
        Script_RefObject(engine, coll, 1);
        int32_t member = obj;
        status = DomCollection_Item(ctx, coll, COLL_LOOKUP_INDEX_OF, &index, nullptr, 0, &member);
        if (status == BIND_DONE && !member)
            index = -1;
        Script_RefObject(engine, coll, -1);
    }
    Script_RefObject(engine, root, -1);
    switch (status) {
    case BIND_DONE:
        if (index >= 0 && index <= INT32_MAX)   // a position beyond that cannot be held in memory
            *value = Script_Int((int32_t)index);
        return 1;
    case BIND_PENDING:
        return 0;
    default:
        if (((ScriptContext *)ctx->block)->error_state == SCRIPT_STATE_NORMAL)
            Script_SetOutOfMemory(ctx);
        return 0;
    }
}


// contentWindow and contentDocument of frame and iframe elements: the
// child frame's window as the running script sees it, and that frame's
// document when the script may reach it (another origin's reads null).
int frame_contents(ScriptContextHandle ctx, int32_t obj, int32_t iface, NodeProperty which, ScriptValue *value)
{
    ScriptEngine *engine = engine_of(ctx);
    if (is_iface(iface, "HTMLObjectElement"))
        return null_result(value);   // an object shows no frame
    PageDocument *pd = nullptr;
    void *node = nullptr;
    if (!DomBind_ObjectNode(engine, obj, &pd, &node) || !pd || !node || !is_element(node))
        return 0;
    ScriptValue window = Script_Null();
    int32_t status = DomFrame_ContentWindow(DomBind_Of(engine), ctx, pd, node, &window);
    if (status == BIND_PENDING)
        return 0;
    if (status != BIND_DONE) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    if (which == NP_CONTENT_WINDOW || window.type != SCRIPT_OBJECT) {
        *value = window.type == SCRIPT_OBJECT ? window : Script_Null();
        return 1;
    }
    DocumentFrame *parent = pd->holder ? pd->holder->frame : nullptr;
    DocumentFrame *child = parent ? parent->first_child : nullptr;
    while (child && child->frame_element != node)
        child = child->next_sibling;
    DocumentBinding *own = child ? DomBind_FrameBinding(child) : nullptr;
    PageDocument *shown = child ? child->documents.current : nullptr;
    if (!own || !own->window_record || !shown || !shown->tree.heap.root)
        return null_result(value);
    ScriptValue document = Script_Undefined();
    int32_t made = DomBind_WrapDocumentNode(own->binding, ctx, own->window_record, shown->tree.heap.root,
                                            WRAP_KEY_DOCUMENT, IFACE_HTML_DOCUMENT, &document);
    if (!made) {
        if (((ScriptContext *)ctx->block)->error_state == SCRIPT_STATE_NORMAL)
            Script_SetOutOfMemory(ctx);
        return 0;
    }
    if (!DomBind_CheckAccess(ctx, made, ACCESS_GET, nullptr))
        return null_result(value);
    *value = document;
    return 1;
}

// activeElement: the focused element when the focus is in this document's
// frame; the frame element, in this document, of the child frame that
// holds the focus; else the body (or html) element, or on other documents
// the first element.
int active_element(ScriptContextHandle ctx, int32_t obj, int32_t iface, ScriptValue *value)
{
    ScriptEngine *engine = engine_of(ctx);
    PageDocument *pd = nullptr;
    if (!DomBind_ObjectDocument(engine, obj, &pd) || !pd)
        return 0;
    DocumentFrame *own = pd->holder ? pd->holder->frame : nullptr;
    DocumentFrame *at = own && own->window ? own->window->focus_frame : nullptr;
    while (at && (at->state_flags & FRAME_CONTAINER))
        at = at->parent;
    if (at && at == own) {
        // The frame's focus holds the focus item; its element is the answer.
        const auto *item = (const FocusItem *)own->focus_element;
        if ((own->state_flags & FRAME_VIEW_PREPARED) && item && item->kind == FOCUS_ITEM_KIND && item->element)
            return wrap(ctx, obj, item->element, 0, IFACE_NONE, value);
    } else if (at) {
        DocumentFrame *passed = at;
        for (int32_t depth = 0; passed->parent && passed->parent != own && depth < ACTIVE_FRAME_DEPTH_MAX; depth++)
            passed = passed->parent;
        if (passed->parent == own && passed->frame_element)
            return wrap(ctx, obj, passed->frame_element, 0, IFACE_NONE, value);
    }
    void *e = nullptr;
    if (iface == IFACE_HTML_DOCUMENT) {
        e = first_element(pd, HTML_EL_BODY);
        if (!e)
            e = first_element(pd, HTML_EL_HTML);
    } else {
        e = first_element(pd, -1);
    }
    return e ? wrap(ctx, obj, e, 0, IFACE_NONE, value) : null_result(value);
}


// 1 when the layout record shows a replaced image.
int image_record(const LayoutRecord *record)
{
    int32_t code = record ? record->code : 0;
    return (code >= CODE_IMAGE && code <= CODE_IMAGE_BLOCK) || (code >= CODE_IMAGE_2 && code <= CODE_IMAGE_2_BLOCK);
}

// complete: whether the image the element shows has loaded (its load event
// was posted); false while it has no image.
int image_complete(ScriptContextHandle ctx, int32_t obj, ScriptValue *value)
{
    PageDocument *pd = nullptr;
    void *node = nullptr;
    if (!DomBind_ObjectNode(engine_of(ctx), obj, &pd, &node) || !pd || !node || !is_element(node))
        return 0;
    DocumentFrame *frame = pd->holder ? pd->holder->frame : nullptr;
    RecordNode *record_node = (RecordNode *)((ElementNode *)node)->layout;
    const LayoutRecord *record = record_node ? &record_node->record : nullptr;
    // An image element's box is an inline box around the replaced item.
    LayoutNode *box = frame && image_record(record) && record->box ? Box_NodeOf(record->box) : nullptr;
    LayoutNode *item = box && Box_Kind(box) == BOX_KIND_INLINE ? ((LayoutInlineBox *)box)->item : nullptr;
    const ImageBoxContent *content = ImageBox_Content(item);
    ViewResource *resource =
        content && content->owner == record && content->use ? ImageUse_Resource(&frame->page_view, content->use)
                                                            : nullptr;
    int done = resource && resource->current_kind == RESOURCE_IMAGE &&
               (ViewResource_Image(resource)->image_flags & ImageFlag::LoadPosted);
    *value = Script_Bool(done);
    return 1;
}


// The sub-objects of a document and the style objects of an element: made
// on first read, found again later. A document's sub-object is keyed by
// its row; an element's style object by the element and which style.
int owned_object(ScriptContextHandle ctx, DocumentBinding *view, int32_t obj, const KeywordRow *row,
                 NodeProperty which, ScriptValue *value)
{
    ScriptEngine *engine = engine_of(ctx);
    HostWords words = DomBind_HostWords(engine, obj);
    DocumentBinding *db = words.db ? words.db : view;
    if (!db)
        return 0;
    int32_t made = 0;
    if (which == NP_STYLE || which == NP_CURRENT_STYLE) {
        PageDocument *pd = nullptr;
        void *node = nullptr;
        if (!DomBind_ObjectNode(engine, obj, &pd, &node) || !node || !is_element(node))
            return 0;
        WrapperEntry key{};
        key.kind = WRAP_STYLE;
        key.key_flag = (int16_t)(which == NP_CURRENT_STYLE ? 1 : 0);
        key.key[0] = obj;
        made = DomBind_WrapNode(db, ctx, &key, words.record, (int32_t)sizeof key,
                                which == NP_CURRENT_STYLE ? IFACE_CURRENT_STYLE : IFACE_CSS2_PROPERTIES, value);
    } else {
        int32_t iface = which == NP_IMPLEMENTATION ? IFACE_DOM_IMPLEMENTATION
                        : which == NP_PLUGINS      ? IFACE_PLUGIN_ARRAY
                                                   : IFACE_STYLE_SHEET_LIST;
        made = DomBind_WrapSubObject(db, ctx, obj, (intptr_t)row, 0, iface, value);
    }
    if (!made) {
        if (((ScriptContext *)ctx->block)->error_state == SCRIPT_STATE_NORMAL &&
            !(((ScriptContext *)ctx->block)->flags & SCRIPT_CTX_PAUSE))
            Script_SetOutOfMemory(ctx);
        return 0;
    }
    return 1;
}

}  // namespace

int DomBind_NodePropertyAccessor(ScriptContextHandle ctx, DocumentBinding *view, int32_t obj, int32_t iface,
                                 const KeywordRow *row, ScriptValue *value, int get)
{
    DomName name = {nullptr, 0};
    NodeProperty which;
    if (!row || !DomBind_FindDomProperty(nullptr, nullptr, row->id, nullptr, &name) || !name.bytes ||
        !property_of(name, &which))
        return 0;
    if (which == NP_ROWS && !is_iface(iface, "HTMLTableElement") && !is_iface(iface, "HTMLTableSectionElement"))
        return DomBind_ReflectAccessor(ctx, nullptr, obj, iface, row, value, get);   // a text area's or frame set's
    if (!value) {
        if (which == NP_TYPE)
            return !is_iface(iface, "HTMLSelectElement") && !is_iface(iface, "HTMLTextAreaElement");
        switch (which) {
        case NP_NODE_VALUE: case NP_PREFIX: case NP_BODY: case NP_CAPTION: case NP_THEAD: case NP_TFOOT:
        case NP_URL_PART: case NP_INNER_HTML: case NP_OUTER_HTML: case NP_INNER_TEXT: case NP_OUTER_TEXT:
        case NP_TEXT_CONTENT: case NP_COOKIE: case NP_FORM: case NP_INDEX: case NP_MAX_LENGTH: case NP_TEXT:
            return 1;
        case NP_VALUE: case NP_DEFAULT_VALUE: case NP_CHECKED: case NP_DEFAULT_CHECKED: case NP_SELECTED:
        case NP_DEFAULT_SELECTED: case NP_SELECTED_INDEX:
            return 1;
        default:
            return 0;
        }
    }
    switch (which) {
    case NP_VALUE: case NP_DEFAULT_VALUE: case NP_CHECKED: case NP_DEFAULT_CHECKED: case NP_SELECTED:
    case NP_DEFAULT_SELECTED: case NP_SELECTED_INDEX:
        return control_value(ctx, obj, iface, row, which, value, get);
    case NP_URL_PART:
        return url_part(ctx, obj, name, value, get);
    case NP_BODY: case NP_CAPTION: case NP_THEAD: case NP_TFOOT:
        return first_named(ctx, obj, iface, which, value, get);
    case NP_INNER_HTML: case NP_OUTER_HTML: case NP_INNER_TEXT: case NP_OUTER_TEXT: case NP_TEXT_CONTENT:
        return markup_value(ctx, obj, iface, which, value, get);
    case NP_COOKIE:
        return cookie_value(ctx, view, obj, value, get);
    case NP_REFERRER:
        return get ? referrer_value(ctx, view, obj, value) : 1;
    case NP_FORM: case NP_INDEX: case NP_MAX_LENGTH:
        return control_links(ctx, obj, iface, which, value, get);
    case NP_TYPE:
        return type_value(ctx, obj, iface, value, get);
    case NP_TEXT:
        return element_text(ctx, obj, iface, value, get);
    case NP_TBODIES: case NP_ROWS: case NP_AREAS:
        return get ? table_collection(ctx, obj, which, value) : 0;
    case NP_ROW_INDEX: case NP_SECTION_ROW_INDEX: case NP_CELL_INDEX:
        return get ? table_position(ctx, obj, which, value) : 0;
    case NP_CONTENT_WINDOW: case NP_CONTENT_DOCUMENT:
        return get ? frame_contents(ctx, obj, iface, which, value) : 1;
    case NP_ACTIVE_ELEMENT:
        return get ? active_element(ctx, obj, iface, value) : 1;
    case NP_COMPLETE:
        return get ? image_complete(ctx, obj, value) : 1;
    case NP_IMPLEMENTATION: case NP_PLUGINS: case NP_STYLE_SHEETS: case NP_STYLE: case NP_CURRENT_STYLE:
        return get ? owned_object(ctx, view, obj, row, which, value) : 1;   // assignments are dropped
    default:
        break;
    }
    if (!get) {
        if (which == NP_NODE_VALUE)
            return node_value(ctx, obj, iface, value, 0);
        return 1;   // the others are read only in effect: assignments are dropped
    }
    switch (which) {
    case NP_NODE_TYPE: case NP_NODE_NAME: case NP_TAG_NAME: case NP_LOCAL_NAME: case NP_NAMESPACE_URI:
    case NP_PREFIX:
        return read_name(ctx, obj, iface, which, value);
    case NP_NODE_VALUE: return node_value(ctx, obj, iface, value, 1);
    case NP_PARENT_NODE: case NP_PARENT_ELEMENT: case NP_FIRST_CHILD: case NP_LAST_CHILD:
    case NP_PREVIOUS_SIBLING: case NP_NEXT_SIBLING:
        return navigate(ctx, obj, iface, which, value);
    case NP_OWNER_DOCUMENT: case NP_DOCUMENT: case NP_OWNER_ELEMENT: case NP_DOCUMENT_ELEMENT:
        return other_links(ctx, obj, iface, which, value);
    case NP_URL: case NP_LAST_MODIFIED: case NP_COMPAT_MODE: case NP_CHARACTER_SET:
        return document_value(ctx, obj, which, value);
    default:
        return 0;
    }
}
