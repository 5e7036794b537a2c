// markup_trees.cpp: test trees and the tree printer.
#include "support/markup_trees.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Builds small document trees for tests and prints trees as text. The constructor fills the
// vocabularies from which names are made; an element's name and attributes are turned into
// qualified names, collected in an attribute list and given to a new node. The printer walks a
// tree in document order and hands a node's lines to a sink, and the functions that return a
// string are sinks that append. Names made here hold references, so each is released once the tree
// has taken it.
TestVocabularies::TestVocabularies()
{
    Markup_Install();
    NamespaceRegistry_Init(&registry);
    // Both tables are static, which lets make_name use their rows directly; the HTML one alone
    // ignores case.
    Html_FillVocabulary(NamespaceRegistry_Vocabulary(&registry, 0), 0, VOCABULARY_CASELESS | VOCABULARY_STATIC, nullptr);
    Html_FillVocabulary(NamespaceRegistry_Vocabulary(&registry, 1), 1, VOCABULARY_STATIC, nullptr);
}

// A known row in a static vocabulary becomes a static name. No row, a row id of -1 or a vocabulary
// that is not static gives a dynamic name in the unknown vocabulary, so an invented element name
// still works.
static QName make_name(TestVocabularies &v, const VocabularyRecord *vocabulary, const char *name,
                       const KeywordRow *row)
{
    if (row && Html_RowId(row) != -1 && (vocabulary->flags & VOCABULARY_STATIC))
        return QName_MakeStatic(vocabulary, row);
    QName q;
    EXPECT_EQ(1, QName_MakeDynamic(&q, v.unknown(), name, (int32_t)strlen(name)));
    return q;
}

QName TestTree_ElementName(TestVocabularies &v, const VocabularyRecord *vocabulary, const char *name)
{
    int32_t n = (int32_t)strlen(name);
    const KeywordRow *row = Html_LookupElement(name, n, -1);
    if (vocabulary->index == 1 && row && Html_RowId(row) != -1) {   // XHTML keeps case: exact names only
        NameText t;
        Html_ElementNameText(row, &t);
        // The lookup can match a name written in another letter case. Comparing with the row's own
        // spelling drops such a match, and the name then becomes a dynamic one.
        if (!Str_Equal(t.text, t.length, name, n))
            row = nullptr;
    }
    return make_name(v, vocabulary, name, row);
}

QName TestTree_AttributeName(TestVocabularies &v, const VocabularyRecord *vocabulary, const char *name)
{
    return make_name(v, vocabulary, name, Html_LookupAttribute(name, (int32_t)strlen(name), -1));
}

void *TestTree_Element(DocumentTree *tree, TestVocabularies &v, void *parent, const char *name,
                       AttrPairs attributes, int32_t source_position)
{
    AttrList list;
    // The list is begun with the exact number of attributes that the loop adds.
    EXPECT_EQ(1, AttrList_Begin(&list, tree, (int32_t)attributes.size()));
    for (const auto &a : attributes) {
        QName q = TestTree_AttributeName(v, v.html(), a.first);
        uint32_t secondary;
        QName element = TestTree_ElementName(v, v.html(), name);
        // The class of an attribute depends on the element it is on as well as on its own name, so
        // both names are needed before it can be added.
        uint32_t cls = element.vocabulary->attribute_class(element.vocabulary, &element.name,
                                                           q.vocabulary, &q.name, &secondary);
        QName_Release(&element);
        // A null value is passed on with length 0, because strlen must not see it.
        EXPECT_EQ(1, AttrList_Add(&list, &q, a.second, a.second ? (int32_t)strlen(a.second) : 0, cls));
        QName_Release(&q);
    }
    QName q = TestTree_ElementName(v, v.html(), name);
    void *e = Node_CreateElement(tree, &q, list.first, source_position, 0);
    QName_Release(&q);
    EXPECT_NE(nullptr, e);
    // With null as the node to insert before, the element goes after the parent's present
    // children.
    if (e && parent)
        NodeHeap_InsertBefore(&tree->heap, parent, nullptr, e);
    return e;
}

void *TestTree_Text(DocumentTree *tree, void *parent, const char *text)
{
    void *t = Node_AppendText(tree, parent, text, (int32_t)strlen(text), STORE_LINES, -1);
    EXPECT_NE(nullptr, t);
    return t;
}

// ---- Printer --------------------------------------------------------------------------

static std::string quoted(const char *p, int32_t n)
{
    // Escaping the line feed keeps a text node on one printed line, so its content cannot look
    // like further lines of the tree. Other bytes pass unchanged.
    std::string out = "\"";
    for (int32_t i = 0; i < n; i++) {
        switch (p[i]) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default: out += p[i];
        }
    }
    return out + "\"";
}

static std::string name_text(const QName &name, int element)
{
    NameText t;
    if (!QName_Text(&name, element, &t))
        return "?";
    // The text is copied before QName_EndText ends its use. A name whose text could not be had is
    // shown as "?" and needs no such end.
    std::string s(t.text, (size_t)t.length);
    QName_EndText(&name, element);
    return s;
}

static const char kXhtml[] = "http://www.w3.org/1999/xhtml";

static std::string qualified(const QName &name, const NamespaceDecl *ns, int element)
{
    std::string local = name_text(name, element);
    // An element a in a namespace with the URI u prints as {u}a. The - 1 leaves the terminating
    // zero of kXhtml out of the comparison.
    if (ns && ns->uri && !Str_Equal(Atom_Text(ns->uri), Atom_Length(ns->uri), kXhtml, (int32_t)sizeof kXhtml - 1))
        return "{" + std::string(Atom_Text(ns->uri), (size_t)Atom_Length(ns->uri)) + "}" + local;
    return local;
}

static std::string decoded(DocumentTree *tree, const TextDecoder *decoder, const char *p, int32_t n)
{
    if (!decoder || n == 0)
        return std::string(p, (size_t)n);
    // Decoding works on a copy, so the caller's decoder does not change from one attribute to the
    // next.
    TextDecoder d = *decoder;
    uint32_t options = d.options[0] | DECODE_ATTRIBUTE;
    // The first pass has no output buffer and just measures; the second writes into a buffer of
    // that size plus one byte, and the string is then cut to what was written. If measuring fails,
    // the stored text is returned undecoded.
    int32_t size = Scanner_DecodeText(&d, nullptr, p, n, tree->charset, tree->charset, options);
    if (size < 0)
        return std::string(p, (size_t)n);
    std::string out((size_t)size + 1, '\0');
    size = Scanner_DecodeText(&d, &out[0], p, n, tree->charset, tree->charset, options);
    out.resize(size > 0 ? (size_t)size : 0);
    return out;
}

// One node's lines (not its children's) after the indentation of its depth.
static void print_node(DocumentTree *tree, void *node, const std::string &indent, const TextDecoder *decoder,
                       std::string *out)
{
    // The nodes hold offsets into the tree's text, which stays locked while base is in use. The
    // cases leave by break, not return, so that the unlock at the end is reached.
    const char *base = Document_LockText(tree);
    switch (Node_Type(node)) {
    case NODE_ELEMENT:
    case NODE_ELEMENT_LIKE: {
        ElementNode *e = (ElementNode *)node;
        *out += indent + "<" + qualified(e->name, e->ns, 1) + ">\n";
        std::vector<std::string> attributes;
        AttrIterator it;
        const AttributeRecord *r;
        const char *value;
        int32_t length;
        if (Attr_IterBegin(&it, tree, e->attributes)) {
            while (Attr_IterNext(&it, &r, &value, &length))
                if (r->name.name)
                    attributes.push_back(qualified(r->name, r->ns, 0) + "=" +
                                         "\"" + decoded(tree, decoder, value ? value : "", length) + "\"");
            Attr_IterEnd(&it);
        }
        // Whole lines are sorted, "=" included, so the order does not depend on the source:
        // a-b="1" comes before a="1" because "-" sorts below "=".
        std::sort(attributes.begin(), attributes.end());
        for (const std::string &a : attributes)
            *out += indent + "  " + a + "\n";
        break;
    }
    case NODE_TEXT: {
        TextNode *t = (TextNode *)node;
        *out += indent + quoted(base + t->offset, t->length) + "\n";
        break;
    }
    case NODE_COMMENT: {
        TextNode *t = (TextNode *)node;
        *out += indent + "<!-- " + std::string(base + t->offset, (size_t)t->length) + " -->\n";
        break;
    }
    case NODE_CDATA: {
        TextNode *t = (TextNode *)node;
        *out += indent + "<![CDATA[" + std::string(base + t->offset, (size_t)t->length) + "]]>\n";
        break;
    }
    case NODE_PI: {
        PiNode *p = (PiNode *)node;
        *out += indent + "<?" + std::string(base + p->target_offset, (size_t)p->target_length) + " " +
                std::string(base + p->data_offset, (size_t)p->data_length) + "?>\n";
        break;
    }
    // Other node types print no line of their own, but the walk still goes down into their
    // children.
    default:
        break;
    }
    Document_UnlockText(tree);
}

// Two spaces a level up to TREE_INDENT_LEVELS, deeper levels at that
// indentation with their level written after it, so that the text printed
// grows with the tree, not with the square of its depth.
void TreePrinter_Indent(size_t level, std::string *indent)
{
    size_t shown = std::min(level, (size_t)TREE_INDENT_LEVELS);
    indent->assign("| ");
    // Levels start at 1, since level 0 would make shown - 1 wrap around. Level 3 gives 4 spaces;
    // level 300 gives the 510 spaces of level 256 and then "@300 ".
    indent->append(2 * (shown - 1), ' ');
    if (level > shown)
        indent->append("@" + std::to_string(level) + " ");
}

// A walk in document order, without recursion, so that a tree of any depth
// prints (in time proportional to what is printed); each node's lines go to
// write as they are made.
void TreePrinter_Write(DocumentTree *tree, void *node, const TextDecoder *decoder, const TreeSink &write)
{
    std::string lines, indent;
    size_t level = 1;
    TreePrinter_Indent(level, &indent);
    void *n = Node_FirstChild(tree, node);
    while (n) {
        lines.clear();
        print_node(tree, n, indent, decoder, &lines);
        // The sink must leave the tree as it is, because n is used to find the next node after it
        // returns.
        write(lines);
        if (void *child = Node_FirstChild(tree, n)) {
            TreePrinter_Indent(++level, &indent);
            n = child;
            continue;
        }
        // Up to the nearest ancestor with a next sibling, below `node`.
        while (n && !Node_Next(tree, n)) {
            // Reaching the start node ends the walk, so its own siblings are not printed. With
            // children A (holding B) and C, the walk prints A, goes down to B, climbs back to A at
            // level 1, prints C and stops.
            n = Node_Parent(tree, n);
            if (n == node)
                n = nullptr;
            else
                TreePrinter_Indent(--level, &indent);
        }
        if (n)
            n = Node_Next(tree, n);
    }
}

std::string TreePrinter_Print(DocumentTree *tree, void *node, const TextDecoder *decoder)
{
    std::string out;
    TreePrinter_Write(tree, node, decoder, [&](const std::string &lines) { out += lines; });
    return out;
}

void TreePrinter_WriteDocument(DocumentTree *tree, const TextDecoder *decoder, const TreeSink &write)
{
    std::string out = "#document\n";
    if (tree->flags & TREE_HAS_DOCTYPE) {
        std::string name = tree->doctype_name ? std::string(Atom_Text(tree->doctype_name)) : "";
        out += "| <!DOCTYPE " + name;
        // One identifier is enough to print both, the absent one as an empty string: html with
        // just the system identifier s prints as html "" "s".
        if (tree->doctype_public || tree->doctype_system)
            out += " \"" + std::string(tree->doctype_public ? Atom_Text(tree->doctype_public) : "") + "\" \"" +
                   std::string(tree->doctype_system ? Atom_Text(tree->doctype_system) : "") + "\"";
        out += ">\n";
    }
    write(out);
    TreePrinter_Write(tree, tree->heap.root, decoder, write);
}

std::string TreePrinter_PrintDocument(DocumentTree *tree, const TextDecoder *decoder)
{
    std::string out;
    TreePrinter_WriteDocument(tree, decoder, [&](const std::string &lines) { out += lines; });
    return out;
}
