// script_activations.cpp: scope chains, activation objects (with their
// own variable table, or plain), arguments objects, the declaration of a
// call's variables and variable lookup through a scope chain.
#include <cstring>

#include "number_text.h"
#include "script_code.h"
#include "script_functions.h"
#include "script_variables.h"

namespace {

ScriptEngine *engine_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->engine; }

ScriptScopeLink *link_of(HeapHandle link) { return (ScriptScopeLink *)link->block; }

// Freed scope links kept for reuse while an engine lives: every script
// call makes one and most calls free it again on return, and a new handle
// costs far more than a reused one. Emptied when the last engine goes.
HeapHandle SpareLinks[SCRIPT_SPARE_SCOPE_LINKS];
// Counts the filled entries of SpareLinks, which is used as a stack: free_link stores at this
// position and Script_NewScopeLink takes from just below it, so entries [0, SpareLinkCount) are
// the ones that may be read.
int32_t SpareLinkCount = 0;
// Changed only by Script_NoteEngineLife. While it is 0, free_link returns links to the heap
// instead of keeping them.
int32_t LiveEngines = 0;

// Expects a link whose last reference is gone. The fields are left as they were, so
// Script_NewScopeLink has to set each of them when it takes the link again.
void free_link(HeapHandle link)
{
    if (LiveEngines > 0 && SpareLinkCount < SCRIPT_SPARE_SCOPE_LINKS)
        SpareLinks[SpareLinkCount++] = link;
    else
        Heap_FreeHandleAndBlock(link);
}

const char *activation_name(ScriptEngine *, int32_t) { return "Activation"; }
const char *object_type(ScriptEngine *, int32_t) { return "object"; }
// Arguments objects answer "Object" as their class name, not a name of their own.
const char *arguments_name(ScriptEngine *, int32_t) { return "Object"; }

// The producer record of the delayed "arguments" variable.
const ScriptInstaller ArgumentsProducer[1] = {Script_ProduceArguments};

// The variable table of an activation with one, else null.
HeapHandle table_of(ScriptEngine *engine, int32_t obj)
{
    // The internal value of an activation carries two things at once: the call depth in integer
    // and the table in handle. A plain activation is SCRIPT_PRIVATE too, but its handle is null,
    // so null comes back for it as well.
    ScriptValue v = Script_InternalValue(engine, obj);
    return v.type == SCRIPT_PRIVATE ? v.handle : nullptr;
}

bool error_pending(ScriptContextHandle ctx)
{
    return ((ScriptContext *)ctx->block)->flags & (SCRIPT_CTX_EXCEPTION | SCRIPT_CTX_FAULT);
}

// ---- the activation with a variable table

int activation_get(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out)
{
    HeapHandle table = table_of(engine_of(ctx), obj);
    ScriptValue value = Script_Undefined();
    // The cell's value is copied out and the table unlocked before Script_ReadHeldValue runs, so
    // no pointer into the cells is kept across that call.
    bool held = false;
    if (table) {
        ScriptVariableTable *t = (ScriptVariableTable *)Heap_Lock(table);
        int32_t cell = Script_VarFind(t, atom, nullptr);
        // A deleted cell can still be found by name, so its attributes decide whether the variable
        // counts as held.
        if (cell >= 0 && !(t->cells[cell].attributes & SCRIPT_ATTR_DELETED)) {
            held = true;
            value = t->cells[cell].value;
        }
        Heap_Unlock(table);
    }
    if (!held) {
        if (out)
            *out = Script_Undefined();
        return 0;
    }
    return Script_ReadHeldValue(ctx, obj, atom, value, out);
}

int activation_put(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value,
                   uint32_t attributes)
{
    ScriptEngine *engine = engine_of(ctx);
    HeapHandle table = table_of(engine, obj);
    // The reference is noted before the table is touched, and stays noted even when the store
    // below fails.
    if (value->type == SCRIPT_OBJECT)
        Script_NoteReference(engine, obj, nullptr, value->index);
    // A missing table and a refused store are both reported as out of memory, the one way this put
    // fails.
    if (!table || Script_VarPut(table, atom, value, attributes) < 0) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    return 1;
}

// Every variable is the activation's own: attributes 0, always held.
int activation_attributes(ScriptContextHandle, int32_t, Atom, uint32_t *out)
{
    if (out)
        *out = 0;
    return SCRIPT_OK;
}

// Answers from the cell alone without reading its value, so a delayed variable such as "arguments"
// counts as held before its object has been made.
int activation_has_own(ScriptContextHandle ctx, int32_t obj, Atom atom, int)
{
    HeapHandle table = table_of(engine_of(ctx), obj);
    if (!table)
        return 0;
    ScriptVariableTable *t = (ScriptVariableTable *)Heap_Lock(table);
    int32_t cell = Script_VarFind(t, atom, nullptr);
    int held = cell >= 0 && !(t->cells[cell].attributes & SCRIPT_ATTR_DELETED);
    Heap_Unlock(table);
    return held;
}

// Answers 0 without looking at the name: a variable of an activation can't be deleted.
int activation_remove(ScriptContextHandle, int32_t, Atom) { return 0; }
int activation_no_value(ScriptContextHandle, int32_t, int32_t, int32_t) { return SCRIPT_NOT_HELD; }
int activation_no_names(ScriptContextHandle, int32_t, ScriptIterator *, Atom *) { return SCRIPT_NOT_HELD; }

// Takes the table out of the record before freeing it, so that the object doesn't point at a freed
// table. With no table, Script_VarFree is called with null.
void activation_finalize(ScriptEngine *engine, int32_t obj)
{
    ScriptObject *record = Script_LockObject(engine, obj);
    if (!record)
        return;
    HeapHandle table = record->internal.type == SCRIPT_PRIVATE ? record->internal.handle : nullptr;
    record->internal.handle = nullptr;
    Script_UnlockObject(engine, obj);
    Script_VarFree(table);
}

// Reports the objects that the variables hold, since they sit in the table and not in property
// entries. Cells without a name are empty and skipped; a deleted cell that still has its name and
// an object value is marked too.
void activation_mark(ScriptEngine *engine, int32_t obj)
{
    HeapHandle table = table_of(engine, obj);
    if (!table)
        return;
    ScriptVariableTable *t = (ScriptVariableTable *)Heap_Lock(table);
    for (int32_t i = 0; i < t->used; i++)
        if (t->cells[i].name && t->cells[i].value.type == SCRIPT_OBJECT)
            Script_MarkObject(engine, t->cells[i].value.index);
    Heap_Unlock(table);
}

// Runs the callback on the cell itself while the table is locked, so its changes land in the
// variable directly and its pointer is good only during the call. A delayed value is answered with
// SCRIPT_DELAYED_VALUE instead, so the callback never sees a value that has yet to be produced.
int activation_update(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptUpdateFn callback,
                      void *argument1, void *argument2)
{
    HeapHandle table = table_of(engine_of(ctx), obj);
    if (!table)
        return SCRIPT_NOT_HELD;
    ScriptVariableTable *t = (ScriptVariableTable *)Heap_Lock(table);
    int32_t cell = Script_VarFind(t, atom, nullptr);
    int answer;
    if (cell < 0 || (t->cells[cell].attributes & SCRIPT_ATTR_DELETED))
        answer = SCRIPT_NOT_HELD;
    else if (t->cells[cell].value.type == SCRIPT_DELAYED)
        answer = SCRIPT_DELAYED_VALUE;
    else
        answer = callback(&t->cells[cell].value, t->cells[cell].attributes, argument1, argument2);
    Heap_Unlock(table);
    return answer;
}

HeapHandle activation_table(ScriptEngine *engine, int32_t obj) { return table_of(engine, obj); }

// ---- arguments objects

int32_t activation_of_arguments(ScriptEngine *engine, int32_t obj)
{
    // Script_MakeArguments stores the activation as the object's internal value; 0 means there is
    // none.
    ScriptValue v = Script_InternalValue(engine, obj);
    return v.type == SCRIPT_OBJECT ? v.index : 0;
}

// Reads a variable of the activation through its class.
int read_variable(ScriptContextHandle ctx, int32_t activation, Atom atom, ScriptValue *out)
{
    // The class is looked up each time because an activation is of one of two kinds, with a table
    // or plain, as Script_EnterActivation chose.
    const ScriptClass *cls = Script_ObjectClass(engine_of(ctx), activation);
    if (cls && cls->get)
        return cls->get(ctx, activation, atom, out);
    if (out)
        *out = Script_Undefined();
    return 0;
}

// An entry for a named parameter holds the parameter's name, not its value. After f(a) is called
// as f(5), entry "0" holds the name a, and reading arguments[0] fetches a from the activation; if
// the body has set a to 7, the read gives 7.
int arguments_get(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out)
{
    ScriptValue v;
    int held = Script_DefaultGet(ctx, obj, atom, &v);
    if (held && v.type == SCRIPT_LEFT_ID) {
        // An entry standing for a named parameter reads the parameter.
        Atom name = v.atom;
        // The name came from v, so it gets a reference of its own before v is released and keeps
        // it until the variable has been read.
        Atom_AddRef(name, 1);
        Script_ReleaseValue(&v);
        read_variable(ctx, activation_of_arguments(engine_of(ctx), obj), name, &v);
        Atom_AddRef(name, -1);
    }
    // With out the caller takes over the value and its reference; without it the value is released
    // here.
    if (out)
        *out = v;
    else
        Script_ReleaseValue(&v);
    return held;
}

// What read_current copies out of a property entry. live starts as false, so a missing entry and a
// deleted one look alike to arguments_put.
struct Current {
    ScriptValue value;
    bool live;
};

// Copies the entry's value without taking a reference; arguments_put uses the copy at once to find
// the parameter's name.
void read_current(ScriptPropertyEntry *entry, void *argument)
{
    Current *c = (Current *)argument;
    c->live = !(entry->attributes & SCRIPT_ATTR_DELETED);
    c->value = entry->value;
}

int arguments_put(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value,
                  uint32_t attributes)
{
    ScriptEngine *engine = engine_of(ctx);
    Current current = {Script_Undefined(), false};
    // A deleted entry no longer stands for its parameter. After delete arguments[0], an assignment
    // to arguments[0] falls through to Script_PutProperty and leaves the parameter as it is.
    if (Script_LookupEntry(engine, obj, atom, read_current, &current) && current.live &&
        current.value.type == SCRIPT_LEFT_ID) {
        // The assignment goes to the named parameter.
        int32_t activation = activation_of_arguments(engine, obj);
        const ScriptClass *cls = Script_ObjectClass(engine, activation);
        // The variable is put with attributes 0, whatever the caller passed for the arguments
        // object. An activation whose class has no put answers 0.
        return cls && cls->put ? cls->put(ctx, activation, current.value.atom, value, 0) : 0;
    }
    return Script_PutProperty(ctx, obj, atom, value, attributes);
}

// Marks the activation because entries that stand for parameters read from it, so it has to live
// as long as the arguments object does.
void arguments_mark(ScriptEngine *engine, int32_t obj)
{
    if (int32_t activation = activation_of_arguments(engine, obj))
        Script_MarkObject(engine, activation);
}

// A frame of the context by position: 0 the oldest saved, count the current.
bool frame_at(ScriptContext *context, int32_t position, ScriptFrame *out)
{
    // With two saved frames, positions 0 and 1 come from the paged array, 2 is the current frame
    // and 3 is out of range. The frame is copied, so the caller may use it after the context is
    // unlocked.
    if (position < 0 || position > context->frames.count)
        return false;
    if (position == context->frames.count)
        *out = context->frame;
    else
        PagedArray_Get(&context->frames, position, out);
    return true;
}

// Frees an activation that failed half made (no one else holds it).
int32_t discard(ScriptEngine *engine, int32_t obj)
{
    // Returns 0 so that a failing maker can end with return discard(...).
    Script_DestroyObject(engine, obj);
    return 0;
}

// Writes the integer part of the internal value and leaves the table handle beside it alone, which
// matters for a recycled activation that keeps its table.
void set_depth(ScriptEngine *engine, int32_t activation, int32_t depth)
{
    if (ScriptObject *record = Script_LockObject(engine, activation)) {
        record->internal.integer = depth;
        Script_UnlockObject(engine, activation);
    }
}

}  // namespace

// The record is filled by position, so the order of the operations must follow ScriptClass
// exactly; a null stands for an operation this class doesn't provide.
const ScriptClass ScriptActivationClass = {
    SCRIPT_CLASS_ACTIVATION, activation_name, object_type, activation_get, activation_put,
    activation_attributes, activation_has_own, activation_remove, activation_no_value, nullptr,
    activation_no_names, activation_finalize, nullptr, nullptr, nullptr, nullptr, activation_mark,
    activation_update, activation_table, nullptr, nullptr,
};

// Only get, put and mark know about the activation; the other property operations are the default
// ones and work on the object's own entries.
const ScriptClass ScriptArgumentsClass = {
    SCRIPT_CLASS_ARGUMENTS, arguments_name, object_type, arguments_get, arguments_put,
    Script_DefaultIsReadOnly, Script_DefaultHasOwn, Script_DefaultDelete, Script_DefaultToPrimitive,
    nullptr, Script_DefaultEnumerate, nullptr, nullptr, nullptr, nullptr, nullptr, arguments_mark,
    Script_DefaultApply, nullptr, nullptr, nullptr,
};

// ---------------------------------------------------------------------------
// Scope chains

HeapHandle Script_NewScopeLink(int32_t object, HeapHandle next)
{
    // The spare link stored last is taken first; the heap is asked only when none is left.
    HeapHandle link = SpareLinkCount > 0 ? SpareLinks[--SpareLinkCount]
                                         : Heap_AllocHandle(sizeof(ScriptScopeLink), 1);
    if (!link)
        return nullptr;
    // A reused link still has its old contents, so every field is written, including the null
    // variables.
    ScriptScopeLink *record = link_of(link);
    record->object = object;
    record->next = next;
    record->variables = nullptr;
    record->refs = 1;
    // The new link holds a reference on the one after it, while its own count of 1 belongs to the
    // caller. Putting a function's link in front of a link with one reference leaves the counts at
    // 1 and 2.
    if (next)
        link_of(next)->refs++;
    return link;
}

// Adds a link at the far end of the chain. The new link's single reference passes to the previous
// tail's next or, for the first link, to chain->head; chain->tail counts as no reference. When no
// link can be made the chain is unchanged.
int Script_AppendScopeLink(ScriptScopeChain *chain, int32_t object)
{
    HeapHandle link = Script_NewScopeLink(object, nullptr);
    if (!link)
        return 0;
    if (chain->tail)
        link_of(chain->tail)->next = link;  // the tail's reference holds it
    else
        chain->head = link;
    chain->tail = link;
    return 1;
}

// Changes the link's reference count by delta, which may be positive. Answers the count left, or
// -1 for a null link or one whose last reference went. With two references a delta of -1 answers
// 1; with one it frees the link and then takes one reference from the next link.
int32_t Script_ReleaseScopeChain(HeapHandle link, int32_t delta)
{
    if (!link)
        return -1;
    int32_t left = link_of(link)->refs += delta;
    if (left > 0)
        return left;
    // Down the chain while the links' last reference goes.
    while (link) {
        // The next link is read before free_link, which may give the block back to the heap.
        HeapHandle next = link_of(link)->next;
        free_link(link);
        link = next;
        // A link that something else still holds ends the walk, and everything after it stays too.
        // Going round in a loop rather than by recursion keeps the stack flat for long chains.
        if (link && --link_of(link)->refs > 0)
            break;
    }
    return -1;
}

void Script_ReleaseScopeLink(HeapHandle link) { Script_ReleaseScopeChain(link, -1); }

// Adds delta to the number of living engines. Once none is left the kept links are freed, since no
// engine remains to reuse them, and the count is held at 0 rather than going negative.
void Script_NoteEngineLife(int32_t delta)
{
    LiveEngines += delta;
    if (LiveEngines > 0)
        return;
    LiveEngines = 0;
    while (SpareLinkCount > 0)
        Heap_FreeHandleAndBlock(SpareLinks[--SpareLinkCount]);
}

// ---------------------------------------------------------------------------
// Activations

int32_t Script_ActivationDepth(ScriptEngine *engine, int32_t activation)
{
    // Works for both kinds of activation, since both carry the flag and a SCRIPT_PRIVATE internal
    // value. 0 means the object isn't an activation; real depths start at 1.
    ScriptObject *record = Script_LockObject(engine, activation);
    if (!record)
        return 0;
    int32_t depth = (record->flags & SCRIPT_OBJ_ACTIVATION) && record->internal.type == SCRIPT_PRIVATE
                        ? record->internal.integer
                        : 0;
    Script_UnlockObject(engine, activation);
    return depth;
}

// Gives an activation with a variable table, a recycled one if the context has any. Returns 0 on
// failure, in which case neither a table nor a half made object is left behind.
int32_t Script_NewActivation(ScriptContextHandle ctx, HeapHandle code)
{
    ScriptContext *context = (ScriptContext *)Heap_Lock(ctx);
    ScriptEngine *engine = context->engine;
    int32_t variables = ((CodeBlock *)code->block)->variables.count;
    // The depth is the position the new call's frame will have once the current frame, its caller,
    // has been saved. With two saved frames the caller will be at position 2 and the new call at
    // 3. Script_ProduceArguments finds both frames again from this number.
    int32_t depth = context->frames.count + 1;
    if (context->recycled_count > 0) {
        // The most recently recycled one, with the host reference it kept.
        int32_t obj = context->recycled[--context->recycled_count];
        Heap_Unlock(ctx);
        // A recycled activation keeps its class, flag and table, so only the table's contents and
        // the depth are renewed.
        if (!Script_VarReset(table_of(engine, obj), variables)) {
            Script_SetOutOfMemory(ctx);
            // The object has already been taken off the recycled list, so it has to be destroyed
            // here.
            return discard(engine, obj);
        }
        set_depth(engine, obj, depth);
        return obj;
    }
    Heap_Unlock(ctx);
    HeapHandle table = Script_VarNew(variables + SCRIPT_VAR_HEADS);
    if (!table) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    int32_t obj = Script_NewObject(ctx, SCRIPT_GEN_YOUNG);
    if (!obj) {
        // No object owns the table yet, so no finalizer would free it.
        Script_VarFree(table);
        return 0;
    }
    ScriptObject *record = Script_LockObject(engine, obj);
    record->cls = &ScriptActivationClass;
    record->flags |= SCRIPT_OBJ_ACTIVATION;
    // Starting from undefined gives the fields not set below a defined content; then type, depth
    // and table are filled in.
    record->internal = Script_Undefined();
    record->internal.type = SCRIPT_PRIVATE;
    record->internal.integer = depth;
    record->internal.handle = table;
    Script_UnlockObject(engine, obj);
    return obj;
}

// Builds the variables object of a call: chooses its kind by the code's flags, binds the arguments
// to the parameter names and prepares "arguments". Returns 0 on failure, after destroying whatever
// was made.
int32_t Script_EnterActivation(ScriptContextHandle ctx, int32_t holder, ScriptValueStack *caller,
                               HeapHandle code)
{
    ScriptEngine *engine = engine_of(ctx);
    CodeBlock *block = (CodeBlock *)code->block;
    uint32_t flags = block->flags;
    ScriptWordList parameters = block->parameters;
    int32_t depth = ((ScriptContext *)ctx->block)->frames.count + 1;
    int32_t obj;
    if (flags & CODE_ESCAPED) {
        // Its activations were captured before: the variables live in the
        // property table, where a closure may keep them after the call.
        obj = Script_NewObject(ctx, SCRIPT_GEN_YOUNG);
        if (!obj)
            return 0;
        ScriptObject *record = Script_LockObject(engine, obj);
        // A plain activation has the same flag, private type and depth as one with a table, but no
        // handle; that null is how table_of and Script_CheckActivation tell them apart.
        record->cls = &ScriptPlainActivationClass;
        record->flags |= SCRIPT_OBJ_ACTIVATION;
        record->internal = Script_Undefined();
        record->internal.type = SCRIPT_PRIVATE;
        record->internal.integer = depth;
        Script_UnlockObject(engine, obj);
    } else {
        obj = Script_NewActivation(ctx, code);
        if (!obj)
            return 0;
    }
    // From here on the variables are put through the class, so both kinds of activation share the
    // same code.
    const ScriptClass *cls = Script_ObjectClass(engine, obj);
    int32_t count = caller->argument_count;
    // The arguments are the topmost argument_count values of the caller's stack. With top 7 and
    // three arguments they are at 4, 5 and 6.
    int32_t first = caller->top - count;
    int32_t i = 0;
    bool parameter_named_arguments = false;
    for (int32_t id = parameters.first; id; id = Script_WordListNext(&parameters, id), i++) {
        Atom name = reinterpret_cast<Atom>(Script_WordListGet(&parameters, id));
        // Parameters past the arguments passed become undefined, and arguments past the parameters
        // get no variable. f(a, b, c) called as f(1, 2) has c undefined; f(a) called as f(1, 2)
        // can reach the 2 only through "arguments".
        ScriptValue v = i < count ? Script_StackValue(caller, first + i) : Script_Undefined();
        if (!cls->put(ctx, obj, name, &v, SCRIPT_ATTR_PERMANENT))
            return discard(engine, obj);
        if (name == engine->atoms[SCRIPT_ATOM_ARGUMENTS])
            parameter_named_arguments = true;
    }
    // A parameter called "arguments" keeps its argument: the arguments
    // object is made only when no parameter already holds that name.
    if (!parameter_named_arguments &&
        !Script_DefineDelayed(ctx, obj, holder, engine->atoms[SCRIPT_ATOM_ARGUMENTS], ArgumentsProducer,
                              SCRIPT_ATTR_PERMANENT))
        return discard(engine, obj);
    return obj;
}

// Declares the variables first and the nested functions second, so that a function replaces a
// variable or parameter of the same name. Answers 0 as soon as a lookup or store fails.
int Script_DeclareVariables(ScriptContextHandle ctx, int32_t variables, HeapHandle link,
                            HeapHandle code, int32_t holder)
{
    CodeBlock *block = (CodeBlock *)code->block;
    ScriptWordList names = block->variables;
    ScriptWordList nested = block->nested;
    ScriptValue undefined = Script_Undefined();
    for (int32_t id = names.first; id; id = Script_WordListNext(&names, id)) {
        Atom name = reinterpret_cast<Atom>(Script_WordListGet(&names, id));
        // A name already there keeps its value: in function f(a) { var a; } called as f(1), a is
        // still 1.
        if (Script_HasProperty(ctx, variables, name))
            continue;
        // The property test can itself raise an error, so its "no" is trusted only when no error
        // is pending.
        if (error_pending(ctx) || !Script_ClassPut(ctx, variables, name, &undefined, SCRIPT_ATTR_PERMANENT))
            return 0;
    }
    ScriptEngine *engine = engine_of(ctx);
    for (int32_t id = nested.first; id; id = Script_WordListNext(&nested, id)) {
        HeapHandle inner = reinterpret_cast<HeapHandle>(Script_WordListGet(&nested, id));
        const CodeBlock *b = (const CodeBlock *)inner->block;
        // Only functions with a name declare anything; other nested blocks are passed over.
        if (b->kind != CODE_KIND_FUNCTION || !b->name)
            continue;
        Atom name = b->name;
        // link is the scope chain the function is created with, and so where it will look up names
        // it doesn't hold itself.
        int32_t function = Script_NewFunction(ctx, holder, SCRIPT_GEN_YOUNG, inner, link);
        if (!function)
            return 0;
        ScriptValue v = Script_ObjectValue(engine, function);
        int stored = Script_ClassPut(ctx, variables, name, &v, SCRIPT_ATTR_PERMANENT);
        // Drops the reference from creation. After a successful store the variables object keeps
        // the function alive; after a failed one nothing here holds it.
        Script_RefObject(engine, function, -1);
        if (!stored)
            return 0;
    }
    return 1;
}

// Checks what the rest of the code relies on: the flag, a private internal value and a depth of at
// least 1. A plain activation must have no table; one with a table must have no property entries
// beside it, and the table must pass its own check.
int Script_CheckActivation(ScriptEngine *engine, int32_t activation)
{
    ScriptObject *record = Script_LockObject(engine, activation);
    if (!record)
        return 0;
    // The record is copied so that it is unlocked again before the table is checked.
    ScriptObject r = *record;
    Script_UnlockObject(engine, activation);
    if (!(r.flags & SCRIPT_OBJ_ACTIVATION) || r.internal.type != SCRIPT_PRIVATE || r.internal.integer < 1)
        return 0;
    if (r.cls == &ScriptPlainActivationClass)
        return r.internal.handle == nullptr;
    if (r.cls != &ScriptActivationClass || !r.internal.handle || r.first_property)
        return 0;
    return Script_VarCheck(r.internal.handle, nullptr);
}

// ---------------------------------------------------------------------------
// Arguments objects

int32_t Script_MakeArguments(ScriptContextHandle ctx, int32_t holder, int32_t generation,
                             const ScriptValueStack *caller, int32_t callee, int32_t activation,
                             const ScriptWordList *parameters)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t obj = Script_NewObjectFrom(ctx, holder, generation);
    if (!obj)
        return 0;
    Script_SetClass(engine, obj, &ScriptArgumentsClass);
    // This link to the activation is what arguments_get, arguments_put and arguments_mark follow.
    ScriptValue internal = Script_ObjectValue(engine, activation);
    Script_SetInternalValue(engine, obj, &internal);
    // length is the number of arguments passed, not of parameters declared.
    int32_t count = caller->argument_count;
    ScriptValue length = Script_Int(count);
    ScriptValue function = Script_ObjectValue(engine, callee);
    if (!Script_PutProperty(ctx, obj, engine->atoms[SCRIPT_ATOM_LENGTH], &length, SCRIPT_ATTR_HIDDEN) ||
        !Script_PutProperty(ctx, obj, engine->atoms[SCRIPT_ATOM_CALLEE], &function, SCRIPT_ATTR_HIDDEN))
        return discard(engine, obj);
    int32_t first = caller->top - count;
    int32_t id = parameters ? parameters->first : 0;
    // Runs over the arguments passed and steps through the parameters alongside. For f(a, b)
    // called as f(1, 2, 3), "0" and "1" stand for a and b, and "2" holds the 3 itself. Called as
    // f(1), only "0" is made, so arguments[1] isn't tied to b.
    for (int32_t i = 0; i < count; i++) {
        ScriptValue v;
        if (id) {
            // Stands for the named parameter: reads and writes go to the activation.
            v = Script_Undefined();
            v.type = SCRIPT_LEFT_ID;
            v.atom = reinterpret_cast<Atom>(Script_WordListGet(parameters, id));
            id = Script_WordListNext(parameters, id);
        } else {
            v = Script_StackValue(const_cast<ScriptValueStack *>(caller), first + i);
        }
        char name[NUMBER_TEXT_BUFFER];
        int32_t n = Str_FromInt(name, i);
        if (!Script_PutPropertyByName(ctx, obj, name, n, &v, SCRIPT_ATTR_HIDDEN))
            return discard(engine, obj);
    }
    return obj;
}

int Script_ProduceArguments(ScriptContextHandle ctx, int32_t activation, Atom atom, void *, ScriptValue *value)
{
    ScriptEngine *engine = engine_of(ctx);
    // The delayed value carries the holder in its index, so it must be read before *value is
    // overwritten.
    int32_t holder = value->type == SCRIPT_DELAYED ? value->index : 0;
    *value = Script_Undefined();
    // An activation at depth 3 must be the variables of the frame at position 3, and its caller is
    // at position 2. If the call has ended, that position is gone or belongs to another call, and
    // the answer is 0 with undefined.
    int32_t depth = Script_ActivationDepth(engine, activation);
    ScriptContext *context = (ScriptContext *)Heap_Lock(ctx);
    ScriptFrame frame, caller;
    // The call that owns the activation must still be running.
    bool found = frame_at(context, depth, &frame) && frame.variables == activation &&
                 frame_at(context, depth - 1, &caller);
    Heap_Unlock(ctx);
    if (!found)
        return 0;
    // The arguments are still on the caller's stack, while the parameter names come from the
    // callee's code. Without code there are no names, so each entry holds its argument directly.
    HeapHandle code = Script_FunctionCode(engine, frame.callee);
    ScriptWordList parameters{};
    if (code)
        parameters = ((CodeBlock *)code->block)->parameters;
    int32_t obj = Script_MakeArguments(ctx, holder, SCRIPT_GEN_YOUNG, &caller.stack, frame.callee, activation,
                                       code ? &parameters : nullptr);
    if (!obj)
        return 0;
    ScriptValue v = Script_ObjectValue(engine, obj);
    // Replaces the delayed value in the activation with the object, so later reads of "arguments"
    // find this same object.
    int stored = Script_ClassPut(ctx, activation, atom, &v, 0);
    // The activation holds the object now, so the reference from creation is given back; if the
    // store failed, this lets go of the object.
    Script_RefObject(engine, obj, -1);
    if (stored)
        *value = v;
    return stored;
}

// ---------------------------------------------------------------------------
// Variable lookup

int Script_LookupVariableByName(ScriptContextHandle ctx, HeapHandle link, Atom atom, ScriptValue *out)
{
    // Goes from the innermost link outwards and stops at the first object that has the name, so an
    // inner variable hides an outer one.
    for (HeapHandle at = link; at; at = link_of(at)->next) {
        if (Script_GetProperty(ctx, link_of(at)->object, atom, out))
            return 1;
        // An error raised while looking ends the search, so that it isn't replaced by the
        // reference error below.
        if (error_pending(ctx))
            return 0;
    }
    *out = Script_Undefined();
    // Reached only when no object of the chain has the name; *out is undefined by then.
    Script_ThrowFormat(ctx, SCRIPT_REFERENCE_ERROR, "%F is not defined.", atom);
    return 0;
}
