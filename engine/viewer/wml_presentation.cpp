// wml_presentation.cpp: table normalisation, do actions, paragraph modes and links (see wml_presentation.h).
#include "engine/viewer/wml_presentation.h"

#include "engine/base/node_heap.h"
#include "engine/base/strings.h"
#include "engine/markup/names.h"
#include "engine/markup/wml_vocabulary.h"
#include "engine/net/pictograms.h"
#include "engine/viewer/wml_card_timing.h"
#include "engine/viewer/wml_deck.h"

namespace {

// The outputs are set before the search, so a miss leaves -1 and 0. Offsets are handed out instead
// of pointers because the text may be read only while it is locked.
int find(DocumentTree *tree, void *element, int32_t id, int32_t *offset, int32_t *length)
{
    *offset = -1;
    *length = 0;
    return ((ElementNode *)element)->attributes &&
           Attr_FindOnElement(tree, element, nullptr, id, WML_VOCABULARY, offset, length) && *offset >= 0;
}

int same_attribute(DocumentTree *tree, void *a, void *b, int32_t id)
{
    int32_t ao, al, bo, bl;
    // An attribute missing on either element is no match, even when both lack it.
    int ha = find(tree, a, id, &ao, &al), hb = find(tree, b, id, &bo, &bl);
    if (!ha || !hb)
        return 0;
    const char *text = Document_LockText(tree);
    int same = Str_Equal(text + ao, al, text + bo, bl);
    Document_UnlockText(tree);
    return same;
}

void *make_element(DocumentTree *tree, const VocabularyRecord *v, int32_t id)
{
    // Ids from WML_ELEMENT_ROWS on come from a second table, that of the made elements. The new
    // element is in no parent until the caller inserts it.
    const KeywordRow *row = id < WML_ELEMENT_ROWS ? Wml_ElementRow(id) : Wml_MadeRow(id);
    QName name = QName_MakeStatic(v, row);
    return row ? Node_CreateElement(tree, &name, nullptr, -1, 0) : nullptr;
}

void move_children(DocumentTree *tree, void *from, void *to)
{
    // Moving a child changes its sibling links, so the loop asks for the first child again each
    // time instead of stepping on. Appending at the end keeps the order.
    for (void *c = Node_FirstChild(tree, from); c; c = Node_FirstChild(tree, from))
        NodeHeap_InsertBefore(&tree->heap, to, nullptr, c);
}

// Do elements under the node: descending into card, template, fieldset, p and pre.
void collect_dos(DocumentTree *tree, void *node, void **out, int32_t *n, int32_t capacity)
{
    for (void *c = Node_FirstChild(tree, node); c && *n < capacity; c = Node_Next(tree, c)) {
        int32_t id = Wml_NodeId(c);
        if (id == WML_DO) {
            int named_already = 0;
            // The count and the list are shared by all levels of the recursion, so a do inside a
            // fieldset is also checked against those found before it, and the first of a name in
            // document order stays.
            for (int32_t k = 0; k < *n && !named_already; k++)
                named_already = same_attribute(tree, out[k], c, WML_AT_NAME);
            if (!named_already)
                out[(*n)++] = c;
        } else if (id == WML_FIELDSET || id == WML_P || id == WML_PRE) {
            collect_dos(tree, c, out, n, capacity);
        }
    }
}

int is_noop(DocumentTree *tree, void *element)
{
    void *task = nullptr;
    return Wml_FindTask(tree, element, &task) == WML_TASK_NOOP;
}

}  // namespace

int Wml_NormaliseTable(DocumentTree *tree, const VocabularyRecord *v, void *table)
{
    // A tbody marks a table that is already normalised, so a second call changes nothing.
    for (void *c = Node_FirstChild(tree, table); c; c = Node_Next(tree, c))
        if (Wml_NodeId(c) == WML_TBODY)
            return 1;
    int64_t columns = 1;
    int32_t offset, length;
    if (find(tree, table, WML_AT_COLUMNS, &offset, &length)) {
        // A count that does not parse or is below 1 becomes one column. The later code relies on
        // at least 1.
        if (!Wml_ParseDecimal(Document_LockText(tree) + offset, length, &columns) || columns < 1)
            columns = 1;
        Document_UnlockText(tree);
    }
    if (columns > 1024)
        columns = 1024;   // a hostile count pads no further
    char align[1024];
    int32_t align_length = 0;
    // The letters, one for each column, are copied out because the rows are changed below, after
    // the text has been unlocked.
    if (find(tree, table, WML_AT_ALIGN, &offset, &length)) {
        align_length = length < (int32_t)sizeof align ? length : (int32_t)sizeof align;
        Mem_Copy(align, Document_LockText(tree) + offset, align_length);
        Document_UnlockText(tree);
    }
    // Made before anything moves, so a failure here leaves the table as it was. The children must
    // move before the tbody is inserted, or it would be among the children to move.
    void *body = make_element(tree, v, WML_TBODY);
    if (!body)
        return 0;
    move_children(tree, table, body);
    NodeHeap_InsertBefore(&tree->heap, table, nullptr, body);
    const KeywordRow *align_row = Wml_AttributeRow(WML_AT_ALIGN);
    QName align_name = QName_MakeStatic(v, align_row);
    for (void *row = Node_FirstChild(tree, body); row; row = Node_Next(tree, row)) {
        if (Wml_NodeId(row) != WML_TR)
            continue;
        int32_t cells = 0;
        void *last = nullptr;
        for (void *cell = Node_FirstChild(tree, row); cell;) {
            // The next cell is fetched first because a surplus cell is freed further down.
            void *next = Node_Next(tree, cell);
            if (Wml_NodeId(cell) != WML_TD) {
                cell = next;
                continue;
            }
            // With 2 columns and align "LR", a row of three cells gives L to the first and R to
            // the second, and the third's content joins the second. A row of one cell gets one
            // empty cell added.
            if (cells < columns) {
                int32_t ao, al;
                // A cell's own align wins, and columns past the end of the table's align text get
                // none.
                if (cells < align_length && !find(tree, cell, WML_AT_ALIGN, &ao, &al)) {
                    char letter = align[cells];
                    if (!AttrChain_Append(tree, cell, AttrChain_Last(tree, ((ElementNode *)cell)->attributes), nullptr,
                                          0, nullptr, 0, &align_name, &letter, 1, 0))
                        return 0;
                }
                // Since columns is at least 1, the first cell of a row always passes here, so last
                // is not null when a surplus cell needs it.
                last = cell;
                cells++;
            } else {
                // A cell beyond the columns: its content joins the last allowed cell after a blank.
                if (!Node_AppendText(tree, last, " ", 1, 0, -1))
                    return 0;
                // The content must leave the surplus cell before that cell is unlinked and freed.
                move_children(tree, cell, last);
                NodeHeap_Unlink(&tree->heap, cell);
                Node_Free(tree, cell);
            }
            cell = next;
        }
        for (; cells < columns; cells++) {
            void *cell = make_element(tree, v, WML_TD);
            if (!cell)
                return 0;
            NodeHeap_InsertBefore(&tree->heap, row, nullptr, cell);
        }
    }
    return 1;
}

int32_t Wml_CollectDoActions(DocumentTree *tree, void *card, void *template_element, void **out, int32_t capacity)
{
    void *from_template[WML_DO_ACTIONS_MAX];
    int32_t t = 0, n = 0;
    if (template_element)
        collect_dos(tree, template_element, from_template, &t, WML_DO_ACTIONS_MAX);
    if (card)
        collect_dos(tree, card, out, &n, capacity);
    // Noops are still in the list during this comparison. A card's do named "back" with a noop
    // keeps out the template's "back" and is then dropped itself, so neither is left; filtering
    // first would let the template's through.
    for (int32_t k = 0; k < t && n < capacity; k++) {
        int named = 0;
        for (int32_t j = 0; j < n && !named; j++)
            named = same_attribute(tree, out[j], from_template[k], WML_AT_NAME);
        if (!named)
            out[n++] = from_template[k];
    }
    // A noop task hides its do (and so the template's of its name).
    int32_t kept = 0;
    for (int32_t k = 0; k < n; k++)
        if (!is_noop(tree, out[k]))
            out[kept++] = out[k];
    return kept;
}

int32_t Wml_ParagraphWrapping(DocumentTree *tree, void *card, uint8_t *wraps, int32_t capacity)
{
    int32_t n = 0;
    int wrap = 1;
    for (void *c = Node_FirstChild(tree, card); c; c = Node_Next(tree, c)) {
        if (Wml_NodeId(c) != WML_P)
            continue;
        int32_t offset, length;
        // The mode carries over to later paragraphs: no mode, nowrap, no mode, wrap gives 1, 0, 0,
        // 1. An unknown value changes nothing.
        if (find(tree, c, WML_AT_MODE, &offset, &length)) {
            const char *text = Document_LockText(tree);
            if (Str_Equal(text + offset, length, "nowrap", 6))
                wrap = 0;
            else if (Str_Equal(text + offset, length, "wrap", 4))
                wrap = 1;
            Document_UnlockText(tree);
        }
        if (n < capacity)
            wraps[n] = (uint8_t)wrap;
        // Paragraphs beyond the capacity are counted but not written, so the result can exceed the
        // number of entries filled.
        n++;
    }
    return n;
}

int Wml_IsLink(DocumentTree *tree, void *element)
{
    void *task = nullptr;
    int32_t kind = Wml_FindTask(tree, element, &task);
    if (kind == WML_TASK_GO) {
        int32_t offset, length;
        // A go needs an href to lead anywhere. For an a element the task is the element itself, so
        // its own href is tested; otherwise it is that of the go found below.
        return task && find(tree, task, WML_AT_HREF, &offset, &length);
    }
    return 1;
}

int32_t Wml_DoType(const char *text, int32_t length)
{
    static const char *const kTypes[] = {"accept", "prev", "help", "reset", "options", "delete"};
    for (int32_t i = 0; i < (int32_t)(sizeof kTypes / sizeof kTypes[0]); i++)
        if (Str_Equal(text, length, kTypes[i], Str_Length(kTypes[i])))
            return WML_DO_ACCEPT + i;
    if (Str_StartsWith(text, length, "vnd.", 4))
        return WML_DO_VENDOR;
    if (Str_StartsWith(text, length, "x-", 2))
        return WML_DO_EXPERIMENTAL;
    return WML_DO_OTHER;
}

void Wml_DescribeDo(DocumentTree *tree, void *element, WmlDoRecord *out)
{
    out->element = element;
    int32_t type_offset, type_length;
    if (!find(tree, element, WML_AT_TYPE, &type_offset, &type_length))
        type_offset = -1, type_length = 0;
    const char *text = Document_LockText(tree);
    out->type = type_offset >= 0 ? Wml_DoType(text + type_offset, type_length) : WML_DO_OTHER;
    int32_t offset, length;
    out->optional = find(tree, element, WML_AT_OPTIONAL, &offset, &length) &&
                    Str_Equal(text + offset, length, "true", 4);
    Document_UnlockText(tree);
    auto text_or_type = [&](int32_t id, int32_t *o, int32_t *l) {
        // An absent or empty label or name takes the span of the type: type "prev" without a label
        // is labelled "prev", length 4. If the type is missing too, the offset is -1, which a
        // reader must check before using it.
        if (!find(tree, element, id, o, l) || *l == 0) {
            *o = type_offset;
            *l = type_length;
        }
    };
    text_or_type(WML_AT_LABEL, &out->label_offset, &out->label_length);
    text_or_type(WML_AT_NAME, &out->name_offset, &out->name_length);
}

int Wml_ImageSource(DocumentTree *tree, void *img, int32_t *offset, int32_t *length, int *local)
{
    *local = 0;
    if (find(tree, img, WML_AT_LOCALSRC, offset, length)) {
        PictOpenState state;
        const char *text = Document_LockText(tree);
        // Something must follow the 5 characters of "pict:", and the pictogram must open; the
        // state is used for nothing else. If either fails, the src search below overwrites the
        // offset and length.
        int held = *length > 5 && Str_EqualNoCase(text + *offset, 5, "pict:", 5) &&
                   Pict_Open(text + *offset, *length, &state);
        Document_UnlockText(tree);
        if (held) {
            *local = 1;
            return 1;
        }
    }
    return find(tree, img, WML_AT_SRC, offset, length);
}
