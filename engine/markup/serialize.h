// serialize.h: writing a tree, a node or a range back out as HTML or XML text.
//
// Both writers produce a new HandleString in the tree's charset (the caller
// frees it) or answer -6 when memory runs out (nothing is returned then).
// Attribute values are always written between double quotes as readers
// see them (an HTML element's value, kept in source form, is decoded
// first): the HTML writer writes "&", "<", ">" and the double quote as
// references, the XML writer those and CR, LF and TAB, so that the markup
// can be read in again without a value breaking out of its attribute or
// changing.
#pragma once

#include <cstdint>

#include "engine/markup/document_tree.h"
#include "engine/markup/names.h"

// Options of Markup_SerializeHtml.
enum : uint32_t {
    HTML_OUT_SELF_CLOSE = 1,   // elements without end tag end their start tag with " />"
    HTML_OUT_OUTER = 2,        // the node itself with its content
    HTML_OUT_TEXT_ONLY = 4,    // no elements, comments or PIs (their text still)
    HTML_OUT_RAW_TEXT = 8,     // text unescaped
    HTML_OUT_BARE_CDATA = 16,  // CDATA as bare text, no PIs
};
// Options of Xml_Serialize.
enum : uint32_t {
    XML_OUT_ENDS = 0x2,        // write the first and the last node themselves
    XML_OUT_TEXT_ONLY = 0x4,
    XML_OUT_RAW_TEXT = 0x8,
    XML_OUT_BARE_CDATA = 0x10,
};

// The walk both writers make: from first's enter to last's leave in
// document order (first and last are passed over without `ends`), leaving
// out nodes at or above the tree's node-number mark. visit(node, enter,
// &skip_children) answers 1 to go on and 0 to stop; Markup_Walk answers
// what the last visit did (1 when none stopped).
template <typename Visit>
int Markup_Walk(DocumentTree *tree, void *first, void *last, int ends, Visit visit)
{
    NodeWalkCursor c;
    if (!NodeHeap_StartCursor(&tree->heap, first, &c))
        return 1;
    for (;;) {
        void *n;
        int enter;
        NodeHeap_WalkNext(&c, &tree->heap, &n, &enter);
        if (!n)
            return 1;
        int at_end = n == last && !enter;
        if (!ends && at_end)
            return 1;
        if (!ends && n == first && enter)
            continue;
        if (((NodeRecord *)n)->source_position < tree->mark) {
            int skip = 0;
            if (!visit(n, enter, &skip))
                return 0;
            if (skip)
                c.direction = 0;
        }
        if (at_end)
            return 1;
    }
}

int Markup_SerializeHtml(DocumentTree *tree, void *node, uint32_t options, HandleString *out);
int Xml_Serialize(DocumentTree *tree, void *first, void *last, uint32_t options, HandleString *out);

// Pieces shared by both writers; each returns 1, or 0 when the string cannot grow.
int Markup_WriteTag(DocumentTree *tree, void *element, HandleString string, StrBuf *buffer,
                    int enter, int has_end_tag, int self_close);
// source_form: the values are kept in source form (an HTML element's) and are decoded before writing.
int Markup_WriteAttributes(DocumentTree *tree, AttributeBlock *first, int source_form, HandleString string,
                           StrBuf *buffer);
// raw: the text as stored; else "<", ">" and "&" become references.
int Markup_WriteTextNode(DocumentTree *tree, void *text, HandleString string, StrBuf *buffer, int raw);
int Markup_EscapeText(DocumentTree *tree, const char *text, int32_t length, HandleString string,
                      StrBuf *buffer, int raw);
int Xml_WritePi(DocumentTree *tree, void *pi, HandleString string, StrBuf *buffer);
