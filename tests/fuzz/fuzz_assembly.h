// fuzz_assembly.h: the fuzz host's assembly of the engine (engine_assembly.h).
#pragma once

#include <cstdint>

#include "engine/bindings/engine_assembly.h"

// Puts the engine together on the fuzz host, which has no network, no
// window and no stand-in characters; leave_out adds what the target goes without (ASSEMBLY_NO_SCRIPTS).
// Call after FuzzHost_Start. Aborts naming the first empty slot.
void FuzzHost_Assemble(uint32_t leave_out);
