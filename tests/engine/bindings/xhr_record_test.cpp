// xhr_record_test.cpp: the XMLHttpRequest record and its rules. The
// method table, the forbidden request-header names and the header form
// as tables; then a page from the loopback server (support/servers/
// xhr_server.py) whose scripts leave requests in every state, each record
// checked (Xhr_CheckRecord) as it stands and as the engine carries the
// asynchronous ones to their end, and the checker shown a broken record.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_settings.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/page_document.h"
#include "engine/base/handle_heap.h"
#include "engine/net/load_request.h"

#include "engine/bindings/bindings.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"
#include "support/http_fetch.h"
#include "support/net_host.h"
#include "support/page_render.h"
#include "support/test_host.h"

namespace {

// Texts fall into four outcomes: a METHOD_ value, refused, unsupported, or no token. Case does not
// matter ("get" and "GET" both give METHOD_GET), and the whole text has to match, so "GE" and
// "GETS" are unsupported though they are close to GET. A space, line break, separator or byte
// above 0x7f makes the text no token.
TEST(XhrRulesTest, MethodTable)
{
    struct Case {
        const char *text;
        int32_t expected;
    } cases[] = {
        {"GET", METHOD_GET}, {"get", METHOD_GET}, {"HEAD", METHOD_HEAD}, {"Post", METHOD_POST},
        {"post", METHOD_POST}, {"PUT", METHOD_PUT}, {"put", METHOD_PUT}, {"DELETE", METHOD_DELETE},
        {"delete", METHOD_DELETE}, {"OPTIONS", METHOD_OPTIONS}, {"options", METHOD_OPTIONS},
        {"CONNECT", XHR_METHOD_REFUSED}, {"connect", XHR_METHOD_REFUSED}, {"TRACE", XHR_METHOD_REFUSED},
        {"Trace", XHR_METHOD_REFUSED}, {"TRACK", XHR_METHOD_REFUSED},
        {"PATCH", XHR_METHOD_UNSUPPORTED}, {"PROPFIND", XHR_METHOD_UNSUPPORTED}, {"GETS", XHR_METHOD_UNSUPPORTED},
        {"GE", XHR_METHOD_UNSUPPORTED}, {"X-METHOD!", XHR_METHOD_UNSUPPORTED},
        {"", XHR_METHOD_NOT_TOKEN}, {"GE T", XHR_METHOD_NOT_TOKEN}, {"GET\r\n", XHR_METHOD_NOT_TOKEN},
        {"G(T", XHR_METHOD_NOT_TOKEN}, {"G\"T", XHR_METHOD_NOT_TOKEN}, {"G\xc3\xa9T", XHR_METHOD_NOT_TOKEN},
        {"G:T", XHR_METHOD_NOT_TOKEN}, {"G/T", XHR_METHOD_NOT_TOKEN},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Xhr_MethodFromText(c.text, (int32_t)std::strlen(c.text)), c.expected) << c.text;
    // A negative length and a null text with a positive length are both answered like an empty
    // text instead of being read.
    EXPECT_EQ(Xhr_MethodFromText("GET", -1), XHR_METHOD_NOT_TOKEN);
    EXPECT_EQ(Xhr_MethodFromText(nullptr, 3), XHR_METHOD_NOT_TOKEN);
    // A NUL inside the text is no token character.
    EXPECT_EQ(Xhr_MethodFromText("GET\0X", 5), XHR_METHOD_NOT_TOKEN);
}

// Three rules meet in this table: fixed names, the prefixes "proxy-" and "sec-", and the
// method-override names, which are judged by their value. The prefixes include the hyphen, so
// "sec-" alone is forbidden while "Sec", "Proxy" and "X-Sec-Thing" are allowed.
TEST(XhrRulesTest, ForbiddenRequestHeaderNames)
{
    // Rows that leave out the value get "v". The override rows show how a value is read: a
    // comma-separated list with blanks trimmed, whole items compared without regard to case. "get,
    // connect" is forbidden because of its second item, while "TRACEX, GETS" passes because
    // neither item equals a refused method.
    struct Case {
        const char *name;
        int forbidden;
        const char *value = "v";
    } cases[] = {
        {"X-HTTP-Method-Override", 1, "TRACE"}, {"x-http-method", 1, "get, connect"},
        {"X-Method-Override", 1, " track "}, {"X-HTTP-Method-Override", 0, "PUT"},
        {"X-HTTP-Method-Override", 0, "TRACEX, GETS"}, {"X-Other", 0, "TRACE"},
        {"Host", 1}, {"host", 1}, {"HOST", 1}, {"Content-Length", 1}, {"Cookie", 1}, {"Cookie2", 1},
        {"Connection", 1}, {"Transfer-Encoding", 1}, {"Referer", 1}, {"Accept-Encoding", 1},
        {"Accept-Charset", 1}, {"Access-Control-Request-Headers", 1}, {"Access-Control-Request-Method", 1},
        {"Date", 1}, {"DNT", 1}, {"Expect", 1}, {"Keep-Alive", 1}, {"Origin", 1}, {"Set-Cookie", 1}, {"TE", 1},
        {"Trailer", 1}, {"Upgrade", 1}, {"Via", 1}, {"Proxy-Authorization", 1}, {"proxy-anything", 1},
        {"Sec-Fetch-Mode", 1}, {"sec-", 1},
        {"Content-Type", 0}, {"Accept", 0}, {"X-Requested-With", 0}, {"Authorization", 0}, {"Hosts", 0},
        {"Cookies", 0}, {"Proxy", 0}, {"Sec", 0}, {"X-Sec-Thing", 0}, {"Accept-Language", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Xhr_IsForbiddenHeader(c.name, (int32_t)std::strlen(c.name), c.value, (int64_t)std::strlen(c.value)),
                  c.forbidden)
            << c.name << " " << c.value;
}

// A name must be a nonempty token, and a value may hold tabs and bytes above 0x7f but no CR, LF or
// NUL. The CR LF row is the one that would otherwise let a value start a second header line.
TEST(XhrRulesTest, HeaderForm)
{
    struct Case {
        const char *name, *value;
        int64_t value_length;   // -2: strlen
        int well_formed;
    } cases[] = {
        {"X-A", "plain value", -2, 1},
        {"X-A", "", -2, 1},
        {"X-A", "tab\tinside", -2, 1},
        {"X-A", "caf\xc3\xa9", -2, 1},
        {"!#$%&'*+-.^_`|~09azAZ", "v", -2, 1},
        {"X-A", "v\r\nInjected: 1", -2, 0},
        {"X-A", "v\rx", -2, 0},
        {"X-A", "v\nx", -2, 0},
        {"X-A", "v\0x", 3, 0},
        {"X A", "v", -2, 0},
        {"X:A", "v", -2, 0},
        {"X-A:", "v", -2, 0},
        {"", "v", -2, 0},
        {"X\x01", "v", -2, 0},
        {"X\xc3\xa9", "v", -2, 0},
        {"(X)", "v", -2, 0},
        {"X-A", "v", -1, 0},
        {"X-A", "v", (int64_t)XHR_HEADER_TEXT_MAX + 1, 0},
    };
    for (const Case &c : cases) {
        // Only -2 is replaced by the measured length; -1 goes through as it is to test a negative
        // length. The row with a NUL gives 3 itself, since strlen would stop at 1 and the value
        // would look like a plain "v". The last row claims more than XHR_HEADER_TEXT_MAX for a
        // one-character text, so it relies on the length being refused before the value is read
        // that far.
        int64_t length = c.value_length == -2 ? (int64_t)std::strlen(c.value) : c.value_length;
        EXPECT_EQ(Xhr_CheckHeader(c.name, (int32_t)std::strlen(c.name), c.value, length), c.well_formed)
            << c.name << " / " << c.value;
    }
}

// Every unlocked heap block moves at each allocation while one lives, so
// that a pointer kept across an allocation shows.
struct MoveEveryBlock {
    // The switch is global to the heap and is cleared, not restored, on destruction. Two
    // overlapping instances therefore do not nest: the first one to go ends the moving for both.
    MoveEveryBlock() { HeapDebugMoveAll = 1; }
    ~MoveEveryBlock() { HeapDebugMoveAll = 0; }
};

// Fixture that runs a script-enabled engine against a loopback server. Files written into the
// server's folder are fetched under /files/. Tests reach a request by the name of the page's
// global variable that holds it, so page scripts have to declare their requests with var at top
// level.
class XhrRecordTest : public EngineTest {
protected:
    LoopbackServer server;
    // Stays empty until the folder has been made, which is how TearDown knows whether there is
    // something to remove.
    std::string root;
    // Owned by the fixture, so a test may close or replace the page early; resetting it again in
    // TearDown does nothing.
    std::unique_ptr<PageRender> page;

    TestHostOptions Options() override
    {
        TestHostOptions o;
        // 64 << 20 is 67108864.
        o.main_block = 64u << 20;
        o.scripts = true;
        return o;
    }
    void SetUp() override
    {
        EngineTest::SetUp();
        NetHost_Start();
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char folder[] = "/tmp/qv-xhr-record-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = folder;
        ASSERT_TRUE(LoopbackServer_Start(&server, {NetHost_ServerScript("xhr_server.py"), root}));
    }
    // Takes things down in the reverse order of SetUp: the page goes first, while the server, the
    // network host and the engine that its requests use still exist. GoogleTest calls this even
    // when an assertion in SetUp failed, so it has to cope with a half-made fixture.
    void TearDown() override
    {
        page.reset();
        LoopbackServer_Stop(&server);
        NetHost_Stop();
        if (!root.empty())
            (void)std::system(("rm -rf '" + root + "'").c_str());
        EngineTest::TearDown();
    }
    // A failed ASSERT here leaves this helper alone and not the calling test, which goes on with
    // the failure recorded. Binary mode keeps the bytes exactly as given.
    void Write(const std::string &name, const std::string &text)
    {
        FILE *f = std::fopen((root + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // Finds the page's script instance through the current frame, or null when there is no frame
    // or no script module.
    ScriptAdapterInstance *Instance()
    {
        DocumentFrame *frame = PageRender_Frame(page.get());
        PageModuleSlot *slot = frame ? PageView_GetModule(&frame->page_view, PAGE_MODULE_SCRIPT, 0) : nullptr;
        return slot ? (ScriptAdapterInstance *)slot->instance : nullptr;
    }
    // The record of the global of that name, or null.
    HeapHandle Record(const char *name)
    {
        // The lookup uses a context of its own, so it works between script runs. Nothing is kept
        // for the caller: the value is released before returning, and the handle stays good only
        // while the page's global still holds the object. Callers look the record up again after
        // running scripts.
        ScriptAdapterInstance *in = Instance();
        if (!in)
            return nullptr;
        ScriptContextHandle c = Script_NewContext(in->realm);
        if (!c)
            return nullptr;
        HeapHandle record = nullptr;
        // Starting from undefined lets the release below run on every path, including the one
        // where the stack could not be allocated and no property was read.
        ScriptValue v = Script_Undefined();
        int32_t global = ((ScriptRealm *)in->realm->block)->global;
        if (Script_AllocStack(c) && Script_GetPropertyByName(c, global, name, (int32_t)std::strlen(name), &v) == 1 &&
            v.type == SCRIPT_OBJECT)
            record = Xhr_FromObject(in->db.engine, v.index);
        Script_ReleaseValue(&v);
        Script_FreeStack(c);
        Script_FreeContext(c);
        return record;
    }
    // A missing record gives -1, which equals no ready state the tests expect, so a comparison
    // fails instead of dereferencing null. The block is read at the moment of the call because it
    // may have moved since the last one.
    int32_t State(HeapHandle record) { return record ? ((XhrRecord *)record->block)->ready_state : -1; }
};

// Requests in every state are sound, before and after the engine carries
// the asynchronous ones to their end (every block moving at each
// allocation); a broken record is caught.
TEST_F(XhrRecordTest, EveryStateIsSound)
{
    Write("a.xml", "<root><a>one</a></root>");
    // One global for each state a request can be left in. Passing false to open makes the request
    // synchronous, so done and failed are settled before the script goes on; the failed send
    // throws and is caught so that the later lines still run. The last request is opened again
    // while its first send is still in flight, which has to drop that first load.
    Write("page.html",
          "<html><body><script>\n"
          "var fresh = new XMLHttpRequest();\n"
          "var opened = new XMLHttpRequest(); opened.open('POST', '/echo/x', false);"
          " opened.setRequestHeader('X-A', 'b');\n"
          "var done = new XMLHttpRequest(); done.open('GET', '/files/a.xml', false); done.send();\n"
          "var failed = new XMLHttpRequest(); failed.open('GET', '/reset', false);"
          " try { failed.send(); } catch (e) {}\n"
          "var aborted = new XMLHttpRequest(); aborted.open('GET', '/files/a.xml'); aborted.send(); aborted.abort();\n"
          "var pending = new XMLHttpRequest(); pending.open('GET', '/trickle/a.xml'); pending.send();\n"
          "var reopened = new XMLHttpRequest(); reopened.open('GET', '/trickle/a.xml'); reopened.send();"
          " reopened.open('GET', '/files/a.xml');\n"
          "</script></body></html>\n");
    page = std::make_unique<PageRender>();
    PageRenderOptions options;
    // Loading counts as over once the top document itself is finished, which leaves the trickled
    // request free to be still in flight when the records are first checked.
    options.loaded = [](DocumentFrame *top) {
        return top->documents.current && (top->documents.current->flags & PD_FINISHED);
    };
    // Set before the load so that the page's scripts already run with moving blocks, and held by
    // pointer so that the moving can be stopped part way through the test.
    auto moving = std::make_unique<MoveEveryBlock>();
    ASSERT_TRUE(PageRender_Load(page.get(), "http://127.0.0.1:" + std::to_string(server.port) + "/files/page.html",
                                options))
        << page->error;
    struct Case {
        const char *name;
        int32_t state;   // as it stands after the page's scripts; -1 any
    } cases[] = {
        {"fresh", XHR_STATE_UNSENT}, {"opened", XHR_STATE_OPENED}, {"done", XHR_STATE_DONE},
        {"failed", XHR_STATE_DONE}, {"aborted", XHR_STATE_UNSENT}, {"pending", -1},
        {"reopened", XHR_STATE_OPENED},
    };
    for (const Case &c : cases) {
        // A handle is kept here and not a block address, since looking up and checking records may
        // allocate, and each allocation moves the unlocked blocks.
        HeapHandle record = Record(c.name);
        ASSERT_NE(record, nullptr) << c.name;
        EXPECT_EQ(Xhr_CheckRecord(record), 1) << c.name;
        if (c.state >= 0)
            EXPECT_EQ(State(record), c.state) << c.name;
    }
    // The engine carries the pending request to its end; every record
    // stays sound on the way.
    EngineContext *context = PageRender_Context(page.get());
    // Once one check fails this stays false, so a record that was broken for a moment and later
    // recovered still fails the test.
    bool sound = true;
    // The first callback gives default answers to whatever the engine asks, so that no question
    // holds up the request. The second is the end condition and also the place where the records
    // are checked while the load advances.
    bool ended = EngineContext_RunUntil(
        context, [&](EngineRequest *q) { EngineContext_AnswerDefault(context, q); },
        [&] {
            for (const Case &c : cases)
                sound = sound && Xhr_CheckRecord(Record(c.name)) == 1;
            return State(Record("pending")) == XHR_STATE_DONE;
        },
        60000);
    moving.reset();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(sound);
    EXPECT_EQ(State(Record("reopened")), XHR_STATE_OPENED);   // the older send's task stopped
    // Broken records are caught: a state out of range, a held request
    // without the opened state, a sent record without its load.
    struct Break {
        // The same name may appear twice, as "done" does, to break one record in different ways.
        // The edits capture nothing, which lets them convert to plain function pointers.
        const char *name;
        void (*edit)(XhrRecord *r);
    } breaks[] = {
        {"fresh", [](XhrRecord *r) { r->ready_state = 5; }},
        {"opened", [](XhrRecord *r) { r->ready_state = XHR_STATE_SENT; }},
        {"done", [](XhrRecord *r) { r->load = nullptr; }},
        {"done", [](XhrRecord *r) { r->flags |= 0x8000; }},
        {"failed", [](XhrRecord *r) { r->ready_state = XHR_STATE_UNSENT; }},
        {"aborted", [](XhrRecord *r) { r->flags |= XHR_GRANTED; }},
    };
    for (const Break &b : breaks) {
        HeapHandle record = Record(b.name);
        ASSERT_NE(record, nullptr);
        // The whole record is copied, edited in place and put back. For the first "done" row the
        // load becomes null and the check gives 0; after the copy is restored it gives 1 again.
        // Without the restore, the second "done" row would start from a broken record, and closing
        // the page would work on one.
        XhrRecord saved = *(XhrRecord *)record->block;
        b.edit((XhrRecord *)record->block);
        EXPECT_EQ(Xhr_CheckRecord(record), 0) << b.name;
        *(XhrRecord *)record->block = saved;
        EXPECT_EQ(Xhr_CheckRecord(record), 1) << b.name;
    }
}

}  // namespace

namespace {

// responseXML obtained once stays the same object, expandos and all,
// through full collections while the request lives; the request going
// lets it go.
TEST_F(XhrRecordTest, ResponseDocumentLivesWithTheRequest)
{
    Write("a.xml", "<root><a>one</a></root>");
    Write("page.html", "<html><body><script>\n"
                       "var x = new XMLHttpRequest(); x.open('GET', '/files/a.xml', false); x.send();\n"
                       "x.responseXML.keep = 7; x.responseXML.documentElement.keep = 8;\n"
                       "var other = new XMLHttpRequest(); other.open('GET', '/files/a.xml', false); other.send();\n"
                       "other.responseXML.keep = 9;\n"
                       "</script></body></html>\n");
    page = std::make_unique<PageRender>();
    ASSERT_TRUE(PageRender_Load(page.get(), "http://127.0.0.1:" + std::to_string(server.port) + "/files/page.html",
                                PageRenderOptions()))
        << page->error;
    ScriptAdapterInstance *in = Instance();
    ASSERT_NE(in, nullptr);
    // Compiles and runs a script to its end in slices. The limit of 100000 slices keeps a script
    // that does not finish from hanging the test. The ASSERT returns from the lambda only.
    auto run = [&](const std::string &text) {
        ScriptContextHandle c = ScriptAdapter_Compile(in, text.data(), (int32_t)text.size(), nullptr);
        ASSERT_NE(c, nullptr);
        for (int slices = 0; ScriptAdapter_IsRunning(in, c) && slices < 100000; slices++)
            ScriptAdapter_RunSlice(in, c);
        ScriptAdapter_FreeContext(in, c);
    };
    // Reads a global string as text, giving "<absent>" when it is missing or no string, so such a
    // case shows in the comparison. ASSERT cannot be used in a lambda that returns a value, hence
    // the test of the context by hand.
    auto global_text = [&](const char *name) {
        ScriptContextHandle c = Script_NewContext(in->realm);
        std::string text = "<absent>";
        ScriptValue v = Script_Undefined();
        int32_t global = ((ScriptRealm *)in->realm->block)->global;
        if (c && Script_AllocStack(c) && Script_GetPropertyByName(c, global, name, (int32_t)std::strlen(name), &v) == 1 &&
            Script_IsString(v))
            text.assign(Script_StringBytes(v.string), (size_t)Script_StringLength(v.string));
        Script_ReleaseValue(&v);
        if (c) {
            Script_FreeStack(c);
            Script_FreeContext(c);
        }
        return text;
    };
    // Drops the page's reference to the second request, so the collections below meet one response
    // document whose request has gone and one whose request is still held by x.
    run("other = null;");
    for (int i = 0; i < 3; i++)
        Script_Collect(in->db.engine, SCRIPT_COLLECT_FULL);
    // Each part proves one thing: 7 and 8 that the expandos on the document and its root element
    // survived, true that repeated reads give the same object, and "one" that the tree is intact
    // (root, then its child a, then the text).
    run("var r = x.responseXML.keep + ' ' + x.responseXML.documentElement.keep + ' ' +"
        " (x.responseXML === x.responseXML) + ' ' + x.responseXML.documentElement.firstChild.firstChild.nodeValue;");
    EXPECT_EQ(global_text("r"), "7 8 true one");
    EXPECT_EQ(Xhr_CheckRecord(Record("x")), 1);
}

}  // namespace

namespace {

// A page closed while its requests are in flight (one waiting for its
// body a byte at a time, one not yet answered) ends their tasks and
// leaves nothing behind (the test host checks the heap afterwards).
TEST_F(XhrRecordTest, ClosingThePageEndsRequestsInFlight)
{
    // The text is 6 + 4000 + 7 = 4013 bytes; sent a byte at a time, it keeps the requests busy
    // well past the end of the page load.
    Write("big.xml", "<root>" + std::string(4000, 'x') + "</root>");
    Write("page.html", "<html><body><script>\n"
                       "var seen = [];\n"
                       "var slow = new XMLHttpRequest(); slow.onreadystatechange = function () { seen.push(slow.readyState); };\n"
                       "slow.open('GET', '/trickle/big.xml'); slow.send();\n"
                       "var second = new XMLHttpRequest(); second.open('GET', '/trickle/big.xml'); second.send();\n"
                       "</script></body></html>\n");
    page = std::make_unique<PageRender>();
    PageRenderOptions options;
    options.loaded = [](DocumentFrame *top) {
        return top->documents.current && (top->documents.current->flags & PD_FINISHED);
    };
    ASSERT_TRUE(PageRender_Load(page.get(), "http://127.0.0.1:" + std::to_string(server.port) + "/files/page.html",
                                options))
        << page->error;
    ScriptAdapterInstance *in = Instance();
    ASSERT_NE(in, nullptr);
    HeapHandle slow = Record("slow");
    ASSERT_NE(slow, nullptr);
    EXPECT_EQ(Xhr_CheckRecord(slow), 1);
    // State would also give -1 for a missing record, which is below XHR_STATE_DONE; the null check
    // above keeps this comparison meaningful.
    EXPECT_LT(State(slow), XHR_STATE_DONE);
    // At least one task for each of the two requests; more are accepted.
    EXPECT_GE(DomBind_TaskCount(&in->db), 2);
    EXPECT_EQ(DomBind_CheckTasks(&in->db), 1);
    // Closing the page while both loads are running is the step under test. The record handle and
    // the instance must not be used after it.
    page.reset();
}

}  // namespace

namespace {

// At namespace scope, so the descriptor outlives the function object made from it.
const ScriptNativeDescriptor kParseNative = {"parse", DomParser_ParseFromString, 2, nullptr};

// parseFromString's native called on a live host object (the page's
// document here; the window's DOMParser objects are made elsewhere): XML
// types give a document or null, other types TypeError, a receiver that
// is no host object undefined; each document is a sound standalone record.
TEST_F(XhrRecordTest, ParseFromStringOnAHostObject)
{
    Write("page.html", "<html><body><p id=\"p\">x</p><script>var host = null;</script></body></html>\n");
    page = std::make_unique<PageRender>();
    ASSERT_TRUE(PageRender_Load(page.get(), "http://127.0.0.1:" + std::to_string(server.port) + "/files/page.html",
                                PageRenderOptions()))
        << page->error;
    ScriptAdapterInstance *in = Instance();
    ASSERT_NE(in, nullptr);
    ScriptContextHandle c = Script_NewContext(in->realm);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(Script_AllocStack(c), 1);
    ScriptRealm *realm = (ScriptRealm *)in->realm->block;
    int32_t fn = Script_NewNativeFunction(c, realm->holder, SCRIPT_GEN_OLD, 0, 0, &kParseNative, 0);
    ASSERT_NE(fn, 0);
    ScriptValue fv = Script_ObjectValue(in->db.engine, fn);
    ASSERT_EQ(Script_PutPropertyByName(c, realm->global, "$parse", 6, &fv, 0), 1);
    // Gives back the test's own reference after the global property has been set, so the function
    // is held by the page at that moment.
    Script_RefObject(in->db.engine, fn, -1);
    // The page's document object as the receiver.
    PageDocument *pd = PageRender_Frame(page.get())->documents.current;
    // The wrapped document is stored as the global host, replacing the null the page put there.
    // The cases pass it to call as the receiver.
    ScriptValue doc = Script_Undefined();
    ASSERT_NE(DomBind_WrapDocumentNode(in->db.binding, c, in->db.window_record, pd->tree.heap.root, WRAP_KEY_DOCUMENT,
                                       IFACE_NONE, &doc), 0);
    ASSERT_EQ(Script_PutPropertyByName(c, realm->global, "host", 4, &doc, 0), 1);
    Script_ReleaseValue(&doc);
    Script_FreeStack(c);
    Script_FreeContext(c);
    struct Case {
        const char *call, *expected;
    } cases[] = {
        {"var d = $parse.call(host, '<a><b c=\"1\">t</b></a>', 'text/xml'); r = d.documentElement.nodeName + ' '"
         " + d.documentElement.firstChild.getAttribute('c') + ' ' + d.documentElement.firstChild.firstChild.nodeValue;",
         "a 1 t"},
        {"r = String($parse.call(host, '<a><b></a>', 'text/xml'));", "null"},
        {"r = String($parse.call(host, '', 'application/xml'));", "null"},
        {"r = $parse.call(host, '<x:a xmlns:x=\"urn:q\"/>', 'application/xhtml+xml').documentElement.namespaceURI;",
         "urn:q"},
        {"try { $parse.call(host, '<a/>', 'text/html'); r = 'no'; } catch (e) { r = e.name; }", "TypeError"},
        {"try { $parse.call(host, '<a/>', 'x'); r = 'no'; } catch (e) { r = e.name; }", "TypeError"},
        {"r = String($parse.call({}, '<a/>', 'text/xml'));", "undefined"},
        {"var d1 = $parse.call(host, '<a/>', 'text/xml'), d2 = $parse.call(host, '<a/>', 'text/xml');"
         " r = String(d1 === d2) + ' ' + String(d1.documentElement === d1.documentElement);",
         "false true"},
    };
    // Moving starts after the setup, which works through the raw realm pointer. From here on the
    // realm's block is read afresh for each case.
    MoveEveryBlock moving;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.call);
        // Each case starts by resetting r, so a script that throws before assigning leaves "unset"
        // and cannot pass on the result of the case before it.
        std::string text = std::string("var r = 'unset'; ") + k.call;
        ScriptContextHandle run = ScriptAdapter_Compile(in, text.data(), (int32_t)text.size(), nullptr);
        ASSERT_NE(run, nullptr);
        for (int slices = 0; ScriptAdapter_IsRunning(in, run) && slices < 100000; slices++)
            ScriptAdapter_RunSlice(in, run);
        ScriptAdapter_FreeContext(in, run);
        ScriptContextHandle g = Script_NewContext(in->realm);
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(Script_AllocStack(g), 1);
        ScriptValue v = Script_Undefined();
        std::string got = "<absent>";
        int32_t global = ((ScriptRealm *)in->realm->block)->global;   // the realm's block moves
        if (Script_GetPropertyByName(g, global, "r", 1, &v) == 1 && Script_IsString(v))
            got.assign(Script_StringBytes(v.string), (size_t)Script_StringLength(v.string));
        Script_ReleaseValue(&v);
        Script_FreeStack(g);
        Script_FreeContext(g);
        EXPECT_EQ(got, k.expected);
    }
    // The documents stored in the globals d, d1 and d2 are still reachable here, so these
    // collections walk over live parsed documents while blocks keep moving.
    for (int i = 0; i < 2; i++)
        Script_Collect(in->db.engine, SCRIPT_COLLECT_FULL);
}

}  // namespace

namespace {

// A failed request is reported to the user interface (a load error naming
// the request's frame and address) only when the engine reports every
// failed load.
TEST_F(XhrRecordTest, FailedLoadReportedByTheSetting)
{
    Write("page.html", "<html><body><script>\n"
                       "var x = new XMLHttpRequest(); x.open('GET', '/reset', false);"
                       " try { x.send(); } catch (e) {}\n"
                       "</script></body></html>\n");
    // The same failing page is loaded with the setting off and then on; the value doubles as the
    // number of reports expected.
    for (int32_t report : {0, 1}) {
        SCOPED_TRACE(report);
        int reports = 0;
        std::string address;
        page = std::make_unique<PageRender>();
        PageRenderOptions options;
        options.settings = {{SET_REPORT_ALL_ERRORS, report}};
        options.on_request = [&](EngineRequest *q) {
            if (q->kind == REQUEST_LOAD_ERROR && Request_LoadErrorArgs(q)->url) {
                Atom url = (Atom)Request_LoadErrorArgs(q)->url;
                address.assign(Atom_Text(url), (size_t)Atom_Length(url));
                // A report for the right frame adds 1 and one for a wrong frame adds 100, so the
                // total can match 0 or 1 only when no wrong frame was named. The address is copied
                // out because the request does not belong to the test.
                reports += Request_LoadErrorArgs(q)->frame == PageRender_Frame(page.get()) ? 1 : 100;
                return true;   // seen: the page's own load goes on
            }
            return false;
        };
        ASSERT_TRUE(PageRender_Load(page.get(),
                                    "http://127.0.0.1:" + std::to_string(server.port) + "/files/page.html", options))
            << page->error;
        EXPECT_EQ(Xhr_CheckRecord(Record("x")), 1);
        EXPECT_EQ(State(Record("x")), XHR_STATE_DONE);
        EXPECT_EQ(reports, report);
        if (report)
            EXPECT_EQ(address, "http://127.0.0.1:" + std::to_string(server.port) + "/reset");
        // The callback refers to reports and address, which end with this iteration, while page
        // belongs to the fixture. It is therefore closed here, before they go.
        page.reset();
    }
}

}  // namespace

namespace {

// A permission question withdrawn without an answer (its done operation
// runs) resets the request: send throws TypeError and nothing is sent.
TEST_F(XhrRecordTest, WithdrawnPermissionResetsTheRequest)
{
    Write("page.html", "<html><body><script>\n"
                       "var x = new XMLHttpRequest(); x.open('GET', '/echo/withdrawn', false); var r = 'sent';\n"
                       "try { x.send(); } catch (e) { r = e.name; }\n"
                       "</script></body></html>\n");
    int asked = 0;
    page = std::make_unique<PageRender>();
    PageRenderOptions options;
    // Sets the window option that makes the engine ask before a script's HTTP request; without it
    // no question would come and asked would stay 0.
    options.prepare_window = [](BrowserWindow *window) { window->settings[WS_OPTIONS_A] |= XHR_FRAME_ASK_HTTP; };
    options.on_request = [&](EngineRequest *q) {
        if (q->kind != REQUEST_SCRIPT_HTTP)
            return false;
        asked++;
        // The done operation has to run before the request is cleared, since clearing releases it.
        // No answer is stored in between, which is what makes this a withdrawal. Returning true
        // tells the caller that the question has been dealt with.
        Request_CallDone(q);
        Request_Clear(q, 0);
        return true;
    };
    ASSERT_TRUE(PageRender_Load(page.get(), "http://127.0.0.1:" + std::to_string(server.port) + "/files/page.html",
                                options))
        << page->error;
    EXPECT_EQ(asked, 1);
    HeapHandle record = Record("x");
    EXPECT_EQ(Xhr_CheckRecord(record), 1);
    EXPECT_EQ(State(record), XHR_STATE_UNSENT);
    // The server's own log is the evidence that nothing went out: none of its entries may name the
    // address.
    for (const std::string &entry : LoopbackServer_Ask(&server, "log"))
        EXPECT_EQ(entry.find("/echo/withdrawn"), std::string::npos) << entry;
}

}  // namespace

namespace {

// A page whose effective origin was changed (as a widened domain changes
// it) still asks its first origin: its own server is allowed, the
// changed origin's is not.
TEST_F(XhrRecordTest, ChangedEffectiveOriginKeepsTheFirstOrigin)
{
    Write("a.xml", "<root/>");
    Write("page.html", "<html><body><script>var ready = 1;</script></body></html>\n");
    page = std::make_unique<PageRender>();
    std::string own = "http://127.0.0.1:" + std::to_string(server.port);
    ASSERT_TRUE(PageRender_Load(page.get(), own + "/files/page.html", PageRenderOptions())) << page->error;
    ScriptAdapterInstance *in = Instance();
    ASSERT_NE(in, nullptr);
    ASSERT_NE(in->db.first_origin, nullptr);
    const char other[] = "http://localhost:1";
    // sizeof counts the closing NUL, so the length passed is 19 - 1 = 18.
    Atom changed = Atom_Intern(other, (int32_t)sizeof other - 1, 0);
    ASSERT_NE(changed, nullptr);
    Atom saved = in->db.origin;
    in->db.origin = changed;
    in->db.flags |= DOCBIND_DOMAIN_SET;
    // The first address is relative and leads to the page's own server; the second matches the
    // changed origin. The first try adds "sent". In the second, open throws before " sent" is
    // added, so a blank and the message follow, giving "sent operation is inhibited".
    std::string text = "var mine = new XMLHttpRequest(), theirs = new XMLHttpRequest(), r = '';"
                       " try { mine.open('GET', '/files/a.xml'); mine.send(); r += 'sent'; } catch (e) { r += e.message; }"
                       " try { theirs.open('GET', 'http://localhost:1/files/a.xml'); r += ' sent'; }"
                       " catch (e) { r += ' ' + e.message; }";
    ScriptContextHandle run = ScriptAdapter_Compile(in, text.data(), (int32_t)text.size(), nullptr);
    ASSERT_NE(run, nullptr);
    for (int slices = 0; ScriptAdapter_IsRunning(in, run) && slices < 100000; slices++)
        ScriptAdapter_RunSlice(in, run);
    ScriptAdapter_FreeContext(in, run);
    EngineContext *context = PageRender_Context(page.get());
    EXPECT_TRUE(EngineContext_RunUntil(
        context, [&](EngineRequest *q) { EngineContext_AnswerDefault(context, q); },
        [&] {
            // Unsent is accepted as an end too, so a request that was reset stops the wait at once
            // instead of using up the time limit. The assertion on the done state below then tells
            // the two apart.
            int32_t state = State(Record("mine"));
            return state == XHR_STATE_DONE || state == XHR_STATE_UNSENT;
        },
        60000));
    HeapHandle mine = Record("mine");
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(State(mine), XHR_STATE_DONE);
    ASSERT_NE(((XhrRecord *)mine->block)->load, nullptr);
    EXPECT_EQ(((XhrRecord *)mine->block)->load->job->status, 200);
    EXPECT_EQ(State(Record("theirs")), XHR_STATE_UNSENT);
    ScriptContextHandle g = Script_NewContext(in->realm);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(Script_AllocStack(g), 1);
    ScriptValue v = Script_Undefined();
    std::string got;
    if (Script_GetPropertyByName(g, ((ScriptRealm *)in->realm->block)->global, "r", 1, &v) == 1 && Script_IsString(v))
        got.assign(Script_StringBytes(v.string), (size_t)Script_StringLength(v.string));
    Script_ReleaseValue(&v);
    Script_FreeStack(g);
    Script_FreeContext(g);
    EXPECT_EQ(got, "sent operation is inhibited");
    // The saved origin goes back before the reference to the interned one is dropped, so the page
    // does not point at an atom the test has released.
    in->db.origin = saved;
    Atom_AddRef(changed, -1);
}

}  // namespace
