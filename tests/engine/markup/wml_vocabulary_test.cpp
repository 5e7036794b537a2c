// wml_vocabulary_test.cpp: the WML vocabulary as Engine_RegisterWap registers
// it: names and ids both ways, the two document types' lookups, the
// descriptor's entries, texts, classes and value flags, and node entries.
#include <cstring>
#include <string>

#include "engine/core/wap_registration.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/names.h"
#include "engine/markup/wml_vocabulary.h"
#include "support/core_host.h"
#include "support/wml_fakes.h"

namespace {

// Tests of the WML vocabulary, run against a context on which Engine_RegisterWap has just been
// called. The helpers reach the tables through the context's namespace registry: type() finds a
// document type, and element() and attribute() ask its lookups for a name's id. DOCTYPE_WML is the
// strict type and DOCTYPE_WML_ANY the extended one, and many cases put the same question to both.
// The later tests call the descriptor's own functions with static names, then look up entries for
// nodes of a small tree.
class WmlVocabularyTest : public CoreTest {
protected:
    RecordingWml wml;

    void SetUp() override
    {
        CoreTest::SetUp();
        RecordingWml_Install(&wml);
        // Set after RecordingWml_Install and before Engine_RegisterWap, so that the engine's own
        // hooks are the ones in force when the vocabulary is registered.
        Wml_SetVocabularyHooks(&EngineWmlHooks);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on an
        // unregistered vocabulary. TearDown still runs.
        ASSERT_EQ(1, Engine_RegisterWap(&ctx));
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the recorder goes while the core host is still up.
        RecordingWml_Uninstall();
        CoreTest::TearDown();
    }
    NamespaceRegistry *ns() { return &ctx.registries.namespaces; }
    // Searches by type id, so the name argument is null. element() and attribute() dereference the
    // result unchecked, so they need a type id that is registered.
    const DocumentTypeRecord *type(int32_t id) { return NamespaceRegistry_Find(ns(), nullptr, id, NAMESPACE_FIND_BY_TYPE); }
    const VocabularyRecord *vocab() { return NamespaceRegistry_Vocabulary(ns(), WML_VOCABULARY); }
    // Copies exactly t.length bytes and so does not rely on a terminating zero.
    static std::string text(NameText t) { return std::string(t.text, (size_t)t.length); }
    // The id a type's lookup gives a name (-2: none).
    int32_t element(int32_t type_id, const char *name)
    {
        // With a name given, the id argument of 0 must not select row 0 ("a"). With a null name
        // and length 0 the same lookup goes by id instead.
        const KeywordRow *row = type(type_id)->element_lookup(name, (int32_t)strlen(name), 0);
        // -2 stands for a null row because Wml_RowId itself gives -1 for the default row, so the
        // two outcomes stay distinct.
        return row ? Wml_RowId(row) : -2;
    }
    int32_t attribute(int32_t type_id, const char *name)
    {
        const KeywordRow *row = type(type_id)->attribute_lookup(name, (int32_t)strlen(name), 0);
        return row ? Wml_RowId(row) : -2;
    }
};

// Going from id to name and back also proves the names unique: if two ids shared a name, the
// lookup could return only one of them and the other would fail.
TEST_F(WmlVocabularyTest, EveryNameRoundTripsThroughItsId)
{
    // Asserted first because the helpers used in the loops dereference these records.
    ASSERT_NE(nullptr, type(DOCTYPE_WML));
    ASSERT_NE(nullptr, type(DOCTYPE_WML_ANY));
    EXPECT_EQ(WML_VOCABULARY, type(DOCTYPE_WML)->vocabulary);
    EXPECT_EQ(WML_VOCABULARY, type(DOCTYPE_WML_ANY)->vocabulary);
    for (int32_t id = 0; id < WML_ELEMENT_ROWS; id++) {
        std::string name = text(Wml_ElementName(id));
        ASSERT_FALSE(name.empty());
        EXPECT_EQ(id, element(DOCTYPE_WML_ANY, name.c_str())) << name;
        // font is the one element the strict type leaves out: id 37 comes back as 37 from the
        // extended type and as -2 from the strict one.
        EXPECT_EQ(id == WML_FONT ? -2 : id, element(DOCTYPE_WML, name.c_str())) << name;
        const KeywordRow *by_id = type(DOCTYPE_WML_ANY)->element_lookup(nullptr, 0, id);
        ASSERT_NE(nullptr, by_id);
        EXPECT_EQ(id, Wml_RowId(by_id));
    }
    for (int32_t id = 0; id < WML_ATTRIBUTE_ROWS; id++) {
        std::string name = text(Wml_AttributeName(id));
        ASSERT_FALSE(name.empty());
        EXPECT_EQ(id, attribute(DOCTYPE_WML_ANY, name.c_str())) << name;
        // The comparison relies on the extended-only attributes having the highest ids, from
        // WML_AT_COLOR up to bgcolor at 52.
        EXPECT_EQ(id >= WML_AT_COLOR ? -2 : id, attribute(DOCTYPE_WML, name.c_str())) << name;
    }
}

// The strict type compares names with case and the extended type without: "Card" is -2 in the
// first and WML_CARD in the second. "cardx" shows that a matching prefix is not enough, and
// "tbody" that a name Wml_ElementName knows need not be found by lookup.
TEST_F(WmlVocabularyTest, StrictAndExtendedTypes)
{
    struct Case {
        const char *name;
        int attribute;
        int32_t strict;     // id, -2 none
        int32_t extended;
    };
    const Case cases[] = {
        {"card", 0, WML_CARD, WML_CARD},     {"Card", 0, -2, WML_CARD},
        {"CARD", 0, -2, WML_CARD},           {"font", 0, -2, WML_FONT},
        {"hr", 0, WML_HR, WML_HR},           {"tbody", 0, -2, -2},
        {"cardx", 0, -2, -2},                {"color", 1, -2, WML_AT_COLOR},
        {"border", 1, -2, WML_AT_BORDER},    {"bgcolor", 1, -2, WML_AT_BGCOLOR},
        {"BGCOLOR", 1, -2, WML_AT_BGCOLOR},  {"onexit", 1, WML_AT_ONEXIT, WML_AT_ONEXIT},
        {"xml:lang", 1, WML_AT_XML_LANG, WML_AT_XML_LANG},
        {"Href", 1, -2, WML_AT_HREF},        {"a-very-long-attribute-name", 1, -2, -2},
    };
    for (const Case &c : cases) {
        if (c.attribute) {
            EXPECT_EQ(c.strict, attribute(DOCTYPE_WML, c.name)) << c.name;
            EXPECT_EQ(c.extended, attribute(DOCTYPE_WML_ANY, c.name)) << c.name;
        } else {
            EXPECT_EQ(c.strict, element(DOCTYPE_WML, c.name)) << c.name;
            EXPECT_EQ(c.extended, element(DOCTYPE_WML_ANY, c.name)) << c.name;
        }
    }
    // By id: 52 is bgcolor in type 14 only; 53 and 38 are nothing.
    EXPECT_EQ(nullptr, type(DOCTYPE_WML)->attribute_lookup(nullptr, 0, WML_AT_BGCOLOR));
    EXPECT_EQ(WML_AT_BGCOLOR, Wml_RowId(type(DOCTYPE_WML_ANY)->attribute_lookup(nullptr, 0, WML_AT_BGCOLOR)));
    EXPECT_EQ(nullptr, type(DOCTYPE_WML)->attribute_lookup(nullptr, 0, 53));
    EXPECT_EQ(nullptr, type(DOCTYPE_WML_ANY)->attribute_lookup(nullptr, 0, 53));
    // 38 lies between font at 37 and the made parts, which start at 39.
    EXPECT_EQ(nullptr, type(DOCTYPE_WML_ANY)->element_lookup(nullptr, 0, 38));
    EXPECT_EQ(nullptr, type(DOCTYPE_WML)->element_lookup(nullptr, 0, WML_FONT));
}

// Ids 39 to 45 have names although they are not markup a lookup accepts. -1, 38 and 46 probe
// below, between and just past the named ranges.
TEST_F(WmlVocabularyTest, NamesOfMadePartsAndUnknownIds)
{
    struct Case {
        int32_t id;
        const char *name;
    };
    const Case cases[] = {
        {38, "<UNKNOWN>"}, {-1, "<UNKNOWN>"}, {46, "<UNKNOWN>"}, {39, "tbody"}, {40, "<caption>"},
        {41, "colgroup"},  {42, "<CDSELCT>"}, {43, "radiosel"},  {44, "radioopt"}, {45, "<text_node>"},
        {0, "a"},          {37, "font"},
    };
    for (const Case &c : cases) {
        NameText t = Wml_ElementName(c.id);
        EXPECT_EQ(c.name, text(t)) << c.id;
        EXPECT_EQ((int32_t)strlen(c.name), t.length) << c.id;
    }
    EXPECT_EQ("<UNKNOWN>", text(Wml_AttributeName(53)));
    EXPECT_EQ("<UNKNOWN>", text(Wml_AttributeName(-1)));
    EXPECT_EQ("bgcolor", text(Wml_AttributeName(52)));
}

// The match is exact: lower case, a trailing space, another version number and an empty text are
// all refused.
TEST_F(WmlVocabularyTest, PublicIdentifiers)
{
    struct Case {
        const char *text;
        int wml;
    };
    const Case cases[] = {
        {"-//WAPFORUM//DTD WML 1.3//EN", 1}, {"-//WAPFORUM//DTD WML 1.2//EN", 1},
        {"-//WAPFORUM//DTD WML 1.1//EN", 1}, {"-//WAPFORUM//DTD WML 1.0//EN", 1},
        {"-//wapforum//dtd wml 1.3//en", 0}, {"-//WAPFORUM//DTD WML 1.4//EN", 0},
        {"-//WAPFORUM//DTD WML 1.3//EN ", 0}, {"", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.wml, Wml_IsWmlPublicId(c.text, (int32_t)strlen(c.text))) << c.text;
        // The type's probe must agree with the direct function on every case.
        EXPECT_EQ(c.wml, type(DOCTYPE_WML)->public_id_probe(c.text, (int32_t)strlen(c.text))) << c.text;
    }
}

TEST_F(WmlVocabularyTest, DescriptorEntriesTextsClassesAndFlags)
{
    const VocabularyRecord *v = vocab();
    ASSERT_NE(nullptr, v);
    ASSERT_NE(nullptr, v->element_entry);
    QName card = QName_MakeStatic(v, Wml_ElementRow(WML_CARD));
    NameText out = {};
    EXPECT_EQ(WML_CARD, Wml_RowId(v->element_entry(v, &card.name, &out)));
    EXPECT_EQ("card", text(out));
    // The second argument 1 asks for an element's name. A successful QName_Text is paired with
    // QName_EndText once the text has been read.
    ASSERT_EQ(1, QName_Text(&card, 1, &out));
    EXPECT_EQ("card", text(out));
    QName_EndText(&card, 1);
    // A name made from a null row yields the default entry with id -1, and element_text reports 0
    // for it.
    QName none = QName_MakeStatic(v, nullptr);
    EXPECT_EQ(-1, Wml_RowId(v->element_entry(v, &none.name, &out)));
    EXPECT_EQ(0, v->element_text(v, &none.name, &out));

    struct ClassCase {
        int32_t id;
        uint32_t klass;
        uint32_t flags;
    };
    const ClassCase cases[] = {
        {WML_AT_CLASS, WML_CLASS_CLASS, 0},  {WML_AT_ID, WML_CLASS_ID, 0},
        {WML_AT_TITLE, WML_CLASS_TITLE, 0},  {WML_AT_XML_LANG, WML_CLASS_LANG, 1},
        {WML_AT_HREF, 0, 0},                 {WML_AT_ACCEPT_CHARSET, 0, 1},
        {WML_AT_ENCTYPE, 0, 1},              {WML_AT_HTTP_EQUIV, 0, 1},
        {WML_AT_REL, 0, 1},                  {WML_AT_COLOR, 0, 1},
        {WML_AT_BGCOLOR, 0, 1},              {WML_AT_NAME, 0, 0},
    };
    for (const ClassCase &c : cases) {
        QName a = QName_MakeStatic(v, Wml_AttributeRow(c.id));
        // Starts at 99 so that the check for 0 below proves the call wrote it.
        uint32_t secondary = 99;
        EXPECT_EQ(c.klass, v->attribute_class(v, &card.name, v, &a.name, &secondary)) << c.id;
        EXPECT_EQ(0u, secondary);
        EXPECT_EQ(c.flags, v->value_flags(v, &card.name, v, &a.name, "x", 1)) << c.id;
        // The comma operator runs attribute_entry first, which fills out, and only then reads out
        // as text. The returned row is dropped.
        EXPECT_EQ(text(Wml_AttributeName(c.id)), (v->attribute_entry(v, &a.name, &out), text(out)));
    }
    // The XML namespace's attributes on a WML element: base, id and lang.
    const VocabularyRecord *xml = NamespaceRegistry_Vocabulary(ns(), 2);
    const DocumentTypeRecord *xml_type = type(DOCTYPE_XML);
    ASSERT_NE(nullptr, xml_type);
    struct XmlCase {
        const char *name;
        uint32_t klass;
        uint32_t flags;
    };
    const XmlCase xml_cases[] = {{"base", 64, 0}, {"id", 1, 0}, {"lang", 16, 1}, {"space", 0, 0}};
    for (const XmlCase &c : xml_cases) {
        QName a = QName_MakeStatic(xml, xml_type->attribute_lookup(c.name, (int32_t)strlen(c.name), 0));
        uint32_t secondary = 0;
        // The element stays WML's card while the attribute's vocabulary is the XML namespace's, so
        // the WML descriptor must classify names that are not its own.
        EXPECT_EQ(c.klass, v->attribute_class(v, &card.name, xml, &a.name, &secondary)) << c.name;
        EXPECT_EQ(c.flags, v->value_flags(v, &card.name, xml, &a.name, "x", 1)) << c.name;
    }
}

// Only an element named from the WML vocabulary has an entry of its own. Text, the root and
// foreign elements share the default row, whose id is -1.
TEST_F(WmlVocabularyTest, NodeEntries)
{
    DocumentTree tree;
    ASSERT_EQ(1, Document_Create(&tree, nullptr));
    void *root = tree.heap.root;
    ASSERT_NE(nullptr, root);
    QName card = QName_MakeStatic(vocab(), Wml_ElementRow(WML_CARD));
    void *element = Node_CreateElement(&tree, &card, nullptr, -1, 0);
    ASSERT_NE(nullptr, element);
    NodeHeap_InsertBefore(&tree.heap, root, nullptr, element);
    void *text = Node_AppendText(&tree, element, "hi", 2, 0, -1);
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(WML_CARD, Wml_NodeId(element));
    EXPECT_EQ(-1, Wml_NodeId(text));
    EXPECT_EQ(Wml_DefaultRow(), Wml_NodeEntry(text));
    EXPECT_EQ(Wml_DefaultRow(), Wml_NodeEntry(root));
    // An element of another vocabulary (HTML's p).
    const DocumentTypeRecord *html = type(DOCTYPE_HTML);
    QName p = QName_MakeStatic(NamespaceRegistry_Vocabulary(ns(), html->vocabulary),
                               html->element_lookup("p", 1, 0));
    void *other = Node_CreateElement(&tree, &p, nullptr, -1, 0);
    ASSERT_NE(nullptr, other);
    NodeHeap_InsertBefore(&tree.heap, root, nullptr, other);
    // p is a static name too, so the entry has to depend on the vocabulary and not just on the
    // name having a row.
    EXPECT_EQ(Wml_DefaultRow(), Wml_NodeEntry(other));
    Document_Free(&tree);
}

}  // namespace
