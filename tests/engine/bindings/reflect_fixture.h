// reflect_fixture.h: a page loaded through a real window with page scripts
// on, and its properties read and written through the accessor the DOM
// tables give each row, as the node objects' get and put call it; the
// tree's attributes read back as the HTML serialiser writes them.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/base/handle_heap.h"
#include "engine/bindings/bindings.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/core/page_modules.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/attr_index.h"
#include "engine/markup/page_document.h"
#include "engine/markup/serialize.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"
#include "support/net_host.h"
#include "support/page_render.h"
#include "support/test_host.h"

class ReflectPageTest : public EngineTest {
public:
    PageRender render;
    std::string folder;
    ScriptContextHandle ctx = nullptr;   // public to the tests' helpers
    ScriptAdapterInstance *in = nullptr;
    bool net = false;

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
        net = true;
        char name[] = "/tmp/reflect-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(name));
        folder = name;
    }
    void TearDown() override
    {
        Close();
        if (net)
            NetHost_Stop();
        if (!folder.empty())
            (void)std::system(("rm -rf '" + folder + "'").c_str());
        EngineTest::TearDown();
    }
    void Close()
    {
        if (ctx) {
            Script_FreeStack(ctx);
            Script_FreeContext(ctx);
            ctx = nullptr;
        }
        PageRender_Close(&render);
        in = nullptr;
    }
    // Loads the markup as a file page; the view's realm gets a context.
    void Load(const std::string &markup, const std::string &file = "page.html")
    {
        std::ofstream(folder + "/" + file) << markup;
        PageRenderOptions options;
        ASSERT_TRUE(PageRender_Load(&render, "file://" + folder + "/" + file, options)) << render.error;
        DocumentFrame *top = PageRender_Frame(&render);
        PageModuleSlot *slot = top ? PageView_GetModule(&top->page_view, PAGE_MODULE_SCRIPT, 0) : nullptr;
        in = slot ? (ScriptAdapterInstance *)slot->instance : nullptr;
        if (!in) {
            // A page without scripts has no view yet: its first job starts it.
            ASSERT_NE(nullptr, slot);
        }
        ASSERT_NE(nullptr, in);
        ctx = Script_NewContext(in->realm);
        ASSERT_NE(nullptr, ctx);
        ASSERT_EQ(1, Script_AllocStack(ctx));
    }
    ScriptEngine *Engine() { return ((ScriptContext *)ctx->block)->engine; }
    DocumentBinding *View() { return (DocumentBinding *)((ScriptRealm *)in->realm->block)->host_data; }
    PageDocument *Document() { return PageRender_Frame(&render)->documents.current; }
    void SetCompat(bool on)
    {
        ScriptRealm *realm = (ScriptRealm *)in->realm->block;
        realm->options = on ? realm->options | SCRIPT_REALM_COMPAT : realm->options & ~(uint32_t)SCRIPT_REALM_COMPAT;
    }
    // The element whose id is text.
    void *Element(const std::string &id)
    {
        DocumentTree *tree = &Document()->tree;
        IndexValue *value = AttrIndex_LookupExact(tree, 0, id.data(), (int32_t)id.size());
        void *element = nullptr;
        if (value)
            (void)AttrIndex_FindNext(tree, value, 1, nullptr, nullptr, SCOPE_ANY, ATTR_CLASS_ID, 0, &element);
        return element;
    }
    // The wrapper of a node (the view's store keeps it while its entry names it).
    int32_t Wrap(void *node, int key_flag = 0)
    {
        ScriptValue v = Script_Undefined();
        DocumentBinding *db = View();
        int32_t obj = DomBind_WrapDocumentNode(db->binding, ctx, db->window_record, node, key_flag, IFACE_NONE, &v);
        return obj;
    }
    int32_t ById(const std::string &id)
    {
        void *e = Element(id);
        return e ? Wrap(e) : 0;
    }
    int32_t DocumentObject() { return Wrap(Document()->tree.heap.root, WRAP_KEY_DOCUMENT); }
    int32_t Iface(int32_t obj) { return DomBind_HostWords(Engine(), obj).iface; }
    // The accessor of the property on the object, null when it is no member.
    const KeywordRow *Row(int32_t obj, const std::string &name, DomAccessor *accessor)
    {
        return DomBind_LookupProperty(View()->binding, Iface(obj), name.data(), (int32_t)name.size(),
                                      DOM_LOOKUP_READ, accessor);
    }
    // A read: the value's text with its type ("s:text", "n:3", "b:true",
    // "null", "object") or "declined".
    std::string Get(int32_t obj, const std::string &name)
    {
        DomAccessor accessor = nullptr;
        const KeywordRow *row = Row(obj, name, &accessor);
        if (!row || !accessor)
            return "no member";
        ScriptValue v = Script_Undefined();
        if (accessor(ctx, View(), obj, Iface(obj), row, &v, 1) != 1) {
            Script_ReleaseValue(&v);
            return "declined";
        }
        std::string text = Text(v);
        Script_ReleaseValue(&v);
        return text;
    }
    std::string Text(const ScriptValue &v)
    {
        switch (v.type) {
        case SCRIPT_STRING: case SCRIPT_STRING2:
            return "s:" + std::string(Script_StringBytes(v.string), (size_t)Script_StringLength(v.string));
        case SCRIPT_INT: return "n:" + std::to_string(v.integer);
        case SCRIPT_BOOLEAN: return v.integer ? "b:true" : "b:false";
        case SCRIPT_NULL: return "null";
        case SCRIPT_UNDEFINED: return "undefined";
        case SCRIPT_OBJECT: return "object";
        default: return "other";
        }
    }
    // A write of a string, a number or a boolean: the accessor's answer.
    int SetValue(int32_t obj, const std::string &name, ScriptValue v)
    {
        DomAccessor accessor = nullptr;
        const KeywordRow *row = Row(obj, name, &accessor);
        if (!row || !accessor)
            return -1;
        int answer = accessor(ctx, View(), obj, Iface(obj), row, &v, 0);
        return answer;
    }
    int Set(int32_t obj, const std::string &name, const std::string &text)
    {
        ScriptString s = Script_NewString(text.data(), (int32_t)text.size());
        int answer = SetValue(obj, name, Script_StringValue(s));
        Script_ReleaseString(s, -1);
        return answer;
    }
    // The writability a row's kind bits and, for rows that ask, its accessor give.
    bool Writable(int32_t obj, const std::string &name)
    {
        DomAccessor accessor = nullptr;
        const KeywordRow *row = Row(obj, name, &accessor);
        if (!row)
            return false;
        uint32_t kind = ((const DomPropertyRow *)row)->kind;
        if (kind & DOM_KIND_ASK_ACCESSOR)
            return accessor && accessor(ctx, View(), obj, Iface(obj), row, nullptr, 0) == 1;
        return (kind & DOM_KIND_WRITABLE) != 0;
    }
    // The node as the HTML serialiser writes it (the element itself).
    std::string Markup(void *node)
    {
        HandleString out = nullptr;
        (void)Markup_SerializeHtml(&Document()->tree, node, HTML_OUT_OUTER, &out);
        if (!out)
            return "<serialise failed>";
        std::string text((const char *)Heap_Lock(out), (size_t)HStr_Length(out));
        Heap_Unlock(out);
        Heap_FreeHandleAndBlock(out);
        return text;
    }
    // The start tag of the node as serialised.
    std::string StartTag(void *node)
    {
        std::string m = Markup(node);
        size_t end = m.find('>');
        return end == std::string::npos ? m : m.substr(0, end + 1);
    }
};
