// page_realm_fixture.h: a page loaded from a file through a real window
// (support/page_render.h) with page scripts on, and a context of its
// realm for calling the binding's functions directly: wrappers of its
// nodes by id, the text and markup of nodes, and the exception a call
// left. Objects the test keeps are held by host references until the page
// closes; the heap check of the test host runs at the end of every test.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/core/document_frame.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/attr_index.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/markup/serialize.h"

#include "engine/bindings/bindings.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"
#include "support/net_host.h"
#include "support/page_render.h"
#include "support/shell_quote.h"
#include "support/test_host.h"

class PageRealmTest : public EngineTest {
protected:
    std::string folder_;
    std::unique_ptr<PageRender> page_;
    ScriptAdapterInstance *in_ = nullptr;
    ScriptContextHandle ctx_ = nullptr;
    ScriptEngine *engine_ = nullptr;
    std::vector<int32_t> kept_;

    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.main_block = 64u << 20;
        o.scripts = true;
        return o;
    }
    void SetUp() override
    {
        EngineTest::SetUp();
        NetHost_Start();
        char folder[] = "/tmp/qv-page-realm-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
    }
    void TearDown() override
    {
        Close();
        NetHost_Stop();
        if (!folder_.empty())
            (void)std::system(("rm -rf " + ShellQuote(folder_)).c_str());
        EngineTest::TearDown();
    }

    // A file beside the page (frames' pages).
    void WriteFile(const std::string &name, const std::string &text)
    {
        std::ofstream out(folder_ + "/" + name, std::ios::binary);
        out << text;
    }
    // Loads the markup (bytes as given: the page's meta names its charset)
    // and opens a context of its realm. The page must run a script so that
    // its view has a realm.
    void Load(const std::string &markup)
    {
        Close();
        std::string path = folder_ + "/page.html";
        {
            std::ofstream out(path, std::ios::binary);
            out << markup;
        }
        page_ = std::make_unique<PageRender>();
        ASSERT_TRUE(PageRender_Load(page_.get(), PageRender_Url(path), PageRenderOptions())) << page_->error;
        DocumentFrame *frame = PageRender_Frame(page_.get());
        ASSERT_NE(frame, nullptr);
        PageModuleSlot *slot = PageView_GetModule(&frame->page_view, PAGE_MODULE_SCRIPT, 0);
        in_ = slot ? (ScriptAdapterInstance *)slot->instance : nullptr;
        ASSERT_TRUE(in_ && in_->realm) << "the page has no script realm";
        ctx_ = Script_NewContext(in_->realm);
        ASSERT_NE(ctx_, nullptr);
        ASSERT_EQ(1, Script_AllocStack(ctx_));
        engine_ = ((ScriptContext *)ctx_->block)->engine;
    }
    void Close()
    {
        if (in_)
            EXPECT_EQ(1, DomBind_CheckDocumentBinding(&in_->db));
        for (int32_t obj : kept_)
            Script_RefObject(engine_, obj, -1);
        kept_.clear();
        if (ctx_) {
            Script_FreeStack(ctx_);
            Script_FreeContext(ctx_);
        }
        ctx_ = nullptr;
        in_ = nullptr;
        page_.reset();
    }
    // The entries of the element's attribute map (built when not yet).
    int32_t MapCount(int32_t element)
    {
        return DomAttrMap_Item(ctx_, DomAttrMap_OfElement(ctx_, element), ATTR_MAP_COUNT, 0);
    }
    // The element's attribute map checker (1 sound).
    int MapCheck(int32_t element) { return DomAttrMap_Check(engine_, DomBind_AttributesObject(ctx_, element)); }

    PageDocument *Document() { return PageRender_Frame(page_.get())->documents.current; }
    DocumentTree *Tree() { return &Document()->tree; }
    DomBinding *Binding() { return in_->db.binding; }

    int32_t Keep(int32_t obj)
    {
        if (obj) {
            Script_RefObject(engine_, obj, 1);
            kept_.push_back(obj);
        }
        return obj;
    }
    int32_t Wrap(void *node, int key_flag = 0)
    {
        return Keep(DomBind_WrapDocumentNode(Binding(), ctx_, in_->db.window_record, node, key_flag, IFACE_NONE,
                                             nullptr));
    }
    int32_t DocumentObject() { return Wrap(Tree()->heap.root, WRAP_KEY_DOCUMENT); }
    // The element whose id is the text, through the document's index.
    void *NodeById(const char *id)
    {
        IndexValue *value = AttrIndex_LookupExact(Tree(), 0, id, (int32_t)std::strlen(id));
        void *element = nullptr;
        if (value)
            (void)AttrIndex_FindNext(Tree(), value, 1, nullptr, nullptr, SCOPE_ANY, ATTR_CLASS_ID, 0, &element);
        return element;
    }
    int32_t ById(const char *id)
    {
        void *node = NodeById(id);
        return node ? Wrap(node) : 0;
    }
    void *NodeOf(int32_t obj)
    {
        PageDocument *pd = nullptr;
        void *node = nullptr;
        return DomBind_ObjectNode(engine_, obj, &pd, &node) ? node : nullptr;
    }
    // The stored bytes of a text, comment or CDATA node.
    std::string NodeText(void *node)
    {
        const TextNode *t = (const TextNode *)node;
        std::string text(Document_LockText(Tree()) + t->offset, (size_t)t->length);
        Document_UnlockText(Tree());
        return text;
    }
    // The node as the serialiser writes it with its content.
    std::string Outer(void *node)
    {
        HandleString out = nullptr;
        if (Markup_SerializeHtml(Tree(), node, HTML_OUT_OUTER, &out) != 0 || !out)
            return "<not serialised>";
        std::string text((const char *)Heap_Lock(out), (size_t)HStr_Length(out));
        Heap_Unlock(out);
        Heap_FreeHandleAndBlock(out);
        return text;
    }
    // The name of the exception the last call left pending ("" none;
    // "out of memory" for that state), which is then cleared.
    std::string TakeException()
    {
        ScriptContext *c = (ScriptContext *)ctx_->block;
        std::string name;
        if (c->flags & SCRIPT_CTX_FAULT)
            name = "out of memory";
        else if (c->error_state == SCRIPT_STATE_PENDING && c->completion.type == SCRIPT_OBJECT)
            name = PropertyText(c->completion.index, "name");
        c = (ScriptContext *)ctx_->block;
        Script_ReleaseValue(&c->completion);
        c->completion = Script_Undefined();
        c->error_state = SCRIPT_STATE_NORMAL;
        c->flags &= ~(uint32_t)(SCRIPT_CTX_EXCEPTION | SCRIPT_CTX_FAULT | SCRIPT_CTX_PAUSE);
        return name;
    }
    // Runs the text in the page's realm to its end: "" when it finished,
    // else what stopped it.
    std::string RunScript(const std::string &text)
    {
        ScriptContextHandle run = ScriptAdapter_Compile(in_, text.data(), (int32_t)text.size(), nullptr);
        if (!run)
            return "not compiled";
        int slices = 0;
        while (ScriptAdapter_IsRunning(in_, run) && slices++ < 100000)
            ScriptAdapter_RunSlice(in_, run);
        ScriptContext *c = (ScriptContext *)run->block;
        std::string outcome = Script_IsFault(c->error_state)     ? "fatal"
                              : c->error_state == SCRIPT_STATE_PENDING ? "uncaught"
                              : c->error_state == SCRIPT_STATE_CAUGHT  ? "uncaught"
                                                                       : "";
        ScriptAdapter_FreeContext(in_, run);
        return outcome;
    }
    int32_t Global() { return ((ScriptRealm *)in_->realm->block)->global; }
    void PutGlobal(const char *name, ScriptValue value)
    {
        ASSERT_EQ(1, Script_PutPropertyByName(ctx_, Global(), name, (int32_t)std::strlen(name), &value, 0));
    }
    bool Paused() { return (((ScriptContext *)ctx_->block)->flags & SCRIPT_CTX_PAUSE) != 0; }
    std::string PropertyText(int32_t obj, const char *name)
    {
        ScriptValue v;
        std::string text;
        if (Script_GetPropertyByName(ctx_, obj, name, (int32_t)std::strlen(name), &v) == 1 && Script_IsString(v))
            text.assign(Script_StringBytes(v.string), (size_t)Script_StringLength(v.string));
        else if (v.type == SCRIPT_INT)
            text = std::to_string(v.integer);
        Script_ReleaseValue(&v);
        return text;
    }
    // A string value's bytes, and the value released.
    std::string Take(ScriptValue *v)
    {
        std::string text = Script_IsString(*v) ? std::string(Script_StringBytes(v->string),
                                                             (size_t)Script_StringLength(v->string))
                                               : std::string("<not a string>");
        Script_ReleaseValue(v);
        return text;
    }
    ScriptValue Str(const std::string &text)
    {
        ScriptString s = Script_NewString(text.data(), (int32_t)text.size());
        EXPECT_NE(s, nullptr);
        return Script_StringValue(s);
    }
};
