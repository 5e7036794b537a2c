// origins_test.cpp: same origin of two URLs, a document's domain and the
// access it opens between views, and the URL parts of Location and links:
// read over a table of URLs against node's URL (the differences named),
// and rebuilt by the setters.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/net/url.h"

#include "dom_binding_fixture.h"
#include "page_view_fixture.h"
#include "support/command_output.h"
#include "support/psl_host.h"
#include "support/shell_quote.h"

namespace {

std::string AtomText(Atom a)
{
    return a ? std::string(Atom_Text(a), (size_t)Atom_Length(a)) : std::string("<none>");
}

// The caller owns one reference of the Atom returned and gives it back, with Atom_AddRef(a, -1) or
// Tree_ReleaseAtom, or leaves it in a binding field that is released later.
Atom Intern(const std::string &text) { return Atom_Intern(text.data(), (int32_t)text.size(), 0); }

// ---------------------------------------------------------------- same origin and the domain

class OriginsTest : public PageViewTest {
protected:
    // The base fixture comes first, since StartView works on what it sets up. The suffix host is
    // in place before the view starts, so every SetDomain call of these tests runs with it
    // installed.
    void SetUp() override
    {
        PageViewTest::SetUp();
        ASSERT_EQ(1, PslHost_Install());
        StartView();
    }
    void TearDown() override
    {
        PslHost_Remove();
        PageViewTest::TearDown();
    }
    // The view's origins become the one of the text.
    void SetOrigins(const std::string &origin)
    {
        // origin is the effective origin, which SetDomain may replace; first_origin keeps what the
        // view started with. Both old references are dropped before the fields are overwritten.
        DocumentBinding *db = Db();
        Tree_ReleaseAtom(db->origin);
        Tree_ReleaseAtom(db->first_origin);
        db->origin = Intern(origin);
        ASSERT_NE(nullptr, db->origin);
        // Intern gave one reference, but two fields now hold the Atom and each is released on its
        // own. The second reference keeps the count even.
        Atom_AddRef(db->origin, 1);
        db->first_origin = db->origin;
        // A domain set by an earlier row would otherwise still count as set for the new origin.
        db->flags &= ~DOCBIND_DOMAIN_SET;
    }
};

TEST_F(OriginsTest, SameOriginComparesUpToThePath)
{
    // same is the exact answer expected of DomBind_SameOrigin, 1 or 0. The texts go in as they
    // stand, without resolving, which is why a written ":80" makes a difference.
    struct Case {
        const char *a, *b;
        int same;
    } cases[] = {
        {"http://a.test/x/y?q=1", "http://a.test/z?r#f", 1},     // path and query differ
        {"http://a.test/", "https://a.test/", 0},                // another scheme
        {"http://a.test:8080/", "http://a.test:8081/", 0},       // another port
        {"http://a.test/", "http://a.test:80/", 0},              // as written, not normalised
        {"http://a.test/", "http://b.a.test/", 0},
        {"http://u@a.test/", "http://a.test/", 0},               // user information counts as written
        {"file:///tmp/a.html", "file:///etc/b.html", 1},
        // about:blank is opaque: it equals nothing, itself included.
        {"about:blank", "http://a.test/", 0},
        {"http://a.test/", "about:blank", 0},
        {"about:blank", "about:blank", 0},
        {"", "", 0},                                            // no scheme, no host: no origin
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        // Each Intern takes its own reference, also when both texts are equal, so both are dropped
        // below. The rows with equal texts and answer 0 show that equal Atoms alone do not make a
        // same origin.
        Atom a = Intern(c.a), b = Intern(c.b);
        EXPECT_EQ(c.same, DomBind_SameOrigin(engine_ctx.get(), a, b));
        Atom_AddRef(a, -1);
        Atom_AddRef(b, -1);
    }
}

TEST_F(OriginsTest, DomainWidensOnlyToAParentThatIsNoPublicSuffix)
{
    // answer is 0 for an accepted domain and -1 for a refused one. after is null in the refused
    // rows and is not read there, because the origin must then stay what it was.
    struct Case {
        const char *origin, *domain;
        int answer;
        const char *after;   // the effective origin afterwards
    } cases[] = {
        {"http://www.example.com:8080", "example.com", 0, "http://example.com:8080"},   // keeps scheme and port
        {"https://a.b.example.co.jp", "example.co.jp", 0, "https://example.co.jp"},
        {"https://a.b.example.co.jp", "b.example.co.jp", 0, "https://b.example.co.jp"},
        {"http://www.example.com", "www.example.com", 0, "http://www.example.com"},   // unchanged
        {"http://www.example.com", "com", -1, nullptr},             // a single label
        {"https://a.example.co.jp", "co.jp", -1, nullptr},          // a public suffix
        {"https://a.example.co.jp", "jp", -1, nullptr},
        {"http://www.example.com", "ample.com", -1, nullptr},       // not just after a dot
        {"http://www.example.com", "Example.com", -1, nullptr},     // case matters
        {"http://www.example.com", "www.example.com.au", -1, nullptr},   // longer
        {"http://www.example.com", "other.com", -1, nullptr},
        {"http://www.example.com", "", -1, nullptr},
        {"http://192.168.10.1", "168.10.1", -1, nullptr},           // an address has no parent
        {"http://192.168.10.1", "192.168.10.1", 0, "http://192.168.10.1"},
        {"http://[::1]:81", "1]", -1, nullptr},
    };
    // A unique origin has no domain: nothing happens.
    SetOrigins("null:7");
    // 11 is the length of "example.com". The call answers 0 although it changes nothing, so 0
    // alone does not tell that a domain was set; the flag does.
    EXPECT_EQ(0, DomBind_SetDomain(Db(), "example.com", 11));
    EXPECT_EQ("null:7", AtomText(Db()->origin));
    EXPECT_EQ(0u, Db()->flags & DOCBIND_DOMAIN_SET);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.origin) + " <- " + c.domain);
        // Each row starts from its own origin with the flag clear. Without this, a row after an
        // accepted one would start from the widened origin.
        SetOrigins(c.origin);
        // No reference is taken here: first_origin holds the same Atom, so the pointer stays good
        // for the comparisons below even when SetDomain replaces origin.
        Atom before = Db()->origin;
        EXPECT_EQ(c.answer, DomBind_SetDomain(Db(), c.domain, (int32_t)std::strlen(c.domain)));
        EXPECT_EQ(c.origin, AtomText(Db()->first_origin));   // the first origin never changes
        if (c.answer == 0) {
            EXPECT_EQ(c.after, AtomText(Db()->origin));
            EXPECT_NE(0u, Db()->flags & DOCBIND_DOMAIN_SET);
            // Pointers are compared, not texts: setting the domain to the host it already has must
            // leave the very Atom in place.
            if (std::strcmp(c.after, c.origin) == 0)
                EXPECT_EQ(before, Db()->origin);   // the same Atom
        } else {
            // A refusal must leave no trace, neither a new origin nor the flag. A flag left behind
            // would change how later access checks compare the two sides.
            EXPECT_EQ(before, Db()->origin);
            EXPECT_EQ(0u, Db()->flags & DOCBIND_DOMAIN_SET);
        }
    }
}

// The domain property: read, set, refused with an Error.
TEST_F(OriginsTest, DomainPropertyOfTheDocument)
{
    // The port is there to show that doc.domain reads as the bare host, while the origin behind it
    // keeps scheme and port.
    SetOrigins("http://www.example.com:8080");
    void *root = Tree()->heap.root;
    void *html = Element(root, "html");
    ASSERT_NE(nullptr, html);
    // The wrapper of the tree's root becomes the global "doc", so the script reaches SetDomain
    // through the property and not by a direct call.
    SetGlobal("doc", DomBind_WrapDocumentNode(Binding(), ctx, Record(), root, WRAP_KEY_DOCUMENT, -1, nullptr));
    EXPECT_EQ("", Run("var before = doc.domain;"
                      "var refused = [];"
                      "var tries = ['com', 'ample.com', 'EXAMPLE.com', 'example.com'];"
                      "for (var i = 0; i < tries.length; i++) {"
                      "  try { doc.domain = tries[i]; } catch (e) { refused[refused.length] = tries[i] + ':' + e.name; }"
                      "}"
                      "var after = doc.domain;"
                      "if (before != 'www.example.com' || after != 'example.com' ||"
                      "    refused.join() != 'com:Error,ample.com:Error,EXAMPLE.com:Error') throw 1;"));
    EXPECT_EQ("http://example.com:8080", AtomText(Db()->origin));
}

// A view of about:blank made by a page takes the page's first origin, so
// that a domain the page widened is not handed to it.
TEST_F(OriginsTest, BlankChildTakesItsMakersFirstOrigin)
{
    SetOrigins("http://www.example.com");
    ASSERT_EQ(0, DomBind_SetDomain(Db(), "example.com", 11));
    ASSERT_EQ("http://example.com", AtomText(Db()->origin));
    // The child frame and its document are built by hand instead of by a page load, so every link
    // between them is set below before the script module is asked for.
    auto child = std::make_unique<DocumentFrame>();
    auto blank = std::make_unique<PageDocument>();
    ASSERT_EQ(1, Document_Create(&blank->tree, nullptr));
    blank->tree.charset = CHARSET_UTF8;
    blank->url = Intern("about:blank");
    // This link leads from the child to the frame of the page that made it, whose first origin is
    // expected further down. The document and its holder also point at each other.
    child->parent = frame.get();
    child->documents.current = blank.get();
    child->documents.frame = child.get();
    blank->holder = &child->documents;
    child->page_view.flags = VIEW_ACTIVE;
    child->page_view.frame = child.get();
    child->page_view.registry = &engine_ctx->page_modules;
    // Asking for the script module makes the view's script instance, and with it the
    // DocumentBinding whose origins are under test. The frame, document and URL must therefore be
    // complete by now.
    ASSERT_NE(nullptr, PageView_GetModule(&child->page_view, SCRIPT_MODULE_ID, 1));
    // The view is new and this is the first module asked of it, so its instance is looked for in
    // slot 0.
    PageModuleSlot *slot = &child->page_view.module_slots[0];
    ScriptAdapterInstance *in = (ScriptAdapterInstance *)slot->instance;
    ASSERT_NE(nullptr, in);
    // Both origins are the maker's first one, and the domain flag is clear. To reach a maker that
    // widened itself, the child would have to set its own domain as well.
    EXPECT_EQ("http://www.example.com", AtomText(in->db.origin));
    EXPECT_EQ("http://www.example.com", AtomText(in->db.first_origin));
    EXPECT_EQ(0u, in->db.flags & DOCBIND_DOMAIN_SET);
    // The instance is freed through its module while the frame, document and URL it was made with
    // still exist; these go afterwards.
    if (slot->module && slot->instance && slot->module->instance_free)
        slot->module->instance_free(slot);
    // The slot must not keep a pointer to the freed instance.
    slot->instance = nullptr;
    Tree_ReleaseAtom(blank->url);
    blank->url = nullptr;
    Document_Free(&blank->tree);
}

// ---------------------------------------------------------------- access after the domain

class DomainAccessTest : public DomBindingTest {
protected:
    // The second document of each comparison. The fixture's own view is the running one; this one
    // belongs to the test, which also releases its origins.
    DocumentBinding other{};
    // Made-up addresses that serve as two distinct identities. They do not point at frames and
    // must not be followed.
    DocumentFrame *const kRunningFrame = (DocumentFrame *)0x1000;
    DocumentFrame *const kOtherFrame = (DocumentFrame *)0x2000;
    void SetUp() override
    {
        DomBindingTest::SetUp();
        ASSERT_EQ(1, PslHost_Install());
        // The view and its window record name the same frame, which marks this document as the
        // running side. kOtherFrame is the far side.
        view.frame = kRunningFrame;
        view.window_record = DomBind_NewRecord(binding, kRunningFrame);
        // Record numbers are handles, and 0 stands for none, so a 0 here would leave the next line
        // without a record to fill.
        ASSERT_NE(0, view.window_record);
        DomBind_Record(binding, view.window_record)->db = &view;
    }
    void TearDown() override
    {
        PslHost_Remove();
        // The frame address is not a real one, so it is cleared before the base fixture tears the
        // view down. The window record goes back while the binding still exists.
        view.frame = nullptr;
        DomBind_ReleaseRecord(binding, view.window_record, -1);
        view.window_record = 0;
        Tree_ReleaseAtom(other.origin);
        Tree_ReleaseAtom(other.first_origin);
        DomBindingTest::TearDown();
    }
    void Reset(DocumentBinding *db, const char *origin)
    {
        // The counterpart of SetOrigins for either side: one reference for each of the two fields.
        // Here all flags are cleared, not just the one for the domain.
        Tree_ReleaseAtom(db->origin);
        Tree_ReleaseAtom(db->first_origin);
        db->origin = db->first_origin = Intern(origin);
        Atom_AddRef(db->origin, 1);
        db->flags = 0;
    }
    // Whether the running view may read the other view's document title.
    int Allowed()
    {
        // Builds a script object that stands for the other document, in a record of its own for
        // the other frame, and puts the access check to it. All of it is undone before returning,
        // so each row of the table starts afresh.
        int32_t r = DomBind_NewRecord(binding, kOtherFrame);
        DomBind_Record(binding, r)->db = &other;
        int32_t obj = Script_NewObject(ctx, SCRIPT_GEN_OLD);
        Script_SetClass(engine, obj, &binding->node_class);
        // The host words tie the object to the other binding and its record, and say that it is an
        // HTML document. From them the check can learn whose object it is.
        HostWords words = {&other, nullptr, r, IFACE_HTML_DOCUMENT};
        DomBind_SetHostWords(engine, obj, &words);
        // The check is made for one named property. "title" suits because it is refused across
        // origins, as the rows with 0 show, so the answer depends on the origins alone.
        const KeywordRow *row = DomBind_LookupProperty(binding, IFACE_HTML_DOCUMENT, "title", 5, DOM_LOOKUP_READ,
                                                       nullptr);
        int allowed = DomBind_CheckAccess(ctx, obj, ACCESS_GET, row);
        // The object is detached and its reference dropped before the record that its host words
        // name is released.
        Script_DetachObject(engine, obj, 0);
        Script_RefObject(engine, obj, -1);
        DomBind_ReleaseRecord(binding, r, -1);
        return allowed;
    }
};

TEST_F(DomainAccessTest, WidenedOriginsCountOnlyWhenBothSidesSetTheirDomain)
{
    struct Case {
        const char *label, *mine, *theirs;
        const char *my_domain, *their_domain;   // null: not set
        int allowed;
    } cases[] = {
        {"siblings, both set", "http://a.example.com", "http://b.example.com", "example.com", "example.com", 1},
        {"siblings, only mine", "http://a.example.com", "http://b.example.com", "example.com", nullptr, 0},
        {"siblings, only theirs", "http://a.example.com", "http://b.example.com", nullptr, "example.com", 0},
        {"siblings, none", "http://a.example.com", "http://b.example.com", nullptr, nullptr, 0},
        // A child setting its parent's host gains nothing unless the parent agrees.
        {"child of parent, child set", "http://example.com", "http://a.example.com", nullptr, "example.com", 0},
        {"child of parent, both set", "http://example.com", "http://a.example.com", "example.com", "example.com", 1},
        {"ports disagree", "http://a.example.com:81", "http://b.example.com:82", "example.com", "example.com", 0},
        // The first origins still count for one that did not set it.
        {"same origin, one set", "http://a.example.com", "http://a.example.com", "example.com", nullptr, 1},
        {"same origin, one set same", "http://a.example.com", "http://a.example.com", "a.example.com", nullptr, 1},
        {"same origin, both set apart", "http://a.example.com", "http://a.example.com", "example.com",
         "a.example.com", 0},
        {"refused public suffix", "http://a.co.jp", "http://b.co.jp", "co.jp", "co.jp", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Both sides go back to their first origins with clear flags before any domain is set, so
        // the rows do not depend on their order.
        Reset(&view, c.mine);
        Reset(&other, c.theirs);
        if (c.my_domain)
            DomBind_SetDomain(&view, c.my_domain, (int32_t)std::strlen(c.my_domain));
        if (c.their_domain)
            DomBind_SetDomain(&other, c.their_domain, (int32_t)std::strlen(c.their_domain));
        EXPECT_EQ(c.allowed, Allowed());
    }
}

// ---------------------------------------------------------------- URL parts

const char *const kPartNames[URL_PART_IDS] = {"hash", "host", "hostname", "href",
                                              "pathname", "port", "protocol", "search"};

// URLs as documents and links hold them (resolved first).
const char *const kUrls[] = {
    "http://www.example.com/a/b.html?x=1&y=2#frag",
    "https://user:pw@host.example:8443/p/q?q#h",
    "http://example.com",
    "http://example.com:8080",
    "http://example.com:80/default-port",
    "https://example.com:443/",
    "http://EXAMPLE.com/A/B",
    "ftp://ftp.example.org/pub/file.txt",
    "file:///tmp/a.html",
    "http://a.test/p?#",
    "http://a.test/p?q",
    "http://a.test/path#frag?notquery",
    "http://a.test/%7Efoo/./bar/../baz",
    "http://[::1]:8080/x",
    "mailto:someone@example.com?subject=hi",
    "javascript:void(0)",
    "about:blank",
};

// node's WHATWG URL parts of each text, a line of eight fields joined by tab.
std::vector<std::string> NodeParts(const std::vector<std::string> &urls)
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/qv-url-parts-XXXXXX";
    // An empty result is not passed over: the caller compares the number of lines with the number
    // of URLs and fails there.
    if (!mkdtemp(folder))
        return {};
    std::string script = std::string(folder) + "/parts.js";
    std::ofstream out(script);
    out << "const urls = " << "[";
    for (const std::string &u : urls) {
        out << "'";
        // The URLs stand in single-quoted JavaScript strings, so a quote or backslash gets a
        // backslash before it: javascript:f('a') is written as javascript:f(\'a\').
        for (char ch : u)
            out << (ch == '\'' || ch == '\\' ? std::string("\\") + ch : std::string(1, ch));
        out << "',";
    }
    out << "];\nfor (const t of urls) { const u = new URL(t); console.log([";
    // The fields follow the order of kPartNames, which must match the URL_PART ids, since Expected
    // picks a field by its id. The comma after the last one adds no element in a JavaScript array,
    // so join still gives eight fields.
    for (const char *name : kPartNames)
        out << "u." << name << ",";
    out << "].join('\\t')); }\n";
    // Closing flushes the script to disk; node would otherwise read an empty or cut file.
    out.close();
    std::vector<std::string> lines = CommandLines("node " + ShellQuote(script));
    // The script goes first, because rmdir removes only an empty folder.
    std::remove(script.c_str());
    rmdir(folder);
    return lines;
}

std::vector<std::string> Split(const std::string &line)
{
    // Empty fields are kept, also at the end: "a\t\tb" gives "a", "" and "b", and "a\t" gives "a"
    // and "". A URL without hash, port or search therefore still splits into eight fields.
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

class UrlPartsTest : public PageViewTest {
protected:
    void SetUp() override
    {
        PageViewTest::SetUp();
        StartView();
    }
    Atom Resolve(const std::string &text)
    {
        // The base is null, so the text must be a complete URL. The caller releases the Atom
        // returned. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
        // function that returns a value.
        Atom url = nullptr;
        EXPECT_EQ(0, Url_ResolveText(nullptr, text.data(), (int32_t)text.size(), CHARSET_UTF8, CHARSET_UTF8,
                                     &engine_ctx->schemes, &url, nullptr))
            << text;
        return url;
    }
    std::string Get(int32_t part, Atom url, const char *fallback = nullptr)
    {
        // Reads one part. The last argument 1 asks for a read: the part arrives in v and the
        // returned handle must be null. fallback is the fragment to give when the URL has none of
        // its own.
        ScriptValue v = Script_Undefined();
        EXPECT_EQ(nullptr, DomBind_UrlPart(ctx, engine_ctx.get(), part, url, fallback,
                                           fallback ? (int32_t)std::strlen(fallback) : 0, &v, 1));
        // The text is copied out before v is released, since the release may free the string's
        // bytes. A value of another type becomes a marker text, so it cannot pass for an empty
        // part.
        std::string text = Script_IsString(v) ? std::string(Script_StringBytes(v.string),
                                                            (size_t)Script_StringLength(v.string))
                                              : std::string("<not a string>");
        Script_ReleaseValue(&v);
        return text;
    }
    std::string Set(int32_t part, const std::string &url_text, const std::string &value)
    {
        // Writes one part. With 0 as the last argument v is the input, and the rebuilt URL comes
        // back as a new handle. The Atom passed in is not changed, so every call starts from
        // url_text.
        Atom url = Intern(url_text);
        ScriptString s = Script_NewString(value.data(), (int32_t)value.size());
        ScriptValue v = Script_StringValue(s);
        HandleString made = DomBind_UrlPart(ctx, engine_ctx.get(), part, url, nullptr, 0, &v, 0);
        Script_ReleaseValue(&v);
        Atom_AddRef(url, -1);
        if (!made)
            return "<none>";
        // The bytes may be read only while the handle is locked. After the copy it is unlocked and
        // freed, because the caller owns it.
        std::string text((const char *)Heap_Lock(made), (size_t)HStr_Length(made));
        Heap_Unlock(made);
        Heap_FreeHandleAndBlock(made);
        return text;
    }
};

// Where this engine's parts differ from node's, by rule.
std::string Expected(int32_t part, const std::string &url, const std::vector<std::string> &node)
{
    // Starts from node's field and returns early for each rule by which the engine differs. What
    // falls through must be equal to node's.
    std::string value = node[(size_t)part];
    bool hierarchical = url.find("://") != std::string::npos;
    // A scheme the engine does not know (ftp:, mailto:) is split into its
    // scheme and the rest alone: every part but href and protocol is empty.
    static const char *const kKnown[] = {"http:", "https:", "file:", "javascript:", "data:", "about:"};
    bool known = false;
    // A prefix test at position 0 with the colon included, so a scheme that merely begins with a
    // known name does not count as known.
    for (const char *scheme : kKnown)
        known = known || url.compare(0, std::strlen(scheme), scheme) == 0;
    if (!known && part != URL_PART_HREF && part != URL_PART_PROTOCOL)
        return "";
    // A path is a part only of URLs with an authority ("mailto:x" has none).
    if (part == URL_PART_PATHNAME && !hierarchical)
        return "";
    // An empty query or fragment keeps its mark ("?" and "#" alone).
    if (part == URL_PART_SEARCH && value.empty() && url.find('?') != std::string::npos &&
        url.find('?') < url.find('#'))
        return "?";
    if (part == URL_PART_HASH && value.empty() && !url.empty() && url.back() == '#')
        return "#";
    // about:blank and other URLs without an authority keep what the parser
    // found; node's opaque path is only a path for those with one.
    return value;
}

TEST_F(UrlPartsTest, GetsEqualNodesUrlButForTheNamedDifferences)
{
    int status = -1;
    // Without node there is nothing to compare with, so the test is skipped and not failed.
    if (CommandOutput("node --version", &status).empty() || status != 0)
        GTEST_SKIP() << "node is not installed";
    std::vector<Atom> resolved;
    std::vector<std::string> texts;
    for (const char *text : kUrls) {
        Atom url = Resolve(text);
        ASSERT_NE(nullptr, url);
        resolved.push_back(url);
        // node gets the resolved text, not the raw one, so both sides split the same string and
        // differences in resolving do not count here.
        texts.push_back(AtomText(url));
    }
    std::vector<std::string> node = NodeParts(texts);
    // Stops when node gave too few or too many lines, for then line i would no longer belong to
    // URL i.
    ASSERT_EQ(texts.size(), node.size());
    for (size_t i = 0; i < texts.size(); i++) {
        std::vector<std::string> fields = Split(node[i]);
        // Expected indexes the fields by part id without a check of its own, so the count must be
        // right before the loop.
        ASSERT_EQ((size_t)URL_PART_IDS, fields.size()) << node[i];
        for (int32_t part = 0; part < URL_PART_IDS; part++) {
            SCOPED_TRACE(texts[i] + " " + kPartNames[part]);
            EXPECT_EQ(Expected(part, texts[i], fields), Get(part, resolved[i]));
        }
        Atom_AddRef(resolved[i], -1);
    }
}

TEST_F(UrlPartsTest, AbsentUrlAndFallbackFragment)
{
    // A null URL must give an empty string for every part. Get would return "<not a string>" if
    // the value were left undefined.
    for (int32_t part = 0; part < URL_PART_IDS; part++)
        EXPECT_EQ("", Get(part, nullptr)) << kPartNames[part];
    Atom url = Intern("http://a.test/p");
    // The fallback fills in only for a missing fragment; the URL with "#own" below keeps its own.
    EXPECT_EQ("#there", Get(URL_PART_HASH, url, "#there"));   // the frame's current fragment
    Atom_AddRef(url, -1);
    url = Intern("http://a.test/p#own");
    EXPECT_EQ("#own", Get(URL_PART_HASH, url, "#there"));
    Atom_AddRef(url, -1);
    EXPECT_EQ(URL_PART_PATHNAME, DomBind_UrlPartId("pathname", 8));
    // Names must match as a whole: "path" is the beginning of "pathname" and still gets -1.
    EXPECT_EQ(-1, DomBind_UrlPartId("path", 4));
}

TEST_F(UrlPartsTest, SettersRebuildTheUrl)
{
    // User, host, port, path, query and fragment are all present, so a setter that drops or moves
    // a neighbouring part shows up in the expected text.
    const std::string base = "http://u@www.example.com:8080/dir/page.html?q=1#top";
    struct Case {
        int32_t part;
        const char *value, *expected;
    } cases[] = {
        {URL_PART_PROTOCOL, "https", "https://u@www.example.com:8080/dir/page.html?q=1#top"},   // colon added
        {URL_PART_PROTOCOL, "ftp:", "ftp://u@www.example.com:8080/dir/page.html?q=1#top"},
        {URL_PART_PATHNAME, "other/x", "http://u@www.example.com:8080/other/x?q=1#top"},   // "/" added
        {URL_PART_PATHNAME, "/abs", "http://u@www.example.com:8080/abs?q=1#top"},
        {URL_PART_HOST, "b.test", "http://u@b.test/dir/page.html?q=1#top"},        // the old port goes
        {URL_PART_HOST, "b.test:99", "http://u@b.test:99/dir/page.html?q=1#top"},
        {URL_PART_HOSTNAME, "b.test", "http://u@b.test:8080/dir/page.html?q=1#top"},   // the port stays
        {URL_PART_PORT, "81", "http://u@www.example.com:81/dir/page.html?q=1#top"},
        {URL_PART_PORT, "", "http://u@www.example.com/dir/page.html?q=1#top"},
        {URL_PART_SEARCH, "a=b", "http://u@www.example.com:8080/dir/page.html?a=b#top"},
        {URL_PART_SEARCH, "?a=b", "http://u@www.example.com:8080/dir/page.html?a=b#top"},   // no second "?"
        {URL_PART_SEARCH, "", "http://u@www.example.com:8080/dir/page.html#top"},
        {URL_PART_HASH, "end", "http://u@www.example.com:8080/dir/page.html?q=1#end"},
        {URL_PART_HASH, "#end", "http://u@www.example.com:8080/dir/page.html?q=1#end"},
        {URL_PART_HASH, "", "http://u@www.example.com:8080/dir/page.html?q=1"},
        {URL_PART_HREF, "relative.html", "relative.html"},   // whole; the caller resolves it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(kPartNames[c.part]) + " = " + c.value);
        // Each row sets one part on the unchanged base, so no row builds on the result of the one
        // before it.
        EXPECT_EQ(c.expected, Set(c.part, base, c.value));
    }
    // An authority with an empty host stays.
    EXPECT_EQ("file:///new/path", Set(URL_PART_PATHNAME, "file:///tmp/a.html", "new/path"));
    // A URL without authority keeps its scheme and gets the path.
    EXPECT_EQ("mailto:/x", Set(URL_PART_PATHNAME, "mailto:a@b", "x"));
}

}  // namespace
