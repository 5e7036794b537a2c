// DOMException objects, the inhibited error and the receiver guards of the
// host method rows, seen from scripts of a realm.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dom_binding_fixture.h"
#include "support/memory_sweep.h"

namespace {

// One code with the exact texts both lookups must give for it. The same rows drive the script
// test, so 0, 16 and -1 also show that an Error with a code is still made when name and message
// are empty.
struct CodeText {
    int32_t code;
    const char *name;
    const char *message;
};
// Byte for byte; codes outside 1 to 15 have empty texts.
const CodeText kCodes[] = {
    {0, "", ""},
    {1, "INDEX_SIZE_ERR", "Argument of the method is out of range."},
    {2, "DOMSTRING_SIZE_ERR", "the specified range of text does not fit into a DOMString"},
    {3, "HIERARCHY_REQUEST_ERR", "A node was inserted at an invalid position."},
    {4, "WRONG_DOCUMENT_ERR", "A node was used in a different document object than the one that created it."},
    {5, "INVALID_CHARACTER_ERR", "an invalid character is specified, such as in a name."},
    {6, "NO_DATA_ALLOWED_ERR", "data is specified for a node which does not support data"},
    {7, "NO_MODIFICATION_ALLOWED_ERR", "Modification is not allowed for this object."},
    {8, "NOT_FOUND_ERR", "Node does not exist."},
    {9, "NOT_SUPPORTED_ERR", "The operator is not supported."},
    {10, "INUSE_ATTRIBUTE_ERR", "The attribute is already used for another element."},
    {11, "INVALID_STATE_ERR", "Object is not, or is no longer, usable."},
    {12, "SYNTAX_ERR", "Invalid or illegal string was specified."},
    {13, "INVALID_MODIFICATION_ERR", "This object cannot be modified."},
    {14, "NAMESPACE_ERR", "Incorrect namespace was specified."},
    {15, "INVALID_ACCESS_ERR", "Parameter or operation is not supported."},
    {16, "", ""},
    {-1, "", ""},
};

// raise(code): throws the DOMException of the code.
void RaiseNative(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    ScriptValue n;
    // Nothing is thrown here when the argument cannot be read as a number; the native just ends.
    if (!Script_ArgNumber(ctx, stack, 0, &n))
        return;
    // A number that is not held as an integer is thrown as -1, a code with empty texts. raise(-1)
    // therefore gives code -1 whichever way the engine holds the argument, while raise(2.5) could
    // not pass for code 2.
    DomBind_ThrowException(ctx, n.type == SCRIPT_INT ? n.integer : -1);
}
void InhibitNative(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *) { DomBind_ThrowInhibited(ctx); }
// The body of a guarded test method: answers "ran".
void RanNative(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *) { Script_ReturnString(ctx, "ran", 3); }

// The last field is the start hook that runs before the body. It is null here, so raise and
// inhibit can be called with any receiver.
const HostMethodRow kRaise = {"raise", RaiseNative, 1, nullptr};
const HostMethodRow kInhibit = {"inhibit", InhibitNative, 0, nullptr};
// The three guarded rows share one body and differ in name and start hook, so a different outcome
// for the same receiver can come from the guard alone.
const HostMethodRow kDomMethod = {"domMethod", RanNative, 0, DomBind_CheckDomReceiver};
const HostMethodRow kBrowserMethod = {"browserMethod", RanNative, 0, DomBind_CheckBrowserReceiver};
const HostMethodRow kStyleMethod = {"styleMethod", RanNative, 0, DomBind_CheckStyleReceiver};

// What a guarded call ended with, as the script saw it.
const char kCallOutcome[] =
    "function outcome(f, self) {"
    "  try { return f.call(self); }"
    "  catch (e) {"
    "    if (e instanceof TypeError) return 'TypeError' + (e.code === undefined ? '' : ' with code');"
    "    return e.name + ':' + e.message + ':' + e.code;"
    "  }"
    "}";

class DomExceptionTest : public DomBindingTest {};

TEST_F(DomExceptionTest, NamesAndMessagesByteForByte)
{
    // Asks the native lookups directly, without a context or a script, so a wrong text shows here
    // apart from any fault in building the object.
    for (const CodeText &c : kCodes) {
        EXPECT_STREQ(c.name, DomBind_ExceptionName(c.code)) << c.code;
        EXPECT_STREQ(c.message, DomBind_ExceptionMessage(c.code)) << c.code;
    }
}

// Each code as a script catches it: an Error with exactly three own,
// enumerable and deletable properties.
TEST_F(DomExceptionTest, ScriptSeesErrorWithCodeNameAndMessage)
{
    PutNative("raise", &kRaise);
    for (const CodeText &c : kCodes) {
        // The parts of out are evaluated from left to right: code is read, deleted and then read
        // again. Code 8 gives "true|[object Error]|number|8|NOT_FOUND_ERR|Node does not
        // exist.|code,name,message,|true|undefined". The for-in loop would also list enumerable
        // properties of the prototypes, so keys proves that there are none, and it fixes the order
        // of the three.
        std::string script =
            "var e = null; try { raise(" + std::to_string(c.code) + "); } catch (x) { e = x; }"
            "var keys = ''; for (var k in e) keys += k + ',';"
            "out = (e instanceof Error) + '|' + Object.prototype.toString.call(e) + '|' + typeof e.code + '|' +"
            "      e.code + '|' + e.name + '|' + e.message + '|' + keys + '|' + (delete e.code) + '|' + e.code;";
        // Run answers an empty string when the script ended normally and the text of the exception
        // when it was not caught. The assertion comes first because out would otherwise still hold
        // the result of the previous code.
        ASSERT_EQ("", Run(script)) << c.code;
        std::string expected = std::string("true|[object Error]|number|") + std::to_string(c.code) + "|" + c.name +
                               "|" + c.message + "|code,name,message,|true|undefined";
        EXPECT_EQ(expected, GlobalText("out")) << c.code;
    }
}

TEST_F(DomExceptionTest, NotFoundCaughtInScript)
{
    PutNative("raise", &kRaise);
    ASSERT_EQ("", Run("try { raise(8); } catch (e) { out = e.code + ' ' + e.name + ' ' + e.message; }"));
    EXPECT_EQ("8 NOT_FOUND_ERR Node does not exist.", GlobalText("out"));
    // Uncaught, it ends the run with the exception pending.
    EXPECT_EQ("uncaught HIERARCHY_REQUEST_ERR: A node was inserted at an invalid position.", Run("raise(3);"));
}

// The pending exception keeps its object through a full collection: the
// throw holds the one reference the object was made with.
TEST_F(DomExceptionTest, PendingExceptionSurvivesCollection)
{
    // The first pass throws the DOMException of code 8, the second the inhibited error; both must
    // keep their object in the same way.
    for (int inhibited = 0; inhibited < 2; inhibited++) {
        // A context of its own lets the throw be made straight from C++, with no script frame
        // whose values could keep the object alive.
        ScriptContextHandle c = Script_NewContext(realm);
        ASSERT_NE(nullptr, c);
        ASSERT_EQ(1, inhibited ? DomBind_ThrowInhibited(c) : DomBind_ThrowException(c, DOM_NOT_FOUND_ERR));
        // The pending exception is the context's completion value. Nothing here adds a reference
        // to the object, so what survives the collection does so through the throw alone.
        ScriptValue thrown = ((ScriptContext *)c->block)->completion;
        ASSERT_EQ(SCRIPT_OBJECT, thrown.type);
        Script_Collect(engine, SCRIPT_COLLECT_FULL);
        // The class is looked at before the message, since the index means something only while
        // the object behind it is still the error that was thrown.
        EXPECT_EQ(&ScriptErrorClass, Script_ObjectClass(engine, thrown.index));
        EXPECT_EQ(inhibited ? "operation is inhibited" : "Node does not exist.", PropertyText(thrown.index, "message"));
        // The context is freed after the checks, because it is what holds the exception.
        Script_FreeContext(c);
    }
}

TEST_F(DomExceptionTest, InhibitedErrorHasNoCode)
{
    // Reading e.code gives undefined both for a missing property and for one that holds undefined.
    // The 'code' in e test tells the two apart and looks through the prototypes as well.
    PutNative("inhibit", &kInhibit);
    ASSERT_EQ("", Run("try { inhibit(); } catch (e) {"
                      "  out = (e instanceof Error) + '|' + e.name + '|' + e.message + '|' + e.code + '|' + ('code' in e); }"));
    EXPECT_EQ("true|Error|operation is inhibited|undefined|false", GlobalText("out"));
}

// With memory short, either the exception is pending or the context is in
// its out-of-memory state with nothing pending; never both, never a crash.
TEST_F(DomExceptionTest, RaisingUnderMemoryShortage)
{
    for (int inhibited = 0; inhibited < 2; inhibited++)
        MemorySweep(
            [&] {
                // The context is made inside the swept function, so its own allocations are made
                // to fail too. Without a context there is nothing to inspect, and the attempt
                // counts as not completed.
                ScriptContextHandle c = Script_NewContext(realm);
                if (!c)
                    return false;
                int made = inhibited ? DomBind_ThrowInhibited(c) : DomBind_ThrowException(c, DOM_SYNTAX_ERR);
                ScriptContext *record = (ScriptContext *)c->block;
                // The return value of the throw must agree with the state of the context: 1 goes
                // with a pending object, 0 with the fault flag and no pending state.
                if (made) {
                    EXPECT_EQ(SCRIPT_STATE_PENDING, record->error_state);
                    EXPECT_EQ(SCRIPT_OBJECT, record->completion.type);
                } else {
                    EXPECT_NE(0u, record->flags & SCRIPT_CTX_FAULT);
                    EXPECT_NE(SCRIPT_STATE_PENDING, record->error_state);
                }
                // Freed on both paths, so a failed throw must leave a context that can still be
                // torn down.
                Script_FreeContext(c);
                // Tells the sweep whether this attempt got as far as a raised exception.
                return made == 1;
            },
            1, false);
}

struct GuardCase {
    const char *what;
    const HostMethodRow *method;
    // It is pasted into the script as source text, so the literals 1 and null serve as well as the
    // names of globals.
    const char *receiver;   // a global the test makes
    // "ran" means that the guard let the call through. A plain "TypeError" also proves that the
    // error has no code, as outcome would add " with code"; any other error would arrive as
    // name:message:code and not match.
    const char *expected;
};
// Each guard meets at least one receiver it accepts and several it must refuse, including objects
// that belong to another group. f.call(null) reaches a guard with the global object as this, which
// is no DOM object either.
const GuardCase kGuards[] = {
    {"dom method on a plain object", &kDomMethod, "plain", "TypeError"},
    {"dom method on an element", &kDomMethod, "element", "ran"},
    {"dom method on the navigator", &kDomMethod, "navigator", "TypeError"},
    {"dom method on a style object", &kDomMethod, "style", "TypeError"},
    {"dom method on a node of a gone document", &kDomMethod, "goneElement", "TypeError"},
    {"dom method on a host instance", &kDomMethod, "instance", "TypeError"},
    {"dom method on an interface object", &kDomMethod, "nodeInterface", "TypeError"},
    {"dom method on a number", &kDomMethod, "1", "TypeError"},
    {"dom method on null (the global object)", &kDomMethod, "null", "TypeError"},
    {"browser method on the window", &kBrowserMethod, "window", "ran"},
    {"browser method on the navigator", &kBrowserMethod, "navigator", "ran"},
    {"browser method on an element", &kBrowserMethod, "element", "TypeError"},
    {"browser method on a plain object", &kBrowserMethod, "plain", "TypeError"},
    {"style method on a style object", &kStyleMethod, "style", "ran"},
    {"style method on an element", &kStyleMethod, "element", "TypeError"},
    {"style method on the window", &kStyleMethod, "window", "TypeError"},
};

class GuardTest : public DomExceptionTest {
protected:
    void SetUp() override
    {
        DomExceptionTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only. Without this check
        // the lines below would go on to use a binding that may not have been made.
        if (HasFatalFailure())
            return;
        HostObject(IFACE_ELEMENT, nullptr, "element");
        HostObject(IFACE_NAVIGATOR, nullptr, "navigator");
        HostObject(IFACE_WINDOW, nullptr, "window");
        HostObject(IFACE_CSS_STYLE_DECLARATION, nullptr, "style");
        // This object and the next carry the interface number of a node but another object class.
        // "instance" has the same IFACE_ELEMENT as "element" and is still refused, so a guard
        // cannot go by the interface number alone.
        HostObject(IFACE_ELEMENT, &binding->instance_class, "instance");
        HostObject(IFACE_NODE, &binding->interface_class, "nodeInterface");
        // A node object whose document went away.
        int32_t gone = DomBind_NewRecord(binding, nullptr);
        ASSERT_NE(0, gone);
        DomBind_Record(binding, gone)->flags |= RECORD_DOCUMENT_GONE;
        int32_t obj = HostObject(IFACE_ELEMENT, nullptr, "goneElement");
        // The words are read, changed in one field and written back, so "goneElement" differs from
        // "element" in its document record and keeps the rest of its words.
        HostWords words = DomBind_HostWords(engine, obj);
        words.record = gone;
        DomBind_SetHostWords(engine, obj, &words);
        // Defines plain and the outcome function as globals, which the later runs of the same
        // realm use.
        ASSERT_EQ("", Run(std::string("var plain = {};") + kCallOutcome));
    }
};

TEST_F(GuardTest, ReceiversOfEachGroup)
{
    for (const GuardCase &c : kGuards) {
        // The same global name is set again for each case, so the script text differs only in the
        // receiver.
        PutNative("method", c.method);
        ASSERT_EQ("", Run(std::string("out = outcome(method, ") + c.receiver + ");")) << c.what;
        EXPECT_EQ(c.expected, GlobalText("out")) << c.what;
    }
}

// The rows of the real method tables carry the guards: an element method
// applied to a plain object or to a browser object is a TypeError, not a
// DOMException.
TEST_F(GuardTest, RealMethodRowsRefuseWrongReceivers)
{
    struct Row {
        int32_t iface;
        const char *name;
        const char *receiver;
    } rows[] = {
        {IFACE_ELEMENT, "getAttribute", "plain"},
        {IFACE_ELEMENT, "getAttribute", "navigator"},
        {IFACE_NODE, "appendChild", "window"},
        {IFACE_WINDOW, "alert", "element"},
        {IFACE_WINDOW, "alert", "plain"},
    };
    for (const Row &r : rows) {
        const HostMethodRow *method = nullptr;
        DomName name = {nullptr, 0};
        // The lookup must find the name for this interface and hand back the host row that belongs
        // to it; the row is what the test is after.
        ASSERT_NE(nullptr, DomBind_LookupMethod(binding, r.iface, r.name, (int32_t)strlen(r.name), &method, &name))
            << r.name;
        ASSERT_NE(nullptr, method);
        // The row is installed just as the table holds it, so its own start hook decides the call
        // and not one supplied by the test.
        PutNative("method", method);
        ASSERT_EQ("", Run(std::string("out = outcome(method, ") + r.receiver + ");")) << r.name;
        EXPECT_EQ("TypeError", GlobalText("out")) << r.name << " on " << r.receiver;
    }
}

// The access hook, when the binding has one, decides in call mode with the
// method's name row; a refusal is the inhibited error and the body never runs.
int g_hook_calls = 0;
// Starts at a value the hook was not called with, so a mode left unset is not taken for a real
// one.
int32_t g_hook_mode = -1;
const KeywordRow *g_hook_row = nullptr;
// The hook is stored in the binding as a plain function address and cannot capture anything, so it
// leaves what it saw in the globals. Answering 0 refuses the access.
int RefusingHook(ScriptContextHandle, int32_t, int32_t mode, const KeywordRow *row)
{
    g_hook_calls++;
    g_hook_mode = mode;
    g_hook_row = row;
    return 0;
}

TEST_F(GuardTest, RefusedAccessIsTheInhibitedError)
{
    // Static, so that its address stays valid after this body returns, while the fixture is still
    // being taken down. The hook must be given this very pointer, and the contents are not looked
    // at.
    static const KeywordRow name_row = {};
    PutNative("method", &kDomMethod, (intptr_t)&name_row);
    binding->hooks[BIND_HOOK_ACCESS] = (intptr_t)RefusingHook;
    g_hook_calls = 0;
    ASSERT_EQ("", Run("out = outcome(method, element);"));
    // The text follows from outcome: name "Error", the message, and a code that is undefined
    // because the inhibited error has none.
    EXPECT_EQ("Error:operation is inhibited:undefined", GlobalText("out"));
    EXPECT_EQ(1, g_hook_calls);
    EXPECT_EQ(ACCESS_CALL, g_hook_mode);
    EXPECT_EQ(&name_row, g_hook_row);
    // A wrong receiver fails before the check is asked.
    ASSERT_EQ("", Run("out = outcome(method, plain);"));
    EXPECT_EQ("TypeError", GlobalText("out"));
    // Still 1 from the first call: the receiver guard has refused before the hook could be asked.
    EXPECT_EQ(1, g_hook_calls);
    // A zero slot means no hook. The same call as at the start now runs the body, which shows that
    // the hook alone had refused it.
    binding->hooks[BIND_HOOK_ACCESS] = 0;
    ASSERT_EQ("", Run("out = outcome(method, element);"));
    EXPECT_EQ("ran", GlobalText("out"));
}

}  // namespace
