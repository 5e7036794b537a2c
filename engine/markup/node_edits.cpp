// node_edits.cpp: attribute and character-data edits of a live page document.
#include "engine/markup/node_edits.h"

#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "engine/markup/attr_index.h"
#include "engine/markup/names.h"
#include "engine/markup/tree_edits.h"

// Changes attributes and character data of nodes that are already in a page document. An attribute
// edit looks the record up, asks the page maker or builder for permission and class bits, brings
// the attribute index into line when the element hangs under the main root, then reports the
// change and records a mutation. A text edit stores the new bytes in the tree's text buffer,
// points the node at them, frees the old ones, tells the page maker and records a mutation.
// Splitting and normalizing build on Text_SetData and on the child insertion and removal calls,
// and make a trial call to those before changing anything.
enum : uint32_t { INDEXED_CLASSES = 7, ALL_CLASSES = 7 };

// Climbs the parent links until it meets the heap's root; the root itself counts, and a null node
// or a detached chain gives 0. The attribute edits use this to decide whether the index has to
// follow a change.
static int in_main_tree(const DocumentTree *tree, void *node)
{
    for (; node; node = Node_Parent(tree, node))
        if (node == tree->heap.root)
            return 1;
    return 0;
}

// ---------------------------------------------------------------- announcements

int32_t PageDoc_AttrChanging(PageDocument *pd, void *element, const void *attribute, uint32_t *class_bits)
{
    *class_bits = 0;
    // The page maker takes precedence. The builder is asked when there is no maker, so a maker
    // that lacks the hook does not fall through to it.
    PageMaker *maker = PageDoc_PageMaker(pd);
    if (maker && maker->attr_changing)
        return maker->attr_changing(maker->handler, element, attribute, class_bits);
    DocumentBuilder *builder = pd->session.builder;
    if (!maker && builder && builder->attribute_changing)
        return builder->attribute_changing(&pd->session, element, attribute, class_bits);
    // Nobody could classify the attribute. As a nonzero status this makes the set and remove calls
    // stop before they touch the element.
    return -10;
}

// Picks its listener as PageDoc_AttrChanging does, but a missing hook counts as success because
// the edit has already been made. The builder's hook is not given the origin.
int32_t PageDoc_AttrChanged(PageDocument *pd, void *element, const void *attribute, const char *value,
                            int32_t length, const OriginRecord *origin)
{
    PageMaker *maker = PageDoc_PageMaker(pd);
    if (maker && maker->attr_changed)
        return maker->attr_changed(maker->handler, element, attribute, value, length, origin);
    DocumentBuilder *builder = pd->session.builder;
    if (!maker && builder && builder->attribute_changed)
        return builder->attribute_changed(&pd->session, element, attribute, value, length);
    return 0;
}

// ---------------------------------------------------------------- attributes

static const TextDecoder *decoder_of(PageDocument *pd) { return &pd->session.decoder; }

// Returns 1, or 0 when the chain or the index could not be updated. How much of the index is
// touched depends on the last block: with 5 records it is replaced, so every class is taken out
// and added again; with 24 records, or no block yet, a new block is chained and the new
// attribute's own class bits suffice.
int Element_AppendAttribute(PageDocument *pd, void *element, AttributeBlock *last, const char *uri,
                            int32_t uri_length, const char *prefix, int32_t prefix_length, const QName *name,
                            const char *value, int32_t length, uint32_t class_bits)
{
    DocumentTree *tree = &pd->tree;
    int main = in_main_tree(tree, element);
    // A block with room is replaced by a larger copy: its index entries go with it.
    int replaced = last && last->count < ATTR_BLOCK_MAX;
    if (main && replaced && !AttrIndex_Remove(tree, decoder_of(pd), element, ALL_CLASSES))
        return 0;
    // The result is kept rather than tested here, so that entries taken out above are put back
    // even when the append fails.
    int ok = AttrChain_Append(tree, element, last, uri, uri_length, prefix, prefix_length, name, value, length,
                              class_bits);
    uint32_t add = replaced ? ALL_CLASSES : class_bits & INDEXED_CLASSES;
    if (main && add && !AttrIndex_Add(tree, decoder_of(pd), element, add))
        return 0;
    return ok;
}

// Builds the name of a namespaced attribute: a static row if the element type's resolver knows it,
// else a dynamic name. Returns 0 with a name the caller must release, -10 when the element's
// vocabulary has no resolver, the builder has no registry or the element's name has no text, and
// ST_NO_MEMORY when no dynamic name can be made.
int32_t Element_AttributeQNameNS(PageDocument *pd, void *element, const char *uri, int32_t uri_length,
                                 const char *local, int32_t local_length, QName *out)
{
    ElementNode *e = (ElementNode *)element;
    const VocabularyRecord *v = e->name.vocabulary;
    const DocumentTypeRecord *own = v ? v->type : nullptr;
    NamespaceRegistry *registry = pd->session.builder ? pd->session.builder->vocabularies : nullptr;
    NameText element_text;
    if (!own || !own->resolver || !registry || !QName_Text(&e->name, 1, &element_text))
        return -10;
    Atom element_uri = e->ns ? e->ns->uri : nullptr;
    const DocumentTypeRecord *type = uri ? NamespaceRegistry_Find(registry, uri, uri_length, 1) : nullptr;
    const KeywordRow *row = own->resolver(registry, type ? type : own, element_uri ? Atom_Text(element_uri) : uri,
                                          element_uri ? Atom_Length(element_uri) : uri_length, local, local_length);
    // QName_Text succeeded above, so its text must be ended before any of the returns below.
    QName_EndText(&e->name, 1);
    // A row means something only together with the vocabulary it came from, so the descriptor
    // follows the type that was handed to the resolver: the one found for the URI, else the
    // element's own.
    const VocabularyRecord *vocabulary = type ? NamespaceRegistry_Vocabulary(registry, type->vocabulary) : v;
    // A row with id 0xFFFF counts as no match, and the name becomes dynamic.
    if (row && row->id != 0xFFFF && vocabulary) {
        *out = QName_MakeStatic(vocabulary, row);
        return 0;
    }
    const VocabularyRecord *unknown = Vocab_Descriptor(&pd->session, -1);
    if (!Vocabulary_IsDynamic(unknown) || !QName_MakeDynamic(out, unknown, local, local_length))
        return ST_NO_MEMORY;
    return 0;
}

// The name of a new attribute without namespace: a row of the element's
// vocabulary, else a dynamic name of the tree's default descriptor.
static int32_t plain_attribute_name(PageDocument *pd, ElementNode *e, const char *local, int32_t length, QName *out)
{
    const VocabularyRecord *v = e->name.vocabulary;
    const DocumentTypeRecord *type = v ? v->type : nullptr;
    // A vocabulary without a type or without a lookup simply yields no row, which leads to the
    // dynamic name below.
    const KeywordRow *row = type && type->attribute_lookup ? type->attribute_lookup(local, length, 0) : nullptr;
    if (row && row->id != 0xFFFF) {
        *out = QName_MakeStatic(v, row);
        return 0;
    }
    // The first settings slot holds the default descriptor. If it is absent or not dynamic, the
    // result is the same status as for a failed allocation.
    const intptr_t *settings = pd->tree.settings;
    const VocabularyRecord *fallback = settings ? (const VocabularyRecord *)settings[0] : nullptr;
    if (!Vocabulary_IsDynamic(fallback) || !QName_MakeDynamic(out, fallback, local, length))
        return ST_NO_MEMORY;
    return 0;
}

// The record of the attribute, or null; *last the chain's last block.
static AttributeRecord *find_attribute(PageDocument *pd, ElementNode *e, const char *uri, int32_t uri_length,
                                       const char *local, int32_t length, AttributeBlock **last)
{
    DocumentTree *tree = &pd->tree;
    AttributeBlock *block = nullptr;
    // The index counts within the block handed back, not along the whole chain. The returned
    // pointer points into that block, so it must not be used after an append has replaced the
    // block.
    int32_t index = uri ? Attr_FindQualified(tree, e->attributes, uri, uri_length, local, length, nullptr,
                                             nullptr, &block)
                        : Attr_FindNoCase(tree, e->attributes, local, length, &block);
    *last = AttrChain_Last(tree, e->attributes);
    return index >= 0 && block ? &block->records[index] : nullptr;
}

// Adds the attribute or changes its value. A null value stores the attribute without a value,
// which differs from an empty one. Returns 0 or the first failing status; an empty local name, a
// negative length or a node that is not an element gives ST_INVALID.
int32_t Element_SetAttribute(PageDocument *pd, void *element, const char *uri, int32_t uri_length,
                             const char *prefix, int32_t prefix_length, const char *local, int32_t local_length,
                             const char *value, int32_t value_length, const OriginRecord *origin)
{
    DocumentCheckScope check(&pd->tree);
    DocumentTree *tree = &pd->tree;
    ElementNode *e = (ElementNode *)element;
    if (Node_Type(element) != NODE_ELEMENT || local_length <= 0 || value_length < 0)
        return ST_INVALID;
    AttributeBlock *last = nullptr;
    AttributeRecord *record = find_attribute(pd, e, uri, uri_length, local, local_length, &last);
    uint32_t class_bits = 0;
    if (!record) {
        QName name;
        int32_t status = uri ? Element_AttributeQNameNS(pd, element, uri, uri_length, local, local_length, &name)
                             : plain_attribute_name(pd, e, local, local_length, &name);
        if (status)
            return status;
        // Asked before the element changes, so a refusal leaves it as it was. The class bits it
        // fills in are needed by the append.
        status = PageDoc_AttrChanging(pd, element, &name, &class_bits);
        if (status == 0 && !Element_AppendAttribute(pd, element, last, uri, uri_length, prefix, prefix_length,
                                                    &name, value, value ? value_length : 0, class_bits))
            status = -6;
        if (status == 0)
            status = PageDoc_AttrChanged(pd, element, &name, value, value_length, origin);
        // This copy of the name may hold an Atom reference of its own, so it is released whatever
        // the status, but not before the change report has read it.
        QName_Release(&name);
        if (status == 0 && !PageDoc_Mutation(pd, MUT_ATTRIBUTE | MUT_CHANGED, element))
            status = -6;
        return status;
    }
    // Here the listener gets the record, while the branch above passes a bare QName. The name is
    // the record's first member, so a QName can be read at either pointer.
    int32_t status = PageDoc_AttrChanging(pd, element, record, &class_bits);
    if (status)
        return status;
    // Outside the main tree the mask is 0 and the index is left alone.
    uint32_t indexed = in_main_tree(tree, element) ? class_bits & INDEXED_CLASSES : 0;
    // The entries come out while the record still holds its old value and go back in once the new
    // one is set.
    if (indexed && !AttrIndex_Remove(tree, decoder_of(pd), element, indexed))
        return ST_NO_MEMORY;
    // An existing attribute takes over the caller's prefix. Declarations are shared and belong to
    // the tree, so the previous one is not released.
    if (uri)
        record->ns = NamespaceDecl_Find(tree, uri, uri_length, prefix, prefix_length);
    if (value) {
        uint32_t offset = 0;
        int32_t stored = 0;
        // The new text is stored before the old is freed, so a failed allocation leaves the record
        // pointing at its old value. The record takes the stored length, not the caller's.
        if (!Document_StoreText(tree, value, value_length, STORE_LINES, &offset, &stored))
            return ST_NO_MEMORY;
        if (record->value_offset >= 0 && record->value_length > 0)
            Document_FreeText(tree, (uint32_t)record->value_offset, record->value_length);
        record->value_offset = (int32_t)offset;
        record->value_length = stored;
    } else {
        // An offset of -1 or a length of 0 means there are no bytes to give back.
        if (record->value_offset >= 0 && record->value_length > 0)
            Document_FreeText(tree, (uint32_t)record->value_offset, record->value_length);
        record->value_offset = -1;
        record->value_length = 0;
    }
    if (indexed && !AttrIndex_Add(tree, decoder_of(pd), element, indexed))
        return ST_NO_MEMORY;
    status = PageDoc_AttrChanged(pd, element, record, value, value_length, origin);
    // A mutation is recorded when the listener accepted the change; any other status goes to the
    // caller as it is.
    if (status == 0 && !PageDoc_Mutation(pd, MUT_ATTRIBUTE | MUT_CHANGED, element))
        status = -6;
    return status;
}

// Empties the record in place; the block keeps its size and count, and a record with a null name
// matches nothing in later searches. Removing an attribute that is not there returns 0 without
// announcing anything.
int32_t Element_RemoveAttribute(PageDocument *pd, void *element, const char *uri, int32_t uri_length,
                                const char *local, int32_t local_length, const OriginRecord *origin)
{
    DocumentCheckScope check(&pd->tree);
    DocumentTree *tree = &pd->tree;
    if (Node_Type(element) != NODE_ELEMENT)
        return ST_INVALID;
    AttributeBlock *last = nullptr;
    AttributeRecord *record = find_attribute(pd, (ElementNode *)element, uri, uri_length, local, local_length, &last);
    if (!record)
        return 0;
    uint32_t class_bits = 0;
    int32_t status = PageDoc_AttrChanging(pd, element, record, &class_bits);
    if (status)
        return status;
    QName name;
    // The record's name is released before the change is reported, so the report needs a copy that
    // holds its own reference.
    if (!QName_Copy(&name, &record->name))
        return ST_NO_MEMORY;
    uint32_t indexed = in_main_tree(tree, element) ? class_bits & INDEXED_CLASSES : 0;
    if (indexed && !AttrIndex_Remove(tree, decoder_of(pd), element, indexed)) {
        QName_Release(&name);
        return ST_NO_MEMORY;
    }
    if (record->value_offset >= 0 && record->value_length > 0)
        Document_FreeText(tree, (uint32_t)record->value_offset, record->value_length);
    QName_Release(&record->name);
    // Nulled right after the release so that freeing the block later does not drop the same Atom
    // reference again.
    record->name = QName{nullptr, nullptr};
    record->value_offset = 0;
    record->value_length = 0;
    record->ns = nullptr;
    status = PageDoc_AttrChanged(pd, element, &name, nullptr, 0, origin);
    QName_Release(&name);
    if (status == 0 && !PageDoc_Mutation(pd, MUT_ATTRIBUTE | MUT_ATTR_REMOVED, element))
        status = -6;
    return status;
}

// ---------------------------------------------------------------- text

static int is_plain_text(const void *node) { return Node_Kind(node) == &NodeKinds[KIND_TEXT]; }

// Wider than is_plain_text, which compares the kind: a text node of another kind passes here but
// cannot be appended to.
static int is_char_data(const void *node)
{
    uint32_t type = Node_Type(node);
    return type == NODE_TEXT || type == NODE_COMMENT || type == NODE_CDATA;
}

// Replaces the node's whole data. The new bytes are stored before the old are freed, so running
// out of memory leaves the node unchanged.
int32_t Text_SetData(PageDocument *pd, void *node, const char *text, int32_t length, const OriginRecord *)
{
    DocumentCheckScope check(&pd->tree);
    DocumentTree *tree = &pd->tree;
    if (!is_char_data(node) || length < 0)
        return ST_INVALID;
    TextNode *t = (TextNode *)node;
    uint32_t offset = 0;
    int32_t stored = 0;
    // Kept as written, as parsed text is: its element's white-space decides
    // what shows.
    if (!Document_StoreText(tree, text, length, STORE_LINES, &offset, &stored))
        return ST_NO_MEMORY;
    uint32_t old_offset = t->offset;
    int32_t old_length = t->length;
    t->offset = offset;
    t->length = stored;
    // New data turns a text node of any kind into plain text; comments and CDATA sections keep
    // theirs. Text_Split saves the kind beforehand for this reason.
    if (Node_Type(node) == NODE_TEXT)
        t->kind = &NodeKinds[KIND_TEXT];
    if (old_length > 0)
        Document_FreeText(tree, old_offset, old_length);
    PageMaker *maker = PageDoc_PageMaker(pd);
    if (maker && maker->text_replaced) {
        // The last argument is the signed distance the text moved: from offset 100 to 340 it is
        // 240, the other way round -240. The 64-bit subtraction keeps the unsigned offsets from
        // wrapping.
        int32_t status = maker->text_replaced(maker->handler, node, offset, stored,
                                              (int32_t)((int64_t)offset - (int64_t)old_offset));
        if (status)
            return status;
    }
    return PageDoc_Mutation(pd, MUT_CHARDATA | MUT_CHANGED, node) ? 0 : -6;
}

// Extends a plain text node. Returns -1 when the node cannot be extended, either because of its
// kind or because its bytes cannot grow in place; that is distinct from ST_INVALID and
// ST_NO_MEMORY.
int32_t Text_AppendData(PageDocument *pd, void *node, const char *text, int32_t length, uint32_t options)
{
    DocumentCheckScope check(&pd->tree);
    DocumentTree *tree = &pd->tree;
    if (!is_plain_text(node))
        return -1;
    if (length < 0)
        return ST_INVALID;
    TextNode *t = (TextNode *)node;
    uint32_t old_offset = t->offset;
    int32_t old_length = t->length;
    int free_list = (tree->flags & TREE_FREE_LIST) != 0;
    // Without a free list text grows in place, which needs the node's bytes to be the last ones in
    // use: offset 100 and length 20 fit when text_used is 120, but not when it is 150.
    if (!free_list && (int64_t)t->offset + t->length != tree->text_used)
        return -1;
    // Collapsed text: a blank run across the join stays one blank.
    if (t->length > 0 && options == 0) {
        const char *base = Document_LockText(tree);
        int ends_blank = Char_Is((uint8_t)base[t->offset + (uint32_t)t->length - 1], CC_SPACE_OR_CONTROL);
        Document_UnlockText(tree);
        // Drops leading blanks of the addition when the node already ends in one: "one " plus "
        // two" becomes "one two".
        while (ends_blank && length > 0 && Char_Is((uint8_t)text[0], CC_SPACE_OR_CONTROL)) {
            text++;
            length--;
        }
        // The addition was nothing but blanks, so the node is unchanged and neither the page maker
        // nor the mutation record hears of it.
        if (length == 0)
            return 0;
    }
    if (free_list) {
        uint32_t added_offset = 0, joined = 0;
        int32_t added = 0, joined_length = 0;
        // The addition is stored on its own first because the options may change its length, and
        // the joined run must be sized from the stored length.
        if (!Document_StoreText(tree, text, length, options, &added_offset, &added))
            return ST_NO_MEMORY;
        // The sum is taken in 64 bits, so it cannot overflow before it is held against the limit.
        // Storing with a null text reserves the run that the two copies below fill.
        if ((int64_t)old_length + added > 0x3fffffff ||
            !Document_StoreText(tree, nullptr, old_length + added, 0, &joined, &joined_length)) {
            // The temporary piece is given back; the node still points at its old text.
            Document_FreeText(tree, added_offset, added);
            return ST_NO_MEMORY;
        }
        Document_CopyText(tree, tree, old_offset, old_length, joined);
        Document_CopyText(tree, tree, added_offset, added, joined + (uint32_t)old_length);
        // Both sources may go now that their bytes are in the joined run.
        if (old_length > 0)
            Document_FreeText(tree, old_offset, old_length);
        if (added > 0)
            Document_FreeText(tree, added_offset, added);
        t->offset = joined;
        t->length = joined_length;
    } else {
        uint32_t offset = 0;
        int32_t added = 0;
        if (!Document_StoreText(tree, text, length, options, &offset, &added))
            return ST_NO_MEMORY;
        // The stored bytes landed directly behind the node's own, so the offset stays and the
        // length grows.
        t->length += added;
    }
    PageMaker *maker = PageDoc_PageMaker(pd);
    if (maker && maker->text_appended) {
        int32_t status = maker->text_appended(maker->handler, node, t->offset, t->length, old_offset, old_length);
        if (status)
            return status;
    }
    // Fragment documents skip the mutation record.
    if (!(pd->flags & PD_FRAGMENT) && !PageDoc_Mutation(pd, MUT_CHARDATA | MUT_CHANGED, node))
        return ST_NO_MEMORY;
    return 0;
}

// Converts a character range to bytes in the tree's charset. In UTF-8 "aéb" has 3 characters in 4
// bytes, so offset 1 and count 1 give byte offset 1 and byte count 2. An offset beyond the last
// character returns -8 and leaves both results at -1; an offset just at the end gives an empty
// range there.
int32_t Text_CharRangeToBytes(PageDocument *pd, void *node, int32_t offset, int32_t count, int32_t *byte_offset,
                              int32_t *byte_count)
{
    *byte_offset = *byte_count = -1;
    if (!is_char_data(node) || offset < 0 || count < 0)
        return ST_INVALID;
    DocumentTree *tree = &pd->tree;
    const TextNode *t = (const TextNode *)node;
    const char *base = Document_LockText(tree);
    CharsetText text = CharsetText_Make(base + t->offset, t->length, tree->charset);
    int32_t chars = CharsetText_CharCount(&text);
    int32_t result = -8;
    if (offset <= chars) {
        int32_t start = offset ? Charset_CharOffset(&text, offset, nullptr, nullptr) : 0;
        int32_t end = t->length;
        // A count that reaches or passes the end keeps the text's length as the end. The sum is
        // 64-bit, so a very large count is clipped instead of overflowing.
        if ((int64_t)offset + count < chars) {
            // Counting restarts at the range's first byte, hence start is added back to the
            // result.
            CharsetText rest = CharsetText_Make(base + t->offset + start, t->length - start, tree->charset);
            end = start + (count ? Charset_CharOffset(&rest, count, nullptr, nullptr) : 0);
        }
        *byte_offset = start;
        *byte_count = end - start;
        result = 0;
    }
    Document_UnlockText(tree);
    return result;
}

// True for nodes directly under the creation or removal root: they have a parent but no place in
// the page, so a split need not insert anything beside them.
static int parked(const DocumentTree *tree, void *node)
{
    void *parent = Node_Parent(tree, node);
    return parent == tree->creation_root || parent == tree->removal_root;
}

// Keeps the characters before offset in the node and moves the rest to a new text node. "hello"
// split at 2 leaves "he" and makes "llo". The new node follows the old one if that has a place in
// a tree; for a parked or parentless node it is just handed back in *out.
int32_t Text_Split(PageDocument *pd, void *node, int32_t offset, void **out, const OriginRecord *origin)
{
    DocumentCheckScope check(&pd->tree);
    *out = nullptr;
    DocumentTree *tree = &pd->tree;
    if (Node_Type(node) != NODE_TEXT)
        return ST_INVALID;
    void *parent = Node_Parent(tree, node);
    int is_parked = !parent || parked(tree, node);
    if (!is_parked) {
        // A trial call with no nodes to insert: if the parent would refuse, the split ends here
        // with the text untouched.
        int32_t status = PageDoc_InsertBefore(pd, parent, node, nullptr, nullptr, origin);
        if (status)
            return status;
    }
    int32_t at = 0, rest = 0;
    // A count of 0 asks for the byte position alone. An offset past the end becomes ST_INVALID.
    if (Text_CharRangeToBytes(pd, node, offset, 0, &at, &rest) != 0)
        return ST_INVALID;
    TextNode *t = (TextNode *)node;
    // Read now because Text_SetData below resets it to plain text.
    const NodeKind *kind = t->kind;
    int32_t tail_length = t->length - at;
    HandleString tail = HStr_Create(nullptr, tail_length);
    if (!tail)
        return ST_NO_MEMORY;
    char *tail_bytes = (char *)Heap_Lock(tail);
    // The tail is copied out of the text buffer first, since shortening the node frees the bytes
    // it lies in.
    std::memcpy(tail_bytes, Document_LockText(tree) + t->offset + (uint32_t)at, (size_t)tail_length);
    Document_UnlockText(tree);
    int32_t status = 0;
    // A split at the very end skips this: the node already holds exactly its head, and the new
    // node is made empty.
    if (t->length > at) {
        HandleString head = HStr_Create(nullptr, at);
        if (!head) {
            status = -6;
        } else {
            char *head_bytes = (char *)Heap_Lock(head);
            // Text_SetData stores into the text buffer, so it gets a separate copy of the head and
            // runs with the buffer unlocked.
            std::memcpy(head_bytes, Document_LockText(tree) + t->offset, (size_t)at);
            Document_UnlockText(tree);
            status = Text_SetData(pd, node, head_bytes, at, origin);
            Heap_Unlock(head);
            Heap_FreeHandleAndBlock(head);
        }
    }
    // The new node is made after the head was set, so a failure there leaves no stray node. Both
    // outcomes pass through the release of the tail before the status is checked.
    void *made = status ? nullptr : PageDoc_CreateTextNode(pd, tail_bytes, tail_length);
    Heap_Unlock(tail);
    Heap_FreeHandleAndBlock(tail);
    if (status)
        return status;
    if (!made)
        return ST_NO_MEMORY;
    // The tail takes over the kind the node had before the split, unless it is empty.
    if (kind != &NodeKinds[KIND_TEXT] && ((TextNode *)made)->length > 0)
        ((TextNode *)made)->kind = kind;
    *out = made;
    if (!is_parked)
        return PageDoc_InsertBefore(pd, parent, Node_Next(tree, node), made, made, origin);
    return 0;
}

// The first plain text node in the subtree followed by another one, or null.
static void *first_joinable(const DocumentTree *tree, void *node)
{
    // Searches depth first in document order, testing a child's own pair before going down into
    // it. A node returned here is sure to have a next sibling, which Node_Normalize relies on.
    for (void *child = Node_FirstChild(tree, node); child; child = Node_Next(tree, child)) {
        void *next = Node_Next(tree, child);
        if (is_plain_text(child) && next && is_plain_text(next))
            return child;
        void *inner = first_joinable(tree, child);
        if (inner)
            return inner;
    }
    return nullptr;
}

// Joins one run of adjacent plain text nodes per call. Returns -2 after a join, as further runs
// may remain, and 0 when none was found; normalizing a whole subtree means calling until 0 comes
// back.
int32_t Node_Normalize(PageDocument *pd, void *node, const OriginRecord *origin)
{
    DocumentCheckScope check(&pd->tree);
    DocumentTree *tree = &pd->tree;
    // A trial removal with no range, to learn whether the node accepts changes. Its -2 is turned
    // into -3 so that it is not mistaken for the result of a join.
    int32_t status = PageDoc_RemoveChild(pd, node, nullptr, nullptr, origin);
    if (status == -2)
        return -3;
    if (status)
        return status;
    void *first = first_joinable(tree, node);
    if (!first)
        return 0;
    HandleString joined = HStr_Create(nullptr, 0);
    if (!joined)
        return ST_NO_MEMORY;
    void *last = first;
    // Gathers the run up to the first sibling that is not plain text. For "a", "b", "c" the string
    // ends as "abc" and last is the third node.
    for (void *at = first; at && is_plain_text(at); at = Node_Next(tree, at)) {
        const TextNode *t = (const TextNode *)at;
        // Each piece is copied so that the text buffer is unlocked again before the string grows.
        HandleString piece = HStr_Create(Document_LockText(tree) + t->offset, t->length);
        Document_UnlockText(tree);
        int ok = piece && HStr_Append(joined, (const char *)Heap_Lock(piece), t->length);
        if (piece) {
            Heap_Unlock(piece);
            Heap_FreeHandleAndBlock(piece);
        }
        if (!ok) {
            Heap_FreeHandleAndBlock(joined);
            return ST_NO_MEMORY;
        }
        last = at;
    }
    // The later nodes of the run go first, and the first node receives the joined text if that
    // succeeded; a refused removal leaves its text as it was.
    status = PageDoc_RemoveChild(pd, Node_Parent(tree, first), Node_Next(tree, first), last, origin);
    if (status == 0) {
        const char *text = (const char *)Heap_Lock(joined);
        status = Text_SetData(pd, first, text, Str_Length(text), origin);
        Heap_Unlock(joined);
    }
    Heap_FreeHandleAndBlock(joined);
    return status ? status : -2;
}
