// script_constants.h: the named numbers of the script engine.
//
// Value types, context flags and error states, frame and completion kinds,
// object generations and flags, property attributes, error codes, class ids
// and the engine's limits. Every module of engine/script writes these by name.
#pragma once

#include <cstdint>

// Value types (the type word of a ScriptValue). 0 to 5 are "a number".
enum : int32_t {
    SCRIPT_NAN = 0,
    SCRIPT_INFINITY = 1,
    SCRIPT_NEG_INFINITY = 2,
    SCRIPT_DOUBLE = 3,
    SCRIPT_INT = 4,
    SCRIPT_NEG_ZERO = 5,
    SCRIPT_UNDEFINED = 6,
    SCRIPT_NULL = 7,
    SCRIPT_BOOLEAN = 8,
    SCRIPT_STRING = 9,
    SCRIPT_STRING2 = 10,        // laid out as SCRIPT_STRING; nothing makes it
    SCRIPT_OBJECT = 11,
    SCRIPT_DOT_ID = 12,         // compiler only
    SCRIPT_DELAYED = 13,        // a property value made when first read
    SCRIPT_NATIVE_FUNCTION = 14,  // a name only; no value has it
    SCRIPT_FUNCTION_TAG = 15,   // a script function's internal value
    SCRIPT_ID = 16,             // compiler only
    SCRIPT_LEFT_ID = 17,        // a reference to a named variable or property
    SCRIPT_LAST_NUMBER_TYPE = SCRIPT_NEG_ZERO,
    SCRIPT_PRIVATE = 1024,      // engine-private internal value (activations, realm holders)
    SCRIPT_PRIVATE_NATIVE = 1025,  // a native function's internal value: the descriptor in `extra`
};

// Engine flags (ScriptEngine::flags).
enum : uint32_t {
    SCRIPT_ENGINE_OPTION_1 = 1,
    SCRIPT_ENGINE_OPTION_2 = 2,
    SCRIPT_ENGINE_WANT_YOUNG = 4,        // a young collection is wanted
    SCRIPT_ENGINE_OPTION_8 = 8,
    SCRIPT_ENGINE_OPTION_16 = 16,
    SCRIPT_ENGINE_STRING_METHODS = 32,   // a String object's toString/valueOf was changed
    SCRIPT_ENGINE_WANT_FULL = 64,        // a full collection is wanted
};

// Realm option bits (ScriptRealm::options).
enum : uint32_t {
    SCRIPT_REALM_COMPAT = 4,   // "version" properties, enumerate hidden properties
    SCRIPT_REALM_NO_ASI = 8,
    SCRIPT_REALM_OPTION_16 = 16,
    SCRIPT_REALM_OPTION_32 = 32,
    SCRIPT_REALM_WORD_16_VALUE = 10,  // the host's value of realm word 16
};

// Clock flags (ScriptClock::flags).
enum : uint32_t {
    SCRIPT_CLOCK_MS = 1,      // the millisecond clock is on
    SCRIPT_CLOCK_SEEDED = 2,
};

// Context flags (ScriptContext::flags).
enum : uint32_t {
    SCRIPT_CTX_PAUSE = 1,          // the run ends its slice and returns -2
    SCRIPT_CTX_STOP = 2,           // the run returns -3
    SCRIPT_CTX_FAULT = 4,          // a fault ended the run: error_state says which
    SCRIPT_CTX_EXCEPTION = 8,      // an exception is pending
};

// Error states (ScriptContext::error_state).
enum : int32_t {
    SCRIPT_STATE_NORMAL = 0,
    SCRIPT_STATE_RETURNED = 3,
    SCRIPT_STATE_CAUGHT = 4,       // being caught, or finished by an uncaught exception
    SCRIPT_STATE_PENDING = 6,      // an exception is pending
    // Faults: the run has ended and cannot go on; the first fault stands
    // (Script_SetFault), with flag SCRIPT_CTX_FAULT beside it.
    SCRIPT_STATE_OUT_OF_MEMORY = 7,   // memory ran out
    SCRIPT_STATE_TIME_LIMIT = 8,      // the run took more engine time than its limit (an endless loop)
    SCRIPT_STATE_INTERNAL_FAULT = 9,  // code the interpreter cannot run: a value stack too shallow,
                                      // an instruction index or opcode out of range, a completion
                                      // its frame does not accept
};

// True for the fault states.
inline bool Script_IsFault(int32_t state)
{
    return state >= SCRIPT_STATE_OUT_OF_MEMORY && state <= SCRIPT_STATE_INTERNAL_FAULT;
}

// Frame kinds (ScriptFrame::kind).
enum : int32_t {
    SCRIPT_FRAME_NONE = 0,
    SCRIPT_FRAME_BASE = 1,
    SCRIPT_FRAME_WITH = 2,
    SCRIPT_FRAME_TRY = 3,
    SCRIPT_FRAME_CATCH = 4,
    SCRIPT_FRAME_FINALLY = 5,
    SCRIPT_FRAME_CALL = 6,
    SCRIPT_FRAME_CONSTRUCT = 7,
    SCRIPT_FRAME_FOR_IN = 8,
};

// Completion kinds (the unwinder's argument).
enum : int32_t {
    SCRIPT_COMPLETE_NORMAL = 0,
    SCRIPT_COMPLETE_LEAVE_WITH = 1,
    SCRIPT_COMPLETE_JUMP = 2,      // break or continue
    SCRIPT_COMPLETE_RETURN = 3,
    SCRIPT_COMPLETE_THROW = 4,
    SCRIPT_COMPLETE_END_FINALLY = 5,
    SCRIPT_COMPLETE_ABORT = 8,
};

// Frame flags (ScriptFrame::flags).
enum : uint32_t {
    SCRIPT_FRAME_STARTED = 2,       // the native's start hook has run
    SCRIPT_FRAME_LENT_WRAPPER = 8,  // this is a reusable String wrapper lent to the call
    SCRIPT_FRAME_COMPLETION_SLOT = 16, // eval code: the value just below the operand stack is
                                       // the completion value so far (the call frame's state[0]
                                       // its index, for the exit that releases it)
};

// Code block flag word bits read by the frames.
enum : uint32_t {
    SCRIPT_CODE_PLAIN_ACTIVATIONS = 4,
    SCRIPT_CODE_TOP_LEVEL = 0x80,
};

// Object generations and generation-word bits of Script_AllocObject.
enum : int32_t {
    SCRIPT_GEN_YOUNG = 253,
    SCRIPT_GEN_OLD = 254,
    SCRIPT_GEN_NONE = 255,          // youngest referenced generation at creation
    SCRIPT_GEN_TEMP_WRAPPER = 0x80000,  // asks for object flag SCRIPT_OBJ_TEMP_WRAPPER
    SCRIPT_GEN_MASK = 0xffff,
};

// Object flags (ScriptObject::flags).
enum : uint8_t {
    SCRIPT_OBJ_ACTIVATION = 2,
    SCRIPT_OBJ_REFERENCED = 4,      // referenced from another object
    SCRIPT_OBJ_TEMP_WRAPPER = 8,    // reusable temporary wrapper of a primitive
    SCRIPT_OBJ_WRAPPER_IN_USE = 16, // such a wrapper is the this of a native call
    SCRIPT_OBJ_DENSE = 32,          // an array keeping its elements in its element block
};

// Property attributes.
enum : uint32_t {
    SCRIPT_ATTR_READ_ONLY = 1,
    SCRIPT_ATTR_HIDDEN = 2,         // not enumerable
    SCRIPT_ATTR_PERMANENT = 4,      // not deletable
    SCRIPT_ATTR_DELETED = 8,
    SCRIPT_ATTR_OWN = 0x200,
};

// Error codes of Script_Throw (the constructor each makes).
enum : int32_t {
    SCRIPT_ERROR = 0,
    SCRIPT_EVAL_ERROR = 1,
    SCRIPT_RANGE_ERROR = 2,
    SCRIPT_REFERENCE_ERROR = 3,
    SCRIPT_SYNTAX_ERROR = 4,
    SCRIPT_TYPE_ERROR = 5,
    SCRIPT_URI_ERROR = 6,
    SCRIPT_ERROR_CODES = 7,
};

// Answers of the class operations and the argument readers.
enum : int32_t {
    SCRIPT_OK = 0,
    SCRIPT_FAILED = -1,
    SCRIPT_NOT_HELD = -5,           // not held / method not callable / no more
    SCRIPT_NO_MEMORY = -6,
    SCRIPT_REFUSED = -8,            // a later argument was already converted
    SCRIPT_DELAYED_VALUE = -10,
    SCRIPT_CALL_STARTED = -11,      // a method call was started
};

// Default-value hints.
enum : int32_t {
    SCRIPT_HINT_NONE = 0,
    SCRIPT_HINT_STRING = 1,
    SCRIPT_HINT_NUMBER = 2,
};

// Call shapes of the next call from a frame.
enum : int32_t {
    SCRIPT_CALL_PLAIN = 1,
    SCRIPT_CALL_METHOD = 3,
};

// Built-in class ids (ScriptClass::id). Host classes use 15 to 22.
enum : uint32_t {
    SCRIPT_CLASS_OBJECT = 0,
    SCRIPT_CLASS_ARRAY = 1,
    SCRIPT_CLASS_BOOLEAN = 2,
    SCRIPT_CLASS_DATE = 3,
    SCRIPT_CLASS_ERROR = 4,
    SCRIPT_CLASS_ARGUMENTS = 5,
    SCRIPT_CLASS_ACTIVATION = 6,
    SCRIPT_CLASS_FUNCTION = 7,
    SCRIPT_CLASS_NATIVE_FUNCTION = 8,
    SCRIPT_CLASS_MATH = 9,
    SCRIPT_CLASS_NUMBER = 10,
    SCRIPT_CLASS_REGEXP = 11,
    SCRIPT_CLASS_STRING = 12,
    SCRIPT_CLASS_INERT = 13,
    SCRIPT_CLASS_REALM_HOLDER = 14,
    SCRIPT_CLASS_FIRST_HOST = 15,
    SCRIPT_CLASS_LAST_HOST = 22,
};

// Collection levels of Script_Collect.
enum : int32_t {
    SCRIPT_COLLECT_YOUNG = SCRIPT_GEN_YOUNG,
    SCRIPT_COLLECT_FULL = SCRIPT_GEN_OLD,
};

// Run answers (Script_Run).
enum : int32_t {
    SCRIPT_RUN_FINISHED = 0,
    SCRIPT_RUN_SLICE_OVER = -2,
    SCRIPT_RUN_STOPPED = -3,
    SCRIPT_RUN_FATAL = -6,
};

// Limits and sizes.
enum : int32_t {
    SCRIPT_MAX_SAVED_FRAMES = 1024,     // a push with more saved throws a RangeError
    SCRIPT_RECYCLED_ACTIVATIONS = 16,
    SCRIPT_PROTOTYPE_SLOTS = 8,
    SCRIPT_WRAPPER_CACHE = 4,
    SCRIPT_FRAME_STATE_WORDS = 4,
    SCRIPT_FRAME_INTERP_WORDS = 4,
    SCRIPT_HASH_BUCKETS = 1024,         // first size of the property hash
    SCRIPT_HASH_LOAD = 1,               // entries per bucket that make the hash double
    SCRIPT_HASH_MAX_BUCKETS = 1 << 24,
    SCRIPT_LOOKUP_CACHE = 32,
    SCRIPT_MISS_CACHE = 64,
    SCRIPT_INDEX_ATOMS_FIRST = 256,     // first size of the index-name table
    SCRIPT_INDEX_ATOMS_MAX = 32768,     // indexes at or past this are interned each time
    SCRIPT_FIXED_ATOMS = 7,
    SCRIPT_CLASS_SLOTS = 21,
    SCRIPT_OBJECT_PAGE = 4096,
    SCRIPT_OBJECT_PAGE_SHIFT = 12,
    SCRIPT_OBJECT_OFFSET_MASK = 0xfff,
    SCRIPT_INITIAL_COLLECTED = 256,     // object count after the last collection, at start
    SCRIPT_COLLECT_SLACK = 128,         // young collection past 2 x (collected + this)
    SCRIPT_SPARE_SCOPE_LINKS = 64,      // freed scope links kept for reuse
    SCRIPT_STACK_INITIAL_BYTES = 4096,  // first value stack block
    SCRIPT_STACK_MAX_BYTES = 64 * 1024 * 1024,  // bound on the value stack block
    SCRIPT_DEFAULT_BUDGET_MS = 200,     // the host's slice
    SCRIPT_CLASS_NAME_MAX = 50,         // bytes of a class name in "[object ...]"
    SCRIPT_MESSAGE_MAX = 1024,          // bytes of a formatted error message
};

// Slots of ScriptRealm::prototypes.
enum : int32_t {
    SCRIPT_PROTO_OBJECT = 0,
    SCRIPT_PROTO_FUNCTION = 1,
};

// The fixed atoms, in interning order (ScriptEngine::atoms).
enum : int32_t {
    SCRIPT_ATOM_ARGUMENTS = 0,
    SCRIPT_ATOM_TO_STRING = 1,
    SCRIPT_ATOM_VALUE_OF = 2,
    SCRIPT_ATOM_LENGTH = 3,
    SCRIPT_ATOM_CALLEE = 4,
    SCRIPT_ATOM_CONSTRUCTOR = 5,
    SCRIPT_ATOM_PROTOTYPE = 6,
};
