// dom_exception.cpp: the errors the DOM binding raises in scripts.
//
// A DOMException is an ordinary Error object of the running realm with
// three own properties, "code", "name" and "message" (attribute flags 0);
// the inhibited error is the same with "name" "Error" and the message
// "operation is inhibited" and no code. The receiver guards run before
// the body of every host method: a receiver that is not a live node
// object, or one of another interface group, is a TypeError; then the
// access check decides, and a refusal is the inhibited error.
#include "engine/bindings/bindings.h"

#include "engine/base/strings.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_registry.h"

namespace {

struct ExceptionText {
    const char *name;
    const char *message;
};
// By code; row 0 stands for every code outside 1 to 15.
constexpr ExceptionText ExceptionTexts[DOM_EXCEPTION_CODES + 1] = {
    {"", ""},
    {"INDEX_SIZE_ERR", "Argument of the method is out of range."},
    {"DOMSTRING_SIZE_ERR", "the specified range of text does not fit into a DOMString"},
    {"HIERARCHY_REQUEST_ERR", "A node was inserted at an invalid position."},
    {"WRONG_DOCUMENT_ERR", "A node was used in a different document object than the one that created it."},
    {"INVALID_CHARACTER_ERR", "an invalid character is specified, such as in a name."},
    {"NO_DATA_ALLOWED_ERR", "data is specified for a node which does not support data"},
    {"NO_MODIFICATION_ALLOWED_ERR", "Modification is not allowed for this object."},
    {"NOT_FOUND_ERR", "Node does not exist."},
    {"NOT_SUPPORTED_ERR", "The operator is not supported."},
    {"INUSE_ATTRIBUTE_ERR", "The attribute is already used for another element."},
    {"INVALID_STATE_ERR", "Object is not, or is no longer, usable."},
    {"SYNTAX_ERR", "Invalid or illegal string was specified."},
    {"INVALID_MODIFICATION_ERR", "This object cannot be modified."},
    {"NAMESPACE_ERR", "Incorrect namespace was specified."},
    {"INVALID_ACCESS_ERR", "Parameter or operation is not supported."},
};

// The one code past the table: a synchronous request whose load failed.
constexpr ExceptionText NetworkErrorText = {"NETWORK_ERR", "A network error occurred."};

const char InhibitedName[] = "Error";
const char InhibitedMessage[] = "operation is inhibited";

const ExceptionText &text_of(int32_t code)
{
    if (code == DOM_NETWORK_ERR)
        return NetworkErrorText;
    return ExceptionTexts[code >= 1 && code <= DOM_EXCEPTION_CODES ? code : 0];
}

ScriptContext *context_of(ScriptContextHandle ctx) { return (ScriptContext *)ctx->block; }

// A new Error object (code 0) of the running realm with one host
// reference, or 0 with the context out of memory.
int32_t new_error(ScriptContextHandle ctx)
{
    ScriptContext *context = context_of(ctx);
    ScriptEngine *engine = context->engine;
    int32_t obj = 0;
    if (engine->make_error) {
        obj = engine->make_error(ctx, SCRIPT_ERROR, nullptr, 0, -1);
    } else {
        const ScriptRealm *realm = context->realm ? (const ScriptRealm *)context->realm->block : nullptr;
        obj = realm ? Script_NewError(ctx, realm->holder, SCRIPT_ERROR) : 0;
    }
    if (!obj)
        Script_SetOutOfMemory(ctx);
    return obj;
}

bool put_text(ScriptContextHandle ctx, int32_t obj, const char *name, const char *text)
{
    return Script_PutStringProperty(ctx, obj, name, Str_Length(name), text, Str_Length(text), 0) == 1;
}

// Throws the object (the throw takes over its creation reference) -> 1;
// when a property could not be put the object is dropped -> 0.
int throw_made(ScriptContextHandle ctx, int32_t obj, bool complete)
{
    if (!complete) {
        Script_RefObject(context_of(ctx)->engine, obj, -1);
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    Script_ThrowValue(ctx, obj);
    return 1;
}

// The guards' shared steps; group_ok tells whether an InterfaceId belongs
// to the method's group.
void check_receiver(ScriptContextHandle ctx, int32_t self, intptr_t extra, bool (*group_ok)(int32_t iface))
{
    ScriptEngine *engine = context_of(ctx)->engine;
    // A host instance (new DOMParser(), new XMLSerializer()) has no node
    // or record behind it: it is live for its interface's browser methods.
    DomBinding *owner = DomBind_Of(engine);
    HostWords own = self ? DomBind_HostWords(engine, self) : HostWords{};
    bool instance = owner && self && Script_ObjectClass(engine, self) == &owner->instance_class && !own.record &&
                    own.iface >= 0 && own.iface <= 0xff && group_ok(own.iface);
    if (!self || (!instance && !DomBind_IsLiveNodeObject(engine, self))) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return;
    }
    HostWords words = DomBind_HostWords(engine, self);
    if (!group_ok(words.iface)) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return;
    }
    const KeywordRow *row = (const KeywordRow *)extra;
    DomBinding *binding = DomBind_Of(engine);
    DomAccessHook hook = binding ? (DomAccessHook)binding->hooks[BIND_HOOK_ACCESS] : nullptr;
    int allowed = hook ? hook(ctx, self, ACCESS_CALL, row) : DomBind_CheckAccess(ctx, self, ACCESS_CALL, row);
    if (!allowed)
        DomBind_ThrowInhibited(ctx);
}

bool browser_group(int32_t iface) { return iface >= 0 && iface <= 0xff; }
bool dom_group(int32_t iface) { return iface >= 0 && Iface_Group(iface) == IFACE_GROUP_DOM && iface <= 0xffff; }
bool style_group(int32_t iface) { return iface >= 0 && Iface_Group(iface) == IFACE_GROUP_STYLE && iface <= 0xffff; }

}  // namespace

const char *DomBind_ExceptionName(int32_t code) { return text_of(code).name; }
const char *DomBind_ExceptionMessage(int32_t code) { return text_of(code).message; }

int DomBind_ThrowException(ScriptContextHandle ctx, int32_t code)
{
    const ExceptionText &text = text_of(code);
    int32_t obj = new_error(ctx);
    if (!obj)
        return 0;
    ScriptValue number = Script_Int(code);
    bool complete = Script_PutPropertyByName(ctx, obj, "code", 4, &number, 0) == 1 &&
                    put_text(ctx, obj, "name", text.name) && put_text(ctx, obj, "message", text.message);
    return throw_made(ctx, obj, complete);
}

int DomBind_ThrowInhibited(ScriptContextHandle ctx)
{
    int32_t obj = new_error(ctx);
    if (!obj)
        return 0;
    bool complete = put_text(ctx, obj, "name", InhibitedName) && put_text(ctx, obj, "message", InhibitedMessage);
    return throw_made(ctx, obj, complete);
}

void DomBind_CheckBrowserReceiver(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *,
                                  intptr_t extra)
{
    check_receiver(ctx, self, extra, browser_group);
}

void DomBind_CheckDomReceiver(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *, intptr_t extra)
{
    check_receiver(ctx, self, extra, dom_group);
}

void DomBind_CheckStyleReceiver(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *,
                                intptr_t extra)
{
    check_receiver(ctx, self, extra, style_group);
}

