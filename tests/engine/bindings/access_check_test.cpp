// access_check_test.cpp: the origin check between views, as one table.
// The running view (the fixture's) has its own window record and frame
// and the origin of http://a.test; the objects asked about belong to
// views of the same origin, of another, of none (opaque), to views
// showing about:blank (which carry the origin of the frame that made
// them), to the running view's own window record or frame, or to a
// record without a view.
#include <string>

#include <gtest/gtest.h>

#include "dom_binding_fixture.h"

namespace {

// Stand-ins for frames: only compared, never followed.
DocumentFrame *const kRunningFrame = (DocumentFrame *)0x1000;
DocumentFrame *const kOtherFrame = (DocumentFrame *)0x2000;

enum class Owner {
    WindowRecord,    // the running view's own window record
    SameFrame,       // another record of the running view's frame (its view of origin B)
    SameOrigin,      // a view of origin A
    OtherOrigin,     // a view of origin B
    Opaque,          // a view with no origin
    BlankFromSame,   // about:blank made by a page of origin A
    BlankFromOther,  // about:blank made by a page of origin B
    NoView,          // a record of no view and no frame
};
enum class Kind { Node, Interface, Prototype };

struct Case {
    const char *label;
    Owner owner;
    Kind kind;
    int32_t iface;
    int32_t mode;
    const char *row;   // a property or method name of the interface, or null
    int allowed;
};

const Case kCases[] = {
    // Same view, same frame, same origin: everything.
    {"own window, added name", Owner::WindowRecord, Kind::Node, IFACE_WINDOW, ACCESS_GET, nullptr, 1},
    {"own frame, document", Owner::SameFrame, Kind::Node, IFACE_HTML_DOCUMENT, ACCESS_GET, "title", 1},
    {"same origin, element", Owner::SameOrigin, Kind::Node, IFACE_HTML_DIV_ELEMENT, ACCESS_PUT, "id", 1},
    {"same origin, interface object", Owner::SameOrigin, Kind::Interface, IFACE_NODE, ACCESS_GET, nullptr, 1},
    {"same origin, window alert", Owner::SameOrigin, Kind::Prototype, IFACE_WINDOW, ACCESS_CALL, "alert", 1},
    // Another origin: the window's cross-origin members only.
    {"window closed", Owner::OtherOrigin, Kind::Node, IFACE_WINDOW, ACCESS_GET, "closed", 1},
    {"window frames", Owner::OtherOrigin, Kind::Node, IFACE_WINDOW, ACCESS_GET, "frames", 1},
    {"window length", Owner::OtherOrigin, Kind::Node, IFACE_WINDOW, ACCESS_GET, "length", 1},
    {"window top", Owner::OtherOrigin, Kind::Node, IFACE_WINDOW, ACCESS_GET, "top", 1},
    {"window parent", Owner::OtherOrigin, Kind::Node, IFACE_WINDOW, ACCESS_GET, "parent", 1},
    {"window self", Owner::OtherOrigin, Kind::Node, IFACE_WINDOW, ACCESS_GET, "self", 1},
    {"window opener", Owner::OtherOrigin, Kind::Node, IFACE_WINDOW, ACCESS_GET, "opener", 1},
    {"window window", Owner::OtherOrigin, Kind::Node, IFACE_WINDOW, ACCESS_GET, "window", 1},
    {"window location get", Owner::OtherOrigin, Kind::Node, IFACE_WINDOW, ACCESS_GET, "location", 1},
    {"window location put", Owner::OtherOrigin, Kind::Node, IFACE_WINDOW, ACCESS_PUT, "location", 1},
    {"window close", Owner::OtherOrigin, Kind::Prototype, IFACE_WINDOW, ACCESS_CALL, "close", 1},
    {"window focus", Owner::OtherOrigin, Kind::Prototype, IFACE_WINDOW, ACCESS_CALL, "focus", 1},
    {"window blur", Owner::OtherOrigin, Kind::Prototype, IFACE_WINDOW, ACCESS_CALL, "blur", 1},
    {"window added name", Owner::OtherOrigin, Kind::Node, IFACE_WINDOW, ACCESS_GET, nullptr, 0},
    {"window added put", Owner::OtherOrigin, Kind::Node, IFACE_WINDOW, ACCESS_PUT, nullptr, 0},
    {"window closed put", Owner::OtherOrigin, Kind::Node, IFACE_WINDOW, ACCESS_PUT, "closed", 0},
    {"window alert", Owner::OtherOrigin, Kind::Prototype, IFACE_WINDOW, ACCESS_CALL, "alert", 0},
    {"window setTimeout", Owner::OtherOrigin, Kind::Prototype, IFACE_WINDOW, ACCESS_CALL, "setTimeout", 0},
    {"window setInterval", Owner::OtherOrigin, Kind::Prototype, IFACE_WINDOW, ACCESS_CALL, "setInterval", 0},
    {"window open", Owner::OtherOrigin, Kind::Prototype, IFACE_WINDOW, ACCESS_CALL, "open", 0},
    {"window prompt", Owner::OtherOrigin, Kind::Prototype, IFACE_WINDOW, ACCESS_CALL, "prompt", 0},
    {"window status", Owner::OtherOrigin, Kind::Node, IFACE_WINDOW, ACCESS_GET, "status", 0},
    {"window name put", Owner::OtherOrigin, Kind::Node, IFACE_WINDOW, ACCESS_PUT, "name", 0},
    {"window document", Owner::OtherOrigin, Kind::Node, IFACE_WINDOW, ACCESS_GET, "document", 0},
    {"window interface name", Owner::OtherOrigin, Kind::Node, IFACE_WINDOW, ACCESS_GET, "Node", 0},
    // Location: put of href and a call of replace only.
    {"location href put", Owner::OtherOrigin, Kind::Node, IFACE_LOCATION, ACCESS_PUT, "href", 1},
    {"location replace", Owner::OtherOrigin, Kind::Prototype, IFACE_LOCATION, ACCESS_CALL, "replace", 1},
    {"location href get", Owner::OtherOrigin, Kind::Node, IFACE_LOCATION, ACCESS_GET, "href", 0},
    {"location hash put", Owner::OtherOrigin, Kind::Node, IFACE_LOCATION, ACCESS_PUT, "hash", 0},
    {"location toString", Owner::OtherOrigin, Kind::Prototype, IFACE_LOCATION, ACCESS_CALL, "toString", 0},
    {"location assign", Owner::OtherOrigin, Kind::Prototype, IFACE_LOCATION, ACCESS_CALL, "assign", 0},
    {"location reload", Owner::OtherOrigin, Kind::Prototype, IFACE_LOCATION, ACCESS_CALL, "reload", 0},
    {"location added put", Owner::OtherOrigin, Kind::Node, IFACE_LOCATION, ACCESS_PUT, nullptr, 0},
    // Other objects of another origin.
    {"interface object", Owner::OtherOrigin, Kind::Interface, IFACE_NODE, ACCESS_GET, nullptr, 0},
    {"document", Owner::OtherOrigin, Kind::Node, IFACE_HTML_DOCUMENT, ACCESS_GET, "title", 0},
    {"element", Owner::OtherOrigin, Kind::Node, IFACE_HTML_DIV_ELEMENT, ACCESS_GET, "id", 0},
    {"text node", Owner::OtherOrigin, Kind::Node, IFACE_TEXT, ACCESS_GET, nullptr, 0},
    {"node list", Owner::OtherOrigin, Kind::Node, IFACE_NODE_LIST, ACCESS_GET, "length", 0},
    {"named node map", Owner::OtherOrigin, Kind::Node, IFACE_NAMED_NODE_MAP, ACCESS_GET, "length", 0},
    {"html collection", Owner::OtherOrigin, Kind::Node, IFACE_HTML_COLLECTION, ACCESS_GET, "length", 1},
    {"dom implementation", Owner::OtherOrigin, Kind::Prototype, IFACE_DOM_IMPLEMENTATION, ACCESS_CALL,
     "hasFeature", 1},
    {"navigator", Owner::OtherOrigin, Kind::Node, IFACE_NAVIGATOR, ACCESS_GET, "userAgent", 0},
    {"style", Owner::OtherOrigin, Kind::Node, IFACE_CSS2_PROPERTIES, ACCESS_GET, "color", 0},
    // An absent origin is opaque: it equals nothing, on either side.
    {"opaque window closed", Owner::Opaque, Kind::Node, IFACE_WINDOW, ACCESS_GET, "closed", 1},
    {"opaque element", Owner::Opaque, Kind::Node, IFACE_HTML_DIV_ELEMENT, ACCESS_GET, "id", 0},
    {"opaque window added", Owner::Opaque, Kind::Node, IFACE_WINDOW, ACCESS_GET, nullptr, 0},
    {"no view, element", Owner::NoView, Kind::Node, IFACE_HTML_DIV_ELEMENT, ACCESS_GET, "id", 0},
    // about:blank counts by the origin of its maker.
    {"blank of same, element", Owner::BlankFromSame, Kind::Node, IFACE_HTML_DIV_ELEMENT, ACCESS_GET, "id", 1},
    {"blank of same, alert", Owner::BlankFromSame, Kind::Prototype, IFACE_WINDOW, ACCESS_CALL, "alert", 1},
    {"blank of other, element", Owner::BlankFromOther, Kind::Node, IFACE_HTML_DIV_ELEMENT, ACCESS_GET, "id", 0},
    {"blank of other, alert", Owner::BlankFromOther, Kind::Prototype, IFACE_WINDOW, ACCESS_CALL, "alert", 0},
    {"blank of other, closed", Owner::BlankFromOther, Kind::Node, IFACE_WINDOW, ACCESS_GET, "closed", 1},
};

class AccessCheckTest : public DomBindingTest {
protected:
    // Views of other pages: only their flags and origins are read.
    DocumentBinding same{}, other{}, opaque{}, blank_same{}, blank_other{};
    Atom origin_a = nullptr, origin_b = nullptr;
    int32_t records[8] = {};

    void SetUp() override
    {
        DomBindingTest::SetUp();
        origin_a = Atom_Intern("http://a.test", 13, 0);
        origin_b = Atom_Intern("http://b.test:8080", 18, 0);
        ASSERT_NE(nullptr, origin_a);
        ASSERT_NE(nullptr, origin_b);
        // The running view: origin A, its window record and frame.
        Atom_AddRef(view.origin, -1);
        Atom_AddRef(view.first_origin, -1);
        view.origin = view.first_origin = origin_a;
        Atom_AddRef(origin_a, 2);
        view.frame = kRunningFrame;
        view.window_record = NewRecord(kRunningFrame, &view);
        SetOrigin(&same, origin_a);
        SetOrigin(&other, origin_b);
        SetOrigin(&blank_same, origin_a);
        SetOrigin(&blank_other, origin_b);
        blank_same.flags = blank_other.flags = DOCBIND_ABOUT_BLANK;
    }
    void TearDown() override
    {
        view.frame = nullptr;
        for (int32_t &r : records)
            if (r)
                DomBind_ReleaseRecord(binding, r, -1);
        for (DocumentBinding *db : {&same, &other, &blank_same, &blank_other}) {
            Atom_AddRef(db->origin, -1);
            Atom_AddRef(db->first_origin, -1);
        }
        Atom_AddRef(origin_a, -1);
        Atom_AddRef(origin_b, -1);
        DomBindingTest::TearDown();
    }
    void SetOrigin(DocumentBinding *db, Atom origin)
    {
        db->origin = db->first_origin = origin;
        Atom_AddRef(origin, 2);
    }
    int32_t NewRecord(DocumentFrame *frame, DocumentBinding *db)
    {
        int32_t r = DomBind_NewRecord(binding, frame);
        EXPECT_NE(0, r);
        DomBind_Record(binding, r)->db = db;
        return r;
    }
    int32_t RecordOf(Owner owner)
    {
        int32_t &r = records[(int)owner];
        if (owner == Owner::WindowRecord)
            return view.window_record;
        if (!r) {
            switch (owner) {
            case Owner::SameFrame: r = NewRecord(kRunningFrame, &other); break;
            case Owner::SameOrigin: r = NewRecord(kOtherFrame, &same); break;
            case Owner::OtherOrigin: r = NewRecord(kOtherFrame, &other); break;
            case Owner::Opaque: r = NewRecord(kOtherFrame, &opaque); break;
            case Owner::BlankFromSame: r = NewRecord(kOtherFrame, &blank_same); break;
            case Owner::BlankFromOther: r = NewRecord(kOtherFrame, &blank_other); break;
            case Owner::NoView: r = NewRecord(nullptr, nullptr); break;
            case Owner::WindowRecord: break;
            }
        }
        return r;
    }
    const ScriptClass *ClassOf(Kind kind)
    {
        return kind == Kind::Interface ? &binding->interface_class
               : kind == Kind::Prototype ? &binding->prototype_class
                                         : &binding->node_class;
    }
    // The row of a name of the interface: a property, else a method.
    const KeywordRow *Row(int32_t iface, const char *name)
    {
        if (!name)
            return nullptr;
        int32_t length = (int32_t)strlen(name);
        const KeywordRow *row = DomBind_LookupProperty(binding, iface, name, length, DOM_LOOKUP_READ, nullptr);
        if (!row)
            row = DomBind_LookupMethod(binding, iface, name, length, nullptr, nullptr);
        EXPECT_NE(nullptr, row) << name << " is no member of " << iface;
        return row;
    }
};

TEST_F(AccessCheckTest, OneTableOfOwnersKindsModesAndRows)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.label);
        int32_t record_id = RecordOf(c.owner);
        ASSERT_NE(0, record_id);
        int32_t obj = Script_NewObject(ctx, SCRIPT_GEN_OLD);
        ASSERT_NE(0, obj);
        Script_SetClass(engine, obj, ClassOf(c.kind));
        HostWords words = {&view, nullptr, record_id, c.iface};
        DomBind_SetHostWords(engine, obj, &words);
        EXPECT_EQ(c.allowed, DomBind_CheckAccess(ctx, obj, c.mode, Row(c.iface, c.row)));
        DomBind_SetHostWords(engine, obj, &words);
        Script_DetachObject(engine, obj, 0);
        Script_RefObject(engine, obj, -1);
    }
}

// A refusal through the slots is the inhibited error; a read of a
// cross-origin member is not refused, and the window's own record is
// never checked.
TEST_F(AccessCheckTest, SlotsTurnRefusalsIntoTheInhibitedError)
{
    int32_t r = RecordOf(Owner::OtherOrigin);
    DomBind_ReleaseRecord(binding, r, 1);   // the object's reference
    int32_t win = Script_NewObject(ctx, SCRIPT_GEN_OLD);
    ASSERT_NE(0, win);
    Script_SetClass(engine, win, &binding->node_class);
    HostWords words = {&view, nullptr, r, IFACE_WINDOW};
    DomBind_SetHostWords(engine, win, &words);
    Put("w", Script_ObjectValue(engine, win));
    Script_RefObject(engine, win, -1);
    // A name the tables do not hold is refused whichever way it is reached.
    ScriptValue one = Script_Int(1);
    ASSERT_EQ(1, Script_PutPropertyByName(ctx, win, "secret", 6, &one, 0));
    struct Probe {
        const char *script;
        const char *outcome;
    } probes[] = {
        {"x = w.secret;", "uncaught Error: operation is inhibited"},
        {"w.other = 2;", "uncaught Error: operation is inhibited"},
        {"x = typeof w.closed;", ""},
    };
    for (const Probe &p : probes) {
        SCOPED_TRACE(p.script);
        EXPECT_EQ(p.outcome, Run(p.script));
    }
    EXPECT_EQ("boolean", GlobalText("x"));   // the read was allowed and answered
}

}  // namespace
