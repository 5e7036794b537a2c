// xml_document.cpp: standalone XML documents and the XML fetch hook.
#include "engine/markup/xml_document.h"
#include "engine/base/status.h"

#include <cstring>

#include "engine/core/engine_context.h"
#include "engine/markup/names.h"
#include "engine/markup/scanner.h"
#include "engine/markup/tree_edits.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"
#include "engine/net/url.h"

namespace {

int accept_always(void *) { return 1; }

// The stub a new empty document is opened on: nothing of it is parsed.
const char kEmptyStub[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><dummy></dummy>";
const char kBlank[] = "about:blank";
enum : uint32_t { MEMORY_RESOURCE_FLAGS = 0x40000, FETCH_FLAGS = 0x2000 };

// Stops the load before giving up its reference, then clears the field, so a second call finds
// null and does nothing.
void release_resource(XmlParseContext *c)
{
    if (c->resource) {
        LoadHandle_Stop(c->resource);
        LoadHandle_Release(c->resource);
    }
    c->resource = nullptr;
}

// Closes the current document; a new one opens on the load (kept as the source).
int open_on(XmlParseContext *c, LoadHandle *load)
{
    PageDoc_CloseAll(&c->holder);
    release_resource(c);
    // From here the context owns the load, even when the open below fails. Callers therefore must
    // not release it after a failure; the next open or XmlParseContext_Term does.
    c->resource = load;
    return PageDoc_Open(&c->holder, load, &c->type);
}

}  // namespace

intptr_t XmlContext_PassThrough(intptr_t, intptr_t, intptr_t value) { return value; }

// The owner's start slot of the builder: begins the parse, then opens the tree. It returns 1 with
// the session ready, or 0 with the parse state torn down again.
int XmlContext_Start(ParseSession *s, DocumentBuilder *builder, LoadHandle *load, PageDocument *pd, DocumentTree *,
                     int)
{
    if (pd)
        pd->flags |= PD_XML_STANDALONE;
    // A failed begin leaves nothing allocated, so no XmlBuilder_End is needed here, unlike after a
    // failed open below.
    if (!XmlBuilder_BeginParse(s, builder, load, -1))
        return 0;
    // Assigns the whole mode, so the HTML names are on while the separate NBSP and SHY bits stay
    // clear.
    XmlBuilder_Session(s)->entity_mode = XML_ENTITIES_HTML;
    if (XmlBuilder_OpenDocument(s, MEDIA_TEXT_XML))
        return 1;
    XmlBuilder_End(s);
    return 0;
}

// Index -1 (the session's name hook) has no document type: the session keeps no hook.
const void *XmlContext_TypeFor(ParseSession *s, int32_t vocabulary, intptr_t)
{
    const VocabularyRecord *v = vocabulary >= 0 ? Vocab_Descriptor(s, vocabulary) : nullptr;
    return v ? v->type : nullptr;
}

// Finishes the document where it stands, keeping the nodes built so far, and only then marks the
// session with XML_ERROR. The error record is ignored, so no error content is added to the tree.
int XmlContext_FatalError(SaxHandlerRef *ref, const SaxErrorRecord *)
{
    ParseSession *s = (ParseSession *)ref->user;
    if (s->builder && s->builder->finish)
        (void)s->builder->finish(s);
    XmlBuilder_Session(s)->flags |= XML_ERROR;
    return 0;
}

// Takes over the attributes whatever the outcome. On success the new element becomes the insertion
// node, so what follows nests inside it: a start tag met at depth 1 leaves depth at 2.
int32_t XmlContext_CreateElement(ParseSession *s, void *parent, const QName *name, SaxRange uri, SaxRange prefix,
                                 AttributeBlock *attributes, int32_t source_position)
{
    void *element = Node_AppendElementNS(s->tree, parent, name, uri.text, uri.length, prefix.text, prefix.length,
                                         attributes, source_position);
    if (!element) {
        // The append did not take the attributes, and the caller has already handed them over, so
        // they are freed here.
        AttrList_Free(s->tree, attributes);
        return 3;
    }
    XmlSession *x = XmlBuilder_Session(s);
    x->insertion = element;
    x->depth++;
    return 0;
}

// Fills the context in place. Several fields point back into the same struct (settings, self,
// builder, the step budget), so it must not be copied or moved afterwards. Returns 0 when the
// engine has no markup dialects.
int XmlParseContext_Init(XmlParseContext *c, EngineContext *engine)
{
    std::memset(c, 0, sizeof *c);
    MarkupTables *tables = engine ? engine->markup : nullptr;
    if (!tables || !tables->dialects)
        return 0;
    c->engine = engine;
    c->loader = &engine->loader;
    c->tree_settings[0] = (intptr_t)NamespaceRegistry_Vocabulary(&engine->registries.namespaces, VOCABULARY_UNKNOWN);
    c->tree_settings[1] = 8;
    c->settings = c->tree_settings;
    c->charset_settings = &engine->loader_params;
    c->self = c;
    c->accept = accept_always;
    c->pass_through = XmlContext_PassThrough;
    c->step_budget = -1;
    XmlDocumentBuilder_Init(&c->xml_builder, engine, &tables->xml_decoder, &engine->loader_params,
                            &engine->registries.namespaces, &c->step_budget, &tables->dialects[0]);
    // These slots are set after XmlDocumentBuilder_Init, which prepares the builder, so that this
    // context's own handlers are the ones in place.
    c->xml_builder.base.start = XmlContext_Start;
    c->xml_builder.base.hook_factory = XmlContext_TypeFor;
    c->xml_builder.errors.fatal_error = XmlContext_FatalError;
    c->xml_builder.element_start = XmlContext_CreateElement;
    c->builder = &c->xml_builder.base;
    c->pool.settings = c->settings;
    c->type = PageDocType{c->builder, nullptr, nullptr, nullptr};
    Holder_Init(&c->holder, &c->pool, nullptr);
    return 1;
}

// Closes the documents before dropping the load they were opened on. The context's own memory
// stays with the caller.
void XmlParseContext_Term(XmlParseContext *c)
{
    PageDoc_CloseAll(&c->holder);
    release_resource(c);
}

// A null load returns 0 and leaves the current document open. Any other load passes to the
// context, whether or not the open succeeds.
int XmlContext_Open(XmlParseContext *c, LoadHandle *load)
{
    return load && open_on(c, load);
}

// Opens a document on a small in-memory stub, stops it before parsing, then puts one element under
// the tree's root. Returns 0 on success; if creating the element fails, the new document stays
// open without it.
int32_t Xml_CreateEmptyDocument(XmlParseContext *c, const char *uri, int32_t uri_length, const char *prefix,
                                int32_t prefix_length, const char *local, int32_t local_length, CharsetId charset)
{
    // The length leaves out the terminating zero: 11 characters for this text.
    Atom url = Atom_Intern(kBlank, (int32_t)sizeof kBlank - 1, 0);
    LoadHandle *load = nullptr;
    int made = url && Loader_CreateMemoryResource(c->loader, url, MEDIA_TEXT_XML, charset, MEMORY_RESOURCE_FLAGS,
                                                  &load) == 0;
    if (url)
        Atom_AddRef(url, -1);
    if (!made || !load)
        return ST_NO_MEMORY;
    if (!LoadHandle_WriteData(load, kEmptyStub, (int32_t)sizeof kEmptyStub - 1)) {
        // The load is still local at this point, so it is released here; once open_on has it, the
        // context does that.
        LoadHandle_Release(load);
        return ST_NO_MEMORY;
    }
    LoadHandle_EndData(load);
    if (!open_on(c, load))
        return ST_NO_MEMORY;
    // The tree is open with its root; the stub is never parsed.
    PageDoc_StopAll(&c->holder);
    PageDocument *pd = c->holder.current;
    void *element = nullptr;
    int32_t status = PageDoc_CreateElementNS(pd, uri, uri ? uri_length : 0, prefix, prefix_length, local,
                                             local_length, &element);
    if (status)
        return status;
    // The same element is passed as both ends of the run, so exactly one node is inserted.
    return PageDoc_InsertRun(pd, pd->tree.heap.root, nullptr, element, element);
}

int32_t XmlContext_Fetch(EngineContext *engine, Atom requester, const char *url, int32_t length, Atom base,
                         CharsetId charset, LoadHandle **out)
{
    *out = nullptr;
    // Returns before a request exists, so there is nothing to release.
    if (!requester)
        return ST_INVALID;
    LoadRequest request;
    int status = Loader_CreateRequestFromText(&request, &engine->loader, FETCH_FLAGS, METHOD_GET, nullptr, base, url,
                                              length, charset, nullptr);
    if (status == 0) {
        // Only the requesting document's own origin: same scheme, host and
        // port. A document without a host (about:, data:, file:) has an
        // origin of its own that nothing else shares.
        Heap_Lock(requester);
        UrlParts parts;
        Url_ParseWithScheme(&engine->schemes, Atom_Text(requester), Atom_Length(requester), &parts, nullptr, nullptr,
                            nullptr, nullptr);
        // The host test comes first: a requester such as about:blank has an empty host, so the
        // comparison is skipped and the result is -8. With a host, ports 80 and 8080 on the same
        // name still count as different.
        int same = parts.part[URL_HOST].length > 0 &&
                   Url_Compare(&engine->schemes, request.url, Atom_Text(requester), Atom_Length(requester),
                               URL_CMP_SCHEME | URL_CMP_HOST | URL_CMP_PORT);
        Heap_Unlock(requester);
        status = same ? Loader_Submit(&engine->loader, &request, out) : -8;
    }
    // Reached on every path after the request is created, including a failed creation and a
    // refused origin.
    Loader_ReleaseRequest(&request);
    return status;
}

// Returns 0 only when the context cannot be made; missing markup tables count as success. The
// tables must be in place before this call, or xml_context is not set.
int Xml_InitEngineContext(EngineContext *ctx)
{
    if (!ctx->markup || !ctx->markup->dialects)
        return 1;   // no markup tables: no XML documents either
    XmlParseContext *c = (XmlParseContext *)Heap_Alloc((int64_t)sizeof(XmlParseContext));
    if (!c)
        return 0;
    if (!XmlParseContext_Init(c, ctx)) {
        Heap_Free(c);
        return 0;
    }
    ctx->xml_context = c;
    return 1;
}

// Clears the pointer after freeing, so a repeated call, or one after an init that made no context,
// does nothing.
void Xml_TermEngineContext(EngineContext *ctx)
{
    if (!ctx->xml_context)
        return;
    XmlParseContext_Term(ctx->xml_context);
    Heap_Free(ctx->xml_context);
    ctx->xml_context = nullptr;
}
