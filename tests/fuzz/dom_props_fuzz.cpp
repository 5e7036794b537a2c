// dom_props_fuzz.cpp: random property reads, writes, deletes and for-in
// walks by a page script over the wrappers of a fixture page's elements,
// its document and its window, with names from the binding's name tables.
//
// Input: a switches byte (bit 0: collect before every object allocation
// while the scripts run, about ten times as slow; bit 1: move every
// unlocked block at each allocation while they run), then
// steps of five bytes {operation, target, name high, name low, value}:
// a read, a write, a delete, a for-in walk, a write of what was read, a
// read put on another target, the removal of an element from the
// document (as a script's removal), or the forgetting of a target. The target is one of the fixture's
// elements (tables, cells, images, controls, links, a form, an inline
// frame...), the document or the window; the name is a row of the DOM
// property, DOM method, window method, class name or style property
// tables, or one of a few odd names (numbers, a NUL, multibyte bytes, one
// past the tables' longest); the value is one of kValues. The steps
// become scripts (a removal ends one), each step in its own try, run in
// the page's realm to their end. After each script the view's binding
// checker must find its records sound; at the end, after a full
// collection, both checkers and the heap check; and closing the window
// must free everything (FuzzHost_Run's leak check).
// DOM_PROPS_FUZZ_SHOW=1 in the environment prints each input's script.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/bindings/bindings.h"
#include "engine/bindings/bindings_install.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/layout/layout.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"
#include "engine/paint/paint_view.h"
#include "engine/script/script_interpreter.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_strings.h"
#include "engine/viewer/viewer.h"
#include "fuzz_host.h"
#include "fuzz_pages.h"
#include "support/document_order.h"
#include "support/interaction_stand_ins.h"
#include "fuzz_assembly.h"

namespace {

enum : int32_t {
    MOST_STEPS = 256,         // steps of one input
    MOST_TARGETS = 40,        // fixture elements given to the script (the window beside them)
    MOST_SLICES = 2000,       // run slices of the script (the clock stands still: one runs it all)
    FOR_IN_MOST = 300,        // names a for-in step reads before it stops
    STEP_BYTES = 5,
};

// The fixture: one element at least of each interface the property rows
// name, most with attributes so that reads find something.
const char kFixture[] =
    "<html><head><title>t</title><base href=\"http://fuzz.test/dir/\"><meta name=m content=c>"
    "<link rel=stylesheet href=s.css><style>p{color:red}</style></head>"
    "<body bgcolor=#ffffff text=black link=blue id=b onload=\"x=1\">"
    "<script>var loaded = 1;</script>"
    "<table id=t border=1 cellpadding=2 cellspacing=0 width=90% bgcolor=silver summary=s align=center>"
    "<caption>c</caption><colgroup span=2><col width=5></colgroup><thead><tr><th abbr=h>h</th></tr></thead>"
    "<tbody><tr id=r valign=top><td id=c colspan=2 rowspan=1 nowrap bgcolor=red headers=h>d</td><td>e</td></tr>"
    "</tbody><tfoot><tr><td>f</td></tr></tfoot></table>"
    "<img id=i src=p.png alt=a width=9 height=9 border=0 hspace=1 vspace=2 usemap=#m ismap>"
    "<map name=m><area shape=rect coords=0,0,9,9 href=a.html alt=r></map>"
    "<a id=a href=\"x.html#h\" target=_blank name=n accesskey=k tabindex=3 title=T lang=en dir=rtl>a</a>"
    "<form id=f name=f action=go method=post enctype=multipart/form-data accept-charset=utf-8 target=t>"
    "<fieldset><legend>l</legend>"
    "<input id=in name=n value=v size=3 maxlength=5 readonly>"
    "<input type=checkbox name=cb checked><input type=radio name=ra value=1 checked>"
    "<input type=radio name=ra value=2><input type=image src=b.png alt=b><input type=hidden value=h>"
    "<input type=password value=p><input type=submit value=s><input type=file>"
    "<textarea cols=3 rows=2 name=ta>t</textarea>"
    "<select id=s name=s size=2 multiple><optgroup label=g><option value=1 selected>o</option>"
    "<option>p</option></optgroup><option disabled>q</option></select>"
    "<button name=bt value=v type=submit>b</button><label for=in accesskey=l>l</label></fieldset></form>"
    "<iframe id=fr src=about:blank width=20 height=20 frameborder=0 scrolling=no name=fr></iframe>"
    "<ol type=a start=3 compact><li value=4>i</li></ol><ul type=disc><li>j</li></ul><dl compact><dt>t<dd>d</dl>"
    "<div align=center>d<p align=left>p<br clear=all><span>s</span></p></div>"
    "<h1 align=center>h</h1><hr size=2 noshade width=50><pre width=10>p</pre>"
    "<font color=red size=3 face=serif>f</font><basefont size=2>"
    "<q cite=c.html>q</q><blockquote cite=b.html>b</blockquote><ins datetime=d>i</ins><del cite=d>d</del>"
    "<object data=o.bin type=application/x-none width=5 height=5><param name=p value=v></object>"
    "<embed src=e.bin width=5 height=5><applet code=A.class width=5 height=5></applet>"
    "<marquee>m</marquee><dir><li>d</li></dir><menu><li>m</li></menu>"
    "</body></html>";

// Values a step writes: strings with a NUL, multibyte and surrogate
// text, numbers at the ends of every integer range, booleans, null,
// undefined, plain objects (one converting to a string, one to a number,
// one whose conversion throws), functions and wrappers.
const char *const kValues[] = {
    "\"\"",
    "\"a\\u0000b\"",
    "\"\\u00e9t\\u00e9 \\u65e5\\u672c\"",
    "\"\\ud83d\\ude00\"",
    "\"\\ud800\"",
    "\"2\"",
    "\" -7 \"",
    "\"12px\"",
    "\"50%\"",
    "\"#ff00ff\"",
    "\"red\"",
    "\"javascript:void 0\"",
    "\"http://other.test/a?b#c\"",
    "\"TOP\"",
    "0",
    "-0",
    "1",
    "-1",
    "2",
    "65535",
    "2147483647",
    "-2147483648",
    "4294967295",
    "4294967297",
    "-9007199254740993",
    "1e308",
    "-1e308",
    "1/0",
    "0/0",
    "0.5",
    "true",
    "false",
    "null",
    "undefined",
    "{}",
    "{toString: function () { return 'x'; }}",
    "{valueOf: function () { return 3; }, toString: null}",
    "{toString: function () { throw 1; }}",
    "function () {}",
    "this",
    "e1",
    "d",
};
constexpr int32_t VALUE_COUNT = (int32_t)(sizeof kValues / sizeof *kValues);

// Names outside the tables, and near misses of names inside.
const char *const kOddNames[] = {
    "", "0", "1", "-1", "4294967295", "1.5", "length", "constructor", "prototype", "__proto__",
    "toString", "valueOf", "hasOwnProperty", "x", "COLSPAN", "colspan", "classname", "\\u0000",
    "id\\u0000", "\\u00e9", "\\u65e5", "cellPaddin",
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
};

// Every name a step may use, as script string-literal text.
const std::vector<std::string> &Names()
{
    static std::vector<std::string> names;
    if (!names.empty())
        return names;
    auto add = [](const DomName &n) {
        if (n.bytes && n.length > 0)
            names.emplace_back(n.bytes, (size_t)n.length);
    };
    DomName n;
    for (int32_t id = 0; id < DOM_PROPERTY_ROWS; id++)
        if (DomBind_FindDomProperty(nullptr, nullptr, id, nullptr, &n))
            add(n);
    for (int32_t id = 0; id < DOM_METHOD_ROWS; id++)
        if (DomBind_FindDomMethod(nullptr, nullptr, id, nullptr, &n))
            add(n);
    for (int32_t id = 0; id < WINDOW_METHOD_ROWS; id++)
        if (DomBind_FindWindowMethod(nullptr, nullptr, id, nullptr, &n))
            add(n);
    for (int32_t id = 0; id < DOM_CLASS_ROWS; id++)
        if (DomBind_FindClassName(nullptr, nullptr, id, nullptr, &n))
            add(n);
    for (int32_t id = 0; id < CSS_SCRIPT_PROPERTY_ROWS; id++)
        if (DomBind_FindCssProperty(nullptr, nullptr, id, nullptr, &n))
            add(n);
    for (const char *odd : kOddNames)
        names.emplace_back(odd);
    return names;
}

EngineContext *Context()
{
    static EngineContext ctx;
    static bool started = false;
    if (!started) {
        FuzzHost_Assemble(0);
        InteractionStandIns_Install();
        FUZZ_CHECK(EngineContext_Init(&ctx) == 1);
        started = true;
    }
    return &ctx;
}

// One script of the steps, and the element (by target number) the page
// then removes from its parent, as a script's removal would, or -1.
struct Segment {
    std::string text;
    int32_t remove = -1;
};

// The scripts of the steps: targets are the globals e0, e1, ..., d (the
// document) and w (the window). A removal step ends a script; a forget
// step lets go of a target's global, so that a removed subtree's wrappers
// can die.
std::vector<Segment> StepsScripts(FuzzInput *in, int32_t targets, std::vector<bool> *forgotten)
{
    const std::vector<std::string> &names = Names();
    std::vector<Segment> segments(1);
    segments.back().text = "var r, k, c;\n";
    for (int32_t step = 0; step < MOST_STEPS && in->size >= STEP_BYTES; step++) {
        uint8_t op = in->Byte(), target = in->Byte();
        uint32_t name_index = ((uint32_t)in->Byte() << 8 | in->Byte()) % (uint32_t)names.size();
        uint8_t value = in->Byte();
        uint32_t pick = target % (uint32_t)(targets + 2);
        std::string object = pick == (uint32_t)targets ? "w" : pick == (uint32_t)targets + 1 ? "d" : "e" + std::to_string(pick);
        std::string member = object + "[\"" + names[name_index] + "\"]";
        std::string v = kValues[value % VALUE_COUNT];
        std::string &text = segments.back().text;
        if (op % 8 == 6) {   // removal: an element's subtree leaves the document
            if (pick < (uint32_t)targets) {
                segments.back().remove = (int32_t)pick;
                segments.emplace_back();
            }
            continue;
        }
        if (op % 8 == 7) {   // forget: the target's global no longer holds it
            text += object + " = null;\n";
            if (pick < (uint32_t)targets)
                (*forgotten)[pick] = true;
            continue;
        }
        text += "try { ";
        switch (op % 8) {
        case 0:
            text += "r = " + member + ";";
            break;
        case 1:
            text += member + " = " + v + ";";
            break;
        case 2:
            text += "r = delete " + member + ";";
            break;
        case 3:
            text += "c = 0; for (k in " + object + ") { r = " + object + "[k]; if (++c > " +
                    std::to_string(FOR_IN_MOST) + ") break; }";
            break;
        case 4:   // a write of what was read, then a read of what was written
            text += member + " = " + member + "; r = \"\" + " + member + ";";
            break;
        default:  // the read's value put on another target, then typed
            text += "r = " + member + "; e" + std::to_string(value % targets) + "[\"" + names[name_index] +
                    "\"] = r; r = typeof r;";
            break;
        }
        text += " } catch (x) { r = x; }\n";
    }
    return segments;
}

// The top of the removed subtree that holds the node (the child of one of
// the tree's other roots), or null when the node is in the document.
void *SubtreeTop(DocumentTree *tree, void *node)
{
    for (int32_t depth = 0;; depth++) {
        FUZZ_CHECK(depth < 10000);
        void *parent = Node_Parent(tree, node);
        if (node == tree->heap.root)
            return nullptr;
        if (!parent || parent == tree->creation_root || parent == tree->removal_root)
            return node;
        node = parent;
    }
}

// A global's value as text (strings as their bytes), for the display of a run.
std::string GlobalText(ScriptContextHandle ctx, int32_t global, const char *name)
{
    ScriptValue v;
    if (Script_GetPropertyByName(ctx, global, name, (int32_t)std::strlen(name), &v) != 1)
        return "<absent>";
    std::string text;
    if (Script_IsString(v)) {
        text.assign(Script_StringBytes(v.string), (size_t)Script_StringLength(v.string));
    } else if (v.type == SCRIPT_OBJECT) {
        text = "[object]";
    } else {
        text.resize((size_t)Script_ValueText(nullptr, &v));
        text.resize((size_t)Script_ValueText(text.data(), &v));
    }
    Script_ReleaseValue(&v);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        uint8_t switches = in.Byte();
        EngineContext *context = Context();
        FuzzPage page;
        if (FuzzPage_Open(&page, context, kFixture)) {
            FuzzPage_Settle(&page);
            PageModuleSlot *slot = PageView_GetModule(&page.frame->page_view, SCRIPT_MODULE_ID, 1);
            ScriptAdapterInstance *instance = slot ? (ScriptAdapterInstance *)slot->instance : nullptr;
            FUZZ_CHECK(instance && instance->realm);
            ScriptAdapter *adapter = instance->adapter;
            ScriptEngine *engine = ScriptAdapter_Engine(adapter);
            DocumentBinding *db = &instance->db;

            // The fixture's elements (document order, bounded) as globals e0, e1, ...
            DocumentTree *tree = &page.frame->documents.current->tree;
            std::vector<void *> elements;
            for (void *n = Node_FirstChild(tree, tree->heap.root); n && (int32_t)elements.size() < MOST_TARGETS;
                 n = DocumentOrder_Next(tree, n))
                if (Node_IsElement(n))
                    elements.push_back(n);
            FUZZ_CHECK(elements.size() >= 2);   // the values name e1
            ScriptContextHandle setup = Script_NewContext(instance->realm);
            FUZZ_CHECK(setup && Script_AllocStack(setup));
            int32_t global = ((ScriptRealm *)instance->realm->block)->global;
            std::vector<int32_t> wrappers;
            for (size_t i = 0; i < elements.size(); i++) {
                ScriptValue v = Script_Undefined();
                int32_t obj = DomBind_WrapDocumentNode(db->binding, setup, db->window_record, elements[i], 0,
                                                       IFACE_NONE, &v);
                FUZZ_CHECK(obj != 0);
                wrappers.push_back(obj);
                std::string name = "e" + std::to_string(i);
                FUZZ_CHECK(Script_PutPropertyByName(setup, global, name.data(), (int32_t)name.size(), &v, 0) == 1);
                Script_ReleaseValue(&v);
            }
            ScriptValue document = Script_Undefined();
            FUZZ_CHECK(DomBind_WrapDocumentNode(db->binding, setup, db->window_record, tree->heap.root,
                                                WRAP_KEY_DOCUMENT, IFACE_NONE, &document) != 0);
            FUZZ_CHECK(Script_PutPropertyByName(setup, global, "d", 1, &document, 0) == 1);
            Script_ReleaseValue(&document);
            ScriptValue window = Script_ObjectValue(engine, global);
            FUZZ_CHECK(Script_PutPropertyByName(setup, global, "w", 1, &window, 0) == 1);
            Script_FreeContext(setup);

            std::vector<bool> forgotten(elements.size());
            std::vector<Segment> segments = StepsScripts(&in, (int32_t)elements.size(), &forgotten);
            for (const Segment &segment : segments) {
                engine->collect_every = switches & 1;
                HeapDebugMoveAll = (switches >> 1) & 1;
                ScriptContextHandle run =
                    ScriptAdapter_Compile(instance, segment.text.data(), (int32_t)segment.text.size(), nullptr);
                FUZZ_CHECK(run != nullptr);   // the script's text is always well formed
                bool ended = false;
                for (int32_t slices = 0; ScriptAdapter_IsRunning(instance, run); slices++) {
                    FUZZ_CHECK(slices < MOST_SLICES);
                    // A paused script waits for the page (an edit put off): the
                    // engine steps the page between slices.
                    if (slices > 0)
                        FuzzPage_Pump(&page, &ended);
                    ScriptAdapter_RunSlice(instance, run);
                }
                if (std::getenv("DOM_PROPS_FUZZ_SHOW"))   // reproducing a finding: the script and its end
                    std::fprintf(stderr, "%s// ended in state %d, r: %s\n", segment.text.c_str(),
                                 (int)((ScriptContext *)run->block)->error_state, GlobalText(run, global, "r").c_str());
                ScriptAdapter_FreeContext(instance, run);
                engine->collect_every = 0;
                HeapDebugMoveAll = 0;
                FUZZ_CHECK(DomBind_CheckDocumentBinding(db) == 1);
                void *node = segment.remove >= 0 ? elements[(size_t)segment.remove] : nullptr;
                void *parent = node ? Node_Parent(tree, node) : nullptr;
                if (parent && parent != tree->heap.root && !SubtreeTop(tree, node)) {
                    if (std::getenv("DOM_PROPS_FUZZ_SHOW"))
                        std::fprintf(stderr, "// e%d leaves the document\n", (int)segment.remove);
                    (void)PageDoc_RemoveChild(page.frame->documents.current, parent, node, node, nullptr);
                    FuzzPage_Settle(&page);
                }
            }
            Script_Collect(engine, SCRIPT_COLLECT_FULL);
            FUZZ_CHECK(DomBind_CheckBinding(&adapter->binding) == 1);
            // The wrappers that must have lived: every one of a node in the
            // document, and every one of a removed subtree that a global
            // still holds one of; each is the one its node's entry names.
            for (size_t i = 0; i < elements.size(); i++) {
                void *top = SubtreeTop(tree, elements[i]);
                bool live = top == nullptr;
                for (size_t j = 0; j < elements.size() && !live; j++)
                    live = !forgotten[j] && SubtreeTop(tree, elements[j]) == top;
                if (live)
                    FUZZ_CHECK(DomBind_FindNodeWrapper(db, elements[i], db->window_record, 0) == wrappers[i]);
            }
            FUZZ_CHECK(DomBind_CheckDocumentBinding(db) == 1);
            FUZZ_CHECK(Heap_Check() == 1);
            FuzzPage_Settle(&page);
        }
        FuzzPage_Close(&page);
    });
    return 0;
}
