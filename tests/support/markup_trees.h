// markup_trees.h: document trees for tests: the HTML vocabularies, element
// and attribute builders, and the tree printer (html5lib's tree format).
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "engine/markup/markup.h"
#include "engine/markup/scanner.h"
#include "support/test_host.h"

// The registry of vocabularies a test tree names its nodes with: -1, -2, HTML (0), XHTML (1).
struct TestVocabularies {
    NamespaceRegistry registry;
    TestVocabularies();
    const VocabularyRecord *html() { return NamespaceRegistry_Vocabulary(&registry, 0); }
    const VocabularyRecord *xhtml() { return NamespaceRegistry_Vocabulary(&registry, 1); }
    const VocabularyRecord *unknown() { return NamespaceRegistry_Vocabulary(&registry, -1); }
};

// A fixture with one tree, the HTML vocabularies and every unlocked heap
// block moving at each allocation.
class TreeTest : public MovingHeapTest {
protected:
    void SetUp() override
    {
        MovingHeapTest::SetUp();
        ASSERT_EQ(1, Document_Create(&tree, nullptr));
    }
    void TearDown() override
    {
        Document_Free(&tree);
        MovingHeapTest::TearDown();
    }
    DocumentTree tree;
    TestVocabularies vocab;
};

using AttrPairs = std::initializer_list<std::pair<const char *, const char *>>;   // value null: no value

// A name of the vocabulary: a row when the vocabulary knows it (static),
// else a dynamic name of the unknown vocabulary (-1). The caller releases it.
QName TestTree_ElementName(TestVocabularies &v, const VocabularyRecord *vocabulary, const char *name);
QName TestTree_AttributeName(TestVocabularies &v, const VocabularyRecord *vocabulary, const char *name);
// An element with the attributes appended under parent (null: detached).
void *TestTree_Element(DocumentTree *tree, TestVocabularies &v, void *parent, const char *name,
                       AttrPairs attributes = {}, int32_t source_position = -1);
void *TestTree_Text(DocumentTree *tree, void *parent, const char *text);

// The html5lib tree-construction form of the subtree under node (its
// children, one level per depth): "| " + two spaces a level; elements as
// <name> (<{URI}local> outside XHTML's namespace when a declaration names
// one), attributes one level deeper sorted as name="value" (values decoded
// with decoder, or as stored when it is null), text "..." with \n \t \\ \"
// escaped, <!-- comments -->, <![CDATA[...]]>, <?target data?>. Levels
// deeper than TREE_INDENT_LEVELS keep its indentation and write "@<level> "
// after it (level 1: node's children).
enum { TREE_INDENT_LEVELS = 256 };
// The indentation of a level (1: the children of the node printed), as the
// printer writes it.
void TreePrinter_Indent(size_t level, std::string *indent);
std::string TreePrinter_Print(DocumentTree *tree, void *node, const TextDecoder *decoder);
// "#document\n" followed by the document root's children.
std::string TreePrinter_PrintDocument(DocumentTree *tree, const TextDecoder *decoder);
// The same, handed to write a node's lines at a time (a deep tree's
// indentation alone may be larger than memory).
typedef std::function<void(const std::string &)> TreeSink;
void TreePrinter_Write(DocumentTree *tree, void *node, const TextDecoder *decoder, const TreeSink &write);
void TreePrinter_WriteDocument(DocumentTree *tree, const TextDecoder *decoder, const TreeSink &write);
