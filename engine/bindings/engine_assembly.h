// engine_assembly.h: the one place where a program puts the engine together.
//
// The engine's lower layers reach higher ones, and the host, through global
// records of function pointers (EngineMarkupHooks, PageViewHooks,
// HostClockServices, ...). A slot nobody fills must not pass in silence, so
// every program (the browser, the tools, the test host, the fuzz targets)
// starts the engine the same way:
//
//     fill the host's records (heap, clock, random, public suffixes, ...)
//     Heap_Init(...); HeapHost = ...;
//     EngineAssembly parts = {ASSEMBLY_NO_WINDOW};   // what this program goes without
//     if (!Engine_Assemble(&parts, &missing)) fail, naming `missing`
//     EngineContext_Init(&ctx);
//
// Engine_Assemble installs every layer above core in order (markup, paint
// with image, layout, viewer with its WML layer, bindings) and the TLS
// client under the sockets, then walks the table of every slot of every
// record: it refuses to start and names the first empty slot
// ("EngineMarkupHooks.init_tables") unless the table marks that slot
// optional (with its reason) or the program left its part out on purpose.
#pragma once

#include <cstddef>
#include <cstdint>

// Parts a program goes without on purpose. The slots that serve only such
// a part may stay empty; every other slot must be filled.
enum : uint32_t {
    ASSEMBLY_NO_SCRIPTS = 1,   // no script module: pages' scripts do not run (EngineScriptHooks stays empty)
    ASSEMBLY_NO_NETWORK = 2,   // no sockets, no resolver, no TLS roots: http: and https: stay unbound
    ASSEMBLY_NO_FILES = 4,     // no file services: file: stays unbound and nothing is stored
    ASSEMBLY_NO_WINDOW = 8,    // no window on a screen: no canvas scroller
    ASSEMBLY_NO_SUBSTITUTES = 16,   // no stand-ins for characters a target charset lacks: they are dropped
};

struct EngineAssembly {
    uint32_t leave_out;   // ASSEMBLY_NO_* bits
};

// One slot of a hook or service record, as the check walks it.
struct AssemblySlot {
    const char *name;       // "Record.slot"
    const void *address;    // the slot itself
    size_t size;            // its bytes; all zero means empty
    uint32_t part;          // the ASSEMBLY_NO_* bit that excuses it when empty, 0 none
    const char *optional;   // why it may stay empty, or null: it must be filled
};

// Installs every layer and checks every slot. 1 when the engine is whole;
// 0 when a required slot is empty, with *missing (when not null) naming the
// first one; *missing is null on success. The host's records must be
// filled before the call.
[[nodiscard]] int Engine_Assemble(const EngineAssembly *options, const char **missing);
// Only the check: the name of the first empty slot that is neither optional
// nor excused by options->leave_out, or null when there is none.
const char *Engine_FirstEmptySlot(const EngineAssembly *options);
// The same over the host's records alone, for a host that fills some of
// them after the assembly (a test host that adds its network later).
const char *Engine_FirstEmptyHostSlot(const EngineAssembly *options);

// The slots the check walks, in check order (the host's records first):
// index 0 to count - 1; null outside.
int32_t Engine_AssemblySlotCount();
const AssemblySlot *Engine_AssemblySlot(int32_t index);
// 1 when every byte of the slot is zero.
int AssemblySlot_IsEmpty(const AssemblySlot *slot);
