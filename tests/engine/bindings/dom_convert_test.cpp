// dom_convert_test.cpp: values crossing between scripts and the document:
// string results keep their bytes (an embedded NUL, Shift_JIS), a node
// argument serialises as XML (an Attr and a non-node refuse, a pending
// node waits), saved argument lists keep their objects through a
// collection, and a prepared callback gets the saved values from the third on.
#include "page_view_fixture.h"

#include "engine/script/script_functions.h"

namespace {

class DomConvertTest : public PageViewTest {
protected:
    void *html = nullptr, *body = nullptr, *div = nullptr;
    void SetUp() override
    {
        PageViewTest::SetUp();
        if (HasFatalFailure())
            return;
        html = Element(Tree()->heap.root, "html");
        body = Element(html, "body");
        // Shift_JIS bytes of "日本" in an attribute value, stored as is.
        div = Element(body, "div", {{"title", "\x93\xfa\x96\x7b"}});
        StartView();
    }
    static std::string Text(ScriptString s) { return std::string(Script_StringBytes(s), (size_t)Script_StringLength(s)); }
    // A value stack of the test's context holding the values as arguments.
    ScriptValueStack *Arguments(std::initializer_list<ScriptValue> values)
    {
        ScriptValueStack *stack = &((ScriptContext *)ctx->block)->frame.stack;
        for (const ScriptValue &v : values)
            EXPECT_LE(0, Script_PushValue(ctx, stack, &v));
        stack->argument_count = (int32_t)values.size();
        return stack;
    }
    void DropArguments(ScriptValueStack *stack)
    {
        Script_PopValues(stack, stack->argument_count);
        stack->argument_count = 0;
    }
};

// Results keep the stored bytes whole: a NUL inside, bytes of another charset.
TEST_F(DomConvertTest, StringResultsKeepTheStoredBytes)
{
    const std::string cases[] = {std::string("ab\0cd", 5), "\x93\xfa\x96\x7b", "", "plain"};
    for (const std::string &bytes : cases) {
        ScriptValue v = Script_Undefined();
        ASSERT_EQ(1, DomBind_StringResult(ctx, &v, bytes.data(), (int32_t)bytes.size()));
        ASSERT_TRUE(Script_IsString(v));
        EXPECT_EQ(bytes, Text(v.string));
        Script_ReleaseValue(&v);
    }
    ScriptValue v = Script_Null();
    EXPECT_EQ(0, DomBind_StringResult(ctx, &v, "x", -1));
    EXPECT_EQ(SCRIPT_UNDEFINED, v.type);
    EXPECT_NE(0u, ((ScriptContext *)ctx->block)->flags & SCRIPT_CTX_FAULT);
}

// A node serialises with its attribute bytes unchanged; what is no node
// (or is an Attr) gives -1; a node the document still builds gives -2 and
// asks the script to wait.
TEST_F(DomConvertTest, SerializingANodeArgument)
{
    int32_t element = Wrap(div);
    ASSERT_NE(0, element);
    ScriptString attr_value = Script_NewString("v", 1);
    Atom title = Atom_Intern("title", 5, 0);
    int32_t attr = DomBind_WrapAttr(Binding(), ctx, Record(), element, nullptr, nullptr, title, attr_value);
    Script_ReleaseString(attr_value, -1);
    Atom_AddRef(title, -1);
    ASSERT_NE(0, attr);
    ScriptString text_value = Script_NewString("<div/>", 6);
    struct Case {
        ScriptValue arg;
        int32_t answer;
        const char *text;
    } cases[] = {
        {Script_ObjectValue(Engine(), element), BIND_DONE, "<div title=\"\x93\xfa\x96\x7b\" />"},
        {Script_ObjectValue(Engine(), attr), BIND_NOT_APPLICABLE, nullptr},
        {Script_ObjectValue(Engine(), Global()), BIND_NOT_APPLICABLE, nullptr},
        {Script_StringValue(text_value), BIND_NOT_APPLICABLE, nullptr},
        {Script_Null(), BIND_NOT_APPLICABLE, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        ScriptValueStack *stack = Arguments({c.arg});
        ScriptString out = nullptr;
        EXPECT_EQ(c.answer, DomBind_SerializeNodeArg(ctx, stack, &out));
        if (c.text) {
            ASSERT_NE(nullptr, out);
            EXPECT_EQ(std::string(c.text), Text(out));
            Script_ReleaseString(out, -1);
        } else {
            EXPECT_EQ(nullptr, out);
        }
        DropArguments(stack);
    }
    Script_ReleaseString(text_value, -1);
    // The div inside the target of a fragment being parsed: wait and repeat.
    document->flags |= PD_FRAGMENT;
    document->fragment_target = body;
    ScriptValueStack *stack = Arguments({Script_ObjectValue(Engine(), element)});
    ScriptString out = nullptr;
    EXPECT_EQ(BIND_PENDING, DomBind_SerializeNodeArg(ctx, stack, &out));
    EXPECT_NE(0u, ((ScriptContext *)ctx->block)->flags & SCRIPT_CTX_PAUSE);
    ((ScriptContext *)ctx->block)->flags &= ~SCRIPT_CTX_PAUSE;
    document->flags &= ~PD_FRAGMENT;
    document->fragment_target = nullptr;
    EXPECT_EQ(BIND_DONE, DomBind_SerializeNodeArg(ctx, stack, &out)) << "the repeated call goes through";
    if (out)
        Script_ReleaseString(out, -1);
    DropArguments(stack);
}

// Saved arguments (a setTimeout-style list: function, delay, extras) keep
// an object that nothing else refers to through collections; the callback
// context calls the function with the extras only; freeing lets it go.
TEST_F(DomConvertTest, SavedArgumentsSurviveACollectionAndReachTheCall)
{
    ASSERT_EQ("", Run("function f(a, b) { got = arguments.length + ':' + a + ':' + (b && b.tag); }"
                      "function g() { got = 'none:' + arguments.length; }"));
    struct Case {
        const char *function;
        bool extras;
        const char *got;
    } cases[] = {{"f", true, "2:x:kept"}, {"g", false, "none:0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        ScriptValue function = Script_Undefined();
        ASSERT_EQ(1, Script_GetPropertyByName(ctx, Global(), c.function, 1, &function));
        ASSERT_EQ("", Run("saved = {tag: 'kept'};"));
        ScriptValue saved = Script_Undefined();
        ASSERT_EQ(1, Script_GetPropertyByName(ctx, Global(), "saved", 5, &saved));
        int32_t object = saved.index;
        ASSERT_EQ("", Run("saved = null;"));
        int32_t pins = Script_RefObject(Engine(), object, 0);
        ScriptValue delay = Script_Undefined();
        delay.type = SCRIPT_INT;
        delay.integer = 10;
        ScriptValue x = Script_StringValue(Script_NewString("x", 1));
        ScriptValueList list{};
        ScriptValueStack *stack = c.extras ? Arguments({function, delay, x, Script_ObjectValue(Engine(), object)})
                                           : Arguments({function, delay});
        ASSERT_EQ(1, DomBind_SaveArguments(ctx, &list, stack));
        DropArguments(stack);
        Script_ReleaseValue(&x);
        EXPECT_EQ(pins + (c.extras ? 1 : 0), Script_RefObject(Engine(), object, 0));
        Script_ReleaseValue(&saved);   // the list's reference is the only one left
        EXPECT_EQ(1, DomBind_CheckValueList(&list));
        EXPECT_EQ(c.extras ? 4 : 2, list.count);
        Engine()->collect_every = 1;
        for (int pass = 0; pass < 3; pass++)
            Collect();
        ScriptContextHandle call = DomBind_PrepareCallback(Instance()->realm, function.index, &list);
        ASSERT_NE(nullptr, call);
        int32_t answer;
        int slices = 0;
        while ((answer = Script_Run(call, 200)) == SCRIPT_RUN_SLICE_OVER && slices++ < 1000)
            Collect();
        Engine()->collect_every = 0;
        Script_FreeContext(call);
        ScriptValue got = Script_Undefined();
        ASSERT_EQ(1, Script_GetPropertyByName(ctx, Global(), "got", 3, &got));
        ASSERT_TRUE(Script_IsString(got));
        EXPECT_EQ(c.got, Text(got.string));
        Script_ReleaseValue(&got);
        DomBind_FreeValueList(&list);
        EXPECT_EQ(nullptr, list.block);
        EXPECT_EQ(1, DomBind_CheckValueList(&list));
        Script_ReleaseValue(&function);
    }
}

// The checker refuses lists that break their shape.
TEST_F(DomConvertTest, TheValueListCheckerRefusesBrokenLists)
{
    ScriptValueList list{};
    ScriptValueStack *stack = Arguments({Script_Null(), Script_Null(), Script_Null()});
    ASSERT_EQ(1, DomBind_SaveArguments(ctx, &list, stack));
    DropArguments(stack);
    ASSERT_EQ(1, DomBind_CheckValueList(&list));
    struct Case {
        const char *what;
        void (*breaks)(ScriptValueList *);
    } cases[] = {
        {"count past most", [](ScriptValueList *l) { l->count = l->most + 1; }},
        {"negative count", [](ScriptValueList *l) { l->count = -1; }},
        {"odd unit", [](ScriptValueList *l) { l->unit = l->element_size + 1; }},
        {"wrong element size", [](ScriptValueList *l) { l->element_size = 4; }},
    };
    for (const Case &c : cases) {
        ScriptValueList copy = list;
        c.breaks(&copy);
        EXPECT_EQ(0, DomBind_CheckValueList(&copy)) << c.what;
    }
    DomBind_FreeValueList(&list);
}

}  // namespace
