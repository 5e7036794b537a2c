// script_frames.cpp: call and block frames, and the unwinder that carries
// a completion out through them.
#include <cstring>

#include "script.h"
#include "script_code.h"

namespace {

// A running context keeps its current frame in context->frame and the enclosing ones in the paged
// array context->frames. Calls and blocks save the current frame there and overwrite it; leaving
// one copies the last saved frame back. Script_Unwind takes a completion kind and visits frames
// from the inside out, letting each frame kind absorb it, change it or pass it on. The value of a
// return or throw travels in context->completion, and a jump travels as a target plus a count of
// blocks still to leave. A finally block parks either of these in its own frame while it runs.
void drop_object_ref(ScriptEngine *engine, const ScriptValue &value)
{
    if (value.type == SCRIPT_OBJECT && value.index)
        Script_RefObject(engine, value.index, -1);
}

// A completion the frame kind does not accept: the run ends with an
// internal fault.
void fatal(ScriptContext *context, int32_t kind)
{
    // Only a return or a throw carries a value in context->completion. The slot is emptied before
    // the references go, so the context never holds a value it no longer owns.
    if (kind == SCRIPT_COMPLETE_RETURN || kind == SCRIPT_COMPLETE_THROW) {
        ScriptValue old = context->completion;
        context->completion = Script_Undefined();
        drop_object_ref(context->engine, old);
        Script_ReleaseValue(&old);
    }
    Script_SetFault(context, SCRIPT_STATE_INTERNAL_FAULT);
}

// Replaces the current frame by the last saved one, whole.
void restore_saved(ScriptContext *context)
{
    // Needs at least one saved frame, since the index is count - 1; the callers check this. The
    // copy must come before the pop, which gives up the slot being read.
    PagedArray_Get(&context->frames, context->frames.count - 1, &context->frame);
    PagedArray_Pop(&context->frames);
}

// The handle of a context record, found in the engine's list.
ScriptContextHandle context_handle(ScriptEngine *engine, ScriptContext *context)
{
    // Compares record addresses along the linked list, so the cost grows with the number of
    // contexts. Callers have to cope with a null result.
    for (ScriptContextHandle h = engine->contexts; h; h = ((ScriptContext *)h->block)->next)
        if (h->block == context)
            return h;
    return nullptr;
}

// Reads the flags as the first 32-bit word of the code block, so they have to stay at the start of
// that record. A frame without code reads as having no flags.
uint32_t code_flags(HeapHandle code) { return code ? *(const uint32_t *)code->block : 0; }

}  // namespace

// The enclosing chain the frame goes back to is held by the enclosing frame.
void Script_DropBlockLink(ScriptContext *context)
{
    // Takes one link off the front of the frame's chain. The next link is read, and the frame
    // pointed at it, before the old link is released, because the record may not be read after
    // that.
    HeapHandle link = context->frame.scope;
    if (!link)
        return;
    ScriptScopeLink *record = (ScriptScopeLink *)link->block;
    HeapHandle next = record->next;
    Script_RefObject(context->engine, record->object, -1);
    context->frame.scope = next;
    Script_ReleaseScopeLink(link);
}

namespace {

void pop_block(ScriptContext *context)
{
    // Script_PopBlock wants a counter to lower; the unwinder reads context->frames.count afresh on
    // each round, so this local copy is thrown away.
    int32_t count = context->frames.count;
    Script_PopBlock(context, &count);
}

// Unwinding through a try or catch block; true when the completion
// landed (the unwind is done).
bool unwind_try(ScriptContext *context, int32_t *kind)
{
    // In a try frame state[0] is the catch position, negative when there is no catch, state[1] is
    // the finally position, and state[2] is the completion kind to resume after the finally block.
    ScriptFrame &frame = context->frame;
    int32_t k = *kind;
    // The instruction that was converting an operand is abandoned.
    frame.stack.converting = 0;
    // Only a frame still in its try part catches. A throw from the catch block has kind
    // SCRIPT_FRAME_CATCH and falls through to the finally code below. The thrown value stays in
    // context->completion for the catch block to pick up.
    if (frame.kind == SCRIPT_FRAME_TRY && k == SCRIPT_COMPLETE_THROW && frame.state[0] >= 0) {
        frame.instruction = (int32_t)frame.state[0];
        frame.state[2] = 0;
        context->error_state = SCRIPT_STATE_CAUGHT;
        return true;
    }
    // An abort runs no script, so the finally block is skipped. The frame is relabelled as a
    // finally frame with no pending value, which lets unwind_finally pop it without anything to
    // release.
    if (k == SCRIPT_COMPLETE_ABORT) {
        if (frame.kind == SCRIPT_FRAME_CATCH)
            Script_DropBlockLink(context);
        frame.kind = SCRIPT_FRAME_FINALLY;
        frame.state[2] = SCRIPT_COMPLETE_ABORT;
        frame.pending_value = Script_Undefined();
        return false;  // popped on the next round
    }
    // k is 2, 3 or 4: run the finally block with the completion saved.
    if (frame.kind == SCRIPT_FRAME_CATCH)
        Script_DropBlockLink(context);
    frame.state[2] = k;
    // The target and block count are parked in the frame because a jump made inside the finally
    // block would overwrite the context's own fields.
    if (k == SCRIPT_COMPLETE_JUMP) {
        frame.pending_target = context->jump_target;
        frame.pending_blocks = context->remaining_blocks;
        frame.pending_value = Script_Undefined();
    } else {
        // Ownership of the value moves from the context to the frame, so no reference count
        // changes; clearing the source keeps one owner.
        frame.pending_value = context->completion;
        context->completion = Script_Undefined();
    }
    frame.kind = SCRIPT_FRAME_FINALLY;
    // The frame stays on top with its new kind and execution goes on at the finally block. The
    // completion resumes when that block ends with SCRIPT_COMPLETE_END_FINALLY.
    frame.instruction = (int32_t)frame.state[1];
    context->error_state = SCRIPT_STATE_NORMAL;
    return true;
}

// Unwinding through a running finally block; true when done.
bool unwind_finally(ScriptContext *context, int32_t *kind)
{
    ScriptFrame &frame = context->frame;
    frame.stack.converting = 0;
    // Read before the frame is popped; after pop_block the same reference names the enclosing
    // frame, whose state words mean something else.
    int32_t saved = (int32_t)frame.state[2];
    if (*kind == SCRIPT_COMPLETE_END_FINALLY) {
        // The parked value becomes the completion again, and whatever the context held in the
        // meantime is released.
        if (saved == SCRIPT_COMPLETE_RETURN || saved == SCRIPT_COMPLETE_THROW) {
            ScriptValue old = context->completion;
            context->completion = frame.pending_value;
            drop_object_ref(context->engine, old);
            Script_ReleaseValue(&old);
        } else if (saved == SCRIPT_COMPLETE_JUMP) {
            context->jump_target = frame.pending_target;
            context->remaining_blocks = frame.pending_blocks;
        }
        // The value has moved or was never set, so the frame's copy is emptied before the frame
        // goes.
        frame.pending_value = Script_Undefined();
        pop_block(context);
        // The finally block was entered with nothing pending. The pop carried the block's position
        // outward, so one step forward leaves the instruction that ended the block and execution
        // continues after it.
        if (saved == SCRIPT_COMPLETE_NORMAL) {
            context->frame.instruction++;
            context->error_state = SCRIPT_STATE_NORMAL;
            return true;
        }
        *kind = saved;
    } else {
        // A new completion raised inside the finally block replaces the saved one.
        if (saved == SCRIPT_COMPLETE_RETURN || saved == SCRIPT_COMPLETE_THROW) {
            // A return in a finally block discards an earlier throw this way: the parked error is
            // released here and the new completion travels on alone.
            drop_object_ref(context->engine, frame.pending_value);
            Script_ReleaseValue(&frame.pending_value);
        }
        frame.pending_value = Script_Undefined();
        pop_block(context);
    }
    // This frame was one of the blocks the jump has to leave. A jump across a with block and then
    // a try block starts at 2, drops to 1 after the with, is parked as 1 during the finally block,
    // and reaches 0 here, so the next round lands it.
    if (*kind == SCRIPT_COMPLETE_JUMP)
        context->remaining_blocks--;
    return false;
}

// Unwinding out of a call frame; true when done.
bool unwind_call(ScriptContext *context, int32_t k)
{
    ScriptFrame &frame = context->frame;
    // A constructor that does not return an object yields the new object. The completion takes its
    // own reference on frame.self here, before Script_ReleaseCallFrame drops the one held by the
    // frame.
    if (frame.kind == SCRIPT_FRAME_CONSTRUCT &&
        (k == SCRIPT_COMPLETE_NORMAL || k == SCRIPT_COMPLETE_RETURN) &&
        context->completion.type != SCRIPT_OBJECT) {
        ScriptValue old = context->completion;
        Script_ReleaseValue(&old);
        context->completion = Script_ObjectValue(context->engine, frame.self);
        Script_RefObject(context->engine, frame.self, 1);
    }
    // A return statement is not accepted from top-level code. The run faults with the frame still
    // in place.
    if (k == SCRIPT_COMPLETE_RETURN && (code_flags(frame.code) & SCRIPT_CODE_TOP_LEVEL)) {
        fatal(context, k);
        return true;
    }
    // The callee's frame gives up its references and its part of the stack first; only then is the
    // caller's frame copied over it.
    Script_ReleaseCallFrame(context->engine, context, &context->frame);
    restore_saved(context);
    ScriptValueStack &stack = context->frame.stack;
    // Removes the call's operands from the caller's stack. With call_shape 1 and three arguments,
    // 1 + 3 - 1 = 3 values go; with call_shape 2 it is 4.
    Script_PopValues(&stack, stack.call_shape + stack.argument_count - 1);
    if (k == SCRIPT_COMPLETE_NORMAL || k == SCRIPT_COMPLETE_RETURN) {
        // With no saved frames left the outermost call has ended, and the result stays in
        // context->completion.
        if (context->frames.count > 0) {
            ScriptValue result = context->completion;
            context->completion = Script_Undefined();
            int32_t slot = stack.base + stack.result_slot;
            // A negative result_slot means the caller wants no result. A slot at or above the top
            // is refused as well, and the value is then released instead of stored.
            if (stack.result_slot >= 0 && slot < stack.top) {
                Heap_Lock(stack.block);
                ScriptValue *at = (ScriptValue *)((char *)stack.block->block + (int64_t)slot * sizeof(ScriptValue));
                ScriptValue old = *at;
                *at = result;
                // The old value is released only after the block is unlocked and the slot already
                // holds the new one.
                Heap_Unlock(stack.block);
                Script_ReleaseValue(&old);
            } else {
                Script_ReleaseValue(&result);
            }
            // The completion's own reference on an object result ends here, whether or not the
            // value was stored.
            drop_object_ref(context->engine, result);
        }
        context->error_state = SCRIPT_STATE_NORMAL;
        return true;
    }
    // Throws and aborts go on through the caller's frame. Jumps and other block completions cannot
    // cross a call, so they end in a fault.
    if (k == SCRIPT_COMPLETE_THROW || k == SCRIPT_COMPLETE_ABORT)
        return false;
    fatal(context, k);
    return true;
}

}  // namespace

int Script_PushFrame(ScriptContext *context, const ScriptFrame *frame)
{
    // The test is made before the push, so the array can hold one frame more than the limit. On
    // failure nothing is saved or replaced, and the references named in the new frame remain the
    // caller's to undo.
    if (context->frames.count > SCRIPT_MAX_SAVED_FRAMES) {
        // Recursion without end: an error the script can catch, raised in
        // the frame that asked for the push.
        if (ScriptContextHandle ctx = context_handle(context->engine, context))
            Script_ThrowFormat(ctx, SCRIPT_RANGE_ERROR, "Maximum call stack size exceeded.", nullptr);
        else
            Script_SetFault(context, SCRIPT_STATE_OUT_OF_MEMORY);
        return 0;
    }
    // The running frame must be saved before it is overwritten. The new frame is copied whole,
    // with no reference taken here; callers add those once this returns 1.
    if (PagedArray_Push(&context->frames, &context->frame) < 0) {
        Script_SetFault(context, SCRIPT_STATE_OUT_OF_MEMORY);
        return 0;
    }
    context->frame = *frame;
    return 1;
}

void Script_PopBlock(ScriptContext *context, int32_t *saved_count)
{
    // Does nothing without a saved frame, and then leaves *saved_count alone too.
    if (context->frames.count <= 0)
        return;
    // The block's stack view, position and last two
    // interpreter words carry on into the restored frame.
    ScriptFrame current = context->frame;
    restore_saved(context);
    ScriptFrame &frame = context->frame;
    // A block shares the operand stack and the code of the frame around it. The saved copy dates
    // from the block's entry, so keeping its stack top and position would send execution back
    // there.
    frame.stack = current.stack;
    frame.instruction = current.instruction;
    frame.interp[SCRIPT_FRAME_INTERP_WORDS - 2] = current.interp[SCRIPT_FRAME_INTERP_WORDS - 2];
    frame.interp[SCRIPT_FRAME_INTERP_WORDS - 1] = current.interp[SCRIPT_FRAME_INTERP_WORDS - 1];
    if (saved_count)
        (*saved_count)--;
}

void Script_ReleaseCallFrame(ScriptEngine *engine, ScriptContext *context, ScriptFrame *frame)
{
    // The exit function is cleared before it is called, so it runs at most once even if this frame
    // is released again from inside it.
    if (frame->exit) {
        ScriptExitFn exit = frame->exit;
        frame->exit = nullptr;
        exit(context_handle(engine, context), frame->state);
    }
    if (frame->callee)
        Script_RefObject(engine, frame->callee, -1);
    if (frame->self)
        Script_RefObject(engine, frame->self, -1);
    // Returns a string wrapper lent by Script_InvokeFunction to the context's cache, provided it
    // is still temporary and nothing refers to it. Otherwise it stays marked as in use and is not
    // cached.
    if ((frame->flags & SCRIPT_FRAME_LENT_WRAPPER) && frame->self) {
        ScriptObject *record = Script_LockObject(engine, frame->self);
        if (record && record->cls && record->cls->id == SCRIPT_CLASS_STRING &&
            (record->flags & SCRIPT_OBJ_TEMP_WRAPPER) && !(record->flags & SCRIPT_OBJ_REFERENCED)) {
            record->flags &= ~SCRIPT_OBJ_WRAPPER_IN_USE;
            ScriptString s = record->internal.string;
            // The string's address picks the slot: 0x1238 >> 3 is 0x247, which in a cache of 16
            // would select slot 7. The mask needs a power of two as cache size, and an earlier
            // entry in the slot is overwritten.
            ScriptWrapperCacheEntry &entry = context->wrappers[((uintptr_t)s >> 3) & (SCRIPT_WRAPPER_CACHE - 1)];
            entry.string = s;
            entry.wrapper = frame->self;
        }
        if (record)
            Script_UnlockObject(engine, frame->self);
    }
    // Kinds ordered below SCRIPT_FRAME_CALL leave the variables alone.
    if (frame->variables && frame->kind >= SCRIPT_FRAME_CALL) {
        ScriptObject *record = Script_LockObject(engine, frame->variables);
        bool table = record && record->cls && record->cls->id == SCRIPT_CLASS_ACTIVATION &&
                     record->cls->variable_table;
        bool only_frame = record && record->host_refs == 1;
        bool referenced = record && (record->flags & SCRIPT_OBJ_REFERENCED);
        if (record)
            Script_UnlockObject(engine, frame->variables);
        // An activation held by this frame only, with no references noted, goes to the recycled
        // list. The frame's host reference passes to the list, so the count does not change.
        if (table && only_frame && !referenced && context->recycled_count < SCRIPT_RECYCLED_ACTIVATIONS) {
            context->recycled[context->recycled_count++] = frame->variables;
        } else {
            // The activation outlives its call, so the code is marked as one whose variables
            // escape.
            if (table && only_frame && referenced && frame->code)
                ((CodeBlock *)frame->code->block)->flags |= CODE_ESCAPED;
            Script_RefObject(engine, frame->variables, -1);
        }
        frame->variables = 0;
    }
    if (frame->code) {
        CodeBlock_AddRef(frame->code, -1);
        frame->code = nullptr;
    }
    if (frame->scope) {
        Script_ReleaseScopeLink(frame->scope);
        frame->scope = nullptr;
    }
    // Clears everything the frame had above its base: base 10 and top 14 pops four values. The
    // caller's values lie below the base and are untouched.
    Script_PopValues(&frame->stack, frame->stack.top - frame->stack.base);
}

void Script_Unwind(ScriptContextHandle, ScriptContext *context, int32_t kind)
{
    // Each round handles the frame on top. The helpers may change k, as when a finally block ends
    // and its parked completion takes over.
    int32_t k = kind;
    while (context->frames.count > 0) {
        ScriptFrame &frame = context->frame;
        // A jump lands in the first frame reached once no blocks remain to be left. This is tested
        // before the switch, so that frame itself is not unwound.
        if (k == SCRIPT_COMPLETE_JUMP && context->remaining_blocks < 1) {
            frame.instruction = context->jump_target;
            context->error_state = SCRIPT_STATE_NORMAL;
            return;
        }
        switch (frame.kind) {
        case SCRIPT_FRAME_WITH:
        case SCRIPT_FRAME_FOR_IN:
            if (frame.kind == SCRIPT_FRAME_WITH && k != SCRIPT_COMPLETE_LEAVE_WITH &&
                k != SCRIPT_COMPLETE_JUMP && k != SCRIPT_COMPLETE_RETURN &&
                k != SCRIPT_COMPLETE_THROW && k != SCRIPT_COMPLETE_ABORT) {
                fatal(context, k);
                return;
            }
            if (frame.kind == SCRIPT_FRAME_FOR_IN && k != SCRIPT_COMPLETE_JUMP &&
                k != SCRIPT_COMPLETE_RETURN && k != SCRIPT_COMPLETE_THROW && k != SCRIPT_COMPLETE_ABORT) {
                fatal(context, k);
                return;
            }
            if (frame.kind == SCRIPT_FRAME_WITH) {
                Script_DropBlockLink(context);
            } else {
                // A for-in frame holds two object references and one atom reference in its state
                // words. Zero marks an unused word, and all are zeroed after the release so that
                // none can be dropped twice.
                if (frame.state[0])
                    Script_RefObject(context->engine, (int32_t)frame.state[0], -1);
                if (frame.state[1])
                    Script_RefObject(context->engine, (int32_t)frame.state[1], -1);
                if (frame.state[2])
                    Atom_AddRef((Atom)frame.state[2], -1);
                frame.state[0] = frame.state[1] = frame.state[2] = 0;
            }
            pop_block(context);
            // Leaving a with block normally ends here, in the enclosing frame; the other accepted
            // kinds keep unwinding.
            if (k == SCRIPT_COMPLETE_LEAVE_WITH) {
                context->error_state = SCRIPT_STATE_NORMAL;
                return;
            }
            if (k == SCRIPT_COMPLETE_JUMP)
                context->remaining_blocks--;
            break;
        case SCRIPT_FRAME_TRY:
        case SCRIPT_FRAME_CATCH:
            // Only a jump, return, throw or abort may leave a try or catch block through the
            // unwinder.
            if (k == SCRIPT_COMPLETE_NORMAL || k == SCRIPT_COMPLETE_LEAVE_WITH ||
                k == SCRIPT_COMPLETE_END_FINALLY ||
                (k != SCRIPT_COMPLETE_JUMP && k != SCRIPT_COMPLETE_RETURN &&
                 k != SCRIPT_COMPLETE_THROW && k != SCRIPT_COMPLETE_ABORT)) {
                fatal(context, k);
                return;
            }
            if (unwind_try(context, &k))
                return;
            break;
        case SCRIPT_FRAME_FINALLY:
            if (k == SCRIPT_COMPLETE_NORMAL || k == SCRIPT_COMPLETE_LEAVE_WITH) {
                fatal(context, k);
                return;
            }
            if (unwind_finally(context, &k))
                return;
            break;
        case SCRIPT_FRAME_CALL:
        case SCRIPT_FRAME_CONSTRUCT:
            if (unwind_call(context, k))
                return;
            break;
        default:
            fatal(context, k);
            return;
        }
    }
    // The completion has passed the outermost frame. For a return or throw the kind itself becomes
    // the error state, so those constants must agree with the state values, and the value waits in
    // context->completion.
    context->error_state = SCRIPT_STATE_NORMAL;
    if (k == SCRIPT_COMPLETE_RETURN || k == SCRIPT_COMPLETE_THROW)
        context->error_state = k;
}

void Script_UnwindAll(ScriptContextHandle ctx)
{
    ScriptContext *context = (ScriptContext *)Heap_Lock(ctx);
    // A fatal state stops the unwinder at a frame it cannot leave; the
    // abort completion is accepted by every kind, so each round pops one.
    int32_t guard = context->frames.count + 1;
    // One call normally empties the whole array, and further rounds happen only after a fault
    // stopped it early. With three saved frames guard starts at 4, so there are at most four calls
    // even if a frame never pops.
    while (context->frames.count > 0 && guard-- > 0)
        Script_Unwind(ctx, context, SCRIPT_COMPLETE_ABORT);
    Heap_Unlock(ctx);
}
