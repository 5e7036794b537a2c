// walker_tables.cpp: table attributes and cell content classes for the
// plain page walker (see the header).
#include "support/walker_tables.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "engine/layout/table_layout.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "support/document_order.h"

namespace {

// Turns attributes of tables, cells and columns into the numbers and flag words that layout takes,
// and classifies what a cell holds. Values are read through attribute, which hands back a trimmed,
// lower-case copy, so the parsers after it compare with lower-case words only. It returns true
// with an empty string for an attribute that is present without a value, which keeps that case
// apart from an absent one. WalkerTables_ElementData works from the element's attributes alone,
// while WalkerTables_CloseCell needs the cell's content complete and its box built.
bool attribute(DocumentTree *tree, void *element, int32_t id, std::string *out)
{
    int32_t offset, length;
    if (!Attr_FindOnElement(tree, element, nullptr, id, 0, &offset, &length))
        return false;
    out->clear();
    if (offset >= 0 && length > 0) {
        const char *text = Document_LockText(tree);
        out->assign(text + offset, length);
        Document_UnlockText(tree);
    }
    for (char &c : *out)
        c = (char)std::tolower((unsigned char)c);
    // For a value of white space alone start is npos, and the result is empty.
    size_t start = out->find_first_not_of(" \t\r\n\f"), end = out->find_last_not_of(" \t\r\n\f");
    *out = start == std::string::npos ? std::string() : out->substr(start, end - start + 1);
    return true;
}

// A non-negative integer attribute clamped to [low, high]; fallback when
// absent or not a number.
int32_t number(DocumentTree *tree, void *element, int32_t id, int32_t fallback, int32_t low, int32_t high)
{
    std::string v;
    // A sign is not a digit, so "-3" gives the fallback and is not clamped to low.
    if (!attribute(tree, element, id, &v) || v.empty() || !std::isdigit((unsigned char)v[0]))
        return fallback;
    // Reading at most 12 characters keeps the number far inside long long, and a longer run of
    // digits still ends at high. Text after the digits is ignored: "3px" gives 3.
    long long n = std::strtoll(v.substr(0, 12).c_str(), nullptr, 10);
    return n < low ? low : n > high ? high : (int32_t)n;
}

// Each value is the sum of its sides: hsides is 8 + 32 = 40, vsides is 16 + 64 = 80 and box is all
// four, 120. An unknown word gives 0, like void.
uint32_t frame_word(const std::string &v)
{
    static const struct {
        const char *name;
        uint32_t bits;
    } frames[] = {{"void", 0},  {"above", 8},   {"below", 32}, {"hsides", 40}, {"lhs", 64},
                  {"rhs", 16},  {"vsides", 80}, {"box", 120},  {"border", 120}};
    for (const auto &f : frames)
        if (v == f.name)
            return f.bits;
    return 0;
}

// "all" is rows and columns, 2 + 4 = 6, without the groups bit. Unknown words give 0, like none.
uint32_t rules_word(const std::string &v)
{
    return v == "groups" ? 1 : v == "rows" ? 2 : v == "cols" ? 4 : v == "all" ? 6 : 0;
}

// Splits the value into leading digits and a rest that must match exactly. "3*" sets
// relative_width 3 and "*" sets 1; "25%" sets width 25000 with unit 1; "120" sets width 120. Any
// other form, such as "12px", leaves spec as the caller filled it.
void column_width(const std::string &v, ColumnSpec *spec)
{
    size_t digits = 0;
    // Nine digits fit an int32_t. A tenth lands in the rest, which then matches no form.
    while (digits < v.size() && digits < 9 && std::isdigit((unsigned char)v[digits]))
        digits++;
    int32_t n = digits ? (int32_t)std::strtol(v.substr(0, digits).c_str(), nullptr, 10) : -1;
    std::string rest = v.substr(digits);
    if (rest == "*") {
        spec->relative_width = n < 0 ? 1 : n;
    } else if (n >= 0 && rest == "%") {
        spec->width = n > 100 ? TABLE_PERCENT_FULL : n * 1000;
        spec->width_unit = 1;
    } else if (n >= 0 && rest.empty()) {
        spec->width = n;
    }
}

int32_t element_id(void *node)
{
    const HtmlElementRow *row = Node_ElementEntry(node, nullptr);
    return row ? Html_RowId(&row->key) : HTML_EL_UNKNOWN;
}

// An image side that is unknown, a percentage or at least 15 pixels.
bool large_side(DocumentTree *tree, void *image, int32_t id)
{
    std::string v;
    if (!attribute(tree, image, id, &v) || v.empty() || !std::isdigit((unsigned char)v[0]))
        return true;
    // A percentage is large whatever its number, even "5%". Text after the digits is ignored, so
    // "14px" is small and "15px" is large.
    return v.back() == '%' || std::strtol(v.substr(0, 9).c_str(), nullptr, 10) >= 15;
}

// Visits all descendants of the cell, so text or an image inside nested elements counts too, and
// the classes add up. White space alone sets no bit, which leaves such a cell empty.
uint32_t content_classes(DocumentTree *tree, void *cell)
{
    uint32_t classes = 0;
    void *node = Node_FirstChild(tree, cell);
    while (node) {
        if (Node_Type(node) == NODE_TEXT) {
            auto *t = (TextNode *)node;
            const char *base = Document_LockText(tree);
            for (int32_t k = 0; k < t->length; k++)
                if (!std::isspace((unsigned char)base[t->offset + k])) {
                    classes |= CELL_CLASS_TEXT;
                    break;
                }
            Document_UnlockText(tree);
        } else if (Node_IsElement(node) && element_id(node) == HTML_EL_IMG) {
            classes |= CELL_CLASS_IMAGE;
            // Both sides have to be large: an image 200 wide and 1 high is only CELL_CLASS_IMAGE.
            if (large_side(tree, node, HTML_AT_WIDTH) && large_side(tree, node, HTML_AT_HEIGHT))
                classes |= CELL_CLASS_LARGE_IMAGE;
        }
        node = DocumentOrder_Next(tree, node, cell);
    }
    return classes ? classes : CELL_CLASS_EMPTY;
}

}  // namespace

void WalkerTables_ElementData(DocumentTree *tree, void *element, int32_t id, ElementData *data, ColumnSpec *spec)
{
    *data = ElementData{};
    std::string v;
    switch (id) {
    case HTML_EL_TABLE:
        if (attribute(tree, element, HTML_AT_FRAME, &v))
            data->frame = frame_word(v);
        if (attribute(tree, element, HTML_AT_RULES, &v))
            data->rules = rules_word(v);
        break;
    case HTML_EL_TD:
    case HTML_EL_TH:
        data->has_span = 1;
        // A missing or non-numeric span becomes 1, but a written 0 is kept. A rowspan of 70000
        // becomes 65534.
        data->span[0] = number(tree, element, HTML_AT_ROWSPAN, 1, 0, 65534);
        data->span[1] = number(tree, element, HTML_AT_COLSPAN, 1, 0, 1000);
        // Presence is what counts; the value of nowrap is not looked at.
        data->span[2] = attribute(tree, element, HTML_AT_NOWRAP, &v) ? 1 : 0;
        break;
    case HTML_EL_COL:
    case HTML_EL_COLGROUP:
        *spec = ColumnSpec{number(tree, element, HTML_AT_SPAN, 1, 1, 1000), -1, 0, -1};
        if (attribute(tree, element, HTML_AT_WIDTH, &v))
            column_width(v, spec);
        // data keeps a pointer to the caller's spec, so spec has to live as long as data is in
        // use.
        if (id == HTML_EL_COL)
            data->column = spec;
        else
            data->column_group = spec;
        break;
    default: break;
    }
}

void WalkerTables_CloseCell(LayoutView *view, DocumentTree *tree, void *element, int32_t id, RecordNode *record)
{
    if ((id != HTML_EL_TD && id != HTML_EL_TH) || !record)
        return;
    LayoutNode *box = Box_OfRecord(view, &record->node);
    // The cast below holds only for a cell box, so a td or th with no box, or one of another kind,
    // is left alone.
    if (!box || Box_Kind(box) != BOX_KIND_CELL)
        return;
    auto *cell = (LayoutCellBox *)box;
    // Old class bits are cleared first so that they do not mix with the new ones; the other flags
    // stay.
    cell->flags = (cell->flags & ~(uint32_t)CELL_CONTENT_CLASSES) | content_classes(tree, element);
}
