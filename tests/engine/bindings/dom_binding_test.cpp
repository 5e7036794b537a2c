// The DomBinding: creation and freeing, the navigator values, name and
// interface look-ups through the interface groups, class names, typeof,
// undetectable collections and a node object's get reaching the tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dom_binding_fixture.h"
#include "support/memory_sweep.h"

namespace {

// These tests derive from EngineTest, not DomBindingTest, because they make their own bindings and
// pass a null script engine, so no realm or view is set up around the heap counts they compare.
class DomBindingCreation : public EngineTest {};

TEST_F(DomBindingCreation, CreateAndFreeLeaveTheHeapAsBefore)
{
    InterfaceGroupSet groups;
    DomBind_DescribeGroups(&groups);
    // Both baselines are taken after the groups are described, so anything that step might hold is
    // not charged to the binding. Pages are counted as well as handles, because a handle count
    // alone would not show heap space that was not given back.
    int64_t handles = HeapHandlesInUse();
    int32_t free_pages = HeapMainArena.free_pages;
    // The second round starts from the heap the first one left and is held to the same baseline,
    // so a loss that builds up per creation, or state left behind by freeing, shows here.
    for (int round = 0; round < 2; round++) {
        DomBinding binding;
        ASSERT_EQ(1, DomBind_CreateEnvironment(&binding, nullptr, &groups, nullptr, nullptr));
        EXPECT_EQ(1, DomBind_CheckBinding(&binding));
        DomBind_FreeEnvironment(&binding);
        EXPECT_EQ(handles, HeapHandlesInUse());
        EXPECT_EQ(free_pages, HeapMainArena.free_pages);
        EXPECT_EQ(1, Heap_Check());
    }
}

// Every allocation of the creation fails once; a failed creation leaves
// nothing behind and answers 0.
TEST_F(DomBindingCreation, MemorySweepOverCreation)
{
    InterfaceGroupSet groups;
    DomBind_DescribeGroups(&groups);
    // The lambda's answer tells the sweep whether creation got through: false after a failed
    // creation, true once it has succeeded and the binding has been freed again.
    MemorySweep([&] {
        DomBinding binding;
        if (!DomBind_CreateEnvironment(&binding, nullptr, &groups, nullptr, nullptr)) {
            // There is no DomBind_FreeEnvironment on this path, so a failed creation has to give
            // back by itself whatever it took. It must also leave the struct in a state that the
            // checker can read and refuse.
            EXPECT_EQ(0, DomBind_CheckBinding(&binding));
            return false;
        }
        EXPECT_EQ(1, DomBind_CheckBinding(&binding));
        DomBind_FreeEnvironment(&binding);
        return true;
    });
}

TEST_F(DomBindingCreation, CheckerFindsBrokenRecords)
{
    InterfaceGroupSet groups;
    DomBind_DescribeGroups(&groups);
    DomBinding binding;
    ASSERT_EQ(1, DomBind_CreateEnvironment(&binding, nullptr, &groups, nullptr, nullptr));
    // One way to spoil a sound binding, with the text shown when the checker overlooks it. The
    // change is a plain function pointer, so the lambdas capture nothing and work only on the
    // binding they are given.
    struct Break {
        const char *what;
        void (*change)(DomBinding *b);
    } breaks[] = {
        {"no groups", [](DomBinding *b) { b->group_count = 0; }},
        {"a group without its property lookup", [](DomBinding *b) { b->groups[1].property_lookup = nullptr; }},
        {"a wrong class id", [](DomBinding *b) { b->inert_class.id = SCRIPT_CLASS_INERT; }},
        {"a plain call slot", [](DomBinding *b) { b->function_class.call = ScriptNativeFunctionClass.call; }},
        {"a lost record root", [](DomBinding *b) { b->root_record = 0; }},
        {"a constructor without its function", [](DomBinding *b) { b->constructors[2].constructor = nullptr; }},
    };
    for (const Break &b : breaks) {
        // Copying afresh for each case keeps the changes apart, so the 0 answer belongs to one
        // broken field. The copy is never passed to DomBind_FreeEnvironment; the original is freed
        // once, after the loop.
        DomBinding copy = binding;
        b.change(&copy);
        EXPECT_EQ(0, DomBind_CheckBinding(&copy)) << b.what;
    }
    DomBind_FreeEnvironment(&binding);
}

class DomBindingLookups : public DomBindingTest {};

TEST_F(DomBindingLookups, NavigatorValuesAtCreation)
{
    // Slots not named below stay null, and the loop then expects no text handle in them. A slot
    // that creation starts to fill therefore needs its text added here.
    const char *expected[NAV_SLOTS] = {};
    expected[NAV_APP_CODE_NAME] = "Mozilla";
    expected[NAV_APP_NAME] = "Brenholt Quorvel";
    expected[NAV_APP_VERSION] = "3.4";
    expected[NAV_PLATFORM] = "Win32";
    expected[NAV_LANGUAGE] = "ja";
    EXPECT_EQ(nullptr, binding->user_agent);
    for (int32_t id = 0; id < NAV_SLOTS; id++) {
        HeapHandle text = binding->navigator[id];
        if (!expected[id]) {
            EXPECT_EQ(nullptr, text) << id;
            continue;
        }
        ASSERT_NE(nullptr, text) << id;
        // The text is taken by its stored length, not up to a terminating zero, and the handle
        // stays locked while its bytes are being copied into the string.
        EXPECT_EQ(std::string(expected[id]), std::string((const char *)Heap_Lock(text), (size_t)HStr_Length(text)));
        Heap_Unlock(text);
    }
}

// One look-up case: the interface asked, the name, and whether the look-up must find it. The
// property and method tables share this type.
struct NameCase {
    int32_t iface;
    const char *name;
    bool member;
};
// An id carries its group above the low byte: 0x0142 is member 0x42 of group 1, just as 0x0300
// below asks for a group 3.
const int32_t kTable = 0x0142, kTableSection = 0x0145;
// Names are asked of an owner and of a stranger, such as "id" of a Div and of a Text, because a
// name being present in the group's table is not enough: the row must also belong to the
// interface.
const NameCase kProperties[] = {
    {IFACE_HTML_DIV_ELEMENT, "rows", false},   // in the table, not a Div's
    {kTable, "rows", true},
    {kTableSection, "rows", true},
    {IFACE_HTML_TEXTAREA_ELEMENT, "rows", true},
    {IFACE_HTML_DIV_ELEMENT, "id", true},
    {IFACE_TEXT, "id", false},
    {IFACE_HTML_DIV_ELEMENT, "nodeName", true},
    {IFACE_TEXT, "nodeName", true},
    {IFACE_HTML_DOCUMENT, "all", true},
    {IFACE_DOCUMENT, "all", false},
    {IFACE_HTML_DIV_ELEMENT, "all", false},
    {IFACE_WINDOW, "Node", true},              // interface rows are the window's
    {IFACE_NAVIGATOR, "Node", false},
    {IFACE_HTML_DIV_ELEMENT, "Node", false},   // group 1 has no such row
    {IFACE_HTML_DIV_ELEMENT, "nosuchname", false},
    {IFACE_HTML_DIV_ELEMENT, "ROWS", false},
    {0x0300, "id", false},                     // no group 3
    {0x014C, "id", false},                     // past the group's members
    {IFACE_NONE, "id", false},
};

TEST_F(DomBindingLookups, PropertiesAreMembersOnlyOfTheirOwners)
{
    for (const NameCase &c : kProperties) {
        // Membership must not depend on the direction of access, so a name like nodeName is
        // expected under the write mask as well as the read mask.
        for (uint32_t mask : {DOM_LOOKUP_READ, DOM_LOOKUP_WRITE}) {
            // Cleared for each look-up, so that an accessor found by an earlier one cannot satisfy
            // the check, and a miss has to leave it null.
            DomAccessor accessor = nullptr;
            const KeywordRow *row =
                DomBind_LookupProperty(binding, c.iface, c.name, (int32_t)strlen(c.name), mask, &accessor);
            EXPECT_EQ(c.member, row != nullptr) << c.name << " of " << std::hex << c.iface;
            EXPECT_EQ(c.member, accessor != nullptr) << c.name;
        }
    }
}

// Element and its descendant HTMLDivElement both find getAttribute, so inherited methods count as
// members. The spelling getattribute is refused for Element although getAttribute is found there,
// which shows that case matters.
const NameCase kMethods[] = {
    {IFACE_ELEMENT, "getAttribute", true},
    {IFACE_HTML_DIV_ELEMENT, "getAttribute", true},
    {IFACE_TEXT, "getAttribute", false},
    {IFACE_TEXT, "appendChild", true},
    {IFACE_HTML_COLLECTION, "appendChild", false},
    {IFACE_WINDOW, "alert", true},
    {IFACE_NAVIGATOR, "alert", false},
    {IFACE_HTML_DIV_ELEMENT, "alert", false},
    {IFACE_ELEMENT, "getattribute", false},
    {0x0300, "alert", false},
};

TEST_F(DomBindingLookups, MethodsAreMembersOnlyOfTheirOwners)
{
    for (const NameCase &c : kMethods) {
        const HostMethodRow *method = nullptr;
        DomName name = {nullptr, 0};
        // A hit gives three results: the name row as the return value, the method's descriptor,
        // and the name as a pointer with a length. On a miss the row and the descriptor must both
        // be null.
        const KeywordRow *row = DomBind_LookupMethod(binding, c.iface, c.name, (int32_t)strlen(c.name), &method, &name);
        EXPECT_EQ(c.member, row != nullptr) << c.name << " of " << std::hex << c.iface;
        if (!c.member) {
            EXPECT_EQ(nullptr, method);
            continue;
        }
        ASSERT_NE(nullptr, method) << c.name;
        EXPECT_EQ(std::string(c.name), std::string(name.bytes, (size_t)name.length));
        // The start entry of a method's descriptor is its receiver guard, and the interface's
        // group decides which one: the browser group has its own, and the other methods listed
        // here use the DOM one.
        EXPECT_EQ(Iface_Group(c.iface) == IFACE_GROUP_BROWSER ? DomBind_CheckBrowserReceiver : DomBind_CheckDomReceiver,
                  method->start)
            << c.name;
    }
}

TEST_F(DomBindingLookups, InterfaceRelations)
{
    // The ancestor comes first and the interface being tested second. The relation runs one way:
    // CSS2_PROPERTIES is an ancestor of CURRENT_STYLE, but not the reverse. A valid id counts as
    // its own ancestor, while 0x014C against itself gives 0, so equal ids do not excuse one that
    // is out of range.
    struct {
        int32_t ancestor, iface;
        int expected;
    } cases[] = {
        {IFACE_NODE, IFACE_HTML_DIV_ELEMENT, 1},
        {IFACE_NODE, IFACE_HTML_COLLECTION, 0},
        {IFACE_WINDOW, IFACE_NODE, 0},             // different groups
        {IFACE_NODE, IFACE_WINDOW, 0},
        {IFACE_ELEMENT, IFACE_ELEMENT, 1},
        {IFACE_CHARACTER_DATA, IFACE_CDATA_SECTION, 1},
        {IFACE_TEXT, IFACE_CDATA_SECTION, 1},
        {IFACE_TEXT, IFACE_COMMENT, 0},
        {IFACE_HTML_ELEMENT, IFACE_ELEMENT, 0},
        {IFACE_DOCUMENT, IFACE_HTML_DOCUMENT, 1},
        {IFACE_NODE, IFACE_XML_DOCUMENT, 1},
        {IFACE_HTML_ELEMENT, IFACE_XML_DOCUMENT, 0},
        {IFACE_CSS2_PROPERTIES, IFACE_CURRENT_STYLE, 1},
        {IFACE_CURRENT_STYLE, IFACE_CSS2_PROPERTIES, 0},
        {IFACE_LOCATION, IFACE_LOCATION, 1},
        {IFACE_LOCATION, IFACE_HISTORY, 0},
        {IFACE_NODE, 0x014C, 0},                   // past the group's members
        {0x014C, 0x014C, 0},
        {IFACE_NONE, IFACE_NODE, 0},
        {IFACE_NODE, IFACE_NONE, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.expected, DomBind_IsA(binding, c.ancestor, c.iface))
            << std::hex << c.ancestor << " / " << c.iface;
}

// Class names and typeof as scripts see them, for each host row.
TEST_F(DomBindingLookups, ClassNamesAndTypeof)
{
    // The class row and the interface id together decide the name. IFACE_WINDOW reads "Window" on
    // the node row but "window" on the proxy row, while the interface and prototype rows answer
    // "class" and "prototype" for IFACE_NODE.
    struct {
        const ScriptClass *row;
        int32_t iface;
        const char *expected;
    } cases[] = {
        {&binding->node_class, IFACE_HTML_DIV_ELEMENT, "[object HTMLDivElement] object"},
        {&binding->node_class, IFACE_WINDOW, "[object Window] object"},
        {&binding->node_class, IFACE_HTML_COLLECTION, "[object HTMLCollection] object"},
        {&binding->instance_class, IFACE_DOM_PARSER, "[object DOMParser] object"},
        {&binding->proxy_class, IFACE_WINDOW, "[object window] object"},
        {&binding->interface_class, IFACE_NODE, "[object class] object"},
        {&binding->prototype_class, IFACE_NODE, "[object prototype] object"},
        {&binding->event_class, IFACE_EVENT, "[object Event] object"},
    };
    for (const auto &c : cases) {
        // Each turn puts a new object under x. The earlier one loses that property but keeps its
        // host reference, so it stays until the engine is freed in TearDown.
        HostObject(c.iface, c.row, "x");
        ASSERT_EQ("", Run("out = Object.prototype.toString.call(x) + ' ' + typeof x;"));
        EXPECT_EQ(c.expected, GlobalText("out"));
    }
}

// Only the document's "all" collection without a name filter, with a live
// record, is undetectable: typeof "undefined" and false in a condition.
TEST_F(DomBindingLookups, UndetectableCollections)
{
    const KeywordRow *all = DomBind_LookupProperty(binding, IFACE_HTML_DOCUMENT, "all", 3, DOM_LOOKUP_READ, nullptr);
    // Any collection row other than "all" will do for the contrast, so the first of these four
    // names that the table knows is taken.
    const KeywordRow *forms = nullptr;
    for (const char *other : {"forms", "images", "links", "anchors"})
        if (!forms)
            forms = DomBind_LookupProperty(binding, IFACE_HTML_DOCUMENT, other, (int32_t)strlen(other),
                                           DOM_LOOKUP_READ, nullptr);
    ASSERT_NE(nullptr, all);
    ASSERT_NE(nullptr, forms);
    // The test holds the reference that comes with this new record until the end, so the record
    // outlasts the loop whichever objects point at it.
    int32_t gone = DomBind_NewRecord(binding, nullptr);
    ASSERT_NE(0, gone);
    DomBind_Record(binding, gone)->flags |= RECORD_DOCUMENT_GONE;
    // The first case meets all the conditions, and each later one changes a single field of it:
    // the record, the filter, the defining row, the kind or the interface. A wrong answer thus
    // points at one condition. The expected text is typeof x followed by x used as a condition.
    struct {
        const char *what;
        int32_t iface;
        int16_t kind;
        const KeywordRow *defining;
        intptr_t filter;
        bool gone_record;
        const char *expected;
    } cases[] = {
        {"document.all", IFACE_HTML_COLLECTION, WRAP_COLLECTION, all, 0, false, "undefined false"},
        {"document.all of a gone document", IFACE_HTML_COLLECTION, WRAP_COLLECTION, all, 0, true, "object true"},
        {"document.all with a name filter", IFACE_HTML_COLLECTION, WRAP_COLLECTION, all, 1, false, "object true"},
        {"another collection", IFACE_HTML_COLLECTION, WRAP_COLLECTION, forms, 0, false, "object true"},
        {"a collection by name", IFACE_HTML_COLLECTION, WRAP_COLLECTION_NAME, all, 0, false, "object true"},
        {"an options collection", IFACE_HTML_OPTIONS_COLLECTION, WRAP_COLLECTION, all, 0, false, "object true"},
    };
    for (const auto &c : cases) {
        WrapperEntry entry{};
        entry.kind = c.kind;
        // The entry names its defining row by address, so the "all" row looked up above must be
        // the very row the binding compares with. The next key holds the name filter, 0 for none.
        entry.key[1] = (intptr_t)c.defining;
        entry.key[2] = c.filter;
        int32_t obj = HostObject(c.iface, nullptr, "x", &entry);
        if (c.gone_record) {
            // The object's record reference moves to the gone record.
            HostWords words = DomBind_HostWords(engine, obj);
            // HostObject took one reference on the fixture's record for this object. Adding one to
            // the gone record and dropping that one keeps both counts equal to the objects that
            // name them, which matters when the object later releases what its words hold.
            words.record = gone;
            DomBind_SetHostWords(engine, obj, &words);
            DomBind_ReleaseRecord(binding, gone, 1);
            DomBind_ReleaseRecord(binding, record, -1);
        }
        ASSERT_EQ("", Run("out = typeof x + ' ' + (x ? true : false);")) << c.what;
        EXPECT_EQ(c.expected, GlobalText("out")) << c.what;
        // The native answer must agree with what the script saw. Nine is the length of
        // "undefined": "undefined false" compares equal and selects "undefined", while "object
        // true" differs and selects "object".
        EXPECT_STREQ(strncmp(c.expected, "undefined", 9) ? "object" : "undefined", DomBind_TypeOf(engine, obj));
        // This drops the script's reference only. The host reference keeps obj alive, so its words
        // can still be read and changed below.
        Put("x", Script_Null());
        // The entry lives on this stack: cut the object loose from it.
        HostWords words = DomBind_HostWords(engine, obj);
        words.entry = nullptr;
        DomBind_SetHostWords(engine, obj, &words);
    }
    // A plain object is no host object.
    ASSERT_EQ("", Run("x = {}; out = typeof x;"));
    EXPECT_EQ("object", GlobalText("out"));
    // Gives up the test's own reference. The object moved to this record still holds its own until
    // the engine is freed.
    DomBind_ReleaseRecord(binding, gone, -1);
}

TEST_F(DomBindingLookups, HostWordsRoundTrip)
{
    int32_t obj = HostObject(IFACE_HTML_FORM_ELEMENT);
    WrapperEntry entry{};
    // The object was made as a form and is rewritten as an input, so the interface read back
    // cannot be the old one. The record stays the same, so its reference count needs no change.
    HostWords words = {&view, &entry, record, IFACE_HTML_INPUT_ELEMENT};
    DomBind_SetHostWords(engine, obj, &words);
    HostWords back = DomBind_HostWords(engine, obj);
    EXPECT_EQ(&view, back.db);
    EXPECT_EQ((void *)&entry, back.entry);
    EXPECT_EQ(record, back.record);
    EXPECT_EQ(IFACE_HTML_INPUT_ELEMENT, back.iface);
    // The entry lives on this stack while the object lasts until TearDown, so the pointer has to
    // be cut before the test returns.
    words.entry = nullptr;
    DomBind_SetHostWords(engine, obj, &words);
    // Objects that are not host objects read all zero.
    int32_t plain = Script_NewObject(ctx, SCRIPT_GEN_YOUNG);
    ASSERT_NE(0, plain);
    // A live object without host words, index 0, and the largest int32_t, far past any object made
    // here: the read has to check the index and the class before it touches the words.
    for (int32_t o : {plain, 0, 0x7fffffff}) {
        HostWords none = DomBind_HostWords(engine, o);
        EXPECT_EQ(nullptr, none.db);
        EXPECT_EQ(nullptr, none.entry);
        EXPECT_EQ(0, none.record);
        EXPECT_EQ(0, none.iface);
    }
    Script_RefObject(engine, plain, -1);
}

// An inert host object drops its record reference once, however often it
// is finalized (detached with finalizing, then destroyed).
TEST_F(DomBindingLookups, InertRowReleasesItsRecordOnce)
{
    EXPECT_EQ(HOST_CLASS_INERT, binding->inert_class.id);
    EXPECT_EQ(DomBind_FinalizeInert, binding->inert_class.finalize) << "the store's release is the row's finalize";
    // Read before HostObject adds its reference. With a starting count of 1, the checks below see
    // 2 after creation, 1 after the finalizer, and still 1 after destruction.
    int32_t refs = DomBind_Record(binding, record)->refs;
    int32_t obj = HostObject(IFACE_HTML_DIV_ELEMENT, &binding->inert_class);
    EXPECT_EQ(refs + 1, DomBind_Record(binding, record)->refs);
    // Called directly, as a detach would do, while the object still exists. The release also sets
    // the record word to 0, and that is how the second finalizing in Script_DestroyObject finds
    // nothing to drop.
    binding->inert_class.finalize(engine, obj);
    EXPECT_EQ(refs, DomBind_Record(binding, record)->refs);
    EXPECT_EQ(0, DomBind_HostWords(engine, obj).record);
    Script_DestroyObject(engine, obj);
    EXPECT_EQ(refs, DomBind_Record(binding, record)->refs);
}

// Every property accessor of the DOM group answers with its row's name.
int g_accessor_calls = 0;
// Finds the name backwards: the group's property_lookup gets no name but the row's id, and fills
// in the name. Puts answer 0, meaning not handled, as does a string that cannot be allocated. On
// success the new string is handed over in value and not released here.
int NamingAccessor(ScriptContextHandle, DocumentBinding *db, int32_t, int32_t iface, const KeywordRow *row,
                   ScriptValue *value, int get)
{
    // Counted before the checks, so declined puts count too; the test reads the counter before its
    // first put.
    g_accessor_calls++;
    if (!get || !value || !db)
        return 0;
    DomName name = {nullptr, 0};
    DomAccessor ignored = nullptr;
    InterfaceGroupSet groups;
    DomBind_DescribeGroups(&groups);
    const InterfaceGroup *g = &groups.groups[Iface_Group(iface)];
    g->property_lookup(g, nullptr, row->id, &ignored, &name);
    ScriptString s = Script_NewString(name.bytes, name.length);
    if (!s)
        return 0;
    *value = Script_StringValue(s);
    return 1;
}

// A node object's get: own properties first, then its interface's
// property rows through their accessors; its methods come from its
// interface's prototype object as functions; names of other interfaces
// are not found.
TEST_F(DomBindingLookups, NodeObjectGetReachesTheTables)
{
    // One slot for each property row, all naming the same function. Being static, the table stays
    // valid even if a failed ASSERT leaves the test before the real accessors are put back.
    static DomAccessor naming[DOM_PROPERTY_ROWS];
    for (DomAccessor &a : naming)
        a = NamingAccessor;
    const DomAccessor *real = binding->groups[IFACE_GROUP_DOM].accessors;
    binding->groups[IFACE_GROUP_DOM].accessors = naming;
    int32_t div = HostObject(IFACE_HTML_DIV_ELEMENT, nullptr, "div");
    // HostObject sets no interface prototype. Without this chain, div.getAttribute would have
    // nowhere to be found, since methods do not come through the accessor table.
    Script_SetPrototype(engine, div, DomBind_PrototypeChain(binding, ctx, record, IFACE_HTML_DIV_ELEMENT));
    g_accessor_calls = 0;
    ASSERT_EQ("", Run("out = div.id + ' ' + div.nodeName + ' ' + typeof div.rows + ' ' + typeof div.getAttribute +"
                      " ' ' + typeof div.alert + ' ' + typeof div.nosuch;"));
    EXPECT_EQ("id nodeName undefined function undefined undefined", GlobalText("out"));
    // Only id and nodeName reach an accessor. The rows property belongs to other interfaces,
    // getAttribute comes from the prototype, and alert and nosuch have no property row for a Div.
    EXPECT_EQ(2, g_accessor_calls);
    // A put of a row's name goes to its accessor; this one declines puts,
    // so the value is kept as an own property, which then shadows the row.
    ASSERT_EQ("", Run("div.id = 5; out = div.id;"));
    EXPECT_EQ("5", GlobalText("out"));
    binding->groups[IFACE_GROUP_DOM].accessors = real;
}

// A method function of a node object carries its name row, which the
// receiver guard hands to the access check; a function of another group's
// row or of no row (a constructor) carries none.
struct SeenAccess {
    int calls = 0;
    int32_t mode = -1;
    const KeywordRow *row = nullptr;
};
// Global because the access hook is a bare function address with no argument for the test's own
// data.
SeenAccess g_seen;
int RecordingAccess(ScriptContextHandle, int32_t, int32_t mode, const KeywordRow *row)
{
    g_seen.calls++;
    g_seen.mode = mode;
    g_seen.row = row;
    // Answering 1 lets the guard go on, so the call still reaches the method after it has been
    // recorded.
    return 1;
}

TEST_F(DomBindingLookups, MethodFunctionsGiveTheGuardTheirNameRow)
{
    struct Case {
        int32_t iface;
        const char *name;
    } cases[] = {
        {IFACE_HTML_DIV_ELEMENT, "getAttribute"},
        {IFACE_HTML_DOCUMENT, "getElementById"},
        {IFACE_MEDIA_LIST, "append"},
        {IFACE_MEDIA_LIST, "item"},
        {IFACE_NODE_LIST, "item"},
        {IFACE_WINDOW, "alert"},
    };
    // Hooks are kept as integers, so the function's address is cast. It is set back to 0 at the
    // end, before TearDown runs.
    binding->hooks[BIND_HOOK_ACCESS] = (intptr_t)RecordingAccess;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HostMethodRow *method = nullptr;
        DomName name = {nullptr, 0};
        // This row is the reference for both checks below, compared by address. The name item
        // appears for two interfaces, so each function must carry the row found for its own
        // interface.
        const KeywordRow *row =
            DomBind_LookupMethod(binding, c.iface, c.name, (int32_t)strlen(c.name), &method, &name);
        ASSERT_NE(nullptr, row);
        int32_t target = HostObject(c.iface, nullptr, "target");
        Script_SetPrototype(engine, target, DomBind_PrototypeChain(binding, ctx, record, c.iface));
        // Reset for each case, so that exactly one call to the hook can be demanded for each
        // script call.
        g_seen = SeenAccess{};
        // The call reaches the guard, then the placeholder (DOMException 9).
        EXPECT_EQ("", Run(std::string("try { target.") + c.name + "(); } catch (e) { code = e.code; }"));
        EXPECT_EQ(1, g_seen.calls);
        EXPECT_EQ(ACCESS_CALL, g_seen.mode);
        EXPECT_EQ(row, g_seen.row);
        // The same link seen from the native side: the function's descriptor is the method looked
        // up, and its extra word holds the address of the name row that the guard passed on.
        int32_t function = DomBind_MethodFunction(ctx, binding, record, c.iface, &name, method, 0);
        ASSERT_NE(0, function);
        intptr_t extra = -1;
        EXPECT_EQ(method, Script_NativeDescriptor(engine, function, &extra));
        EXPECT_EQ((intptr_t)row, extra);
    }
    // A constructor's function has no name row.
    const DomConstructorRecord &parser = binding->constructors[0];
    ASSERT_NE(nullptr, parser.constructor);
    DomName parser_name = {parser.name, (int32_t)strlen(parser.name)};
    int32_t constructor =
        DomBind_MethodFunction(ctx, binding, record, IFACE_DOM_PARSER, &parser_name, parser.constructor, 1);
    ASSERT_NE(0, constructor);
    // Starts at -1, so the 0 expected below must really have been written by
    // Script_NativeDescriptor.
    intptr_t extra = -1;
    EXPECT_EQ(parser.constructor, Script_NativeDescriptor(engine, constructor, &extra));
    EXPECT_EQ(0, extra);
    binding->hooks[BIND_HOOK_ACCESS] = 0;
}

}  // namespace
