// document_names_test.cpp: the document's named items once the page has
// changed. A name that no element has as its name or id (the document's
// own methods and properties among them) answers "not found" without a
// walk over the document, however often the tree changes; names that
// elements have answer as the walk finds them, elements added or removed
// by edits included.
#include <cstring>
#include <string>

#include "page_realm_fixture.h"
#include "support/page_edits.h"

namespace {

const char kPage[] =
    "<!DOCTYPE html><html><head><meta charset=utf-8><script>var ready = 1;</script></head><body>"
    "<div id=box><form name=f1 id=formid></form><img name=pic id=picid><img id=idonly>"
    "<img name=twin id=twin1><img name=twin id=twin2><p id=para name=pname>p</p></div>"
    "</body></html>";

class DocumentNamesTest : public PageRealmTest {
protected:
    DocumentFrame *Frame() { return PageRender_Frame(page_.get()); }
    // What the document's named property answers for the name: "absent",
    // the id of the element, or "collection N" with its length.
    std::string Named(int32_t doc, const char *name)
    {
        Atom atom = Atom_Intern(name, (int32_t)std::strlen(name), 0);
        EXPECT_NE(atom, nullptr);
        ScriptValue out = Script_Undefined();
        int32_t status = DomDocument_NamedProperty(ctx_, doc, atom, &out);
        Tree_ReleaseAtom(atom);
        if (status == BIND_ABSENT)
            return "absent";
        if (status != BIND_DONE || out.type != SCRIPT_OBJECT || !out.index)
            return "status " + std::to_string(status);
        int32_t obj = out.index;
        if (DomCollection_IsCollection(engine_, obj)) {
            int64_t count = -1;
            EXPECT_EQ(BIND_DONE, DomCollection_Item(ctx_, obj, COLL_LOOKUP_LENGTH, &count, nullptr, 0, nullptr));
            return "collection " + std::to_string(count);
        }
        Keep(obj);
        return PropertyText(obj, "id");
    }
};

// Names no element has start no walk after changes inside the document;
// names elements have still answer, before and after the changes.
TEST_F(DocumentNamesTest, NamesNoElementHasStartNoWalk)
{
    Load(kPage);
    int32_t doc = DocumentObject();
    void *box = NodeById("box");
    ASSERT_NE(box, nullptr);
    struct Case {
        const char *name;
        const char *answer;
    } cases[] = {
        {"f1", "formid"},
        {"pic", "picid"},
        {"picid", "picid"},          // an image by its id
        {"idonly", "idonly"},
        {"twin", "collection 2"},
        {"pname", "absent"},         // a p is no named item
        {"para", "absent"},
        {"formid", "absent"},        // a form answers by its name only
        {"createElement", "absent"},
        {"body", "absent"},
        {"nothing", "absent"},
        {"PIC", "absent"},           // names are exact
    };
    // Names no element has as name or id: none of these may walk.
    const char *unheld[] = {"createElement", "body", "nothing", "PIC"};
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const Case &c : cases)
            EXPECT_EQ(Named(doc, c.name), c.answer) << c.name;
        // A change inside the document resets the document's collections.
        ASSERT_EQ(PageEdits_Append(Frame(), box, "<b>x</b>"), 0);
        ASSERT_TRUE(PageEdits_Settle(Frame(), 10000));
        int64_t before = DomCollection_WalkStarts;
        for (const char *name : unheld)
            EXPECT_EQ(Named(doc, name), "absent") << name;
        EXPECT_EQ(DomCollection_WalkStarts, before) << "a name no element has walked the document";
    }
    // The same through a script: the document's methods still answer.
    PutGlobal("doc", Script_ObjectValue(engine_, doc));
    EXPECT_EQ(RunScript("var r = typeof doc.createElement + ':' + doc.pic.id + ':' + typeof doc.nothing;"), "");
    EXPECT_EQ(PropertyText(Global(), "r"), "function:picid:undefined");
}

// Elements that edits add or take away, and names that edits give: the
// answers follow the tree.
TEST_F(DocumentNamesTest, AnswersFollowTheEdits)
{
    Load(kPage);
    int32_t doc = DocumentObject();
    void *box = NodeById("box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(Named(doc, "late"), "absent");
    ASSERT_EQ(PageEdits_Append(Frame(), box, "<img name=late id=lateid><form name=later id=laterid></form>"), 0);
    ASSERT_TRUE(PageEdits_Settle(Frame(), 10000));
    EXPECT_EQ(Named(doc, "late"), "lateid");
    EXPECT_EQ(Named(doc, "later"), "laterid");
    EXPECT_EQ(Named(doc, "lateid"), "lateid");
    void *late = NodeById("lateid");
    ASSERT_NE(late, nullptr);
    ASSERT_EQ(PageEdits_Remove(Frame(), late), 0);
    ASSERT_TRUE(PageEdits_Settle(Frame(), 10000));
    EXPECT_EQ(Named(doc, "late"), "absent");
    EXPECT_EQ(Named(doc, "later"), "laterid");
    // A name given by a script to an image in the document, and an image
    // made by a script that is not in the document.
    PutGlobal("doc", Script_ObjectValue(engine_, doc));
    PutGlobal("img", Script_ObjectValue(engine_, ById("idonly")));
    EXPECT_EQ(RunScript("img.name = 'given'; var loose = doc.createElement('img'); loose.name = 'loose';"), "");
    EXPECT_EQ(Named(doc, "given"), "idonly");
    EXPECT_EQ(Named(doc, "loose"), "absent");
}

}  // namespace
