// javascript_url_test.cpp: which "javascript:" load requests the script
// module takes, over frames whose pages have known URLs.
//
// The frames here have no active page views, so a request the hook takes
// into a frame that shows a page queues nothing; what is tested is the
// decision: taken (load_normally 0) or left to load as usual.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#define SCRIPT_REFUSED PAGE_SCRIPT_REFUSED
#include "engine/core/document_frame.h"
#include "engine/markup/page_document.h"
#undef SCRIPT_REFUSED
#include "engine/base/atoms.h"
#include "engine/bindings/bindings.h"
#include "engine/net/load_request.h"
#include "support/test_host.h"

namespace {

struct FakePage {
    DocumentFrame *frame = nullptr;
    PageDocument *document = nullptr;
};

class JavascriptUrlTest : public EngineTest {
protected:
    FakePage pages[4];
    enum { ATOMS_MAX = 32 };
    Atom atoms[ATOMS_MAX] = {};
    int atom_count = 0;

    Atom intern(const char *text)
    {
        Atom a = Atom_Intern(text, (int32_t)std::strlen(text), 0);
        EXPECT_LT(atom_count, (int)ATOMS_MAX);
        if (atom_count < ATOMS_MAX)
            atoms[atom_count++] = a;
        return a;
    }
    // A frame showing url (null: no page), made by maker (its parent).
    DocumentFrame *frame(int i, const char *url, DocumentFrame *maker)
    {
        FakePage &p = pages[i];
        p.frame = (DocumentFrame *)std::calloc(1, sizeof(DocumentFrame));
        p.frame->parent = maker;
        if (url) {
            p.document = (PageDocument *)std::calloc(1, sizeof(PageDocument));
            p.document->url = intern(url);
            p.frame->documents.current = p.document;
        }
        return p.frame;
    }
    void TearDown() override
    {
        for (FakePage &p : pages) {
            std::free(p.document);
            std::free(p.frame);
        }
        for (int i = 0; i < atom_count; i++)
            Atom_AddRef(atoms[i], -1);
        EngineTest::TearDown();
    }
    // The hook's decision: 1 taken, 0 left alone.
    int taken(DocumentFrame *target, DocumentFrame *requester, const char *url)
    {
        LoadRequest request;
        std::memset(&request, 0, sizeof request);
        request.url = intern(url);
        int load_normally = -1;
        intptr_t load_context = target->documents.current ? (intptr_t)target : 0;
        int32_t answer = ScriptAdapter_JavascriptUrlHook(load_context, target, requester, &request, nullptr,
                                                         &load_normally);
        EXPECT_EQ(answer, 0);
        return load_normally == 0 ? 1 : 0;
    }
};

// Requests into a frame that shows a page.
TEST_F(JavascriptUrlTest, OriginsDecideWhatRuns)
{
    DocumentFrame *top = frame(0, "http://127.0.0.1:8001/top.html", nullptr);
    DocumentFrame *same = frame(1, "http://127.0.0.1:8001/inner.html", top);
    DocumentFrame *other = frame(2, "http://127.0.0.1:8002/inner.html", top);
    DocumentFrame *blank = frame(3, "about:blank", top);
    struct Case {
        DocumentFrame *target, *requester;
        const char *url;
        int taken;
    } cases[] = {
        {same, top, "javascript:x=1", 1},
        {same, top, "JAVASCRIPT:x=1", 1},
        {same, top, "JavaScript:x=1", 1},
        {other, top, "javascript:x=1", 0},      // a frame of the second port
        {top, other, "javascript:x=1", 0},      // asked by a page of the second port
        {other, nullptr, "javascript:x=1", 1},  // typed: no page asked
        {blank, top, "javascript:x=1", 1},      // about:blank counts as its maker's page
        {blank, other, "javascript:x=1", 0},
        {same, top, "http://127.0.0.1:8001/next.html", 0},   // not a script URL
        {same, top, "javascrip:x=1", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(taken(c.target, c.requester, c.url), c.taken) << c.url;
}

// A page's request into a frame without a page takes the origin of the
// frame's maker; an unknown asker is refused.
TEST_F(JavascriptUrlTest, FrameWithoutPageIsRefusedToAnotherOrigin)
{
    DocumentFrame *top = frame(0, "http://127.0.0.1:8001/top.html", nullptr);
    DocumentFrame *empty = frame(1, nullptr, top);
    DocumentFrame *other = frame(2, "http://127.0.0.1:8002/page.html", top);
    DocumentFrame *unknown = frame(3, nullptr, nullptr);
    EXPECT_EQ(taken(empty, other, "javascript:x=1"), 0);
    EXPECT_EQ(taken(empty, unknown, "javascript:x=1"), 0);
}

}  // namespace
