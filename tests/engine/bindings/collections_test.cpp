// collections_test.cpp: live node lists and collections on a loaded page:
// the members of each traversal kind, the look-up modes, indexed and named
// properties read by scripts (integer names with automatic radix, the
// document's named items, a form's named controls, a select's options),
// element by id, resets that touch only the collections whose root holds
// the change, and a form's controls read while the form is still parsed.
#include <string>
#include <vector>

#include "page_realm_fixture.h"
#include "support/page_edits.h"
#include "engine/markup/tree_edits.h"
#include "engine/viewer/pending_edits.h"
#include "engine/viewer/viewer.h"

namespace {

const char kPage[] =
    "<!DOCTYPE html><html><head><meta charset=utf-8><script>var ready = 1;</script></head><body>"
    "<div id=top><p id=p1>one</p>text<p id=p2 name=n1>two</p><!--c--><span id=s1 name=n1></span></div>"
    "<a id=a1 href=x>l</a><a id=a2 name=an>n</a><a id=a3>none</a><map><area id=ar1 href=y></map>"
    "<applet id=ap1></applet><object id=ob1></object>"
    "<table id=t1><tr id=r1><td id=c1>1</td><th id=c2><table id=t2><tr id=r2><td id=c3>in</td></tr></table></th></tr>"
    "<tr id=r3><td id=c4>x</td></tr></table>"
    "<div id=outer><form id=f1 name=dup><input id=i1 name=q><input id=i2 name=q></div>"
    "<input id=i3 name=w><img id=im1 name=pic></form><input id=i4 name=q>"
    "<form id=f2 name=dup></form><form id=f3 name=one></form><img id=idonly>"
    "<select id=sel><option id=o1 name=on1>a</option><option id=o2>b</option></select>"
    "<p id=twin>first</p><p id=twin>second</p>"
    "</body></html>";

class CollectionsTest : public PageRealmTest {
protected:
    Atom Name(const char *text) { return Atom_Intern(text, (int32_t)std::strlen(text), 0); }
    int32_t Make(int32_t root, const char *marker, const char *name = nullptr, int32_t iface = IFACE_HTML_COLLECTION)
    {
        Atom a = name ? Name(name) : nullptr;
        int32_t coll = DomCollection_Make(ctx_, root, marker, a, nullptr, iface, nullptr);
        Tree_ReleaseAtom(a);
        return Keep(coll);
    }
    // A member's label: its id, else "#text", "#comment".
    std::string Label(int32_t obj)
    {
        void *node = NodeOf(obj);
        if (!node)
            return "?";
        if (Node_Type(node) == NODE_TEXT)
            return "#text";
        if (Node_Type(node) == NODE_COMMENT)
            return "#comment";
        int32_t offset = -1, length = 0;
        if (!Attr_FindOnElement(Tree(), node, nullptr, HTML_AT_ID, HTML_VOCABULARY, &offset, &length) || offset < 0)
            return "-";
        std::string text(Document_LockText(Tree()) + offset, (size_t)length);
        Document_UnlockText(Tree());
        return text;
    }
    // Every member, by index, as labels joined by ",".
    std::string Members(int32_t coll)
    {
        int64_t count = -1;
        EXPECT_EQ(BIND_DONE, DomCollection_Item(ctx_, coll, COLL_LOOKUP_LENGTH, &count, nullptr, 0, nullptr));
        std::string out;
        for (int64_t i = 0; i < count; i++) {
            int32_t member = 0;
            int64_t index = i;
            EXPECT_EQ(BIND_DONE, DomCollection_Item(ctx_, coll, COLL_LOOKUP_INDEX, &index, nullptr, 0, &member));
            out += (i ? "," : "") + Label(member);
        }
        EXPECT_EQ(1, DomCollection_Check(engine_, coll));
        return out;
    }
    int64_t Length(int32_t coll)
    {
        int64_t count = -1;
        EXPECT_EQ(BIND_DONE, DomCollection_Item(ctx_, coll, COLL_LOOKUP_LENGTH, &count, nullptr, 0, nullptr));
        EXPECT_EQ(1, DomCollection_Check(engine_, coll));
        return count;
    }
    // Runs the script and answers the global r as text.
    std::string Eval(const std::string &script)
    {
        EXPECT_EQ(RunScript("var r = String((function(){ " + script + " })());"), "") << script;
        return PropertyText(Global(), "r");
    }
};

TEST_F(CollectionsTest, MembersOfEachKind)
{
    Load(kPage);
    int32_t doc = DocumentObject();
    struct Case {
        const char *root;     // element id, or null for the document
        const char *marker;
        const char *name;
        const char *members;
    } cases[] = {
        {"top", "childNodes", nullptr, "p1,#text,p2,#comment,s1"},
        {"top", "children", nullptr, "p1,p2,s1"},
        {nullptr, "links", nullptr, "a1,ar1"},                 // a3 has no href
        {nullptr, "anchors", nullptr, "a2"},                   // a1, a3 have no name
        {nullptr, "applets", nullptr, "ap1,ob1"},
        {nullptr, "forms", nullptr, "f1,f2,f3"},
        {nullptr, "images", nullptr, "im1,idonly"},
        {"sel", "options", nullptr, "o1,o2"},
        {"t1", "rows", nullptr, "r1,r3"},                      // not the nested table's row
        {"r1", "cells", nullptr, "c1,c2"},                     // not the cell inside c2
        {"t2", "rows", nullptr, "r2"},
        {"f1", "elements", nullptr, "i1,i2,i3"},               // i3 is outside the form's subtree
        {"f1", "elements", "q", "i1,i2"},
        {"f1", "action", nullptr, "im1"},
        {"f1", "action", "pic", "im1"},
        {nullptr, "getElementsByName", "n1", "p2,s1"},
        {nullptr, "getElementsByTagName", "TD", "c1,c3,c4"},
        {nullptr, "getElementsByTagName", "td", "c1,c3,c4"},
        {"top", "getElementsByTagName", nullptr, "p1,p2,s1"},   // every element but the root
        {"t1", "getElementsByTagName", "table", "t2"},          // the root is not its own member
        {nullptr, "document", "dup", "f1,f2"},
        {nullptr, "document", "pic", "im1"},
        {nullptr, "getElementsByName", "nothing", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.root ? c.root : "document") + " " + c.marker + " " + (c.name ? c.name : ""));
        int32_t root = c.root ? ById(c.root) : doc;
        ASSERT_NE(root, 0);
        int32_t coll = Make(root, c.marker, c.name);
        ASSERT_NE(coll, 0);
        EXPECT_EQ(Members(coll), c.members);
        // Asking again gives the same object.
        EXPECT_EQ(Make(root, c.marker, c.name), coll);
    }
    EXPECT_EQ(TakeException(), "");
}

// Collections made by the object store's own makers, keyed by the row of
// the property or method they are for, learn their traversal from it.
TEST_F(CollectionsTest, MadeByTheStoresMakers)
{
    Load(kPage);
    int32_t doc = DocumentObject();
    DomAccessor accessor = nullptr;
    const HostMethodRow *method = nullptr;
    DomName name{};
    const KeywordRow *forms = DomBind_LookupProperty(Binding(), IFACE_HTML_DOCUMENT, "forms", 5, DOM_LOOKUP_READ,
                                                     &accessor);
    const KeywordRow *cells = DomBind_LookupProperty(Binding(), 0x0146 /* HTMLTableRowElement */, "cells", 5,
                                                     DOM_LOOKUP_READ, &accessor);
    const KeywordRow *by_tag = DomBind_LookupMethod(Binding(), IFACE_HTML_DOCUMENT, "getElementsByTagName", 20,
                                                    &method, &name);
    ASSERT_NE(forms, nullptr);
    ASSERT_NE(by_tag, nullptr);
    int32_t f = Keep(DomBind_WrapCollection(Binding(), ctx_, doc, forms, 0, 0, IFACE_HTML_COLLECTION, nullptr));
    EXPECT_EQ(Members(f), "f1,f2,f3");
    Atom td = Name("td");
    int32_t t = Keep(DomBind_WrapNamedCollection(Binding(), ctx_, doc, by_tag, td, 0, IFACE_HTML_COLLECTION, nullptr));
    Tree_ReleaseAtom(td);
    EXPECT_EQ(Members(t), "c1,c3,c4");
    ASSERT_NE(cells, nullptr);
    {
        int32_t c = Keep(DomBind_WrapCollection(Binding(), ctx_, ById("r1"), cells, 0, 0, IFACE_HTML_COLLECTION,
                                                nullptr));
        EXPECT_EQ(Members(c), "c1,c2");
    }
    // The attribute map is no node list: not a collection of this kind.
    EXPECT_EQ(0, DomCollection_IsCollection(engine_, DomBind_AttributesOf(ctx_, ById("p1"), nullptr)));
}

TEST_F(CollectionsTest, LookupModes)
{
    Load(kPage);
    int32_t coll = Make(ById("top"), "childNodes", nullptr, IFACE_NODE_LIST);
    struct Case {
        int32_t mode;
        int64_t index;
        const char *text;
        const char *member;   // "" none
    } cases[] = {
        {COLL_LOOKUP_INDEX, 0, nullptr, "p1"},
        {COLL_LOOKUP_INDEX, 4, nullptr, "s1"},
        {COLL_LOOKUP_INDEX, 5, nullptr, ""},
        {COLL_LOOKUP_INDEX, -1, nullptr, ""},
        {COLL_LOOKUP_INDEX, (int64_t)1 << 40, nullptr, ""},
        {COLL_LOOKUP_ID, 0, "p2", "p2"},
        {COLL_LOOKUP_ID, 0, "P2", ""},     // exact
        {COLL_LOOKUP_ID, 0, "n1", ""},
        {COLL_LOOKUP_NAME, 0, "n1", "p2"},
        {COLL_LOOKUP_NAME, 0, "p2", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.index) + " " + (c.text ? c.text : ""));
        int64_t index = c.index;
        int32_t member = 0;
        EXPECT_EQ(BIND_DONE, DomCollection_Item(ctx_, coll, c.mode, &index, c.text,
                                                c.text ? (int32_t)std::strlen(c.text) : 0, &member));
        EXPECT_EQ(member ? Label(member) : std::string(), c.member);
    }
    // Index of: the member's index, or the index left as it was.
    int32_t s1 = ById("s1");
    int64_t index = -7;
    int32_t object = s1;
    EXPECT_EQ(BIND_DONE, DomCollection_Item(ctx_, coll, COLL_LOOKUP_INDEX_OF, &index, nullptr, 0, &object));
    EXPECT_EQ(index, 4);
    index = -7;
    object = ById("p2");
    int32_t other = Make(ById("t1"), "rows");
    EXPECT_EQ(BIND_DONE, DomCollection_Item(ctx_, other, COLL_LOOKUP_INDEX_OF, &index, nullptr, 0, &object));
    EXPECT_EQ(index, -7);
    EXPECT_EQ(object, 0);
    // Not a collection.
    EXPECT_EQ(BIND_NOT_APPLICABLE, DomCollection_Item(ctx_, s1, COLL_LOOKUP_LENGTH, &index, nullptr, 0, nullptr));
    EXPECT_EQ(0, DomCollection_Check(engine_, s1));
    // The checker sees a count that does not match the list, and a kind out of range.
    WrapperEntry *e = (WrapperEntry *)DomBind_HostWords(engine_, coll).entry;
    ASSERT_EQ(1, DomCollection_Check(engine_, coll));
    e->extra[COLL_WORD_COUNT]++;
    EXPECT_EQ(0, DomCollection_Check(engine_, coll));
    e->extra[COLL_WORD_COUNT]--;
    intptr_t traversal = e->extra[COLL_WORD_TRAVERSAL];
    e->extra[COLL_WORD_TRAVERSAL] = (traversal & ~(intptr_t)0xff) | 10;
    EXPECT_EQ(0, DomCollection_Check(engine_, coll));
    e->extra[COLL_WORD_TRAVERSAL] = traversal;
    EXPECT_EQ(1, DomCollection_Check(engine_, coll));
}

// Indexed and named properties as scripts read them.
TEST_F(CollectionsTest, PropertiesReadByScripts)
{
    Load(kPage);
    PutGlobal("kids", Script_ObjectValue(engine_, Make(ById("top"), "childNodes", nullptr, IFACE_NODE_LIST)));
    PutGlobal("rows", Script_ObjectValue(engine_, Make(ById("t1"), "rows")));
    PutGlobal("form", Script_ObjectValue(engine_, ById("f1")));
    PutGlobal("sel", Script_ObjectValue(engine_, ById("sel")));
    PutGlobal("opts", Script_ObjectValue(engine_, Make(ById("sel"), "options", nullptr,
                                                       IFACE_HTML_OPTIONS_COLLECTION)));
    PutGlobal("els", Script_ObjectValue(engine_, Make(ById("f1"), "elements")));
    PutGlobal("doc", Script_ObjectValue(engine_, DocumentObject()));
    struct Case {
        const char *expression;
        const char *value;
    } cases[] = {
        {"return kids.length;", "5"},
        {"return kids[0].id;", "p1"},
        {"return kids['2'].id;", "p2"},
        {"return kids[2] === kids['2'];", "true"},
        {"return kids['0x2'].id;", "p2"},            // hexadecimal
        {"return kids['02'].id;", "p2"},             // octal
        {"return kids['010'] === undefined;", "true"},   // octal 8: past the end
        {"return kids[5] === undefined;", "true"},
        {"return kids['-1'] === undefined;", "true"},
        {"return kids['2x'] === undefined;", "true"},
        {"return kids.p2.id;", "p2"},                // by id
        {"return kids.n1.id;", "p2"},                // else by name
        {"return kids.nothing === undefined;", "true"},
        {"return rows.length + ':' + rows[1].id;", "2:r3"},
        {"return form[2].id;", "i3"},
        {"return form.w.id;", "i3"},
        {"return form.q.length + ':' + form.q[1].id;", "2:i2"},   // two controls: the collection
        {"return form.pic.id;", "im1"},              // no control of that name: the image
        {"return form.nothing === undefined;", "true"},
        {"return els.q.length;", "2"},
        {"return sel[1].id + ':' + sel.on1.id;", "o2:o1"},
        {"return opts.length + ':' + opts[0].id + ':' + opts.o2.id;", "2:o1:o2"},
        {"return doc.one.id;", "f3"},            // one form: the form
        {"return doc.dup.length + ':' + doc.dup[1].id;", "2:f2"},   // two: a collection
        {"return doc.pic.id;", "im1"},
        {"return doc.idonly.id;", "idonly"},     // none by name: the image whose id it is
        {"return doc.p1 === undefined;", "true"},   // a p is no named item
        {"return doc.nothing === undefined;", "true"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Eval(c.expression), c.value) << c.expression;
}

// The first member of a walk without a collection; "version" under the
// realm's compatibility option when nothing else answers.
TEST_F(CollectionsTest, FirstMatchAndVersion)
{
    Load(kPage);
    int32_t doc = DocumentObject();
    struct Case {
        const char *root;
        const char *marker;
        const char *text;
        const char *first;   // "" none
    } cases[] = {
        {"t1", "rows", nullptr, "r1"},
        {"r3", "cells", nullptr, "c4"},
        {nullptr, "getElementsByName", "n1", "p2"},
        {nullptr, "getElementsByName", "none", ""},
        {nullptr, "forms", nullptr, "f1"},
        {"f1", "elements", "w", "i3"},
        {"p1", "childNodes", nullptr, "#text"},
        {"s1", "childNodes", nullptr, ""},
    };
    int64_t starts = DomCollection_WalkStarts;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.marker) + " " + (c.text ? c.text : ""));
        int32_t object = 0;
        EXPECT_EQ(BIND_DONE, DomCollection_FirstMatch(ctx_, c.root ? ById(c.root) : doc, c.marker, c.text,
                                                      c.text ? (int32_t)std::strlen(c.text) : 0, &object));
        EXPECT_EQ(object ? Label(object) : std::string(), c.first);
    }
    EXPECT_EQ(DomCollection_WalkStarts, starts);   // no collection walked
    ScriptRealm *realm = (ScriptRealm *)in_->realm->block;
    PutGlobal("doc", Script_ObjectValue(engine_, doc));
    PutGlobal("kids", Script_ObjectValue(engine_, Make(ById("top"), "childNodes", nullptr, IFACE_NODE_LIST)));
    EXPECT_EQ(Eval("return kids.version === undefined;"), "true");
    uint32_t options = realm->options;
    realm->options |= SCRIPT_REALM_COMPAT;
    EXPECT_EQ(Eval("return kids.version + ':' + doc.version;"), "1.1.1.1:1.1.1.1");
    EXPECT_EQ(Eval("return kids[0].id;"), "p1");
    realm->options = options;
}

TEST_F(CollectionsTest, ElementById)
{
    Load(kPage);
    int32_t doc = DocumentObject();
    struct Case {
        const char *id;
        int32_t status;
        const char *first;   // a marker text inside the answer
    } cases[] = {
        {"twin", BIND_DONE, "first"},   // two elements: the first in document order
        {"p1", BIND_DONE, "one"},
        {"P1", BIND_ABSENT, ""},         // exact
        {"n1", BIND_ABSENT, ""},         // a name is no id
        {"", BIND_ABSENT, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        int32_t element = 0;
        EXPECT_EQ(c.status, DomDocument_ElementById(Binding(), ctx_, doc, c.id, (int32_t)std::strlen(c.id),
                                                    &element));
        if (c.status == BIND_DONE) {
            ASSERT_NE(element, 0);
            EXPECT_NE(Outer(NodeOf(element)).find(c.first), std::string::npos);
        } else {
            EXPECT_EQ(element, 0);
        }
    }
}

// A change resets the collections whose root holds it; others stay cached
// and are not walked again.
TEST_F(CollectionsTest, ResetsFollowTheChangedRoot)
{
    Load(kPage);
    int32_t top = ById("top"), t1 = ById("t1"), doc = DocumentObject();
    int32_t kids = Make(top, "childNodes", nullptr, IFACE_NODE_LIST);
    int32_t children = Make(top, "children");
    int32_t rows = Make(t1, "rows");
    int32_t all = Make(doc, "getElementsByTagName");
    int32_t controls = Make(ById("f1"), "elements");
    EXPECT_EQ(Length(kids), 5);
    EXPECT_EQ(Length(children), 3);
    EXPECT_EQ(Length(rows), 2);
    int64_t elements = Length(all);
    EXPECT_EQ(Length(controls), 3);
    // Appending a text and an element to the div, and the change notice for it.
    void *div = NodeOf(top);
    ASSERT_NE(Node_AppendText(Tree(), div, "more", 4, 0, -1), nullptr);
    int64_t before = DomCollection_WalkStarts;
    DomBind_InvalidateCollection(Binding(), Document(), div, nullptr);
    // Cached: no walk starts again for the table's rows.
    EXPECT_EQ(Length(rows), 2);
    EXPECT_EQ(DomCollection_WalkStarts, before);
    // Reset: the div's own lists, the document's, and the form's (any change).
    EXPECT_EQ(Length(kids), 6);
    EXPECT_EQ(DomCollection_WalkStarts, before + 1);
    EXPECT_EQ(Length(children), 3);
    EXPECT_EQ(Length(all), elements);
    EXPECT_EQ(Length(controls), 3);
    EXPECT_EQ(DomCollection_WalkStarts, before + 4);
    EXPECT_EQ(Length(rows), 2);
    EXPECT_EQ(DomCollection_WalkStarts, before + 4);
    // A change inside the nested table resets the outer table's rows as well.
    DomBind_InvalidateCollection(Binding(), Document(), NodeOf(ById("r2")), nullptr);
    EXPECT_EQ(Length(rows), 2);
    EXPECT_EQ(DomCollection_WalkStarts, before + 5);
    EXPECT_EQ(Length(kids), 6);
    EXPECT_EQ(DomCollection_WalkStarts, before + 5);
}

// Lists read while the parser stands inside their root stop at its
// insertion point; read once the document is complete, the same walk goes
// on and counts every member.
TEST_F(CollectionsTest, NothingBeyondTheParsersInsertionPoint)
{
    Load(kPage);
    int32_t top = ById("top"), f1 = ById("f1");
    int32_t kids = Make(top, "childNodes", nullptr, IFACE_NODE_LIST);
    int32_t all = Make(top, "getElementsByTagName");
    int32_t controls = Make(f1, "elements");
    DocumentTree *tree = Tree();
    ASSERT_NE(tree->flags & TREE_COMPLETE, 0u);
    uint32_t flags = tree->flags;
    void *last = tree->last_node;
    uint32_t mode = tree->last_mode;
    struct Stop {
        const char *before;    // the parser inserts before this element
        int32_t coll;
        const char *seen;
    } stops[] = {
        {"p2", kids, "p1,#text"},
        {"p2", all, "p1"},
        {"i3", controls, "i1,i2"},   // before the control outside the form's subtree
    };
    for (const Stop &s : stops) {
        SCOPED_TRACE(s.before);
        int64_t before = DomCollection_WalkStarts;
        tree->flags = (flags & ~(uint32_t)TREE_COMPLETE) | TREE_LAST_NODE_VALID;
        tree->last_node = NodeOf(ById(s.before));
        tree->last_mode = 1;
        EXPECT_EQ(Members(s.coll), s.seen);
        tree->flags = flags;
        tree->last_node = last;
        tree->last_mode = mode;
        EXPECT_EQ(DomCollection_WalkStarts, before + 1);
    }
    EXPECT_EQ(Members(kids), "p1,#text,p2,#comment,s1");
    EXPECT_EQ(Members(all), "p1,p2,s1");
    EXPECT_EQ(Members(controls), "i1,i2,i3");
}

// The length of options set and options put at indexes, by scripts; the
// select's markup after each step.
TEST_F(CollectionsTest, OptionsLengthAndIndexedPut)
{
    struct Step {
        const char *script;
        const char *length;    // sel.length afterwards
        const char *options;   // the option texts in the select's markup
    } steps[] = {
        {"opts.length = 3;", "3", "a,b,c"},                  // unchanged
        {"opts.length = -1;", "3", "a,b,c"},                 // negative: unchanged
        {"opts.length = 5;", "5", "a,b,c,,"},                // two empty options appended
        {"sel.length = 2;", "2", "a,b"},                     // runs removed from the end
        {"opts[7] = null;", "2", "a,b"},                     // nothing at 7: no change
        {"opts[0] = null;", "1", "b"},
        {"opts[1] = spare;", "2", "b,z"},                    // none at 1: appended
        {"sel[0] = other;", "2", "y,z"},                     // replaced
        {"opts[0] = 'text';", "2", "y,z"},                   // not an option: ignored
        {"opts['0x1'] = undefined;", "1", "y"},
        {"sel.length = 0;", "0", ""},
    };
    Load("<!DOCTYPE html><html><head><meta charset=utf-8><script>var ready = 1;</script></head><body>"
         "<select id=sel><option>a</option><option>b</option><option>c</option></select>"
         "<select id=src><option id=other>y</option><option id=spare>z</option></select></body></html>");
    int32_t sel = ById("sel");
    PutGlobal("sel", Script_ObjectValue(engine_, sel));
    PutGlobal("opts", Script_ObjectValue(engine_, Make(sel, "options", nullptr, IFACE_HTML_OPTIONS_COLLECTION)));
    PutGlobal("other", Script_ObjectValue(engine_, ById("other")));
    PutGlobal("spare", Script_ObjectValue(engine_, ById("spare")));
    for (const Step &step : steps) {
        SCOPED_TRACE(step.script);
        EXPECT_EQ(RunScript(step.script), "");
        EXPECT_EQ(Eval("return sel.length + ':' + opts.length;"), std::string(step.length) + ":" + step.length);
        std::string markup = Outer(NodeOf(sel)), texts;
        for (size_t at = markup.find("<option"); at != std::string::npos; at = markup.find("<option", at + 1)) {
            size_t open_end = markup.find('>', at), close = markup.find("</option>", at);
            texts += (texts.empty() && at == markup.find("<option") ? "" : ",") +
                     markup.substr(open_end + 1, close - open_end - 1);
        }
        EXPECT_EQ(texts, step.options) << markup;
    }
}

// Options that are not siblings go run by run from the end, the call made
// again for each run.
TEST_F(CollectionsTest, OptionsLengthAcrossGroups)
{
    Load("<!DOCTYPE html><html><head><meta charset=utf-8><script>var ready = 1;</script></head><body>"
         "<select id=sel><option>a</option><optgroup label=g><option>b</option><option>c</option></optgroup>"
         "<option>d</option></select></body></html>");
    int32_t sel = ById("sel");
    PutGlobal("sel", Script_ObjectValue(engine_, sel));
    struct Step {
        const char *script;
        const char *length;
        const char *markup;
    } steps[] = {
        {"sel.length = 3;", "3", "<option>a</option><optgroup label=\"g\"><option>b</option><option>c</option>"
                                 "</optgroup>"},
        {"sel.length = 1;", "1", "<option>a</option><optgroup label=\"g\"></optgroup>"},
        {"sel.length = 0;", "0", "<optgroup label=\"g\"></optgroup>"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.script);
        EXPECT_EQ(RunScript(step.script), "");
        EXPECT_EQ(Eval("return sel.length;"), step.length);
        EXPECT_EQ(Outer(NodeOf(sel)), std::string("<select id=\"sel\">") + step.markup + "</select>");
    }
    // One call takes one run from the end and asks to be made again.
    Load("<!DOCTYPE html><html><head><meta charset=utf-8><script>var ready = 1;</script></head><body>"
         "<select id=sel><option>a</option><optgroup label=g><option>b</option></optgroup>"
         "<option>c</option></select></body></html>");
    int32_t opts = Make(ById("sel"), "options", nullptr, IFACE_HTML_OPTIONS_COLLECTION);
    int64_t before = Length(opts);
    EXPECT_EQ(before, 3);
    int32_t status = DomOptions_SetLength(ctx_, opts, 0);
    EXPECT_EQ(status, BIND_PENDING);
    EXPECT_TRUE(Paused());
    TakeException();
    EXPECT_EQ(Length(opts), 2);   // c went; b and a wait for the next call
}

// Child frames by index on the window: counted in document order, none
// past the count; the frame tree's names found below the window.
TEST_F(CollectionsTest, ChildFramesByIndexAndName)
{
    WriteFile("a.html", "<!DOCTYPE html><html><body><script>var mark = 'a';</script>"
                        "<iframe name=deep src=\"c.html\"></iframe></body></html>");
    WriteFile("b.html", "<!DOCTYPE html><html><body><script>var mark = 'b';</script></body></html>");
    WriteFile("c.html", "<!DOCTYPE html><html><body><script>var mark = 'c';</script></body></html>");
    Load("<!DOCTYPE html><html><head><meta charset=utf-8><script>var ready = 1;</script></head><body>"
         "<iframe name=first src=\"a.html\"></iframe><iframe name=second src=\"b.html\"></iframe></body></html>");
    PutGlobal("w", Script_ObjectValue(engine_, Global()));
    PutGlobal("doc", Script_ObjectValue(engine_, DocumentObject()));
    DocumentFrame *frames[3] = {};
    frames[0] = PageRender_Frame(page_.get())->first_child;
    ASSERT_NE(frames[0], nullptr);
    frames[1] = frames[0]->next_sibling;
    frames[2] = frames[0]->first_child;
    struct Case {
        const char *expression;
        const char *value;
    } cases[] = {
        {"return w[0].mark;", "a"},
        {"return w['1'].mark;", "b"},
        {"return w['0x1'].mark;", "b"},
        {"return w['01'].mark;", "b"},
        {"return w[0] === w[0];", "true"},
        {"return w[0][0].mark;", "c"},              // the nested frame is its window's
        {"return w[1][0] === undefined;", "true"},  // a frame without children
        {"return doc.second.mark;", "b"},           // a named iframe: its window
        {"return doc.second === w[1];", "true"},
        {"return w[2] === undefined;", "true"},
        {"return w[-1] === undefined;", "true"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Eval(c.expression), c.value) << c.expression;
    DocumentFrame *top = PageRender_Frame(page_.get());
    DocumentFrame *deep = DomFrames_Item(top, -1, "deep", 4);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->parent, DomFrames_Item(top, 0, nullptr, 0));
    EXPECT_EQ(DomFrames_Item(top, -1, "Deep", 4), nullptr);   // exact
    EXPECT_EQ(DomFrames_Item(top, -1, "second", 6), DomFrames_Item(top, 1, nullptr, 0));
    EXPECT_EQ(DomFrames_Item(top, 2, nullptr, 0), nullptr);
}

std::string ThousandElements()
{
    std::string page = "<!DOCTYPE html><html><head><meta charset=utf-8><script>var ready = 1;</script></head>"
                       "<body><div id=list>";
    for (int i = 0; i < 1000; i++)
        page += "<p id=e" + std::to_string(i) + (i % 10 == 0 ? " name=tenth" : "") + ">" + std::to_string(i) + "</p>";
    return page + "</div></body></html>";
}

// Reading the collections of a 1,000-element page with a collection before
// every object allocation and every unlocked block moved: the same wrapper
// every time, every member in order; the heap check at the end is clean.
TEST_F(CollectionsTest, UnderACollectionAtEveryAllocation)
{
    Load(ThousandElements());
    int32_t list = ById("list"), doc = DocumentObject();
    engine_->collect_every = 1;
    HeapDebugMoveAll = 1;
    int32_t kids = Make(list, "childNodes", nullptr, IFACE_NODE_LIST);
    int32_t all = DomCollection_Make(ctx_, doc, "getElementsByTagName", nullptr, nullptr, IFACE_HTML_COLLECTION,
                                     nullptr);   // not held by the test: the script's global holds it
    PutGlobal("all", Script_ObjectValue(engine_, all));
    int32_t named = Make(doc, "getElementsByName", "tenth");
    std::vector<int32_t> first;
    for (int64_t i = 0; i < 1000; i++) {
        int32_t member = 0;
        int64_t index = i;
        ASSERT_EQ(BIND_DONE, DomCollection_Item(ctx_, kids, COLL_LOOKUP_INDEX, &index, nullptr, 0, &member));
        ASSERT_NE(member, 0);
        first.push_back(member);
    }
    EXPECT_EQ(Length(named), 100);
    EXPECT_EQ(Length(all), 1000 + 6);   // html, head, meta, script, body and div before the paragraphs
    HeapDebugMoveAll = 0;
    engine_->collect_every = 0;
    EXPECT_EQ(TakeException(), "");
    for (int64_t i = 0; i < 1000; i += 97) {
        int32_t member = 0;
        int64_t index = i;
        ASSERT_EQ(BIND_DONE, DomCollection_Item(ctx_, kids, COLL_LOOKUP_INDEX, &index, nullptr, 0, &member));
        EXPECT_EQ(member, first[(size_t)i]);
        EXPECT_EQ(Label(member), "e" + std::to_string(i));
    }
    EXPECT_EQ(DomCollection_Make(ctx_, doc, "getElementsByTagName", nullptr, nullptr, IFACE_HTML_COLLECTION, nullptr),
              all);
    EXPECT_EQ(Eval("return all[5].id + ':' + all[6].id + ':' + all.e999.id + ':' + all.tenth.id;"),
              "list:e0:e999:e0");
}

// Each allocation of a fill failing in turn (a fresh page each time, so
// that the walk wraps nodes for the first time): the look-up fails with
// the context out of memory or succeeds; a later look-up finds every member.
TEST_F(CollectionsTest, EveryAllocationFailingInTurn)
{
    std::string page = "<!DOCTYPE html><html><head><meta charset=utf-8><script>var ready = 1;</script></head>"
                       "<body><div id=list>";
    for (int i = 0; i < 300; i++)
        page += "<b id=e" + std::to_string(i) + "></b>";
    page += "</div></body></html>";
    int failed = 0;
    for (int64_t n = 1; n < 400; n++) {
        SCOPED_TRACE(n);
        Load(page);
        int32_t kids = Make(ById("list"), "childNodes", nullptr, IFACE_NODE_LIST);
        TestHost_FailHeapAllocAt(n);
        int64_t count = -1;
        int32_t status = DomCollection_Item(ctx_, kids, COLL_LOOKUP_LENGTH, &count, nullptr, 0, nullptr);
        bool pending = TestHost_InjectedFailurePending();
        TestHost_FailHeapAllocAt(0);
        std::string error = TakeException();
        EXPECT_EQ(Length(kids), 300);
        int32_t last = 0;
        int64_t index = 299;
        EXPECT_EQ(BIND_DONE, DomCollection_Item(ctx_, kids, COLL_LOOKUP_INDEX, &index, nullptr, 0, &last));
        EXPECT_EQ(Label(last), "e299");
        if (status == BIND_DONE) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(count, 300);
            if (pending)
                break;
            continue;
        }
        failed++;
        EXPECT_EQ(status, BIND_NO_MEMORY);
        EXPECT_EQ(error, "out of memory");
    }
    EXPECT_GT(failed, 0);
}

// While an edit inside the root is pending, a look-up waits and runs again
// once the edit is done, counting what the edit left; the document's named
// items wait too, but its own properties and methods answer at once.
TEST_F(CollectionsTest, LookupsWaitWhileTheRootIsPending)
{
    Load(kPage);
    DocumentFrame *frame = PageRender_Frame(page_.get());
    DocumentViewer *viewer = Viewer_OfFrame(frame);
    ASSERT_NE(viewer, nullptr);
    PutGlobal("kids", Script_ObjectValue(engine_, Make(ById("top"), "childNodes", nullptr, IFACE_NODE_LIST)));
    PutGlobal("doc", Script_ObjectValue(engine_, DocumentObject()));
    EXPECT_EQ(Eval("return kids.length;"), "5");
    // Declared beforehand: looking up an undeclared global is a window
    // named-property look-up, which waits while the root is pending too.
    PutGlobal("steps", Script_Int(0));
    PutGlobal("r", Script_Int(0));
    struct Case {
        const char *script;
        bool waits;
        const char *after;   // r once the edit is done
    } cases[] = {
        {"steps = 1; r = kids.length; steps = 2;", true, "4"},
        {"steps = 1; r = (kids[2] === kids.s1) + ':' + kids.length; steps = 2;", true, "true:3"},
        {"steps = 1; r = doc.dup.length; steps = 2;", true, "2"},
        {"steps = 1; r = typeof doc.write; steps = 2;", false, "function"},
    };
    const char *removed[] = {"p1", "p2", "s1", "a1"};
    int step = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        void *gone = NodeById(removed[step++]);
        ASSERT_NE(gone, nullptr);
        void *parent = Node_Parent(Tree(), gone);
        ASSERT_EQ(0, Viewer_RemoveNodes(viewer, parent, gone, gone, nullptr));
        ASSERT_EQ(1, PageDoc_NodePending(Document(), Tree()->heap.root));
        std::string text = c.script;
        ScriptContextHandle run = ScriptAdapter_Compile(in_, text.data(), (int32_t)text.size(), nullptr);
        ASSERT_NE(run, nullptr);
        ScriptAdapter_RunSlice(in_, run);
        EXPECT_EQ(c.waits, ScriptAdapter_IsRunning(in_, run) != 0);
        EXPECT_EQ(PropertyText(Global(), "steps"), c.waits ? "1" : "2");
        ASSERT_TRUE(PageEdits_Drain(frame));
        for (int slices = 0; ScriptAdapter_IsRunning(in_, run) && slices < 1000; slices++)
            ScriptAdapter_RunSlice(in_, run);
        ScriptAdapter_FreeContext(in_, run);
        EXPECT_EQ(PropertyText(Global(), "steps"), "2");
        EXPECT_EQ(PropertyText(Global(), "r"), c.after);
    }
}

}  // namespace
