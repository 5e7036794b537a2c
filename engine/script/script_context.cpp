// script_context.cpp: realms, contexts, the value stack, the argument
// readers with their restartable conversion, results and throws.
#include <cstring>

#include "engine/base/check.h"
#include "script.h"
#include "script_code.h"
#include "script_functions.h"
#include "script_image.h"
#include "script_numbers.h"
#include "script_strings.h"

namespace {

// Script_ArgPointer hands this out for a missing argument, so callers read undefined without a
// null check. One object serves all contexts, so nothing may be written through that pointer.
const ScriptValue SharedUndefined = Script_Undefined();
// Bytes per stack slot. Indexes count from the start of the block, where the header lies, so slot
// 0 is taken and the first value has index 1.
constexpr int32_t ELEMENT = (int32_t)sizeof(ScriptValue);

// Needs a Heap_Unlock(ctx) on each path out; the pointer must not be used after it.
ScriptContext *lock_context(ScriptContextHandle ctx) { return (ScriptContext *)Heap_Lock(ctx); }

// Takes no lock, so the pointer is good until the block is next resized.
ScriptStackHeader *stack_header(HeapHandle block) { return (ScriptStackHeader *)block->block; }

// Makes room for n more values above the top. The block grows
// geometrically (at least doubling) so that deep pushes stay linear; a
// block locked by an argument pointer cannot move, and a resize that
// needs to move it fails.
bool reserve(ScriptValueStack *stack, int32_t n)
{
    if (!stack->block || n < 0)
        return false;
    // top already counts the header's slot: with top 1 and n 2, three elements are needed. The sum
    // is made in 64 bits so that neither it nor the product can overflow.
    int64_t need = ((int64_t)stack->top + n) * ELEMENT;
    int64_t capacity = stack_header(stack->block)->capacity;
    if (need <= capacity)
        return true;
    if (need > SCRIPT_STACK_MAX_BYTES)
        return false;
    // From 4096 bytes a small push grows the block to 8192, while a push needing 10000 gets
    // exactly 10000. The cap below can cut the doubling but not the need, which was checked
    // against it above.
    int64_t grown = capacity * 2;
    if (grown < need)
        grown = need;
    if (grown > SCRIPT_STACK_MAX_BYTES)
        grown = SCRIPT_STACK_MAX_BYTES;
    // On failure the old block and its recorded capacity still hold, so the values already pushed
    // stay usable.
    if (!Heap_ResizeHandle(stack->block, grown))
        return false;
    // The header is looked up again because the resize may have moved the block.
    stack_header(stack->block)->capacity = grown;
    return true;
}

// i is an absolute index, not one relative to the frame's base; callers add stack->base for
// arguments. No bounds are checked here.
ScriptValue *value_at(ScriptValueStack *stack, int32_t i)
{
    return (ScriptValue *)((char *)stack->block->block + (int64_t)i * ELEMENT);
}

// Pushes n values without taking references; the index of the first
// relative to the base, or -1.
int32_t push_raw(ScriptValueStack *stack, const ScriptValue *values, int32_t n)
{
    // Room is made before any slot address is taken, since growing can move the block.
    if (!reserve(stack, n))
        return -1;
    int32_t first = stack->top;
    // Plain copies: nothing moves the block meanwhile.
    ScriptValue *to = value_at(stack, first);
    if (values && n == 1) {
        memcpy((void *)to, values, sizeof(ScriptValue));
    } else if (values) {
        memmove((void *)to, values, (size_t)n * sizeof(ScriptValue));
    } else {
        // Null values asks for n undefined ones, which is how pad_to and Script_SetArgCount fill
        // missing arguments.
        const ScriptValue undefined = Script_Undefined();
        for (int32_t i = 0; i < n; i++)
            memcpy((void *)(to + i), &undefined, sizeof(ScriptValue));
    }
    stack->top += n;
    // With base 3 and top 5 before the push, the first new value is argument 2.
    return first - stack->base;
}

// Whatever lies above the base counts as an argument, including values pushed after the call
// began.
int32_t argument_count(const ScriptValueStack *stack) { return stack->top - stack->base; }

// Pads the arguments to n + 1 with undefined.
bool pad_to(ScriptValueStack *stack, int32_t n)
{
    // With one argument present and n = 2, two values are missing, and arguments 1 and 2 become
    // undefined. Zero or less means argument n exists already.
    int32_t missing = n + 1 - argument_count(stack);
    return missing <= 0 || push_raw(stack, nullptr, missing) >= 0;
}

// The copy takes no references: it borrows those of the slot and is good while the slot keeps its
// value.
ScriptValue read_arg(ScriptValueStack *stack, int32_t n)
{
    if (n < 0 || n >= argument_count(stack))
        return Script_Undefined();
    return *value_at(stack, stack->base + n);
}

// Replaces argument n (present) by value, releasing the old one; the
// value's references pass to the stack.
void replace_arg(ScriptValueStack *stack, int32_t n, const ScriptValue *value)
{
    // The lock keeps the block in place while the slot is exchanged.
    Heap_Lock(stack->block);
    ScriptValue *at = value_at(stack, stack->base + n);
    ScriptValue old = *at;
    *at = *value;
    Heap_Unlock(stack->block);
    // Released last, when the slot already holds the new value and the block is unlocked again.
    Script_ReleaseValue(&old);
}

// A completion value that is an object carries a counted object reference besides what
// Script_ReleaseValue gives up. Whoever stores one through set_completion must have taken that
// count or pass on the creator's. Index 0 is no object.
void drop_object_ref(ScriptEngine *engine, const ScriptValue &value)
{
    if (value.type == SCRIPT_OBJECT && value.index)
        Script_RefObject(engine, value.index, -1);
}

// The completion value becomes value (its references pass over); the old
// one is released.
void set_completion(ScriptContext *context, const ScriptValue &value)
{
    // The new value is in place before the old one is released, so the context does not point at a
    // released value in between.
    ScriptValue old = context->completion;
    context->completion = value;
    drop_object_ref(context->engine, old);
    Script_ReleaseValue(&old);
}

// Restartable conversion of an object argument with the hint: 0 when the
// argument is (now) primitive, SCRIPT_CALL_STARTED when a method call was
// started, SCRIPT_REFUSED when a later argument was converted already (or
// both methods answered objects), or another failure (the error, if any,
// recorded in the context). The first method's result lands in the
// argument's place; when it is an object, the object being converted is put
// back and asked with the second method.
int32_t convert_argument(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n, int32_t hint)
{
    ScriptContext *context = lock_context(ctx);
    ScriptEngine *engine = context->engine;
    Heap_Unlock(ctx);
    // A missing argument becomes undefined, which is primitive, so the type test below ends the
    // conversion with SCRIPT_OK.
    if (!pad_to(stack, n)) {
        Script_SetOutOfMemory(ctx);
        return SCRIPT_NO_MEMORY;
    }
    ScriptValue arg = read_arg(stack, n);
    // stack->conversion holds 2 * n plus the methods asked so far. For argument 1 it goes 2 (none
    // asked), 3 (first asked), 4 (both asked). At 3 on a new run, the first method's result lies
    // in the slot and converting still names the original object.
    int32_t first_answered = stack->conversion == 2 * n + 1 ? stack->converting : 0;
    if (arg.type != SCRIPT_OBJECT) {
        if (first_answered)
            stack->converting = 0;
        return SCRIPT_OK;
    }
    // Covers two cases: a later argument was begun, or both methods of this one were asked.
    // Argument 1 still an object at conversion 4 gives 1 < 2, so it is refused instead of being
    // asked forever.
    if (n < stack->conversion / 2)
        return SCRIPT_REFUSED;
    int32_t phase = 0;
    int32_t object = arg.index;
    // The same argument goes on with the method its low bit selects; a later argument starts over
    // at its own even number.
    if (stack->conversion / 2 == n)
        phase = stack->conversion & 1;
    else
        stack->conversion = 2 * n;
    stack->converting = 0;
    // The first method answered an object, which is no use as a primitive. The original goes back
    // into the slot, so the second method is asked of it and not of that answer.
    if (first_answered) {
        object = first_answered;
        ScriptValue original = Script_ObjectValue(engine, object);
        replace_arg(stack, n, &original);
    }
    // Describes the call the class may start: no arguments, plain shape, result into slot n. The
    // next run of the native then finds the result where the object was.
    stack->argument_count = 0;
    stack->call_shape = SCRIPT_CALL_PLAIN;
    stack->result_slot = n;
    const ScriptClass *cls = Script_ObjectClass(engine, object);
    for (; phase <= 1; phase++) {
        // Set before the call: a started call saves this frame, stack included.
        stack->conversion++;
        // Kept for the first method alone; after the second there is nothing left to ask, so the
        // original is not needed again.
        stack->converting = phase == 0 ? object : 0;
        // A class without the operation counts as lacking both methods, and the loop runs out into
        // the TypeError below.
        int32_t answer = cls && cls->default_value
                             ? cls->default_value(ctx, object, hint, phase)
                             : SCRIPT_NOT_HELD;
        if (answer == SCRIPT_CALL_STARTED)
            return answer;
        stack->converting = 0;
        if (answer == SCRIPT_OK)
            return answer;
        if (answer != SCRIPT_NOT_HELD) {
            // Takes back the count made above, so this phase is not recorded as asked when the
            // operation failed.
            stack->conversion--;
            return answer;
        }
    }
    Script_Throw(ctx, SCRIPT_TYPE_ERROR);
    return SCRIPT_FAILED;
}

// Converts argument n to a string in place: its handle, or 0.
ScriptString string_arg(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n)
{
    int32_t answer = convert_argument(ctx, stack, n, SCRIPT_HINT_STRING);
    // A refusal records no error of its own, so it becomes a TypeError here. Null for
    // SCRIPT_CALL_STARTED comes without an exception: the caller has to leave and do its work when
    // it is run again.
    if (answer == SCRIPT_REFUSED)
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
    if (answer != SCRIPT_OK)
        return nullptr;
    ScriptValue arg = read_arg(stack, n);
    if (Script_IsString(arg))
        return arg.string;
    // SCRIPT_OK from the class does not prove that the slot now holds a primitive, so the type is
    // tested once more.
    if (arg.type == SCRIPT_OBJECT) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return nullptr;
    }
    ScriptValue text;
    if (!Script_ToStringValue(ctx, &arg, &text))
        return nullptr;
    // Writing the string back makes a repeated read cheap and leaves its reference with the stack.
    // The returned handle is borrowed from the slot.
    replace_arg(stack, n, &text);
    return text.string;
}

// Argument n as a string, a missing one (and with undefined_too an
// undefined one) replaced by a new string of the text.
ScriptString string_arg_or(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n,
                           const char *text, int32_t length, bool undefined_too)
{
    // Tested before padding, because afterwards a missing argument looks the same as one passed as
    // undefined.
    bool missing = n >= argument_count(stack);
    if (!missing && !(undefined_too && read_arg(stack, n).type == SCRIPT_UNDEFINED))
        return string_arg(ctx, stack, n);
    if (!pad_to(stack, n)) {
        Script_SetOutOfMemory(ctx);
        return nullptr;
    }
    ScriptString s = Script_NewString(text, length);
    if (!s) {
        Script_SetOutOfMemory(ctx);
        return nullptr;
    }
    ScriptValue v = Script_StringValue(s);
    // The new string's reference passes to the slot; the caller gets a borrowed handle and must
    // not release it.
    replace_arg(stack, n, &v);
    return s;
}

// Common path of the throws that make an error object. The state is tested before the maker runs,
// so no object is built that would be dropped at once.
void throw_made(ScriptContextHandle ctx, int32_t code, const char *message, int32_t length,
                int32_t line)
{
    ScriptContext *context = lock_context(ctx);
    int32_t state = context->error_state;
    ScriptErrorMaker maker = context->engine->make_error;
    Heap_Unlock(ctx);
    if (state == SCRIPT_STATE_PENDING || Script_IsFault(state))
        return;  // the first exception stands
    // No maker installed and a maker that failed both give 0, and both are reported as out of
    // memory.
    int32_t obj = maker ? maker(ctx, code, message, length, line) : 0;
    if (!obj) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    Script_ThrowValue(ctx, obj);
}

const char *holder_name(ScriptEngine *, int32_t) { return "Object"; }

// The realm holder's finalize: the realm goes with its holder.
void holder_finalize(ScriptEngine *engine, int32_t obj)
{
    // The realm handle is taken out and the internal value cleared while the object is locked; the
    // realm is freed after the unlock. The object thus no longer names the realm when its memory
    // goes.
    ScriptObject *record = Script_LockObject(engine, obj);
    if (!record)
        return;
    ScriptRealmHandle realm = record->internal.type == SCRIPT_PRIVATE ? record->internal.handle : nullptr;
    record->internal = Script_Undefined();
    Script_UnlockObject(engine, obj);
    if (realm)
        Script_DropRealm(engine, realm);
}

// Starts as a copy of the inert class, so operations not set here behave as they do there. The
// mark and finalize entries tie the realm's objects and its memory to the holder.
ScriptClass make_holder_class()
{
    ScriptClass c = ScriptInertClass;
    c.id = SCRIPT_CLASS_REALM_HOLDER;
    c.name = holder_name;
    c.finalize = holder_finalize;
    c.mark = Script_MarkRealmHolder;
    return c;
}

}  // namespace

const ScriptClass ScriptRealmHolderClass = make_holder_class();

// ---------------------------------------------------------------------------
// Realms

int32_t Script_NewRealmHolder(ScriptEngine *engine, ScriptRealmHandle realm)
{
    // Old generation from the start, as the holder lives as long as its realm. On failure 0 is
    // returned and the realm is unchanged.
    int32_t obj = Script_AllocObject(engine, SCRIPT_GEN_OLD);
    if (!obj)
        return 0;
    ScriptValue payload = Script_Undefined();
    payload.type = SCRIPT_PRIVATE;
    payload.handle = realm;
    // Holder and realm now point at each other: the internal value lets finalize find the realm,
    // and realm->holder lets Script_FreeRealm find the object.
    Script_SetInternalValue(engine, obj, &payload);
    Script_SetClass(engine, obj, &ScriptRealmHolderClass);
    ((ScriptRealm *)realm->block)->holder = obj;
    return obj;
}

ScriptRealmHandle Script_NewRealm(ScriptEngine *engine, int32_t charset, uint32_t options)
{
    ScriptRealmHandle h = Heap_AllocHandle(sizeof(ScriptRealm), 1);
    if (!h)
        return nullptr;
    ScriptRealm *realm = (ScriptRealm *)h->block;
    realm->engine = engine;
    realm->charset = charset;
    realm->options = options;
    realm->word16 = SCRIPT_REALM_WORD_16_VALUE;
    realm->next = engine->realms;
    engine->realms = h;
    // Counts realms that were not given up yet. Script_FreeRealm lowers it at once, while the list
    // keeps a realm with a holder until collection, so the list can be longer than this count.
    engine->realm_count++;
    return h;
}

void Script_DropRealm(ScriptEngine *engine, ScriptRealmHandle realm)
{
    // Walks the links instead of the realms, so removing the head and removing a later entry are
    // the same assignment.
    for (ScriptRealmHandle *link = &engine->realms; *link;
         link = &((ScriptRealm *)(*link)->block)->next)
        if (*link == realm) {
            *link = ((ScriptRealm *)realm->block)->next;
            break;
        }
    Heap_FreeHandleAndBlock(realm);
}

// Gives up the realm for its owner. With a holder the memory stays until the holder is finalized;
// without one the realm goes right here.
void Script_FreeRealm(ScriptRealmHandle realm)
{
    ScriptRealm *record = (ScriptRealm *)realm->block;
    ScriptEngine *engine = record->engine;
    int32_t holder = record->holder;
    engine->realm_count--;
    if (holder) {
        // The holder's finalize frees the realm once a full collection
        // finds it unreachable.
        Script_RefObject(engine, holder, -1);
        engine->flags |= SCRIPT_ENGINE_WANT_FULL;
        return;
    }
    Script_DropRealm(engine, realm);
}

// ---------------------------------------------------------------------------
// Contexts

ScriptContextHandle Script_NewContext(ScriptRealmHandle realm)
{
    ScriptRealm *realm_record = (ScriptRealm *)realm->block;
    ScriptEngine *engine = realm_record->engine;
    int32_t charset = realm_record->charset;
    ScriptContextHandle ctx = Heap_AllocHandle(sizeof(ScriptContext), 1);
    if (!ctx)
        return nullptr;
    PagedArray frames;
    // Set up in a local first, so a failure has just the new handle to free and the context list
    // is untouched.
    if (!PagedArray_Init(&frames, sizeof(ScriptFrame))) {
        Heap_FreeHandleAndBlock(ctx);
        return nullptr;
    }
    ScriptContext *context = (ScriptContext *)ctx->block;
    context->engine = engine;
    context->realm = realm;
    context->frames = frames;
    context->charset = charset;
    context->next_frame_kind = -1;
    context->completion = Script_Undefined();
    // Marks a context without a value stack; Script_FreeStack and Script_FreeContext test for this
    // kind before touching the block.
    context->frame.kind = SCRIPT_FRAME_NONE;
    // Linked in last, when nothing can fail any more, so the engine's list holds no half-made
    // context.
    context->next = engine->contexts;
    engine->contexts = ctx;
    return ctx;
}

// Returns 0 with the failure already recorded in the context, so callers just leave.
int32_t Script_NewObject(ScriptContextHandle ctx, int32_t generation_word)
{
    ScriptEngine *engine = ((ScriptContext *)ctx->block)->engine;
    int32_t obj = Script_AllocObject(engine, generation_word);
    if (!obj)
        Script_SetOutOfMemory(ctx);
    return obj;
}

void Script_SetFault(ScriptContext *context, int32_t state)
{
    assert(Script_IsFault(state));
    // A fault replaces a pending exception but not an earlier fault: state 6 becomes 7, while 7
    // stays 7 when 8 is reported.
    if (!Script_IsFault(context->error_state))
        context->error_state = state;
    context->flags |= SCRIPT_CTX_FAULT;
}

namespace {
// Set when a size limit, not the heap, refused a request. Script_SetOutOfMemory uses it once and
// clears it.
int32_t NotedBound = SCRIPT_BOUND_NONE;   // engine thread only
}

// To be called just before the failure is reported with Script_SetOutOfMemory, which then throws a
// RangeError that a script can catch instead of ending the run.
void Script_NoteSizeBound(int32_t bound) { NotedBound = bound; }

void Script_SetOutOfMemory(ScriptContextHandle ctx)
{
    int32_t bound = NotedBound;
    // Cleared before the throw, because Script_ThrowFormat comes back here when its own allocation
    // fails. That second call then finds no bound and sets the fault instead of looping.
    NotedBound = SCRIPT_BOUND_NONE;
    if (bound != SCRIPT_BOUND_NONE && !Script_IsFault(((ScriptContext *)ctx->block)->error_state)) {
        const char *message = bound == SCRIPT_BOUND_ARRAY ? "Invalid array length." : "Invalid string length.";
        Script_ThrowFormat(ctx, SCRIPT_RANGE_ERROR, message, nullptr);
        return;
    }
    Script_SetFault(lock_context(ctx), SCRIPT_STATE_OUT_OF_MEMORY);
    Heap_Unlock(ctx);
}

// A fault flag without a fault state (the state was reset under it) is
// reported as an internal fault.
int32_t Script_FaultStatus(ScriptContextHandle ctx)
{
    const ScriptContext *context = (const ScriptContext *)ctx->block;
    switch (context->error_state) {
    case SCRIPT_STATE_OUT_OF_MEMORY: return ST_SCRIPT_OUT_OF_MEMORY;
    case SCRIPT_STATE_TIME_LIMIT: return ST_SCRIPT_TOO_LONG;
    case SCRIPT_STATE_INTERNAL_FAULT: return ST_SCRIPT_INTERNAL_FAULT;
    default: return (context->flags & SCRIPT_CTX_FAULT) ? ST_SCRIPT_INTERNAL_FAULT : ST_OK;
    }
}

// Gives the context its value stack and base frame. It must not have a stack yet, since the block
// handle and the frame are overwritten without being released.
int Script_AllocStack(ScriptContextHandle ctx)
{
    HeapHandle block = Heap_AllocHandle(SCRIPT_STACK_INITIAL_BYTES, 1);
    if (!block) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    ScriptStackHeader *header = stack_header(block);
    header->element_size = ELEMENT;
    header->first = 1;
    header->capacity = SCRIPT_STACK_INITIAL_BYTES;
    header->arg_locks = 0;
    ScriptContext *context = lock_context(ctx);
    context->stack_block = block;
    std::memset(&context->frame, 0, sizeof context->frame);
    ScriptValueStack &stack = context->frame.stack;
    stack.block = block;
    stack.element_size = ELEMENT;
    // An empty stack has base and top at 1, because slot 0 lies under the header.
    stack.base = stack.top = 1;
    stack.argument_count = 0;
    stack.result_slot = -1;
    stack.call_shape = SCRIPT_CALL_PLAIN;
    context->frame.kind = SCRIPT_FRAME_BASE;
    context->frame.instruction = -1;
    context->error_state = SCRIPT_STATE_NORMAL;
    set_completion(context, Script_Undefined());
    Heap_Unlock(ctx);
    return 1;
}

// Clears an exception so that the context can be used again. A fault cannot be cleared: 0 is
// returned and the state stays.
int Script_ResetAfterError(ScriptContextHandle ctx)
{
    ScriptContext *context = lock_context(ctx);
    if (Script_IsFault(context->error_state)) {
        Heap_Unlock(ctx);
        return 0;
    }
    // Flag and state are set back before the unwinding, so the unwinder starts from a context with
    // no pending exception.
    context->flags &= ~SCRIPT_CTX_EXCEPTION;
    context->error_state = SCRIPT_STATE_NORMAL;
    Script_Unwind(ctx, context, SCRIPT_COMPLETE_THROW);
    Heap_Unlock(ctx);
    return 1;
}

void Script_FreeStack(ScriptContextHandle ctx)
{
    // Frames are unwound while the stack block still exists, since their values lie in it.
    Script_UnwindAll(ctx);
    ScriptContext *context = lock_context(ctx);
    if (context->frame.kind != SCRIPT_FRAME_NONE && context->stack_block) {
        ScriptValueStack &stack = context->frame.stack;
        // top - 1 is the number of values above the header's slot. Script_PopValues stops at the
        // base, which is 1 in the base frame, so the two agree there.
        Script_PopValues(&stack, stack.top - 1);
        // Argument pointers still held die with the block.
        for (int32_t locks = stack_header(context->stack_block)->arg_locks; locks > 0; locks--)
            Heap_Unlock(context->stack_block);
        Heap_FreeHandleAndBlock(context->stack_block);
    }
    context->stack_block = nullptr;
    std::memset(&context->frame, 0, sizeof context->frame);
    // With the kind back at none, Script_FreeContext sees that there is no stack left to free.
    context->frame.kind = SCRIPT_FRAME_NONE;
    Heap_Unlock(ctx);
}

void Script_FreeContext(ScriptContextHandle ctx)
{
    ScriptContext *context = lock_context(ctx);
    bool has_stack = context->frame.kind != SCRIPT_FRAME_NONE;
    Heap_Unlock(ctx);
    if (has_stack)
        Script_FreeStack(ctx);
    // Locked again, since Script_FreeStack ran without this function's lock and takes its own.
    context = lock_context(ctx);
    ScriptEngine *engine = context->engine;
    // Frames saved without a value stack (none in practice) are dropped.
    while (context->frames.count > 0)
        PagedArray_Pop(&context->frames);
    set_completion(context, Script_Undefined());
    // The context owns one reference to each activation kept for reuse; they are given back before
    // the context leaves the engine's list.
    for (int32_t i = 0; i < context->recycled_count; i++)
        Script_RefObject(engine, context->recycled[i], -1);
    context->recycled_count = 0;
    for (ScriptContextHandle *link = &engine->contexts; *link;
         link = &((ScriptContext *)(*link)->block)->next)
        if (*link == ctx) {
            *link = context->next;
            break;
        }
    // The pages go before the table that lists them, and both before the context record that holds
    // the table.
    HandleArray_FreeAll(&context->frames.pages);
    Heap_Free(context->frames.pages.table);
    Heap_Unlock(ctx);
    Heap_FreeHandleAndBlock(ctx);
}

// ---------------------------------------------------------------------------
// The value stack and the arguments

ScriptValue *Script_ArgPointer(ScriptValueStack *stack, int32_t n)
{
    Heap_Lock(stack->block);
    // Counted beside the heap lock so that Script_FreeStack can undo locks still held. It is taken
    // even for a missing argument, so each call needs exactly one Script_ArgRelease whatever it
    // returned.
    stack_header(stack->block)->arg_locks++;
    if (n < 0 || n >= argument_count(stack))
        return const_cast<ScriptValue *>(&SharedUndefined);
    return value_at(stack, stack->base + n);
}

void Script_ArgRelease(ScriptValueStack *stack)
{
    ScriptStackHeader *header = stack_header(stack->block);
    if (header->arg_locks <= 0)
        return;  // nothing held: an unbalanced release changes nothing
    header->arg_locks--;
    Heap_Unlock(stack->block);
}

// Gives all arguments as one array under a single lock, to be ended with one Script_ArgRelease.
// While it is held, a push that needs a larger block can fail. With a count of 0, *out must not be
// read.
int32_t Script_ArgArray(ScriptValueStack *stack, ScriptValue **out)
{
    Heap_Lock(stack->block);
    stack_header(stack->block)->arg_locks++;
    *out = value_at(stack, stack->base);
    return argument_count(stack);
}

void Script_ArgCopy(ScriptValueStack *stack, int32_t n, ScriptValue *out) { *out = read_arg(stack, n); }

// i is absolute, counted from the start of the block and not from the frame's base, so values of
// outer frames can be read too. The copy borrows its references.
ScriptValue Script_StackValue(ScriptValueStack *stack, int32_t i)
{
    if (i < 0 || i >= stack->top)
        return Script_Undefined();
    return *value_at(stack, i);   // a plain read: nothing can move the block under it
}

ScriptString Script_ArgString(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n)
{
    return string_arg(ctx, stack, n);
}

// An argument passed as undefined is converted like any other value here; a missing one alone
// gives the empty string. Script_ArgStringOr replaces both.
ScriptString Script_ArgStringOrEmpty(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n)
{
    return string_arg_or(ctx, stack, n, "", 0, false);
}

ScriptString Script_ArgStringOr(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n,
                                const char *text, int32_t length)
{
    return string_arg_or(ctx, stack, n, text, length, true);
}

// Returns 0 when an error was recorded and also when a method call was started, so the caller has
// to leave in both cases. On 1 the slot itself holds a number.
int Script_ArgNumber(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n, ScriptValue *out)
{
    int32_t answer = convert_argument(ctx, stack, n, SCRIPT_HINT_NUMBER);
    if (answer == SCRIPT_REFUSED)
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
    if (answer != SCRIPT_OK)
        return 0;
    ScriptValue arg = read_arg(stack, n);
    if (arg.type == SCRIPT_OBJECT) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return 0;
    }
    if (!Script_IsNumber(arg)) {
        ScriptContext *context = lock_context(ctx);
        HeapHandle realm = context->realm;
        Heap_Unlock(ctx);
        ScriptValue number;
        Script_ToNumberValue(&arg, realm, &number);
        // The number replaces the argument, so a later read, or a new run of the native, does not
        // convert again.
        replace_arg(stack, n, &number);
        arg = number;
    }
    if (out)
        *out = arg;
    return 1;
}

int Script_ArgNumberIfMissing(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n,
                              const ScriptValue *fallback)
{
    if (n >= argument_count(stack)) {
        if (!pad_to(stack, n)) {
            Script_SetOutOfMemory(ctx);
            return 0;
        }
        // The fallback's references pass to the slot without being counted, which costs nothing
        // for a plain number.
        replace_arg(stack, n, fallback);
        return 1;
    }
    return Script_ArgNumber(ctx, stack, n, nullptr);
}

// *value is left alone when the argument is missing or undefined, so the caller stores its default
// there first and then tests for 0.
int Script_ArgNumberOrDefault(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n,
                              ScriptValue *value)
{
    ScriptValue arg = read_arg(stack, n);
    if (n >= argument_count(stack) || arg.type == SCRIPT_UNDEFINED)
        return 1;
    if (Script_IsNumber(arg)) {
        *value = arg;
        return 1;
    }
    return Script_ArgNumber(ctx, stack, n, value);
}

// Answers 1 just when the argument was primitive on entry. Once a conversion was tried the answer
// is 0 whatever came of it, and the caller leaves; a later run finds the converted value in the
// slot.
int Script_ArgIsPrimitive(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n, int32_t hint)
{
    if (read_arg(stack, n).type != SCRIPT_OBJECT)
        return 1;
    int32_t answer = convert_argument(ctx, stack, n, hint);
    if (answer == SCRIPT_REFUSED)
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
    return 0;
}

// Reads a reference kept as two neighbouring arguments, the holder at n and the name at n + 1.
// With three arguments n may be 0 or 1; n = 2 has no name after it. On 0 neither output was
// written.
int Script_ArgReference(ScriptValueStack *stack, int32_t n, int32_t *object, Atom *atom)
{
    if (argument_count(stack) < 3 || n < 0 || n + 1 >= argument_count(stack))
        return 0;
    ScriptValue holder = read_arg(stack, n);
    ScriptValue name = read_arg(stack, n + 1);
    if (name.type != SCRIPT_LEFT_ID)
        return 0;
    // A null holder is a reference with no object, reported as object 0 and still a success.
    if (holder.type == SCRIPT_OBJECT)
        *object = holder.index;
    else if (holder.type == SCRIPT_NULL)
        *object = 0;
    else
        return 0;
    *atom = name.atom;
    return 1;
}

// Brings the arguments to exactly n: missing ones are added as undefined, surplus ones are popped
// and released. 0 means a negative n or no room, and no error is recorded.
int Script_SetArgCount(ScriptValueStack *stack, int32_t n)
{
    int32_t count = argument_count(stack);
    if (n < 0)
        return 0;
    if (count < n)
        return push_raw(stack, nullptr, n - count) >= 0;
    Script_PopValues(stack, count - n);
    return 1;
}

void Script_PopValues(ScriptValueStack *stack, int32_t n)
{
    // Stopping at the base keeps a count that is too large from eating the caller's values or the
    // header.
    if (n > argument_count(stack))
        n = argument_count(stack);
    for (; n > 0; n--) {
        // Plain copies: the block cannot move before the release below.
        ScriptValue v = *value_at(stack, stack->top - 1);
        *value_at(stack, stack->top - 1) = Script_Undefined();
        // The slot is blank and the top lowered before the release, so the stack is consistent
        // whatever the release sets off.
        stack->top--;
        Script_ReleaseValue(&v);
    }
}

void Script_DropTop(ScriptValueStack *stack) { Script_PopValues(stack, 1); }

// On success the caller's references pass to the stack. On -1 nothing was pushed and the caller
// still owns them.
int32_t Script_StackPush(ScriptValueStack *stack, const ScriptValue *values, int32_t n)
{
    return push_raw(stack, values, n);
}

// Pushes a copy with references of its own, so the caller keeps its value. On failure the copy is
// released and the error recorded.
int32_t Script_PushValue(ScriptContextHandle ctx, ScriptValueStack *stack, const ScriptValue *value)
{
    ScriptValue copy;
    Script_CopyValue(value, &copy);
    int32_t index = push_raw(stack, &copy, 1);
    if (index < 0) {
        Script_ReleaseValue(&copy);
        Script_SetOutOfMemory(ctx);
    }
    return index;
}

// There is no context to record an error in, so a caller that gets -1 has to report it.
int32_t Script_PushString(ScriptValueStack *stack, const char *bytes, int32_t length)
{
    ScriptString s = Script_NewString(bytes, length);
    if (!s)
        return -1;
    ScriptValue v = Script_StringValue(s);
    int32_t index = push_raw(stack, &v, 1);
    if (index < 0)
        Script_ReleaseValue(&v);
    return index;
}

ScriptString Script_JoinValues(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t first,
                               int32_t last, const char *separator, int32_t separator_length)
{
    int32_t count = argument_count(stack);
    // Negative positions count from the end: with 4 arguments, last = -1 becomes 3. What still
    // lies outside is cut to the arguments present, and an empty range gives an empty string.
    if (first < 0)
        first += count;
    if (last < 0)
        last += count;
    if (first < 0)
        first = 0;
    if (last >= count)
        last = count - 1;
    // Every value is converted first (a conversion may start a call), then
    // the text is built once, its length summed in 64 bits.
    int64_t total = 0;
    for (int32_t i = first; i <= last; i++) {
        // Null can mean that a method call was started. On the next run the values converted so
        // far are strings in their slots and pass straight through.
        ScriptString s = string_arg(ctx, stack, i);
        if (!s)
            return nullptr;
        // The separator counts between values and not after the last: lengths 2, 1 and 0 with a
        // separator of 2 give 2 + 2 + 1 + 2 + 0 = 7.
        total += Script_StringLength(s) + (i < last ? separator_length : 0);
    }
    if (total > Script_StringLimit()) {
        // Noted first, so the next call throws "Invalid string length." as a RangeError instead of
        // setting the out-of-memory fault.
        Script_NoteSizeBound(SCRIPT_BOUND_STRING);
        Script_SetOutOfMemory(ctx);
        return nullptr;
    }
    ScriptString joined = Script_NewString(nullptr, 0);
    ScriptStringBuilder builder;
    if (joined) {
        Script_BuildBegin(joined, &builder);
        // The whole length is reserved once; the appends below rely on it and are not checked one
        // by one.
        bool ok = Script_ReserveString(joined, &builder, total);
        for (int32_t i = first; ok && i <= last; i++) {
            // No type test is needed: the first loop left a string in each of these slots.
            ScriptString s = read_arg(stack, i).string;
            Heap_Lock(s);
            Script_BuildAppendBytes(&builder, Script_StringBytes(s), Script_StringLength(s));
            Heap_Unlock(s);
            if (i < last)
                Script_BuildAppendBytes(&builder, separator, separator_length);
        }
        // The builder is closed even when the reservation failed, before the string it works on is
        // released.
        Script_BuildEnd(joined, &builder);
        if (!ok) {
            Script_ReleaseString(joined, -1);
            joined = nullptr;
        }
    }
    if (!joined)
        Script_SetOutOfMemory(ctx);
    return joined;
}

// ---------------------------------------------------------------------------
// Results

void Script_SetResult(ScriptContextHandle ctx, const ScriptValue *value)
{
    ScriptContext *context = lock_context(ctx);
    ScriptValue copy;
    // The context gets a copy with its own references, so the caller still has to release its
    // value, as Script_ReturnString does.
    Script_CopyValue(value, &copy);
    if (copy.type == SCRIPT_OBJECT && copy.index) {
        // This is the count that drop_object_ref gives back when the completion value is replaced.
        Script_RefObject(context->engine, copy.index, 1);
        if (ScriptObject *record = Script_LockObject(context->engine, copy.index)) {
            // A returned object can live on after the call, so it must no longer pass for a
            // wrapper that may be reused.
            record->flags &= ~SCRIPT_OBJ_TEMP_WRAPPER;
            Script_UnlockObject(context->engine, copy.index);
        }
    }
    set_completion(context, copy);
    // The value is stored first, because the unwinder is told just the kind and finds the value in
    // the context.
    Script_Unwind(ctx, context, SCRIPT_COMPLETE_RETURN);
    Heap_Unlock(ctx);
}

void Script_ReturnObject(ScriptContextHandle ctx, int32_t obj)
{
    ScriptContext *context = lock_context(ctx);
    ScriptValue v = Script_ObjectValue(context->engine, obj);
    Heap_Unlock(ctx);
    Script_SetResult(ctx, &v);
}

// When no string can be made the error is recorded and the frame is not completed.
void Script_ReturnString(ScriptContextHandle ctx, const char *bytes, int32_t length)
{
    ScriptString s = Script_NewString(bytes, length);
    if (!s) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    ScriptValue v = Script_StringValue(s);
    Script_SetResult(ctx, &v);
    Script_ReleaseValue(&v);
}

void Script_CompleteFrame(ScriptContextHandle ctx, int32_t kind)
{
    ScriptContext *context = lock_context(ctx);
    ScriptValue value = Script_Undefined();
    ScriptValueStack &stack = context->frame.stack;
    // Return and throw take the top value as their result, or undefined when the frame has none.
    // Other kinds leave the stack alone and set the completion value to undefined.
    if ((kind == SCRIPT_COMPLETE_RETURN || kind == SCRIPT_COMPLETE_THROW) &&
        argument_count(&stack) > 0) {
        value = read_arg(&stack, argument_count(&stack) - 1);
        Heap_Lock(stack.block);
        *value_at(&stack, stack.top - 1) = Script_Undefined();
        Heap_Unlock(stack.block);
        stack.top--;  // its references pass to the completion value
        // The stack's reference moves over uncounted, but an object needs the extra count that
        // set_completion later drops.
        if (value.type == SCRIPT_OBJECT && value.index)
            Script_RefObject(context->engine, value.index, 1);
    }
    set_completion(context, value);
    Script_Unwind(ctx, context, kind);
    Heap_Unlock(ctx);
}

void Script_ReturnTop(ScriptContextHandle ctx) { Script_CompleteFrame(ctx, SCRIPT_COMPLETE_RETURN); }

// ---------------------------------------------------------------------------
// Throws

void Script_ThrowValue(ScriptContextHandle ctx, int32_t obj)
{
    ScriptContext *context = lock_context(ctx);
    // Takes over the creator's reference in both outcomes: dropped here, or kept as the completion
    // value's count below.
    if (context->error_state == SCRIPT_STATE_PENDING || Script_IsFault(context->error_state)) {
        // The first exception stands; the new object loses its creator's reference.
        Script_RefObject(context->engine, obj, -1);
        Heap_Unlock(ctx);
        return;
    }
    context->flags |= SCRIPT_CTX_EXCEPTION;
    context->error_state = SCRIPT_STATE_PENDING;
    // No count is added, unlike in Script_SetResult, because the creator's reference becomes the
    // completion's. Nothing is unwound here; the pending state tells the caller to stop.
    set_completion(context, Script_ObjectValue(context->engine, obj));
    Heap_Unlock(ctx);
}

void Script_Throw(ScriptContextHandle ctx, int32_t code) { throw_made(ctx, code, nullptr, 0, -1); }

void Script_ThrowFormat(ScriptContextHandle ctx, int32_t code, const char *format, const void *argument)
{
    // The first pass has no buffer and just measures. A message of 1500 bytes is cut to 1024, and
    // 1025 bytes are allocated for it and its terminator.
    int32_t length = Script_FormatMessage(nullptr, 0, format, argument);
    if (length > SCRIPT_MESSAGE_MAX)
        length = SCRIPT_MESSAGE_MAX;
    char *text = (char *)Heap_Alloc(length + 1);
    if (!text) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    length = Script_FormatMessage(text, length + 1, format, argument);
    throw_made(ctx, code, text, length, -1);
    // The text is freed as soon as the throw returns, so an error maker must not keep the pointer.
    Heap_Free(text);
}

void Script_ThrowSyntaxError(ScriptContextHandle ctx, const char *message, int32_t length, int32_t line)
{
    throw_made(ctx, SCRIPT_SYNTAX_ERROR, message, length, line);
}

void Script_ThrowBadAssignment(ScriptContextHandle ctx)
{
    static const char text[] = "Assignment operator appears at an invalid position.";
    throw_made(ctx, SCRIPT_SYNTAX_ERROR, text, (int32_t)sizeof text - 1, 0);
}

void Script_ThrowInappropriate(ScriptContextHandle ctx, int32_t obj)
{
    ScriptContext *context = lock_context(ctx);
    ScriptEngine *engine = context->engine;
    Heap_Unlock(ctx);
    const ScriptClass *cls = Script_ObjectClass(engine, obj);
    const char *name = cls && cls->name ? cls->name(engine, obj) : "Object";
    Script_ThrowFormat(ctx, SCRIPT_TYPE_ERROR, "%s is used with an inappropriate method.", name);
}

// ---------------------------------------------------------------------------
// Starting calls

int Script_BeginCall(ScriptContextHandle ctx, int32_t self, int32_t function)
{
    ScriptContext *context = lock_context(ctx);
    int ok = Script_Call(ctx, self, function, &context->frame.stack);
    Heap_Unlock(ctx);
    // A call that could not be started leaves no exception behind: the caller sees 0 and a usable
    // context, unless a fault stands, which the reset does not clear.
    if (!ok)
        Script_ResetAfterError(ctx);
    return ok;
}

int32_t Script_BuiltinPrototype(ScriptContextHandle ctx, int32_t holder, const char *name, int32_t length,
                                int32_t index)
{
    ScriptContext *context = lock_context(ctx);
    ScriptEngine *engine = context->engine;
    Heap_Unlock(ctx);
    ScriptRealmHandle realm = Script_HolderRealm(engine, holder);
    if (!realm)
        return 0;
    // An index outside the slots, such as -1 or 8, asks for a lookup without caching.
    bool cached = index >= 0 && index < SCRIPT_PROTOTYPE_SLOTS;
    if (cached && ((ScriptRealm *)realm->block)->prototypes[index])
        return ((ScriptRealm *)realm->block)->prototypes[index];
    ScriptValue constructor, prototype = Script_Undefined();
    // Found through the global object by the constructor's name, then its prototype property. With
    // a cached index the first success decides, and later changes to the global are not seen.
    Script_GetPropertyByName(ctx, ((ScriptRealm *)realm->block)->global, name, length, &constructor);
    if (constructor.type == SCRIPT_OBJECT)
        Script_GetProperty(ctx, constructor.index, engine->atoms[SCRIPT_ATOM_PROTOTYPE], &prototype);
    Script_ReleaseValue(&constructor);
    // The constructor was missing or its prototype is no object. Nothing is cached, so the next
    // call looks again.
    if (prototype.type != SCRIPT_OBJECT) {
        Script_ReleaseValue(&prototype);
        return 0;
    }
    if (cached) {
        // The holder is long-lived: the barrier makes young collections
        // scan it while it keeps a young prototype.
        ScriptRealm *record = (ScriptRealm *)realm->block;
        record->prototypes[index] = prototype.index;
        Script_NoteReference(engine, record->holder, nullptr, prototype.index);
    }
    return prototype.index;
}

// Makes a context that is ready to run the source or image. On failure it returns null and frees
// the context with whatever error it held, so the caller learns nothing more than that it failed.
ScriptContextHandle Script_Prepare(ScriptRealmHandle realm, const char *source, int32_t length,
                                   int32_t first_line, int32_t kind, uint32_t flags, HeapHandle link)
{
    ScriptContextHandle ctx = Script_NewContext(realm);
    if (!ctx)
        return nullptr;
    ScriptRealm *record = (ScriptRealm *)realm->block;
    ScriptEngine *engine = record->engine;
    int32_t holder = record->holder;
    // The this of the code is the scope link's object when a link is given, else the realm's
    // global object.
    int32_t self = link ? ((ScriptScopeLink *)link->block)->object : record->global;
    int32_t function = 0;
    if (!(flags & CODE_FROM_IMAGE))
        function = Script_CompileFunction(ctx, holder, SCRIPT_GEN_YOUNG, link, nullptr, 0, source, length,
                                          first_line, kind, flags);
    else {
        HeapHandle code = nullptr;
        if (Script_LoadImage(ctx, source, length, &code) == IMAGE_OK) {
            function = Script_NewFunction(ctx, holder, SCRIPT_GEN_YOUNG, code, link);
            // Drops the loader's reference whether or not the function was made; a function that
            // was made has to hold its own.
            CodeBlock_AddRef(code, -1);
        }
    }
    // The order matters: the call is begun on the value stack that Script_AllocStack makes, and a
    // failed step skips the rest.
    bool ok = function && Script_AllocStack(ctx) && Script_BeginCall(ctx, self, function);
    if (!ok) {
        // The context goes first, since its frames or completion value may still refer to the
        // function destroyed next.
        Script_FreeContext(ctx);
        if (function)
            Script_DestroyObject(engine, function);  // nothing else refers to it
        return nullptr;
    }
    Script_RefObject(engine, function, -1);  // the call's frame holds it
    return ctx;
}
