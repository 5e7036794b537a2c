// content_registry_test.cpp: content-type handlers, dispatch and the
// unhandled path, the built-in bindings, document types, sub-load
// decisions and the multipart root-part handler.
//
// Frames come later: a fake frame record stands in through the registry's
// frame hooks, and a recording builder registered for text/html keeps the
// bytes of every load committed with it.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/atoms.h"
#include "engine/base/strings.h"
#include "engine/core/content_registry.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/net/loader.h"
#include "engine/net/scheme_handlers.h"
#include "support/core_host.h"

namespace {

// Stands for a document builder: keeps what it was given.
struct RecordingBuilder {
    // commit() appends to both vectors in one call, so entry i of documents and entry i of
    // parameters describe the same commit.
    std::vector<std::string> documents;
    std::vector<void *> parameters;
};

// The fake frame side of the registry.
struct FakeFrames {
    // An owned reference: commit() and end_load() release it and set it back to null, and TearDown
    // releases whatever is still here.
    LoadHandle *incoming = nullptr;          // the frame's incoming load
    std::vector<int32_t> ended;              // reasons of end_load
    // Handed back unchanged by commit(). A test sets its own value, such as 5, to show that
    // dispatch returns the hook's answer and not a fixed success code.
    int commit_code = 1;
    int external_code = 4;
    // Kept for counting only. external_start() drops the reference straight after recording the
    // pointer, so these loads must not be dereferenced later.
    std::vector<LoadHandle *> external;
    std::vector<LoadHandle *> put;           // loads put into the frame (held)
    // The word that the sub-load decision tests one bit of, depending on the load class.
    uint32_t settings = 0;
    std::vector<void *> waiting;
    // Mostly serves as an identity: tests pass its address and compare it with what requests
    // report. Only the window member is ever filled in, by one sub-load test.
    DocumentFrame frame{};
};
// The hooks are plain functions with no link to the fixture, so they reach its FakeFrames through
// this pointer. It is set in SetUp and stays valid until the base teardown has finished.
FakeFrames *fake;

// Copies the received bytes while the heap block is locked, so the string stays usable after the
// load is released. A load with no data handle or a length of zero or less gives an empty string.
std::string bytes_of(LoadHandle *load)
{
    HeapHandle data = LoadHandle_GetData(load);
    int32_t n = LoadHandle_GetReceivedLength(load);
    if (!data || n <= 0)
        return "";
    std::string out((const char *)Heap_Lock(data), (size_t)n);
    Heap_Unlock(data);
    return out;
}

int is_incoming(DocumentFrame *, LoadHandle *load) { return load == fake->incoming; }
// Takes over the caller's reference to the load. The cast holds only because the tests register
// RecordingBuilder objects as builders; committing with a real builder through this hook would
// misread its memory.
int commit(DocumentFrame *, LoadHandle *load, const ContentHandlerRecord *handler)
{
    RecordingBuilder *recorder = (RecordingBuilder *)handler->display.builder;
    // The bytes must be copied before the release below, which may drop the last reference.
    recorder->documents.push_back(bytes_of(load));
    recorder->parameters.push_back(handler->display.parameter);
    fake->incoming = nullptr;
    LoadHandle_Release(load);   // the frame's document load now
    return fake->commit_code;
}
// Ends the frame's load as a real frame would: notes the reason, drops the reference and clears
// the pointer so that TearDown does not release it a second time.
void end_load(DocumentFrame *, int32_t reason)
{
    fake->ended.push_back(reason);
    LoadHandle_Release(fake->incoming);
    fake->incoming = nullptr;
}
int external_start(EngineContext *, LoadHandle *load, DocumentFrame *)
{
    fake->external.push_back(load);
    LoadHandle_Release(load);
    return fake->external_code;
}
// Unlike commit() and external_start(), this keeps the reference it is given. Tests can therefore
// read a part after the multipart load it came from has been released; TearDown drops these
// references.
int put_load(DocumentFrame *, LoadHandle *load)
{
    fake->put.push_back(load);
    return 1;
}
uint32_t settings_word(DocumentFrame *) { return fake->settings; }
// Ignores its argument, which lets a test use the address of any local variable as the resource.
DocumentFrame *resource_frame(void *) { return &fake->frame; }
void mark_waiting(void *resource) { fake->waiting.push_back(resource); }

// The initialiser is positional, so the order here must follow the member order of
// ContentFrameHooks; two hooks of the same signature could be swapped without a compile error.
const ContentFrameHooks kHooks = {is_incoming, commit,        end_load,       external_start,
                                  put_load,    settings_word, resource_frame, mark_waiting, nullptr};

class ContentRegistryTest : public CoreTest {
protected:
    void SetUp() override
    {
        // The hook table pointer is stored inside ctx, so the base has to set up ctx before it is
        // written.
        CoreTest::SetUp();
        fake = &frames;
        registry()->frames = &kHooks;
    }
    void TearDown() override
    {
        // The held loads are released while the engine context still exists, before the base tears
        // it down.
        for (LoadHandle *load : frames.put)
            LoadHandle_Release(load);
        // Often null by now, because commit() and end_load() clear it; the release is called
        // either way.
        LoadHandle_Release(frames.incoming);
        CoreTest::TearDown();
        fake = nullptr;
    }
    ContentHandlerRegistry *registry() { return &ctx.registries.content; }

    // A complete load of the bytes with the media type (and response header text).
    LoadHandle *memory_load(const char *url, int32_t type, const std::string &body,
                            const char *header = nullptr, int complete = 1, uint32_t flags = 0x123456)
    {
        // Interning gives this function one reference to the URL atom. It is dropped once the load
        // has been created.
        Atom atom = Atom_Intern(url, (int32_t)strlen(url), 0);
        LoadHandle *load = nullptr;
        // EXPECT is used because the fatal ASSERT macros return without a value and cannot appear
        // in a function that returns a pointer.
        EXPECT_EQ(0, Loader_CreateMemoryResource(&ctx.loader, atom, type, -2, flags, &load));
        Atom_AddRef(atom, -1);
        if (!body.empty()) {
            EXPECT_EQ(1, LoadHandle_WriteData(load, body.data(), (int32_t)body.size()));
        }
        if (header) {
            // No server answered this load, so the response headers are planted directly on the
            // job's stream. The multipart cases pass their boundary, start and type parameters
            // this way.
            load->job->stream->header_text = HStr_Create(header, (int32_t)strlen(header));
        }
        // With complete set to 0 the load stays open, which the tests need for a load that can
        // still be stopped and for a multipart body that has not fully arrived.
        if (complete)
            LoadHandle_EndData(load);
        // The caller owns the returned reference. Most handlers take it over on dispatch, but the
        // empty function handler and the multipart handler leave it with the caller.
        return load;
    }
    // Delivers the queued requests to the script.
    void deliver()
    {
        TestPump_Resume(&host);
        // Fires timers until none is left to fire. The limit of ten keeps a timer that re-arms
        // itself from hanging the test.
        for (int i = 0; i < 10 && FakeTimers_FireOnly(&host.timers); i++) {
        }
    }
    FakeFrames frames;
};

// ---------------------------------------------------------------- entries and handlers

void count_release(const ContentHandlerRecord *record) { ++*(int *)record->function.context; }
// Consumes the load and returns its context as the code, so a handler made with context 7
// dispatches to 7.
int answer_seven(const ContentHandlerRecord *record, LoadHandle *load, DocumentFrame *)
{
    LoadHandle_Release(load);
    return (int)record->function.context;
}

TEST_F(ContentRegistryTest, EntriesBindReplaceAndShareHandlers)
{
    // A separate registry on the shared id tree, so the test can end it with ContentRegistry_Term
    // and see the release functions run without touching the fixture's own registry.
    ContentHandlerRegistry own;
    ASSERT_EQ(1, ContentRegistry_Init(&own, &ctx.tree, &ctx.media_types, &ctx));
    int32_t external = ContentRegistry_Lookup(&own, CONTENT_DEFAULT_TYPE);
    ContentHandlerRecord record;
    ASSERT_EQ(1, ContentRegistry_GetHandler(&own, external, &record));
    EXPECT_EQ(CONTENT_HANDLER_EXTERNAL, record.kind);
    EXPECT_EQ(&own, record.registry);
    EXPECT_EQ(0, ContentRegistry_Lookup(&own, 10));   // the default entry is not consulted
    EXPECT_EQ(0, ContentRegistry_FindType(&own, 10));

    // Only the addresses of these two matter here; nothing is dispatched, so nothing is ever
    // recorded in them.
    RecordingBuilder a, b;
    int32_t display = ContentRegistry_NewDisplayHandler(&own, (DocumentBuilder *)&a, &b);
    int32_t other = ContentRegistry_NewDisplayHandler(&own, (DocumentBuilder *)&b, nullptr);
    // Starts at a value that is neither 0 nor a handler id, so the first check proves that
    // Register writes 0 when the type had no handler before.
    int32_t old = -7;
    // For each type the first call reports 0 as the old handler, and the second reports display
    // and leaves other bound. One handler may serve several types.
    for (int32_t type : {10, 18, 20001, 108}) {   // text, image, registered, engine-internal
        ASSERT_EQ(1, ContentRegistry_Register(&own, type, display, &old));
        EXPECT_EQ(0, old);
        ASSERT_EQ(1, ContentRegistry_Register(&own, type, other, &old));
        EXPECT_EQ(display, old);
        EXPECT_EQ(other, ContentRegistry_Lookup(&own, type));
    }
    int32_t entry = ContentRegistry_FindType(&own, 10);
    // Rebinding with a null old pointer is allowed, and it reuses the entry found above instead of
    // adding another.
    ASSERT_EQ(1, ContentRegistry_Register(&own, 10, display, nullptr));
    EXPECT_EQ(entry, ContentRegistry_FindType(&own, 10));   // at most one entry per id

    // Templates find the first equal handler.
    ContentHandlerRecord templ{};
    templ.kind = CONTENT_HANDLER_EXTERNAL;
    EXPECT_EQ(external, ContentRegistry_FindHandler(&own, &templ));
    templ.kind = CONTENT_HANDLER_DISPLAY;
    templ.display.builder = (DocumentBuilder *)&a;
    templ.display.parameter = &b;
    EXPECT_EQ(display, ContentRegistry_FindHandler(&own, &templ));
    // The builder still matches but the parameter does not, so the search fails: both take part in
    // the comparison.
    templ.display.parameter = nullptr;
    EXPECT_EQ(0, ContentRegistry_FindHandler(&own, &templ));

    // The counter's address travels as the handler's context, and count_release casts it back and
    // increments it. It has to outlive the Term call below.
    int released = 0;
    int32_t function = ContentRegistry_NewFunctionHandler(&own, answer_seven, count_release,
                                                          (intptr_t)&released);
    templ = ContentHandlerRecord{};
    templ.kind = CONTENT_HANDLER_FUNCTION;
    templ.function = {answer_seven, count_release, (intptr_t)&released};
    EXPECT_EQ(function, ContentRegistry_FindHandler(&own, &templ));
    // The same function and release with another context is a different handler.
    templ.function.context = 0;
    EXPECT_EQ(0, ContentRegistry_FindHandler(&own, &templ));

    // Kinds outside the known range are refused with id 0, the same value that a failed lookup
    // gives.
    EXPECT_EQ(0, ContentRegistry_NewHandler(&own, 3));
    EXPECT_EQ(0, ContentRegistry_NewHandler(&own, -1));
    // A handler made by kind alone starts out zeroed, so its function is null until someone fills
    // it in.
    int32_t zeroed = ContentRegistry_NewHandler(&own, CONTENT_HANDLER_FUNCTION);
    ASSERT_EQ(1, ContentRegistry_GetHandler(&own, zeroed, &record));
    EXPECT_EQ(nullptr, record.function.function);

    ContentRegistry_Term(&own);
    // Exactly one: of all the handlers made here, only the answer_seven one has a release
    // function.
    EXPECT_EQ(1, released);   // release functions run at the end
}

// ---------------------------------------------------------------- dispatch

TEST_F(ContentRegistryTest, DispatchByHandlerKind)
{
    RecordingBuilder html;
    int parameter = 0;
    int32_t display = ContentRegistry_NewDisplayHandler(registry(), (DocumentBuilder *)&html, &parameter);
    int32_t external = ContentRegistry_Lookup(registry(), CONTENT_DEFAULT_TYPE);
    int32_t function = ContentRegistry_NewFunctionHandler(registry(), answer_seven, nullptr, 7);
    // A function handler with no function set, used at the end for the case where there is nothing
    // to call.
    int32_t empty = ContentRegistry_NewHandler(registry(), CONTENT_HANDLER_FUNCTION);
    DocumentFrame *frame = &frames.frame;

    // Handler id 0 means no handler. Dispatch answers -1 with a null load, so it cannot have
    // needed the load to decide.
    EXPECT_EQ(-1, ContentRegistry_Dispatch(registry(), 0, nullptr, frame));

    // The frame's incoming load is committed with the builder and its parameter.
    frames.incoming = memory_load("http://a.test/", 10, "<p>hello</p>");
    // Differs from the default of 1, so the 5 below can only come from the commit hook.
    frames.commit_code = 5;
    EXPECT_EQ(5, ContentRegistry_Dispatch(registry(), display, frames.incoming, frame));
    ASSERT_EQ(1u, html.documents.size());
    EXPECT_EQ("<p>hello</p>", html.documents[0]);
    EXPECT_EQ(&parameter, html.parameters[0]);

    // Any other load, or no frame: stopped and released, -8.
    for (DocumentFrame *target : {frame, (DocumentFrame *)nullptr}) {
        // In the first round the frame is given, but the commit above has cleared its incoming
        // load, so this load does not match. In the second round there is no frame at all. The
        // load is left open so that there is something to stop.
        LoadHandle *other = memory_load("http://b.test/", 10, "x", nullptr, 0);
        LoadJob *job = other->job;
        // This extra reference keeps the job alive after dispatch has dropped the caller's, so its
        // holder count can be read: 1 means that dispatch released exactly what it was given.
        LoadRef *ref = nullptr;
        ASSERT_EQ(0, LoadRef_Create(other, &ref));
        EXPECT_EQ(ST_INVALID, ContentRegistry_Dispatch(registry(), display, other, target));
        EXPECT_EQ(1, job->holders);   // only our reference is left
        LoadRef_Release(ref);
    }
    EXPECT_EQ(1u, html.documents.size());

    LoadHandle *load = memory_load("http://c.test/", 99, "z");
    EXPECT_EQ(4, ContentRegistry_Dispatch(registry(), external, load, frame));
    EXPECT_EQ(1u, frames.external.size());
    EXPECT_EQ(7, ContentRegistry_Dispatch(registry(), function, memory_load("http://d.test/", 99, "z"), frame));
    // Kept in a variable because dispatch does not consume the load when the handler has no
    // function; the test still owns it and releases it below.
    load = memory_load("http://e.test/", 99, "z");
    EXPECT_EQ(ST_NOT_FOUND, ContentRegistry_Dispatch(registry(), empty, load, frame));
    LoadHandle_Release(load);
}

// An unbound type with no default handler: requests 32 and 29, load ended with 3.
TEST_F(ContentRegistryTest, UnboundTypeTakesTheUnhandledPath)
{
    int32_t old = 0;
    // Binding the default type to handler 0 takes the fallback away. The old value is the external
    // handler that the engine installed.
    ASSERT_EQ(1, ContentRegistry_Register(registry(), CONTENT_DEFAULT_TYPE, 0, &old));
    EXPECT_NE(0, old);
    frames.incoming = memory_load("http://a.test/doc.xyz", 99, "data", nullptr, 1, 0x12345678);
    // Type 99 has no entry and the default is gone, so the lookup yields nothing. The load is then
    // ended through the end_load hook, which also releases it, and the caller gets ST_NOT_FOUND.
    EXPECT_EQ(ST_NOT_FOUND, ContentRegistry_DispatchLoad(registry(), frames.incoming, &frames.frame));
    EXPECT_EQ(std::vector<int32_t>{CONTENT_END_UNHANDLED}, frames.ended);
    deliver();
    // The order matters: the general error request reaches the script before the load error
    // request.
    ASSERT_EQ((std::vector<int32_t>{REQUEST_ERROR, REQUEST_LOAD_ERROR}), RequestScript_Kinds(&host.script));
    const SeenRequest &error = host.script.seen[0];
    EXPECT_EQ(2, Request_ErrorArgs(&error)->scope);
    EXPECT_EQ(CONTENT_UNHANDLED_ERROR, Request_ErrorArgs(&error)->code);
    EXPECT_EQ(&frames.frame, Request_ErrorArgs(&error)->frame);
    const SeenRequest &failed = host.script.seen[1];
    EXPECT_EQ(CONTENT_UNHANDLED_STATUS, Request_LoadErrorArgs(&failed)->status);
    EXPECT_EQ(-1, Request_LoadErrorArgs(&failed)->reason);
    EXPECT_EQ(&frames.frame, Request_LoadErrorArgs(&failed)->frame);
    // Only the bits under 0xfff000 of the load's flags are passed on. 0x12345678 & 0xfff000 gives
    // 0x345000, and the next check proves that the bits outside the mask are zero.
    EXPECT_EQ(0x345000 & 0xfff000, Request_LoadErrorArgs(&failed)->load_flags & 0xfff000);
    EXPECT_EQ(0, Request_LoadErrorArgs(&failed)->load_flags & ~0xfff000);
    EXPECT_EQ(0, Request_LoadErrorArgs(&failed)->resent);
    EXPECT_EQ(1, Request_LoadErrorArgs(&failed)->post_not_resent);
    Atom url = (Atom)Request_LoadErrorArgs(&failed)->url;
    ASSERT_NE(nullptr, url);

    // A load that is not the frame's incoming one is only stopped and released.
    LoadHandle *other = memory_load("http://b.test/", 99, "x");
    // frames.incoming was cleared when the first load ended, so this load cannot match it. No end
    // reason is recorded and no further request is posted, so both counts stay as they were.
    ContentRegistry_Unhandled(registry(), other, &frames.frame);
    EXPECT_EQ(1u, frames.ended.size());
    deliver();
    EXPECT_EQ(2u, host.script.seen.size());
}

// The default external handler without an external-content service answers
// -5, so the load also ends on the unhandled path.
TEST_F(ContentRegistryTest, ExternalWithoutServiceEndsUnhandled)
{
    // A local copy, so that taking out one hook does not affect the shared table.
    ContentFrameHooks hooks = kHooks;
    hooks.external_start = nullptr;
    registry()->frames = &hooks;
    frames.incoming = memory_load("http://a.test/x", 99, "x");
    EXPECT_EQ(ST_NOT_FOUND, ContentRegistry_DispatchLoad(registry(), frames.incoming, &frames.frame));
    EXPECT_EQ(std::vector<int32_t>{CONTENT_END_UNHANDLED}, frames.ended);
    // The registry must stop pointing at the local table before it goes out of scope, since
    // TearDown still works with this registry.
    registry()->frames = &kHooks;
}

// ---------------------------------------------------------------- built-in bindings

RecordingBuilder gBuilders[7];

// Called during context start-up with a step number. At step 14 it puts recognisable builder
// addresses in place, so that the bindings made from them can be checked; returning 1 lets
// start-up go on.
int fill_builders(EngineContext *ctx, int step)
{
    if (step == 14) {
        ContentBuilders *b = &ctx->registries.builders;
        b->html = (DocumentBuilder *)&gBuilders[0];
        b->plain_text = (DocumentBuilder *)&gBuilders[1];
        b->image = (DocumentBuilder *)&gBuilders[2];
        b->page_maker = (DocumentBuilder *)&gBuilders[3];
        // The three feed slots take gBuilders[4] to [6], which the table below expects for types
        // 30, 31 and 32 in that order.
        for (int i = 0; i < 3; i++)
            b->feeds[i] = (DocumentBuilder *)&gBuilders[4 + i];
    }
    return 1;
}

TEST_F(ContentRegistryTest, BuiltinBindings)
{
    // A second context is needed because the fixture's context was already built before the hook
    // could be set.
    EngineContext other;
    EngineContext_StepHook = fill_builders;
    int ok = EngineContext_Init(&other);
    // The hook is global, so it is cleared before the result is asserted; otherwise a failed
    // start-up would leave it active for later tests.
    EngineContext_StepHook = nullptr;
    ASSERT_EQ(1, ok);
    ContentHandlerRegistry *r = &other.registries.content;
    struct Row {
        std::vector<int32_t> types;
        int32_t kind;
        void *builder;
        void *parameter;
    };
    // Types in one row must share a single handler, and different rows must have different ones.
    // For function rows the builder column holds the function's address instead.
    const Row rows[] = {
        {{10, 11, 40}, CONTENT_HANDLER_DISPLAY, &gBuilders[0], nullptr},
        {{12}, CONTENT_HANDLER_DISPLAY, &gBuilders[1], nullptr},
        {{108}, CONTENT_HANDLER_DISPLAY, &gBuilders[3], &other.registries.page_maker},
        {{15, 16, 18, 20, 38, 19, 84}, CONTENT_HANDLER_DISPLAY, &gBuilders[2], nullptr},
        {{26, 27, 28, 25}, CONTENT_HANDLER_FUNCTION, (void *)ContentHandler_Cid, nullptr},
        {{30}, CONTENT_HANDLER_DISPLAY, &gBuilders[4], nullptr},
        {{31}, CONTENT_HANDLER_DISPLAY, &gBuilders[5], nullptr},
        {{32}, CONTENT_HANDLER_DISPLAY, &gBuilders[6], nullptr},
    };
    std::vector<int32_t> seen;
    for (const Row &row : rows) {
        int32_t shared = ContentRegistry_Lookup(r, row.types[0]);
        ASSERT_NE(0, shared) << row.types[0];
        // A handler id that an earlier row already used would mean that two rows were merged.
        EXPECT_TRUE(std::find(seen.begin(), seen.end(), shared) == seen.end());
        seen.push_back(shared);
        for (int32_t type : row.types)
            EXPECT_EQ(shared, ContentRegistry_Lookup(r, type)) << type;
        ContentHandlerRecord record;
        ASSERT_EQ(1, ContentRegistry_GetHandler(r, shared, &record));
        EXPECT_EQ(row.kind, record.kind) << row.types[0];
        if (row.kind == CONTENT_HANDLER_DISPLAY) {
            EXPECT_EQ(row.builder, (void *)record.display.builder) << row.types[0];
            EXPECT_EQ(row.parameter, record.display.parameter) << row.types[0];
        } else {
            EXPECT_EQ(row.builder, (void *)record.function.function);
            EXPECT_EQ(nullptr, record.function.release);
            EXPECT_EQ(0, record.function.context);
        }
    }
    // Lookup reports 0 for types without an entry of their own and does not fall back to the
    // default, which is looked up separately below.
    for (int32_t type : {37, 42, 13, 1, 0})   // WML and the rest: added elsewhere or default
        EXPECT_EQ(0, ContentRegistry_Lookup(r, type)) << type;
    ContentHandlerRecord record;
    ASSERT_EQ(1, ContentRegistry_GetHandler(r, ContentRegistry_Lookup(r, -1), &record));
    EXPECT_EQ(CONTENT_HANDLER_EXTERNAL, record.kind);
    // The page maker's table: text/html and text/plain, the rest free.
    const PageMakerParams &pm = other.registries.page_maker;
    EXPECT_EQ(10, pm.slots[0].type);
    EXPECT_EQ((DocumentBuilder *)&gBuilders[0], pm.slots[0].builder);
    EXPECT_EQ(12, pm.slots[1].type);
    EXPECT_EQ((DocumentBuilder *)&gBuilders[1], pm.slots[1].builder);
    for (int i = 2; i < PAGE_MAKER_SLOTS; i++)
        EXPECT_EQ(-1, pm.slots[i].type);
    EngineContext_Term(&other);

    // The engine's own builders: HTML (10, 11, 40), plain text, the page maker and the multipart handler.
    EXPECT_NE(0, ContentRegistry_Lookup(registry(), 10));
    EXPECT_EQ(ContentRegistry_Lookup(registry(), 10), ContentRegistry_Lookup(registry(), 40));
    EXPECT_NE(0, ContentRegistry_Lookup(registry(), 12));
    EXPECT_NE(0, ContentRegistry_Lookup(registry(), CONTENT_TYPE_PAGE_MAKER));
    EXPECT_NE(0, ContentRegistry_Lookup(registry(), 27));
}

// ---------------------------------------------------------------- document types

TEST_F(ContentRegistryTest, DocumentTypes)
{
    // This is the registry that engine start-up filled, so the checks cover the built-in records
    // and not ones made by the test.
    NamespaceRegistry *ns = &ctx.registries.namespaces;
    EXPECT_EQ(13, ns->count);
    struct Case {
        const char *name;
        int32_t type;   // -1: no record
    };
    // Names match exactly: the spelling with XHTML in capitals and the one with a trailing slash
    // both miss. Two different names may lead to the same type, as the two for type 7 do.
    const Case cases[] = {
        {"http://www.w3.org/1999/xhtml", 1},
        {"http://www.w3.org/XML/1998/namespace", 4},
        {"http://www.w3.org/2000/xmlns/", 5},
        {"http://www.w3.org/1999/02/22-rdf-syntax-ns#", 6},
        {"http://purl.org/rss/1.0/", 7},
        {"http://my.netscape.com/rdf/simple/0.9/", 7},
        {"http://purl.org/rss/1.0/modules/rss091#", 8},
        {"http://purl.org/dc/elements/1.1/", 9},
        {"http://purl.org/rss/1.0/modules/syndication/", 10},
        {"http://purl.org/rss/1.0/modules/content/", 11},
        {"http://purl.org/atom/ns#", 12},
        {"http://www.w3.org/2000/svg", -1},   // known name, no document type
        {"http://www.w3.org/1999/XHTML", -1},
        {"http://www.w3.org/1999/xhtml/", -1},
    };
    for (const Case &c : cases) {
        // The third argument is the name's length in this mode. With NAMESPACE_FIND_BY_TYPE the
        // same argument carries the type id and the name is null.
        const DocumentTypeRecord *found = NamespaceRegistry_Find(ns, c.name, (intptr_t)strlen(c.name),
                                                                  NAMESPACE_FIND_BY_NAME);
        EXPECT_EQ(c.type, found ? found->type : -1) << c.name;
    }
    // Types 4 to 12 follow HTML and XHTML in slot order.
    for (int32_t type = DOCTYPE_XML; type <= DOCTYPE_ATOM; type++)
        EXPECT_EQ(type, ns->types[type - 2].type);
    // The namespace names without a document type record.
    const Case unregistered[] = {
        {"http://www.w3.org/2000/svg", DOCTYPE_SVG},
        {"http://www.w3.org/TR/REC-smil", DOCTYPE_SMIL},
        {"http://www.w3.org/2001/SMIL20/Language", DOCTYPE_SMIL},
        {"http://www.w3.org/2005/SMIL21/Language", DOCTYPE_SMIL},
        {"http://www.w3.org/2001/vxml", DOCTYPE_VOICEXML},
        {"http://www.w3.org/2001/xml-events", DOCTYPE_XML_EVENTS},
        {"http://www.voicexml.org/2002/xhtml+voice", DOCTYPE_XHTML_VOICE},
        {"http://www.w3.org/2001/SMIL20/", -1},
        {"", -1},
    };
    // This lookup takes no registry, so it can name types that have no record there: the SVG name
    // misses in the table above but gives DOCTYPE_SVG here. Unknown and empty names give -1.
    for (const Case &c : unregistered)
        EXPECT_EQ(c.type, Namespace_TypeOfName(c.name, (int32_t)strlen(c.name))) << c.name;
    // For names that do have a record, both lookups must agree on the type.
    for (const Case &c : cases)
        if (c.type >= 0)
            EXPECT_EQ(c.type, Namespace_TypeOfName(c.name, (int32_t)strlen(c.name))) << c.name;
    const char rss[] = "-//Netscape Communications//DTD RSS 0.91//EN";
    // Subtracting 1 leaves out the terminating zero.
    const DocumentTypeRecord *by_id = NamespaceRegistry_FindByPublicId(ns, rss, (int32_t)sizeof rss - 1);
    ASSERT_NE(nullptr, by_id);
    EXPECT_EQ(8, by_id->type);
    // One character short of the full identifier must miss, so a prefix is not enough.
    EXPECT_EQ(nullptr, NamespaceRegistry_FindByPublicId(ns, rss, (int32_t)sizeof rss - 2));
    // Vocabulary slots point at their records; RSS's ends at type 8.
    EXPECT_EQ(9u, NamespaceRegistry_Vocabulary(ns, 0)->flags);
    EXPECT_EQ(0, NamespaceRegistry_Vocabulary(ns, 0)->type->type);
    EXPECT_EQ(8u, NamespaceRegistry_Vocabulary(ns, 1)->flags);
    EXPECT_EQ(2u, NamespaceRegistry_Vocabulary(ns, 3)->flags);
    EXPECT_EQ(8, NamespaceRegistry_Vocabulary(ns, 6)->type->type);
    EXPECT_EQ(4, NamespaceRegistry_Vocabulary(ns, 4)->index);
    // A slot can have its index set and still point at no document type record.
    EXPECT_EQ(nullptr, NamespaceRegistry_Vocabulary(ns, 4)->type);
    EXPECT_EQ(VOCABULARY_NONE, NamespaceRegistry_Vocabulary(ns, 11)->index);
    const VocabularyRecord *unknown = NamespaceRegistry_Vocabulary(ns, VOCABULARY_UNKNOWN);
    EXPECT_EQ(3u, unknown->flags);
    NameText text;
    const void *name = nullptr;
    // Any name that the unknown vocabulary is asked about maps to the entry with id 0xFFFF. The
    // element form also fills in a placeholder text, while the attribute form is called with null
    // for it.
    EXPECT_EQ(0xFFFF, unknown->element_entry(unknown, &name, &text)->id);
    EXPECT_TRUE(Str_Equal(text.text, text.length, ">UNKNOWN<", 9));
    EXPECT_EQ(0xFFFF, unknown->attribute_entry(unknown, &name, nullptr)->id);
    // The unknown vocabulary is tied to the default record, so callers get a usable type record
    // even for unknown names.
    EXPECT_EQ(&ns->default_record, unknown->type);
}

// Needs no engine context: a NamespaceRegistry can be initialised on its own, which gives full
// control over how many slots are taken.
TEST(NamespaceRegistryTest, SlotsReplaceAndRunOut)
{
    NamespaceRegistry ns;
    NamespaceRegistry_Init(&ns);
    // Type -1 finds the built-in default record even when nothing has been registered.
    const DocumentTypeRecord *fallback = NamespaceRegistry_Find(&ns, nullptr, -1, NAMESPACE_FIND_BY_TYPE);
    ASSERT_EQ(&ns.default_record, fallback);
    EXPECT_EQ(-1, fallback->type);
    EXPECT_EQ(VOCABULARY_NONE, fallback->vocabulary);
    EXPECT_EQ(nullptr, fallback->resolver(&ns, fallback, nullptr, 0, "id", 2));
    // The default is returned only when -1 is asked for; a missing type such as 0 gives null and
    // does not fall back to it.
    EXPECT_EQ(nullptr, NamespaceRegistry_Find(&ns, nullptr, 0, NAMESPACE_FIND_BY_TYPE));

    DocumentTypeRecord html = {0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    DocumentTypeRecord *slot = NamespaceRegistry_Register(&ns, &html);
    ASSERT_NE(nullptr, slot);
    // Changing the local record and registering it again shows that the slot is overwritten: the
    // pointer and the count stay the same while the vocabulary becomes 5.
    html.vocabulary = 5;
    EXPECT_EQ(slot, NamespaceRegistry_Register(&ns, &html));   // same id: replaced in place
    EXPECT_EQ(1, ns.count);
    EXPECT_EQ(5, NamespaceRegistry_Find(&ns, nullptr, 0, NAMESPACE_FIND_BY_TYPE)->vocabulary);
    // Ids 1 to 31 register types 101 to 131, which with type 0 makes 32 records. Each record is
    // gone at the end of its round, yet type 131 is found afterwards, so Register must copy what
    // it is given.
    for (int32_t id = 1; id < NAMESPACE_TYPE_SLOTS; id++) {
        DocumentTypeRecord record = {id + 100, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        ASSERT_NE(nullptr, NamespaceRegistry_Register(&ns, &record));
    }
    DocumentTypeRecord extra = {500, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(nullptr, NamespaceRegistry_Register(&ns, &extra));   // a 33rd id is refused
    EXPECT_EQ(32, ns.count);
    // The refused registration left the last accepted record, 31 + 100 = 131, in place.
    EXPECT_EQ(131, NamespaceRegistry_Find(&ns, nullptr, 131, NAMESPACE_FIND_BY_TYPE)->type);
}

// ---------------------------------------------------------------- sub-load decisions

// A sub-load of a frame carries the request flags its window gives every
// load (a background fetch's: credentials only over https).
TEST_F(ContentRegistryTest, SubloadTakesTheFlagsOfItsWindow)
{
    BrowserWindow window;
    // Zeroed so that request_flags is the only window setting that can influence the load.
    std::memset(&window, 0, sizeof window);
    window.request_flags = REQUEST_SECURE_CREDENTIALS;
    frames.frame.window = &window;
    // With no bit set, no load class asks the host, so the callback submits the load at once and
    // returns it in out.
    frames.settings = 0;
    Atom url = Atom_Intern("data:,x", 7, 0);
    LoadRequest request;
    ASSERT_EQ(0, Loader_CreateRequest(&request, &ctx.loader, 0, 1, nullptr, url, 1, nullptr));
    Atom_AddRef(url, -1);
    // Only the address is used, as an opaque token for the resource.
    int resource = 0;
    LoadHandle *out = nullptr;
    ASSERT_EQ(0, Request_PostLoadDecisionCb(&resource, &request, 0, 0, nullptr, &out));
    ASSERT_NE(nullptr, out);
    EXPECT_NE(0u, out->flags & REQUEST_SECURE_CREDENTIALS);
    LoadHandle_Release(out);
    Loader_ReleaseRequest(&request);
    // The window lives on this test's stack, so the frame must not keep pointing at it.
    frames.frame.window = nullptr;
}

TEST_F(ContentRegistryTest, SubloadDecisionPostsOrSubmits)
{
    struct Case {
        int32_t load_class;
        uint32_t settings;
        bool asks;
    };
    // Classes 0 to 4 ask the host when bit 1, 8, 2, 4 or 16 is set, in that order. The rows that
    // do not ask have every low bit except the right one, such as 0xf7 for class 1, or a class
    // outside 0 to 4. Asking rows must come first, because the check at the end matches posted
    // request i to cases[i].
    const Case cases[] = {
        {0, 1, true}, {1, 8, true}, {2, 2, true}, {3, 4, true}, {4, 16, true},
        {0, 0xfe, false}, {1, 0xf7, false}, {4, 15, false}, {5, 0xffffffff, false}, {-1, 0xffffffff, false},
    };
    int resource = 0;
    size_t posted = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.load_class);
        frames.settings = c.settings;
        frames.waiting.clear();
        Atom url = Atom_Intern("data:,x", 7, 0);
        LoadRequest request;
        ASSERT_EQ(0, Loader_CreateRequest(&request, &ctx.loader, 0, 1, nullptr, url, 1, nullptr));
        Atom_AddRef(url, -1);
        // A value that cannot be a real load, so an out pointer that the callback left untouched
        // is noticed on both paths.
        LoadHandle *out = (LoadHandle *)&resource;   // must be cleared or replaced
        int code = Request_PostLoadDecisionCb(&resource, &request, c.load_class, 77, nullptr, &out);
        if (c.asks) {
            EXPECT_EQ(0, code);
            EXPECT_EQ(nullptr, out);
            // When the host is asked, no load exists yet: out is null and the resource is marked
            // as waiting for the answer.
            EXPECT_EQ(std::vector<void *>{&resource}, frames.waiting);
            posted++;
        } else {
            EXPECT_TRUE(frames.waiting.empty());
            EXPECT_NE((LoadHandle *)&resource, out);
            // Submitting may fail here without failing the test; only a success has to deliver a
            // load, which the test then owns.
            if (code == 0) {
                EXPECT_NE(nullptr, out);
                LoadHandle_Release(out);
            }
        }
        // Released before deliver() runs, so the local request is already gone when the script
        // sees the queued decisions.
        Loader_ReleaseRequest(&request);
    }
    deliver();
    // The script must have seen one request for each asking row and none for the others.
    ASSERT_EQ(posted, host.script.seen.size());
    for (size_t i = 0; i < posted; i++) {
        const SeenRequest &seen = host.script.seen[i];
        EXPECT_EQ(REQUEST_LOAD_DECISION, seen.kind);
        EXPECT_EQ(cases[i].load_class, seen.sub_kind);
        EXPECT_EQ(&frames.frame, Request_DecisionArgs(&seen)->frame);
    }
}

// ---------------------------------------------------------------- multipart root part

const char kRelated[] =
    "--XX\r\n"
    "Content-Type: text/plain\r\n"
    "Content-ID: <first>\r\n"
    "\r\n"
    "first part\r\n"
    "--XX\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Content-ID: <root.1>\r\n"
    "\r\n"
    "<p>root</p>\r\n"
    "--XX\r\n"
    "Content-Type: image/png\r\n"
    "Content-Location: http://a.test/page.mht\r\n"
    "\r\n"
    "PNG\r\n"
    "--XX\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "last\r\n"
    "--XX--\r\n";

TEST_F(ContentRegistryTest, MultipartRootPart)
{
    struct Case {
        int32_t type;
        const char *content_type;
        int code;
        const char *body;        // of the part put into the frame
        int32_t part_type;
        const char *url;
    };
    const Case cases[] = {
        // multipart/related is served from the archive's store: a part without
        // Content-Location goes by the archive's URL.
        {27, "multipart/related; boundary=XX; start=\"<root.1>\"", ST_NOT_YET, "<p>root</p>", 10, "http://a.test/archive"},
        {27, "multipart/related; boundary=XX; type=\"text/html\"", ST_NOT_YET, "<p>root</p>", 10, "http://a.test/archive"},
        {27, "multipart/related; boundary=XX", ST_NOT_YET, "first part", 12, "http://a.test/archive"},
        {26, "multipart/mixed; boundary=XX", ST_NOT_YET, "first part", 12, "cid:first"},
        // A start without its angle brackets names the part as well; one
        // that names no part, or nothing, gives the first part.
        {27, "multipart/related; boundary=XX; start=root.1", ST_NOT_YET, "<p>root</p>", 10, "http://a.test/archive"},
        {27, "multipart/related; boundary=XX; start=\"<none>\"", ST_NOT_YET, "first part", 12, "http://a.test/archive"},
        {27, "multipart/related; boundary=XX; start=\"<>\"", ST_NOT_YET, "first part", 12, "http://a.test/archive"},
        {27, "multipart/related; boundary=XX; type=\"no/such-type\"", ST_NOT_FOUND, nullptr, 0, nullptr},
    };
    // The engine binds types 25 to 28 to one handler, so the id looked up for 27 also serves the
    // mixed, alternative and message cases below.
    int32_t cid = ContentRegistry_Lookup(registry(), 27);
    // A start parameter selects the part by Content-ID, and a type parameter selects the first
    // part of that type: text/html picks the second part. Without either, the first part is used.
    // A type that no part has is an error, while an unmatched start is not.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content_type);
        std::string header = std::string("Content-Type: ") + c.content_type + "\r\n";
        LoadHandle *load = memory_load("http://a.test/archive", c.type, kRelated, header.c_str());
        // ST_NOT_YET is also the answer when nothing could be done yet, so the number of loads put
        // into the frame is what shows that a part was delivered.
        size_t before = frames.put.size();
        EXPECT_EQ(c.code, ContentRegistry_Dispatch(registry(), cid, load, &frames.frame));
        if (c.body) {
            ASSERT_EQ(before + 1, frames.put.size());
            LoadHandle *part = frames.put.back();
            // The line break before the next boundary belongs to the boundary, so the body is
            // "first part" without a trailing CRLF.
            EXPECT_EQ(c.body, bytes_of(part));
            EXPECT_EQ(c.part_type, LoadHandle_GetContentType(part));
            EXPECT_STREQ(c.url, Atom_Text(part->job->url));
            // The multipart handler does not consume the load, so it can still be read here and is
            // released at the end of the round. The part takes over its flags.
            EXPECT_EQ(load->flags, part->flags);
        } else {
            EXPECT_EQ(before, frames.put.size());
        }
        if (std::string(c.content_type).find("no/such") != std::string::npos) {
            // The failure is also recorded in the job of the multipart load itself.
            EXPECT_EQ(CONTENT_UNHANDLED_STATUS, load->job->status);
        }
        LoadHandle_Release(load);
    }
    // The part after the one with the load's own URL.
    LoadHandle *load = memory_load("http://a.test/page.mht", 28, kRelated,
                                   "Content-Type: multipart/alternative; boundary=XX\r\n");
    EXPECT_EQ(ST_NOT_YET, ContentRegistry_Dispatch(registry(), cid, load, &frames.frame));
    // The load's URL equals the Content-Location of the third part, the image, so the fourth part
    // with the body "last" is chosen.
    EXPECT_EQ("last", bytes_of(frames.put.back()));
    LoadHandle_Release(load);
    // Not complete yet: come back later.
    load = memory_load("http://a.test/x", 26, "--XX\r\n", "Content-Type: multipart/mixed; boundary=XX\r\n", 0);
    size_t before = frames.put.size();
    EXPECT_EQ(ST_NOT_YET, ContentRegistry_Dispatch(registry(), cid, load, &frames.frame));
    // The same code as for a delivered part, but nothing was put into the frame because the load
    // is still open.
    EXPECT_EQ(before, frames.put.size());
    LoadHandle_Release(load);
    // A message/rfc822 body carries its own header block.
    std::string message = std::string("Content-Type: multipart/related; boundary=XX\r\n\r\n") + kRelated;
    load = memory_load("http://a.test/m.eml", 25, message);
    // This load has no response header, so the boundary XX has to come from the header block at
    // the start of the body, which ends at the blank line.
    EXPECT_EQ(ST_NOT_YET, ContentRegistry_Dispatch(registry(), cid, load, &frames.frame));
    EXPECT_EQ("first part", bytes_of(frames.put.back()));
    LoadHandle_Release(load);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- forced types and resolvers

struct OpenAsSeen {
    // The starting values differ from what the handler is expected to store, so a field that was
    // never written is noticed. The frame starts as a non-null dummy because the expected result
    // is null.
    int32_t type = -9;
    uint32_t job_flags = 0;
    DocumentFrame *frame = (DocumentFrame *)1;
    int calls = 0;
};
OpenAsSeen gOpened;

// Everything of interest is read from the load before the release, after which the load may be
// gone. The answer 3 lets the test recognise this handler's code.
int record_open(const ContentHandlerRecord *, LoadHandle *load, DocumentFrame *frame)
{
    gOpened.calls++;
    gOpened.type = LoadHandle_GetContentType(load);
    gOpened.job_flags = load->job->flags;
    gOpened.frame = frame;
    LoadHandle_Release(load);
    return 3;
}

TEST_F(ContentRegistryTest, OpenAsForcesTheType)
{
    SchemeHandlerOps data;
    DataHandler_InitRecord(&data, &ctx.media_types, &ctx.schemes);
    ASSERT_EQ(1, Engine_SetHostHook(&ctx, SCHEME_DATA, &data));
    int32_t handler = ContentRegistry_NewFunctionHandler(registry(), record_open, nullptr, 0);
    ASSERT_EQ(1, ContentRegistry_Register(registry(), 20002, handler, nullptr));
    // The URL itself declares text/plain, so seeing type 20002 in the handler proves that the
    // forced type won.
    Atom url = Atom_Intern("data:text/plain,hello", 21, 0);
    LoadRequest request;
    ASSERT_EQ(0, Loader_CreateRequest(&request, &ctx.loader, 0, 1, nullptr, url, 1, nullptr));
    Atom_AddRef(url, -1);
    int code = ContentRegistry_OpenAs(registry(), &request, 20002);
    Loader_ReleaseRequest(&request);
    // The handler's own answer comes back from OpenAs, so the load was opened and dispatched
    // within the call.
    EXPECT_EQ(3, code);
    EXPECT_EQ(1, gOpened.calls);
    EXPECT_EQ(20002, gOpened.type);
    EXPECT_TRUE(gOpened.job_flags & JOB_TYPE_KNOWN);
    EXPECT_EQ(nullptr, gOpened.frame);

    // A scheme without a handler: the loader's failure is handed back.
    Engine_ClearHostHook(&ctx, SCHEME_DATA);
    url = Atom_Intern("data:,x", 7, 0);
    ASSERT_EQ(0, Loader_CreateRequest(&request, &ctx.loader, 0, 1, nullptr, url, 1, nullptr));
    Atom_AddRef(url, -1);
    EXPECT_EQ(ST_NOT_FOUND, ContentRegistry_OpenAs(registry(), &request, 20002));
    Loader_ReleaseRequest(&request);
    // Still one call: a load that could not be started never reaches the handler.
    EXPECT_EQ(1, gOpened.calls);
}

// The tests compare the addresses of these two rows, so the returned pointer tells which lookup
// answered.
const KeywordRow kLang = {0, 0, KEYWORD_NONE, 2, 4};
const KeywordRow kHref = {0, 0, KEYWORD_NONE, 7, 4};
const KeywordRow *xml_attributes(const char *name, int32_t length, int32_t)
{
    return Str_Equal(name, length, "lang", 4) ? &kLang : nullptr;
}
// Knows lang as well as href. The overlap with xml_attributes on lang is what lets the test show
// which lookup is asked first.
const KeywordRow *html_attributes(const char *name, int32_t length, int32_t)
{
    return Str_Equal(name, length, "href", 4) || Str_Equal(name, length, "lang", 4) ? &kHref : nullptr;
}

// A qualified attribute comes from its namespace's type when that type
// knows the name, else from the asking type's own lookup.
TEST_F(ContentRegistryTest, QualifiedAttributesResolveThroughTheirNamespace)
{
    NamespaceRegistry *ns = &ctx.registries.namespaces;
    // Starts from a copy of the built-in record, so registering it again changes only the
    // attribute lookup and keeps the other members.
    DocumentTypeRecord xml = *NamespaceRegistry_Find(ns, nullptr, DOCTYPE_XML, NAMESPACE_FIND_BY_TYPE);
    xml.attribute_lookup = xml_attributes;
    ASSERT_NE(nullptr, NamespaceRegistry_Register(ns, &xml));
    DocumentTypeRecord xhtml = *NamespaceRegistry_Find(ns, nullptr, DOCTYPE_XHTML, NAMESPACE_FIND_BY_TYPE);
    xhtml.attribute_lookup = html_attributes;
    // The resolver is given the registry's own record, not the local copy.
    const DocumentTypeRecord *self = NamespaceRegistry_Register(ns, &xhtml);
    ASSERT_NE(nullptr, self);
    // Both records replaced existing ones, so the count is still 13.
    EXPECT_EQ(13, ns->count);
    const char xml_ns[] = "http://www.w3.org/XML/1998/namespace";
    int32_t n = (int32_t)sizeof xml_ns - 1;
    // Both lookups know lang, and the namespace's type is asked first, so the XML row wins.
    EXPECT_EQ(&kLang, self->resolver(ns, self, xml_ns, n, "lang", 4));
    EXPECT_EQ(&kHref, self->resolver(ns, self, xml_ns, n, "href", 4));   // unknown to XML
    EXPECT_EQ(nullptr, self->resolver(ns, self, xml_ns, n, "src", 3));
    // No type is registered for this namespace, so the asking type's own lookup decides.
    EXPECT_EQ(&kHref, self->resolver(ns, self, "urn:other", 9, "lang", 4));
    EXPECT_EQ(&kLang, ns->default_record.resolver(ns, &ns->default_record, xml_ns, n, "lang", 4));
    // The default record has nothing of its own to fall back on, so a name unknown to the
    // namespace's type stays unresolved.
    EXPECT_EQ(nullptr, ns->default_record.resolver(ns, &ns->default_record, xml_ns, n, "href", 4));
}

}  // namespace

namespace {

class ContentRegistryMemoryTest : public EngineTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        // Growth is switched off so that the heap can actually be filled.
        o.growth_enabled = 0;
        return o;
    }
};

// With the heap full, making the registry and binding a type either fails
// and leaves no node behind, or succeeds whole.
TEST_F(ContentRegistryMemoryTest, InitAndRegisterFailCleanly)
{
    IdTree tree, type_tree;   // the registry's tree has no page yet
    MediaTypeRegistry types;
    ASSERT_EQ(1, IdTree_Init(&tree));
    ASSERT_EQ(1, IdTree_Init(&type_tree));
    ASSERT_EQ(1, MediaTypes_Init(&types, &type_tree));
    // The number of blocks in the tree before any registry exists. After each round it must be
    // back at this value, whatever point the round reached.
    int32_t base = tree.block_count;
    std::vector<void *> blocks;
    // Takes 200-byte blocks until the heap refuses one. Smaller gaps may remain, so some small
    // allocations can still succeed.
    for (void *p; (p = Heap_Alloc(200)) != nullptr;)
        blocks.push_back(p);
    int failures = 0;
    // Each failed round gives one block back and tries again with a new registry, so the failure
    // can move to a later allocation until everything fits.
    for (;;) {
        // Stops the test if the work still fails with every block given back, instead of popping
        // from an empty vector.
        ASSERT_FALSE(blocks.empty());
        ContentHandlerRegistry registry;
        // When Init fails, Term is not called: Init has to undo its own partial work, which the
        // block count below checks.
        if (ContentRegistry_Init(&registry, &tree, &types, nullptr)) {
            int32_t handler = ContentRegistry_NewDisplayHandler(&registry, nullptr, nullptr);
            // The chain stops at the first failure. The registry may then hold a handler but only
            // some of its bindings, and the Term call below must clean up that state too.
            int bound = handler && ContentRegistry_Register(&registry, 10, handler, nullptr) &&
                        ContentRegistry_Register(&registry, 18, handler, nullptr);
            if (bound) {
                EXPECT_EQ(handler, ContentRegistry_Lookup(&registry, 10));
                EXPECT_EQ(handler, ContentRegistry_Lookup(&registry, 18));
                EXPECT_NE(0, ContentRegistry_Lookup(&registry, CONTENT_DEFAULT_TYPE));
                ContentRegistry_Term(&registry);
                EXPECT_EQ(base, tree.block_count);
                break;
            }
            ContentRegistry_Term(&registry);
        }
        failures++;
        EXPECT_EQ(base, tree.block_count);
        // The heap's own structures must also be intact after a failed round, not just the tree's
        // count.
        EXPECT_EQ(1, Heap_Check());
        Heap_Free(blocks.back());
        blocks.pop_back();
    }
    // Without at least one failure the heap was not really full and the failure paths were never
    // exercised.
    EXPECT_GT(failures, 0);
    for (void *p : blocks)
        Heap_Free(p);
    // The media types are ended before the pages of the tree they were created on are freed.
    MediaTypes_Term(&types);
    for (IdTree *t : {&tree, &type_tree}) {
        // The trees are taken apart by hand: first the pages, then the table that lists them.
        HandleArray_FreeAll(&t->pages);
        Heap_Free(t->pages.table);
    }
}

}  // namespace
