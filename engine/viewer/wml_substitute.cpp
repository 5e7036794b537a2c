// wml_substitute.cpp: variable references substituted into a deck's tree (see wml_substitute.h).
#include "engine/viewer/wml_substitute.h"

#include <cstddef>

#include "engine/markup/attr_index.h"
#include "engine/markup/names.h"
#include "engine/markup/wml_vocabulary.h"

namespace {

// Replaces variable references in a deck's text nodes and attribute values, keeping the source of
// each touched node so that the work can be repeated with new values or undone.
// WmlSubstitution_Init sets up the hash of source records. Wml_SubstituteSubtree walks nodes in
// document order and Wml_SetVar handles one element, both working from the recorded source and not
// from an earlier result. WmlSubstitution_Free puts the sources back, so it must run while the
// tree and its nodes still exist. The inner steps return 0 for success, -6 when memory or storage
// fails and -8 for a malformed reference.
struct WmlSource {
    void *link;                  // the hash chain
    void *node;
    AttributeBlock *attributes;  // an element's source block (null: none)
    uint32_t offset;             // a text node's source range
    int32_t length;
};

// The low three bits are dropped because aligned nodes share them, and the product is cut to 32
// bits. Insertion, lookup and removal must use this same hash; the table gets it through
// record_hash.
uint32_t hash_of_node(const void *node) { return (uint32_t)(((uintptr_t)node >> 3) * 2654435761u); }
uint32_t record_hash(void *, const void *record) { return hash_of_node(((const WmlSource *)record)->node); }

WmlSource *find(WmlSubstitution *sub, void *node)
{
    uint32_t h = hash_of_node(node);
    for (WmlSource *r = (WmlSource *)GrowHash_First(&sub->sources, h); r; r = (WmlSource *)GrowHash_Next(&sub->sources, r))
        if (r->node == node)
            return r;
    return nullptr;
}

// The record of a node, made at its first substitution with the node's present state as its source.
WmlSource *source_of(WmlSubstitution *sub, void *node)
{
    // An existing record is returned untouched: by now the node may show substituted text, which
    // must not become its source.
    WmlSource *r = find(sub, node);
    if (r)
        return r;
    r = (WmlSource *)Heap_Alloc((int64_t)sizeof(WmlSource));
    if (!r)
        return nullptr;
    r->link = nullptr;
    r->node = node;
    r->attributes = nullptr;
    r->offset = 0;
    r->length = 0;
    if (Node_IsElement(node)) {
        // The pointer is kept, not a copy, so the source list must stay allocated as long as the
        // record does.
        r->attributes = ((ElementNode *)node)->attributes;
    } else {
        r->offset = ((TextNode *)node)->offset;
        r->length = ((TextNode *)node)->length;
    }
    // A record the table refuses is freed here, and the node has not been changed yet.
    if (!GrowHash_Insert(&sub->sources, r, hash_of_node(node))) {
        Heap_Free(r);
        return nullptr;
    }
    return r;
}

// Bytes of the tree's text as a new string, or 0.
HandleString text_copy(DocumentTree *tree, uint32_t offset, int32_t length)
{
    // The copy stays good after the unlock, when storing text may move the buffer. The caller
    // frees it.
    const char *text = Document_LockText(tree);
    HandleString s = HStr_Create(text + offset, length);
    Document_UnlockText(tree);
    return s;
}

int inside_pre(DocumentTree *tree, void *node)
{
    for (void *n = Node_Parent(tree, node); n; n = Node_Parent(tree, n))
        if (Wml_NodeId(n) == WML_PRE)
            return 1;
    return 0;
}

// The substituted text of a string: 0 with *out (0 when it holds no
// reference), or the failure.
int32_t substitute(WmlSubstitution *sub, HandleString in, int32_t conversion, CharsetId target,
                   const WmlVarTable *vars, HandleString *out)
{
    *out = 0;
    const char *t = (const char *)Heap_Lock(in);
    int32_t n = HStr_Length(in);
    // A first pass with no output buffer counts the references. A negative count gives -8; zero
    // leaves *out at 0, which tells the caller to use the source, with no new string made.
    int32_t refs = Wml_ParseVarRef(t, n, nullptr, 0, conversion, sub->lenient);
    int32_t r = 0;
    if (refs < 0) {
        r = -8;
    } else if (refs > 0) {
        WmlCharsets cs = {sub->tree->charset, target, sub->document_charset};
        r = Wml_SubstituteText(vars, t, n, conversion, sub->lenient, cs, out);
    }
    Heap_Unlock(in);
    return r;
}

int32_t substitute_text(WmlSubstitution *sub, void *node, const WmlVarTable *vars)
{
    WmlSource *src = source_of(sub, node);
    if (!src)
        return -6;
    DocumentTree *tree = sub->tree;
    // Reads the source range even when the node now shows a result, so "$(x)" follows x on each
    // run.
    HandleString in = text_copy(tree, src->offset, src->length);
    if (!in)
        return -6;
    HandleString out = 0;
    int32_t r = substitute(sub, in, WML_CONV_NOESC, sub->document_charset, vars, &out);
    Heap_FreeHandleAndBlock(in);
    if (r)
        return r;
    TextNode *t = (TextNode *)node;
    // With no reference the node points at its source range and nothing is stored.
    if (!out) {
        t->offset = src->offset;
        t->length = src->length;
        return 0;
    }
    uint32_t offset;
    int32_t stored;
    const char *bytes = (const char *)Heap_Lock(out);
    // Text inside pre is stored with STORE_LINES. The node takes the length reported back, not the
    // length of the string passed in.
    int ok = Document_StoreText(tree, bytes, HStr_Length(out), inside_pre(tree, node) ? STORE_LINES : 0, &offset,
                                &stored);
    Heap_Unlock(out);
    Heap_FreeHandleAndBlock(out);
    if (!ok)
        return -6;
    t->offset = offset;
    t->length = stored;
    return 0;
}

// The class bits handed to the attribute index. Others are masked off: a mask of 9 leaves 1.
enum : uint32_t { INDEXED = 1 | 2 | 4 };

// Builds a complete new attribute list from the source, then swaps it in. Until the swap, a
// failure frees the new list and leaves the element as it was.
int32_t substitute_attributes(WmlSubstitution *sub, void *element, const WmlVarTable *vars)
{
    WmlSource *src = source_of(sub, element);
    if (!src)
        return -6;
    if (!src->attributes)
        return 0;
    DocumentTree *tree = sub->tree;
    ElementNode *e = (ElementNode *)element;
    int32_t id = Wml_NodeId(element);
    // Values on card, template and setvar are made in the tree's charset, those of other elements
    // in the document's.
    CharsetId target = id == WML_CARD || id == WML_TEMPLATE || id == WML_SETVAR ? tree->charset : sub->document_charset;
    // The values first, out of the text buffer (storing may move it).
    int32_t count = 0;
    for (AttributeBlock *b = src->attributes; b; b = AttrBlock_Next(tree, b))
        count += b->count;
    AttrList list;
    if (!AttrList_Begin(&list, tree, count))
        return -6;
    uint32_t mask = 0;
    int32_t r = 0;
    for (AttributeBlock *b = src->attributes; b && !r; b = AttrBlock_Next(tree, b)) {
        for (int32_t i = 0; i < b->count && !r; i++) {
            const AttributeRecord *a = &b->records[i];
            // A negative offset is an attribute without a value; it is added to the new list with
            // a null text.
            HandleString value = a->value_offset >= 0 ? text_copy(tree, (uint32_t)a->value_offset, a->value_length) : 0;
            if (a->value_offset >= 0 && !value) {
                r = -6;
                break;
            }
            HandleString out = 0;
            // An attribute outside the WML vocabulary has no row id, so -1 goes to
            // Wml_DefaultConversion.
            int32_t aid = a->name.vocabulary && a->name.vocabulary->index == WML_VOCABULARY
                              ? Wml_RowId((const KeywordRow *)a->name.name)
                              : -1;
            // A malformed reference leaves the attribute's source value.
            if (value && substitute(sub, value, Wml_DefaultConversion(aid), target, vars, &out) == -6)
                r = -6;
            // out is 0 when the value held no reference or a malformed one; both fall back to the
            // source value.
            HandleString use = out ? out : value;
            uint32_t secondary = 0;
            const VocabularyRecord *ev = e->name.vocabulary;
            uint32_t bits = ev && ev->attribute_class
                                ? ev->attribute_class(ev, &e->name.name, a->name.vocabulary, &a->name.name, &secondary)
                                : 0;
            if (!r) {
                const char *v = use ? (const char *)Heap_Lock(use) : nullptr;
                if (!AttrList_Add(&list, &a->name, v, use ? HStr_Length(use) : 0, bits))
                    r = -6;
                if (use)
                    Heap_Unlock(use);
                mask |= bits;
            }
            // out and value are separate strings, so both are freed, whichever was used.
            if (out)
                Heap_FreeHandleAndBlock(out);
            if (value)
                Heap_FreeHandleAndBlock(value);
        }
    }
    if (r) {
        AttrList_Free(tree, list.first);
        return r;
    }
    // The order matters from here: index entries go while the old list is still on the element,
    // then that list is freed and the new one attached and indexed. AttrIndex_Remove and
    // AttrIndex_Add are given the element and not a list, so the right list must be in place for
    // each.
    uint32_t old_mask = 0;
    for (AttributeBlock *b = e->attributes; b; b = AttrBlock_Next(tree, b))
        old_mask |= b->mask;
    if ((old_mask & INDEXED) && !AttrIndex_Remove(tree, sub->decoder, element, old_mask & INDEXED)) {
        AttrList_Free(tree, list.first);
        return -6;
    }
    // The source list is spared, since later runs and WmlSubstitution_Free need it; only the
    // result of an earlier run is freed.
    if (e->attributes != src->attributes)
        AttrList_Free(tree, e->attributes);
    e->attributes = list.first;
    if ((mask & INDEXED) && !AttrIndex_Add(tree, sub->decoder, element, mask & INDEXED))
        return -6;
    return 0;
}

// The text of a failing node for the error report.
HandleString error_text_of(WmlSubstitution *sub, void *node)
{
    DocumentTree *tree = sub->tree;
    if (!Node_IsElement(node)) {
        // The report shows the source with its references, not a result. Without a record the
        // node's present range is used.
        WmlSource *src = find(sub, node);
        TextNode *t = (TextNode *)node;
        return src ? text_copy(tree, src->offset, src->length) : text_copy(tree, t->offset, t->length);
    }
    HandleString s = HStr_Create(nullptr, 0);
    if (!s)
        return 0;
    StrBuf b;
    StrBuf_Begin(s, &b);
    NameText name = Wml_ElementName(Wml_NodeId(node));
    int ok = StrBuf_AppendByte(s, &b, '<') && StrBuf_AppendBytes(s, &b, name.text, name.length) &&
             StrBuf_AppendByte(s, &b, ' ');
    WmlSource *src = find(sub, node);
    AttributeBlock *first = src ? src->attributes : ((ElementNode *)node)->attributes;
    for (AttributeBlock *blk = first; ok && blk; blk = AttrBlock_Next(tree, blk)) {
        for (int32_t i = 0; ok && i < blk->count; i++) {
            const AttributeRecord *a = &blk->records[i];
            NameText an = Wml_AttributeName(Wml_RowId((const KeywordRow *)a->name.name));
            HandleString v = a->value_offset >= 0 ? text_copy(tree, (uint32_t)a->value_offset, a->value_length) : 0;
            ok = StrBuf_AppendBytes(s, &b, an.text, an.length) && StrBuf_AppendBytes(s, &b, "='", 2);
            if (ok && v) {
                ok = StrBuf_AppendBytes(s, &b, (const char *)Heap_Lock(v), HStr_Length(v));
                Heap_Unlock(v);
            }
            if (v)
                Heap_FreeHandleAndBlock(v);
            ok = ok && StrBuf_AppendBytes(s, &b, "' ", 2);
        }
    }
    ok = ok && StrBuf_AppendByte(s, &b, '>');
    StrBuf_End(s, &b);
    if (!ok) {
        Heap_FreeHandleAndBlock(s);
        return 0;
    }
    return s;
}

int32_t substitute_node(WmlSubstitution *sub, void *node, const WmlVarTable *vars)
{
    // A CDATA section stays literal: neither its attributes nor the text directly in it are
    // substituted. Nodes that are neither elements nor text count as success.
    if (Node_IsElement(node))
        return Wml_NodeId(node) == WML_CDATA_SECTION ? 0 : substitute_attributes(sub, node, vars);
    if (Node_Kind(node) == &NodeKinds[KIND_TEXT]) {
        void *parent = Node_Parent(sub->tree, node);
        return parent && Wml_NodeId(parent) == WML_CDATA_SECTION ? 0 : substitute_text(sub, node, vars);
    }
    return 0;
}

}  // namespace

void WmlSubstitution_Init(WmlSubstitution *sub, DocumentTree *tree, const TextDecoder *decoder, int lenient,
                          CharsetId document_charset)
{
    // tree and decoder are borrowed pointers and have to outlive the substitution.
    sub->tree = tree;
    sub->decoder = decoder;
    sub->lenient = lenient;
    sub->document_charset = document_charset;
    // Records are chained through their own link field, so each is a separate allocation that
    // WmlSubstitution_Free has to free.
    GrowHash_Init(&sub->sources, (int32_t)offsetof(WmlSource, link), record_hash, nullptr);
}

void WmlSubstitution_Free(WmlSubstitution *sub)
{
    uint32_t position = 0;
    WmlSource *r = nullptr;
    // Collect first: the records leave the table one by one.
    for (;;) {
        r = (WmlSource *)GrowHash_Iterate(&sub->sources, &position, r);
        if (!r)
            break;
        void *node = r->node;
        if (Node_IsElement(node)) {
            ElementNode *e = (ElementNode *)node;
            // Equal pointers mean the element still has its source list, so there is nothing to
            // undo.
            if (e->attributes != r->attributes) {
                // Same order as in substitute_attributes: take the result out of the index, free
                // it, put the source back, then index that.
                uint32_t mask = 0;
                for (AttributeBlock *b = e->attributes; b; b = AttrBlock_Next(sub->tree, b))
                    mask |= b->mask;
                if (mask & INDEXED)
                    (void)AttrIndex_Remove(sub->tree, sub->decoder, node, mask & INDEXED);
                AttrList_Free(sub->tree, e->attributes);
                e->attributes = r->attributes;
                mask = 0;
                for (AttributeBlock *b = e->attributes; b; b = AttrBlock_Next(sub->tree, b))
                    mask |= b->mask;
                if (mask & INDEXED)
                    (void)AttrIndex_Add(sub->tree, sub->decoder, node, mask & INDEXED);
            }
        } else {
            ((TextNode *)node)->offset = r->offset;
            ((TextNode *)node)->length = r->length;
        }
    }
    // Then free the records.
    for (;;) {
        // Iteration restarts each time, because removing a record changes the table under a
        // running position.
        position = 0;
        r = (WmlSource *)GrowHash_Iterate(&sub->sources, &position, nullptr);
        if (!r)
            break;
        // The record must leave the table before it is freed, as the chain runs through it.
        GrowHash_Remove(&sub->sources, r, hash_of_node(r->node));
        Heap_Free(r);
    }
    GrowHash_Free(&sub->sources);
}

int32_t Wml_SubstituteSubtree(WmlSubstitution *sub, void *node, const WmlVarTable *vars, HandleString *error_text)
{
    DocumentTree *tree = sub->tree;
    void *n = node;
    while (n) {
        // The first failure ends the walk; nodes before it keep their substituted state.
        int32_t r = substitute_node(sub, n, vars);
        if (r) {
            // Only -8 gives a report text. It then belongs to the caller, and is 0 if it could not
            // be built.
            if (r == -8 && error_text)
                *error_text = error_text_of(sub, n);
            return r;
        }
        // Document order below node.
        void *next = Node_FirstChild(tree, n);
        if (!next) {
            void *at = n;
            // Climbs to the nearest ancestor with a next sibling, but not past node, so node's own
            // siblings stay out. With children A (holding A1) and B, the walk goes node, A, A1, up
            // to A, then B, and ends.
            while (at && at != node && !Node_Next(tree, at))
                at = Node_Parent(tree, at);
            next = at && at != node ? Node_Next(tree, at) : nullptr;
        }
        n = next;
    }
    return 0;
}

int32_t Wml_SetVar(WmlSubstitution *sub, void *setvar, WmlVars *vars)
{
    // The result is 1 when the variable was set, 0 when there was nothing to set and -6 on
    // failure.
    if (!vars)
        return 0;
    // References in the setvar's own attributes are resolved first, with the values from before
    // this assignment: with a at 1, setting a to "$(a)2" gives 12.
    int32_t r = substitute_attributes(sub, setvar, vars->current);
    if (r == -6)
        return -6;
    DocumentTree *tree = sub->tree;
    int32_t no = -1, nl = 0, vo = -1, vl = 0;
    // The name needs at least one byte, while an empty value passes and reaches Wml_VarSet with
    // length 0.
    if (!Attr_FindOnElement(tree, setvar, nullptr, WML_AT_NAME, WML_VOCABULARY, &no, &nl) || no < 0 || nl <= 0 ||
        !Attr_FindOnElement(tree, setvar, nullptr, WML_AT_VALUE, WML_VOCABULARY, &vo, &vl) || vo < 0)
        return 0;
    // If the name cannot be copied the value is not tried. Both copies are freed below, whether or
    // not the variable was set.
    HandleString name = text_copy(tree, (uint32_t)no, nl);
    HandleString value = name ? text_copy(tree, (uint32_t)vo, vl) : 0;
    int ok = name && value;
    if (ok) {
        ok = Wml_VarSet(vars, (const char *)Heap_Lock(name), nl, (const char *)Heap_Lock(value), vl, 1);
        Heap_Unlock(value);
        Heap_Unlock(name);
    }
    if (name)
        Heap_FreeHandleAndBlock(name);
    if (value)
        Heap_FreeHandleAndBlock(value);
    return ok ? 1 : -6;
}
