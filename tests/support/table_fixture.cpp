// table_fixture.cpp: table boxes from fixture text; see table_fixture.h.
#include "support/table_fixture.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/layout/layout_geometry.h"
#include "support/test_paths.h"

namespace {

// What the layout hooks answer from. The hooks get no pointer to the fixture, so this is global
// and serves one fixture at a time. The maps are keyed by box address, so their entries mean
// nothing once the page's boxes are freed.
struct Widths {
    // Keyed by the flow root, the first child of a cell or caption box, since that is the node the
    // measure hook is given.
    std::map<LayoutNode *, TableContentWidths> by_flow;
    std::map<LayoutNode *, int32_t> heights;     // content height by cell or caption
    // Keyed one level deeper than by_flow: by the element box inside the flow root.
    std::map<LayoutNode *, int32_t> baselines;   // first baseline by content element box
    TableFixture *fixture = nullptr;
    TableLayoutHooks engine_hooks{};             // the engine's, back when the fixture goes
} g_state;

// Answers -1 for a box whose cell line gave no base.
int32_t FixtureBaseline(LayoutView *, LayoutElementBox *content)
{
    auto it = g_state.baselines.find(&content->node);
    return it == g_state.baselines.end() ? -1 : it->second;
}

// The content element box under a cell's or caption's flow root.
LayoutElementBox *ContentOf(LayoutView *view, LayoutNode *owner)
{
    // Goes down two levels, owner to flow root to first child. The result is null when either is
    // absent or when that child is not an element box, such as in a cell without element content.
    LayoutNode *flow = Box_FirstChild(view, owner);
    LayoutNode *content = flow ? Box_FirstChild(view, flow) : nullptr;
    return content && Box_Kind(content) == BOX_KIND_ELEMENT ? (LayoutElementBox *)content : nullptr;
}

// Every call is counted, even for a flow with no entry, so a test can tell how often layout
// measured. Without an entry, out is left untouched and the call still succeeds.
int FixtureWidths(LayoutView *, LayoutNode *flow, TableContentWidths *out)
{
    if (g_state.fixture)
        g_state.fixture->measured++;
    auto it = g_state.by_flow.find(flow);
    if (it != g_state.by_flow.end())
        *out = it->second;
    return 1;
}

void FixtureSettings(LayoutView *, TableFrameSettings *out)
{
    if (g_state.fixture)
        *out = g_state.fixture->settings;
}

int32_t FixtureAvailable(LayoutView *, LayoutNode *, const TableLayout *)
{
    return g_state.fixture ? g_state.fixture->available : -1;
}

using Attrs = std::map<std::string, std::string>;

// The fallback is used only when the key is absent. A key that is present must start with a
// number, since std::stoi throws otherwise; that includes a bare key, whose value is empty.
int32_t Num(const Attrs &a, const char *key, int32_t fallback)
{
    auto it = a.find(key);
    return it == a.end() ? fallback : std::stoi(it->second);
}

// A name not in the table counts as solid.
uint32_t BorderStyle(const std::string &name)
{
    static const std::map<std::string, uint32_t> codes = {
        {"none", TABLE_KW_BORDER_NONE}, {"hidden", TABLE_KW_BORDER_HIDDEN}, {"solid", TABLE_KW_SOLID},
        {"double", TABLE_KW_DOUBLE},    {"dotted", TABLE_KW_DOTTED},        {"inset", TABLE_KW_INSET},
    };
    auto it = codes.find(name);
    return it == codes.end() ? TABLE_KW_SOLID : it->second;
}

// abs falls back to min and then to 0, and a width not given is -1: min=30 max=80 gives 30, 30,
// 80, -1.
TableContentWidths WidthsOf(const Attrs &a)
{
    return {Num(a, "abs", Num(a, "min", 0)), Num(a, "min", 0), Num(a, "max", 0), Num(a, "width", -1)};
}

// The css attribute as declarations ('_' stands for a space).
std::string ExtraCss(const Attrs &a)
{
    auto it = a.find("css");
    if (it == a.end())
        return "";
    // Attributes are split at white space, so a value cannot hold a real space:
    // css=border:1px_solid becomes "; border:1px solid", ready to append to the display
    // declaration.
    std::string extra = it->second;
    for (char &ch : extra)
        if (ch == '_')
            ch = ' ';
    return "; " + extra;
}

}  // namespace

// Builds an empty page and puts the fixture's answers in place of the engine's layout hooks.
// TableFixture_Free must run before the next Init, or the fixture's hooks would be saved as the
// engine's. When only the body is missing, the hooks are already replaced although the result is
// false.
bool TableFixture_Init(TableFixture *f)
{
    if (!BoxPage_Init(&f->page))
        return false;
    f->page.view.viewport = &f->viewport;
    f->body = BoxPage_Body(&f->page);
    g_state.by_flow.clear();
    g_state.fixture = f;
    g_state.engine_hooks = TableLayout_Hooks;
    TableLayout_Hooks.measure = FixtureWidths;
    TableLayout_Hooks.settings = FixtureSettings;
    TableLayout_Hooks.available = FixtureAvailable;
    TableLayout_Hooks.first_baseline = FixtureBaseline;
    return f->body != nullptr;
}

// Puts the fixture back to its starting values and the engine's hooks back in place. The table
// layout is released while its box still exists, that is, before BoxPage_Free. The error text is
// kept.
void TableFixture_Free(TableFixture *f)
{
    if (f->table)
        TableLayout_Release(f->table);
    f->table = nullptr;
    f->cells.clear();
    f->captions.clear();
    f->measured = 0;
    f->settings = {};
    f->available = -1;
    f->reflow = false;
    f->rows = false;
    f->page.view.viewport = nullptr;
    BoxPage_Free(&f->page);
    g_state.by_flow.clear();
    g_state.heights.clear();
    g_state.baselines.clear();
    g_state.fixture = nullptr;
    TableLayout_Hooks = g_state.engine_hooks;
}

bool TableFixture_Reset(TableFixture *f)
{
    TableFixture_Free(f);
    return TableFixture_Init(f);
}

// Reads one item a line: a word, then key=value attributes. Nesting follows from order alone: a
// row joins the latest group, a cell the latest row and a col the latest colgroup. On false, error
// holds the reason and the line, and what was built so far stays until TableFixture_Free.
bool TableFixture_Load(TableFixture *f, const std::string &text)
{
    std::istringstream in(text);
    std::string line;
    RecordNode *table = nullptr, *colgroup = nullptr, *group = nullptr, *row = nullptr;
    bool header_flag = false, footer_flag = false;
    auto fail = [&](const std::string &why) {
        f->error = why + ": " + line;
        return false;
    };
    while (std::getline(in, line)) {
        // Everything from '#' on is a comment, so a value cannot contain that character. With no
        // '#', find gives npos and substr takes the whole line.
        std::istringstream words(line.substr(0, line.find('#')));
        std::string word, item;
        if (!(words >> word))
            continue;
        Attrs a;
        while (words >> item) {
            // Splits at the first '=' only, so a value may hold more of them. A repeated key keeps
            // its last value.
            size_t eq = item.find('=');
            a[item.substr(0, eq)] = eq == std::string::npos ? "" : item.substr(eq + 1);
        }
        if (word != "table" && !table)
            return fail("no table line first");
        if (word == "table") {
            ElementData data = {};
            data.frame = (uint32_t)Num(a, "frame", 0);
            data.rules = (uint32_t)Num(a, "rules", 0);
            table = BoxPage_Element(&f->page, f->body, "display: table", &data);
            if (!table)
                return fail("table not built");
            // The table box is taken as the last child of the element's own box, not as that box
            // itself.
            f->table = (LayoutTableBox *)Box_LastChild(&f->page.view, Box_NodeOf(table->record.box));
            LayoutTable *t = &f->table->table;
            t->spacing[0] = Num(a, "spacing", 0);
            t->spacing[1] = Num(a, "vspacing", 0);
            // One number serves all sides, for borders and paddings alike.
            for (int32_t &b : t->borders)
                b = Num(a, "border", 0);
            for (int32_t &p : t->paddings)
                p = Num(a, "tpad", 0);
            // These are kept in the fixture, and FixtureSettings hands them over when layout asks.
            f->settings.fit_to_width = Num(a, "fit", 0);
            f->settings.table_mode = Num(a, "mode", 0);
            f->settings.height_mode = Num(a, "hmode", 0);
            f->settings.cell_height_switch = Num(a, "cellswitch", 0);
            f->settings.image_table_ratio = Num(a, "ratio", 0);
            t->height = Num(a, "height", -1);
            f->available = Num(a, "avail", -1);
            f->reflow = Num(a, "reflow", 0) == 1;
            f->rows = Num(a, "rows", 0) == 1;
            // bstyle wins; without it, any border attribute means solid, even border=0, and no
            // border attribute means none.
            for (uint32_t &s : t->border_styles)
                s = a.count("bstyle") ? BorderStyle(a["bstyle"]) : a.count("border") ? (uint32_t)TABLE_KW_SOLID
                                                                                      : (uint32_t)TABLE_KW_BORDER_NONE;
            t->table_layout = a["layout"] == "fixed" ? (uint32_t)TABLE_KW_FIXED : 14u;
            t->fixed_width = Num(a, "width", 0);
            // Depends on whether the key is present, not on its value: width=0 still counts as a
            // given width.
            t->width_not_fixed = !a.count("width");
            t->border_collapse = a["collapse"] == "1" ? (uint32_t)TABLE_KW_COLLAPSE : 126u;
            // Only remembered here; the flags are adjusted once all the groups have been built.
            header_flag = a["header"] == "1";
            footer_flag = a["footer"] == "1";
        } else if (word == "caption") {
            ElementData data = {};
            data.caption = 1;
            RecordNode *caption = BoxPage_Element(&f->page, table, "display: table-caption", &data);
            if (!caption)
                return fail("caption not built");
            auto *box = (LayoutCaptionBox *)Box_OfRecord(&f->page.view, &caption->node);
            for (int32_t side = 0; side < 4; side++) {
                box->caption.paddings[side] = Num(a, "pad", 0);
                box->caption.borders[side] = Num(a, "border", 0);
                box->caption.margins[side] = Num(a, "margin", 0);
            }
            box->caption.caption_side = a["side"] == "bottom" ? 22u : 150u;
            // Used by TableFixture_Rows, which sets it as the content's height before placing
            // rows.
            g_state.heights[&box->node] = Num(a, "h", 0);
            f->captions.push_back(box);
            // Unlike a cell, a caption keeps its width attribute in the measured widths.
            g_state.by_flow[Box_FirstChild(&f->page.view, box)] = WidthsOf(a);
        } else if (word == "colgroup" || word == "col") {
            if (word == "col" && !colgroup)
                return fail("col outside a colgroup");
            // Defaults are a span of 1 and -1 for a width or rel not given; only unit=pct sets the
            // unit to 1.
            ColumnSpec spec = {Num(a, "span", 1), Num(a, "width", -1), a["unit"] == "pct" ? 1u : 0u,
                               Num(a, "rel", -1)};
            ElementData data = {};
            (word == "col" ? data.column : data.column_group) = &spec;
            std::string css = word == "col" ? "display: table-column" : "display: table-column-group";
            css += ExtraCss(a);
            // A col goes under the current colgroup, a colgroup straight under the table.
            RecordNode *r = BoxPage_Element(&f->page, word == "col" ? colgroup : table, css, &data);
            if (!r)
                return fail("column not built");
            if (word == "colgroup")
                colgroup = r;
        } else if (word == "group") {
            // Any section other than header or footer, including none, makes an ordinary row
            // group.
            const std::string &section = a["section"];
            const char *css = section == "header"   ? "display: table-header-group"
                              : section == "footer" ? "display: table-footer-group"
                                                    : "display: table-row-group";
            // The current row is not reset here, so a group's first cell needs a row line before
            // it; otherwise it would join the previous group's last row.
            group = BoxPage_Element(&f->page, table, css);
            if (!group)
                return fail("group not built");
        } else if (word == "row") {
            if (!group)
                return fail("row outside a group");
            row = BoxPage_Element(&f->page, group, "display: table-row");
            if (!row)
                return fail("row not built");
        } else if (word == "cell") {
            if (!row)
                return fail("cell outside a row");
            ElementData data = {};
            // The span slots are, in order, rowspan, colspan and nowrap.
            data.has_span = 1;
            data.span[0] = Num(a, "rowspan", 1);
            data.span[1] = Num(a, "colspan", 1);
            data.span[2] = Num(a, "nowrap", 0);
            std::string css = "display: table-cell";
            if (a.count("pad"))
                css += "; padding: " + a["pad"] + "px";
            if (a.count("border"))
                css += "; border: " + a["border"] + "px solid";
            // A width above 0 wins over pct, while width=0 lets pct through. pct is in thousandths
            // of a percent, cut to whole percents: 25000 gives 25% and 33333 gives 33%.
            if (Num(a, "width", 0) > 0)
                css += "; width: " + a["width"] + "px";
            else if (a.count("pct"))
                css += "; width: " + std::to_string(Num(a, "pct", 0) / 1000) + "%";
            // Here presence decides, unlike for width: height=0 is written out and hides hpct.
            if (a.count("height"))
                css += "; height: " + a["height"] + "px";
            else if (a.count("hpct"))
                css += "; height: " + std::to_string(Num(a, "hpct", 0) / 1000) + "%";
            if (a.count("valign"))
                css += "; vertical-align: " + a["valign"];
            if (a.count("align"))
                css += "; text-align: " + a["align"];
            // Added last, so that it overrides an earlier declaration of the same property.
            css += ExtraCss(a);
            RecordNode *cell = BoxPage_Element(&f->page, row, css, &data);
            if (!cell)
                return fail("cell not built");
            auto *box = (LayoutCellBox *)Box_OfRecord(&f->page.view, &cell->node);
            TableContentWidths w = WidthsOf(a);
            // A cell's width already went into its css above, so its measured content reports
            // none.
            w.specifiedWidth = -1;
            g_state.by_flow[Box_FirstChild(&f->page.view, box)] = w;
            g_state.heights[&box->node] = Num(a, "h", 0);
            if (a.count("base")) {
                // A baseline needs an element box to be keyed by; for a cell without one, base has
                // no effect.
                LayoutElementBox *content = ContentOf(&f->page.view, &box->node);
                if (content)
                    g_state.baselines[&content->node] = Num(a, "base", -1);
            }
            if (Num(a, "frameset", 0))
                box->flags |= CELL_OF_FRAMESET;
            // class is a number whose bits are added to the cell's flags as they are.
            box->flags |= (uint32_t)Num(a, "class", 0);
            f->cells.push_back(box);
        } else {
            return fail("unknown line");
        }
    }
    if (!f->table)
        return fail("no table");
    // The flag is only ever cleared here: header=1 keeps what building the table set and does not
    // set it by itself. footer works the same way below.
    if (!header_flag)
        f->table->flags &= ~(uint32_t)TABLE_HAS_HEADER;
    if (!footer_flag)
        f->table->flags &= ~(uint32_t)TABLE_HAS_FOOTER;
    // Measuring done while the boxes were built is left out, so the count starts at the test's own
    // layout calls.
    f->measured = 0;
    return true;
}

// Prints the grid as it stands and runs no layout, so a table with its grid must exist. The cell
// and column pointers are used only between TableLayout_Lock and TableLayout_Unlock.
std::vector<std::string> TableFixture_Dump(TableFixture *f)
{
    std::vector<std::string> out;
    TableLayout *l = f->table->grid;
    char line[256];
    std::snprintf(line, sizeof line, "grid rows=%d columns=%d captions=%d", l->rowCount, l->columnCount,
                  l->captionCount);
    out.push_back(line);
    TableGrid g;
    TableLayout_Lock(l, &g);
    for (int32_t r = 0; r < l->rowCount; r++)
        for (int32_t c = 0; c < l->columnCount; c++) {
            const TableCell *cell = TableGrid_Cell(&g, l, r, c);
            // A spanning cell fills several slots but is printed once, where it starts: a 2 by 2
            // cell at 0,0 gives one line for four slots.
            if (!(cell->flags & TABLE_CELL_STARTS))
                continue;
            std::snprintf(line, sizeof line, "cell %d %d span %d %d", r, c, cell->rowSpan, cell->colSpan);
            out.push_back(line);
        }
    for (int32_t k = 0; k < l->columnCount; k++) {
        const TableColumn *col = &g.columns[k];
        std::snprintf(line, sizeof line, "column %d A=%d B=%d D=%d auto=%d percent=%d content=%d", k,
                      col->absoluteMinimum, col->minimumWidth, col->maximumWidth, col->autoWidth, col->percentWidth,
                      col->contentMaximum);
        out.push_back(line);
    }
    TableLayout_Unlock(l);
    std::snprintf(line, sizeof line, "table abs=%d min=%d max=%d", l->absoluteMinimum, l->minimumWidth,
                  l->maximumWidth);
    out.push_back(line);
    return out;
}

// Runs the reflow and then prints the widths. An empty result means the reflow failed.
std::vector<std::string> TableFixture_Reflow(TableFixture *f)
{
    std::vector<std::string> out;
    if (!TableLayout_Reflow(&f->page.view, &f->table->node, f->table))
        return out;
    char line[128];
    std::snprintf(line, sizeof line, "reflow width=%d spacing=%d", f->table->width, f->table->table.spacing[0]);
    out.push_back(line);
    TableLayout *l = f->table->grid;
    TableGrid g;
    TableLayout_Lock(l, &g);
    for (int32_t k = 0; k < l->columnCount; k++) {
        // After the reflow, the column's final width is read from minimumWidth, the same field
        // TableFixture_Dump prints as B.
        std::snprintf(line, sizeof line, "final %d %d", k, g.columns[k].minimumWidth);
        out.push_back(line);
    }
    TableLayout_Unlock(l);
    return out;
}

// Replaces what the measure hook answers for a cell from its next call on; it starts no layout
// itself. cell counts in load order, and an index past the end throws.
void TableFixture_SetWidths(TableFixture *f, size_t cell, const TableContentWidths &widths)
{
    g_state.by_flow[Box_FirstChild(&f->page.view, f->cells.at(cell))] = widths;
}

// The order matters: the reflow settles widths, then the fixture's heights go into the content
// boxes, then the rows are placed from them. A failed reflow gives no lines, a failed placement
// the one line "out of memory".
std::vector<std::string> TableFixture_Rows(TableFixture *f)
{
    std::vector<std::string> out;
    LayoutView *view = &f->page.view;
    if (!TableLayout_Reflow(view, &f->table->node, f->table))
        return out;
    for (const auto &[node, height] : g_state.heights) {
        LayoutElementBox *content = ContentOf(view, node);
        BoxRect rect;
        // The rectangle is read first so that only the height changes; position and width stay as
        // the reflow left them.
        if (content && Box_GetRect(&content->node, &rect)) {
            rect.height = height;
            Box_SetRect(&content->node, &rect);
        }
    }
    if (!TableLayout_PlaceRows(view, &f->table->node, f->table)) {
        out.push_back("out of memory");
        return out;
    }
    const LayoutTableBox *t = f->table;
    char line[160];
    std::snprintf(line, sizeof line, "table width=%d height=%d top=%d outer=%d,%d banded=%d spacing=%d,%d", t->width,
                  t->height, t->top_offset, t->outer_width, t->outer_height, (t->flags & TABLE_BANDED) ? 1 : 0,
                  t->table.spacing[0], t->table.spacing[1]);
    out.push_back(line);
    // Cells come in the order they were loaded, with row and column taken from the box.
    for (const LayoutCellBox *cell : f->cells) {
        const LayoutElementBox *content = ContentOf(view, const_cast<LayoutNode *>(&cell->node));
        // Printed as content=-1,-1 for a cell that has no content element box.
        BoxRect rect = {-1, -1, 0, 0};
        if (content)
            Box_GetRect(&content->node, &rect);
        std::snprintf(line, sizeof line, "cell %d %d x=%d y=%d w=%d h=%d content=%d,%d", cell->row_index,
                      cell->column_index, cell->x, cell->y, cell->width, cell->height, rect.x, rect.y);
        out.push_back(line);
    }
    for (const LayoutCaptionBox *cap : f->captions) {
        std::snprintf(line, sizeof line, "caption x=%d y=%d w=%d h=%d content=%d,%d", cap->x, cap->y, cap->width,
                      cap->height, cap->content_x, cap->content_y);
        out.push_back(line);
    }
    return out;
}

std::string TableFixture_Path(const std::string &name)
{
    return TestPaths_Data() + "/tables/" + name + ".table";
}

// A file that cannot be opened gives an empty string, which TableFixture_Load then rejects with
// "no table" on a fresh fixture.
std::string TableFixture_Read(const std::string &name)
{
    std::ifstream in(TableFixture_Path(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
