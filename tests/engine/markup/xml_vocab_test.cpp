// xml_vocab_test.cpp: the feed and XML-namespace vocabularies as the engine
// registers them at start: document-type lookups with the RSS version
// masks, descriptor entries and texts, attribute classes and value flags.
#include <cstring>
#include <string>

#include "engine/base/atoms.h"
#include "engine/markup/names.h"
#include "engine/markup/xml_vocab.h"
#include "support/core_host.h"

namespace {

// Checks the registered XML vocabularies by looking names up and comparing row ids, texts, classes
// and flags with fixed tables. The fixture reaches the namespace registry through the core host's
// context. A document type turns text into a keyword row, and that row, or an interned atom for a
// dynamic name, becomes the name word which a vocabulary's functions take by address. The first
// test covers the step from text to row, the second the step from word back to row and text, and
// the third the classification of an attribute in relation to its element's vocabulary.
class XmlVocabTest : public CoreTest {
protected:
    NamespaceRegistry *ns() { return &ctx.registries.namespaces; }
    // The search goes by id alone, so no text is passed. The tests dereference the result
    // directly, so the id must belong to a registered type.
    const DocumentTypeRecord *type(int32_t id)
    {
        return NamespaceRegistry_Find(ns(), nullptr, id, NAMESPACE_FIND_BY_TYPE);
    }
    const VocabularyRecord *vocab(int32_t index) { return NamespaceRegistry_Vocabulary(ns(), index); }
    // The row a document type's lookup gives for a name (-2: none).
    int32_t element(int32_t type_id, const char *name)
    {
        const KeywordRow *row = type(type_id)->element_lookup(name, (int32_t)strlen(name), 0);
        // Row ids are compared as signed 16-bit values: the unknown row's 0xFFFF would read as -1,
        // which keeps it distinct from the -2 that stands for no row at all.
        return row ? (int16_t)row->id : -2;
    }
    int32_t attribute(int32_t type_id, const char *name)
    {
        const KeywordRow *row = type(type_id)->attribute_lookup(name, (int32_t)strlen(name), 0);
        return row ? (int16_t)row->id : -2;
    }
    // A static name of the vocabulary: the row the vocabulary's own type gives.
    QName static_name(int32_t index, const KeywordRow *row) { return QName_MakeStatic(vocab(index), row); }
    // Builds a name from text without any lookup, under the unknown vocabulary. The caller must
    // pass the result to QName_Release.
    QName dynamic_name(const char *text)
    {
        QName q;
        // This has to be EXPECT because googletest's ASSERT macros return without a value and so
        // can't be used in a function that returns a QName.
        EXPECT_EQ(1, QName_MakeDynamic(&q, vocab(VOCABULARY_UNKNOWN), text, (int32_t)strlen(text)));
        return q;
    }
};

TEST_F(XmlVocabTest, DocumentTypeLookups)
{
    struct Case {
        int32_t type;
        const char *name;
        int32_t element;     // row id, -2 none
        int32_t attribute;   // row id, -2 none
    };
    // For the RSS types a row is visible only if its version mask shares a bit with the type's
    // mask: 0x5F & 0x31 is 0x11, so channel is found, while 0x40 & 0x31 is 0, so comments is
    // hidden. Element and attribute ids are numbered separately, which is why url is 33 as one and
    // 8 as the other.
    const Case cases[] = {
        {DOCTYPE_XML, "lang", -2, 2},
        {DOCTYPE_XML, "space", -2, 3},
        {DOCTYPE_XML, "Lang", -2, -2},
        {DOCTYPE_XMLNS, "lang", -2, -2},
        {DOCTYPE_RDF, "about", 10, 10},
        {DOCTYPE_RDF, "About", -2, -2},
        {DOCTYPE_RDF, "Description", 2, 2},
        {DOCTYPE_RSS, "channel", 3, -2},      // 0x5F meets 0x31
        {DOCTYPE_RSS, "comments", -2, -2},    // 0x40 misses 0x31
        {DOCTYPE_RSS, "Channel", 2, -2},      // 0x20: only RSS 1.0 and 0.90
        {DOCTYPE_RSS, "items", 18, -2},
        {DOCTYPE_RSS091, "comments", 5, -2},
        {DOCTYPE_RSS091, "Channel", -2, -2},
        {DOCTYPE_RSS091, "items", -2, -2},
        {DOCTYPE_RSS091, "isPermaLink", -2, 1},
        {DOCTYPE_RSS091, "url", 33, 8},
        {DOCTYPE_DUBLIN_CORE, "creator", 2, -2},
        {DOCTYPE_SYNDICATION, "updatePeriod", 2, -2},
        {DOCTYPE_CONTENT, "encoded", 0, -2},
        {DOCTYPE_ATOM, "link", 16, -2},
        {DOCTYPE_ATOM, "rel", -2, 5},
        {DOCTYPE_ATOM, "title", 24, 10},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.element, element(c.type, c.name)) << c.type << " " << c.name;
        EXPECT_EQ(c.attribute, attribute(c.type, c.name)) << c.type << " " << c.name;
    }
    // By id with no text: inside the table and, for RSS, meeting the mask.
    EXPECT_EQ(26, (int16_t)type(DOCTYPE_ATOM)->element_lookup(nullptr, 26, 26)->id);
    // Id 26 is the last Atom element, so 27 is the first value past the table.
    EXPECT_EQ(nullptr, type(DOCTYPE_ATOM)->element_lookup(nullptr, 27, 27));
    EXPECT_EQ(nullptr, type(DOCTYPE_ATOM)->element_lookup(nullptr, -1, -1));
    // The version mask applies to lookups by id as well: row 5 exists in the table, but only the
    // RSS 0.91 type may see it.
    EXPECT_EQ(nullptr, type(DOCTYPE_RSS)->element_lookup(nullptr, 5, 5));   // comments
    EXPECT_EQ(5, (int16_t)type(DOCTYPE_RSS091)->element_lookup(nullptr, 5, 5)->id);
    // The public identifier of RSS 0.91, exactly.
    const char rss[] = "-//Netscape Communications//DTD RSS 0.91//EN";
    // The identifier is 44 characters long. With 43 the final N is cut off and the probe must
    // refuse it, so a matching prefix is not enough.
    EXPECT_EQ(1, type(DOCTYPE_RSS091)->public_id_probe(rss, 44));
    EXPECT_EQ(0, type(DOCTYPE_RSS091)->public_id_probe(rss, 43));
    // A type without a public identifier has a null probe, so the pointer must be tested before a
    // call.
    EXPECT_EQ(nullptr, type(DOCTYPE_RSS)->public_id_probe);
    // Every type's lookups come from this module; each names its vocabulary.
    for (int32_t id = DOCTYPE_XML; id <= DOCTYPE_ATOM; id++) {
        EXPECT_NE(nullptr, type(id)->element_lookup) << id;
        EXPECT_NE(nullptr, type(id)->attribute_lookup) << id;
    }
    EXPECT_EQ(RSS_VOCABULARY, type(DOCTYPE_RSS)->vocabulary);
    EXPECT_EQ(ATOM_VOCABULARY, type(DOCTYPE_ATOM)->vocabulary);
}

TEST_F(XmlVocabTest, EntriesAndTexts)
{
    const VocabularyRecord *rss = vocab(RSS_VOCABULARY);
    QName channel = static_name(RSS_VOCABULARY, type(DOCTYPE_RSS)->element_lookup("channel", 7, 0));
    NameText t;
    EXPECT_EQ(3, (int16_t)rss->element_entry(rss, &channel.name, &t)->id);
    EXPECT_EQ("channel", std::string(t.text, (size_t)t.length));
    ASSERT_EQ(1, rss->element_text(rss, &channel.name, &t));
    EXPECT_EQ("channel", std::string(t.text, (size_t)t.length));
    // The unknown rows: id -1, text "<UNKNOWN>"; an empty name word has no text.
    const void *empty = nullptr;
    // An entry lookup answers an empty word with the unknown row, never null here, whereas the
    // text lookup below reports 0 for the same word.
    EXPECT_EQ(0xFFFF, rss->element_entry(rss, &empty, &t)->id);
    EXPECT_EQ("<UNKNOWN>", std::string(t.text, (size_t)t.length));
    EXPECT_EQ(0, rss->element_text(rss, &empty, &t));
    const void *unknown = XmlVocab_UnknownElement();
    ASSERT_EQ(1, rss->element_text(rss, &unknown, &t));
    EXPECT_EQ("<UNKNOWN>", std::string(t.text, (size_t)t.length));
    // Dublin Core, syndication and content have no attribute table.
    const VocabularyRecord *dc = vocab(DUBLIN_CORE_VOCABULARY);
    // An element row serves as the attribute word here: with no attribute table, the answer is the
    // unknown row even for a word that is a real row.
    const void *some = type(DOCTYPE_DUBLIN_CORE)->element_lookup("title", 5, 0);
    EXPECT_EQ(0xFFFF, dc->attribute_entry(dc, &some, nullptr)->id);
    ASSERT_EQ(1, dc->attribute_text(dc, &some, &t));
    EXPECT_EQ("<UNKNOWN>", std::string(t.text, (size_t)t.length));
    // The XML namespace's vocabulary names attributes only; xmlns's (dynamic) none.
    const VocabularyRecord *xml = vocab(XML_VOCABULARY);
    const void *lang = type(DOCTYPE_XML)->attribute_lookup("lang", 4, 0);
    EXPECT_EQ(2, (int16_t)xml->attribute_entry(xml, &lang, &t)->id);
    EXPECT_EQ("lang", std::string(t.text, (size_t)t.length));
    EXPECT_EQ(0xFFFF, xml->element_entry(xml, &lang, nullptr)->id);
    // A missing element table gives no text here, unlike the missing attribute table of Dublin
    // Core above, which still yields the unknown text.
    EXPECT_EQ(0, xml->element_text(xml, &lang, &t));
    const VocabularyRecord *xmlns = vocab(XMLNS_VOCABULARY);
    EXPECT_EQ(VOCABULARY_DYNAMIC, xmlns->flags);
    Atom prefix = Atom_Intern("dc", 2, 0);
    // In a dynamic vocabulary the word is the atom itself, not a keyword row. It therefore has no
    // entry, yet its text can be read back.
    const void *word = prefix;
    EXPECT_EQ(0xFFFF, xmlns->attribute_entry(xmlns, &word, &t)->id);
    ASSERT_EQ(1, xmlns->attribute_text(xmlns, &word, &t));
    EXPECT_EQ("dc", std::string(t.text, (size_t)t.length));
    xmlns->attribute_release(xmlns, &word);
    // Gives back the reference that Atom_Intern handed to the test.
    Atom_AddRef(prefix, -1);
    // The feed-view kinds by id.
    const VocabularyRecord *feed = vocab(FEED_VIEW_VOCABULARY);
    // This vocabulary belongs to no document type, so code that follows the type pointer must
    // allow for null.
    EXPECT_EQ(nullptr, feed->type);
    const void *kinds = nullptr;
    EXPECT_EQ(0xFFFF, feed->element_entry(feed, &kinds, &t)->id);
    // RSS's descriptor points at RSS 0.91's record, registered last.
    EXPECT_EQ(DOCTYPE_RSS091, rss->type->type);
    QName_Release(&channel);
}

TEST_F(XmlVocabTest, ClassesAndValueFlags)
{
    struct Case {
        int32_t element_vocabulary;
        int32_t attribute_vocabulary;   // VOCABULARY_UNKNOWN: a dynamic name
        int32_t attribute_type;         // the type whose lookup gives a static name
        const char *name;
        uint32_t cls;
        uint32_t flags;
    };
    // The same attribute can differ by element vocabulary: xml's lang has flag 1 on an RSS element
    // but 0 on a Dublin Core one. A dynamic lang is classed under the XML vocabulary but not under
    // RSS, while a dynamic ID on RDF matches its static form. In the last two rows the element
    // vocabulary classifies nothing, not even lang or id.
    const Case cases[] = {
        {RSS_VOCABULARY, XML_VOCABULARY, DOCTYPE_XML, "lang", XML_CLASS_LANG, 1},
        {RDF_VOCABULARY, XML_VOCABULARY, DOCTYPE_XML, "base", XML_CLASS_BASE, 0},
        {DUBLIN_CORE_VOCABULARY, XML_VOCABULARY, DOCTYPE_XML, "id", XML_CLASS_ID, 0},
        {DUBLIN_CORE_VOCABULARY, XML_VOCABULARY, DOCTYPE_XML, "lang", XML_CLASS_LANG, 0},
        {ATOM_VOCABULARY, XML_VOCABULARY, DOCTYPE_XML, "space", 0, 0},
        {XML_VOCABULARY, VOCABULARY_UNKNOWN, -1, "lang", XML_CLASS_LANG, 1},
        {RSS_VOCABULARY, VOCABULARY_UNKNOWN, -1, "lang", 0, 0},
        {RDF_VOCABULARY, RDF_VOCABULARY, DOCTYPE_RDF, "ID", XML_CLASS_ID, 0},
        {RDF_VOCABULARY, VOCABULARY_UNKNOWN, -1, "ID", XML_CLASS_ID, 0},
        {RDF_VOCABULARY, RDF_VOCABULARY, DOCTYPE_RDF, "about", 0, 0},
        {ATOM_VOCABULARY, ATOM_VOCABULARY, DOCTYPE_ATOM, "title", XML_CLASS_TITLE, 0},
        {ATOM_VOCABULARY, ATOM_VOCABULARY, DOCTYPE_ATOM, "rel", 0, 1},
        {ATOM_VOCABULARY, ATOM_VOCABULARY, DOCTYPE_ATOM, "type", 0, 1},
        {ATOM_VOCABULARY, ATOM_VOCABULARY, DOCTYPE_ATOM, "href", 0, 0},
        {ATOM_VOCABULARY, VOCABULARY_UNKNOWN, -1, "title", XML_CLASS_TITLE, 0},
        {RSS_VOCABULARY, RSS_VOCABULARY, DOCTYPE_RSS091, "type", 0, 1},
        {RSS_VOCABULARY, VOCABULARY_UNKNOWN, -1, "type", 0, 1},
        {RSS_VOCABULARY, RSS_VOCABULARY, DOCTYPE_RSS091, "domain", 0, 0},
        {XMLNS_VOCABULARY, XML_VOCABULARY, DOCTYPE_XML, "lang", 0, 0},
        {FEED_VIEW_VOCABULARY, XML_VOCABULARY, DOCTYPE_XML, "id", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.element_vocabulary) + " " + c.name);
        const VocabularyRecord *ev = vocab(c.element_vocabulary);
        // The element is the unknown row in each case, so differences in the results come from the
        // vocabularies and the attribute, not from a particular element.
        QName element = static_name(c.element_vocabulary, XmlVocab_UnknownElement());
        // Dynamic cases carry -1 as their attribute type, so the type lookup must stay in the
        // static branch.
        QName attr = c.attribute_vocabulary == VOCABULARY_UNKNOWN
                         ? dynamic_name(c.name)
                         : static_name(c.attribute_vocabulary,
                                       type(c.attribute_type)->attribute_lookup(c.name, (int32_t)strlen(c.name), 0));
        ASSERT_NE(nullptr, attr.name);
        // Starts at a value no case expects, so the 0 checked below shows that attribute_class
        // wrote the result even when it found no class.
        uint32_t secondary = 99;
        EXPECT_EQ(c.cls, ev->attribute_class(ev, &element.name, attr.vocabulary, &attr.name, &secondary));
        EXPECT_EQ(0u, secondary);
        // The value is the same in each case, so the flag differences in the table come from the
        // names and vocabularies alone.
        EXPECT_EQ(c.flags, ev->value_flags(ev, &element.name, attr.vocabulary, &attr.name, "Alternate", 9));
        QName_Release(&attr);
    }
}

}  // namespace
