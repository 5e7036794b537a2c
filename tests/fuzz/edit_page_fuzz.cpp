// edit_page_fuzz.cpp: random tree edits of a shown page, queued by the
// frame's viewer and drained by its steps.
//
// Input: a flags byte (bit 0: the clock moves past the viewer's slice at
// every read, so that every walk and teardown walk stops after one node
// and resumes), a page made of up to 24 pieces picked by the next bytes
// (blocks, inline elements, floats, positioned boxes, lists, tables, forms,
// style elements, text), then instructions of four bytes: an operation
// (insert before, append, remove, replace, a fragment in placement mode 0
// to 5, a placement of an existing node, a rebuild request, the builder's
// roll-back after a node, or the walks run to their end), and three picks
// among the page's nodes. Each edit
// is asked for as a script would, retried while the viewer is busy, and
// after every drain: no node outside the document keeps a layout record,
// every element of the document with a record has it inside the layout's
// record tree, and as many element records are there as such elements.
// Closing the window must free everything (FuzzHost_Run's leak check).
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/document_frame.h"
#include "engine/core/page_modules.h"
#include "engine/core/viewport.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/reflow.h"
#include "engine/markup/page_document.h"
#include "engine/base/strings.h"
#include "engine/markup/tree_edits.h"
#include "engine/viewer/pending_edits.h"
#include "engine/viewer/viewer.h"
#include "fuzz_host.h"
#include "fuzz_pages.h"

namespace {

enum : int { MOST_PIECES = 24, MOST_EDITS = 24, MOST_STEPS = 20000, MOST_NODES = 4096 };

const char *const kPieces[] = {
    "<div>block</div>", "<span>inline</span>", "<b>bold <i>it</i></b>", "<span style=\"float:left\">fl</span>",
    "<div style=\"position:absolute;left:3px\">abs</div>", "<ol><li>one</li><li>two</li></ol>",
    "<ul><li>a<ul><li>b</li></ul></li></ul>", "<table><tr><td>c</td><td>d</td></tr></table>",
    "<form><input><span>f</span></form>", "<style>.x{color:#f00}</style>", "text ", "<p>para</p>",
    "<span style=\"display:table-cell\">tc</span>", "<br>", "<img width=4 height=4>", "<select><option>o</select>",
};
const char *const kFragments[] = {
    "<b>n</b>", "<div>nd</div>", "", "t", "<li>i</li>", "<span style=\"float:right\">r</span>",
    "<table><tr><td>x</td></tr></table>", "<p>a<p>b",
};

template <size_t N> const char *pick(const char *const (&table)[N], uint8_t v) { return table[v % N]; }

// The main tree's nodes in document order (bounded), the root left out.
std::vector<void *> nodes_of(DocumentTree *tree)
{
    std::vector<void *> out;
    NodeWalkCursor c;
    if (!NodeHeap_StartCursor(&tree->heap, tree->heap.root, &c))
        return out;
    void *n;
    int entering;
    do {
        NodeHeap_WalkNext(&c, &tree->heap, &n, &entering);
        if (n && entering && n != tree->heap.root && out.size() < MOST_NODES)
            out.push_back(n);
    } while (n && !(n == tree->heap.root && !entering));
    return out;
}

bool is_element(void *n) { return n && Node_Type(n) == NODE_ELEMENT; }
void *layout_of(void *n) { return is_element(n) ? ((ElementNode *)n)->layout : nullptr; }

// Element records (not generated content) under the layout's record root.
int32_t count_records(LayoutView *view, LayoutNode *node)
{
    int32_t n = 0;
    for (LayoutNode *c = Box_FirstChild(view, node); c; c = Box_Next(view, c)) {
        if (Box_Kind(c) == BOX_KIND_RECORD && Box_Variant(c) == 0)
            n++;
        if (Box_Kind(c) == BOX_KIND_RECORD)
            n += count_records(view, c);
    }
    return n;
}

bool under_root(LayoutView *view, LayoutNode *record, LayoutNode *root)
{
    for (int depth = 0; record && depth < 100000; depth++, record = Box_Parent(view, record))
        if (record == root)
            return true;
    return false;
}

// Each element's presentation belongs to a node of the document.
void check_presentation(DocumentFrame *frame)
{
    DocumentTree *tree = &frame->documents.current->tree;
    LayoutView *view = &frame->viewport.layout;
    LayoutTree *layout = Layout_Tree(view);
    if (!layout || !layout->root)
        return;
    int32_t with_records = 0;
    for (void *n : nodes_of(tree)) {
        if (!layout_of(n))
            continue;
        with_records++;
        if (!under_root(view, (LayoutNode *)layout_of(n), layout->root))
            __builtin_trap();   // a record outside the record tree
    }
    for (void *top : {tree->creation_root, tree->removal_root}) {
        if (!top)
            continue;
        NodeWalkCursor c;
        if (!NodeHeap_StartCursor(&tree->heap, top, &c))
            continue;
        void *n;
        int entering;
        do {
            NodeHeap_WalkNext(&c, &tree->heap, &n, &entering);
            if (n && entering && layout_of(n))
                __builtin_trap();   // a node outside the document kept its presentation
        } while (n && !(n == top && !entering));
    }
    if (count_records(view, layout->root) != with_records)
        __builtin_trap();   // a record no node of the document owns
    BoxTreeFault fault = {};
    if (!BoxTree_Check(view, &fault)) {
        fprintf(stderr, "box tree: %s\n", fault.rule);
        __builtin_trap();   // the edits left the box tree broken
    }
}

// The view's due style sheets parsed within the sheet budget, as the
// frame's step does before it steps page making: a moved or rebuilt style
// element holds the viewer's style walk until its sheet is parsed again.
void parse_sheets(DocumentFrame *frame)
{
    PageView *view = &frame->page_view;
    PageModuleRegistry *registry = view->registry;
    if (!registry || !registry->pending_hook ||
        (view->flags & (VIEW_ACTIVE | VIEW_SUSPENDED | VIEW_NO_LAYOUT)) != VIEW_ACTIVE)
        return;
    int32_t parsed = 0;
    (void)registry->pending_hook(view, registry->sheet_budget_ms, &parsed);
}

// Steps the viewer (and a fragment parse) until it takes edits again.
bool drain(DocumentFrame *frame)
{
    DocumentViewer *v = Viewer_OfFrame(frame);
    PageDocument *pd = frame->documents.current;
    for (int i = 0; i < MOST_STEPS && v->run.handlers && Viewer_IsBusy(v); i++) {
        if (pd->flags & PD_FRAGMENT)
            (void)PageDoc_Step(pd, nullptr);
        parse_sheets(frame);
        if (PageMaker_Step(&v->run) == PAGE_MAKING_ENDED)
            break;
    }
    return !v->run.handlers || !Viewer_IsBusy(v);
}

void settle(DocumentFrame *frame)
{
    DocumentViewer *v = Viewer_OfFrame(frame);
    for (int i = 0; i < MOST_STEPS && v->run.handlers && !(v->flags & VIEWER_FAILED); i++) {
        if (!Viewer_IsBusy(v) && (v->main_state.flags & VS_FINISHED))
            break;
        parse_sheets(frame);
        if (PageMaker_Step(&v->run) == PAGE_MAKING_ENDED)
            break;
    }
    for (int i = 0; i < MOST_STEPS; i++)
        if (LayoutView_Reflow(&frame->viewport.layout) & REFLOW_FINISHED)
            break;
}

// The builder's roll-back, cut at the node's leave position: the page
// maker hears of the cut, then every node after it is freed (whatever its
// source position: the mark is lowered for the drop), and the walks go on.
void roll_back(DocumentFrame *frame, void *node, uint32_t flags)
{
    PageDocument *pd = frame->documents.current;
    DocumentTree *tree = &pd->tree;
    PageMaker *maker = PageDoc_PageMaker(pd);
    if (!maker || !maker->tree_truncated || node == tree->heap.root)
        return;
    (void)maker->tree_truncated(maker->handler, flags, node, 0);
    int32_t mark = tree->mark;
    tree->mark = INT32_MIN;
    PageDoc_DropNodesBeyondMark(pd, node, 0);
    tree->mark = mark;
    settle(frame);
}

// One edit, asked for until the viewer takes it (or refuses it).
void edit(DocumentFrame *frame, FuzzInput &in)
{
    PageDocument *pd = frame->documents.current;
    DocumentTree *tree = &pd->tree;
    DocumentViewer *v = Viewer_OfFrame(frame);
    std::vector<void *> nodes = nodes_of(tree);
    if (nodes.empty())
        return;
    uint8_t op = in.Byte();
    void *a = nodes[in.Below((uint32_t)nodes.size())];
    void *b = nodes[in.Below((uint32_t)nodes.size())];
    void *c = nodes[in.Below((uint32_t)nodes.size())];
    if (!drain(frame))
        __builtin_trap();   // the queue never drained: a hang
    switch (op % 8) {
    case 0:
        (void)PageDoc_InsertBefore(pd, Node_Parent(tree, b), b, c, c, nullptr);
        break;
    case 1:
        (void)PageDoc_InsertBefore(pd, a, nullptr, c, c, nullptr);
        break;
    case 2:
        (void)PageDoc_RemoveChild(pd, Node_Parent(tree, a), a, a, nullptr);
        break;
    case 3:
        (void)PageDoc_ReplaceChild(pd, Node_Parent(tree, a), c, c, a, nullptr);
        break;
    case 4: {
        const char *html = pick(kFragments, in.Byte());
        (void)Fragment_Insert(pd, a, html, Str_Length(html), (int32_t)(op / 8 % 6), 0, 0, nullptr);
        break;
    }
    case 5:
        (void)Viewer_PlaceNodes(v, a, op / 8 % 8, c, c, nullptr);
        break;
    case 6:
        (void)Viewer_RequestRebuild(v, is_element(a) ? a : nullptr, op / 8 % 2);
        break;
    default:
        if (op & 0x80)
            roll_back(frame, a, (op & 0x40) ? TRUNCATE_KEEP_BEGUN : 0);
        else
            settle(frame);
        break;
    }
    if (!drain(frame))
        __builtin_trap();
    check_presentation(frame);
}

void run(EngineContext *ctx, FuzzInput &in)
{
    uint8_t flags = in.Byte();
    std::string page = "<!DOCTYPE html><html><head><style>.x{margin:1px}</style></head><body>";
    for (uint32_t n = in.Below(MOST_PIECES) + 1; n > 0; n--)
        page += pick(kPieces, in.Byte());
    page += "</body></html>";
    FuzzPage shown;
    if (FuzzPage_Open(&shown, ctx, page.c_str())) {
        DocumentFrame *frame = shown.frame;
        DocumentViewer *v = Viewer_OfFrame(frame);
        if (flags & 1)
            FuzzHost_SetTickStep((uint32_t)(v->slice_budget > 0 ? v->slice_budget : 1) + 1);
        for (int i = 0; i < MOST_EDITS && in.size >= 4; i++)
            edit(frame, in);
        settle(frame);
        check_presentation(frame);
        FuzzHost_SetTickStep(0);
    }
    FuzzPage_Close(&shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    EngineContext *ctx = FuzzPage_Context();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        run(ctx, in);
    });
    return 0;
}
