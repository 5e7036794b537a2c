// attr_nodes_test.cpp: Attr node objects on a loaded page: their name and
// value, an element's attributes read and written through its Attr nodes
// (the element's attribute map), setAttributeNode with its
// refusals, and Attr values written back into the tree, checked in the
// markup the serialiser writes.
#include <string>

#include "page_realm_fixture.h"

namespace {

const char kPage[] =
    "<!DOCTYPE html><html><head><meta charset=utf-8><script>var ready = 1;</script></head><body>"
    "<p id=a title=\"old\">A</p><p id=b>B</p><span id=s>text</span>"
    "<iframe id=f src=\"inner.html\"></iframe>"
    "</body></html>";
const char kInner[] = "<!DOCTYPE html><html><body><p id=in>inner</p><script>var inner = 1;</script></body></html>";

class AttrNodesTest : public PageRealmTest {
protected:
    void LoadPage()
    {
        WriteFile("inner.html", kInner);
        Load(kPage);
    }
    // A new Attr object of the owner (an element, or a document for an
    // Attr of no element), held by the test.
    int32_t NewAttr(int32_t owner, const char *prefix, const char *local, const char *value)
    {
        Atom p = prefix ? Atom_Intern(prefix, (int32_t)std::strlen(prefix), 0) : nullptr;
        Atom l = Atom_Intern(local, (int32_t)std::strlen(local), 0);
        ScriptString v = value ? Script_NewString(value, (int32_t)std::strlen(value)) : nullptr;
        int32_t record = DomBind_HostWords(engine_, owner).record;
        int32_t attr = DomBind_WrapAttr(Binding(), ctx_, record, owner, nullptr, p, l, v);
        Tree_ReleaseAtom(p);
        Tree_ReleaseAtom(l);
        if (v)
            Script_ReleaseString(v, -1);
        return Keep(attr);
    }
    std::string Name(int32_t attr)
    {
        ScriptValue v;
        EXPECT_EQ(1, DomBind_AttrNodeName(ctx_, attr, &v));
        return Take(&v);
    }
    std::string Value(int32_t attr, int upper = 0)
    {
        ScriptValue v;
        EXPECT_EQ(1, DomBind_AttrNodeValue(ctx_, attr, &v, 1, upper));
        return Take(&v);
    }
    std::string ByName(int32_t element, const char *name, int upper = 0)
    {
        ScriptValue v;
        EXPECT_EQ(1, DomBind_AttrByName(ctx_, element, name, (int32_t)std::strlen(name), &v, 1, upper));
        return Take(&v);
    }
    int SetByName(int32_t element, const char *name, const std::string &text)
    {
        ScriptValue v = Str(text);
        int ok = DomBind_AttrByName(ctx_, element, name, (int32_t)std::strlen(name), &v, 0, 0);
        Script_ReleaseValue(&v);
        return ok;
    }
    // setAttributeNode(value) on the element, the value its one argument
    // on the context's stack: the call's answer, and its result in *out.
    int CallWith(int32_t element, ScriptValue value, ScriptValue *out, void *)
    {
        int32_t top = ((ScriptContext *)ctx_->block)->frame.stack.top;
        EXPECT_GE(Script_PushValue(ctx_, &((ScriptContext *)ctx_->block)->frame.stack, &value), 0);
        ScriptValueStack view = ((ScriptContext *)ctx_->block)->frame.stack;
        view.base = top;
        int answer = DomBind_SetAttrNode(ctx_, element, &view, out);
        ((ScriptContext *)ctx_->block)->frame.stack.top = top;
        return answer;
    }
};

TEST_F(AttrNodesTest, NamesAndValues)
{
    LoadPage();
    int32_t a = ById("a");
    struct Case {
        const char *prefix, *local, *value;
        const char *name, *read, *upper;
    } cases[] = {
        {nullptr, "title", "left", "title", "left", "Left"},
        {"x", "lang", "ja", "x:lang", "ja", "Ja"},
        {nullptr, "align", "\xC3\xA9t\xC3\xA9", "align", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},   // not ASCII: kept
        {nullptr, "dir", "", "dir", "", ""},
        {nullptr, "id", nullptr, "id", "", ""},
        {nullptr, "v", "9a", "v", "9a", "9a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t attr = NewAttr(a, c.prefix, c.local, c.value);
        ASSERT_NE(attr, 0);
        EXPECT_EQ(Name(attr), c.name);
        EXPECT_EQ(Value(attr), c.read);
        EXPECT_EQ(Value(attr, 1), c.upper);
    }
    // Replacing a value: numbers and booleans convert; the key follows.
    int32_t attr = NewAttr(a, nullptr, "width", "1");
    struct Set {
        ScriptValue value;
        const char *read;
    } sets[] = {{Script_Int(42), "42"}, {Script_Bool(1), "true"}, {Script_Null(), "null"}};
    for (const Set &s : sets) {
        EXPECT_EQ(1, DomBind_AttrNodeValue(ctx_, attr, const_cast<ScriptValue *>(&s.value), 0, 0));
        EXPECT_EQ(Value(attr), s.read);
        int32_t owner = 0;
        Atom ns = nullptr, prefix = nullptr, local = nullptr;
        ScriptString text = nullptr;
        ASSERT_EQ(1, DomBind_AttrKey(engine_, attr, &owner, &ns, &prefix, &local, &text));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(Script_StringBytes(text), (size_t)Script_StringLength(text)), s.read);
    }
    // Not an Attr.
    ScriptValue v;
    EXPECT_EQ(0, DomBind_AttrNodeName(ctx_, a, &v));
    EXPECT_EQ(0, DomBind_AttrNodeValue(ctx_, a, &v, 1, 0));
    EXPECT_EQ(TakeException(), "");
}

// An element's map is built from the tree on its first use: a read finds
// the parsed attributes, a name absent from it reads as the shared empty
// string, and a removal through the map gives back the Attr, now ownerless.
TEST_F(AttrNodesTest, TheMapIsBuiltFromTheTreeOnFirstUse)
{
    LoadPage();
    int32_t a = ById("a");
    EXPECT_FALSE(DomBind_HasAttributesObject(ctx_, a));
    EXPECT_EQ(ByName(a, "TITLE"), "old");
    EXPECT_TRUE(DomBind_HasAttributesObject(ctx_, a));
    EXPECT_EQ(MapCount(a), 2);
    EXPECT_EQ(1, SetByName(a, "title", "new"));
    EXPECT_EQ(ByName(a, "title"), "new");
    EXPECT_EQ(MapCount(a), 2);
    int32_t map = DomBind_AttributesObject(ctx_, a), removed = 0;
    int32_t title = DomAttrMap_AttributeNode(ctx_, a, "title", 5);
    ASSERT_NE(title, 0);
    EXPECT_EQ(0, DomAttrMap_RemoveNamedItem(ctx_, map, "Title", 5, &removed));
    EXPECT_EQ(removed, title);
    Script_RefObject(engine_, removed, -1);
    EXPECT_EQ(DomAttrMap_AttributeNode(ctx_, a, "title", 5), 0);
    EXPECT_EQ(0, DomAttrMap_RemoveNamedItem(ctx_, map, "title", 5, &removed));
    EXPECT_EQ(removed, 0) << "a missing name removes nothing";
    EXPECT_EQ(TakeException(), "");
    EXPECT_EQ(1, MapCheck(a));
    // The shared empty string keeps its own reference.
    ScriptString empty = in_->db.empty_string;
    int32_t before = Script_ReleaseString(empty, 0);
    ScriptValue v;
    ASSERT_EQ(1, DomBind_AttrByName(ctx_, a, "x", 1, &v, 1, 0));
    EXPECT_EQ(v.string, empty);
    Script_ReleaseValue(&v);
    EXPECT_EQ(Script_ReleaseString(empty, 0), before);
}

TEST_F(AttrNodesTest, AttrNodesOfAnElementThroughTheMap)
{
    LoadPage();
    int32_t a = ById("a");
    ASSERT_NE(DomBind_AttributesOf(ctx_, a, nullptr), 0);
    EXPECT_TRUE(DomBind_HasAttributesObject(ctx_, a));
    // Set creates the Attr once; names match without regard to ASCII case.
    EXPECT_EQ(1, SetByName(a, "dir", "ltr"));
    EXPECT_EQ(1, SetByName(a, "DIR", "rtl"));
    EXPECT_EQ(MapCount(a), 3) << "id and title from the tree, and dir";
    EXPECT_EQ(ByName(a, "Dir"), "rtl");
    EXPECT_EQ(ByName(a, "dir", 1), "Rtl");
    int32_t dir = DomAttrMap_AttributeNode(ctx_, a, "dir", 3);
    ASSERT_NE(dir, 0);
    EXPECT_EQ(Name(dir), "dir") << "the name as first written";
    EXPECT_EQ(Value(dir), "rtl");
    // Its value written back reaches the tree, with the others kept.
    EXPECT_EQ(BIND_DONE, DomBind_ReapplyAttrNode(ctx_, dir));
    EXPECT_EQ(Outer(NodeOf(a)), "<p id=\"a\" title=\"old\" dir=\"rtl\">A</p>");
    ScriptValue v = Str("ltr");
    EXPECT_EQ(1, DomBind_AttrNodeValue(ctx_, dir, &v, 0, 0));
    Script_ReleaseValue(&v);
    EXPECT_EQ(BIND_DONE, DomBind_ReapplyAttrNode(ctx_, dir));
    EXPECT_EQ(Outer(NodeOf(a)), "<p id=\"a\" title=\"old\" dir=\"ltr\">A</p>");
    EXPECT_EQ(ByName(a, "dir"), "ltr") << "the tree and the Attr node agree";
    // A change the page refuses (nowrap belongs to table cells) is
    // passed on; the Attr node keeps the value.
    EXPECT_EQ(1, SetByName(a, "nowrap", "ja"));
    int32_t nowrap = DomAttrMap_AttributeNode(ctx_, a, "nowrap", 6);
    ASSERT_NE(nowrap, 0);
    EXPECT_EQ(BIND_REFUSED, DomBind_ReapplyAttrNode(ctx_, nowrap));
    EXPECT_EQ(TakeException(), "");
    EXPECT_EQ(ByName(a, "nowrap"), "ja");
    EXPECT_EQ(Outer(NodeOf(a)), "<p id=\"a\" title=\"old\" dir=\"ltr\">A</p>");
    // An Attr of no element keeps its value to itself.
    int32_t loose = NewAttr(DocumentObject(), nullptr, "dir", "loose");
    EXPECT_EQ(BIND_DONE, DomBind_ReapplyAttrNode(ctx_, loose));
    EXPECT_EQ(Outer(NodeOf(a)), "<p id=\"a\" title=\"old\" dir=\"ltr\">A</p>");
    EXPECT_EQ(MapCount(a), 4);
    EXPECT_EQ(1, MapCheck(a));
}

TEST_F(AttrNodesTest, SetAttributeNode)
{
    LoadPage();
    int32_t a = ById("a"), b = ById("b"), s = ById("s");
    int32_t document = DocumentObject();
    ASSERT_NE(DomBind_AttributesOf(ctx_, a, nullptr), 0);
    // The other frame's document and an Attr made for it.
    DocumentFrame *inner = PageRender_Frame(page_.get())->first_child;
    ASSERT_NE(inner, nullptr);
    ASSERT_NE(inner->documents.current, nullptr);
    int32_t inner_record = DomBind_FindRecord(Binding(), inner);
    ASSERT_NE(inner_record, 0);
    int32_t inner_document = Keep(DomBind_WrapDocumentNode(Binding(), ctx_, inner_record,
                                                           inner->documents.current->tree.heap.root,
                                                           WRAP_KEY_DOCUMENT, IFACE_NONE, nullptr));
    DomBind_ReleaseRecord(Binding(), inner_record, -1);
    ASSERT_NE(inner_document, 0);
    int32_t foreign = NewAttr(inner_document, nullptr, "title", "foreign");
    int32_t of_b = NewAttr(b, nullptr, "title", "b's");

    int32_t text_node = Wrap(Node_FirstChild(Tree(), NodeOf(s)));
    struct Refusal {
        const char *what;
        int32_t element;
        ScriptValue arg;
        const char *error;
    } refusals[] = {
        {"receiver a text node", text_node, Script_ObjectValue(engine_, NewAttr(document, nullptr, "t", "1")),
         "TypeError"},
        {"argument an element", a, Script_ObjectValue(engine_, b), "TypeError"},
        {"Attr of another element", a, Script_ObjectValue(engine_, of_b), "INUSE_ATTRIBUTE_ERR"},
        {"Attr of another document", a, Script_ObjectValue(engine_, foreign), "WRONG_DOCUMENT_ERR"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        ScriptValue out;
        EXPECT_EQ(0, CallWith(r.element, r.arg, &out, nullptr));
        EXPECT_EQ(TakeException(), r.error);
        EXPECT_EQ(Outer(NodeOf(a)), "<p id=\"a\" title=\"old\">A</p>") << "nothing changes";
    }
    // Not an object: the result is null and nothing happens.
    for (ScriptValue arg : {Script_Undefined(), Script_Int(3), Script_Null()}) {
        ScriptValue out = Script_Undefined();
        EXPECT_EQ(1, CallWith(a, arg, &out, nullptr));
        EXPECT_EQ(out.type, SCRIPT_NULL);
        EXPECT_EQ(TakeException(), "");
    }
    // An Attr of this document goes in, writes the tree and replaces the
    // one of its name (ASCII case ignored), which is the result.
    int32_t first = NewAttr(document, nullptr, "align", "left");
    int32_t second = NewAttr(document, nullptr, "ALIGN", "right");
    ScriptValue out = Script_Undefined();
    EXPECT_EQ(1, CallWith(a, Script_ObjectValue(engine_, first), &out, nullptr));
    EXPECT_EQ(out.type, SCRIPT_NULL);
    EXPECT_EQ(Outer(NodeOf(a)), "<p id=\"a\" title=\"old\" align=\"left\">A</p>");
    EXPECT_EQ(ByName(a, "align"), "left");
    EXPECT_EQ(1, CallWith(a, Script_ObjectValue(engine_, second), &out, nullptr));
    ASSERT_EQ(out.type, SCRIPT_OBJECT);
    EXPECT_EQ(out.index, first);
    EXPECT_EQ(ByName(a, "align"), "right");
    EXPECT_EQ(MapCount(a), 3);
    EXPECT_EQ(TakeException(), "");
    EXPECT_EQ(Outer(NodeOf(a)), "<p id=\"a\" title=\"old\" align=\"right\">A</p>");
    // The parsed title's Attr is replaced and given back, without an owner.
    int32_t title = NewAttr(document, nullptr, "title", "new");
    EXPECT_EQ(1, CallWith(a, Script_ObjectValue(engine_, title), &out, nullptr));
    ASSERT_EQ(out.type, SCRIPT_OBJECT);
    EXPECT_EQ(Value(out.index), "old");
    int32_t owner = -1;
    Atom ns = nullptr, prefix = nullptr, local = nullptr;
    ScriptString text = nullptr;
    ASSERT_EQ(1, DomBind_AttrKey(engine_, out.index, &owner, &ns, &prefix, &local, &text));
    EXPECT_EQ(owner, 0);
    ASSERT_EQ(1, DomBind_AttrKey(engine_, first, &owner, &ns, &prefix, &local, &text));
    EXPECT_EQ(owner, 0) << "the replaced align";
    ASSERT_EQ(1, DomBind_AttrKey(engine_, title, &owner, &ns, &prefix, &local, &text));
    EXPECT_EQ(owner, a);
    EXPECT_EQ(TakeException(), "");
    EXPECT_EQ(ByName(a, "title"), "new");
    EXPECT_EQ(MapCount(a), 3);
    EXPECT_EQ(1, MapCheck(a));
}

}  // namespace

namespace {

// The same paths with a collection before every object allocation and
// every unlocked block moved at each allocation: what they made and hold
// is still there, and the heap check at the end is clean.
TEST_F(AttrNodesTest, UnderACollectionAtEveryAllocation)
{
    LoadPage();
    int32_t a = ById("a"), document = DocumentObject();
    ASSERT_NE(DomBind_AttributesOf(ctx_, a, nullptr), 0);
    engine_->collect_every = 1;
    HeapDebugMoveAll = 1;
    for (int round = 0; round < 3; round++) {
        std::string name = "n" + std::to_string(round);
        EXPECT_EQ(1, SetByName(a, name.c_str(), "v" + std::to_string(round)));
    }
    int32_t attr = NewAttr(document, nullptr, "align", "center");
    ScriptValue out;
    EXPECT_EQ(1, CallWith(a, Script_ObjectValue(engine_, attr), &out, nullptr));
    int32_t made = 0;
    EXPECT_EQ(BIND_DONE, DomBind_ParseElementObject(ctx_, document, "<b x=1>", 7, &made));
    Keep(made);
    const int32_t box[BOX_OBJECT_FIELDS] = {1, 2, 3, 4, 5, 6};
    ScriptValue v;
    ASSERT_EQ(BIND_DONE, DomBind_NewBoxObject(ctx_, box, &v));
    Keep(v.index);
    ScriptValue name, value;
    EXPECT_EQ(1, DomBind_AttrNodeName(ctx_, attr, &name));
    EXPECT_EQ(1, DomBind_AttrNodeValue(ctx_, attr, &value, 1, 1));
    HeapDebugMoveAll = 0;
    engine_->collect_every = 0;
    EXPECT_EQ(Take(&name), "align");
    EXPECT_EQ(Take(&value), "Center");
    EXPECT_EQ(TakeException(), "");
    for (int round = 0; round < 3; round++) {
        std::string name = "n" + std::to_string(round);
        EXPECT_EQ(ByName(a, name.c_str()), "v" + std::to_string(round));
    }
    EXPECT_EQ(ByName(a, "align"), "center");
    EXPECT_EQ(MapCount(a), 6);
    EXPECT_EQ(1, MapCheck(a));
    EXPECT_EQ(Outer(NodeOf(made)), "<b x=\"1\"></b>");
    EXPECT_EQ(PropertyText(v.index, "height"), "6");
}

}  // namespace

namespace {

// Each allocation of the Attr paths failing in turn: the call fails with
// the context out of memory or succeeds; the map stays sound and the heap
// check at the end is clean.
TEST_F(AttrNodesTest, EveryAllocationFailingInTurn)
{
    LoadPage();
    int32_t a = ById("a");
    int32_t document = DocumentObject();
    ASSERT_NE(DomBind_AttributesOf(ctx_, a, nullptr), 0);
    int32_t attr = NewAttr(a, "x", "lang", "ja");
    int failed = 0;
    for (int step = 0; step < 4; step++) {
        for (int64_t n = 1; n < 10000; n++) {
            SCOPED_TRACE(std::to_string(step) + " " + std::to_string(n));
            int32_t loose = step == 3 ? NewAttr(document, nullptr, "align", "right") : 0;
            std::string name = "f" + std::to_string(n);
            ScriptValue given = Str("v");
            TestHost_FailHeapAllocAt(n);
            ScriptValue v = Script_Undefined();
            int ok = 0;
            switch (step) {
            case 0: ok = DomBind_AttrNodeName(ctx_, attr, &v); break;
            case 1: ok = DomBind_AttrNodeValue(ctx_, attr, &v, 1, 1); break;
            case 2: ok = DomBind_AttrByName(ctx_, a, name.data(), (int32_t)name.size(), &given, 0, 0); break;
            case 3: ok = CallWith(a, Script_ObjectValue(engine_, loose), &v, nullptr); break;
            }
            bool pending = TestHost_InjectedFailurePending();
            TestHost_FailHeapAllocAt(0);
            if (step < 2)
                Script_ReleaseValue(&v);
            Script_ReleaseValue(&given);
            std::string error = TakeException();
            EXPECT_EQ(1, MapCheck(a));
            if (ok) {
                EXPECT_EQ(error, "");
                if (step == 2)
                    EXPECT_EQ(ByName(a, name.c_str()), "v");
                if (pending)
                    break;
                continue;
            }
            failed++;
            EXPECT_EQ(error, "out of memory");
        }
    }
    EXPECT_GT(failed, 3);
}

}  // namespace
