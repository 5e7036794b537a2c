// attr_map_test.cpp: element attribute maps on a loaded page: built once
// from the tree in attribute order with each attribute's namespace and
// prefix, looked up by name (ASCII case folded) and by namespace and local
// name (exact), values set by name and by namespace, Attrs put in and
// taken out, and what a taken-out Attr is afterwards.
#include <string>

#include "engine/markup/names.h"
#include "engine/markup/node_edits.h"

#include "page_realm_fixture.h"

namespace {

// The tests rest on the exact attributes here: element a has four in a fixed order, b has only its
// id. Lang is written with a capital because the HTML parser lowers it, so the maps are expected
// to list lang=en. Adding, dropping or reordering an attribute changes the expected entry strings
// and counts in the tests below.
const char kPage[] =
    "<!DOCTYPE html><html><head><meta charset=utf-8><script>var ready = 1;</script></head><body>"
    "<p id=a title=\"old\" Lang=en dir=ltr>A</p><p id=b>B</p><span id=s>text</span>"
    "</body></html>";
const char kXlink[] = "http://www.w3.org/1999/xlink";

// Ctx, Engine and SetValue are public because the step table calls them through a plain
// AttrMapTest pointer from captureless lambdas, where protected members could not be reached. The
// remaining helpers are used only from the test bodies and stay protected.
class AttrMapTest : public PageRealmTest {
public:
    ScriptContextHandle Ctx() { return ctx_; }
    ScriptEngine *Engine() { return engine_; }
    // Sets a plain, un-namespaced value by name and passes on the map's answer: 0 when done, -6
    // when memory ran out. The helper drops its own reference to the string after the call, so the
    // entry's value must not depend on the caller keeping it.
    int32_t SetValue(int32_t map, const char *name, const char *value)
    {
        ScriptString v = Script_NewString(value, (int32_t)std::strlen(value));
        int32_t answer = DomAttrMap_SetValue(ctx_, map, name, (int32_t)std::strlen(name), v);
        Script_ReleaseString(v, -1);
        return answer;
    }

protected:

    void LoadPage() { Load(kPage); }
    std::string Text(ScriptString s)
    {
        return s ? std::string(Script_StringBytes(s), (size_t)Script_StringLength(s)) : std::string("<none>");
    }
    static std::string AtomText(Atom a) { return a ? std::string(Atom_Text(a), (size_t)Atom_Length(a)) : ""; }
    // "ns|prefix:local=value" of an Attr (ns and prefix left out when none).
    std::string Describe(int32_t attr)
    {
        int32_t owner = 0;
        Atom ns = nullptr, prefix = nullptr, local = nullptr;
        ScriptString value = nullptr;
        if (!attr || !DomBind_AttrKey(engine_, attr, &owner, &ns, &prefix, &local, &value))
            return "<none>";
        std::string out;
        if (ns)
            out += AtomText(ns) + "|";
        if (prefix)
            out += AtomText(prefix) + ":";
        return out + AtomText(local) + "=" + Text(value);
    }
    int32_t Owner(int32_t attr)
    {
        // Starts at -1 because 0 is a real answer, meaning an Attr that belongs to no element.
        int32_t owner = -1;
        Atom ns = nullptr, prefix = nullptr, local = nullptr;
        ScriptString value = nullptr;
        EXPECT_EQ(1, DomBind_AttrKey(engine_, attr, &owner, &ns, &prefix, &local, &value));
        return owner;
    }
    // Every entry of the map in order, separated by spaces.
    std::string Entries(int32_t map)
    {
        std::string out;
        int32_t n = DomAttrMap_Item(ctx_, map, ATTR_MAP_COUNT, 0);
        for (int32_t i = 0; i < n; i++)
            out += (i ? " " : "") + Describe(DomAttrMap_Item(ctx_, map, ATTR_MAP_ENTRY, i));
        return out;
    }
    int32_t Named(int32_t map, const char *name)
    {
        // The return value tells only whether the call failed; a missing name is still 0 there and
        // is reported as 0 in the output. Starting from -1 shows that the output was written even
        // when nothing matched.
        int32_t out = -1;
        EXPECT_EQ(0, DomAttrMap_GetNamedItem(ctx_, map, name, (int32_t)std::strlen(name), &out));
        return out;
    }
    int32_t NamedNS(int32_t map, const char *ns, const char *local)
    {
        // A null namespace is passed with length 0. The lookup table below expects null and the
        // empty string to give the same result, no namespace.
        int32_t out = -1;
        EXPECT_EQ(0, DomAttrMap_GetNamedItemNS(ctx_, map, ns, ns ? (int32_t)std::strlen(ns) : 0, local,
                                               (int32_t)std::strlen(local), &out));
        return out;
    }
    int32_t NewAttr(int32_t owner, const char *ns, const char *prefix, const char *local, const char *value)
    {
        Atom n = ns ? Atom_Intern(ns, (int32_t)std::strlen(ns), 0) : nullptr;
        Atom p = prefix ? Atom_Intern(prefix, (int32_t)std::strlen(prefix), 0) : nullptr;
        Atom l = Atom_Intern(local, (int32_t)std::strlen(local), 0);
        ScriptString v = Script_NewString(value, (int32_t)std::strlen(value));
        // The new Attr is wrapped under the record of the given owner. The callers pass the
        // document, so the Attr starts out belonging to no element and gets its element only when
        // a map takes it in.
        int32_t record = DomBind_HostWords(engine_, owner).record;
        int32_t attr = DomBind_WrapAttr(Binding(), ctx_, record, owner, n, p, l, v);
        Tree_ReleaseAtom(n);
        Tree_ReleaseAtom(p);
        Tree_ReleaseAtom(l);
        Script_ReleaseString(v, -1);
        return Keep(attr);
    }
    // A namespaced attribute added to the element's tree attributes.
    void AddTreeAttribute(int32_t element, const char *ns, const char *prefix, const char *local, const char *value)
    {
        // Changes the tree alone and never touches a map, so whether a map shows the attribute
        // depends on whether it was built before or after this call. The two tree calls report
        // success differently: making the name answers 0, appending answers 1.
        void *node = NodeOf(element);
        QName name{};
        ASSERT_EQ(0, Element_AttributeQNameNS(Document(), node, ns, (int32_t)std::strlen(ns), local,
                                              (int32_t)std::strlen(local), &name));
        // The new attribute goes after the last existing block, which puts it at the end of the
        // attribute order that the map is expected to copy.
        AttributeBlock *last = AttrChain_Last(Tree(), ((ElementNode *)node)->attributes);
        ASSERT_EQ(1, Element_AppendAttribute(Document(), node, last, ns, (int32_t)std::strlen(ns), prefix,
                                             (int32_t)std::strlen(prefix), &name, value,
                                             (int32_t)std::strlen(value), 0));
        QName_Release(&name);
    }
};

// The map of a parsed element lists its attributes in order with their
// namespaces; lookups by name fold ASCII case, by namespace are exact.
TEST_F(AttrMapTest, BuiltFromTheTreeAndLookedUp)
{
    LoadPage();
    int32_t a = ById("a");
    // Must come before the map is first asked for, since the map copies the tree's attributes
    // once, when it is built.
    AddTreeAttribute(a, kXlink, "xlink", "href", "#x");
    int32_t map = DomAttrMap_OfElement(ctx_, a);
    ASSERT_NE(map, 0);
    EXPECT_EQ(map, DomAttrMap_OfElement(ctx_, a)) << "one map per element";
    EXPECT_EQ(Entries(map), std::string("id=a title=old lang=en dir=ltr ") + kXlink + "|xlink:href=#x");
    const std::string spaced_href = std::string(kXlink) + "|xlink:href=#x";
    // A name is compared as a whole, prefix included: xlink:HREF finds the namespaced attribute
    // but href alone does not. The names i and idx are one character shorter and longer than id,
    // which catches a match on only part of the name.
    struct ByName {
        const char *name;
        std::string found;
    } names[] = {
        {"ID", "id=a"}, {"id", "id=a"}, {"Title", "title=old"}, {"LANG", "lang=en"},
        {"xlink:HREF", spaced_href}, {"href", "<none>"},
        {"i", "<none>"}, {"idx", "<none>"}, {"", "<none>"},
    };
    for (const ByName &c : names) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Describe(Named(map, c.name)), c.found);
    }
    // Here the prefix plays no part and case counts in both the namespace and the local name. The
    // found text xlink:href is only a marker, replaced in the loop by the full description with
    // its namespace.
    struct ByNS {
        const char *ns, *local, *found;
    } spaced[] = {
        {nullptr, "id", "id=a"},
        {"", "id", "id=a"},
        {nullptr, "ID", "<none>"},
        {nullptr, "href", "<none>"},
        {kXlink, "href", "xlink:href"},
        {kXlink, "HREF", "<none>"},
        {"http://www.w3.org/1999/XLINK", "href", "<none>"},
        {kXlink, "id", "<none>"},
    };
    for (const ByNS &c : spaced) {
        SCOPED_TRACE(std::string(c.ns ? c.ns : "null") + " " + c.local);
        std::string found = Describe(NamedNS(map, c.ns, c.local));
        if (std::string(c.found) == "xlink:href")
            EXPECT_EQ(found, std::string(kXlink) + "|xlink:href=#x");
        else
            EXPECT_EQ(found, c.found);
    }
    // Index reads past either end give nothing.
    for (int32_t index : {-1, 5, 6, INT32_MAX})
        EXPECT_EQ(DomAttrMap_Item(ctx_, map, ATTR_MAP_ENTRY, index), 0) << index;
    // An object that is no map answers nothing.
    int32_t found = -1;
    // The element itself is passed where a map is expected. The count is 0 and the lookup still
    // succeeds with 0 as its output, and the check at the end shows that no exception was left
    // behind by this or by the failed lookups.
    EXPECT_EQ(DomAttrMap_Item(ctx_, a, ATTR_MAP_COUNT, 0), 0);
    EXPECT_EQ(0, DomAttrMap_GetNamedItem(ctx_, a, "id", 2, &found));
    EXPECT_EQ(found, 0);
    EXPECT_EQ(1, DomAttrMap_Check(engine_, map));
    EXPECT_EQ(TakeException(), "");
}

// The map is built once: later changes of the tree do not reach it; its
// own operations do.
TEST_F(AttrMapTest, BuiltOnceThenChangedOnlyByItsOperations)
{
    LoadPage();
    int32_t b = ById("b");
    // Asking for the map here fixes its contents before the tree changes. The xlink:title added
    // next is in the tree, yet the entries must still read id=b.
    int32_t map = DomAttrMap_OfElement(ctx_, b);
    EXPECT_EQ(Entries(map), "id=b");
    AddTreeAttribute(b, kXlink, "xlink", "title", "later");
    EXPECT_EQ(Entries(map), "id=b");
    // Each step starts from the entries the one before it left, so steps cannot be reordered or
    // removed on their own. A step answers 0 when it went as expected. Setting ALIGN changes the
    // value but keeps the spelling Align that the entry was created with.
    struct Step {
        const char *what;
        int32_t (*run)(AttrMapTest *t, int32_t map);
        const char *entries;
    } steps[] = {
        {"a new name is appended", [](AttrMapTest *t, int32_t m) { return t->SetValue(m, "Align", "left"); },
         "id=b Align=left"},
        {"a known name (case folded) takes the value",
         [](AttrMapTest *t, int32_t m) { return t->SetValue(m, "ALIGN", "right"); }, "id=b Align=right"},
        {"a namespaced value is appended",
         [](AttrMapTest *t, int32_t m) {
             Atom ns = Atom_Intern(kXlink, (int32_t)std::strlen(kXlink), 0), p = Atom_Intern("xl", 2, 0),
                  l = Atom_Intern("href", 4, 0);
             ScriptString v = Script_NewString("#1", 2);
             int32_t r = DomAttrMap_SetValueNS(t->Ctx(), m, ns, p, l, v);
             Script_ReleaseString(v, -1);
             Tree_ReleaseAtom(ns), Tree_ReleaseAtom(p), Tree_ReleaseAtom(l);
             return r;
         },
         "id=b Align=right http://www.w3.org/1999/xlink|xl:href=#1"},
        {"the same namespace and local name take the prefix and value",
         [](AttrMapTest *t, int32_t m) {
             // Only the prefix and value differ from the step before. Namespace and local name
             // decide the match, so xl:href=#1 becomes xlink:href=#2 in place and the count stays
             // at 3.
             Atom ns = Atom_Intern(kXlink, (int32_t)std::strlen(kXlink), 0), p = Atom_Intern("xlink", 5, 0),
                  l = Atom_Intern("href", 4, 0);
             ScriptString v = Script_NewString("#2", 2);
             int32_t r = DomAttrMap_SetValueNS(t->Ctx(), m, ns, p, l, v);
             Script_ReleaseString(v, -1);
             Tree_ReleaseAtom(ns), Tree_ReleaseAtom(p), Tree_ReleaseAtom(l);
             return r;
         },
         "id=b Align=right http://www.w3.org/1999/xlink|xlink:href=#2"},
        {"removing by namespace is exact",
         [](AttrMapTest *t, int32_t m) {
             // Starting from -1 proves that the call writes 0 when it removes nothing. The plain
             // name href must not match the entry of the same local name in the xlink namespace;
             // -100 reports either surprise to the loop.
             int32_t removed = -1;
             int32_t r = DomAttrMap_RemoveNamedItemNS(t->Ctx(), m, nullptr, 0, "href", 4, &removed);
             return r != 0 || removed != 0 ? -100 : 0;
         },
         "id=b Align=right http://www.w3.org/1999/xlink|xlink:href=#2"},
        {"removing a missing name gives nothing",
         [](AttrMapTest *t, int32_t m) {
             int32_t removed = -1;
             int32_t r = DomAttrMap_RemoveNamedItem(t->Ctx(), m, "nope", 4, &removed);
             return r != 0 || removed != 0 ? -100 : 0;
         },
         "id=b Align=right http://www.w3.org/1999/xlink|xlink:href=#2"},
        {"removing by namespace",
         [](AttrMapTest *t, int32_t m) {
             int32_t removed = 0;
             int32_t r = DomAttrMap_RemoveNamedItemNS(t->Ctx(), m, kXlink, (int32_t)std::strlen(kXlink), "href", 4,
                                                      &removed);
             if (!removed)
                 return -100;
             // A removed Attr comes with a reference for the caller, which is dropped here; the
             // other successful removals do the same.
             Script_RefObject(t->Engine(), removed, -1);
             return r;
         },
         "id=b Align=right"},
        {"removing the first entry",
         [](AttrMapTest *t, int32_t m) {
             int32_t removed = 0;
             int32_t r = DomAttrMap_RemoveNamedItem(t->Ctx(), m, "ID", 2, &removed);
             if (!removed)
                 return -100;
             Script_RefObject(t->Engine(), removed, -1);
             return r;
         },
         "Align=right"},
        {"and the last, then appending again",
         [](AttrMapTest *t, int32_t m) {
             // Takes out the only remaining entry, so the append that follows has to work on an
             // empty map. The name is given in lower case and must still find Align.
             int32_t removed = 0;
             int32_t r = DomAttrMap_RemoveNamedItem(t->Ctx(), m, "align", 5, &removed);
             if (!removed)
                 return -100;
             Script_RefObject(t->Engine(), removed, -1);
             return r != 0 ? r : t->SetValue(m, "x", "1");
         },
         "x=1"},
    };
    // Element b starts with one attribute. The counts then run 2, 2, 3, 3, 3, 3, 2, 1, 1, so no
    // step may change the length by more than one; the last step removes one and adds one.
    int32_t length = 1;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(0, s.run(this, map));
        EXPECT_EQ(Entries(map), s.entries);
        EXPECT_EQ(1, DomAttrMap_Check(engine_, map));
        int32_t now = DomAttrMap_Item(ctx_, map, ATTR_MAP_COUNT, 0);
        EXPECT_LE(std::abs(now - length), 1);
        length = now;
    }
    EXPECT_EQ(TakeException(), "");
}

// setNamedItem replaces the entry of the same name and gives back the old
// Attr without an owner; a removed Attr stays a valid object of no element.
TEST_F(AttrMapTest, SetNamedItemAndRemovedAttrs)
{
    LoadPage();
    int32_t a = ById("a"), b = ById("b"), document = DocumentObject();
    int32_t map_a = DomAttrMap_OfElement(ctx_, a), map_b = DomAttrMap_OfElement(ctx_, b);
    // Kept before the replacement, because the test goes on reading this Attr's owner and value
    // after dropping the reference that the replacement hands back.
    int32_t old_title = Keep(Named(map_a, "title"));
    ASSERT_NE(old_title, 0);
    EXPECT_EQ(Owner(old_title), a);
    // The capitals check that the old entry is found without regard to case. Unlike setting a
    // value, putting in an Attr brings its own spelling, so the entry reads TITLE=new afterwards.
    int32_t fresh = NewAttr(document, nullptr, nullptr, "TITLE", "new");
    int32_t replaced = -1;
    EXPECT_EQ(0, DomAttrMap_SetNamedItem(ctx_, map_a, fresh, &replaced));
    EXPECT_EQ(replaced, old_title);
    Script_RefObject(engine_, replaced, -1);
    EXPECT_EQ(Owner(old_title), 0) << "the replaced Attr has no owner";
    EXPECT_EQ(Owner(fresh), a) << "the new one belongs to the element";
    EXPECT_EQ(Describe(old_title), "title=old") << "and keeps its value";
    EXPECT_EQ(Entries(map_a), "id=a TITLE=new lang=en dir=ltr") << "in the old one's place";
    // Putting in the same Attr again replaces nothing.
    EXPECT_EQ(0, DomAttrMap_SetNamedItem(ctx_, map_a, fresh, &replaced));
    // The variable still held the old title's handle, so 0 shows that the call wrote its answer.
    EXPECT_EQ(replaced, 0);
    // A namespaced Attr does not replace the plain name.
    int32_t spaced = NewAttr(document, kXlink, "xlink", "title", "ns");
    // Its local name is title too, but it is in a namespace, so it is added beside TITLE and the
    // count goes from 4 to 5.
    EXPECT_EQ(0, DomAttrMap_SetNamedItem(ctx_, map_a, spaced, &replaced));
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(DomAttrMap_Item(ctx_, map_a, ATTR_MAP_COUNT, 0), 5);
    // Two removed Attrs of equal name and value on two elements are two
    // objects, and the wrapper store stays sound.
    EXPECT_EQ(0, SetValue(map_b, "lang", "en"));
    int32_t from_a = 0, from_b = 0;
    EXPECT_EQ(0, DomAttrMap_RemoveNamedItem(ctx_, map_a, "lang", 4, &from_a));
    EXPECT_EQ(0, DomAttrMap_RemoveNamedItem(ctx_, map_b, "lang", 4, &from_b));
    ASSERT_NE(from_a, 0);
    ASSERT_NE(from_b, 0);
    // Both Attrs describe themselves as lang=en, so nothing but their identity keeps them apart.
    EXPECT_NE(from_a, from_b);
    EXPECT_EQ(Describe(from_a), "lang=en");
    EXPECT_EQ(Describe(from_b), "lang=en");
    EXPECT_EQ(Owner(from_a), 0);
    EXPECT_EQ(1, DomBind_CheckDocumentBinding(&in_->db));
    // Removed by object: only that very Attr.
    int32_t removed = -1;
    // The Attr has already left this map, so the call succeeds and gives 0, where the -1 set above
    // would show an output never written.
    EXPECT_EQ(0, DomAttrMap_RemoveItem(ctx_, map_a, from_a, &removed));
    EXPECT_EQ(removed, 0) << "no longer in the map";
    EXPECT_EQ(0, DomAttrMap_RemoveItem(ctx_, map_a, spaced, &removed));
    EXPECT_EQ(removed, spaced);
    Script_RefObject(engine_, removed, -1);
    // A removed Attr goes back in and is owned again.
    EXPECT_EQ(0, DomAttrMap_SetNamedItem(ctx_, map_b, from_a, &replaced));
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(Owner(from_a), b);
    // The references from the two removals are dropped only now, because from_a was still needed
    // for going into the other map. That map's entries must list it afterwards, held by the map
    // itself.
    Script_RefObject(engine_, from_a, -1);
    Script_RefObject(engine_, from_b, -1);
    EXPECT_EQ(Entries(map_a), "id=a TITLE=new dir=ltr");
    EXPECT_EQ(Entries(map_b), "id=b lang=en");
    EXPECT_EQ(1, DomAttrMap_Check(engine_, map_a));
    EXPECT_EQ(1, DomAttrMap_Check(engine_, map_b));
    EXPECT_EQ(1, DomBind_CheckDocumentBinding(&in_->db));
    EXPECT_EQ(TakeException(), "");
}

// The map holds its Attrs: with a collection at every allocation and every
// unlocked block moved, what it holds is still there and the same objects.
TEST_F(AttrMapTest, UnderACollectionAtEveryAllocation)
{
    LoadPage();
    int32_t a = ById("a");
    int32_t map = DomAttrMap_OfElement(ctx_, a);
    // Switched on only after the page and map exist, so the strain falls on reading and appending
    // entries.
    engine_->collect_every = 1;
    HeapDebugMoveAll = 1;
    // This handle is not passed to Keep, so the test depends on the map to hold the object through
    // the collections that follow.
    int32_t first = DomAttrMap_Item(ctx_, map, ATTR_MAP_ENTRY, 0);
    for (int round = 0; round < 4; round++) {
        // The names n0 to n3 are new to the map, so each round appends an entry instead of
        // changing a value.
        std::string name = "n" + std::to_string(round);
        EXPECT_EQ(0, SetValue(map, name.c_str(), "v"));
    }
    // Both switches go back to 0 before the results are compared, and so do not carry on into
    // later work.
    HeapDebugMoveAll = 0;
    engine_->collect_every = 0;
    EXPECT_EQ(first, DomAttrMap_Item(ctx_, map, ATTR_MAP_ENTRY, 0)) << "the same object";
    EXPECT_EQ(Entries(map), "id=a title=old lang=en dir=ltr n0=v n1=v n2=v n3=v");
    EXPECT_EQ(1, DomAttrMap_Check(engine_, map));
    EXPECT_EQ(TakeException(), "");
}

// Building and setting with each allocation failing in turn: out of memory
// or done, the map sound either way.
TEST_F(AttrMapTest, EveryAllocationFailingInTurn)
{
    LoadPage();
    int failed = 0;
    for (int64_t n = 1; n < 10000; n++) {
        SCOPED_TRACE(n);
        // Every round starts from a fresh page and map, so the damage of one failure cannot hide
        // or cause another.
        Load(kPage);
        int32_t a = ById("a");
        int32_t map = DomAttrMap_OfElement(ctx_, a);
        ASSERT_NE(map, 0);
        // Armed after the page and map are made, so n counts only the allocations of the refresh
        // and the set that follow.
        TestHost_FailHeapAllocAt(n);
        int32_t answer = DomAttrMap_Refresh(ctx_, map);
        if (answer == 0)
            answer = SetValue(map, "extra", "1");
        // Must be read before the injection is cancelled. If it is still pending, the work
        // finished with fewer than n allocations, so each of them has already had its turn to
        // fail. With k allocations, the round n = k + 1 ends the loop.
        bool pending = TestHost_InjectedFailurePending();
        // Cancelled before the checks, so that they cannot run into the injected failure
        // themselves.
        TestHost_FailHeapAllocAt(0);
        EXPECT_EQ(1, DomAttrMap_Check(engine_, map));
        std::string error = TakeException();
        // Success with the failure already used up means the work got by without that allocation;
        // the loop then goes on to the next one.
        if (answer == 0) {
            EXPECT_EQ(error, "");
            if (pending)
                break;
            continue;
        }
        failed++;
        // A failed round must report it both ways, by the answer -6 and by the exception left for
        // the script.
        EXPECT_EQ(answer, -6);
        EXPECT_EQ(error, "out of memory");
    }
    // Guards against a test that passes without trying anything: at least three rounds must really
    // have run out of memory.
    EXPECT_GT(failed, 2);
}

}  // namespace
