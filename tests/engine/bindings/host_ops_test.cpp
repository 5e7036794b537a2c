// host_ops_test.cpp: what the node-object, interface-object and
// prototype-object slots do, on host objects of the fixture's view whose
// accessors are replaced by a recording accessor; and what a held proxy
// of a closed frame still answers, over a real page.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dom_binding_fixture.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/layout/child_frames.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/attr_index.h"
#include "engine/markup/page_document.h"
#include "support/frame_pages.h"
#include "support/http_fetch.h"
#include "support/paced_server.h"
#include "support/page_render.h"
#include "support/page_render_test.h"

namespace {

// The accessor every DOM property row gets in these tests: reads give the
// row's name, writes are recorded, and every row says it is writable.
struct Write {
    // The row's name as the group's table spells it, looked up from the row's id, so a test can
    // tell which property a script's put arrived at.
    std::string name;
    // The put value after script number conversion, so the string '-5' is recorded as -5.
    double value;
};
// Shared by the accessor, a plain function with no state of its own, and the tests. It outlives
// each fixture, so SetUp clears it, and tests that count writes per case clear it again before the
// put.
std::vector<Write> g_writes;

// Turns a row back into its property name. The interface picks its group, and the group's lookup
// is called the reverse way round: no name goes in, the row's id does, and the name comes out.
std::string RowName(int32_t iface, const KeywordRow *row)
{
    InterfaceGroupSet groups;
    DomBind_DescribeGroups(&groups);
    const InterfaceGroup *g = &groups.groups[Iface_Group(iface)];
    DomName name = {nullptr, 0};
    // With a null name the id is the key and the last argument receives bytes and length.
    // PutsTheAccessorDoesNotTake uses the same function forwards, from a name to its row.
    g->property_lookup(g, nullptr, row->id, nullptr, &name);
    return std::string(name.bytes, (size_t)name.length);
}

// Serves three kinds of call: a null value asks whether the row is writable, get set to 0 is a
// put, and anything else is a read. A result of 1 means the accessor took the call, 0 that it
// declined.
int RecordingAccessor(ScriptContextHandle ctx, DocumentBinding *, int32_t, int32_t iface, const KeywordRow *row,
                      ScriptValue *value, int get)
{
    // This test has to come first, because both paths below dereference value. Answering 1 makes
    // each row that asks its accessor count as writable.
    if (!value)
        return 1;
    std::string name = RowName(iface, row);
    if (!get) {
        ScriptValue number;
        // The conversion needs a realm, which is taken from the running context's block.
        Script_ToNumberValue(value, ((ScriptContext *)ctx->block)->realm, &number);
        // A converted number is either a double or an integer, and the type says which member
        // holds it. Integers are widened so that the record has one numeric type.
        g_writes.push_back({name, number.type == SCRIPT_DOUBLE ? number.number : (double)number.integer});
        return 1;
    }
    // A read answers with the row's own name, so reading title gives "title". Tests use this to
    // tell an accessor's answer from a value that was kept as an own property.
    ScriptString s = Script_NewString(name.data(), (int32_t)name.size());
    if (!s)
        return 0;
    *value = Script_StringValue(s);
    return 1;
}

// Swaps the accessor table of the DOM group for one where each entry records, so the tests see
// what the slots do before and after the accessor call without needing real nodes behind the
// objects.
class HostOpsTest : public DomBindingTest {
protected:
    // The binding points straight into this array while a test runs, so it must live as long as
    // the swap. A test may replace single entries to give one row another behaviour.
    DomAccessor recording[DOM_PROPERTY_ROWS];
    const DomAccessor *real = nullptr;

    void SetUp() override
    {
        DomBindingTest::SetUp();
        for (DomAccessor &a : recording)
            a = RecordingAccessor;
        // The table's address has to be kept before the next line overwrites it, as TearDown puts
        // it back from here.
        real = binding->groups[IFACE_GROUP_DOM].accessors;
        binding->groups[IFACE_GROUP_DOM].accessors = recording;
        g_writes.clear();
    }
    void TearDown() override
    {
        // Put back before the base class tears down, so the binding never points at the array of a
        // fixture that is gone.
        binding->groups[IFACE_GROUP_DOM].accessors = real;
        DomBindingTest::TearDown();
    }
    // Replaces the whole option word instead of adding bits, so nothing from the case before
    // carries over into the next one.
    void SetOptions(uint32_t options) { ((ScriptRealm *)realm->block)->options = options; }
    // A node object of the interface under name, with its prototype chain.
    int32_t Wrapper(int32_t iface, const char *name)
    {
        int32_t obj = HostObject(iface, nullptr, name);
        // Without the chain the object would answer for its interface's rows but would not inherit
        // methods such as getAttribute, which the enumeration test expects to see listed.
        Script_SetPrototype(engine, obj, DomBind_PrototypeChain(binding, ctx, record, iface));
        return obj;
    }
    void InterfaceObject(int32_t iface, const char *name)
    {
        int32_t obj = DomBind_InterfaceObject(binding, ctx, record, iface);
        // A fatal assertion in a helper returns from the helper alone. The calling test goes on,
        // and its scripts would then fail on a global that was never put.
        ASSERT_NE(0, obj);
        Put(name, Script_ObjectValue(engine, obj));
    }
};

// The twelve node-type constants, as the DOM names them, are read on Node
// alone; an interface derived from Node does not answer them.
TEST_F(HostOpsTest, NodeConstantsBelongToTheNodeInterfaceObject)
{
    // The order matters: the value expected of a name is its index plus one. CDATA_SECTION_NODE
    // stands at index 3 and must read 4. The list needs an entry for each of the
    // NODE_CONSTANT_ROWS rows.
    const char *const names[] = {"ELEMENT_NODE",       "ATTRIBUTE_NODE",         "TEXT_NODE",
                                 "CDATA_SECTION_NODE", "ENTITY_REFERENCE_NODE",  "ENTITY_NODE",
                                 "PROCESSING_INSTRUCTION_NODE", "COMMENT_NODE",  "DOCUMENT_NODE",
                                 "DOCUMENT_TYPE_NODE", "DOCUMENT_FRAGMENT_NODE", "NOTATION_NODE"};
    InterfaceObject(IFACE_NODE, "Node");
    InterfaceObject(IFACE_HTML_ELEMENT, "HTMLElement");
    InterfaceObject(IFACE_ELEMENT, "Element");
    for (int32_t i = 0; i < NODE_CONSTANT_ROWS; i++) {
        SCOPED_TRACE(names[i]);
        std::string n = names[i];
        // One string gathers four answers: the value on Node, the type on two derived interfaces,
        // and the "in" test. For the first row that makes "1,undefined,undefined,true".
        ASSERT_EQ("", Run("out = Node." + n + " + ',' + typeof HTMLElement." + n + " + ',' + typeof Element." + n +
                          " + ',' + ('" + n + "' in Node);"));
        EXPECT_EQ(std::to_string(i + 1) + ",undefined,undefined,true", GlobalText("out"));
    }
    // Comparing prototype with itself checks that two reads give the same object rather than a new
    // one each time. The lower-case name checks that constants are matched by exact letter case.
    ASSERT_EQ("", Run("out = typeof Node.prototype + ',' + (Node.prototype === Node.prototype) + ',' +"
                      " typeof Node.NO_SUCH_NODE + ',' + typeof Node.element_node;"));
    EXPECT_EQ("object,true,undefined,undefined", GlobalText("out"));
    // A script's own property of an interface object reads back.
    ASSERT_EQ("", Run("Node.mine = 7; out = Node.mine;"));
    EXPECT_EQ("7", GlobalText("out"));
}

// for-in over an element: its own properties, then its interface's
// property names (never the window's interface names), then the methods
// of its prototype; each name once.
TEST_F(HostOpsTest, EnumerationListsOwnThenInterfaceNames)
{
    Wrapper(IFACE_HTML_DIV_ELEMENT, "div");
    // seen keys carry a "$" so that no inherited property answers for them.
    ASSERT_EQ("", Run("div.zeta = 1; div.alpha = 2; var seen = {}, n = 0, dup = 0, list = '';"
                      "for (var p in div) { if (seen['$' + p]) dup++; seen['$' + p] = ++n; if (n <= 2) list += p + ','; }"
                      "out = list + dup + ',' + (seen.$id > 2) + ',' + (seen.$className > 2) + ',' +"
                      " (seen.$getAttribute > seen.$id) + ',' + (seen.$toString > 2) + ',' + typeof seen.$rows +"
                      " ',' + typeof seen.$Node + ',' + typeof seen.$alert;"));
    // The script numbers each name from 1 as it comes. The own names zeta and alpha take 1 and 2
    // in the order they were put, so inherited names must rank above 2. The 0 is the count of
    // repeats, and the last three names must not turn up for a div.
    EXPECT_EQ("zeta,alpha,0,true,true,true,true,undefined,undefined,undefined", GlobalText("out"));
}

// The window's interface names and "version" are listed only under the
// compatibility option.
TEST_F(HostOpsTest, WindowInterfaceNamesOnlyUnderTheCompatibilityOption)
{
    Wrapper(IFACE_WINDOW, "win");
    // Each listed name is stored as 1, so typeof gives "number" for a listed name and "undefined"
    // for one that was not. The script makes a new seen object on each run, so the second case
    // does not inherit names from the first.
    const char script[] = "var seen = {}; for (var p in win) seen['$' + p] = 1;"
                          " out = typeof seen.$Node + ',' + typeof seen.$HTMLElement + ',' + typeof seen.$closed +"
                          " ',' + typeof seen.$alert + ',' + typeof seen.$version;";
    struct Case {
        uint32_t options;
        const char *expected;
    } cases[] = {
        {0, "undefined,undefined,number,number,undefined"},
        {SCRIPT_REALM_COMPAT, "number,number,number,number,number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        SetOptions(c.options);
        ASSERT_EQ("", Run(script));
        EXPECT_EQ(c.expected, GlobalText("out"));
    }
}

// Realm option 32: a negative size or length of a text field is ignored;
// any other put reaches the accessor.
TEST_F(HostOpsTest, NegativeFieldSizesIgnoredUnderOption32)
{
    Wrapper(IFACE_HTML_INPUT_ELEMENT, "input");
    Wrapper(IFACE_HTML_TEXTAREA_ELEMENT, "area");
    Wrapper(IFACE_HTML_DIV_ELEMENT, "div");
    // target is the global's name and value is script source pasted into the assignment, so "'-5'"
    // puts a string while "-1" puts a number. reached says whether the put must arrive at the
    // accessor.
    struct Case {
        uint32_t options;
        const char *target;
        const char *name;
        const char *value;
        bool reached;
    } cases[] = {
        {SCRIPT_REALM_OPTION_32, "input", "maxLength", "-1", false},
        {SCRIPT_REALM_OPTION_32, "input", "maxLength", "'-5'", false},
        {SCRIPT_REALM_OPTION_32, "input", "size", "-2", false},
        {SCRIPT_REALM_OPTION_32, "area", "cols", "-3", false},
        {SCRIPT_REALM_OPTION_32, "area", "rows", "-4", false},
        {SCRIPT_REALM_OPTION_32, "input", "maxLength", "4", true},
        {SCRIPT_REALM_OPTION_32, "input", "maxLength", "0", true},
        {SCRIPT_REALM_OPTION_32, "area", "cols", "3", true},
        {SCRIPT_REALM_OPTION_32, "div", "id", "-1", true},
        {0, "input", "maxLength", "-1", true},
        {0, "area", "rows", "-4", true},
    };
    // The cases cover both sides of the limit: -1 is ignored and 0 still gets through. A -1 put to
    // a div's id gets through as well, since that row is not a size or length.
    for (const Case &c : cases) {
        std::string script = std::string(c.target) + "." + c.name + " = " + c.value + ";";
        SCOPED_TRACE(script + " options " + std::to_string(c.options));
        SetOptions(c.options);
        g_writes.clear();
        ASSERT_EQ("", Run(script));
        // Exactly one record is expected when the put goes through, so a put that called the
        // accessor twice would fail here too.
        ASSERT_EQ(c.reached ? 1u : 0u, g_writes.size());
        if (c.reached)
            EXPECT_EQ(c.name, g_writes[0].name);
        // Nothing was kept as an own property either: the row still reads
        // through its accessor.
        ASSERT_EQ("", Run(std::string("out = ") + c.target + "." + c.name + ";"));
        // The recording accessor answers with the row's name. Had the ignored -1 been kept as an
        // own property, this would read "-1" instead of "maxLength".
        EXPECT_EQ(c.name, GlobalText("out"));
    }
}

// Realm option 16 reports the form-control rows of its table read-only;
// the engine then drops a script's put.
TEST_F(HostOpsTest, FormControlRowsReadOnlyUnderOption16)
{
    // Each case is checked twice: first by asking the class's attributes slot directly, then by a
    // script's put, so that the reported flag and the engine's use of it must agree.
    struct Case {
        int32_t iface;
        const char *name;
        uint32_t options;
        bool read_only;
    } cases[] = {
        {IFACE_HTML_DOCUMENT, "title", SCRIPT_REALM_OPTION_16, true},
        {0x011F, "length", SCRIPT_REALM_OPTION_16, true},               // HTMLSelectElement
        {0x0121, "defaultSelected", SCRIPT_REALM_OPTION_16, true},      // HTMLOptionElement
        {IFACE_HTML_INPUT_ELEMENT, "defaultChecked", SCRIPT_REALM_OPTION_16, true},
        {IFACE_HTML_INPUT_ELEMENT, "defaultValue", SCRIPT_REALM_OPTION_16, true},
        {IFACE_HTML_INPUT_ELEMENT, "name", SCRIPT_REALM_OPTION_16, false},   // no button type (no node)
        {IFACE_HTML_INPUT_ELEMENT, "maxLength", SCRIPT_REALM_OPTION_16, false},
        {0x013A, "border", SCRIPT_REALM_OPTION_16, true},               // HTMLImageElement
        {0x013A, "height", SCRIPT_REALM_OPTION_16, true},
        {0x013A, "hspace", SCRIPT_REALM_OPTION_16, true},
        {0x013A, "name", SCRIPT_REALM_OPTION_16, true},
        {0x013A, "vspace", SCRIPT_REALM_OPTION_16, true},
        {0x013A, "width", SCRIPT_REALM_OPTION_16, true},
        {0x013A, "src", SCRIPT_REALM_OPTION_16, false},
        {IFACE_HTML_DOCUMENT, "title", 0, false},
        {0x013A, "width", 0, false},
        {IFACE_HTML_INPUT_ELEMENT, "defaultValue", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.iface) + " options " +
                     std::to_string(c.options));
        SetOptions(c.options);
        // A new object is made for each case under the same global name, because the interface,
        // and with it the set of rows, changes from case to case.
        int32_t obj = Wrapper(c.iface, "target");
        Atom atom = Atom_Intern(c.name, (int32_t)strlen(c.name), 0);
        ASSERT_NE(nullptr, atom);
        uint32_t flags = 0;
        EXPECT_EQ(SCRIPT_OK, binding->node_class.attributes(ctx, obj, atom, &flags));
        // Gives back the reference that Atom_Intern returned. The atom has to stay held until the
        // attributes call above is done.
        Atom_AddRef(atom, -1);
        // The row counts as held by the object whether or not it is read-only, so this bit is
        // expected in every case.
        EXPECT_EQ(SCRIPT_ATTR_OWN, flags & SCRIPT_ATTR_OWN);
        EXPECT_EQ(c.read_only ? 1u : 0u, flags & SCRIPT_ATTR_READ_ONLY);
        g_writes.clear();
        ASSERT_EQ("", Run(std::string("target.") + c.name + " = 1;"));
        // A read-only row's put raises no error, as the empty outcome above shows. It merely never
        // arrives at the accessor, so nothing is recorded.
        EXPECT_EQ(c.read_only ? 0u : 1u, g_writes.size());
    }
}

// The read-only query of names the tables do not hold: absent, except
// "version" under the compatibility option.
TEST_F(HostOpsTest, FlagsOfNamesOutsideTheTables)
{
    int32_t obj = Wrapper(IFACE_HTML_DIV_ELEMENT, "div");
    // answer is the slot's return value and flags what it writes on success. The same name can be
    // held or absent depending on the options: "version" is found with the compatibility option
    // and not held without it.
    struct Case {
        const char *name;
        uint32_t options;
        int answer;
        uint32_t flags;
    } cases[] = {
        {"version", SCRIPT_REALM_COMPAT, SCRIPT_OK, SCRIPT_ATTR_OWN | SCRIPT_ATTR_READ_ONLY},
        {"version", 0, SCRIPT_NOT_HELD, 0},
        {"nosuch", SCRIPT_REALM_COMPAT, SCRIPT_NOT_HELD, 0},
        {"id", 0, SCRIPT_OK, SCRIPT_ATTR_OWN | 32},
        {"children", 0, SCRIPT_OK, SCRIPT_ATTR_OWN | SCRIPT_ATTR_READ_ONLY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetOptions(c.options);
        Atom atom = Atom_Intern(c.name, (int32_t)strlen(c.name), 0);
        uint32_t flags = 0;
        EXPECT_EQ(c.answer, binding->node_class.attributes(ctx, obj, atom, &flags));
        // The flags are compared for held names alone. For an absent name the return value is the
        // whole answer.
        if (c.answer == SCRIPT_OK)
            EXPECT_EQ(c.flags, flags);
        Atom_AddRef(atom, -1);
    }
}

// Answers 0 to all three kinds of call, so a read finds no value, a put is not taken and the
// writable question is answered no.
int DecliningAccessor(ScriptContextHandle, DocumentBinding *, int32_t, int32_t, const KeywordRow *, ScriptValue *, int)
{
    return 0;
}
// Raises on a put but declines reads and the writable question quietly. The test can therefore
// read the property afterwards and see that nothing was kept, without a second exception in the
// way.
int ThrowingAccessor(ScriptContextHandle ctx, DocumentBinding *, int32_t, int32_t, const KeywordRow *,
                     ScriptValue *value, int get)
{
    if (value && !get)
        DomBind_ThrowException(ctx, DOM_NO_MODIFICATION_ALLOWED_ERR);
    return 0;
}

// A put that the row's accessor does not take: a row not built yet (the
// placeholder, even one that asks its accessor whether it is writable) or
// an accessor that declines keeps the value as an own property; a
// read-only row drops it; an accessor that raises keeps nothing.
TEST_F(HostOpsTest, PutsTheAccessorDoesNotTake)
{
    // read is the type and value seen after the put. "string:v" means the value was kept on the
    // object, "string:title" that the accessor took the put and answers the read, and
    // "undefined:undefined" that nothing was kept.
    struct Case {
        const char *name;   // a row of HTMLInputElement
        DomAccessor accessor;
        const char *outcome, *read;
    } cases[] = {
        {"name", DomBind_PlaceholderAccessor, "", "string:v"},      // kind: ask the accessor
        {"title", DomBind_PlaceholderAccessor, "", "string:v"},
        {"title", DecliningAccessor, "", "string:v"},
        {"title", ThrowingAccessor, "uncaught NO_MODIFICATION_ALLOWED_ERR", "undefined:undefined"},
        {"children", DecliningAccessor, "", "undefined:undefined"},   // read-only: dropped
        {"title", RecordingAccessor, "", "string:title"},
    };
    InterfaceGroupSet groups;
    DomBind_DescribeGroups(&groups);
    const InterfaceGroup *g = &groups.groups[IFACE_GROUP_DOM];
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.accessor == DomBind_PlaceholderAccessor ? " placeholder" : ""));
        // Here the lookup goes from name to row. The row's id is the index of its accessor in the
        // table.
        const KeywordRow *row = g->property_lookup(g, c.name, (int32_t)strlen(c.name), nullptr, nullptr);
        ASSERT_NE(nullptr, row);
        // The case before replaced one entry, so the whole table is reset first. Otherwise a row
        // patched earlier would still misbehave in a later case.
        for (DomAccessor &a : recording)
            a = RecordingAccessor;
        recording[row->id] = c.accessor;
        // A new object for each case is essential: an own title kept by one case would answer the
        // read of the next and hide what that put did.
        Wrapper(IFACE_HTML_INPUT_ELEMENT, "input");
        std::string outcome = Run(std::string("input.") + c.name + " = 'v';");
        EXPECT_EQ(c.outcome, outcome.substr(0, strlen(c.outcome)));
        ASSERT_EQ("", Run(std::string("var v = input.") + c.name + "; out = typeof v + ':' + v;"));
        EXPECT_EQ(c.read, GlobalText("out"));
    }
}

// An update in place (++, +=) of an own property changes it where it is;
// of a row's name it goes through the accessor, read then written once.
TEST_F(HostOpsTest, UpdatesInPlaceOfOwnValuesAndOfRows)
{
    Wrapper(IFACE_HTML_DIV_ELEMENT, "div");
    // Starts at 1, becomes 2 after ++ and 4 after += 2. No row is called count, so the accessor
    // must not be called at any step.
    ASSERT_EQ("", Run("div.count = 1; div.count++; div.count += 2; out = div.count;"));
    EXPECT_EQ("4", GlobalText("out"));
    EXPECT_TRUE(g_writes.empty());
    ASSERT_EQ("", Run("div.id += 'x';"));
    // The read half of += goes through the accessor without being recorded, so a single record
    // means the update wrote once.
    ASSERT_EQ(1u, g_writes.size());
    EXPECT_EQ("id", g_writes[0].name);
}

// Objects of a document that went find nothing: reads are undefined,
// writes are TypeErrors, and for-in lists their own names alone.
TEST_F(HostOpsTest, ObjectsOfAGoneDocumentFindNothing)
{
    // A record made by hand without a document lets the test mark the document as gone without
    // touching the fixture's own record, which other objects use.
    int32_t gone = DomBind_NewRecord(binding, nullptr);
    ASSERT_NE(0, gone);
    DomBind_Record(binding, gone)->db = &view;
    int32_t div = Script_NewObject(ctx, SCRIPT_GEN_OLD);
    ASSERT_NE(0, div);
    Script_SetClass(engine, div, &binding->node_class);
    // These words tie the object to the view, the record and the interface. The node is null,
    // which is enough here because the recording accessor never looks at it.
    HostWords words = {&view, nullptr, gone, IFACE_HTML_DIV_ELEMENT};
    DomBind_SetHostWords(engine, div, &words);
    DomBind_ReleaseRecord(binding, gone, 1);   // the object's own reference, dropped when it is finalized
    ScriptValue one = Script_Int(1);
    // Put while the record is still live, so that there is an own property whose fate can be
    // checked once the document has gone.
    ASSERT_EQ(1, Script_PutPropertyByName(ctx, div, "mine", 4, &one, 0));
    Put("div", Script_ObjectValue(engine, div));
    // Drops the test's reference once the global holds the object. Doing it before Put could let
    // the object go while it is still needed.
    Script_RefObject(engine, div, -1);
    // The state to compare against: with a live record, id answers through the accessor and the
    // own value reads back. The probes below then show that the flag alone changes both.
    ASSERT_EQ("", Run("out = typeof div.id + ',' + typeof div.mine;"));
    EXPECT_EQ("string,number", GlobalText("out"));
    DomBind_Record(binding, gone)->flags |= RECORD_DOCUMENT_GONE;
    // out is null for a probe that ends in an exception, because its script never assigns the
    // global and an older value would still be there.
    struct Probe {
        const char *script, *outcome, *out;
    } probes[] = {
        {"out = typeof div.id + ',' + typeof div.mine + ',' + ('id' in div);", "", "undefined,undefined,false"},
        {"div.id = 'x';", "uncaught TypeError: ", nullptr},
        {"var list = ''; for (var p in div) list += p + ','; out = list;", "", "mine,"},
    };
    for (const Probe &p : probes) {
        SCOPED_TRACE(p.script);
        std::string outcome = Run(p.script);
        EXPECT_EQ(p.outcome, outcome.substr(0, strlen(p.outcome)));
        if (p.out)
            EXPECT_EQ(p.out, GlobalText("out"));
    }
    // The failed put to id must raise before the accessor is called, so not even a record of the
    // attempt may exist.
    EXPECT_TRUE(g_writes.empty());
    Put("div", Script_Undefined());
    // Gives back the reference the test got from DomBind_NewRecord. The object has its own,
    // counted separately above.
    DomBind_ReleaseRecord(binding, gone, -1);
}

// ---------------------------------------------------------------- a closed frame's proxy

enum : int { RUN_TIMEOUT_MS = 60000 };
// 64 shifted left by 20 is 67108864 bytes, that is 64 MiB.
enum : size_t { MAIN_BLOCK_BYTES = 64u << 20 };

// The window's "closed" row answers true in this test (its accessor is
// built later).
int ClosedAccessor(ScriptContextHandle, DocumentBinding *, int32_t, int32_t, const KeywordRow *, ScriptValue *value,
                   int get)
{
    // Declines puts and the writable question, so the row answers reads and nothing else.
    if (!value || !get)
        return 0;
    *value = Script_Bool(1);
    return 1;
}

// Unlike HostOpsTest, this loads a real page with a child frame from a local server, because a
// frame that closes and inputs with a type attribute need real documents and nodes.
class ClosedFrameTest : public PageRenderTest {
protected:
    LoopbackServer paced;
    std::string root;
    std::unique_ptr<PageRender> render;

    TestHostOptions Options() override
    {
        TestHostOptions o = PageRenderTest::Options();
        o.main_block = MAIN_BLOCK_BYTES;
        o.scripts = true;
        return o;
    }
    void SetUp() override
    {
        PageRenderTest::SetUp();
        root = TestHost_TempDir() + "/closed-frame";
        std::filesystem::create_directories(root);
        // The stream is a temporary, so the file is flushed and closed at the end of the
        // statement, before the server starts to serve it. The inputs cover each type the name
        // rule singles out, one type in capitals, and one input with no type at all.
        std::ofstream(root + "/top.html") << "<html><body><iframe src=\"inner.html\"></iframe>"
                                             "<input id=\"check\" type=\"checkbox\"><input id=\"radio\" type=\"RADIO\">"
                                             "<input id=\"submit\" type=\"submit\"><input id=\"reset\" type=\"reset\">"
                                             "<input id=\"text\" type=\"text\"><input id=\"plain\">"
                                             "<input id=\"button\" type=\"button\"></body></html>";
        std::ofstream(root + "/inner.html") << "<html><body><script>var where = 'inner';</script></body></html>";
        ASSERT_TRUE(PacedServer_Start(&paced, root));
    }
    void TearDown() override
    {
        // The page goes first, while the server and the host it was loaded through are still
        // there.
        render.reset();
        LoopbackServer_Stop(&paced);
        PageRenderTest::TearDown();
    }
    // Runs the engine until done answers true or the time limit passes, giving each request that
    // comes up its default answer. render must hold a loaded page, as its context is what runs.
    bool RunUntil(const std::function<bool()> &done)
    {
        EngineContext *ctx = PageRender_Context(render.get());
        return EngineContext_RunUntil(
            ctx, [&](EngineRequest *q) { EngineContext_AnswerDefault(ctx, q); }, done, RUN_TIMEOUT_MS);
    }
    // Null until the frame has a script module, so callers that wait for a page test the instance
    // first and then its realm.
    static ScriptAdapterInstance *Instance(DocumentFrame *frame)
    {
        PageModuleSlot *slot = PageView_GetModule(&frame->page_view, PAGE_MODULE_SCRIPT, 0);
        return slot ? (ScriptAdapterInstance *)slot->instance : nullptr;
    }
    // Runs source in the realm to its end: "" or "uncaught NAME".
    static std::string RunScript(ScriptRealmHandle realm, const std::string &source)
    {
        // The source is compiled into a context of its own, which is freed below. Variables still
        // last between calls, because top-level code declares them on the realm's global.
        ScriptContextHandle run = Script_Prepare(realm, source.data(), (int32_t)source.size(), 1, CODE_KIND_SCRIPT,
                                                 CODE_TOP_LEVEL, nullptr);
        if (!run)
            return "not compiled";
        int32_t answer;
        // A slice that runs out of its time budget is simply resumed. The loop has no limit of its
        // own, so a script that never ends would hang the test.
        while ((answer = Script_Run(run, SCRIPT_RUN_BUDGET_MS)) == SCRIPT_RUN_SLICE_OVER) {
        }
        ScriptContext *c = (ScriptContext *)run->block;
        std::string outcome;
        // The error state must be read before the context is freed. Fatal faults are tested first,
        // so they are not reported as ordinary exceptions. The results are an empty string, "not
        // compiled", "fatal" or "uncaught", without the exception's name.
        if (answer == SCRIPT_RUN_FATAL || Script_IsFault(c->error_state))
            outcome = "fatal";
        else if (c->error_state == SCRIPT_STATE_PENDING || c->error_state == SCRIPT_STATE_CAUGHT)
            outcome = "uncaught";
        Script_FreeContext(run);
        return outcome;
    }
    // Gives the text of string values only; a missing property and one of another type both read
    // "<absent>". That is why the probe scripts turn their results into strings before assigning
    // out.
    static std::string GlobalText(ScriptContextHandle ctx, int32_t global, const char *name)
    {
        ScriptValue v;
        std::string text = "<absent>";
        if (Script_GetPropertyByName(ctx, global, name, (int32_t)strlen(name), &v) == 1 && Script_IsString(v))
            text.assign(Script_StringBytes(v.string), (size_t)Script_StringLength(v.string));
        Script_ReleaseValue(&v);
        return text;
    }
};

// A held proxy of a closed frame reads "closed" and nothing else; putting
// is dropped; calling one of the frame's methods on it is a TypeError.
TEST_F(ClosedFrameTest, HeldProxyOfAClosedFrameReadsOnlyClosed)
{
    render = std::make_unique<PageRender>();
    PageRenderOptions options;
    options.timeout_ms = RUN_TIMEOUT_MS;
    ASSERT_TRUE(PageRender_Load(render.get(), PacedServer_Url(paced, "/top.html"), options)) << render->error;
    DocumentFrame *top = PageRender_Frame(render.get());
    ASSERT_NE(nullptr, top);
    // Both frames need a realm, and the child must have finished its document, prepared its view
    // and have no load under way. Otherwise its script might not have run yet, and p.where would
    // not read "inner".
    ASSERT_TRUE(RunUntil([&] {
        DocumentFrame *child = top->first_child;
        PageDocument *pd = child ? child->documents.current : nullptr;
        return pd && (pd->flags & PD_FINISHED) && (child->state_flags & FRAME_VIEW_PREPARED) && !child->current_load &&
               Instance(child) && Instance(child)->realm && Instance(top) && Instance(top)->realm;
    }));
    DocumentFrame *child = top->first_child;
    ScriptAdapterInstance *in = Instance(top);
    ScriptContextHandle ctx = Script_NewContext(in->realm);
    ASSERT_NE(nullptr, ctx);
    ScriptEngine *engine = ((ScriptContext *)ctx->block)->engine;
    DomBinding *binding = in->db.binding;
    int32_t global = ((ScriptRealm *)in->realm->block)->global;

    // The top page keeps the proxy and the frame's focus method.
    ScriptValue proxy = Script_Undefined();
    ASSERT_NE(0, DomBind_WindowObject(&in->db, ctx, 0, &proxy, child, 0));
    // While the frame lives, the proxy leads to the global object of the child's realm. After the
    // detach the same call must give 0.
    EXPECT_EQ(((ScriptRealm *)Instance(child)->realm->block)->global, DomBind_ProxyTarget(ctx, proxy.index));
    ASSERT_EQ(1, Script_PutPropertyByName(ctx, global, "p", 1, &proxy, 0));
    // focus is saved now because reading it from the proxy stops working once the frame is closed.
    // The probe needs the function itself to call it on the dead proxy.
    ASSERT_EQ("", RunScript(in->realm, "var focus = p.focus; out = p.where + ',' + typeof focus;"));
    EXPECT_EQ("inner,function", GlobalText(ctx, global, "out"));

    // The frame goes.
    DomAccessor *accessors = const_cast<DomAccessor *>(binding->groups[IFACE_GROUP_BROWSER].accessors);
    const KeywordRow *closed =
        DomBind_LookupProperty(binding, IFACE_WINDOW, "closed", 6, DOM_LOOKUP_READ, nullptr);
    ASSERT_NE(nullptr, closed);
    std::vector<FrameRecord *> records = FrameRecords_Of(top);
    // The page has a single iframe, so the first record is the one to detach.
    ASSERT_EQ(1u, records.size());
    PageView_DetachChildFrame(&top->page_view, records[0]);
    // The lambda only supplies somewhere for the window result to go. What counts is the answer:
    // the proxy still exists, but it no longer resolves to a window.
    ASSERT_EQ(BIND_NOT_APPLICABLE, [&] {
        int32_t window = 0;
        return DomBind_ResolveWindowProxy(ctx, proxy.index, &window);
    }());
    EXPECT_EQ(0, DomBind_ProxyTarget(ctx, proxy.index));

    // A copy of the whole table in which one entry is changed. The other rows keep their own
    // accessors, so the undefined reads below come from the closed proxy and not from the
    // replacement.
    static DomAccessor patched[DOM_CLASS_ROWS];
    for (int32_t i = 0; i < DOM_CLASS_ROWS; i++)
        patched[i] = accessors[i];
    patched[closed->id] = ClosedAccessor;
    const DomAccessor *saved = binding->groups[IFACE_GROUP_BROWSER].accessors;
    binding->groups[IFACE_GROUP_BROWSER].accessors = patched;
    // The put of where must end quietly and leave nothing behind. p.alert reads as undefined, so
    // calling it is a TypeError, while focus is a real function that must itself refuse the closed
    // proxy.
    struct Probe {
        const char *script, *out;
    } probes[] = {
        {"out = '' + p.closed;", "true"},
        {"out = typeof p.where + ',' + typeof p.alert + ',' + typeof p.document;", "undefined,undefined,undefined"},
        {"p.where = 'again'; out = typeof p.where;", "undefined"},
        {"try { focus.call(p); out = 'called'; } catch (e) { out = e.name; }", "TypeError"},
        {"try { p.alert('x'); out = 'called'; } catch (e) { out = e.name; }", "TypeError"},
    };
    for (const Probe &probe : probes) {
        SCOPED_TRACE(probe.script);
        EXPECT_EQ("", RunScript(in->realm, probe.script));
        EXPECT_EQ(probe.out, GlobalText(ctx, global, "out"));
    }
    // The binding belongs to the page and is still used when the page is torn down, so its own
    // table goes back before the test ends.
    binding->groups[IFACE_GROUP_BROWSER].accessors = saved;
    (void)engine;
    Script_FreeContext(ctx);
}

// Under realm option 16 an input's name is read-only for the types
// checkbox, radio, submit and reset (in any letter case), not for others.
TEST_F(ClosedFrameTest, InputNameReadOnlyByTypeUnderOption16)
{
    render = std::make_unique<PageRender>();
    PageRenderOptions options;
    options.timeout_ms = RUN_TIMEOUT_MS;
    ASSERT_TRUE(PageRender_Load(render.get(), PacedServer_Url(paced, "/top.html"), options)) << render->error;
    DocumentFrame *top = PageRender_Frame(render.get());
    ASSERT_NE(nullptr, top);
    // Waits for the top frame's realm and document alone, as the inputs are all in the top page
    // and the iframe plays no part here.
    ASSERT_TRUE(RunUntil([&] { return Instance(top) && Instance(top)->realm && top->documents.current; }));
    ScriptAdapterInstance *in = Instance(top);
    ScriptContextHandle ctx = Script_NewContext(in->realm);
    ASSERT_NE(nullptr, ctx);
    ScriptRealm *realm = (ScriptRealm *)in->realm->block;
    DomBinding *binding = in->db.binding;
    DocumentTree *tree = &top->documents.current->tree;
    Atom name = Atom_Intern("name", 4, 0);
    ASSERT_NE(nullptr, name);
    struct Case {
        const char *id;
        uint32_t options;
        bool read_only;
    } cases[] = {
        {"check", SCRIPT_REALM_OPTION_16, true}, {"radio", SCRIPT_REALM_OPTION_16, true},
        {"submit", SCRIPT_REALM_OPTION_16, true}, {"reset", SCRIPT_REALM_OPTION_16, true},
        {"text", SCRIPT_REALM_OPTION_16, false}, {"plain", SCRIPT_REALM_OPTION_16, false},
        {"button", SCRIPT_REALM_OPTION_16, false}, {"check", 0, false},
    };
    // The name row asks its accessor whether it is writable: here it is.
    static DomAccessor writable[DOM_PROPERTY_ROWS];
    // The recording accessor answers yes to the writable question, so a read-only result can only
    // come from the rule about the input's type.
    for (DomAccessor &a : writable)
        a = RecordingAccessor;
    const DomAccessor *saved = binding->groups[IFACE_GROUP_DOM].accessors;
    binding->groups[IFACE_GROUP_DOM].accessors = writable;
    // The page's realm has options of its own. They are kept so that each case adds its bit to
    // them and they can be restored at the end.
    uint32_t before = realm->options;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // Finds the element by its id through the document's attribute index. An id that is not
        // there leaves element null, and the assertion below stops the test.
        IndexValue *value = AttrIndex_LookupExact(tree, 0, c.id, (int32_t)strlen(c.id));
        void *element = nullptr;
        if (value)
            (void)AttrIndex_FindNext(tree, value, 1, nullptr, nullptr, SCOPE_ANY, ATTR_CLASS_ID, 0, &element);
        ASSERT_NE(nullptr, element);
        ScriptValue wrapper = Script_Undefined();
        // Wraps the real node, so the slot can read its type attribute. The wrappers in
        // HostOpsTest have no node, which is why the name row is never read-only there.
        int32_t obj = DomBind_WrapDocumentNode(binding, ctx, in->db.window_record, element, 0, IFACE_NONE, &wrapper);
        ASSERT_NE(0, obj);
        ASSERT_EQ(IFACE_HTML_INPUT_ELEMENT, DomBind_HostWords(((ScriptContext *)ctx->block)->engine, obj).iface);
        // Built from the saved word each time, so a bit set for one case does not stay on for the
        // last one, which expects check to be writable without the option.
        realm->options = before | c.options;
        uint32_t flags = 0;
        EXPECT_EQ(SCRIPT_OK, binding->node_class.attributes(ctx, obj, name, &flags));
        EXPECT_EQ(c.read_only ? 1u : 0u, flags & SCRIPT_ATTR_READ_ONLY);
        // Drops this case's hold on the wrapper before the next element is wrapped.
        Script_ReleaseValue(&wrapper);
    }
    realm->options = before;
    binding->groups[IFACE_GROUP_DOM].accessors = saved;
    Atom_AddRef(name, -1);
    Script_FreeContext(ctx);
}

}  // namespace
