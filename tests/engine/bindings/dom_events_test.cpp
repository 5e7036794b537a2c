// dom_events_test.cpp: the event types' names and classes, createEvent's
// names, and Event objects made by scripts: no type until initEvent, a
// type of another class becomes a custom event of that name, stopping and
// cancelling outside a dispatch change nothing, and dispatchEvent on a
// page without layout answers true at once. (Dispatch itself is compared
// with headless Chromium by tests/tools/events_compare.py.)
#include "page_view_fixture.h"

#include "engine/layout/interaction.h"

namespace {

// The type table: name, interface class, bubbles, cancelable.
struct TypeRow {
    const char *name;
    int32_t event_class;
    bool bubbles, cancelable;
};
const TypeRow kTypes[EVENT_TYPE_COUNT] = {
    {"DOMFocusIn", 3, true, false},   {"DOMFocusOut", 3, true, false},  {"DOMActivate", 3, true, true},
    {"click", 1, true, true},         {"dblclick", 1, true, true},      {"mousedown", 1, true, true},
    {"mouseup", 1, true, true},       {"mouseover", 1, true, true},     {"mousemove", 1, true, false},
    {"mouseout", 1, true, true},      {"mousewheel", 1, true, true},    {"contextmenu", 1, true, true},
    {"load", 4, false, false},        {"unload", 4, false, false},      {"abort", 4, true, false},
    {"error", 4, true, false},        {"select", 4, true, false},       {"change", 4, true, false},
    {"submit", 4, false, true},       {"reset", 4, false, true},        {"focus", 4, false, false},
    {"blur", 4, false, false},        {"resize", 4, true, false},       {"scroll", 4, true, false},
    {"wml_action", 0, true, false},   {"pick", 0, false, false},        {"keypress", 2, true, true},
    {"keydown", 2, true, true},       {"keyup", 2, true, true},         {"script_scheme", 0, false, false},
    {"smil_begin", 0, true, false},   {"smil_end", 0, true, false},     {"DOMMouseScroll", 1, true, true},
    {"user", 5, true, true},
};

TEST(DomEventTables, TypesNamesAndClassesFollowTheTable)
{
    for (int32_t id = 0; id < EVENT_TYPE_COUNT; id++) {
        SCOPED_TRACE(kTypes[id].name);
        EXPECT_STREQ(kTypes[id].name, DomEventNameTable[id]);
        EXPECT_EQ(kTypes[id].event_class, DomEvent_ClassOfType(id));
        EXPECT_EQ(kTypes[id].bubbles, (PageEventTypeTable[id].flags & EVENT_BUBBLES) != 0);
        EXPECT_EQ(kTypes[id].cancelable, (PageEventTypeTable[id].flags & EVENT_CANCELABLE) != 0);
        // A name finds its type, unless the type has no class: then custom.
        int32_t expected = kTypes[id].event_class ? id : EVENT_USER;
        EXPECT_EQ(expected, DomEvent_TypeOfName(kTypes[id].name, (int32_t)std::strlen(kTypes[id].name), 0));
        std::string prefixed = std::string("on") + kTypes[id].name;
        EXPECT_EQ(expected, DomEvent_TypeOfName(prefixed.data(), (int32_t)prefixed.size(), 1));
    }
    EXPECT_EQ(EVENT_CLASS_NONE, DomEvent_ClassOfType(-1));
    EXPECT_EQ(EVENT_CLASS_NONE, DomEvent_ClassOfType(EVENT_TYPE_COUNT));
}

TEST(DomEventTables, NamesWithAndWithoutThePrefix)
{
    struct Case {
        const char *name;
        int prefix;
        int32_t type;
    } cases[] = {
        {"click", 0, EVENT_CLICK},  {"onclick", 1, EVENT_CLICK}, {"click", 1, -1},        {"o", 1, -1},
        {"", 1, -1},                {"on", 1, EVENT_USER},       {"Click", 0, EVENT_USER}, {"onClick", 1, EVENT_USER},
        {"foo", 0, EVENT_USER},     {"", 0, EVENT_USER},         {"onload", 0, EVENT_USER}, {"onfocus", 1, EVENT_FOCUS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.prefix ? " prefixed" : ""));
        EXPECT_EQ(c.type, DomEvent_TypeOfName(c.name, (int32_t)std::strlen(c.name), c.prefix));
    }
}

TEST(DomEventTables, CreateEventNames)
{
    struct Case {
        const char *name;
        int32_t event_class;
    } cases[] = {
        {"UIEvents", 3}, {"UIEvent", 3}, {"MouseEvents", 1}, {"MouseEvent", 1}, {"KeyEvents", 2}, {"KeyEvent", 2},
        {"Events", 5},   {"Event", 5},   {"events", 0},      {"HTMLEvents", 0}, {"", 0},          {"Eventss", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.event_class, DomEvent_ClassOfName(c.name, (int32_t)std::strlen(c.name)));
    }
}

class DomEventTest : public PageViewTest {
protected:
    void *html = nullptr, *body = nullptr, *div = nullptr, *font = nullptr, *iframe = nullptr;
    void SetUp() override
    {
        PageViewTest::SetUp();
        if (HasFatalFailure())
            return;
        html = Element(Tree()->heap.root, "html");
        body = Element(html, "body");
        div = Element(body, "div");
        font = Element(body, "font");
        iframe = Element(body, "iframe");
        StartView();
        ScriptValue v = Script_Undefined();
        int32_t doc = DomBind_WrapDocumentNode(Binding(), ctx, Record(), Tree()->heap.root, WRAP_KEY_DOCUMENT, -1, &v);
        ASSERT_NE(0, doc);
        SetGlobal("doc", doc);
        SetGlobal("div", Wrap(div));
        SetGlobal("font", Wrap(font));
        SetGlobal("iframe", Wrap(iframe));
    }
    std::string Text(const char *name)
    {
        ScriptValue v = Script_Undefined();
        Script_GetPropertyByName(ctx, Global(), name, (int32_t)std::strlen(name), &v);
        std::string out = Script_IsString(v) ? std::string(Script_StringBytes(v.string), (size_t)Script_StringLength(v.string))
                                             : "<not a string>";
        Script_ReleaseValue(&v);
        return out;
    }
    int32_t Object(const char *name)
    {
        ScriptValue v = Script_Undefined();
        Script_GetPropertyByName(ctx, Global(), name, (int32_t)std::strlen(name), &v);
        return v.type == SCRIPT_OBJECT ? v.index : 0;
    }
};

// initEvent gives the type; a name whose type is of another class than the
// object's becomes a custom event of that name.
TEST_F(DomEventTest, InitEventTypesByTheObjectsClass)
{
    struct Case {
        const char *made, *name;
        int32_t type;
        const char *bubbles;
    } cases[] = {
        {"Events", "click", EVENT_USER, "true"},      {"MouseEvents", "click", EVENT_CLICK, "true"},
        {"UIEvents", "DOMActivate", EVENT_DOM_ACTIVATE, "true"}, {"KeyEvents", "keyup", EVENT_KEYUP, "true"},
        {"Events", "user", EVENT_USER, "true"},       {"MouseEvents", "foo", EVENT_USER, "true"},
        {"Events", "", EVENT_USER, "true"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.made) + " " + c.name);
        std::string script = std::string("var e = doc.createEvent('") + c.made +
                             "'); before = '' + e.type; e.initEvent('" + c.name +
                             "', true, 0); after = e.type; bubbles = '' + e.bubbles; cancelable = '' + e.cancelable;"
                             " phase = '' + e.AT_TARGET;";
        ASSERT_EQ("", Run(script));
        EXPECT_EQ("undefined", Text("before"));
        EXPECT_EQ(c.name, Text("after"));
        EXPECT_EQ(c.bubbles, Text("bubbles"));
        EXPECT_EQ("false", Text("cancelable"));
        EXPECT_EQ("2", Text("phase"));
        int32_t e = Object("e");
        ASSERT_NE(0, e);
        EXPECT_EQ(1, DomEvent_CheckRecord(Engine(), e));
        DomEventRecord *record = nullptr;
        ASSERT_EQ(1, DomEvent_FromObject(Engine(), e, &record));
        // The record's page event, as dispatchEvent copies it.
        const PageEvent &event = *DomEvent_RecordEvent(record);
        ASSERT_NE(nullptr, event.type);
        EXPECT_EQ(c.type, (int32_t)event.type->id);
        EXPECT_EQ(EVENT_BUBBLES, event.flags) << "never trusted, nothing stopped";
        if (c.type == EVENT_USER)
            EXPECT_EQ(std::string(c.name), std::string(Atom_Text(event.custom_name), (size_t)Atom_Length(event.custom_name)));
    }
}

// Unknown names raise NOT_SUPPORTED_ERR; stopping and cancelling an event
// that no handler is running for changes nothing; dispatchEvent without a
// layout answers true before looking at its argument.
TEST_F(DomEventTest, MethodsOutsideADispatch)
{
    ASSERT_EQ("", Run("try { doc.createEvent('Foo'); code = 'none'; } catch (x) { code = '' + x.code; }"));
    EXPECT_EQ("9", Text("code"));
    ASSERT_EQ("", Run("var e = doc.createEvent('Events'); e.initEvent('x', false, true);"
                      " r = '' + e.stopPropagation() + e.preventDefault(); e.cancelBubble = true; e.returnValue = false;"
                      " kept = '' + e.cancelBubble + e.returnValue; sent = '' + div.dispatchEvent(e) + div.dispatchEvent(5);"
                      " added = '' + div.addEventListener('x', function () {}, false) + div.attachEvent('x', function () {})"
                      " + div.attachEvent('onx', 5);"));
    EXPECT_EQ("undefinedundefined", Text("r"));
    EXPECT_EQ("truefalse", Text("kept"));
    EXPECT_EQ("truetrue", Text("sent"));
    EXPECT_EQ("undefinedundefinedundefined", Text("added"));
    int32_t e = Object("e");
    DomEventRecord *record = nullptr;
    ASSERT_EQ(1, DomEvent_FromObject(Engine(), e, &record));
    EXPECT_EQ(1, DomEvent_CheckRecord(Engine(), e));
    EXPECT_EQ(0, DomEvent_FromObject(Engine(), Object("div"), nullptr));
    // The window's and the document's listeners belong to the root element;
    // an element's to itself (without layout none of them has a holder).
    struct Holder {
        int32_t obj;
        void *element;
        int32_t document_level;
    } holders[] = {{Global(), html, 1}, {Object("doc"), html, 1}, {Object("div"), div, 0}};
    for (const Holder &c : holders) {
        DomEventHolder h;
        EXPECT_EQ(BIND_NOT_APPLICABLE, DomEvent_FindHolder(ctx, c.obj, 1, &h));
        EXPECT_EQ(c.element, h.element);
        EXPECT_EQ(c.document_level, h.document_level);
        EXPECT_EQ(nullptr, h.holder);
    }
    // A collection frees the objects no script reaches, records with them.
    ASSERT_EQ("", Run("e = null;"));
    Collect();
}

// Handler properties: elements without them read undefined and ignore
// writes (an IFRAME offers onload only); where a row does not apply (onload
// of a DIV) the name is an ordinary property. Without layout no element
// holds records, so a handler-capable element reads null.
TEST_F(DomEventTest, HandlerPropertiesOfElementsThatDeclineThem)
{
    struct Case {
        const char *element, *property, *before, *after;
    } cases[] = {
        {"div", "onclick", "object", "object"},       {"div", "onload", "undefined", "function"},
        {"font", "onclick", "undefined", "undefined"}, {"font", "onload", "undefined", "function"},
        {"iframe", "onclick", "undefined", "undefined"}, {"iframe", "onload", "object", "object"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.element) + "." + c.property);
        std::string e = c.element, p = c.property;
        ASSERT_EQ("", Run("before = typeof " + e + "." + p + "; " + e + "." + p + " = function () {};"
                          " after = typeof " + e + "." + p + ";"));
        EXPECT_EQ(c.before, Text("before"));
        EXPECT_EQ(c.after, Text("after"));
    }
}

}  // namespace
