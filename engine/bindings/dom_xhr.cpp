// dom_xhr.cpp: XMLHttpRequest's record, its response and its task, and the
// standalone XML documents it parses (the script-visible methods and
// constructors are in dom_xhr_methods.cpp).
//
// Each XMLHttpRequest object (host class row 21) carries a movable XhrRecord
// in its internal value: the prepared LoadRequest, the state (0 to 4), the
// frame and realm of the script that made it, and the binding record of its
// response document. Every response is parsed as XML, whatever its type,
// into a standalone document record: a binding record whose body also
// holds an XmlParseContext with its own XML builder.
//
// A synchronous send pauses its own context until the response is whole;
// an asynchronous one leaves a host task on its view that advances the
// response and queues each state change's handler call as a script job.
// A handler call from inside a native (open, send) uses the native's
// re-entry: the native starts the call and is called again after it, the
// frame's first state word telling it where it stopped.
//
// Divisions: records and helpers; the response document; submission and
// advancing; the handler and the host task; the class row.

#include <cstring>

#include "engine/base/charset.h"
#include "engine/base/strings.h"
#include "engine/bindings/bindings.h"
#include "engine/bindings/dom_xhr_internal.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_settings.h"
#include "engine/base/status.h"
#include "engine/core/frame_load.h"
#include "engine/core/page_view.h"
#include "engine/core/request_queue.h"
#include "engine/markup/page_document.h"
#include "engine/markup/xml_document.h"
#include "engine/net/header_values.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"
#include "engine/net/post_body.h"
#include "engine/net/url.h"
#include "engine/script/script_functions.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"
#include "engine/viewer/script_jobs.h"

// ---------------------------------------------------------------- records

// The standalone document record: a binding record with the parse
// context behind it.
struct XhrDocumentRecord {
    // BindingRecord leads the struct, so a node read as a plain BindingRecord still finds its
    // fields at the right offsets. Keep it first.
    BindingRecord head;
    // Owned by the record and freed in release_document. Copies made by read_document share this
    // pointer, so code holding such a copy must not free it.
    XmlParseContext *parse;          // fixed block, or null
    ScriptRealmHandle environment;
    int32_t opened;                  // 1 once the document opened on its load
};

namespace {

ScriptContext *context_of(ScriptContextHandle ctx) { return (ScriptContext *)ctx->block; }
ScriptEngine *engine_of(ScriptContextHandle ctx) { return context_of(ctx)->engine; }
ScriptRealm *realm_block(ScriptRealmHandle realm) { return realm ? (ScriptRealm *)realm->block : nullptr; }

bool is_tchar(unsigned char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    // strchr also finds the terminating NUL of the list, so without the test of c a zero byte
    // would pass as a token character.
    return c && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Folds ASCII letters only, so the result does not depend on a locale. The text a is counted and
// need not end in NUL, while b must. Equal lengths are required first, which keeps the loop inside
// both texts.
bool equal_folded(const char *a, int32_t a_length, const char *b)
{
    int32_t n = (int32_t)std::strlen(b);
    if (a_length != n)
        return false;
    for (int32_t i = 0; i < n; i++) {
        unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'A' && x <= 'Z')
            x = (unsigned char)(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = (unsigned char)(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

bool starts_folded(const char *a, int32_t a_length, const char *prefix)
{
    int32_t n = (int32_t)std::strlen(prefix);
    // The length test comes first because equal_folded is told that a has n bytes and would read
    // past a shorter text. A name equal to the prefix itself also matches.
    return a_length >= n && equal_folded(a, n, prefix);
}

// The methods a script may send, matched without case and sent upper case.
struct MethodRow {
    const char *name;
    int32_t method;
};
// The number in the row is what goes on to the request, not the script's spelling, so "post" and
// "POST" both become METHOD_POST.
constexpr MethodRow kMethods[] = {
    {"GET", METHOD_GET}, {"HEAD", METHOD_HEAD}, {"POST", METHOD_POST},
    {"PUT", METHOD_PUT}, {"DELETE", METHOD_DELETE}, {"OPTIONS", METHOD_OPTIONS},
};
// Methods that tunnel or echo the request: refused as inhibited.
constexpr const char *kRefusedMethods[] = {"CONNECT", "TRACE", "TRACK"};

// Request header names a script may not set (the browser's own), and the
// prefixes of whole families of them.
constexpr const char *kForbiddenHeaders[] = {
    "Accept-Charset", "Accept-Encoding", "Access-Control-Request-Headers", "Access-Control-Request-Method",
    "Connection", "Content-Length", "Cookie", "Cookie2", "Date", "DNT", "Expect", "Host", "Keep-Alive",
    "Origin", "Referer", "Set-Cookie", "TE", "Trailer", "Transfer-Encoding", "Upgrade", "Via",
};
constexpr const char *kForbiddenPrefixes[] = {"Proxy-", "Sec-"};
constexpr const char *kMethodOverrideHeaders[] = {"X-HTTP-Method", "X-HTTP-Method-Override", "X-Method-Override"};

}  // namespace

// Sorts a method name in three steps: token characters, then the refused names, then the table.
// "get" gives METHOD_GET, "trace" gives XHR_METHOD_REFUSED, "PATCH" gives XHR_METHOD_UNSUPPORTED,
// and "GE T" gives XHR_METHOD_NOT_TOKEN because of the space. Null or empty text counts as not a
// token. Xhr_IsForbiddenHeader relies on the refused answer too.
int32_t Xhr_MethodFromText(const char *text, int32_t length)
{
    if (!text || length <= 0)
        return XHR_METHOD_NOT_TOKEN;
    for (int32_t i = 0; i < length; i++)
        if (!is_tchar((unsigned char)text[i]))
            return XHR_METHOD_NOT_TOKEN;
    for (const char *name : kRefusedMethods)
        if (equal_folded(text, length, name))
            return XHR_METHOD_REFUSED;
    for (const MethodRow &row : kMethods)
        if (equal_folded(text, length, row.name))
            return row.method;
    return XHR_METHOD_UNSUPPORTED;
}

// Returns 1 when the script may not set the header. The name alone decides for the fixed list and
// the prefixes; the value is read only for the method-override headers, and a null value there
// passes.
int Xhr_IsForbiddenHeader(const char *name, int32_t length, const char *value, int64_t value_length)
{
    for (const char *forbidden : kForbiddenHeaders)
        if (equal_folded(name, length, forbidden))
            return 1;
    for (const char *prefix : kForbiddenPrefixes)
        if (starts_folded(name, length, prefix))
            return 1;
    // The method-override headers may not name a refused method among
    // their comma-separated values.
    bool overrides = false;
    for (const char *override_name : kMethodOverrideHeaders)
        overrides = overrides || equal_folded(name, length, override_name);
    if (!overrides || !value)
        return 0;
    // Walks the comma-separated pieces. For "GET, trace" (length 10) the first piece is 0 to 3,
    // then at becomes 4; the second is 4 to 10, trimmed to 5 to 10, and "trace" is refused. When
    // end reaches value_length, at becomes one more than it and the loop stops.
    for (int64_t at = 0; at <= value_length;) {
        int64_t end = at;
        while (end < value_length && value[end] != ',')
            end++;
        int64_t first = at, last = end;
        while (first < last && (value[first] == ' ' || value[first] == '\t'))
            first++;
        while (last > first && (value[last - 1] == ' ' || value[last - 1] == '\t'))
            last--;
        // The length is bounded before it is cast to 32 bits. An empty piece, as after a trailing
        // comma, comes back as not a token and is passed over.
        if (last - first <= XHR_HEADER_NAME_MAX &&
            Xhr_MethodFromText(value + first, (int32_t)(last - first)) == XHR_METHOD_REFUSED)
            return 1;
        at = end + 1;
    }
    return 0;
}

// Returns 1 when name and value can stand in a header line. The name needs at least one character,
// but the value may be empty, and with length 0 its pointer is not read.
int Xhr_CheckHeader(const char *name, int32_t name_length, const char *value, int64_t value_length)
{
    if (!name || name_length <= 0 || name_length > XHR_HEADER_TEXT_MAX || value_length < 0 ||
        value_length > XHR_HEADER_TEXT_MAX)
        return 0;
    for (int32_t i = 0; i < name_length; i++)
        if (!is_tchar((unsigned char)name[i]))
            return 0;
    // A CR or LF would end the line early and let the value start a header of its own; a NUL would
    // cut the text short for code that reads it as a C string.
    for (int64_t i = 0; i < value_length; i++)
        if (value[i] == '\r' || value[i] == '\n' || value[i] == '\0')
            return 0;
    return 1;
}

namespace {

// ---------------------------------------------------------------- the response document

XhrDocumentRecord read_document(DomBinding *binding, int32_t id)
{
    // Starts zeroed, so a missing binding or an id of 0 yields a record with a null parse and no
    // references. The result is a copy: changes to it reach the tree only through write_document.
    XhrDocumentRecord d{};
    if (binding && id > 0)
        IdTree_GetData(&binding->records, id, (int32_t)sizeof d, &d);
    return d;
}
void write_document(DomBinding *binding, int32_t id, const XhrDocumentRecord &d)
{
    // Replaces the whole record, so a copy read earlier would undo what was written since. Read,
    // change and write back without other record calls in between.
    IdTree_SetData(&binding->records, id, (int32_t)sizeof d, &d);
}

// The record's destructor: closes the document and frees the parse context.
void release_document(DomBinding *binding, int32_t id, BindingRecord *)
{
    XhrDocumentRecord d = read_document(binding, id);
    if (d.parse) {
        XmlParseContext_Term(d.parse);
        Heap_Free(d.parse);
    }
    // The cleared pointers are written back so that a later read of this id cannot reach the freed
    // parse context.
    d.parse = nullptr;
    d.head.document = nullptr;
    write_document(binding, id, d);
}

}  // namespace

// Makes the record for a response or an empty document and returns its id, or 0 on failure. The
// parse context is built before the tree node, so each failure path has only the earlier steps to
// undo. The document pointer stays null until a document is opened or created in the context.
int32_t Xhr_NewDocumentRecord(DomBinding *binding, DocumentFrame *frame, ScriptRealmHandle environment)
{
    if (!binding || !binding->root_record || !binding->context)
        return 0;
    XmlParseContext *parse = (XmlParseContext *)Heap_Alloc((int64_t)sizeof(XmlParseContext));
    if (!parse)
        return 0;
    if (!XmlParseContext_Init(parse, binding->context)) {
        Heap_Free(parse);
        return 0;
    }
    int32_t id = IdTree_NewNode(&binding->records, (int32_t)sizeof(XhrDocumentRecord));
    if (!id) {
        XmlParseContext_Term(parse);
        Heap_Free(parse);
        return 0;
    }
    XhrDocumentRecord d{};
    d.head.frame = frame;
    d.head.db = nullptr;
    d.head.flags = RECORD_STANDALONE;
    // This one reference belongs to the caller, who drops it with DomBind_ReleaseRecord, as
    // reset_record does for a request's response.
    d.head.refs = 1;
    d.head.release = release_document;
    d.parse = parse;
    d.environment = environment;
    write_document(binding, id, d);
    // The node is linked in last, once its data is complete, so a walk of the tree does not meet a
    // half-filled record.
    IdTree_InsertAfter(&binding->records, binding->root_record, 0, id);
    return id;
}

// The parse context of a document record, or null.
static XmlParseContext *document_parse(DomBinding *binding, int32_t id)
{
    return id > 0 ? read_document(binding, id).parse : nullptr;
}

// The record's page document once it holds a tree, else null.
static PageDocument *document_of(DomBinding *binding, int32_t id)
{
    XmlParseContext *parse = document_parse(binding, id);
    // Null until XmlContext_Open or Xml_CreateEmptyDocument has put a document in the holder.
    return parse ? parse->holder.current : nullptr;
}

// Builds a document that has no load behind it. Both results are cleared first, so they read 0 and
// null on failure; on success the caller owns the record's one reference.
int32_t Xhr_CreateEmptyDocument(DomBinding *binding, DocumentFrame *frame, ScriptRealmHandle environment,
                                const char *ns, int32_t ns_length, const char *qualified, int32_t qualified_length,
                                int32_t *record_out, void **document_out)
{
    *record_out = 0;
    *document_out = nullptr;
    int32_t id = Xhr_NewDocumentRecord(binding, frame, environment);
    if (!id)
        return BIND_NO_MEMORY;
    XmlParseContext *parse = document_parse(binding, id);
    const char *prefix = nullptr, *local = qualified;
    int32_t prefix_length = 0, local_length = qualified_length;
    // Splits at the first colon. For "svg:rect" (length 8) i is 3, so the prefix is "svg" and the
    // local part has 8 - 3 - 1 = 4 characters, "rect". Without a colon the prefix stays null and
    // the whole name is local; a second colon stays in the local part.
    for (int32_t i = 0; qualified && i < qualified_length; i++)
        if (qualified[i] == ':') {
            prefix = qualified;
            prefix_length = i;
            local = qualified + i + 1;
            local_length = qualified_length - i - 1;
            break;
        }
    int32_t status = Xml_CreateEmptyDocument(parse, ns, ns_length, prefix, prefix_length, local, local_length,
                                             CHARSET_UTF8);
    if (status != 0) {
        // Gives back the only reference, which lets release_document free the parse context made
        // above. Failures other than lack of memory are all reported as BIND_BAD_ARGUMENT.
        DomBind_ReleaseRecord(binding, id, -1);
        return status == BIND_NO_MEMORY ? BIND_NO_MEMORY : BIND_BAD_ARGUMENT;
    }
    XhrDocumentRecord d = read_document(binding, id);
    // Sets by hand the same two fields that Xhr_Advance sets once a load has been opened.
    d.opened = 1;
    d.head.document = parse->holder.current;
    write_document(binding, id, d);
    *record_out = id;
    *document_out = parse->holder.current ? parse->holder.current->tree.heap.root : nullptr;
    return BIND_DONE;
}

// ---------------------------------------------------------------- record life

HeapHandle Xhr_FromObject(ScriptEngine *engine, int32_t obj)
{
    if (!engine || !obj)
        return nullptr;
    // The class is checked before the internal value is read, because another class may keep a
    // different kind of handle there.
    const ScriptClass *cls = Script_ObjectClass(engine, obj);
    if (!cls || cls->id != HOST_CLASS_XHR)
        return nullptr;
    // After xhr_finalize the internal value is undefined, so the object then answers null here.
    ScriptValue internal = Script_InternalValue(engine, obj);
    return internal.type == SCRIPT_PRIVATE ? internal.handle : nullptr;
}

namespace {

// The record owns its load only until XHR_LOAD_HANDED_OVER is set. From then on r->load is a
// borrowed pointer and the parse context answers for the load, so stopping or releasing it here
// would do so twice.
void release_load(XhrRecord *r)
{
    if (r->load && !(r->flags & XHR_LOAD_HANDED_OVER)) {
        LoadHandle_Stop(r->load);
        LoadHandle_Release(r->load);
    }
    r->load = nullptr;
    r->flags &= ~XHR_LOAD_HANDED_OVER;
}

// Brings a record in any state back to XHR_STATE_UNSENT and gives up its request, load and
// response. The generation, the pending job and the base URL are left alone: Xhr_ResetRequest
// raises the first, and the others are cleared by their own code.
void reset_record(XhrRecord *r)
{
    // Without XHR_PREPARED the request has already been released, as Xhr_Submit does, and must not
    // be released again.
    if (r->flags & XHR_PREPARED)
        Loader_ReleaseRequest(&r->request);
    std::memset(&r->request, 0, sizeof r->request);
    // Must run before the flags are cleared below, since it reads XHR_LOAD_HANDED_OVER to decide
    // who owns the load.
    release_load(r);
    if (r->response && r->store) {
        // A parse still going stops: the document stays as far as it got
        // for whoever holds its objects.
        if (XmlParseContext *parse = document_parse(r->store, r->response))
            PageDoc_StopAll(&parse->holder);
        // Drops the request's own reference only; the record lives on while others hold it.
        DomBind_ReleaseRecord(r->store, r->response, -1);
    }
    r->response = 0;
    r->flags = 0;
    r->ready_state = XHR_STATE_UNSENT;
}

}  // namespace

// Tests whether the record's fields agree with its state, returning 1 when they do. It changes
// nothing, and shows which combinations the functions that move the state have to leave behind.
int Xhr_CheckRecord(HeapHandle record)
{
    if (!record)
        return 0;
    XhrLocked l(record);
    const XhrRecord *r = l.r;
    // A bit outside this set fails the check, so a new record flag has to be added here as well.
    uint32_t known = XHR_ASYNC | XHR_PREPARED | XHR_PERMISSION_POSTED | XHR_GRANTED | XHR_LOAD_HANDED_OVER |
                     XHR_FAILED | XHR_PARSER;
    if (!r->store || r->ready_state < XHR_STATE_UNSENT || r->ready_state > XHR_STATE_DONE || (r->flags & ~known))
        return 0;
    bool prepared = (r->flags & XHR_PREPARED) != 0;
    // A request is held exactly while the record is opened and not sent.
    if (prepared != (r->ready_state == XHR_STATE_OPENED))
        return 0;
    // A prepared request needs a URL. Otherwise the URL, body and headers must all be null, which
    // is why the request is zeroed after each release.
    if (prepared ? !r->request.url : (r->request.url || r->request.body || r->request.extra_headers))
        return 0;
    if ((r->flags & XHR_GRANTED) && !(r->flags & XHR_PERMISSION_POSTED))
        return 0;
    if (r->pending_job && !(r->flags & XHR_ASYNC))
        return 0;
    // A failed record went through reset_record, so it has state 4 but neither load nor response.
    // It is answered here because the next rule would reject it.
    if (r->flags & XHR_FAILED)
        return r->ready_state == XHR_STATE_DONE && !r->load && !r->response;
    bool sent = r->ready_state >= XHR_STATE_SENT;
    // Load and response come as a pair: both present from XHR_STATE_SENT on, both absent before.
    if (sent != (r->load != nullptr) || sent != (r->response != 0))
        return 0;
    if ((r->flags & XHR_LOAD_HANDED_OVER) && r->ready_state < XHR_STATE_RECEIVING)
        return 0;
    if (r->response) {
        XhrDocumentRecord d = read_document(r->store, r->response);
        if (!(d.head.flags & RECORD_STANDALONE) || d.head.refs < 1 || !d.parse)
            return 0;
        // Once receiving, the record's document pointer must be the parse context's current one;
        // code that replaces the document has to update both.
        if (r->ready_state >= XHR_STATE_RECEIVING && (!d.opened || d.head.document != d.parse->holder.current))
            return 0;
    }
    return 1;
}

void Xhr_ResetRequest(HeapHandle record)
{
    if (!record)
        return;
    XhrLocked l(record);
    reset_record(l.r);
    // A host task remembers the generation it was made for. Raising it makes the old task end at
    // its next step instead of advancing a request it does not belong to.
    l.r->generation++;
}

// ---------------------------------------------------------------- submission and advancing

namespace {

// Appends the header line unless the request's header text holds one of that name.
int add_default_content_type(LoadRequest *request)
{
    if (request->extra_headers) {
        int32_t length = HStr_Length(request->extra_headers);
        const char *text = (const char *)Heap_Lock(request->extra_headers);
        bool found = false;
        // Goes line by line and compares only line starts. The colon is part of the text sought,
        // so a longer name such as "Content-Type-Extra" does not count as the header.
        for (int32_t at = 0; at < length && !found;) {
            int32_t end = at;
            while (end < length && text[end] != '\n')
                end++;
            found = starts_folded(text + at, end - at, "Content-Type:");
            at = end + 1;
        }
        // Unlocked before the call below, which adds to the same header text and may have to move
        // it.
        Heap_Unlock(request->extra_headers);
        if (found)
            return 1;
    }
    return Loader_AddRequestHeader(request, HEADER_CONTENT_TYPE, XHR_DEFAULT_CONTENT_TYPE,
                                   (int32_t)sizeof XHR_DEFAULT_CONTENT_TYPE - 1) == 1;
}

// The body text (in the script's charset) as UTF-8 in a new raw body, or null.
HeapHandle utf8_body(const char *text, int32_t length, CharsetId charset)
{
    HeapHandle body = PostBody_Create(POST_BODY_RAW, POST_KIND_SINGLE);
    if (!body)
        return nullptr;
    // An empty body is still a body; null is kept for failure, which Xhr_Submit turns into
    // BIND_NO_MEMORY.
    if (length == 0)
        return body;
    char *converted = nullptr;
    int32_t written = length;
    const char *bytes = text;
    if (charset != CHARSET_UTF8 && charset > 0) {
        // Converts in two passes: the first has no output and gives the size to allocate, the
        // second writes. Each pass gets a fresh range because the converter takes it by pointer
        // and may move it.
        CharsetRange measure{text, length};
        int32_t bound = Charset_Convert(nullptr, &measure, CHARSET_UTF8, charset);
        if (bound < 0) {
            PostBody_Release(body);
            return nullptr;
        }
        converted = (char *)Heap_Alloc((int64_t)bound + 1);
        if (!converted) {
            PostBody_Release(body);
            return nullptr;
        }
        CharsetRange range{text, length};
        written = Charset_Convert(converted, &range, CHARSET_UTF8, charset);
        if (written < 0) {
            Heap_Free(converted);
            PostBody_Release(body);
            return nullptr;
        }
        bytes = converted;
    }
    int set = PostBody_SetRaw(body, bytes, written);
    if (converted)
        Heap_Free(converted);
    if (set != 0) {
        PostBody_Release(body);
        return nullptr;
    }
    return body;
}

}  // namespace

// Takes an opened record to XHR_STATE_SENT. A record that is not prepared and opened is refused
// and left as it was; a later failure resets it to unsent. The generation does not change in
// either case.
int32_t Xhr_Submit(HeapHandle record, const char *body, int32_t body_length, int has_body, int32_t charset)
{
    XhrLocked l(record);
    XhrRecord *r = l.r;
    if (!r || !(r->flags & XHR_PREPARED) || r->ready_state != XHR_STATE_OPENED)
        return BIND_BAD_ARGUMENT;
    if (!r->response) {
        // The response record is made before the load, so running out of memory here leaves no
        // started load to stop.
        r->response = Xhr_NewDocumentRecord(r->store, r->frame, r->environment);
        if (!r->response) {
            reset_record(r);
            return BIND_NO_MEMORY;
        }
    }
    if (has_body) {
        if (!add_default_content_type(&r->request)) {
            reset_record(r);
            return BIND_NO_MEMORY;
        }
        HeapHandle made = utf8_body(body, body_length, charset);
        if (!made) {
            reset_record(r);
            return BIND_NO_MEMORY;
        }
        if (r->request.body)
            PostBody_Release(r->request.body);
        r->request.body = made;
    }
    LoadHandle *load = nullptr;
    int status = Loader_Submit(r->loader, &r->request, &load);
    // The request is released whether or not it was accepted. Zeroing it and clearing XHR_PREPARED
    // must come before reset_record below, which would otherwise release it a second time.
    Loader_ReleaseRequest(&r->request);
    std::memset(&r->request, 0, sizeof r->request);
    r->flags &= ~XHR_PREPARED;
    if (status != 0 || !load) {
        // This load was not yet stored in the record, so reset_record would not find it.
        if (load)
            LoadHandle_Release(load);
        reset_record(r);
        return status == BIND_NO_MEMORY ? BIND_NO_MEMORY : BIND_BAD_ARGUMENT;
    }
    // Every response is read as XML, whatever its declared type.
    load->content_type_override = MEDIA_TEXT_XML;
    // From here the record owns the load, until Xhr_Advance hands it to the parse context.
    r->load = load;
    r->ready_state = XHR_STATE_SENT;
    return BIND_DONE;
}

namespace {

// A missing load or job counts as failed. The HTTP status is not looked at, so a 404 with a body
// is an ordinary response.
bool load_failed(const LoadHandle *load)
{
    const LoadJob *job = load ? load->job : nullptr;
    return !job || (job->flags & (JOB_FAILED | JOB_CANCELLED)) || job->error < 0;
}

// A failed load is reported to the user interface (kind 29) when the
// engine reports failed loads that post no finish of their own.
void report_failure(XhrRecord *r)
{
    // Has to run before fail_record, which gives up the load whose job supplies the error, status
    // and URL.
    EngineContext *engine_ctx = r->store ? r->store->context : nullptr;
    const LoadJob *job = r->load ? r->load->job : nullptr;
    if (!engine_ctx || !job || !r->frame || !engine_ctx->settings[SET_REPORT_ALL_ERRORS].number)
        return;
    Atom url = job->url;
    if (url)
        Atom_AddRef(url, 1);
    (void)Request_PostLoadError(engine_ctx, job->error ? job->error : ST_FAIL, job->status, r->frame->window, r->frame,
                                url, r->load->flags & XHR_REPORTED_LOAD_FLAGS, 1, 0);
}

// A network failure: the request ends in state 4 with status 0.
void fail_record(XhrRecord *r)
{
    // The reset comes first because it sets the state to unsent and clears the flags; the two
    // values below would be lost in the other order.
    reset_record(r);
    r->ready_state = XHR_STATE_DONE;
    r->flags = XHR_FAILED;
}

}  // namespace

// Takes at most one state step per call, so that each change can have its own handler call.
// Returns 1 when the state changed; finished says whether nothing more is to come. Sent to
// receiving gives 1 and 0, waiting for data gives 0 and 0, reaching state 4 gives 1 and 1, and a
// record with nothing to do, or a null one, gives 0 and 1.
int Xhr_Advance(HeapHandle record, int *finished)
{
    *finished = 1;
    XhrLocked l(record);
    XhrRecord *r = l.r;
    if (!r)
        return 0;
    int32_t before = r->ready_state;
    switch (r->ready_state) {
    case XHR_STATE_SENT: {
        if (load_failed(r->load)) {
            report_failure(r);
            fail_record(r);
            break;
        }
        const LoadJob *job = r->load->job;
        // Any one of three is enough: a known status, a complete load, or data together with a
        // known type. The masked comparison needs both bits; data alone does not count.
        bool ready = job->status >= 0 || LoadHandle_IsComplete(r->load) ||
                     (job->flags & (JOB_HAS_DATA | JOB_TYPE_KNOWN)) == (JOB_HAS_DATA | JOB_TYPE_KNOWN);
        if (!ready) {
            *finished = 0;
            return 0;
        }
        XmlParseContext *parse = document_parse(r->store, r->response);
        if (!parse) {
            fail_record(r);
            break;
        }
        // The parse context takes the load over (also when it fails).
        r->flags |= XHR_LOAD_HANDED_OVER;
        if (!XmlContext_Open(parse, r->load)) {
            // The parse context already has the load, so the record forgets the pointer before it
            // is reset.
            r->load = nullptr;
            fail_record(r);
            break;
        }
        XhrDocumentRecord d = read_document(r->store, r->response);
        d.opened = 1;
        d.head.document = parse->holder.current;
        write_document(r->store, r->response, d);
        r->ready_state = XHR_STATE_RECEIVING;
        *finished = 0;
        break;
    }
    case XHR_STATE_RECEIVING: {
        if (load_failed(r->load)) {
            report_failure(r);
            fail_record(r);
            break;
        }
        XmlParseContext *parse = document_parse(r->store, r->response);
        PageDocument *pd = parse ? parse->holder.current : nullptr;
        // Stays 1 only if no document in the chain still needs work. Documents already finished
        // are not stepped again, and one that returns 0 from its step keeps the request in the
        // receiving state.
        int done = 1;
        for (PageDocument *doc = pd; doc; doc = doc->next) {
            int32_t timeout = SCRIPT_NO_DELAY;
            if (!(doc->flags & PD_FINISHED) && PageDoc_Step(doc, &timeout) == 0)
                done = 0;
        }
        // Both the parser and the load must be through: response_text reads the load's bytes as
        // soon as state 4 is reached.
        if (done && LoadHandle_IsComplete(r->load)) {
            r->ready_state = XHR_STATE_DONE;
            break;
        }
        *finished = 0;
        break;
    }
    // Unsent, opened and done records do not move by themselves, so the caller is told that it is
    // finished.
    default:
        break;
    }
    return r->ready_state != before;
}

// ---------------------------------------------------------------- response properties

namespace {

int string_result(ScriptContextHandle ctx, ScriptValue *out, const char *bytes, int32_t length)
{
    return DomBind_StringResult(ctx, out, bytes, length);
}

// The status code of the response's load, 0 without one.
int32_t status_of(const XhrRecord *r)
{
    if ((r->flags & XHR_FAILED) || !r->load || !r->load->job)
        return 0;
    return r->load->job->status;
}

}  // namespace

// The text is lent by the load's stream, not given: the caller must not free it or keep it beyond
// the load. Null when there is no load, no stream, or the request failed.
HandleString Xhr_ResponseHeaders(const XhrRecord *r)
{
    const LoadJob *job = r->load && !(r->flags & XHR_FAILED) ? r->load->job : nullptr;
    return job && job->stream ? job->stream->header_text : nullptr;
}

namespace {

int status_text(ScriptContextHandle ctx, const XhrRecord *r, ScriptValue *out)
{
    if (!r->load || (r->flags & XHR_FAILED))
        return string_result(ctx, out, "", 0);
    HandleString headers = Xhr_ResponseHeaders(r);
    int32_t reason_offset = -1, reason_length = 0;
    if (headers)
        (void)Http_SplitStatusLine(headers, nullptr, nullptr, &reason_offset, &reason_length);
    // The server sent no reason phrase: a response with a status gets the default one, and one
    // without gets the empty string.
    if (reason_offset < 0 || reason_length <= 0)
        return status_of(r) > 0 ? string_result(ctx, out, XHR_DEFAULT_REASON, (int32_t)sizeof XHR_DEFAULT_REASON - 1)
                                : string_result(ctx, out, "", 0);
    int32_t total = Http_HeaderTextLength(headers);
    // The sum is taken in 64 bits, since two large 32-bit numbers could wrap to a negative one and
    // pass the test.
    if ((int64_t)reason_offset + reason_length > total)
        return string_result(ctx, out, "", 0);
    const char *text = (const char *)Heap_Lock(headers);
    // The string is made while the header text is locked, because its block may move once
    // unlocked.
    ScriptString s = Script_NewString(text + reason_offset, reason_length);
    Heap_Unlock(headers);
    if (!s) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    *out = Script_StringValue(s);
    return 1;
}

// The body converted from the response's charset into the realm's, up to
// its first NUL byte.
int response_text(ScriptContextHandle ctx, XhrRecord *r, ScriptValue *out)
{
    // Text is given only in state 4; before that, and after a failure, the script sees an empty
    // string rather than an error.
    if (r->ready_state != XHR_STATE_DONE || !r->load || (r->flags & XHR_FAILED))
        return string_result(ctx, out, "", 0);
    HeapHandle data = LoadHandle_GetData(r->load);
    int64_t received = LoadHandle_GetReceivedLength(r->load);
    if (!data || received <= 0)
        return string_result(ctx, out, "", 0);
    // The length is cut to what the block really holds and then to the limit, so the read stays
    // inside the block and the cast to 32 bits below follows a bounded value.
    int64_t held = Heap_HandleSize(data);
    if (received > held)
        received = held;
    if (received > XHR_RESPONSE_TEXT_MAX)
        received = XHR_RESPONSE_TEXT_MAX;
    // The parsed document's charset goes first, then the one the response declares, then UTF-8.
    CharsetId source = CHARSET_UTF8;
    if (PageDocument *pd = document_of(r->store, r->response); pd && pd->tree.charset > 0)
        source = pd->tree.charset;
    else if (int32_t declared = Loader_GetResponseCharset(r->load); declared > 0)
        source = declared;
    ScriptRealm *realm = realm_block(context_of(ctx)->realm);
    CharsetId target = realm && realm->charset > 0 ? realm->charset : CHARSET_UTF8;
    const char *bytes = (const char *)Heap_Lock(data);
    int32_t length = (int32_t)received;
    const void *nul = std::memchr(bytes, 0, (size_t)length);
    if (nul)
        length = (int32_t)((const char *)nul - bytes);
    ScriptString s = nullptr;
    if (source == target) {
        s = Script_NewString(bytes, length);
    } else {
        CharsetRange measure{bytes, length};
        int32_t bound = Charset_Convert(nullptr, &measure, target, source);
        // A negative bound means no conversion exists and is handled below. With a usable bound
        // and no memory, s stays null and the out-of-memory error is raised after the unlock.
        char *converted = bound >= 0 ? (char *)Heap_Alloc((int64_t)bound + 1) : nullptr;
        if (converted) {
            CharsetRange range{bytes, length};
            int32_t written = Charset_Convert(converted, &range, target, source);
            s = Script_NewString(converted, written > 0 ? written : 0);
            Heap_Free(converted);
        } else if (bound < 0) {
            s = Script_NewString(bytes, length);   // no route: the bytes as they are
        }
    }
    Heap_Unlock(data);
    if (!s) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    *out = Script_StringValue(s);
    return 1;
}

}  // namespace

// Returns 1 with null in out when there is no document to give, which is not an error.
int Xhr_ResponseXml(ScriptContextHandle ctx, HeapHandle record, ScriptValue *out)
{
    *out = Script_Null();
    DomBinding *binding = nullptr;
    int32_t id = 0;
    {
        // The lock ends with this block, so the record is not held locked while the document's
        // object is made.
        XhrLocked l(record);
        if (!l.r || !l.r->response)
            return 1;
        binding = l.r->store;
        id = l.r->response;
        // Before state 4 a document is given only to records with XHR_PARSER set.
        if (l.r->ready_state != XHR_STATE_DONE && !(l.r->flags & XHR_PARSER))
            return 1;
    }
    XhrDocumentRecord d = read_document(binding, id);
    PageDocument *pd = d.parse ? d.parse->holder.current : nullptr;
    // A response that did not parse to the end, failed or has no root is shown to the script as
    // null.
    if (!pd || !(pd->flags & PD_FINISHED) || (pd->flags & PD_FAILED) || !pd->tree.heap.root)
        return 1;
    return DomBind_WrapDocumentNode(binding, ctx, id, pd->tree.heap.root, WRAP_KEY_DOCUMENT, IFACE_NONE, out) ? 1 : 0;
}

// ---------------------------------------------------------------- the handler and the host task

namespace {

const char kHandlerName[] = "onreadystatechange";

// The handler when callable (one reference for the caller), else undefined.
ScriptValue handler_of(ScriptContextHandle ctx, int32_t obj)
{
    ScriptValue fn = Script_Undefined();
    (void)Script_GetPropertyByName(ctx, obj, kHandlerName, (int32_t)sizeof kHandlerName - 1, &fn);
    if (!Script_IsCallable(&fn)) {
        // A value that cannot be called is released here, so callers need to release only what
        // they get as SCRIPT_OBJECT.
        Script_ReleaseValue(&fn);
        return Script_Undefined();
    }
    return fn;
}

}  // namespace

// Calls the handler from inside a native, on that native's stack. A nonzero result means the call
// was started and the native must return, to be entered again after it; 0 means there was nothing
// to call or an error was raised.
int Xhr_StartHandler(ScriptContextHandle ctx, int32_t obj, ScriptValueStack *stack)
{
    if (!Script_SetArgCount(stack, XHR_KEPT_ARGUMENTS)) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    ScriptValue fn = handler_of(ctx, obj);
    if (fn.type != SCRIPT_OBJECT)
        return 0;
    stack->argument_count = 0;
    stack->result_slot = -1;
    stack->call_shape = SCRIPT_CALL_PLAIN;
    int started = Script_Call(ctx, obj, fn.index, stack);
    // Drops the reference handler_of gave; it is released whether or not the call started.
    Script_ReleaseValue(&fn);
    return started;
}

namespace {



// The completion of a handler's job: the request may advance again.
void handler_job_done(PageModuleSlot *, void *, intptr_t record, void *, int32_t)
{
    HeapHandle h = (HeapHandle)record;
    if (!h)
        return;
    XhrLocked l(h);
    // Xhr_StepPending waits while this is set, so clearing it is what lets the request move on.
    l.r->pending_job = nullptr;
}

// Queues the handler's call as a script job of the view: 1 queued, 0 nothing to run.
int queue_handler(DocumentBinding *db, HeapHandle record, int32_t obj)
{
    ScriptRealmHandle realm = nullptr;
    {
        XhrLocked l(record);
        // The handler runs in the realm of the script that made the request. The lock covers just
        // this read, because looking up the handler below may run other code on the same object.
        realm = l.r->environment;
    }
    PageView *view = DomBind_ScriptView(db);
    PageModuleSlot *slot = DomBind_ScriptModuleSlot(db);
    if (!realm || !view || !slot)
        return 0;
    ScriptContextHandle ctx = Script_NewContext(realm);
    if (!ctx)
        return 0;
    if (!Script_AllocStack(ctx)) {
        Script_FreeContext(ctx);
        return 0;
    }
    ScriptValue fn = handler_of(ctx, obj);
    if (fn.type != SCRIPT_OBJECT) {
        Script_FreeContext(ctx);
        return 0;
    }
    ScriptValueStack *stack = &context_of(ctx)->frame.stack;
    stack->argument_count = 0;
    stack->result_slot = -1;
    // Only sets the call up; it runs later, when the view reaches the job.
    int begun = Script_BeginCall(ctx, obj, fn.index);
    Script_ReleaseValue(&fn);
    if (!begun) {
        Script_FreeContext(ctx);
        return 0;
    }
    ScriptJobRecord *job = nullptr;
    if (ScriptJob_QueueContext(view, slot, ctx, (intptr_t)record, handler_job_done, &job) != 0 || !job) {
        // Until the job is queued the context belongs to this function, so each failure path frees
        // it. Once queued, it belongs to the job.
        Script_FreeStack(ctx);
        Script_FreeContext(ctx);
        return 0;
    }
    XhrLocked l(record);
    l.r->pending_job = job;
    return 1;
}

}  // namespace

int32_t Xhr_StepPending(DocumentBinding *db, int32_t, HostTask *task, uint32_t deadline, int32_t *delay)
{
    // The task's own data, the object and its generation, lies directly behind the HostTask
    // header.
    XhrPending *p = (XhrPending *)(task + 1);
    HeapHandle record = db ? Xhr_FromObject(db->engine, p->object) : nullptr;
    if (!record)
        return BIND_DONE;
    {
        XhrLocked l(record);
        if (l.r->generation != p->generation)
            return BIND_DONE;   // opened again or aborted: a new task carries on
        if (l.r->pending_job) {
            *delay = 0;
            return HOST_TASK_WAITING;   // the last change's handler has not run yet
        }
    }
    // With a handler, each change ends the turn: sent to receiving queues a job, a later turn
    // reaches state 4 and queues another, and the turn after that finds no change and ends the
    // task. Without a handler the loop runs on through the states until it has to wait or the
    // deadline passes.
    for (;;) {
        int finished = 1;
        int changed = Xhr_Advance(record, &finished);
        if (!changed) {
            if (finished)
                return BIND_DONE;
            *delay = 0;
            return HOST_TASK_WAITING;
        }
        if (queue_handler(db, record, p->object)) {
            *delay = 0;
            return HOST_TASK_WAITING;
        }
        // The signed difference stays right when the tick counter wraps: at tick 5 with a deadline
        // of 0xFFFFFFFB it is 10, so the time is up, although 5 is the smaller number.
        if ((int32_t)(GetTickCount() - deadline) > 0) {
            *delay = 0;
            return BIND_PENDING;
        }
    }
}

void Xhr_ReleasePending(DocumentBinding *db, int32_t, HostTask *task, int32_t)
{
    XhrPending *p = (XhrPending *)(task + 1);
    if (!db || !db->engine || !p->object)
        return;
    if (HeapHandle record = Xhr_FromObject(db->engine, p->object)) {
        void *job = nullptr;
        {
            XhrLocked l(record);
            // A job of another generation belongs to a newer task and is left to it.
            if (l.r->generation == p->generation) {
                job = l.r->pending_job;
                // Cleared under the lock, before the job is released outside it, so the record
                // does not keep a pointer to a released job.
                l.r->pending_job = nullptr;
            }
        }
        if (job)
            if (PageView *view = DomBind_ScriptView(db))
                ScriptJob_Release(view, job, (ScriptJobRecord *)job);
    }
    // The task held a reference to the object, dropped last because the record used above belongs
    // to that object. The zero below makes a second call do nothing.
    Script_RefObject(db->engine, p->object, -1);
    p->object = 0;
}

// ---------------------------------------------------------------- the class row

namespace {

// The order must match kProperties, because property_of returns the index of the name as one of
// these numbers.
enum : int32_t { PROP_READY_STATE = 0, PROP_RESPONSE_TEXT, PROP_RESPONSE_XML, PROP_STATUS, PROP_STATUS_TEXT };
constexpr const char *kProperties[] = {"readyState", "responseText", "responseXML", "status", "statusText"};

int32_t property_of(Atom atom)
{
    if (!atom)
        return -1;
    int32_t length = Atom_Length(atom);
    const char *text = Atom_Text(atom);
    // Names are compared with case: "readyState" gives 0, while "readystate" gives -1.
    for (int32_t i = 0; i < (int32_t)(sizeof kProperties / sizeof kProperties[0]); i++)
        if ((int32_t)std::strlen(kProperties[i]) == length && std::memcmp(text, kProperties[i], (size_t)length) == 0)
            return i;
    return -1;
}

const char *xhr_name(ScriptEngine *, int32_t) { return "XMLHttpRequest"; }

int xhr_get(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out)
{
    // The ordinary lookup goes first, so a property of the same name stored on the object hides
    // the built-in one.
    if (ScriptObjectClass.get(ctx, obj, atom, out))
        return 1;
    int32_t which = property_of(atom);
    HeapHandle record = which >= 0 ? Xhr_FromObject(engine_of(ctx), obj) : nullptr;
    if (!record)
        return 0;
    // Answered before the lock below, since Xhr_ResponseXml takes its own and must release it
    // before making the object.
    if (which == PROP_RESPONSE_XML)
        return Xhr_ResponseXml(ctx, record, out);
    XhrLocked l(record);
    switch (which) {
    case PROP_READY_STATE: *out = Script_Int(l.r->ready_state); return 1;
    case PROP_STATUS: *out = Script_Int(status_of(l.r)); return 1;
    case PROP_STATUS_TEXT: return status_text(ctx, l.r, out);
    // Only responseText is left here: responseXML was answered above, and other names came back as
    // -1 and found no record.
    default: return response_text(ctx, l.r, out);
    }
}

int xhr_has_own(ScriptContextHandle ctx, int32_t obj, Atom atom, int zero)
{
    if (ScriptObjectClass.has_own(ctx, obj, atom, zero))
        return 1;
    return property_of(atom) >= 0 ? 1 : 0;
}

// Keeps the response document's object alive with the request.
void xhr_mark(ScriptEngine *engine, int32_t obj)
{
    if (ScriptObjectClass.mark)
        ScriptObjectClass.mark(engine, obj);
    HeapHandle record = Xhr_FromObject(engine, obj);
    if (!record)
        return;
    XhrRecord *r = (XhrRecord *)record->block;
    if (!r->response || !r->store)
        return;
    PageDocument *pd = document_of(r->store, r->response);
    ScriptRealm *realm = realm_block(r->environment);
    DocumentBinding *db = realm ? (DocumentBinding *)realm->host_data : nullptr;
    if (!pd || !db || !pd->tree.heap.root)
        return;
    // Only an object that already exists is marked; none is made here. Without the mark the
    // collector could drop the document's object while the request can still hand it out.
    if (int32_t wrapper = DomBind_FindNodeWrapper(db, pd->tree.heap.root, r->response, 1))
        Script_MarkObject(engine, wrapper);
}

void xhr_finalize(ScriptEngine *engine, int32_t obj)
{
    HeapHandle record = Xhr_FromObject(engine, obj);
    if (record) {
        {
            XhrLocked l(record);
            // Stops a load still under way and gives up the response before the block that names
            // them is freed.
            reset_record(l.r);
            if (l.r->base_url)
                Atom_AddRef(l.r->base_url, -1);
            l.r->base_url = nullptr;
        }
        // Freed only after the lock's block has ended. The internal value is then cleared, so the
        // base finalizer below does not find a freed handle.
        Heap_FreeHandleAndBlock(record);
        ScriptValue none = Script_Undefined();
        Script_SetInternalValue(engine, obj, &none);
    }
    if (ScriptObjectClass.finalize)
        ScriptObjectClass.finalize(engine, obj);
}

ScriptClass g_xhr_class;
bool g_xhr_class_made = false;

}  // namespace

const ScriptClass *Xhr_Class()
{
    if (!g_xhr_class_made) {
        // Copies the ordinary object class and replaces a few entries, so the rest behaves as for
        // a plain object. This happens on the first call; later calls return the same address.
        g_xhr_class = ScriptObjectClass;
        g_xhr_class.id = HOST_CLASS_XHR;
        g_xhr_class.name = xhr_name;
        g_xhr_class.get = xhr_get;
        g_xhr_class.has_own = xhr_has_own;
        g_xhr_class.mark = xhr_mark;
        g_xhr_class.finalize = xhr_finalize;
        g_xhr_class_made = true;
    }
    return &g_xhr_class;
}

